#pragma once

#include <string_view>
#include <vector>

#include "lorvane/token.hpp"

namespace lorvane {

// The first stage of an analyzer: splits UTF-8 text into tokens in text
// order. Implementations must be usable from several threads at once through
// the const interface.
class Tokenizer {
 public:
  virtual ~Tokenizer() = default;

  virtual std::vector<Token> tokenize(std::string_view text) const = 0;
};

}  // namespace lorvane
