// The program's text is UTF-8 on every platform; paths and the environment are the system's.
// Every crossing between the two goes through here. On Windows a path is UTF-16 and is
// converted as UTF-8 whatever the code page: the C++ library's own narrow conversions of a
// path follow the code page, which is not UTF-8 on every Windows. Elsewhere a path's
// bytes are its text. Nothing here throws: text from the system is never refused, and a
// sequence that cannot be converted becomes U+FFFD, as the Win32 conversions make it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvor::host {

inline constexpr char32_t replacement_character = 0xfffd;

inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

inline std::u16string utf16_from_utf8(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<std::uint8_t>(utf8[i]);
    std::size_t length = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
      length = 1;
      cp = lead;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
      cp = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      cp = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      cp = lead & 0x07;
    }
    // A bad lead byte, or a sequence cut short, is replaced as far as it went.
    std::size_t taken = 1;
    while (length && taken < length) {
      if (i + taken >= utf8.size() || (static_cast<std::uint8_t>(utf8[i + taken]) & 0xc0) != 0x80) break;
      cp = (cp << 6) | (static_cast<std::uint8_t>(utf8[i + taken]) & 0x3f);
      ++taken;
    }
    static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (!length || taken < length || cp < least[length] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
      cp = replacement_character;
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xd800 | ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xdc00 | ((cp - 0x10000) & 0x3ff));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += taken;
  }
  return out;
}

inline std::string utf8_from_utf16(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    if (cp >= 0xd800 && cp <= 0xdbff && i + 1 < utf16.size() && utf16[i + 1] >= 0xdc00 && utf16[i + 1] <= 0xdfff) {
      cp = 0x10000 + ((cp - 0xd800) << 10) + (utf16[i + 1] - 0xdc00);
      ++i;
    } else if (cp >= 0xd800 && cp <= 0xdfff) {
      cp = replacement_character;  // a surrogate without its pair: Windows file names may hold one
    }
    append_utf8(out, cp);
  }
  return out;
}

// The path as UTF-8 text: for messages, command lines and anything else that is text.
inline std::string path_to_utf8(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::wstring& wide = path.native();
  return utf8_from_utf16(std::u16string(wide.begin(), wide.end()));
#else
  return path.native();
#endif
}

// The path that UTF-8 text names.
inline std::filesystem::path path_from_utf8(std::string_view utf8) {
#ifdef _WIN32
  const std::u16string wide = utf16_from_utf8(utf8);
  return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
#else
  return std::filesystem::path(utf8);  // a path's bytes are its text here
#endif
}

// An environment variable's value as UTF-8; nothing when it is not set. The name is ASCII.
inline std::optional<std::string> environment_utf8(std::string_view name) {
#ifdef _WIN32
  // The narrow getenv gives the code page's rendering, which loses what it cannot spell.
  const std::wstring wide_name(name.begin(), name.end());
  const wchar_t* value = _wgetenv(wide_name.c_str());
  if (!value) return std::nullopt;
  const std::wstring_view text(value);
  return utf8_from_utf16(std::u16string(text.begin(), text.end()));
#else
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
#endif
}

}  // namespace kelvor::host
