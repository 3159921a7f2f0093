// The page's one way to put a file on disk: it hands over a suggested bare name, a kind of file
// and the text; the staff member picks the place in the system's save dialog. The page never
// names a path.
#pragma once

#include "app/platform.hpp"
#include "base/result.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace kelvor::host {

inline constexpr std::size_t file_save_max_bytes = 64u << 20;

struct FileSaveRequest {
  SaveQuestion question;
  std::string text;
};

// Checks `file_save`'s arguments: `name` a bare file name of letters, digits, ".", "_", "-"
// and spaces, ending in the extension of `type`; `type` text/csv or application/json; `text`
// at most file_save_max_bytes. The text is moved out of `args`, never copied: an export may be
// tens of MiB.
Result<FileSaveRequest> read_file_save(nlohmann::json&& args);

}  // namespace kelvor::host
