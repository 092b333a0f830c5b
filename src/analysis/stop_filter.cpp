#include "lorvane/stop_filter.hpp"

#include <cstdint>
#include <utility>

namespace lorvane {

StopFilter::StopFilter(std::unordered_set<std::string> stop_words)
    : stop_words_(std::move(stop_words)), lookup_(stop_words_) {}

void StopFilter::apply(std::vector<Token>& tokens) const {
  if (stop_words_.empty()) return;
  // Kept tokens are moved down over the removed ones; nothing here allocates
  // or throws, so the list is never left half-filtered.
  std::size_t kept = 0;
  std::size_t pending_increment = 0;
  std::int64_t running = -1;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    Token& token = tokens[i];
    if (lookup_.contains(token.text)) {
      pending_increment += token.position_increment;
      continue;
    }
    const std::size_t increment = token.position_increment + pending_increment;
    token.position_increment = increment;
    token.position = advance_position(running, increment);
    if (kept != i) tokens[kept] = std::move(token);
    ++kept;
    pending_increment = 0;
  }
  tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(kept), tokens.end());
}

}  // namespace lorvane
