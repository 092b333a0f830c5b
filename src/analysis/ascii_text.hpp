#pragma once

// Internal: byte-level helpers for pure-ASCII text, the fast paths of the
// normalisation helpers, the tokenizer and the English analyzer. Reachable
// for tests; the interface may change between releases.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "analysis/word_bytes.hpp"

namespace lorvane::detail {

// True when no byte has the high bit set.
inline bool is_ascii(std::string_view text) noexcept {
  const char* p = text.data();
  std::size_t n = text.size();
  // Eight bytes at a time; the tail byte by byte.
  while (n >= 8) {
    if (word_bytes::non_ascii(word_bytes::load(p)) != 0) return false;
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

// The one ASCII lower-casing: writes source[0, length) to out with A-Z mapped
// to a-z, every other byte as it is. The bytes must be ASCII. `room` is how
// many bytes may be read from `source` and written to `out` (at least
// `length`): the copy works eight bytes at a time while `room` allows and may
// then write the lower-cased bytes that follow source[length - 1] into
// out[length, room). `out` may be `source` (in place) but must not otherwise
// overlap it.
inline void lowercase_ascii(const char* source, std::size_t length, std::size_t room,
                            char* out) noexcept {
  std::size_t i = 0;
  for (; i < length && i + 8 <= room; i += 8) {
    std::uint64_t x = word_bytes::load(source + i);
    x += word_bytes::in_range(x, 'A', 'Z') >> 2;  // + 0x20 on A-Z
    std::memcpy(out + i, &x, 8);
  }
  // At most seven bytes are left (room >= length); the bound says so to the
  // compiler, which then neither vectorises this loop nor checks for overlap
  // at run time, both of which cost more than they save on words this short.
  for (int k = 0; k < 7 && i < length; ++k, ++i) {
    const auto c = static_cast<unsigned char>(source[i]);
    out[i] = static_cast<char>(c + (static_cast<unsigned>(c - 'A') < 26U ? 32 : 0));
  }
}

}  // namespace lorvane::detail
