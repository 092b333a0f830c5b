#include "lorvane/detail/icu_word_segmenter.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>

#include "lorvane/detail/utf16_conversion.hpp"
#include "segment_post_processor.hpp"

namespace lorvane::detail {
namespace {

// ICU word break rule statuses at or above this value classify the segment as
// a word (number, letter, kana, ideograph); below it are spaces, punctuation
// and symbols.
constexpr int32_t kFirstWordStatus = 100;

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

}  // namespace

std::vector<Token> segment_icu_words(std::string_view text, std::size_t max_token_length) {
  const icu::UnicodeString units = decode_utf8(text);
  icu::BreakIterator& iterator = thread_word_iterator();
  iterator.setText(units);

  std::vector<Token> tokens;
  const char16_t* buffer = units.getBuffer();
  auto emit = [&](std::size_t begin, std::size_t end) {
    Token& token = tokens.emplace_back();
    token.text.reserve(end - begin);
    append_utf8(buffer + begin, end - begin, token.text);
    token.start_offset = begin;
    token.end_offset = end;
    token.position = tokens.size() - 1;
  };
  SegmentPostProcessor<char16_t, decltype(emit)> steps(buffer, max_token_length, emit);
  int32_t begin = iterator.first();
  for (int32_t end = iterator.next(); end != icu::BreakIterator::DONE;
       begin = end, end = iterator.next()) {
    if (iterator.getRuleStatus() < kFirstWordStatus || end <= begin) continue;
    steps.word(static_cast<std::size_t>(begin), static_cast<std::size_t>(end));
  }
  steps.finish();
  // The iterator still aliases `units` after this call; every call sets its
  // own text before using it.
  return tokens;
}

}  // namespace lorvane::detail
