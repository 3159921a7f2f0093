/*
 * Checks the page's file_save arguments and turns them into a save-dialog question. The type must
 * be one of the kinds, and the kind gives the required extension, the filter label and the
 * pattern. The name must be bare; the text, capped in size, is moved out of the arguments.
 */
#include "app/file_save.hpp"

#include <array>
#include <string_view>

namespace kelvor::host {
namespace {

// Page-given type, the extension the name must end with, and the dialog's filter label.
struct Kind {
  std::string_view type;
  std::string_view extension;
  std::string_view label;
};

constexpr std::array<Kind, 2> kinds{{
    {"text/csv", ".csv", "CSV files"},
    {"application/json", ".json", "JSON files"},
}};

// Between 1 and 128 characters, not starting with a dot or space, with no slash or backslash.
// "report 2.csv" passes, while "../x.csv" and "a/b.csv" fail.
bool bare_name(std::string_view name) {
  if (name.empty() || name.size() > 128 || name.front() == '.' || name.front() == ' ') return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-' || c == ' ';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Result<FileSaveRequest> read_file_save(nlohmann::json&& args) {
  // Points into args, or is null when the key is missing or not a string; the pointer is mutable
  // so that the text can be moved out.
  const auto text_of = [&](const char* key) -> std::string* {
    const auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get_ptr<std::string*>() : nullptr;
  };
  const std::string* name = text_of("name");
  const std::string* type = text_of("type");
  std::string* text = text_of("text");
  if (!name || !type || !text) return fail("file_save needs the texts name, type and text");
  const Kind* kind = nullptr;
  for (const Kind& k : kinds)
    if (k.type == *type) kind = &k;
  if (!kind) return fail("file_save saves text/csv or application/json only");
  // The check is case-sensitive: type application/json with "x.csv", or type text/csv with
  // "x.CSV", is refused.
  if (!bare_name(*name) || !name->ends_with(kind->extension)) {
    return fail("file_save needs a bare file name ending in " + std::string(kind->extension));
  }
  if (text->size() > file_save_max_bytes) return fail("file_save: the text is too large");
  // A text/csv request yields the filter pattern "*.csv".
  return FileSaveRequest{
      .question = {.file_name = *name,
                   .filter_label = std::string(kind->label),
                   .pattern = "*" + std::string(kind->extension)},
      .text = std::move(*text),
  };
}

}  // namespace kelvor::host
