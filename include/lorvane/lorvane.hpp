#pragma once

// Umbrella header: every public header of the library, the internal detail
// headers included.

// Analysis core and the English chain.
#include "lorvane/analyzer.hpp"
#include "lorvane/ascii_folding_filter.hpp"
#include "lorvane/batch_analysis.hpp"
#include "lorvane/english_analyzer.hpp"
#include "lorvane/porter_stem_filter.hpp"
#include "lorvane/standard_tokenizer.hpp"
#include "lorvane/stop_filter.hpp"
#include "lorvane/token.hpp"
#include "lorvane/token_filter.hpp"
#include "lorvane/tokenizer.hpp"

// Term extraction.
#include "lorvane/term_extractor.hpp"

// Query parsing, rewrite rules, query analysis and rule validation.
#include "lorvane/query/batch_query_analysis.hpp"
#include "lorvane/query/query_analyzer.hpp"
#include "lorvane/query/query_parser.hpp"
#include "lorvane/query/rewrite.hpp"
#include "lorvane/query/rewrite_load_error.hpp"
#include "lorvane/query/rewrite_loader.hpp"
#include "lorvane/query/rewrite_origin.hpp"
#include "lorvane/query/rewrite_validator.hpp"

// Internal building blocks (see the banners in these headers).
#include "lorvane/detail/ascii_fast_path.hpp"
#include "lorvane/detail/ascii_text.hpp"
#include "lorvane/detail/ascii_word_segmenter.hpp"
#include "lorvane/detail/document_batch.hpp"
#include "lorvane/detail/english_ascii_token.hpp"
#include "lorvane/detail/han_dictionary.hpp"
#include "lorvane/detail/icu_word_segmenter.hpp"
#include "lorvane/detail/mixed_word_segmenter.hpp"
#include "lorvane/detail/porter_stemmer.hpp"
#include "lorvane/detail/token_count_bound.hpp"
#include "lorvane/detail/unicode_char_table.hpp"
#include "lorvane/detail/utf16_conversion.hpp"
#include "lorvane/detail/utf8_normalization.hpp"
#include "lorvane/detail/utf8_word_segmenter.hpp"
#include "lorvane/detail/word_set.hpp"
#include "lorvane/query/detail/clause_scanner.hpp"
#include "lorvane/query/detail/prepared_rewrite.hpp"
#include "lorvane/query/detail/text_position_counter.hpp"
#include "lorvane/query/detail/whitespace.hpp"
