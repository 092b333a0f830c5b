/*
 * Walks text through the one-pass chain with a memo, so that a short ASCII word still held in its
 * slot skips normalising, stop-word test and stemming.
 */
#include <memory>
#include <stdexcept>

#include "analysis/english_term_walk.hpp"
#include "lorvane/english_analyzer.hpp"

namespace lorvane {

// memo_slot masks the hash with kSlots - 1, which reaches every slot only for a power of two.
static_assert((EnglishAnalyzer::TermMemo::kSlots & (EnglishAnalyzer::TermMemo::kSlots - 1)) == 0);
static_assert(EnglishAnalyzer::TermMemo::kLongestWord <= 16, "word_key reads at most 16 bytes");

EnglishAnalyzer::TermMemo::TermMemo(const EnglishAnalyzer& analyzer) : analyzer_(&analyzer) {
  static_assert(sizeof(Entry) == 32, "the size the class comment gives");
}

// Defined here, where Entry is complete, as deleting the entries requires.
EnglishAnalyzer::TermMemo::~TermMemo() = default;

void EnglishAnalyzer::analyze_spans_each(std::string_view text, SpanCallback visit, void* context,
                                         TermMemo& memo) const {
  // Entries hold terms made with one analyzer's options and word sets.
  if (memo.analyzer_ != this) {
    throw std::invalid_argument("the term memo belongs to another analyzer");
  }
  if (!one_pass_applies()) {
    analyze_spans_each(text, visit, context);
    return;
  }
  // Allocated on first use; value-initialised entries have size 0, which matches no word.
  if (memo.entries_ == nullptr)
    memo.entries_ = std::make_unique<TermMemo::Entry[]>(TermMemo::kSlots);
  for_each_term(
      text, [](std::size_t) {},
      [&](std::string_view term, std::size_t start, std::size_t end, std::size_t, bool) {
        visit(context, term, start, end);
      },
      &memo);
}

}  // namespace lorvane
