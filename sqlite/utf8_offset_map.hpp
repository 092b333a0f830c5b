#pragma once

#include <cstddef>
#include <string_view>

namespace lorvane::sqlite {

// Turns UTF-16 code unit offsets into a UTF-8 text into byte offsets of the
// same text. The text is decoded as the analyzer decodes it: each ill-formed
// sequence is one U+FFFD (one code unit), and a code point outside the Basic
// Multilingual Plane is two code units. An offset inside a surrogate pair maps
// to the start of its character; an offset past the end maps to the text's
// size.
//
// Offsets are walked forward from the last one asked for, so a stream of
// tokens costs one pass over the text; asking for an earlier offset starts
// again from the beginning. For pure-ASCII text offsets are returned as they
// are. Holds a view: the text must outlive the map.
class Utf8OffsetMap {
 public:
  explicit Utf8OffsetMap(std::string_view text) noexcept;

  // Inline: called twice for every term, and most texts are ASCII.
  std::size_t byte_offset(std::size_t utf16_offset) noexcept {
    if (ascii_) return utf16_offset < text_.size() ? utf16_offset : text_.size();
    return walk_to(utf16_offset);
  }

 private:
  std::size_t walk_to(std::size_t utf16_offset) noexcept;

  std::string_view text_;
  bool ascii_;
  std::size_t byte_ = 0;   // a character boundary of text_
  std::size_t units_ = 0;  // the UTF-16 offset of byte_
};

}  // namespace lorvane::sqlite
