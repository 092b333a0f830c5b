#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lorvane/analyzer.hpp"
#include "lorvane/ascii_folding_filter.hpp"
#include "lorvane/detail/word_set.hpp"
#include "lorvane/porter_stem_filter.hpp"
#include "lorvane/standard_tokenizer.hpp"
#include "lorvane/stop_filter.hpp"
#include "lorvane/token.hpp"

namespace lorvane {

struct EnglishAnalyzerOptions {
  bool unicode_normalization = true;   // NFKC on tokens, word lists and normalize()
  bool lowercase = true;               // root-locale lower-casing, likewise
  bool english_possessive = true;      // drop a final 's on tokens and word lists
  bool stop_filter = true;             // remove stop words at all
  bool stemming = true;                // Porter stemming of non-keyword tokens
  bool ascii_folding = false;          // fold to ASCII after stemming; also in normalize()
  bool use_default_stop_words = true;  // with stop_filter: default list, stop_words ignored
  std::unordered_set<std::string> stop_words;
  std::unordered_set<std::string> stem_exclusion_set;  // marked keyword, never stemmed
};

// The English analysis chain:
//
//   StandardTokenizer (max 255)
//   -> per-token NFKC, possessive removal, lower-casing (one ICU round trip)
//   -> StopFilter          (word list normalised like tokens, at construction)
//   -> mark_keywords       (stem exclusions, normalised likewise)
//   -> PorterStemFilter    (if stemming; needs lower-cased input)
//   -> AsciiFoldingFilter  (if ascii_folding; the stemmer sees unfolded text)
//
// Immutable after construction and safe to share between threads.
class EnglishAnalyzer : public Analyzer {
 public:
  EnglishAnalyzer();
  explicit EnglishAnalyzer(EnglishAnalyzerOptions options);
  ~EnglishAnalyzer() override = default;

  // The 33 default English stop words, built once on first use.
  static const std::unordered_set<std::string>& default_stop_words();

  // The options this analyzer was constructed with, as given (word lists
  // before normalisation): EnglishAnalyzer(options()) analyses exactly like
  // this analyzer.
  const EnglishAnalyzerOptions& options() const noexcept;

  std::vector<Token> create_tokens(std::string_view text) const override;
  void apply_token_filters(std::vector<Token>& tokens) const override;
  // NFKC, lower-casing and ASCII folding of the whole text, each per option.
  std::string normalize_text(std::string_view text) const override;

  // Sets `keyword` on every token whose text is in the exclusion set; never
  // clears it.
  void mark_keywords(std::vector<Token>& tokens) const;

  // Call visit with every token of analyze(text), respectively every term of
  // analyze_terms(text), in order, without building the list: for callers
  // that keep them in containers of their own, which need not then hold the
  // whole list twice. A term is valid until visit returns. visit must not
  // analyse text on the same thread (the walk over the words keeps per-thread
  // scratch); its exceptions end the walk and propagate, as do the
  // analyzer's.
  void analyze_each(std::string_view text, const std::function<void(Token&&)>& visit) const;
  void analyze_terms_each(std::string_view text,
                          const std::function<void(std::string_view)>& visit) const;
  // The same for the tokens of analyze(text) without Token records:
  // visit(text, start_offset, end_offset) for each, offsets in UTF-16 code
  // units as in Token. For callers that need only those fields, such as
  // search engines' tokenizer callbacks.
  using SpanVisitor =
      std::function<void(std::string_view text, std::size_t start_offset, std::size_t end_offset)>;
  void analyze_spans_each(std::string_view text, const SpanVisitor& visit) const;
  // The same with a plain function and a context pointer handed back to it:
  // one direct call per token through the pointer, without std::function's
  // type-erased call in between. For per-token callbacks on hot paths.
  using SpanCallback = void (*)(void* context, std::string_view text, std::size_t start_offset,
                                std::size_t end_offset);
  void analyze_spans_each(std::string_view text, SpanCallback visit, void* context) const;

  // What the one-pass chain made of pure-ASCII words of up to kLongestWord
  // bytes met recently (the last of those sharing a slot, in kSlots slots of
  // 32 bytes, 512 KiB allocated on first use): for a caller that analyses
  // many texts with one analyzer, a word met again is looked up rather than
  // lower-cased, tested against the word lists and stemmed anew. The terms
  // are the chain's, memo or not. Made for one analyzer; not safe to share
  // between threads (one walk at a time uses it).
  //
  // A memo also takes its caller's first texts that are not pure ASCII,
  // kIcuShare bytes of them, through ICU's word segmentation whole (the
  // reference of every path: the same terms). The faster paths for such
  // text are checked against ICU once per process, on their first use, on
  // probe texts (about 70 million instructions, some milliseconds), which
  // then only a caller with more of that text than the share pays for: a
  // few non-ASCII documents among ASCII ones cost what ICU takes for them.
  // The first text longer than what is left of the share ends it.
  class TermMemo {
   public:
    static constexpr std::size_t kLongestWord = 12;
    static constexpr std::size_t kSlots = 16384;
    static constexpr std::size_t kIcuShare = 64 * 1024;

    explicit TermMemo(const EnglishAnalyzer& analyzer);
    ~TermMemo();
    TermMemo(const TermMemo&) = delete;
    TermMemo& operator=(const TermMemo&) = delete;

   private:
    friend class EnglishAnalyzer;
    struct Entry;
    const EnglishAnalyzer* analyzer_;
    std::unique_ptr<Entry[]> entries_;  // null until first used
    std::size_t icu_share_left_ = kIcuShare;
  };
  // analyze_spans_each(text, visit, context) through `memo`. Throws
  // std::invalid_argument "the term memo belongs to another analyzer" for a
  // memo made for another analyzer.
  void analyze_spans_each(std::string_view text, SpanCallback visit, void* context,
                          TermMemo& memo) const;

 protected:
  // The whole chain in one pass over the words, with no intermediate token
  // list; the result is the staged pipeline's. The words are the
  // tokenizer's, from the same word segmenter. Not taken by classes derived
  // from EnglishAnalyzer, which may replace stages.
  bool analyze_in_one_pass(std::string_view text, std::vector<Token>& out) const override;
  bool analyze_terms_in_one_pass(std::string_view text,
                                 std::vector<std::string>& out) const override;

 private:
  bool one_pass_applies() const;
  // Calls reserve(n) once with n at least the number of tokens the tokenizer
  // gives (for well-formed text), then emit(term, start_offset, end_offset,
  // position_increment, keyword) for every token the chain keeps, in order.
  // Requires one_pass_applies(). With a memo (a TermMemo*), ASCII words are
  // looked up in it first and their terms kept there.
  template <typename Reserve, typename Emit, typename Memo = std::nullptr_t>
  void for_each_term(std::string_view text, Reserve&& reserve, Emit&& emit,
                     Memo memo = nullptr) const;

  EnglishAnalyzerOptions options_;  // as given; the stages below are built from it
  bool unicode_normalization_;
  bool lowercase_;
  bool english_possessive_;
  bool stemming_;
  bool ascii_folding_;
  StandardTokenizer tokenizer_;
  StopFilter stop_filter_;
  PorterStemFilter stem_filter_;
  AsciiFoldingFilter folding_filter_;
  std::unordered_set<std::string> keywords_;
  detail::WordSet keyword_lookup_;  // keywords_, for allocation-free lookups
};

}  // namespace lorvane
