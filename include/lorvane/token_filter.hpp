#pragma once

#include <vector>

#include "lorvane/token.hpp"

namespace lorvane {

// A stage that edits a token list in place. A filter may rewrite `text`, set
// `keyword`, remove tokens and change `position_increment`; it never reorders
// tokens and never touches offsets.
class TokenFilter {
 public:
  virtual ~TokenFilter() = default;

  virtual void apply(std::vector<Token>& tokens) const = 0;
};

}  // namespace lorvane
