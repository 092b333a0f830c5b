#pragma once

// Private helpers for moving text between UTF-8 and ICU's UTF-16 strings.

#include <unicode/unistr.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "lorvane/detail/utf8_normalization.hpp"

namespace lorvane::detail {

// True when no byte has the high bit set.
inline bool is_ascii(std::string_view text) noexcept {
  const char* p = text.data();
  std::size_t n = text.size();
  // Eight bytes at a time; the tail byte by byte.
  while (n >= 8) {
    unsigned long long word;
    std::memcpy(&word, p, 8);
    if (word & 0x8080808080808080ULL) return false;
    p += 8;
    n -= 8;
  }
  while (n > 0) {
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
    ++p;
    --n;
  }
  return true;
}

inline void ascii_lowercase_in_place(std::string& text) noexcept {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
}

// Decodes UTF-8 into UTF-16; each ill-formed sequence becomes one U+FFFD.
inline icu::UnicodeString decode_utf8(std::string_view text) {
  check_icu_input_size(text.size());
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// Appends the UTF-8 form of units[0, length) to `out`; an unpaired surrogate
// becomes U+FFFD, as in ICU's own conversion.
inline void append_utf8(const char16_t* units, std::size_t length, std::string& out) {
  std::size_t i = 0;
  while (i < length) {
    char32_t c = units[i++];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (c <= 0xDBFF && i < length && units[i] >= 0xDC00 && units[i] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (units[i++] - 0xDC00);
      } else {
        c = 0xFFFD;
      }
    }
    if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

inline std::string encode_utf8(const icu::UnicodeString& text) {
  std::string out;
  out.reserve(static_cast<std::size_t>(text.length()) * 3 / 2 + 1);
  append_utf8(text.getBuffer(), static_cast<std::size_t>(text.length()), out);
  return out;
}

}  // namespace lorvane::detail
