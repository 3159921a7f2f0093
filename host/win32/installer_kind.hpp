// Reads the installer-kind marker back from the running executable's resources.
#pragma once

#include <string>

namespace kelvor::host::win32 {

// The marker's text ("nsis"), or empty when this executable carries none.
std::string installer_kind();

}  // namespace kelvor::host::win32
