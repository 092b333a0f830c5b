// Classes of the submodule _lorvane.query: the query parser and its records,
// rewrite rules, the rule loader, the validator and the query analyzer.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>  // vector

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "lorvane/analyzer.hpp"
#include "lorvane/query/query_analyzer.hpp"
#include "lorvane/query/query_parser.hpp"
#include "lorvane/query/rewrite.hpp"
#include "lorvane/query/rewrite_loader.hpp"
#include "lorvane/query/rewrite_validator.hpp"
#include "record_properties.hpp"

namespace py = pybind11;

namespace lorvane::python {

using namespace lorvane::query;

namespace {

// Fills a Python module with enumerations, record classes and service classes for query parsing
// and rewriting. Records given to a constructor or a setter are copied in, while reads of nested
// records refer back to the stored ones, through the helpers of record_properties.hpp. A caller
// parses text with QueryParser, or gathers RewriteDefinition rules in a QueryAnalysisOptions that
// RewriteValidator checks and QueryAnalyzer applies. The validator and the analyzer each keep the
// Python Analyzer they were built with alive.
void register_enumerations(py::module_& m) {
  // export_values also sets each member as an attribute of the module itself, so both
  // ClauseOccur.MUST and plain MUST work. The four enumerations share that scope: a member name
  // used by two of them would leave the module attribute with the one registered last.
  py::enum_<ClauseOccur>(m, "ClauseOccur")
      .value("SHOULD", ClauseOccur::SHOULD)
      .value("MUST", ClauseOccur::MUST)
      .value("MUST_NOT", ClauseOccur::MUST_NOT)
      .export_values();

  py::enum_<RewriteKind>(m, "RewriteKind")
      .value("CANONICAL", RewriteKind::CANONICAL)
      .value("EQUIVALENT", RewriteKind::EQUIVALENT)
      .value("EXPANSION", RewriteKind::EXPANSION)
      .export_values();

  py::enum_<RewriteValidationSeverity>(m, "RewriteValidationSeverity")
      .value("WARNING", RewriteValidationSeverity::WARNING)
      .value("ERROR", RewriteValidationSeverity::ERROR)
      .export_values();

  // The list has to name every enumerator that can reach Python. The pickle codec in
  // record_state.hpp dumps the plain integer but, on loading, accepts just the values found in
  // `__members__`, so an enumerator left out here would pickle and then fail to load with
  // ValueError.
  py::enum_<RewriteValidationCode>(m, "RewriteValidationCode")
      .value("EMPTY_MATCH_TERMS", RewriteValidationCode::EMPTY_MATCH_TERMS)
      .value("EMPTY_REWRITE_TERMS", RewriteValidationCode::EMPTY_REWRITE_TERMS)
      .value("NO_OP_CANONICAL_RULE", RewriteValidationCode::NO_OP_CANONICAL_RULE)
      .value("CONFLICTING_CANONICAL_TARGET", RewriteValidationCode::CONFLICTING_CANONICAL_TARGET)
      .value("CANONICAL_CYCLE", RewriteValidationCode::CANONICAL_CYCLE)
      .value("SHADOWED_CANONICAL_RULE", RewriteValidationCode::SHADOWED_CANONICAL_RULE)
      .value("DUPLICATE_ALTERNATIVE_RULE", RewriteValidationCode::DUPLICATE_ALTERNATIVE_RULE)
      .value("SHADOWED_ALTERNATIVE_RULE", RewriteValidationCode::SHADOWED_ALTERNATIVE_RULE)
      .export_values();
}

// Each record class has a constructor without parameters (the record's
// defaults) and one taking every field, in field order, each with the same
// default.
void register_records(py::module_& m) {
  // ParsedClause() runs the first constructor and gets the struct's own defaults, while
  // ParsedClause(text="a") runs the second and gets the py::arg defaults. A default changed in the
  // struct must be changed here as well, or the two calls would disagree about the same field.
  // This holds for each record below that has both constructors.
  py::class_<ParsedClause> parsed_clause(m, "ParsedClause");
  parsed_clause.def(py::init<>())
      .def(py::init([](ClauseOccur occur, std::string text, bool quoted) {
             // The braces fill the fields by position, so the arguments must stay in the struct's
             // declaration order.
             return ParsedClause{occur, std::move(text), quoted};
           }),
           py::arg("occur") = ClauseOccur::SHOULD, py::arg("text") = "", py::arg("quoted") = false);
  def_value(parsed_clause, "occur", &ParsedClause::occur);
  // The std::string conversion takes a str as UTF-8 or a bytes object as it is, but a read decodes
  // to str. Text that is not valid UTF-8 can therefore be stored, and reading it back raises
  // UnicodeDecodeError.
  def_value(parsed_clause, "text", &ParsedClause::text);
  def_value(parsed_clause, "quoted", &ParsedClause::quoted);

  py::class_<ParsedQuery> parsed_query(m, "ParsedQuery");
  parsed_query.def(py::init<>())
      .def(py::init([](std::string text, std::vector<ParsedClause> clauses) {
             // The vector was built from the Python list by copying its elements, so after
             // ParsedQuery("a", [c]) a change to c does not reach the query.
             return ParsedQuery{std::move(text), std::move(clauses)};
           }),
           py::arg("text") = "", py::arg("clauses") = std::vector<ParsedClause>{});
  def_value(parsed_query, "text", &ParsedQuery::text);
  // With first = q.clauses[0], setting first.text changes q. After q.clauses = [] the object still
  // reads its old text, because the setter retires the old storage instead of freeing it, but
  // writes through it no longer reach q.
  def_record_list(parsed_query, "clauses", &ParsedQuery::clauses);

  py::class_<RewriteDefinition> definition(m, "RewriteDefinition");
  definition.def(py::init<>())
      .def(py::init([](std::string match, std::string rewrite, RewriteKind kind) {
             // `match` and `rewrite` are both strings, so swapping them here would still compile
             // and would turn every rule built from Python around.
             return RewriteDefinition{std::move(match), std::move(rewrite), kind};
           }),
           py::arg("match") = "", py::arg("rewrite") = "",
           py::arg("kind") = RewriteKind::EQUIVALENT);
  def_value(definition, "match", &RewriteDefinition::match);
  def_value(definition, "rewrite", &RewriteDefinition::rewrite);
  def_value(definition, "kind", &RewriteDefinition::kind);

  py::class_<QueryAnalysisOptions> options(m, "QueryAnalysisOptions");
  options.def(py::init<>())
      .def(py::init([](std::vector<RewriteDefinition> rewrites, bool deduplicate_alternatives) {
             return QueryAnalysisOptions{std::move(rewrites), deduplicate_alternatives};
           }),
           py::arg("rewrites") = std::vector<RewriteDefinition>{},
           py::arg("deduplicate_alternatives") = true);
  // options.rewrites.append(rule) changes just the list that the read returned. To add a rule,
  // assign a whole list, as in options.rewrites = options.rewrites + [rule]; the setter converts
  // it completely before it retires the old one, so reusing the current elements is fine.
  def_record_list(options, "rewrites", &QueryAnalysisOptions::rewrites);
  def_value(options, "deduplicate_alternatives", &QueryAnalysisOptions::deduplicate_alternatives);

  py::class_<AnalyzedAlternative> alternative(m, "AnalyzedAlternative");
  alternative.def(py::init<>())
      .def(py::init([](std::vector<std::string> terms, RewriteKind kind) {
             return AnalyzedAlternative{std::move(terms), kind};
           }),
           py::arg("terms") = std::vector<std::string>{},
           py::arg("kind") = RewriteKind::EQUIVALENT);
  // A read builds a new list of str, so terms are edited by assigning a changed list back, not by
  // appending in place.
  def_value(alternative, "terms", &AnalyzedAlternative::terms);
  def_value(alternative, "kind", &AnalyzedAlternative::kind);

  py::class_<AnalyzedClause> analyzed_clause(m, "AnalyzedClause");
  analyzed_clause.def(py::init<>())
      .def(py::init([](ClauseOccur occur, std::string text, bool quoted,
                       std::vector<std::string> terms,
                       std::vector<AnalyzedAlternative> alternatives) {
             return AnalyzedClause{occur, std::move(text), quoted, std::move(terms),
                                   std::move(alternatives)};
           }),
           py::arg("occur") = ClauseOccur::SHOULD, py::arg("text") = "", py::arg("quoted") = false,
           py::arg("terms") = std::vector<std::string>{},
           py::arg("alternatives") = std::vector<AnalyzedAlternative>{});
  def_value(analyzed_clause, "occur", &AnalyzedClause::occur);
  def_value(analyzed_clause, "text", &AnalyzedClause::text);
  def_value(analyzed_clause, "quoted", &AnalyzedClause::quoted);
  def_value(analyzed_clause, "terms", &AnalyzedClause::terms);
  // Element references nest: query.clauses[0].alternatives[0].kind = EXPANSION writes into the
  // stored query, and the alternative keeps its clause alive, which keeps the query alive.
  def_record_list(analyzed_clause, "alternatives", &AnalyzedClause::alternatives);

  py::class_<AnalyzedQuery> analyzed_query(m, "AnalyzedQuery");
  analyzed_query.def(py::init<>())
      .def(py::init([](std::string text, std::vector<AnalyzedClause> clauses) {
             return AnalyzedQuery{std::move(text), std::move(clauses)};
           }),
           py::arg("text") = "", py::arg("clauses") = std::vector<AnalyzedClause>{});
  def_value(analyzed_query, "text", &AnalyzedQuery::text);
  def_record_list(analyzed_query, "clauses", &AnalyzedQuery::clauses);

  // The default RewriteDefinition() is turned into a Python object while this constructor is being
  // defined, so RewriteDefinition must already be registered; otherwise importing the module
  // fails. Calls share that default object, but each record gets its own copy of it.
  py::class_<ValidatedRewrite> validated(m, "ValidatedRewrite");
  validated.def(py::init<>())
      .def(py::init([](std::size_t rule_index, RewriteDefinition definition,
                       std::vector<std::string> analyzed_match_terms,
                       std::vector<std::string> analyzed_rewrite_terms) {
             return ValidatedRewrite{rule_index, std::move(definition),
                                     std::move(analyzed_match_terms),
                                     std::move(analyzed_rewrite_terms)};
           }),
           py::arg("rule_index") = std::size_t{0}, py::arg("definition") = RewriteDefinition(),
           py::arg("analyzed_match_terms") = std::vector<std::string>{},
           py::arg("analyzed_rewrite_terms") = std::vector<std::string>{});
  // A size_t field refuses negative numbers: rule_index = -1 raises TypeError instead of wrapping
  // to a huge index.
  def_value(validated, "rule_index", &ValidatedRewrite::rule_index);
  // Assigning a definition overwrites the stored record in place. An object read earlier therefore
  // shows the new values, unlike an element of a replaced record list, which keeps the old ones.
  def_record(validated, "definition", &ValidatedRewrite::definition);
  def_value(validated, "analyzed_match_terms", &ValidatedRewrite::analyzed_match_terms);
  def_value(validated, "analyzed_rewrite_terms", &ValidatedRewrite::analyzed_rewrite_terms);

  py::class_<RewriteValidationIssue> issue(m, "RewriteValidationIssue");
  issue.def(py::init<>())
      .def(py::init([](RewriteValidationSeverity severity, RewriteValidationCode code,
                       std::vector<std::size_t> rule_indices, std::string message) {
             return RewriteValidationIssue{severity, code, std::move(rule_indices),
                                           std::move(message)};
           }),
           py::arg("severity") = RewriteValidationSeverity::WARNING,
           py::arg("code") = RewriteValidationCode::DUPLICATE_ALTERNATIVE_RULE,
           py::arg("rule_indices") = std::vector<std::size_t>{}, py::arg("message") = "");
  def_value(issue, "severity", &RewriteValidationIssue::severity);
  def_value(issue, "code", &RewriteValidationIssue::code);
  def_value(issue, "rule_indices", &RewriteValidationIssue::rule_indices);
  def_value(issue, "message", &RewriteValidationIssue::message);

  // Has no constructor taking fields: Python code that builds a result itself starts from an empty
  // one and assigns `rewrites` and `issues`.
  py::class_<RewriteValidationResult> result(m, "RewriteValidationResult");
  result.def(py::init<>())
      .def("has_errors", &RewriteValidationResult::has_errors)
      .def("has_warnings", &RewriteValidationResult::has_warnings);
  def_record_list(result, "rewrites", &RewriteValidationResult::rewrites);
  def_record_list(result, "issues", &RewriteValidationResult::issues);
}

void register_services(py::module_& m) {
  // No py::arg is given, so the argument of `parse` can be passed by position only.
  py::class_<QueryParser>(m, "QueryParser").def(py::init<>()).def("parse", &QueryParser::parse);

  // load_file takes the str's UTF-8 bytes (or a bytes object's bytes) as the
  // path's native bytes; path objects are refused by the str conversion.
  py::class_<RewriteLoader>(m, "RewriteLoader")
      .def(py::init<>())
      .def("parse", &RewriteLoader::parse)
      .def("load_file", [](const RewriteLoader& loader, const std::string& path) {
        return loader.load_file(std::filesystem::path(path));
      });

  // The validator refers to the analyzer, so it keeps the Python analyzer
  // alive. `analyzer` returns that same Python object: the keep-alive
  // guarantees it is registered, and the lookup adds no link back to the
  // validator (such a link would tie the two objects into a cycle that is
  // never freed).
  py::class_<RewriteValidator>(m, "RewriteValidator")
      .def(py::init<const Analyzer&>(), py::arg("analyzer"), py::keep_alive<1, 2>())
      .def("validate",
           py::overload_cast<const QueryAnalysisOptions&>(&RewriteValidator::validate, py::const_))
      .def("validate", py::overload_cast<const std::vector<RewriteDefinition>&>(
                           &RewriteValidator::validate, py::const_))
      .def_property_readonly("analyzer", [](const RewriteValidator& validator) -> py::object {
        // The cast finds the existing wrapper by the analyzer's address. Returning a finished
        // py::object also keeps pybind11's default policy for property getters,
        // reference_internal, from being applied to the analyzer.
        return py::cast(&validator.analyzer(), py::return_value_policy::reference);
      });

  // The analyzer is kept alive as for the validator. `options` returns a new
  // QueryAnalysisOptions holding a copy of the stored options: the rules are
  // compiled at construction, so writes through a live view could only make
  // the options disagree with the rules in force.
  py::class_<QueryAnalyzer>(m, "QueryAnalyzer")
      .def(py::init<const Analyzer&, QueryAnalysisOptions>(), py::arg("analyzer"),
           py::arg("options") = QueryAnalysisOptions(), py::keep_alive<1, 2>())
      .def("parse", &QueryAnalyzer::parse)
      .def("analyze", py::overload_cast<std::string_view>(&QueryAnalyzer::analyze, py::const_))
      .def("analyze", py::overload_cast<const ParsedQuery&>(&QueryAnalyzer::analyze, py::const_))
      .def_property_readonly("options", [](const QueryAnalyzer& analyzer) {
        // Setting analyzer.options.deduplicate_alternatives = False changes a temporary copy and
        // has no effect on later analysis; different options need a new QueryAnalyzer.
        return QueryAnalysisOptions(analyzer.options());
      });
}

}  // namespace

// The order matters because pybind11 converts default arguments when a function is defined:
// records default to enumeration members, and QueryAnalyzer defaults to a QueryAnalysisOptions.
// Call it once per module, since registering the same C++ type again raises an error.
void register_query(py::module_& m) {
  register_enumerations(m);
  register_records(m);
  register_services(m);
}

}  // namespace lorvane::python
