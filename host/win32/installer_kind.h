/* The installer kind this executable is packaged with, which the updater looks for first in
   the feed's target names (windows-x86_64-<kind>). One definition for the C++ code and for the
   resource compiler, which embeds it in the executable (installer_kind.rc). */
#pragma once

#define KELVOR_INSTALLER_KIND "nsis"
