#pragma once

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lorvane::sqlite {

// Calls visit(code point, byte begin, byte end) for each character of
// `text`, in order; each ill-formed sequence is one U+FFFD.
template <typename Visit>
void for_each_character(std::string_view text, Visit&& visit) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int64_t>(text.size());
  std::int64_t i = 0;
  while (i < length) {
    const std::int64_t begin = i;
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(data, i, length, c);
    visit(c, static_cast<std::size_t>(begin), static_cast<std::size_t>(i));
  }
}

// Letters and digits as lorvane's search indexes (Python's str.isalnum) read
// them: the general categories L* and N*.
inline bool is_alphanumeric(UChar32 c) noexcept {
  return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

}  // namespace lorvane::sqlite
