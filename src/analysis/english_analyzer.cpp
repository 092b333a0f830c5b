#include "lorvane/english_analyzer.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "analysis/ascii_text.hpp"
#include "analysis/english_ascii_token.hpp"
#include "analysis/segmentation/word_segmenter.hpp"
#include "lorvane/detail/porter_stemmer.hpp"
#include "lorvane/detail/utf8_normalization.hpp"

namespace lorvane {
namespace {

std::unordered_set<std::string> normalize_words(const std::unordered_set<std::string>& words,
                                                const EnglishAnalyzerOptions& options) {
  std::unordered_set<std::string> normalized;
  normalized.reserve(words.size());
  for (const std::string& word : words) {
    normalized.insert(detail::normalize_english_token_utf8(
        word, options.unicode_normalization, options.english_possessive, options.lowercase));
  }
  return normalized;
}

std::unordered_set<std::string> configured_stop_words(const EnglishAnalyzerOptions& options) {
  if (!options.stop_filter) return {};
  return normalize_words(
      options.use_default_stop_words ? EnglishAnalyzer::default_stop_words() : options.stop_words,
      options);
}

// Longest word the one-pass chain handles in its stack buffer: the
// tokenizer's maximum, which never cuts longer words.
constexpr std::size_t kOnePassMaxWord = StandardTokenizer::kDefaultMaxTokenLength;

// Reserves room in `out` for the number of tokens it is given, all at once:
// growing by reallocation would hold the old and the new list together.
// Pages of the slack that are never written stay unmapped on a large list.
template <typename Out>
auto reserve_in(Out& out) {
  return [&out](std::size_t tokens) { out.reserve(tokens); };
}

// The bytes of a word of 1 to TermMemo::kLongestWord bytes in two 64-bit
// words, which with its size tell it apart from every other such word: its
// first and last eight bytes (overlapping below sixteen), below eight its
// first and last four, below four its first, middle and last byte.
struct WordKey {
  std::uint64_t head;
  std::uint64_t tail;
};

inline WordKey word_key(const char* p, std::size_t n) noexcept {
  if (n >= 8) {
    std::uint64_t head;
    std::uint64_t tail;
    std::memcpy(&head, p, 8);
    std::memcpy(&tail, p + n - 8, 8);
    return {head, tail};
  }
  if (n >= 4) {
    std::uint32_t head;
    std::uint32_t tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + n - 4, 4);
    return {(std::uint64_t{tail} << 32) | head, 0};
  }
  return {std::uint64_t{static_cast<unsigned char>(p[0])} |
              (std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) |
              (std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16),
          0};
}

std::size_t memo_slot(const WordKey& key, std::size_t n) noexcept {
  std::uint64_t h = (key.head ^ (key.tail * 0xC2B2AE3D27D4EB4FULL) ^ n) * 0x9E3779B97F4A7C15ULL;
  h ^= h >> 29;
  return static_cast<std::size_t>(h >> 32) & (EnglishAnalyzer::TermMemo::kSlots - 1);
}

}  // namespace

// A word of the memo, by its key and size, and what the chain made of it:
// nothing (a stop word) or the term.
struct EnglishAnalyzer::TermMemo::Entry {
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
  std::uint8_t size = 0;  // 0 while empty: words are never empty
  std::uint8_t term_size = 0;
  bool stop = false;
  bool keyword = false;
  char term[kLongestWord];  // a term is never longer than its word

  bool holds(const WordKey& key, std::size_t n) const noexcept {
    return size == n && head == key.head && tail == key.tail;
  }
  void keep(const WordKey& key, std::size_t n, bool is_stop, std::string_view kept_term,
            bool is_keyword) noexcept {
    head = key.head;
    tail = key.tail;
    size = static_cast<std::uint8_t>(n);
    stop = is_stop;
    keyword = is_keyword;
    term_size = static_cast<std::uint8_t>(kept_term.size());
    if (!kept_term.empty()) std::memcpy(term, kept_term.data(), kept_term.size());
  }
};

static_assert((EnglishAnalyzer::TermMemo::kSlots & (EnglishAnalyzer::TermMemo::kSlots - 1)) == 0);
static_assert(EnglishAnalyzer::TermMemo::kLongestWord <= 16, "word_key reads at most 16 bytes");

EnglishAnalyzer::TermMemo::TermMemo(const EnglishAnalyzer& analyzer) : analyzer_(&analyzer) {}

EnglishAnalyzer::TermMemo::~TermMemo() = default;

EnglishAnalyzer::EnglishAnalyzer() : EnglishAnalyzer(EnglishAnalyzerOptions{}) {}

EnglishAnalyzer::EnglishAnalyzer(EnglishAnalyzerOptions options)
    : options_(options),
      unicode_normalization_(options.unicode_normalization),
      lowercase_(options.lowercase),
      english_possessive_(options.english_possessive),
      stemming_(options.stemming),
      ascii_folding_(options.ascii_folding),
      tokenizer_(StandardTokenizer::kDefaultMaxTokenLength),
      stop_filter_(configured_stop_words(options)),
      keywords_(normalize_words(std::move(options.stem_exclusion_set), options)),
      keyword_lookup_(keywords_) {}

const std::unordered_set<std::string>& EnglishAnalyzer::default_stop_words() {
  // Built once, thread-safely, on first use; lives until process exit.
  static const std::unordered_set<std::string> words = {
      "a",   "an",    "and",  "are",   "as",    "at",   "be",   "but", "by",  "for",  "if",
      "in",  "into",  "is",   "it",    "no",    "not",  "of",   "on",  "or",  "such", "that",
      "the", "their", "then", "there", "these", "they", "this", "to",  "was", "will", "with"};
  return words;
}

const EnglishAnalyzerOptions& EnglishAnalyzer::options() const noexcept { return options_; }

std::vector<Token> EnglishAnalyzer::create_tokens(std::string_view text) const {
  return tokenizer_.tokenize(text);
}

void EnglishAnalyzer::apply_token_filters(std::vector<Token>& tokens) const {
  // NFKC, possessive removal and lower-casing in one pass per token. ASCII
  // tokens are edited in place; NFKC leaves ASCII unchanged.
  const bool any_normalization = unicode_normalization_ || english_possessive_ || lowercase_;
  if (any_normalization) {
    for (Token& token : tokens) {
      std::string& text = token.text;
      if (detail::is_ascii(text)) {
        text.resize(detail::normalize_english_ascii_token(
            text.data(), text.size(), text.size(), text.data(), english_possessive_, lowercase_));
      } else {
        text = detail::normalize_english_token_utf8(text, unicode_normalization_,
                                                    english_possessive_, lowercase_);
      }
    }
  }
  stop_filter_.apply(tokens);                 // exact match against the normalised stop words
  mark_keywords(tokens);                      // before stemming, so exclusions are protected
  if (stemming_) stem_filter_.apply(tokens);  // expects lower-cased text
  if (ascii_folding_) folding_filter_.apply(tokens);  // after stemming
}

std::string EnglishAnalyzer::normalize_text(std::string_view text) const {
  std::string normalized(text);
  if (unicode_normalization_) normalized = detail::normalize_nfkc_utf8(normalized);
  if (lowercase_) normalized = detail::lowercase_utf8(normalized);
  if (ascii_folding_) normalized = detail::ascii_fold_utf8(normalized);
  return normalized;
}

bool EnglishAnalyzer::one_pass_applies() const {
  // Only this exact class is known to run the stages below: a derived class
  // may have replaced one. The words are the tokenizer's whatever path its
  // segmenter takes for the text.
  return typeid(*this) == typeid(EnglishAnalyzer) &&
         tokenizer_.max_token_length() <= kOnePassMaxWord;
}

// The staged chain, word by word. The words are the tokenizer's, from its
// word segmenter (word_segmenter.hpp). Each goes through the per-token
// normalisation (on the bytes for ASCII words, whose NFKC and folding change
// nothing), the stop-word test with the increment of removed words handed
// on, keyword marking, stemming and, for non-ASCII terms, folding.
template <typename Reserve, typename Emit>
void EnglishAnalyzer::for_each_term(std::string_view text, Reserve&& reserve, Emit&& emit,
                                    TermMemo* memo) const {
  const bool stop_words = !stop_filter_.stop_words().empty();
  const bool keywords = !keyword_lookup_.empty();
  // The normaliser may write up to 7 bytes past the word.
  char word[kOnePassMaxWord + 8];
  std::string scratch;  // the term of a non-ASCII word
  std::size_t pending_increment = 0;
  // `readable`: how many bytes from source.data() on may be read.
  // `known_ascii`: the caller knows that `source` is ASCII.
  auto process = [&](std::string_view source, std::size_t readable, std::size_t start,
                     std::size_t end, auto known_ascii) {
    std::string_view term;
    const bool ascii = known_ascii || detail::is_ascii(source);
    TermMemo::Entry* entry = nullptr;  // where the word's term is kept
    WordKey key{};
    if (ascii && memo != nullptr && source.size() <= TermMemo::kLongestWord) {
      key = word_key(source.data(), source.size());
      entry = &memo->entries_[memo_slot(key, source.size())];
      if (entry->holds(key, source.size())) {
        if (entry->stop) {
          ++pending_increment;
          return;
        }
        emit(std::string_view(entry->term, entry->term_size), start, end, 1 + pending_increment,
             entry->keyword);
        pending_increment = 0;
        return;
      }
    }
    if (ascii) {
      // Tokens are at most kOnePassMaxWord code units, so an ASCII one fits.
      term =
          std::string_view(word, detail::normalize_english_ascii_token(
                                     source.data(), source.size(), std::min(readable, sizeof word),
                                     word, english_possessive_, lowercase_));
    } else {
      if (!detail::normalize_english_token_simple(source, unicode_normalization_,
                                                  english_possessive_, lowercase_, scratch)) {
        scratch = detail::normalize_english_token_utf8(source, unicode_normalization_,
                                                       english_possessive_, lowercase_);
      }
      term = scratch;
    }
    if (stop_words && stop_filter_.contains(term)) {
      if (entry != nullptr) entry->keep(key, source.size(), true, {}, false);
      ++pending_increment;
      return;
    }
    const bool keyword = keywords && keyword_lookup_.contains(term);
    if (stemming_ && !keyword) {
      if (ascii) {
        term = std::string_view(word, detail::porter_stem_in_place(word, term.size()));
      } else {
        detail::porter_stem_in_place(scratch);
        term = scratch;
      }
    }
    if (ascii_folding_ && !ascii && !detail::is_ascii(term)) {
      scratch = detail::ascii_fold_utf8(term);
      term = scratch;
    }
    // Kept before emit, which may throw: an entry is whole or unchanged.
    if (entry != nullptr) entry->keep(key, source.size(), false, term, keyword);
    emit(term, start, end, 1 + pending_increment, keyword);
    pending_increment = 0;
  };

  const auto visit_word = [&](const detail::SegmentedWord& word, auto known_ascii) {
    process(word.text, word.readable, word.start_offset, word.end_offset, known_ascii);
  };
  const detail::WordSegmenter segmenter(tokenizer_.max_token_length());
  if (memo == nullptr) {
    segmenter.for_each_word(text, reserve, visit_word);
    return;
  }
  detail::SegmentationPath path;
  if (detail::is_ascii(text)) {
    path = detail::ascii_segmentation_path();
  } else if (text.size() <= memo->icu_share_left_) {
    memo->icu_share_left_ -= text.size();
    path = detail::SegmentationPath::kIcu;
  } else {
    memo->icu_share_left_ = 0;
    path = detail::non_ascii_segmentation_path();
  }
  segmenter.for_each_word_on(path, text, reserve, visit_word);
}

bool EnglishAnalyzer::analyze_in_one_pass(std::string_view text, std::vector<Token>& out) const {
  if (!one_pass_applies()) return false;
  std::int64_t running = -1;
  for_each_term(text, reserve_in(out),
                [&](std::string_view term, std::size_t start, std::size_t end,
                    std::size_t increment, bool keyword) {
                  Token& token = out.emplace_back();
                  token.text.assign(term.data(), term.size());
                  token.start_offset = start;
                  token.end_offset = end;
                  token.position = advance_position(running, increment);
                  token.position_increment = increment;
                  token.keyword = keyword;
                });
  return true;
}

bool EnglishAnalyzer::analyze_terms_in_one_pass(std::string_view text,
                                                std::vector<std::string>& out) const {
  if (!one_pass_applies()) return false;
  for_each_term(text, reserve_in(out),
                [&](std::string_view term, std::size_t, std::size_t, std::size_t, bool) {
                  out.emplace_back(term);
                });
  return true;
}

void EnglishAnalyzer::analyze_each(std::string_view text,
                                   const std::function<void(Token&&)>& visit) const {
  if (!one_pass_applies()) {
    for (Token& token : analyze(text)) visit(std::move(token));
    return;
  }
  std::int64_t running = -1;
  for_each_term(
      text, [](std::size_t) {},
      [&](std::string_view term, std::size_t start, std::size_t end, std::size_t increment,
          bool keyword) {
        Token token;
        token.text.assign(term.data(), term.size());
        token.start_offset = start;
        token.end_offset = end;
        token.position = advance_position(running, increment);
        token.position_increment = increment;
        token.keyword = keyword;
        visit(std::move(token));
      });
}

void EnglishAnalyzer::analyze_terms_each(std::string_view text,
                                         const std::function<void(std::string_view)>& visit) const {
  if (!one_pass_applies()) {
    for (const std::string& term : analyze_terms(text)) visit(term);
    return;
  }
  for_each_term(
      text, [](std::size_t) {},
      [&](std::string_view term, std::size_t, std::size_t, std::size_t, bool) { visit(term); });
}

void EnglishAnalyzer::analyze_spans_each(std::string_view text, const SpanVisitor& visit) const {
  // Through the plain-function form: one walk of the chain to compile for
  // both (another copy of it would crowd the inliner out of the others).
  analyze_spans_each(
      text,
      [](void* context, std::string_view term, std::size_t start, std::size_t end) {
        (*static_cast<const SpanVisitor*>(context))(term, start, end);
      },
      const_cast<SpanVisitor*>(&visit));  // read back as const only
}

void EnglishAnalyzer::analyze_spans_each(std::string_view text, SpanCallback visit,
                                         void* context) const {
  if (!one_pass_applies()) {
    for (const Token& token : analyze(text)) {
      visit(context, token.text, token.start_offset, token.end_offset);
    }
    return;
  }
  for_each_term(
      text, [](std::size_t) {},
      [&](std::string_view term, std::size_t start, std::size_t end, std::size_t, bool) {
        visit(context, term, start, end);
      });
}

void EnglishAnalyzer::analyze_spans_each(std::string_view text, SpanCallback visit, void* context,
                                         TermMemo& memo) const {
  if (memo.analyzer_ != this) {
    throw std::invalid_argument("the term memo belongs to another analyzer");
  }
  if (!one_pass_applies()) {
    analyze_spans_each(text, visit, context);
    return;
  }
  if (memo.entries_ == nullptr)
    memo.entries_ = std::make_unique<TermMemo::Entry[]>(TermMemo::kSlots);
  for_each_term(
      text, [](std::size_t) {},
      [&](std::string_view term, std::size_t start, std::size_t end, std::size_t, bool) {
        visit(context, term, start, end);
      },
      &memo);
}

void EnglishAnalyzer::mark_keywords(std::vector<Token>& tokens) const {
  if (keywords_.empty()) return;
  for (Token& token : tokens) {
    if (keyword_lookup_.contains(token.text)) token.keyword = true;
  }
}

}  // namespace lorvane
