"""Pickling and copying, registered by importing lorvane: objects come back
giving identical results."""

from __future__ import annotations

import copy
import pickle
import subprocess
import sys
from collections.abc import Callable
from typing import Any

import pytest
from conftest import query_analyzer

import lorvane
from lorvane import (
    EnglishAnalyzer,
    EnglishAnalyzerOptions,
    TermCharacterPolicy,
    TermExtractionOptions,
    TermExtractor,
)
from lorvane.query import (
    EXPANSION,
    MUST,
    AnalyzedAlternative,
    AnalyzedClause,
    ParsedClause,
    QueryAnalyzer,
    QueryParser,
    RewriteDefinition,
    RewriteLoader,
    RewriteValidationIssue,
    RewriteValidator,
)

TEXTS = ["The cat's toys", "Café RUNNING news", b"bad \xff bytes", "", "+nyc -\"tv shows\""]


def custom_options() -> EnglishAnalyzerOptions:
    options = EnglishAnalyzerOptions()
    options.ascii_folding = True
    options.use_default_stop_words = False
    options.stop_words = {"cat", "Café"}
    options.stem_exclusion_set = {"news", "running"}
    return options


def extraction_options() -> TermExtractionOptions:
    options = TermExtractionOptions()
    options.min_term_length = 3
    options.keep_numeric_terms = False
    options.character_policy = TermCharacterPolicy.ALPHABETIC
    return options


RULES = "nyc -> new york; new york ~> big apple; tv => television; colour -> color"


def custom_query_analyzer() -> QueryAnalyzer:
    return query_analyzer(RULES, analyzer=EnglishAnalyzer(custom_options()), dedup=False)


def fields(value: Any) -> Any:
    """Everything observable about an object: record fields recursively,
    service objects by their results on TEXTS. Text that is not valid UTF-8
    shows as the exception its decoding raises."""
    if isinstance(value, (list, tuple)):
        return [fields(item) for item in value]
    if isinstance(value, (set, frozenset)):
        return sorted(value)
    if isinstance(value, EnglishAnalyzer):
        return [(value.analyze_terms(t), value.normalize(t)) for t in TEXTS]
    if isinstance(value, TermExtractor):
        return [value.extract(t) for t in TEXTS] + [fields(lorvane.analyzer_of(value))]
    if isinstance(value, QueryAnalyzer):
        return [fields(value.analyze(t)) for t in TEXTS] + [fields(value.options)]
    if isinstance(value, RewriteValidator):
        return fields(value.validate(RewriteLoader().parse(RULES)))
    if isinstance(value, QueryParser):
        return fields(value.parse('a +"b c"'))
    if isinstance(value, RewriteLoader):
        return fields(value.parse(RULES))
    names = [name for name in dir(type(value))
             if not name.startswith("_") and isinstance(getattr(type(value), name), property)]
    if not names:
        return value
    result = {}
    for name in names:
        try:
            result[name] = fields(getattr(value, name))
        except UnicodeDecodeError as error:
            result[name] = ("UnicodeDecodeError", error.object)
    return result


OBJECTS: dict[str, Callable[[], Any]] = {
    "EnglishAnalyzerOptions": custom_options,
    "EnglishAnalyzer": EnglishAnalyzer,
    "EnglishAnalyzer(custom)": lambda: EnglishAnalyzer(custom_options()),
    "TermExtractionOptions": extraction_options,
    "TermExtractor": lambda: TermExtractor(EnglishAnalyzer(custom_options()), extraction_options()),
    "Token": lambda: EnglishAnalyzer(custom_options()).analyze("The running news"),
    "RewriteDefinition": lambda: RewriteDefinition("nyc", "new york", lorvane.query.CANONICAL),
    "QueryAnalysisOptions": lambda: custom_query_analyzer().options,
    "QueryAnalyzer": query_analyzer,
    "QueryParser": QueryParser,
    "RewriteLoader": RewriteLoader,
    "RewriteValidator": lambda: RewriteValidator(EnglishAnalyzer(custom_options())),
    "ParsedClause": lambda: ParsedClause(occur=MUST, text="running shoes", quoted=True),
    "ParsedQuery": lambda: QueryParser().parse('+a -"b c" d'),
    "AnalyzedAlternative": lambda: AnalyzedAlternative(["big", "appl"], EXPANSION),
    "AnalyzedClause": lambda: AnalyzedClause(MUST, "nyc", False, ["new", "york"],
                                             [AnalyzedAlternative(["big"], EXPANSION)]),
    "AnalyzedQuery": lambda: custom_query_analyzer().analyze('+NYC -"TV shows" colour news'),
    "AnalyzedQuery(ill-formed)": lambda: custom_query_analyzer().analyze(b"+bad \xff -x\xc3"),
    "ValidationResult": lambda: RewriteValidator(EnglishAnalyzer()).validate(
        RewriteLoader().parse(RULES + "; color -> colour; the -> a")),
    "RewriteValidationIssue": lambda: RewriteValidationIssue(
        rule_indices=[2, 5], message="a message"),
}

COPIES: dict[str, Callable[[Any], Any]] = {
    **{f"pickle protocol {protocol}": (lambda value, protocol=protocol: pickle.loads(
        pickle.dumps(value, protocol=protocol))) for protocol in (2, 3, 4, 5)},
    "copy.copy": copy.copy,
    "copy.deepcopy": copy.deepcopy,
}


@pytest.mark.parametrize("make", OBJECTS.values(), ids=OBJECTS.keys())
def test_objects_come_back_giving_identical_results(make: Callable[[], Any]) -> None:
    original = make()
    for name, duplicate in COPIES.items():
        copied = duplicate(original)
        assert copied is not original, name
        assert type(copied) is type(original), name
        assert fields(copied) == fields(original), name
        # Equal objects give equal pickles: the state holds no set order.
        assert pickle.dumps(copied) == pickle.dumps(original), name


def test_copies_are_independent_records() -> None:
    options = custom_options()
    copied = copy.copy(options)
    copied.stop_words = {"other"}
    assert options.stop_words == {"cat", "Café"}
    query = lorvane.query.QueryParser().parse("a b")
    deep = copy.deepcopy(query)
    deep.clauses[0].text = "z"
    assert query.clauses[0].text == "a"


def test_shared_analyzer_stays_shared_within_one_pickle() -> None:
    analyzer = EnglishAnalyzer(custom_options())
    extractor = TermExtractor(analyzer)
    query = QueryAnalyzer(analyzer)
    validator = RewriteValidator(analyzer)
    loaded = pickle.loads(pickle.dumps((analyzer, extractor, query, validator)))
    assert lorvane.analyzer_of(loaded[1]) is loaded[0]
    assert lorvane.analyzer_of(loaded[2]) is loaded[0]
    assert loaded[3].analyzer is loaded[0]
    # deepcopy copies the analyzer too; copy shares it.
    assert lorvane.analyzer_of(copy.deepcopy(extractor)) is not analyzer
    assert lorvane.analyzer_of(copy.copy(extractor)) is analyzer


@pytest.mark.parametrize("method", ["analyze_terms", "analyze_to_string", "normalize", "analyze"])
def test_bound_methods_pickle(method: str) -> None:
    analyzer = EnglishAnalyzer(custom_options())
    call = pickle.loads(pickle.dumps(getattr(analyzer, method)))
    assert fields(call("Café RUNNING news cats")) == fields(
        getattr(analyzer, method)("Café RUNNING news cats"))



def test_bound_methods_of_extractors_and_query_analyzers_pickle() -> None:
    extract = pickle.loads(pickle.dumps(
        TermExtractor(EnglishAnalyzer(), extraction_options()).extract))
    assert extract("Café RUNNING news 2024 a1") == ["café", "run", "new"]
    analyze = pickle.loads(pickle.dumps(custom_query_analyzer().analyze))
    assert analyze("nyc").clauses[0].terms == ["new", "york"]


def test_analyzer_pickle_names_a_lorvane_function_and_loads_in_a_fresh_process() -> None:
    data = pickle.dumps((EnglishAnalyzer(custom_options()), custom_query_analyzer().analyze))
    assert b"lorvane._pickling" in data
    # The loading process imports nothing itself: unpickling imports lorvane.
    code = ("import pickle, sys\n"
            "analyzer, analyze = pickle.loads(sys.stdin.buffer.read())\n"
            "assert 'lorvane' in sys.modules\n"
            "print(analyzer.analyze_to_string('Café RUNNING news cats'),"
            " analyze('nyc').clauses[0].terms)\n")
    result = subprocess.run([sys.executable, "-c", code], input=data, capture_output=True,
                            check=True)
    assert result.stdout.decode() == "running news cat ['new', 'york']\n"


class _FuturePickle:
    """Pickles as an analyzer written by a later release (format 2)."""

    def __reduce__(self) -> tuple[Any, ...]:
        return (lorvane._pickling.load_english_analyzer, (2, ()))


class _FutureRecord:
    def __reduce__(self) -> tuple[Any, ...]:
        return (lorvane._pickling.load_record, (7, "Token", ()))


def test_unknown_format_version_is_refused_with_a_clear_error() -> None:
    with pytest.raises(pickle.UnpicklingError,
                       match=r"^cannot load a lorvane EnglishAnalyzer pickled in format 2: this "
                             r"version of lorvane reads format 1 only$"):
        pickle.loads(pickle.dumps(_FuturePickle()))
    with pytest.raises(pickle.UnpicklingError, match="lorvane Token pickled in format 7"):
        pickle.loads(pickle.dumps(_FutureRecord()))


def test_options_of_and_analyzer_of() -> None:
    analyzer = EnglishAnalyzer(custom_options())
    options = lorvane.options_of(analyzer)
    assert isinstance(options, EnglishAnalyzerOptions)
    assert fields(options) == fields(custom_options())  # as given, not normalised
    assert fields(EnglishAnalyzer(options)) == fields(analyzer)
    options.stop_words = set()  # a copy: the analyzer is unchanged
    assert lorvane.options_of(analyzer).stop_words == {"cat", "Café"}

    extractor = TermExtractor(analyzer, extraction_options())
    assert fields(lorvane.options_of(extractor)) == fields(extraction_options())
    assert lorvane.analyzer_of(extractor) is analyzer
    query = custom_query_analyzer()
    assert fields(lorvane.options_of(query)) == fields(query.options)
    assert lorvane.analyzer_of(query) is lorvane.analyzer_of(query)
    assert lorvane.analyzer_of(RewriteValidator(analyzer)) is analyzer
    with pytest.raises(TypeError, match="options_of"):
        lorvane.options_of(extraction_options())
    with pytest.raises(TypeError, match="analyzer_of"):
        lorvane.analyzer_of(analyzer)


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_enumeration_members_pickle_with_every_protocol(protocol: int) -> None:
    # Protocols 0 and 1 used to stop the interpreter for these.
    members = [TermCharacterPolicy.ALPHABETIC, lorvane.query.ClauseOccur.MUST_NOT,
               lorvane.query.RewriteKind.EQUIVALENT,
               lorvane.query.RewriteValidationCode.CANONICAL_CYCLE,
               lorvane.query.RewriteValidationSeverity.WARNING]
    assert pickle.loads(pickle.dumps(members, protocol=protocol)) == members
    assert all(copy.copy(member) is member for member in members)
