// Arbitrary bytes through the rule-language parser: either a list of rules
// that the language could have produced, or std::invalid_argument with one of
// the language's messages. Any other exception, or another message, aborts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "lorvane/query/rewrite_loader.hpp"

namespace {

namespace fz = lorvane::fuzz;
using lorvane::query::RewriteDefinition;
using lorvane::query::RewriteKind;
using lorvane::query::RewriteLoader;

constexpr std::string_view kNoOperatorPrefix = "invalid rewrite statement: ";

bool is_space_byte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool has_operator(std::string_view text) {
  return text.find("->") != std::string_view::npos || text.find("=>") != std::string_view::npos ||
         text.find("~>") != std::string_view::npos;
}

// Trimmed, non-empty, and a piece of one statement with comments removed.
void check_statement_text(std::string_view text) {
  FUZZ_CHECK(!text.empty());
  FUZZ_CHECK(!is_space_byte(text.front()) && !is_space_byte(text.back()));
  FUZZ_CHECK(text.find(';') == std::string_view::npos);
  FUZZ_CHECK(text.find('#') == std::string_view::npos);
}

void check_rules(std::string_view input, const std::vector<RewriteDefinition>& rules) {
  std::size_t separators = 0;
  for (char c : input) separators += c == ';';
  FUZZ_CHECK(rules.size() <= separators + 1);
  for (const RewriteDefinition& rule : rules) {
    check_statement_text(rule.match);
    check_statement_text(rule.rewrite);
    // The leftmost operator splits the statement.
    FUZZ_CHECK(!has_operator(rule.match));
    FUZZ_CHECK(rule.kind == RewriteKind::CANONICAL || rule.kind == RewriteKind::EQUIVALENT ||
               rule.kind == RewriteKind::EXPANSION);
    // Without comments nothing is cut out of a statement, so its texts are
    // byte ranges of the input.
    if (input.find('#') == std::string_view::npos) {
      FUZZ_CHECK(input.find(rule.match) != std::string_view::npos);
      FUZZ_CHECK(input.find(rule.rewrite) != std::string_view::npos);
    }
  }
}

void check_error_message(std::string_view input, std::string_view message) {
  if (message == "rewrite statements require non-empty match and rewrite text" ||
      message == "rewrite include statements are only supported when loading from a file") {
    return;
  }
  if (message.starts_with(kNoOperatorPrefix)) {
    // The statement without an operator, trimmed, as it stands in the input.
    const std::string_view statement = message.substr(kNoOperatorPrefix.size());
    FUZZ_CHECK(!has_operator(statement));
    // what() is a C string: a NUL byte in the statement cuts the message.
    if (input.find('\0') != std::string_view::npos) return;
    check_statement_text(statement);
    if (input.find('#') == std::string_view::npos) {
      FUZZ_CHECK(input.find(statement) != std::string_view::npos);
    }
    return;
  }
  std::fprintf(stderr, "unexpected invalid_argument message: %.*s\n",
               static_cast<int>(message.size()), message.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fz::as_text(data, size);
  const RewriteLoader loader;
  std::vector<RewriteDefinition> rules;
  try {
    rules = loader.parse(input);
  } catch (const std::invalid_argument& error) {
    check_error_message(input, error.what());
    // Parsing is deterministic: the same input fails the same way.
    try {
      loader.parse(input);
      FUZZ_CHECK(!"second parse succeeded");
    } catch (const std::invalid_argument& again) {
      FUZZ_CHECK(std::string_view(again.what()) == error.what());
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "unexpected exception: %s\n", error.what());
    std::abort();
  } catch (...) {
    std::fprintf(stderr, "unexpected non-standard exception\n");
    std::abort();
  }
  check_rules(input, rules);
  const std::vector<RewriteDefinition> again = loader.parse(input);
  FUZZ_CHECK(again.size() == rules.size());
  for (std::size_t i = 0; i < rules.size(); ++i) {
    FUZZ_CHECK(again[i].match == rules[i].match && again[i].rewrite == rules[i].rewrite &&
               again[i].kind == rules[i].kind);
  }
  return 0;
}
