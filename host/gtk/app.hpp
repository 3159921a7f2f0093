// The host's start routine on GTK 3 + WebKitGTK 4.1. Returns the process exit status.
#pragma once

namespace kelvor::host::gtk {

int run(int argc, char** argv);

}  // namespace kelvor::host::gtk
