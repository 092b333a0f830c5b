#pragma once

// Characters for the segmenter tests, taken from the character properties of
// the ICU in use rather than from tables of this library.

#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane::testing {

// The UTF-8 form of one code point.
inline std::string utf8_of(UChar32 c) {
  std::string out;
  icu::UnicodeString(c).toUTF8String(out);
  return out;
}

// Up to `per_class` characters of every Word_Break class, spread over the
// class (ASCII and surrogates left out), taken from ICU's properties.
inline std::vector<std::vector<std::string>> word_break_samples(int per_class) {
  std::vector<std::vector<std::string>> classes;
  const int32_t max_value = u_getIntPropertyMaxValue(UCHAR_WORD_BREAK);
  for (int32_t value = 0; value <= max_value; ++value) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet set;
    set.applyIntPropertyValue(UCHAR_WORD_BREAK, value, status);
    set.remove(0, 0x7F).remove(0xD800, 0xDFFF);
    if (U_FAILURE(status) || set.isEmpty()) continue;
    std::vector<std::string>& samples = classes.emplace_back();
    const int32_t size = set.size();
    for (int k = 0; k < per_class && k < size; ++k) {
      samples.push_back(utf8_of(set.charAt(
          static_cast<int32_t>(static_cast<int64_t>(size - 1) * k / std::max(1, per_class - 1)))));
    }
  }
  return classes;
}

// Appends every context to `text`, each '?' in it replaced by `sample`, and
// `separator` after each context.
inline void append_in_contexts(std::string& text, std::string_view sample,
                               std::span<const char* const> contexts, std::string_view separator) {
  for (const char* context : contexts) {
    for (const char* c = context; *c != '\0'; ++c) {
      if (*c == '?') {
        text += sample;
      } else {
        text += *c;
      }
    }
    text += separator;
  }
}

}  // namespace lorvane::testing
