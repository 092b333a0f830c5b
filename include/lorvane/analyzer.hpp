#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lorvane/token.hpp"

namespace lorvane {

// The analysis pipeline. A concrete analyzer supplies the stages; this class
// fixes their order:
//
//   analyze(text):
//     1. filtered = apply_char_filters(text)
//     2. tokens   = create_tokens(filtered)
//     3. apply_token_filters(tokens)
//     4. recompute_positions(tokens)
//
// normalize(text) is normalize_text(apply_char_filters(text)) and is not part
// of analyze. Every operation is const and returns values owned by the caller;
// an analyzer may be shared by threads when its stages allow it. Exceptions
// thrown by a stage propagate unchanged.
class Analyzer {
 public:
  virtual ~Analyzer() = default;

  // Character-level rewriting before tokenization; the base returns a copy.
  virtual std::string apply_char_filters(std::string_view text) const;
  virtual std::vector<Token> create_tokens(std::string_view text) const = 0;
  virtual void apply_token_filters(std::vector<Token>& tokens) const = 0;
  virtual std::string normalize_text(std::string_view text) const = 0;

  std::vector<Token> analyze(std::string_view text) const;
  // The texts of analyze(text), in order, duplicates kept.
  std::vector<std::string> analyze_terms(std::string_view text) const;
  // The text of the first token of analyze(text), if any.
  std::optional<std::string> analyze_term(std::string_view text) const;
  // The terms joined with `separator` between neighbours; "" without terms.
  std::string analyze_to_string(std::string_view text, std::string_view separator) const;
  std::string normalize(std::string_view text) const;

  // Sets every position to the running sum of the increments minus one,
  // floored at zero: increments (2, 1) give positions (1, 2), (0, 1) give
  // (0, 0). Increments are left as they are. The same as assign_positions
  // (token.hpp).
  static void recompute_positions(std::vector<Token>& tokens);

 protected:
  // Optional one-pass versions of analyze and analyze_terms. An analyzer that
  // can produce exactly the result of the staged pipeline for `text` without
  // running the stages one after another fills `out` (empty on entry) and
  // returns true; returning false (the base does, always) makes analyze and
  // analyze_terms run the stages. Exceptions propagate as from the stages.
  virtual bool analyze_in_one_pass(std::string_view text, std::vector<Token>& out) const;
  virtual bool analyze_terms_in_one_pass(std::string_view text,
                                         std::vector<std::string>& out) const;
};

}  // namespace lorvane
