#include "compound_parts.hpp"

#include <cctype>
#include <cstdint>
#include <utility>

#include "utf8_characters.hpp"

namespace lorvane::sqlite {

namespace {

constexpr std::string_view kTypographicApostrophe = "\xE2\x80\x99";

}  // namespace

void unify_apostrophes(std::string& term) {
  std::size_t found = term.find(kTypographicApostrophe);
  while (found != std::string::npos) {
    // Three bytes become one, so the search resumes right after the new apostrophe.
    term.replace(found, kTypographicApostrophe.size(), 1, '\'');
    found = term.find(kTypographicApostrophe, found + 1);
  }
}

bool is_compound_candidate(std::string_view term) noexcept {
  // Most terms are ASCII letters and digits: decided on the bytes.
  bool ascii = true;
  bool other = false;
  for (const char c : term) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      ascii = false;
      break;
    }
    if (c == '\'') return false;
    if (!std::isalnum(byte)) other = true;
  }
  if (ascii) return other;
  // The term is decoded again from its start, so an `other` already set by its ASCII prefix stays
  // correct.
  bool apostrophe = false;
  for_each_character(term, [&](UChar32 c, std::size_t, std::size_t) {
    if (c == '\'' || c == 0x2019) apostrophe = true;
    if (!is_alphanumeric(c)) other = true;
  });
  return other && !apostrophe;
}

std::optional<std::vector<std::string>> CompoundParts::cached(std::string_view term,
                                                              std::string_view written) const {
  if (!is_compound_candidate(term)) return std::vector<std::string>();
  const std::lock_guard lock(mutex_);
  lookup_.assign(written.data(), written.size());
  if (const auto found = cache_.find(lookup_); found != cache_.end()) return found->second;
  return std::nullopt;
}

std::vector<std::string> CompoundParts::parts(std::string_view term,
                                              std::string_view written) const {
  if (std::optional<std::vector<std::string>> known = cached(term, written)) {
    return std::move(*known);
  }
  std::vector<std::string> result = compute(term, written);
  const std::lock_guard lock(mutex_);
  if (cache_.size() >= cache_size_) cache_.clear();
  cache_.try_emplace(std::string(written), result);
  return result;
}

std::vector<std::string> CompoundParts::compute(std::string_view term,
                                                std::string_view written) const {
  // The runs of letters, digits and apostrophes of the written text (with
  // the combining marks that follow them), joined by spaces. Apostrophes
  // stay in their words for the analyzer to read (`os.path's` is the words
  // `os` and `path's`, as its term is `os.path`).
  std::string words;
  std::size_t count = 0;
  bool long_word = false;
  std::size_t characters = 0;
  bool digits_only = true;
  bool in_word = false;
  const auto close_word = [&] {
    if (in_word && characters > 1 && !digits_only) long_word = true;
    in_word = false;
  };
  for_each_character(written, [&](UChar32 c, std::size_t begin, std::size_t end) {
    // A combining mark belongs to the word it follows (`cafe` and U+0301
    // are the word `café` written decomposed).
    const bool mark = in_word && (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0;
    if (!is_alphanumeric(c) && c != '\'' && c != 0x2019 && !mark) {
      close_word();
      return;
    }
    if (!in_word) {
      if (count++ > 0) words += ' ';
      in_word = true;
      characters = 0;
      digits_only = true;
    }
    words.append(written.substr(begin, end - begin));
    ++characters;
    if (u_charType(c) != U_DECIMAL_DIGIT_NUMBER) digits_only = false;
  });
  close_word();
  if (count < 2 || !long_word) return {};
  std::vector<std::string> result = analyzer_.analyze_terms(words);
  for (std::string& part : result) unify_apostrophes(part);
  if (result.size() == 1 && result.front() == term) result.clear();
  return result;
}

}  // namespace lorvane::sqlite
