/*
 * Checks the query parser by turning each result into one compact string and comparing it with the
 * expected one. The main table goes through a helper that also checks rules holding for any input,
 * so each row tests more than its own text. The other tests cover what the string form can't show
 * well: exact clause records, all 256 byte values as separators, a changed C locale, null input
 * and default values. The locale test changes process-wide state and must put it back before it
 * ends.
 */
#include "lorvane/query/query_parser.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "query/whitespace.hpp"

namespace lorvane::query {
namespace {

using namespace std::string_literals;  // "..."s keeps embedded NUL bytes

// One clause per item, separated by single spaces: an operator ("+", "-" or
// nothing), then the text in [brackets] for a word or in {braces} for a phrase.
std::string dump(const ParsedQuery& query) {
  std::string out;
  for (const ParsedClause& clause : query.clauses) {
    // Each clause adds at least its brackets, so `out` is empty only before the first one and no
    // leading space appears.
    if (!out.empty()) out += ' ';
    if (clause.occur == ClauseOccur::MUST) out += '+';
    if (clause.occur == ClauseOccur::MUST_NOT) out += '-';
    out += clause.quoted ? '{' : '[';
    out += clause.text;
    out += clause.quoted ? '}' : ']';
  }
  return out;
}

// Parses `input`, checks the invariants every result keeps, and returns the dump.
std::string parse_dump(std::string_view input) {
  const QueryParser parser;
  const ParsedQuery query = parser.parse(input);
  EXPECT_EQ(query.text, input);
  EXPECT_EQ(parser.parse(input), query) << "parsing is not repeatable";
  for (const ParsedClause& clause : query.clauses) {
    EXPECT_FALSE(clause.text.empty());
    // Phrases are exempt because they keep their white space and may be unterminated. A word can
    // hold a quote later on, as in a"b, but a quote at its start would have opened a phrase.
    if (!clause.quoted) {
      EXPECT_NE(clause.text.front(), '"');
      for (const char c : clause.text) EXPECT_FALSE(detail::is_space_byte(c));
    }
  }
  return dump(query);
}

// Both members are std::string so that rows with embedded NUL bytes keep their full length.
struct ParseCase {
  std::string input;
  std::string expected;
};

// One operator at most is taken per clause, so "+-a" is a required "-a". An operator before an
// empty phrase goes with it: +""b gives a plain [b]. A backslash escapes nothing.
TEST(QueryParserTest, ParsesClausesOperatorsAndPhrases) {
  const std::vector<ParseCase> cases = {
      {"", ""},
      {" \t\n\r\v\f ", ""},
      {"a b", "[a] [b]"},
      {"  a   b  ", "[a] [b]"},
      {"+a -b c", "+[a] -[b] [c]"},
      {"+ a", "+[a]"},
      {"-  \t a", "-[a]"},
      {"a +", "[a]"},
      {"a -", "[a]"},
      {"a +  ", "[a]"},
      {"a -\t", "[a]"},
      {"+", ""},
      {"++a", "+[+a]"},
      {"+-a", "+[-a]"},
      {"--a", "-[-a]"},
      {"a-b", "[a-b]"},
      {"a+", "[a+]"},
      {"a+b -c-d", "[a+b] -[c-d]"},
      {"-\"a b\"", "-{a b}"},
      {"- \"a b\"", "-{a b}"},
      {"\" a  b \"", "{ a  b }"},
      {"\"a b", "{a b}"},
      {"+\"a b", "+{a b}"},
      {"\"\"", ""},
      {"+\"\"", ""},
      {"\"\" a", "[a]"},
      {"+\"\"b", "[b]"},
      {"a \"", "[a]"},
      {"\"a\"b", "{a} [b]"},
      {"\"a b\"c", "{a b} [c]"},
      {"\"a\"+b", "{a} +[b]"},
      {"a\"b c\"", "[a\"b] [c\"]"},
      {"\"+a -b\"", "{+a -b}"},
      {"\"a\\\"b", "{a\\} [b]"},
      {"a\\b", "[a\\b]"},
      {"a\\ b", "[a\\] [b]"},
      {"(a OR b) f:x* AND", "[(a] [OR] [b)] [f:x*] [AND]"},
      {"a\tb\nc\rd\ve\ff", "[a] [b] [c] [d] [e] [f]"},
      {"\"a\tb\"", "{a\tb}"},
      {"a\xC2\xA0"
       "b",
       "[a\xC2\xA0"
       "b]"},
      {"a\xE3\x80\x80"
       "b",
       "[a\xE3\x80\x80"
       "b]"},
      {"a\x85 b\xA0", "[a\x85] [b\xA0]"},
      {"\xFF\xFE +\x80", "[\xFF\xFE] +[\x80]"},
      {"a\0b c"s, "[a\0b] [c]"s},
      {"\"\0\""s, "{\0}"s},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(parse_dump(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(QueryParserTest, ClauseTextsAreExactByteRanges) {
  const ParsedQuery query = QueryParser().parse("-\"x  y\" +z");
  ASSERT_EQ(query.clauses.size(), 2u);
  EXPECT_EQ(query.clauses[0], (ParsedClause{ClauseOccur::MUST_NOT, "x  y", true}));
  EXPECT_EQ(query.clauses[1], (ParsedClause{ClauseOccur::MUST, "z", false}));
}

TEST(QueryParserTest, WhiteSpaceIsExactlyTheSixAsciiBytes) {
  for (int byte = 0; byte < 256; ++byte) {
    const bool expected = byte == 0x20 || (byte >= 0x09 && byte <= 0x0D);
    EXPECT_EQ(detail::is_space_byte(static_cast<unsigned char>(byte)), expected) << "byte " << byte;
    // Starting from a std::string keeps byte 0 as a real character: the input is then three bytes
    // long and gives one clause.
    const std::string input = "a"s + static_cast<char>(byte) + "b";
    EXPECT_EQ(QueryParser().parse(input).clauses.size(), expected ? 2u : 1u) << "byte " << byte;
  }
}

// Under a single-byte locale the C library may classify 0x85 and 0xA0 as
// white space; those bytes occur inside UTF-8 characters and must not split.
TEST(QueryParserTest, WhiteSpaceDoesNotDependOnTheLocale) {
  // A null name only queries the locale. The result is copied because later setlocale calls may
  // overwrite it.
  const std::string saved = std::setlocale(LC_CTYPE, nullptr);
  bool found = false;
  for (const char* name : {"en_US.ISO-8859-1", "en_US.iso88591", "C.ISO-8859-1", "de_DE.ISO-8859-1",
                           "de_DE", "en_US"}) {
    // A name may resolve to a multibyte locale, which would not exercise the single-byte case.
    if (std::setlocale(LC_CTYPE, name) != nullptr && MB_CUR_MAX == 1) {
      found = true;
      break;
    }
  }
  if (found) {
    const ParsedQuery query = QueryParser().parse(
        "a\xC2\xA0"
        "b c\x85"
        "d");
    EXPECT_EQ(dump(query),
              "[a\xC2\xA0"
              "b] [c\x85"
              "d]");
  }
  // Restored before the skip, which returns from the test.
  std::setlocale(LC_CTYPE, saved.c_str());
  if (!found) GTEST_SKIP() << "no single-byte locale available";
}

TEST(QueryParserTest, RejectsNullDataWithNonZeroLength) {
  const QueryParser parser;
  // Building the view reads nothing, so the exception has to come from parse.
  EXPECT_THROW(parser.parse(std::string_view(nullptr, 3)), std::logic_error);
  EXPECT_EQ(parser.parse(std::string_view()), ParsedQuery{});
}

TEST(QueryParserTest, RecordDefaults) {
  const ParsedClause clause;
  EXPECT_EQ(clause.occur, ClauseOccur::SHOULD);
  EXPECT_TRUE(clause.text.empty());
  EXPECT_FALSE(clause.quoted);
  // Pins the numeric values, so reordering the enumerators fails here.
  EXPECT_EQ(static_cast<int>(ClauseOccur::MUST), 1);
  EXPECT_EQ(static_cast<int>(ClauseOccur::MUST_NOT), 2);
}

}  // namespace
}  // namespace lorvane::query
