#pragma once

// Pickle state of the library's records for lorvane._native: every record
// becomes a tuple of its fields in declaration order, strings as bytes (so
// that text that is not valid UTF-8 survives), enumerations and sizes as
// ints, lists as tuples, sets as sorted tuples (so that equal records give
// equal pickles), nested records as nested tuples; and back.

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lorvane/english_analyzer.hpp"
#include "lorvane/query/query_analyzer.hpp"
#include "lorvane/query/query_parser.hpp"
#include "lorvane/query/rewrite.hpp"
#include "lorvane/query/rewrite_validator.hpp"
#include "lorvane/term_extractor.hpp"
#include "lorvane/token.hpp"

namespace lorvane::python {

// The fields of each record, in declaration order.
template <typename Record>
constexpr auto record_fields();

template <>
constexpr auto record_fields<Token>() {
  return std::make_tuple(&Token::text, &Token::start_offset, &Token::end_offset, &Token::position,
                         &Token::position_increment, &Token::keyword);
}
template <>
constexpr auto record_fields<EnglishAnalyzerOptions>() {
  using O = EnglishAnalyzerOptions;
  return std::make_tuple(&O::unicode_normalization, &O::lowercase, &O::english_possessive,
                         &O::stop_filter, &O::stemming, &O::ascii_folding,
                         &O::use_default_stop_words, &O::stop_words, &O::stem_exclusion_set);
}
template <>
constexpr auto record_fields<TermExtractionOptions>() {
  using O = TermExtractionOptions;
  return std::make_tuple(&O::min_term_length, &O::keep_numeric_terms, &O::character_policy);
}
template <>
constexpr auto record_fields<query::ParsedClause>() {
  using R = query::ParsedClause;
  return std::make_tuple(&R::occur, &R::text, &R::quoted);
}
template <>
constexpr auto record_fields<query::ParsedQuery>() {
  using R = query::ParsedQuery;
  return std::make_tuple(&R::text, &R::clauses);
}
template <>
constexpr auto record_fields<query::RewriteDefinition>() {
  using R = query::RewriteDefinition;
  return std::make_tuple(&R::match, &R::rewrite, &R::kind);
}
template <>
constexpr auto record_fields<query::QueryAnalysisOptions>() {
  using R = query::QueryAnalysisOptions;
  return std::make_tuple(&R::rewrites, &R::deduplicate_alternatives);
}
template <>
constexpr auto record_fields<query::AnalyzedAlternative>() {
  using R = query::AnalyzedAlternative;
  return std::make_tuple(&R::terms, &R::kind);
}
template <>
constexpr auto record_fields<query::AnalyzedClause>() {
  using R = query::AnalyzedClause;
  return std::make_tuple(&R::occur, &R::text, &R::quoted, &R::terms, &R::alternatives);
}
template <>
constexpr auto record_fields<query::AnalyzedQuery>() {
  using R = query::AnalyzedQuery;
  return std::make_tuple(&R::text, &R::clauses);
}
template <>
constexpr auto record_fields<query::ValidatedRewrite>() {
  using R = query::ValidatedRewrite;
  return std::make_tuple(&R::rule_index, &R::definition, &R::analyzed_match_terms,
                         &R::analyzed_rewrite_terms);
}
template <>
constexpr auto record_fields<query::RewriteValidationIssue>() {
  using R = query::RewriteValidationIssue;
  return std::make_tuple(&R::severity, &R::code, &R::rule_indices, &R::message);
}
template <>
constexpr auto record_fields<query::RewriteValidationResult>() {
  using R = query::RewriteValidationResult;
  return std::make_tuple(&R::rewrites, &R::issues);
}

template <typename T>
struct StateCodec {
  // Records.
  static pybind11::object dump(const T& record) {
    constexpr auto fields = record_fields<T>();
    return std::apply(
        [&](auto... field) {
          return pybind11::object(pybind11::make_tuple(
              StateCodec<std::remove_cvref_t<decltype(record.*field)>>::dump(record.*field)...));
        },
        fields);
  }
  static T load(const pybind11::handle& state) {
    constexpr auto fields = record_fields<T>();
    constexpr std::size_t count = std::tuple_size_v<decltype(fields)>;
    pybind11::tuple items = pybind11::reinterpret_borrow<pybind11::object>(state);
    if (items.size() != count) {
      throw pybind11::value_error("malformed lorvane pickle: wrong number of record fields");
    }
    T record;
    std::size_t i = 0;
    std::apply(
        [&](auto... field) {
          ((record.*field =
                StateCodec<std::remove_cvref_t<decltype(record.*field)>>::load(items[i++])),
           ...);
        },
        fields);
    return record;
  }
};

template <>
struct StateCodec<std::string> {
  static pybind11::object dump(const std::string& text) { return pybind11::bytes(text); }
  static std::string load(const pybind11::handle& state) {
    return pybind11::reinterpret_borrow<pybind11::bytes>(state).cast<std::string>();
  }
};

template <>
struct StateCodec<bool> {
  static pybind11::object dump(bool value) { return pybind11::bool_(value); }
  static bool load(const pybind11::handle& state) { return state.cast<bool>(); }
};

template <>
struct StateCodec<std::size_t> {
  static pybind11::object dump(std::size_t value) { return pybind11::int_(value); }
  static std::size_t load(const pybind11::handle& state) { return state.cast<std::size_t>(); }
};

template <typename T>
requires std::is_enum_v<T>
struct StateCodec<T> {
  static pybind11::object dump(T value) { return pybind11::int_(static_cast<std::int32_t>(value)); }
  static T load(const pybind11::handle& state) {
    return static_cast<T>(state.cast<std::int32_t>());
  }
};

template <typename Element>
struct StateCodec<std::vector<Element>> {
  static pybind11::object dump(const std::vector<Element>& items) {
    pybind11::tuple result(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      result[i] = StateCodec<Element>::dump(items[i]);
    }
    return result;
  }
  static std::vector<Element> load(const pybind11::handle& state) {
    std::vector<Element> items;
    for (const pybind11::handle item : state) items.push_back(StateCodec<Element>::load(item));
    return items;
  }
};

template <>
struct StateCodec<std::unordered_set<std::string>> {
  static pybind11::object dump(const std::unordered_set<std::string>& words) {
    std::vector<std::string> sorted(words.begin(), words.end());
    std::sort(sorted.begin(), sorted.end());
    return StateCodec<std::vector<std::string>>::dump(sorted);
  }
  static std::unordered_set<std::string> load(const pybind11::handle& state) {
    std::unordered_set<std::string> words;
    for (const pybind11::handle item : state) words.insert(StateCodec<std::string>::load(item));
    return words;
  }
};

}  // namespace lorvane::python
