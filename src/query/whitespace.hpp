#pragma once

// Internal: the white-space test shared by the query parser and the rule-file
// reader. May change between releases.

namespace lorvane::query::detail {

// True for exactly the six ASCII white-space bytes: space, tab, line feed,
// vertical tab, form feed and carriage return. Independent of the process
// locale, so no byte of a multi-byte UTF-8 character (0x80 and above) is ever
// white space.
constexpr bool is_space_byte(unsigned char byte) noexcept {
  return byte == 0x20 || (byte >= 0x09 && byte <= 0x0D);
}

}  // namespace lorvane::query::detail
