#include "lorvane/detail/icu_word_segmenter.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>
#include <stdexcept>
#include <utility>

#include "lorvane/analyzer.hpp"
#include "unicode_text.hpp"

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

bool is_all_underscores(const char16_t* units, int32_t length) noexcept {
  for (int32_t i = 0; i < length; ++i) {
    if (units[i] != u'_') return false;
  }
  return true;
}

bool has_ascii_letter(const std::string& text) noexcept {
  for (char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  }
  return false;
}

// Merges "word:word" where exactly one U+003A separates two tokens and both
// the text merged so far and the next token hold an ASCII letter.
void join_colon_words(const icu::UnicodeString& units, std::vector<Token>& tokens) {
  // Most texts have no "word:word" at all; the list then stays as the segment
  // pass built it (increments 1, positions 0, 1, 2, ...).
  const std::size_t length = static_cast<std::size_t>(units.length());
  bool any_candidate = false;
  for (std::size_t k = 0; k + 1 < tokens.size() && !any_candidate; ++k) {
    const std::size_t end = tokens[k].end_offset;
    any_candidate = end < length && units.charAt(static_cast<int32_t>(end)) == u':' &&
                    tokens[k + 1].start_offset == end + 1;
  }
  if (!any_candidate) return;

  std::vector<Token> joined;
  joined.reserve(tokens.size());
  std::size_t i = 0;
  while (i < tokens.size()) {
    Token current = std::move(tokens[i++]);
    bool current_has_letter = has_ascii_letter(current.text);
    while (i < tokens.size()) {
      const std::size_t end = current.end_offset;
      const Token& next = tokens[i];
      if (end >= length || units.charAt(static_cast<int32_t>(end)) != u':' ||
          next.start_offset != end + 1 || !current_has_letter || !has_ascii_letter(next.text)) {
        break;
      }
      current.text.push_back(':');
      current.text.append(next.text);
      current.end_offset = next.end_offset;
      ++i;
    }
    joined.push_back(std::move(current));
  }
  for (std::size_t k = 1; k < joined.size(); ++k) joined[k].position_increment = 1;
  Analyzer::recompute_positions(joined);
  tokens.swap(joined);
}

// Cuts tokens longer than `max_length` code units into consecutive chunks. A
// chunk that would end between the two halves of a surrogate pair ends one
// unit earlier instead (unless it would then be empty), so no character is
// split into two U+FFFD.
void limit_token_length(const icu::UnicodeString& units, std::size_t max_length,
                        std::vector<Token>& tokens) {
  bool any_long = false;
  for (const Token& token : tokens) {
    if (token.end_offset - token.start_offset > max_length) {
      any_long = true;
      break;
    }
  }
  if (!any_long) return;

  const char16_t* buffer = units.getBuffer();
  std::vector<Token> limited;
  limited.reserve(tokens.size());
  for (Token& token : tokens) {
    const std::size_t start = token.start_offset;
    const std::size_t end = token.end_offset;
    if (end - start <= max_length) {
      limited.push_back(std::move(token));
      continue;
    }
    std::size_t chunk_start = start;
    bool first = true;
    while (chunk_start < end) {
      std::size_t chunk_end = end - chunk_start <= max_length ? end : chunk_start + max_length;
      if (chunk_end < end && chunk_end - chunk_start > 1 && U16_IS_LEAD(buffer[chunk_end - 1]) &&
          U16_IS_TRAIL(buffer[chunk_end])) {
        --chunk_end;
      }
      Token chunk;
      append_utf8(buffer + chunk_start, chunk_end - chunk_start, chunk.text);
      chunk.start_offset = chunk_start;
      chunk.end_offset = chunk_end;
      chunk.position_increment = first ? token.position_increment : 1;
      limited.push_back(std::move(chunk));
      first = false;
      chunk_start = chunk_end;
    }
  }
  Analyzer::recompute_positions(limited);
  tokens.swap(limited);
}

}  // namespace

std::vector<Token> segment_icu_words(std::string_view text, std::size_t max_token_length) {
  const icu::UnicodeString units = decode_utf8(text);
  icu::BreakIterator& iterator = thread_word_iterator();
  iterator.setText(units);

  std::vector<Token> tokens;
  const char16_t* buffer = units.getBuffer();
  int32_t begin = iterator.first();
  for (int32_t end = iterator.next(); end != icu::BreakIterator::DONE;
       begin = end, end = iterator.next()) {
    if (iterator.getRuleStatus() < kFirstWordStatus) continue;
    const int32_t length = end - begin;
    if (length <= 0 || is_all_underscores(buffer + begin, length)) continue;
    Token token;
    token.text.reserve(static_cast<std::size_t>(length));
    append_utf8(buffer + begin, static_cast<std::size_t>(length), token.text);
    token.start_offset = static_cast<std::size_t>(begin);
    token.end_offset = static_cast<std::size_t>(end);
    token.position = tokens.size();
    tokens.push_back(std::move(token));
  }
  // The iterator still aliases `units` after this call; every call sets its
  // own text before using it.

  if (tokens.size() >= 2) join_colon_words(units, tokens);
  if (!tokens.empty()) limit_token_length(units, max_token_length, tokens);
  return tokens;
}

}  // namespace lorvane::detail
