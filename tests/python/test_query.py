"""The _lorvane.query submodule: parsing, rules, validation and query analysis."""

import gc
import importlib
import subprocess
import sys
import tracemalloc
import weakref

import pytest

import _lorvane
from _lorvane import EnglishAnalyzer, query
from _lorvane.query import (
    AnalyzedAlternative,
    AnalyzedClause,
    AnalyzedQuery,
    ClauseOccur,
    ParsedClause,
    QueryAnalysisOptions,
    QueryAnalyzer,
    QueryParser,
    RewriteDefinition,
    RewriteKind,
    RewriteLoader,
    RewriteValidationCode,
    RewriteValidationIssue,
    RewriteValidationResult,
    RewriteValidationSeverity,
    RewriteValidator,
    ValidatedRewrite,
)


def clauses(parsed):
    return [(c.occur.name, c.text, c.quoted) for c in parsed.clauses]


def analyzed(result):
    return [(c.occur.name, c.terms, [(a.kind.name, a.terms) for a in c.alternatives])
            for c in result.clauses]


def test_submodule_layout():
    assert importlib.import_module("_lorvane.query") is query is _lorvane.query
    assert query.__doc__ == "Query parsing and analysis helpers"
    assert query.__file__ == _lorvane.__file__
    enums = ["ClauseOccur", "RewriteKind", "RewriteValidationSeverity", "RewriteValidationCode"]
    classes = [name for name in vars(query)
               if not name.startswith("__") and isinstance(getattr(query, name), type)]
    assert classes == enums + [
        "ParsedClause", "ParsedQuery", "RewriteDefinition", "QueryAnalysisOptions",
        "AnalyzedAlternative", "AnalyzedClause", "AnalyzedQuery", "ValidatedRewrite",
        "RewriteValidationIssue", "RewriteValidationResult", "QueryParser", "RewriteLoader",
        "RewriteValidator", "QueryAnalyzer",
    ]
    for name in classes:
        assert getattr(query, name).__module__ == "_lorvane.query"
    for enum_name in enums:
        for member_name, member in getattr(query, enum_name).__members__.items():
            assert getattr(query, member_name) is member
    assert query.MUST is ClauseOccur.MUST and query.ERROR is RewriteValidationSeverity.ERROR
    assert repr(RewriteKind.EXPANSION) == "<RewriteKind.EXPANSION: 2>"
    assert [int(c) for c in RewriteValidationCode.__members__.values()] == list(range(8))


def test_record_defaults_and_constructors():
    assert RewriteDefinition(match="a", rewrite="b").kind == RewriteKind.EQUIVALENT
    definition = RewriteDefinition()
    assert (definition.match, definition.rewrite) == ("", "")
    assert RewriteDefinition("a", "b", RewriteKind.CANONICAL).kind == query.CANONICAL

    issue = RewriteValidationIssue()
    assert (issue.severity, issue.code, issue.rule_indices, issue.message) == (
        query.WARNING, query.DUPLICATE_ALTERNATIVE_RULE, [], "")

    clause = ParsedClause(text="x")
    assert (clause.occur, clause.text, clause.quoted) == (query.SHOULD, "x", False)
    assert ParsedClause(query.MUST, "x", True).quoted is True
    with pytest.raises(TypeError):
        ParsedClause("x")
    with pytest.raises(TypeError):
        ParsedClause(occur=1)

    assert QueryAnalysisOptions().deduplicate_alternatives is True
    assert QueryAnalysisOptions((RewriteDefinition("a", "b"),), False).rewrites[0].match == "a"
    with pytest.raises(TypeError):
        QueryAnalysisOptions(rewrites=["a -> b"])
    assert AnalyzedAlternative().kind == RewriteKind.EQUIVALENT
    clause = AnalyzedClause(terms=["x"], alternatives=[AnalyzedAlternative(["y"])])
    assert (clause.terms, clause.alternatives[0].terms) == (["x"], ["y"])
    assert AnalyzedQuery(text="q").clauses == []
    validated = ValidatedRewrite(3, RewriteDefinition("m", "r"), ["m"], ["r"])
    assert (validated.rule_index, validated.definition.rewrite) == (3, "r")
    with pytest.raises(TypeError):
        ValidatedRewrite(rule_index=-1)
    assert RewriteValidationResult().issues == []


def test_records_have_identity_semantics():
    first, second = RewriteDefinition("a", "b"), RewriteDefinition("a", "b")
    assert first != second
    # In a new interpreter without the lorvane package, which registers
    # pickling for these classes and is imported by other tests here.
    subprocess.run([sys.executable, "-c", """
import pickle, sys
from _lorvane.query import RewriteDefinition
try:
    pickle.dumps(RewriteDefinition("a", "b"))
except TypeError:
    pass
else:
    raise AssertionError("no TypeError")
assert "lorvane" not in sys.modules
"""], check=True)


def test_record_list_properties():
    parsed = QueryParser().parse("a b")
    parsed.clauses[0].text = "z"  # writes through to the owner
    assert clauses(parsed) == [("SHOULD", "z", False), ("SHOULD", "b", False)]
    parsed.clauses.append(ParsedClause(text="c"))  # a new list each read
    assert len(parsed.clauses) == 2
    parsed.clauses = [ParsedClause(query.MUST_NOT, "y")]
    assert clauses(parsed) == [("MUST_NOT", "y", False)]

    terms = AnalyzedClause(terms=["x"])
    terms.terms.append("y")  # lists of str are copies
    assert terms.terms == ["x"]


def test_elements_keep_their_owner_alive_and_survive_reassignment():
    parsed = QueryParser().parse("a b")
    first = parsed.clauses[0]
    owner = weakref.ref(parsed)
    parsed.clauses = []  # the old element stays readable
    assert first.text == "a"
    del parsed
    gc.collect()
    assert owner() is not None and first.text == "a"
    del first
    gc.collect()
    assert owner() is None

    validated = ValidatedRewrite(definition=RewriteDefinition("m", "r"))
    definition = validated.definition
    definition.match = "changed"
    assert validated.definition.match == "changed"


def test_query_parser():
    parsed = QueryParser().parse('+cats -"big dogs"x \\y "open end')
    assert parsed.text == '+cats -"big dogs"x \\y "open end'
    assert clauses(parsed) == [("MUST", "cats", False), ("MUST_NOT", "big dogs", True),
                               ("SHOULD", "x", False), ("SHOULD", "\\y", False),
                               ("SHOULD", "open end", True)]


def test_query_analyzer_without_rules():
    analyzer = QueryAnalyzer(EnglishAnalyzer())
    result = analyzer.analyze("Running")
    assert analyzed(result) == [("SHOULD", ["run"], [])]
    assert analyzed(analyzer.analyze(analyzer.parse("Running"))) == analyzed(result)
    assert result.text == "Running"
    with pytest.raises(TypeError):
        analyzer.analyze(42)


RULES = """\
# Canonical forms come first.
nyc -> new york;   # ends the statement
tv -> television;
include "shared/alternatives.rules"
"""

ALTERNATIVES = """\
television => telly; television ~> broadcast;
new york ~> big apple
"""


@pytest.fixture()
def rule_file(tmp_path):
    (tmp_path / "shared").mkdir()
    (tmp_path / "shared" / "alternatives.rules").write_text(ALTERNATIVES)
    path = tmp_path / "main.rules"
    path.write_text(RULES)
    return path


def test_rules_from_a_file_with_includes(rule_file):
    rules = RewriteLoader().load_file(str(rule_file))
    assert [(r.match, r.rewrite, r.kind.name) for r in rules] == [
        ("nyc", "new york", "CANONICAL"), ("tv", "television", "CANONICAL"),
        ("television", "telly", "EQUIVALENT"), ("television", "broadcast", "EXPANSION"),
        ("new york", "big apple", "EXPANSION"),
    ]
    analyzer = QueryAnalyzer(EnglishAnalyzer(), QueryAnalysisOptions(rewrites=rules))
    assert analyzed(analyzer.analyze('+TV -"NYC"')) == [
        ("MUST", ["televis"], [("EQUIVALENT", ["telli"]), ("EXPANSION", ["broadcast"])]),
        ("MUST_NOT", ["new", "york"], [("EXPANSION", ["big", "appl"])]),
    ]
    result = RewriteValidator(EnglishAnalyzer()).validate(rules)
    assert result.issues == [] and not result.has_errors() and not result.has_warnings()
    assert [v.rule_index for v in result.rewrites] == [0, 1, 2, 3, 4]
    assert result.rewrites[0].analyzed_rewrite_terms == ["new", "york"]


def test_loader_errors(rule_file, tmp_path):
    loader = RewriteLoader()
    assert [(r.kind.name) for r in loader.parse("a -> b; c => d")] == ["CANONICAL", "EQUIVALENT"]
    with pytest.raises(ValueError, match="^rewrite statements require non-empty match and rewrite text$"):
        loader.parse("-> b")
    with pytest.raises(ValueError, match="^rewrite include statements are only supported when loading from a file$"):
        loader.parse('include "x"')
    missing = tmp_path / "missing.rules"
    with pytest.raises(RuntimeError, match=f"^failed to open rewrite file: {missing}$"):
        loader.load_file(str(missing))
    with pytest.raises(RuntimeError):
        loader.load_file(str(tmp_path))  # a directory is not a rule file
    with pytest.raises(TypeError):
        loader.load_file(rule_file)  # path objects are not converted
    (tmp_path / "self.rules").write_text('include "self.rules"')
    with pytest.raises(ValueError, match="^cyclic rewrite include detected for file: "):
        loader.load_file(str(tmp_path / "self.rules"))
    assert len(loader.load_file(str(rule_file).encode())) == 5


def test_validation_report():
    rules = RewriteLoader().parse("a -> the; colour -> color; color -> colour; x => y; x => y")
    result = RewriteValidator(EnglishAnalyzer()).validate(QueryAnalysisOptions(rules, False))
    report = [(i.severity.name, i.code.name, i.rule_indices, i.message) for i in result.issues]
    assert report == [
        ("ERROR", "EMPTY_MATCH_TERMS", [0], "rule 0 analyzes to no match terms and can never trigger"),
        ("ERROR", "EMPTY_REWRITE_TERMS", [0],
         "rule 0 analyzes to no rewrite terms and would produce no output"),
        ("ERROR", "CANONICAL_CYCLE", [1, 2], "canonical rewrites 1, 2 form a cycle"),
        ("WARNING", "DUPLICATE_ALTERNATIVE_RULE", [3, 4],
         "alternative rewrites 3, 4 are exact analyzed duplicates"),
    ]
    assert result.has_errors() and result.has_warnings()
    assert RewriteValidator(EnglishAnalyzer()).validate([]).issues == []
    with pytest.raises(TypeError):
        RewriteValidator(EnglishAnalyzer()).validate("a -> b")


def test_deduplication_flag_reaches_validation_and_analysis():
    rules = [RewriteDefinition("x", "y", RewriteKind.EQUIVALENT),
             RewriteDefinition("x", "y", RewriteKind.EXPANSION)]
    validator = RewriteValidator(EnglishAnalyzer())
    codes = [i.code for i in validator.validate(rules).issues]  # list form: deduplication on
    assert codes == [query.SHADOWED_ALTERNATIVE_RULE]
    assert validator.validate(QueryAnalysisOptions(rules, False)).issues == []

    deduplicated = QueryAnalyzer(EnglishAnalyzer(), QueryAnalysisOptions(rules))
    assert analyzed(deduplicated.analyze("x")) == [("SHOULD", ["x"], [("EQUIVALENT", ["y"])])]
    kept = QueryAnalyzer(EnglishAnalyzer(), QueryAnalysisOptions(rules, deduplicate_alternatives=False))
    assert len(kept.analyze("x").clauses[0].alternatives) == 2


def test_query_analyzer_options_is_a_copy():
    rules = [RewriteDefinition("tv", "television", RewriteKind.CANONICAL)]
    analyzer = QueryAnalyzer(EnglishAnalyzer(), QueryAnalysisOptions(rules))
    options = analyzer.options
    assert [r.match for r in options.rewrites] == ["tv"]
    options.deduplicate_alternatives = False
    options.rewrites[0].rewrite = "radio"
    assert analyzer.options.deduplicate_alternatives is True
    assert analyzer.options.rewrites[0].rewrite == "television"
    assert analyzed(analyzer.analyze("tv")) == [("SHOULD", ["televis"], [])]


def test_service_objects_keep_their_analyzer_alive():
    validator = RewriteValidator(EnglishAnalyzer())
    query_analyzer = QueryAnalyzer(EnglishAnalyzer())
    gc.collect()
    assert validator.validate([RewriteDefinition("the", "c")]).issues[0].code == query.EMPTY_MATCH_TERMS
    assert analyzed(query_analyzer.analyze("dogs")) == [("SHOULD", ["dog"], [])]

    analyzer = EnglishAnalyzer()
    validator = RewriteValidator(analyzer=analyzer)
    assert validator.analyzer is analyzer


def test_reading_validator_analyzer_does_not_leak():
    analyzer = EnglishAnalyzer()
    validator = RewriteValidator(analyzer)
    validator_ref, analyzer_ref = weakref.ref(validator), weakref.ref(analyzer)
    assert validator.analyzer is analyzer
    del validator, analyzer
    gc.collect()
    assert validator_ref() is None and analyzer_ref() is None

    validator = RewriteValidator(EnglishAnalyzer())
    for _ in range(1000):
        _ = validator.analyzer
    tracemalloc.start()
    before = tracemalloc.get_traced_memory()[0]
    for _ in range(20000):
        _ = validator.analyzer
    grown = tracemalloc.get_traced_memory()[0] - before
    tracemalloc.stop()
    assert grown < 100_000
