/*
 * Runs text through a chain of stages that derived classes can supply: character filters,
 * tokenizing, token filters, then positions. A derived class may answer in one pass instead, and
 * the staged chain runs when it declines. The term list, single term and joined string build on
 * one another, while normalize shares only the character filters.
 */
#include "lorvane/analyzer.hpp"

#include <utility>

namespace lorvane {

std::string Analyzer::apply_char_filters(std::string_view text) const { return std::string(text); }

bool Analyzer::analyze_in_one_pass(std::string_view, std::vector<Token>&) const { return false; }

// False means not handled. An override must then leave the vector empty, since analyze_terms goes
// on to append to it; after true the vector is returned as it stands.
bool Analyzer::analyze_terms_in_one_pass(std::string_view, std::vector<std::string>&) const {
  return false;
}

std::vector<Token> Analyzer::analyze(std::string_view text) const {
  std::vector<Token> tokens;
  if (analyze_in_one_pass(text, tokens)) return tokens;
  const std::string filtered = apply_char_filters(text);
  tokens = create_tokens(filtered);
  apply_token_filters(tokens);
  recompute_positions(tokens);
  return tokens;
}

std::vector<std::string> Analyzer::analyze_terms(std::string_view text) const {
  std::vector<std::string> terms;
  if (analyze_terms_in_one_pass(text, terms)) return terms;
  std::vector<Token> tokens = analyze(text);
  terms.reserve(tokens.size());
  // The tokens are ours, so their strings can be moved rather than copied.
  for (Token& token : tokens) terms.push_back(std::move(token.text));
  return terms;
}

// The whole text is analyzed even though just the first term is kept.
std::optional<std::string> Analyzer::analyze_term(std::string_view text) const {
  std::vector<std::string> terms = analyze_terms(text);
  if (terms.empty()) return std::nullopt;
  return std::move(terms.front());
}

std::string Analyzer::analyze_to_string(std::string_view text, std::string_view separator) const {
  const std::vector<std::string> terms = analyze_terms(text);
  std::string joined;
  if (terms.empty()) return joined;
  // Three 2-byte terms with a 1-byte separator reserve 2 + 6 = 8 bytes. On an empty list size() -
  // 1 would wrap, hence the return above.
  std::size_t length = separator.size() * (terms.size() - 1);
  for (const std::string& term : terms) length += term.size();
  joined.reserve(length);
  joined.append(terms.front());
  for (std::size_t i = 1; i < terms.size(); ++i) {
    joined.append(separator);
    joined.append(terms[i]);
  }
  return joined;
}

std::string Analyzer::normalize(std::string_view text) const {
  return normalize_text(apply_char_filters(text));
}

void Analyzer::recompute_positions(std::vector<Token>& tokens) { assign_positions(tokens); }

}  // namespace lorvane
