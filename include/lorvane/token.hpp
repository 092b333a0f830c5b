#pragma once

#include <cstddef>
#include <string>

namespace lorvane {

// One term of a token stream, as passed from the tokenizer through every
// filter.
//
// Invariants kept by the pipeline:
//  - start_offset and end_offset index the text the tokenizer received, in
//    UTF-16 code units (byte offsets for ASCII text). Filters never change
//    them, so after a filter has rewritten `text` the offsets still point at
//    the word it came from.
//  - position follows from position_increment: it is the running sum of the
//    increments minus one, floored at zero (Analyzer::recompute_positions).
//  - keyword protects `text` from stemming; it is false when the tokenizer
//    creates the token.
struct Token {
  std::string text;
  std::size_t start_offset = 0;
  std::size_t end_offset = 0;
  std::size_t position = 0;
  std::size_t position_increment = 1;
  bool keyword = false;
};

}  // namespace lorvane
