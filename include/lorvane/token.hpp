#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
//    increments minus one, floored at zero (advance_position below).
//  - keyword protects `text` from stemming; it is false when the tokenizer
//    creates the token.
//
// Two tokens are equal when every field is.
struct Token {
  std::string text;
  std::size_t start_offset = 0;
  std::size_t end_offset = 0;
  std::size_t position = 0;
  std::size_t position_increment = 1;
  bool keyword = false;

  bool operator==(const Token&) const = default;
};

// The one rule that turns increments into positions, for every stage that
// sets positions. `running` is the sum of the increments so far minus one:
// -1 before the first token of a stream. Adds `increment` to it and returns
// the position of the token with that increment, the running value floored at
// zero. Increments (1, 1, 1) give positions (0, 1, 2); (2, 1) give (1, 2);
// (0, 1) give (0, 0); (1, 0, 1) give (0, 0, 1).
constexpr std::size_t advance_position(std::int64_t& running, std::size_t increment) noexcept {
  running += static_cast<std::int64_t>(increment);
  return running < 0 ? 0 : static_cast<std::size_t>(running);
}

// Sets every token's position from the increments by advance_position; the
// increments are left as they are.
inline void assign_positions(std::vector<Token>& tokens) noexcept {
  std::int64_t running = -1;
  for (Token& token : tokens) token.position = advance_position(running, token.position_increment);
}

}  // namespace lorvane
