#pragma once

// The standard tokenizer's own steps after word segmentation, written once
// for every segmenter (the ASCII one over bytes, the ICU one over UTF-16 code
// units):
//
//  - a segment made only of underscores is dropped;
//  - segments split by exactly one ':' are joined when the text joined so far
//    and the next segment both hold an ASCII letter A-Z or a-z ("ab:cd:ef" is
//    one token);
//  - tokens longer than the maximum length (in UTF-16 code units) are cut
//    into consecutive chunks of that many units, the last one possibly
//    shorter; in UTF-16 a chunk that would end between the two halves of a
//    surrogate pair ends one unit earlier instead, unless it would then be
//    empty. Over UTF-8 bytes (which only ever hold characters below U+10000
//    here, each one UTF-16 unit) a chunk is that many characters.
//
// The tokens come out in text order with increments 1, so their positions are
// 0, 1, 2, ... and nothing has to be recomputed.

#include <cstddef>
#include <type_traits>

namespace lorvane::detail {

// `Unit` is char (UTF-8 bytes of characters below U+10000, ASCII for the
// ASCII segmenter) or char16_t (UTF-16 code units). `Emit` is
// called as emit(begin, end) for every token, in order, with unit offsets into
// `text`.
template <typename Unit, typename Emit>
class SegmentPostProcessor {
  static_assert(std::is_same_v<Unit, char> || std::is_same_v<Unit, char16_t>);

 public:
  SegmentPostProcessor(const Unit* text, std::size_t max_token_length, Emit emit)
      : s_(text), max_(max_token_length), emit_(emit) {}

  // The next word segment, units [begin, end) with begin < end, after the
  // previous one.
  void word(std::size_t begin, std::size_t end) {
    // "_", "__": a word to the segmenter, but not a token.
    if (s_[begin] == Unit('_') && all_underscores(begin, end)) return;
    if (pending_) {
      if (held_end_ + 1 == begin && s_[held_end_] == Unit(':') &&
          has_ascii_letter(held_begin_, held_end_) && has_ascii_letter(begin, end)) {
        held_end_ = end;
        return;
      }
      cut(held_begin_, held_end_);
    }
    held_begin_ = begin;
    held_end_ = end;
    pending_ = true;
  }

  // After the last segment.
  void finish() {
    if (pending_) cut(held_begin_, held_end_);
    pending_ = false;
  }

 private:
  bool all_underscores(std::size_t begin, std::size_t end) const noexcept {
    for (std::size_t i = begin; i < end; ++i) {
      if (s_[i] != Unit('_')) return false;
    }
    return true;
  }

  bool has_ascii_letter(std::size_t begin, std::size_t end) const noexcept {
    for (std::size_t i = begin; i < end; ++i) {
      const auto c = static_cast<unsigned>(s_[i]);
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    }
    return false;
  }

  void cut(std::size_t begin, std::size_t end) {
    if (end - begin <= max_) {
      emit_(begin, end);
      return;
    }
    cut_long(begin, end);
  }

  // Out of line, so that the common case above stays small enough to inline.
  [[gnu::noinline]] void cut_long(std::size_t begin, std::size_t end) {
    while (begin < end) {
      std::size_t chunk_end = end - begin <= max_ ? end : begin + max_;
      if constexpr (std::is_same_v<Unit, char>) {
        chunk_end = utf8_chunk_end(begin, end);  // max_ characters
      } else {
        if (chunk_end < end && chunk_end - begin > 1 && is_lead(s_[chunk_end - 1]) &&
            is_trail(s_[chunk_end])) {
          --chunk_end;
        }
      }
      emit_(begin, chunk_end);
      begin = chunk_end;
    }
  }

  // The end of the first max_ characters of UTF-8 bytes [begin, end).
  std::size_t utf8_chunk_end(std::size_t begin, std::size_t end) const noexcept {
    std::size_t i = begin;
    for (std::size_t count = 0; count < max_ && i < end; ++count) {
      ++i;
      while (i < end && (static_cast<unsigned char>(s_[i]) & 0xC0) == 0x80) ++i;
    }
    return i;
  }

  static constexpr bool is_lead(char16_t u) noexcept { return u >= 0xD800 && u <= 0xDBFF; }
  static constexpr bool is_trail(char16_t u) noexcept { return u >= 0xDC00 && u <= 0xDFFF; }

  const Unit* s_;
  std::size_t max_;
  Emit emit_;
  // The token being built, held back until the next segment shows whether a
  // single colon joins the two.
  bool pending_ = false;
  std::size_t held_begin_ = 0;
  std::size_t held_end_ = 0;
};

}  // namespace lorvane::detail
