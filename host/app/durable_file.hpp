// Replacing a file whole: the new text is written beside it, made durable, and renamed over
// the old one, so a crash leaves either the old file or the new one, never half of either.
#pragma once

#include "app/result.hpp"

#include <filesystem>
#include <string_view>

namespace kelvor::host {

// Creates the folder if needed. The temporary file is `<file>.tmp`, removed on failure.
Result<void> replace_file(const std::filesystem::path& file, std::string_view content);

}  // namespace kelvor::host
