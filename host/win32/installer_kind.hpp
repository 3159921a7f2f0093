// Reads the installer-kind marker back from the running executable's resources.
#pragma once

#include <string>

namespace kelvor::host::win32 {

// The marker's text ("nsis"), or empty when the executable carries none: this one, or another
// loaded as data.
std::string installer_kind(void* module = nullptr);

}  // namespace kelvor::host::win32
