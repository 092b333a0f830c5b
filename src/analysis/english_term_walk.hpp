#pragma once

// Internal: the English analyzer's one-pass chain (EnglishAnalyzer's
// for_each_term) and the entries of its term memo, for the two files that
// compile it: english_analyzer.cpp without a memo, english_term_memo.cpp
// with one (apart, so that the memo's copy of the chain leaves the
// inliner's room in the other file as it was).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "analysis/ascii_text.hpp"
#include "analysis/english_ascii_token.hpp"
#include "analysis/segmentation/word_segmenter.hpp"
#include "lorvane/detail/porter_stemmer.hpp"
#include "lorvane/detail/utf8_normalization.hpp"
#include "lorvane/english_analyzer.hpp"

namespace lorvane {
namespace detail {

// Longest word the one-pass chain handles in its stack buffer: the
// tokenizer's maximum, which never cuts longer words.
inline constexpr std::size_t kOnePassMaxWord = StandardTokenizer::kDefaultMaxTokenLength;

// The bytes of a word of 1 to TermMemo::kLongestWord bytes in two 64-bit
// words, which with its size tell it apart from every other such word: its
// first and last eight bytes (overlapping below sixteen), below eight its
// first and last four, below four its first, middle and last byte.
struct WordKey {
  std::uint64_t head;
  std::uint64_t tail;
};

inline WordKey word_key(const char* p, std::size_t n) noexcept {
  if (n >= 8) {
    std::uint64_t head;
    std::uint64_t tail;
    std::memcpy(&head, p, 8);
    std::memcpy(&tail, p + n - 8, 8);
    return {head, tail};
  }
  if (n >= 4) {
    std::uint32_t head;
    std::uint32_t tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + n - 4, 4);
    return {(std::uint64_t{tail} << 32) | head, 0};
  }
  return {std::uint64_t{static_cast<unsigned char>(p[0])} |
              (std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) |
              (std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16),
          0};
}

inline std::size_t memo_slot(const WordKey& key, std::size_t n) noexcept {
  std::uint64_t h = (key.head ^ (key.tail * 0xC2B2AE3D27D4EB4FULL) ^ n) * 0x9E3779B97F4A7C15ULL;
  h ^= h >> 29;
  return static_cast<std::size_t>(h >> 32) & (EnglishAnalyzer::TermMemo::kSlots - 1);
}

}  // namespace detail

// A word of the memo, by its key and size, and what the chain made of it:
// nothing (a stop word) or the term. 32 bytes, aligned so that a look-up
// reads one cache line.
struct alignas(32) EnglishAnalyzer::TermMemo::Entry {
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
  std::uint8_t size = 0;  // 0 while empty: words are never empty
  std::uint8_t term_size = 0;
  bool stop = false;
  bool keyword = false;
  char term[kLongestWord];  // a term is never longer than its word

  bool holds(const detail::WordKey& key, std::size_t n) const noexcept {
    return size == n && head == key.head && tail == key.tail;
  }
  void keep(const detail::WordKey& key, std::size_t n, bool is_stop, std::string_view kept_term,
            bool is_keyword) noexcept {
    head = key.head;
    tail = key.tail;
    size = static_cast<std::uint8_t>(n);
    stop = is_stop;
    keyword = is_keyword;
    term_size = static_cast<std::uint8_t>(kept_term.size());
    if (!kept_term.empty()) std::memcpy(term, kept_term.data(), kept_term.size());
  }
};

// The staged chain, word by word. The words are the tokenizer's, from its
// word segmenter (word_segmenter.hpp). Each goes through the per-token
// normalisation (on the bytes for ASCII words, whose NFKC and folding change
// nothing), the stop-word test with the increment of removed words handed
// on, keyword marking, stemming and, for non-ASCII terms, folding.
template <typename Reserve, typename Emit, typename Memo>
void EnglishAnalyzer::for_each_term(std::string_view text, Reserve&& reserve, Emit&& emit,
                                    Memo memo) const {
  // Without a memo (a null pointer type), the code of the memo is not
  // compiled in.
  constexpr bool kWithMemo = std::is_same_v<Memo, TermMemo*>;
  const bool stop_words = !stop_filter_.stop_words().empty();
  const bool keywords = !keyword_lookup_.empty();
  // The normaliser may write up to 7 bytes past the word.
  char word[detail::kOnePassMaxWord + 8];
  std::string scratch;  // the term of a non-ASCII word
  std::size_t pending_increment = 0;
  // `readable`: how many bytes from source.data() on may be read.
  // `known_ascii`: the caller knows that `source` is ASCII.
  auto process = [&](std::string_view source, std::size_t readable, std::size_t start,
                     std::size_t end, auto known_ascii) {
    std::string_view term;
    const bool ascii = known_ascii || detail::is_ascii(source);
    [[maybe_unused]] TermMemo::Entry* entry = nullptr;  // where the word's term is kept
    [[maybe_unused]] detail::WordKey key{};
    if constexpr (kWithMemo) {
      if (ascii && source.size() <= TermMemo::kLongestWord) {
        key = detail::word_key(source.data(), source.size());
        entry = &memo->entries_[detail::memo_slot(key, source.size())];
        if (entry->holds(key, source.size())) {
          if (entry->stop) {
            ++pending_increment;
            return;
          }
          emit(std::string_view(entry->term, entry->term_size), start, end, 1 + pending_increment,
               entry->keyword);
          pending_increment = 0;
          return;
        }
      }
    }
    if (ascii) {
      // Tokens are at most kOnePassMaxWord code units, so an ASCII one fits.
      term =
          std::string_view(word, detail::normalize_english_ascii_token(
                                     source.data(), source.size(), std::min(readable, sizeof word),
                                     word, english_possessive_, lowercase_));
    } else {
      if (!detail::normalize_english_token_simple(source, unicode_normalization_,
                                                  english_possessive_, lowercase_, scratch)) {
        scratch = detail::normalize_english_token_utf8(source, unicode_normalization_,
                                                       english_possessive_, lowercase_);
      }
      term = scratch;
    }
    if (stop_words && stop_filter_.contains(term)) {
      if constexpr (kWithMemo) {
        if (entry != nullptr) entry->keep(key, source.size(), true, {}, false);
      }
      ++pending_increment;
      return;
    }
    const bool keyword = keywords && keyword_lookup_.contains(term);
    if (stemming_ && !keyword) {
      if (ascii) {
        term = std::string_view(word, detail::porter_stem_in_place(word, term.size()));
      } else {
        detail::porter_stem_in_place(scratch);
        term = scratch;
      }
    }
    if (ascii_folding_ && !ascii && !detail::is_ascii(term)) {
      scratch = detail::ascii_fold_utf8(term);
      term = scratch;
    }
    // Kept before emit, which may throw: an entry is whole or unchanged.
    if constexpr (kWithMemo) {
      if (entry != nullptr) entry->keep(key, source.size(), false, term, keyword);
    }
    emit(term, start, end, 1 + pending_increment, keyword);
    pending_increment = 0;
  };

  const auto visit_word = [&](const detail::SegmentedWord& word, auto known_ascii) {
    process(word.text, word.readable, word.start_offset, word.end_offset, known_ascii);
  };
  const detail::WordSegmenter segmenter(tokenizer_.max_token_length());
  if constexpr (!kWithMemo) {
    segmenter.for_each_word(text, reserve, visit_word);
  } else {
    detail::SegmentationPath path;
    if (detail::is_ascii(text)) {
      path = detail::ascii_segmentation_path();
    } else if (text.size() <= memo->icu_share_left_) {
      memo->icu_share_left_ -= text.size();
      path = detail::SegmentationPath::kIcu;
    } else {
      memo->icu_share_left_ = 0;
      path = detail::non_ascii_segmentation_path();
    }
    segmenter.for_each_word_on(path, text, reserve, visit_word);
  }
}

}  // namespace lorvane
