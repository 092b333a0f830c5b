#pragma once

#include <cstddef>
#include <string_view>

namespace lorvane::detail {

// One word of a text as the standard tokenizer gives it: its UTF-8 text (a
// view into the input, or into per-thread scratch for words that came through
// ICU, valid until the visitor returns) and its UTF-16 offsets into the whole
// text.
struct SegmentedWord {
  std::string_view text;
  std::size_t start_offset = 0;
  std::size_t end_offset = 0;
  // How many bytes from text.data() on may be read (at least text.size()),
  // for word-at-a-time readers such as lowercase_ascii.
  std::size_t readable = 0;
};

}  // namespace lorvane::detail
