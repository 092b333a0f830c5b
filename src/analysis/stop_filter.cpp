#include "lorvane/stop_filter.hpp"

#include <cstdint>
#include <utility>

namespace lorvane {

StopFilter::StopFilter(std::unordered_set<std::string> stop_words)
    : stop_words_(std::move(stop_words)) {}

void StopFilter::apply(std::vector<Token>& tokens) const {
  if (stop_words_.empty()) return;
  std::vector<Token> kept;
  kept.reserve(tokens.size());
  std::size_t pending_increment = 0;
  std::int64_t position = -1;
  for (Token& token : tokens) {
    if (stop_words_.find(token.text) != stop_words_.end()) {
      pending_increment += token.position_increment;
      continue;
    }
    const std::size_t increment = token.position_increment + pending_increment;
    position += static_cast<std::int64_t>(increment);
    token.position_increment = increment;
    token.position = position < 0 ? 0 : static_cast<std::size_t>(position);
    kept.push_back(std::move(token));
    pending_increment = 0;
  }
  tokens.swap(kept);
}

}  // namespace lorvane
