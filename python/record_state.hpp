#pragma once

// Pickle state of the library's records for lorvane._native: every record
// becomes a tuple of its fields in declaration order, strings as bytes (so
// that text that is not valid UTF-8 survives), enumerations and sizes as
// ints, lists as tuples, sets as sorted tuples (so that equal records give
// equal pickles), nested records as nested tuples; and back.
//
// Loading checks every field: a state of the wrong shape (not a tuple, a
// wrong number of fields, a field of the wrong type, a size that is negative
// or too large, an enumeration value the enumeration does not have) raises
// ValueError naming the field, as "field clauses[1].occur: 7 is not a
// ClauseOccur value", and builds nothing.

#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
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

// The names of the fields of each record, in the order of record_fields, for
// the messages of a state that cannot be loaded.
template <typename Record>
constexpr auto record_field_names();

template <>
constexpr auto record_field_names<Token>() {
  return std::to_array<std::string_view>(
      {"text", "start_offset", "end_offset", "position", "position_increment", "keyword"});
}
template <>
constexpr auto record_field_names<EnglishAnalyzerOptions>() {
  return std::to_array<std::string_view>(
      {"unicode_normalization", "lowercase", "english_possessive", "stop_filter", "stemming",
       "ascii_folding", "use_default_stop_words", "stop_words", "stem_exclusion_set"});
}
template <>
constexpr auto record_field_names<TermExtractionOptions>() {
  return std::to_array<std::string_view>(
      {"min_term_length", "keep_numeric_terms", "character_policy"});
}
template <>
constexpr auto record_field_names<query::ParsedClause>() {
  return std::to_array<std::string_view>({"occur", "text", "quoted"});
}
template <>
constexpr auto record_field_names<query::ParsedQuery>() {
  return std::to_array<std::string_view>({"text", "clauses"});
}
template <>
constexpr auto record_field_names<query::RewriteDefinition>() {
  return std::to_array<std::string_view>({"match", "rewrite", "kind"});
}
template <>
constexpr auto record_field_names<query::QueryAnalysisOptions>() {
  return std::to_array<std::string_view>({"rewrites", "deduplicate_alternatives"});
}
template <>
constexpr auto record_field_names<query::AnalyzedAlternative>() {
  return std::to_array<std::string_view>({"terms", "kind"});
}
template <>
constexpr auto record_field_names<query::AnalyzedClause>() {
  return std::to_array<std::string_view>({"occur", "text", "quoted", "terms", "alternatives"});
}
template <>
constexpr auto record_field_names<query::AnalyzedQuery>() {
  return std::to_array<std::string_view>({"text", "clauses"});
}
template <>
constexpr auto record_field_names<query::ValidatedRewrite>() {
  return std::to_array<std::string_view>(
      {"rule_index", "definition", "analyzed_match_terms", "analyzed_rewrite_terms"});
}
template <>
constexpr auto record_field_names<query::RewriteValidationIssue>() {
  return std::to_array<std::string_view>({"severity", "code", "rule_indices", "message"});
}
template <>
constexpr auto record_field_names<query::RewriteValidationResult>() {
  return std::to_array<std::string_view>({"rewrites", "issues"});
}

// A state that cannot be loaded: `path` names the field ("clauses[1].occur",
// empty for the state itself), `problem` says what is wrong with it.
struct StateError {
  std::string path;
  std::string problem;

  // The error of the same problem one level up, inside `field`.
  StateError within(std::string_view field) && {
    if (!path.empty() && path.front() != '[') path.insert(path.begin(), '.');
    path.insert(0, field);
    return std::move(*this);
  }
  std::string message() const {
    return (path.empty() ? std::string("state") : "field " + path) + ": " + problem;
  }
};

// "expected <what>, got <type of state>".
[[noreturn]] inline void throw_wrong_type(const pybind11::handle& state, std::string_view what) {
  throw StateError{
      {}, "expected " + std::string(what) + ", got " + std::string(Py_TYPE(state.ptr())->tp_name)};
}

// The tuple `state` is, or a StateError.
inline pybind11::tuple state_tuple(const pybind11::handle& state, std::string_view what) {
  if (!PyTuple_Check(state.ptr())) throw_wrong_type(state, what);
  return pybind11::reinterpret_borrow<pybind11::tuple>(state);
}

// An int that is not a bool, or a StateError.
inline void check_int(const pybind11::handle& state) {
  if (!PyLong_Check(state.ptr()) || PyBool_Check(state.ptr())) throw_wrong_type(state, "an int");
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

  // The record `state` holds; ValueError naming the field if it cannot be
  // loaded.
  static T load(const pybind11::handle& state) {
    try {
      return decode(state);
    } catch (const StateError& error) {
      throw pybind11::value_error(error.message());
    }
  }

  // The record `state` holds, or a StateError.
  static T decode(const pybind11::handle& state) {
    constexpr auto fields = record_fields<T>();
    constexpr auto names = record_field_names<T>();
    constexpr std::size_t count = std::tuple_size_v<decltype(fields)>;
    static_assert(names.size() == count);
    const auto expected = [] { return "a tuple of " + std::to_string(count) + " fields"; };
    if (!PyTuple_Check(state.ptr())) throw_wrong_type(state, expected());
    const auto items = pybind11::reinterpret_borrow<pybind11::tuple>(state);
    if (items.size() != count) {
      throw StateError{
          {}, "expected " + expected() + ", got a tuple of " + std::to_string(items.size())};
    }
    T record;
    std::size_t i = 0;
    std::apply(
        [&](auto... field) {
          (
              [&] {
                using Field = std::remove_cvref_t<decltype(record.*field)>;
                try {
                  record.*field = StateCodec<Field>::decode(items[i]);
                } catch (StateError& error) {
                  throw std::move(error).within(names[i]);
                }
                ++i;
              }(),
              ...);
        },
        fields);
    return record;
  }
};

template <>
struct StateCodec<std::string> {
  static pybind11::object dump(const std::string& text) { return pybind11::bytes(text); }
  static std::string decode(const pybind11::handle& state) {
    if (!PyBytes_Check(state.ptr())) throw_wrong_type(state, "bytes");
    return std::string(PyBytes_AS_STRING(state.ptr()),
                       static_cast<std::size_t>(PyBytes_GET_SIZE(state.ptr())));
  }
};

template <>
struct StateCodec<bool> {
  static pybind11::object dump(bool value) { return pybind11::bool_(value); }
  static bool decode(const pybind11::handle& state) {
    if (!PyBool_Check(state.ptr())) throw_wrong_type(state, "a bool");
    return state.ptr() == Py_True;
  }
};

template <>
struct StateCodec<std::size_t> {
  static pybind11::object dump(std::size_t value) { return pybind11::int_(value); }
  static std::size_t decode(const pybind11::handle& state) {
    check_int(state);
    const std::size_t value = PyLong_AsSize_t(state.ptr());
    if (value == static_cast<std::size_t>(-1) && PyErr_Occurred()) {
      PyErr_Clear();
      throw StateError{{}, pybind11::repr(state).cast<std::string>() + " is not a size"};
    }
    return value;
  }
};

// Enumerations: the int values of the members of the class _lorvane
// registers for T.
template <typename T>
requires std::is_enum_v<T>
struct StateCodec<T> {
  static pybind11::object dump(T value) { return pybind11::int_(static_cast<std::int32_t>(value)); }
  static T decode(const pybind11::handle& state) {
    check_int(state);
    // The values of the members, read once from the class.
    static const std::vector<long long> members = [] {
      std::vector<long long> values;
      for (const auto member : pybind11::reinterpret_borrow<pybind11::dict>(
               pybind11::type::handle_of(pybind11::cast(T{})).attr("__members__"))) {
        values.push_back(static_cast<long long>(member.second.template cast<T>()));
      }
      return values;
    }();
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(state.ptr(), &overflow);
    if (overflow == 0 && std::find(members.begin(), members.end(), value) != members.end()) {
      return static_cast<T>(value);
    }
    const pybind11::handle type = pybind11::type::handle_of(pybind11::cast(T{}));
    throw StateError{{},
                     pybind11::repr(state).cast<std::string>() + " is not a " +
                         type.attr("__name__").cast<std::string>() + " value"};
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
  static std::vector<Element> decode(const pybind11::handle& state) {
    const pybind11::tuple items = state_tuple(state, "a tuple");
    std::vector<Element> result;
    result.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      try {
        result.push_back(StateCodec<Element>::decode(items[i]));
      } catch (StateError& error) {
        throw std::move(error).within("[" + std::to_string(i) + "]");
      }
    }
    return result;
  }
};

template <>
struct StateCodec<std::unordered_set<std::string>> {
  static pybind11::object dump(const std::unordered_set<std::string>& words) {
    std::vector<std::string> sorted(words.begin(), words.end());
    std::sort(sorted.begin(), sorted.end());
    return StateCodec<std::vector<std::string>>::dump(sorted);
  }
  static std::unordered_set<std::string> decode(const pybind11::handle& state) {
    std::vector<std::string> words = StateCodec<std::vector<std::string>>::decode(state);
    return {std::make_move_iterator(words.begin()), std::make_move_iterator(words.end())};
  }
};

}  // namespace lorvane::python
