#include "analysis/segmentation/icu_word_segmenter.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include "analysis/segmentation/segment_post_processor.hpp"
#include "analysis/utf16_conversion.hpp"

namespace lorvane::detail {
namespace {

// ICU word break rule statuses at or above this value classify the segment as
// a word (number, letter, kana, ideograph); below it are spaces, punctuation
// and symbols.
constexpr int32_t kFirstWordStatus = 100;

// Conversion buffers up to this many units stay allocated between calls.
constexpr std::size_t kKeptUnits = 1 << 14;

// One iterator per thread: creating it means loading ICU's break rules, which
// is far too slow to do per call. It is re-targeted with setText on each call
// and destroyed when the thread ends.
icu::BreakIterator& thread_word_iterator() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator;
  if (!iterator) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> created(
        icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !created) {
      throw std::runtime_error("failed to create ICU word break iterator");
    }
    iterator = std::move(created);
  }
  return *iterator;
}

// Calls segment(begin, end) for each word segment (one whose rule status
// says word) of the text `iterator` is set to, in order.
template <typename Segment>
void for_each_word_segment(icu::BreakIterator& iterator, Segment&& segment) {
  int32_t begin = iterator.first();
  for (int32_t end = iterator.next(); end != icu::BreakIterator::DONE;
       begin = end, end = iterator.next()) {
    if (iterator.getRuleStatus() < kFirstWordStatus || end <= begin) continue;
    segment(static_cast<std::size_t>(begin), static_cast<std::size_t>(end));
  }
}

// Runs the post-processing steps over the words of the text `iterator` is
// set to, whose UTF-16 units are `buffer`: emit(begin, end) for each word or
// chunk, in order.
template <typename Emit>
void emit_words(icu::BreakIterator& iterator, const char16_t* buffer, std::size_t max_token_length,
                Emit& emit) {
  SegmentPostProcessor<char16_t, Emit> steps(buffer, max_token_length, emit);
  for_each_word_segment(iterator,
                        [&steps](std::size_t begin, std::size_t end) { steps.word(begin, end); });
  steps.finish();
}

// The token list of segment_icu_words, built by `emit` below.
void add_token(std::vector<Token>& tokens, const char16_t* buffer, std::size_t begin,
               std::size_t end) {
  Token& token = tokens.emplace_back();
  token.text.reserve(end - begin);
  append_utf8(buffer + begin, end - begin, token.text);
  token.start_offset = begin;
  token.end_offset = end;
  token.position = tokens.size() - 1;
}

}  // namespace

std::vector<Token> segment_icu_words(std::string_view text, std::size_t max_token_length) {
  const icu::UnicodeString units = decode_utf8(text);
  icu::BreakIterator& iterator = thread_word_iterator();
  iterator.setText(units);

  std::vector<Token> tokens;
  const char16_t* buffer = units.getBuffer();
  auto emit = [&](std::size_t begin, std::size_t end) { add_token(tokens, buffer, begin, end); };
  emit_words(iterator, buffer, max_token_length, emit);
  // The iterator still aliases `units` after this call; every call sets its
  // own text before using it.
  return tokens;
}

std::vector<std::vector<Token>> segment_icu_words_each_max(std::string_view text,
                                                           std::span<const std::size_t> maxima) {
  const icu::UnicodeString units = decode_utf8(text);
  icu::BreakIterator& iterator = thread_word_iterator();
  iterator.setText(units);
  std::vector<std::pair<std::size_t, std::size_t>> segments;
  for_each_word_segment(iterator, [&segments](std::size_t begin, std::size_t end) {
    segments.emplace_back(begin, end);
  });

  std::vector<std::vector<Token>> results;
  results.reserve(maxima.size());
  const char16_t* buffer = units.getBuffer();
  for (const std::size_t max_token_length : maxima) {
    std::vector<Token>& tokens = results.emplace_back();
    auto emit = [&](std::size_t begin, std::size_t end) { add_token(tokens, buffer, begin, end); };
    SegmentPostProcessor<char16_t, decltype(emit)&> steps(buffer, max_token_length, emit);
    for (const auto& [begin, end] : segments) steps.word(begin, end);
    steps.finish();
  }
  return results;
}

std::size_t find_icu_words(std::string_view text, std::size_t max_token_length,
                           std::vector<IcuWord>& words, std::string& texts) {
  check_icu_input_size(text.size());
  // The same conversion as decode_utf8 (UnicodeString::fromUTF8 is
  // u_strFromUTF8WithSub with U+FFFD), into a buffer kept per thread: the
  // pieces are small and many. UTF-16 never takes more units than UTF-8 takes
  // bytes.
  thread_local std::u16string units;
  units.resize(text.size() + 1);
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(units.data(), static_cast<int32_t>(units.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) {  // not expected with room for every unit; take ICU's own path
    const icu::UnicodeString decoded = decode_utf8(text);
    units.assign(decoded.getBuffer(), static_cast<std::size_t>(decoded.length()));
    length = decoded.length();
  }
  const icu::UnicodeString alias(false, units.data(), length);  // read-only, no copy
  icu::BreakIterator& iterator = thread_word_iterator();
  iterator.setText(alias);

  const char16_t* buffer = units.data();
  auto emit = [&](std::size_t begin, std::size_t end) {
    IcuWord& word = words.emplace_back();
    word.start_offset = begin;
    word.end_offset = end;
    word.text_begin = texts.size();
    append_utf8(buffer + begin, end - begin, texts);
    word.text_end = texts.size();
  };
  emit_words(iterator, buffer, max_token_length, emit);
  if (units.capacity() > kKeptUnits) std::u16string().swap(units);
  return static_cast<std::size_t>(length);
}

}  // namespace lorvane::detail
