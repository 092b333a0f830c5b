#include "query_dashes.hpp"

#include <unicode/uchar.h>

#include <vector>

#include "utf8_characters.hpp"

namespace lorvane::sqlite {

namespace {

struct Character {
  UChar32 c;
  std::size_t begin;  // byte offsets into the text
  std::size_t end;
};

std::vector<Character> characters_of(std::string_view text) {
  std::vector<Character> out;
  out.reserve(text.size());
  for_each_character(text, [&](UChar32 c, std::size_t begin, std::size_t end) {
    out.push_back({c, begin, end});
  });
  return out;
}

// ICU's White_Space test leaves out the separators U+001C to U+001F, so they are added here.
bool is_space(UChar32 c) noexcept { return u_isUWhiteSpace(c) || (c >= 0x1C && c <= 0x1F); }

bool is_dash(UChar32 c) noexcept { return c == '-' || (c >= 0x2010 && c <= 0x2015); }

bool is_decimal(UChar32 c) noexcept { return u_charType(c) == U_DECIMAL_DIGIT_NUMBER; }

bool is_letter(UChar32 c) noexcept { return is_alphanumeric(c) && !is_decimal(c); }

// How far before a dash, in characters, the stop word before it may start,
// as lorvane's search indexes look for it.
constexpr std::size_t kStopWordReach = 64;

}  // namespace

std::string prepare_query_text(std::string_view text,
                               const std::function<bool(std::string_view)>& stop_word) {
  const std::vector<Character> chars = characters_of(text);
  const std::size_t count = chars.size();
  bool any_dash = false;
  for (const Character& ch : chars) any_dash = any_dash || is_dash(ch.c);
  if (!any_dash) return std::string(text);

  const auto at = [&](std::size_t i) -> UChar32 { return i < count ? chars[i].c : U_SENTINEL; };
  // The end of the text, white space or (where a short option may end) a quote.
  const auto ends_word = [&](std::size_t i, bool quote) {
    return i >= count || is_space(chars[i].c) || (quote && chars[i].c == '"');
  };
  std::string out;
  out.reserve(text.size());
  const auto copy = [&](std::size_t first, std::size_t last) {
    if (first < last)
      out.append(text.substr(chars[first].begin, chars[last - 1].end - chars[first].begin));
  };
  // True when the dash at `dash`, at the start of a word, follows a stop
  // word: letters after white space, a quote or the start, then white space.
  const auto after_stop_word = [&](std::size_t dash) {
    std::size_t space = dash;
    while (space > 0 && is_space(chars[space - 1].c)) --space;
    if (space == dash) return false;
    std::size_t word = space;
    while (word > 0 && is_letter(chars[word - 1].c)) --word;
    if (word == space || word + kStopWordReach < dash) return false;
    if (word > 0 && !is_space(chars[word - 1].c) && chars[word - 1].c != '"') return false;
    return stop_word(text.substr(chars[word].begin, chars[space - 1].end - chars[word].begin));
  };
  std::size_t i = 0;
  while (i < count) {
    const UChar32 c = chars[i].c;
    if (c == '"') {
      std::size_t close = i + 1;
      while (close < count && chars[close].c != '"') ++close;
      const std::size_t last = close < count ? close + 1 : count;
      copy(i, last);
      i = last;
      continue;
    }
    const bool word_start = i == 0 || is_space(chars[i - 1].c);
    if (word_start && is_dash(c)) {
      std::size_t j = i;
      while (j < count && is_dash(chars[j].c)) ++j;
      if (ends_word(j, false)) {  // dashes standing alone
        out += ' ';
        i = j;
        continue;
      }
    }
    if (word_start) {
      const std::size_t plus = c == '+' ? 1 : 0;
      std::size_t k = i + plus;
      std::size_t hyphens = 0;
      while (k + hyphens < count && chars[k + hyphens].c == '-') ++hyphens;
      if (hyphens >= 2 && k + hyphens < count && !is_space(at(k + hyphens)) &&
          !is_dash(at(k + hyphens))) {  // a long option name
        copy(i, i + plus);
        i = k + hyphens;
        continue;
      }
      if (hyphens >= 1) {
        const std::size_t w = k + 1;
        const bool one = is_alphanumeric(at(w)) && ends_word(w + 1, true);
        const bool doubled = is_letter(at(w)) && at(w + 1) == at(w) && ends_word(w + 2, true);
        const bool letter_digit =
            is_letter(at(w)) && is_decimal(at(w + 1)) && ends_word(w + 2, true);
        if (one || doubled || letter_digit) {  // a short option
          copy(i, i + plus);
          i = k + 1;
          continue;
        }
      }
      if (c == '-' && stop_word && is_alphanumeric(at(i + 1)) && after_stop_word(i)) {
        ++i;  // an option name after a stop word
        continue;
      }
    }
    copy(i, i + 1);
    ++i;
  }
  return out;
}

}  // namespace lorvane::sqlite
