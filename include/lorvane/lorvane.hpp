#pragma once

// Umbrella header: every public header of the library, and the detail
// headers they name.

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

// The detail headers the interface above names: the UTF-8 normalisation and
// Porter stemmer the filters apply, the word set behind the stop and keyword
// lists, the prepared rewrite of the query analyzer and its term-list key,
// and the document batches of the batch calls. They may change between
// releases; the headers of the segmenters and other internals are not
// installed.
#include "lorvane/detail/document_batch.hpp"
#include "lorvane/detail/porter_stemmer.hpp"
#include "lorvane/detail/utf8_normalization.hpp"
#include "lorvane/detail/word_set.hpp"
#include "lorvane/query/detail/prepared_rewrite.hpp"
