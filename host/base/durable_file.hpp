// Replacing a file whole: the new text is written beside it, made durable, and renamed over
// the old one, so a crash leaves either the old file or the new one, never half of either.
// And the folders and files the program keeps for itself, readable by this user alone.
#pragma once

#include "base/result.hpp"

#include <filesystem>
#include <string_view>

namespace kelvor::host {

// Who may read what the program writes. Its own files (window state, cookies) are the user's
// alone whatever the umask: folders 0700, files 0600. A file the staff member saves for
// themselves is created as their other programs would create it (the umask decides).
enum class FileAccess { owner_only, as_umask };

// Creates the folder if needed. The temporary file has a name of its own beside `file`
// (`<file>.<random>.tmp`), so no file that is already there is ever touched; it is removed on
// failure.
Result<void> replace_file(const std::filesystem::path& file, std::string_view content,
                          FileAccess access = FileAccess::owner_only);

// Creates `folder` and any missing parent, each 0700; an existing `folder` is narrowed to 0700
// (it may come from a build that made it readable to all).
Result<void> ensure_private_folder(const std::filesystem::path& folder);

// For a file another library writes (the cookie jar): makes its folder as above, creates the
// file empty if it is missing and narrows it to 0600, so what is written into it stays private.
Result<void> ensure_private_file(const std::filesystem::path& file);

}  // namespace kelvor::host
