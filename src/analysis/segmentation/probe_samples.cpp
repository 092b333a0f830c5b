/*
 * Picks non-ASCII characters class by class from ICU's own Word_Break property, and expands
 * context patterns around a sample to make text for comparing segmenters.
 */
#include "analysis/segmentation/probe_samples.hpp"

#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>

namespace lorvane::detail {

std::vector<std::vector<std::string>> word_break_samples(int per_class) {
  std::vector<std::vector<std::string>> classes;
  const int32_t max_value = u_getIntPropertyMaxValue(UCHAR_WORD_BREAK);
  for (int32_t value = 0; value <= max_value; ++value) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet set;
    set.applyIntPropertyValue(UCHAR_WORD_BREAK, value, status);
    // ASCII is the ASCII probe's job; surrogates never come out of decoding.
    set.remove(0, 0x7F).remove(0xD800, 0xDFFF);
    // A class with only ASCII members, such as CR, is empty by now and adds no list, so a list's
    // position is not its property value.
    if (U_FAILURE(status) || set.isEmpty()) continue;
    std::vector<std::string>& samples = classes.emplace_back();
    const int32_t size = set.size();
    for (int k = 0; k < per_class && k < size; ++k) {
      // With size 10 and per_class 4 the indexes are 0, 3, 6 and 9. The max avoids dividing by
      // zero when per_class is 1.
      const auto index =
          static_cast<int32_t>(static_cast<int64_t>(size - 1) * k / std::max(1, per_class - 1));
      icu::UnicodeString(set.charAt(index)).toUTF8String(samples.emplace_back());
    }
  }
  return classes;
}

void append_in_contexts(std::string& text, std::string_view sample,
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

}  // namespace lorvane::detail
