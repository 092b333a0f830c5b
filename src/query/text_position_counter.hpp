#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace lorvane::query::detail {

// Lines and columns of increasing byte positions in one text, found by
// walking forward, so that a whole text costs one pass however many
// positions are asked for. Lines end at line feeds; a column counts UTF-8
// code points (bytes other than continuation bytes), both from 1. The text is
// passed to every call rather than held, so that the counter can live beside
// a string that moves.
class TextPositionCounter {
 public:
  // Moves to `position` of `text`, which must be the text of every earlier
  // call; `position` must not be before the current one nor past the end.
  void advance_to(std::string_view text, std::size_t position) noexcept {
    const std::string_view passed = text.substr(position_, position - position_);
    const auto breaks = static_cast<std::size_t>(std::count(passed.begin(), passed.end(), '\n'));
    if (breaks == 0) {
      column_ += count_characters(passed);
    } else {
      line_ += breaks;
      column_ = 1 + count_characters(passed.substr(passed.rfind('\n') + 1));
    }
    position_ = position;
  }

  std::size_t line() const noexcept { return line_; }
  std::size_t column() const noexcept { return column_; }

 private:
  static std::size_t count_characters(std::string_view bytes) noexcept {
    return static_cast<std::size_t>(std::count_if(bytes.begin(), bytes.end(), [](char byte) {
      return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    }));
  }

  std::size_t position_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 1;
};

}  // namespace lorvane::query::detail
