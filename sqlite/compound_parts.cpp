#include "compound_parts.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cctype>
#include <cstdint>
#include <utility>

namespace lorvane::sqlite {

namespace {

constexpr std::string_view kTypographicApostrophe = "\xE2\x80\x99";

// Letters and digits as Python's str.isalnum reads them: the general
// categories L* and N*.
bool is_alphanumeric(UChar32 c) noexcept {
  return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// Calls visit(code point, begin, end) for each character of `text`.
template <typename Visit>
void for_each_character(std::string_view text, Visit&& visit) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int64_t>(text.size());
  std::int64_t i = 0;
  while (i < length) {
    const std::int64_t begin = i;
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(data, i, length, c);
    visit(c, static_cast<std::size_t>(begin), static_cast<std::size_t>(i));
  }
}

}  // namespace

void unify_apostrophes(std::string& term) {
  std::size_t found = term.find(kTypographicApostrophe);
  while (found != std::string::npos) {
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
  bool apostrophe = false;
  for_each_character(term, [&](UChar32 c, std::size_t, std::size_t) {
    if (c == '\'' || c == 0x2019) apostrophe = true;
    if (!is_alphanumeric(c)) other = true;
  });
  return other && !apostrophe;
}

std::optional<std::vector<std::string>> CompoundParts::cached(std::string_view term) const {
  if (!is_compound_candidate(term)) return std::vector<std::string>();
  const std::lock_guard lock(mutex_);
  lookup_.assign(term.data(), term.size());
  if (const auto found = cache_.find(lookup_); found != cache_.end()) return found->second;
  return std::nullopt;
}

std::vector<std::string> CompoundParts::parts(std::string_view term) const {
  if (std::optional<std::vector<std::string>> known = cached(term)) return std::move(*known);
  std::vector<std::string> result = compute(term);
  const std::lock_guard lock(mutex_);
  if (cache_.size() >= cache_size_) cache_.clear();
  cache_.try_emplace(std::string(term), result);
  return result;
}

std::vector<std::string> CompoundParts::compute(std::string_view term) const {
  // The runs of letters and digits, joined by spaces.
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
  for_each_character(term, [&](UChar32 c, std::size_t begin, std::size_t end) {
    if (!is_alphanumeric(c)) {
      close_word();
      return;
    }
    if (!in_word) {
      if (count++ > 0) words += ' ';
      in_word = true;
      characters = 0;
      digits_only = true;
    }
    words.append(term.substr(begin, end - begin));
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
