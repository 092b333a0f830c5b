#pragma once

// Internal: moving text between UTF-8 and ICU's UTF-16 strings, and the size
// check that guards it. Every path that hands text to ICU, and every fast path
// that stands in for one, refuses the same inputs through
// check_icu_input_size. Reachable for tests; the interface may change between
// releases.

#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lorvane::detail {

// Throws std::length_error when `size` bytes are more than ICU can index
// (2^31 - 1).
inline void check_icu_input_size(std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    throw std::length_error("text of 2^31 bytes or more is too long for ICU");
  }
}

// Decodes UTF-8 into UTF-16; each ill-formed sequence becomes one U+FFFD.
// Throws as check_icu_input_size.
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

// The UTF-8 form of a whole UTF-16 string.
inline std::string encode_utf8(const icu::UnicodeString& text) {
  std::string out;
  out.reserve(static_cast<std::size_t>(text.length()) * 3 / 2 + 1);
  append_utf8(text.getBuffer(), static_cast<std::size_t>(text.length()), out);
  return out;
}

}  // namespace lorvane::detail
