#include "utf8_offset_map.hpp"

#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

namespace lorvane::sqlite {

namespace {

bool is_ascii(std::string_view text) noexcept {
  // Eight bytes at a time: any high bit is a byte outside ASCII.
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t i = 0;
  std::uint64_t seen = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    seen |= word;
  }
  for (; i < text.size(); ++i) seen |= static_cast<unsigned char>(text[i]);
  return (seen & kHighBits) == 0;
}

}  // namespace

Utf8OffsetMap::Utf8OffsetMap(std::string_view text) noexcept
    : text_(text), ascii_(is_ascii(text)) {}

std::size_t Utf8OffsetMap::walk_to(std::size_t utf16_offset) noexcept {
  if (utf16_offset < units_) {
    byte_ = 0;
    units_ = 0;
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(text_.data());
  const auto length = static_cast<std::int64_t>(text_.size());
  while (units_ < utf16_offset && byte_ < text_.size()) {
    auto next = static_cast<std::int64_t>(byte_);
    UChar32 c = 0;
    // U8_NEXT_OR_FFFD reads a maximal ill-formed subpart as one U+FFFD, as
    // ICU's UTF-8 conversion does.
    U8_NEXT_OR_FFFD(data, next, length, c);
    const std::size_t width = c > 0xFFFF ? 2 : 1;
    if (units_ + width > utf16_offset) break;  // inside a surrogate pair
    units_ += width;
    byte_ = static_cast<std::size_t>(next);
  }
  return byte_;
}

}  // namespace lorvane::sqlite
