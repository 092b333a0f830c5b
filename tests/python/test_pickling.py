"""Pickling and copying, registered by importing lorvane: objects come back
giving identical results."""

from __future__ import annotations

import copy
import copyreg
import pickle
import re
import subprocess
import sys
from collections.abc import Callable
from typing import Any

import pytest
from conftest import query_analyzer

import _lorvane
import lorvane
from _lorvane import query as _query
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


def on_extension_class(record: Any) -> Any:
    """The fields of ``record``, one of the package's option records, on a
    new instance of the extension class it derives from."""
    base = type(record).__mro__[type(record).__mro__.index(lorvane._records._OptionsRecord) + 1]
    made = base()
    for name in lorvane.as_dict(record):
        setattr(made, name, getattr(record, name))
    return made


def fields(value: Any) -> Any:
    """Everything observable about an object: record fields recursively,
    service objects by their results on TEXTS. Text that is not valid UTF-8
    shows as the exception its decoding raises."""
    if isinstance(value, (list, tuple)):
        return [fields(item) for item in value]
    if isinstance(value, (set, frozenset)):
        return sorted(value)
    # The extension's classes: the package's derive from them.
    if isinstance(value, _lorvane.EnglishAnalyzer):
        return [(value.analyze_terms(t), value.normalize(t)) for t in TEXTS]
    if isinstance(value, _lorvane.TermExtractor):
        return [value.extract(t) for t in TEXTS] + [fields(lorvane.analyzer_of(value))]
    if isinstance(value, _query.QueryAnalyzer):
        return [fields(value.analyze(t)) for t in TEXTS] + [fields(value.options)]
    if isinstance(value, _query.RewriteValidator):
        return fields(value.validate(RewriteLoader().parse(RULES)))
    if isinstance(value, QueryParser):
        return fields(value.parse('a +"b c"'))
    if isinstance(value, _query.RewriteLoader):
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
    # The extension's classes, which the package's derive from, pickle as themselves too.
    "_lorvane.EnglishAnalyzerOptions": lambda: on_extension_class(custom_options()),
    "_lorvane.EnglishAnalyzer": lambda: _lorvane.EnglishAnalyzer(custom_options()),
    "_lorvane.TermExtractionOptions": lambda: on_extension_class(extraction_options()),
    "_lorvane.TermExtractor": lambda: _lorvane.TermExtractor(
        _lorvane.EnglishAnalyzer(), on_extension_class(extraction_options())),
    "_lorvane.QueryAnalyzer(custom)": custom_query_analyzer,
    "QueryAnalyzer(package)": lambda: QueryAnalyzer(
        EnglishAnalyzer(custom_options()), lorvane.query.QueryAnalysisOptions(
            RewriteLoader().parse(RULES), deduplicate_alternatives=False)),
    "QueryAnalysisOptions(package)": lambda: lorvane.query.QueryAnalysisOptions(
        RewriteLoader().parse(RULES), deduplicate_alternatives=False),
    "_lorvane.RewriteLoader": _query.RewriteLoader,
    "_lorvane.RewriteValidator": lambda: _query.RewriteValidator(_lorvane.EnglishAnalyzer()),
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


# -- damaged pickles

# The fields of each record's pickle state, in order, with their kinds:
# "bytes", "bool", "size", an enumeration class, ("list", kind), ("set",) or
# the name of a nested record.
_SCHEMA: dict[str, list[tuple[str, Any]]] = {
    "Token": [("text", "bytes"), ("start_offset", "size"), ("end_offset", "size"),
              ("position", "size"), ("position_increment", "size"), ("keyword", "bool")],
    "EnglishAnalyzerOptions": [
        ("unicode_normalization", "bool"), ("lowercase", "bool"), ("english_possessive", "bool"),
        ("stop_filter", "bool"), ("stemming", "bool"), ("ascii_folding", "bool"),
        ("use_default_stop_words", "bool"), ("stop_words", ("set",)),
        ("stem_exclusion_set", ("set",))],
    "TermExtractionOptions": [("min_term_length", "size"), ("keep_numeric_terms", "bool"),
                              ("character_policy", TermCharacterPolicy)],
    "ParsedClause": [("occur", lorvane.query.ClauseOccur), ("text", "bytes"), ("quoted", "bool")],
    "ParsedQuery": [("text", "bytes"), ("clauses", ("list", "ParsedClause"))],
    "RewriteDefinition": [("match", "bytes"), ("rewrite", "bytes"),
                          ("kind", lorvane.query.RewriteKind)],
    "QueryAnalysisOptions": [("rewrites", ("list", "RewriteDefinition")),
                             ("deduplicate_alternatives", "bool")],
    "AnalyzedAlternative": [("terms", ("list", "bytes")), ("kind", lorvane.query.RewriteKind)],
    "AnalyzedClause": [("occur", lorvane.query.ClauseOccur), ("text", "bytes"),
                       ("quoted", "bool"), ("terms", ("list", "bytes")),
                       ("alternatives", ("list", "AnalyzedAlternative"))],
    "AnalyzedQuery": [("text", "bytes"), ("clauses", ("list", "AnalyzedClause"))],
    "ValidatedRewrite": [("rule_index", "size"), ("definition", "RewriteDefinition"),
                         ("analyzed_match_terms", ("list", "bytes")),
                         ("analyzed_rewrite_terms", ("list", "bytes"))],
    "RewriteValidationIssue": [("severity", lorvane.query.RewriteValidationSeverity),
                               ("code", lorvane.query.RewriteValidationCode),
                               ("rule_indices", ("list", "size")), ("message", "bytes")],
    "RewriteValidationResult": [("rewrites", ("list", "ValidatedRewrite")),
                                ("issues", ("list", "RewriteValidationIssue"))],
}

# One record of each class whose lists are not empty, so that damage reaches
# into their elements.
_RECORDS: dict[str, Callable[[], Any]] = {
    "Token": lambda: EnglishAnalyzer().analyze("running")[0],
    "EnglishAnalyzerOptions": lambda: on_extension_class(custom_options()),
    "TermExtractionOptions": lambda: on_extension_class(extraction_options()),
    "ParsedQuery": lambda: QueryParser().parse('+a -"b c" d'),
    "QueryAnalysisOptions": lambda: custom_query_analyzer().options,
    "AnalyzedQuery": lambda: custom_query_analyzer().analyze("+nyc tv"),
    "RewriteValidationResult": lambda: RewriteValidator(EnglishAnalyzer()).validate(
        RewriteLoader().parse(RULES + "; color -> colour")),
}

_NOT_A_SIZE = [(-1, "-1 is not a size"), (2**64, f"{2**64} is not a size")]
_WRONG_TYPE = {"bytes": ("text", "str"), "bool": (1, "int"), "size": (True, "bool")}


def _damaged(kind: Any, value: Any, path: str) -> list[tuple[Any, str, str]]:
    """(damaged value, field path, problem) for every damage to `value`, a
    state of `kind`, and to what it holds."""
    cases = [(1.5, path, r"expected .+, got float$")]
    if isinstance(kind, str) and kind in _WRONG_TYPE:
        wrong, type_name = _WRONG_TYPE[kind]
        cases.append((wrong, path, rf"expected .+, got {type_name}$"))
        if kind == "size":
            cases += [(bad, path, re.escape(problem) + "$") for bad, problem in _NOT_A_SIZE]
    elif isinstance(kind, type):  # an enumeration: a value it does not have
        beyond = max(int(member) for member in kind.__members__.values()) + 1
        cases += [(bad, path, rf"{bad} is not a {kind.__name__} value$") for bad in (beyond, -1)]
        cases.append((True, path, r"expected an int, got bool$"))
    elif isinstance(kind, tuple):  # a list or set: tuples of elements
        cases.append((list(value), path, r"expected a tuple, got list$"))
        element = "bytes" if kind[0] == "set" else kind[1]
        for damaged, inner, problem in _damaged(element, value[0], f"{path}[0]"):
            cases.append(((damaged, *value[1:]), inner, problem))
    else:  # a nested record
        fields = _SCHEMA[kind]
        count = len(fields)
        cases += [
            (value[:-1], path, rf"expected a tuple of {count} fields, got a tuple of {count - 1}$"),
            ((*value, b""), path, rf"expected a tuple of {count} fields, got a tuple of {count + 1}$"),
            (list(value), path, rf"expected a tuple of {count} fields, got list$"),
        ]
        for i, (name, field_kind) in enumerate(fields):
            for damaged, inner, problem in _damaged(field_kind, value[i],
                                                    f"{path}.{name}" if path else name):
                cases.append(((*value[:i], damaged, *value[i + 1:]), inner, problem))
    return cases


class _Reduce:
    """Pickles as a call of `function` on `args`."""

    def __init__(self, function: Callable[..., Any], *args: Any) -> None:
        self.function = function
        self.args = args

    def __reduce__(self) -> tuple[Any, ...]:
        return self.function, self.args


def _damaged_records() -> list[Any]:
    cases = []
    for name, make in _RECORDS.items():
        function, (version, pickled_name, state) = copyreg.dispatch_table[type(make())](make())
        assert (function, pickled_name) == (lorvane._pickling.load_record, name)
        for damaged, path, problem in _damaged(name, state, ""):
            where = f"field {re.escape(path)}" if path else "state"
            cases.append(pytest.param(
                _Reduce(function, version, name, damaged),
                rf"^cannot load a lorvane {name} pickle: {where}: {problem}",
                id=f"{name}:{path or 'state'}:{problem[:24]}"))
    return cases


@pytest.mark.parametrize(("damaged", "message"), _damaged_records())
def test_damaged_record_pickles_are_refused_naming_the_field(damaged: _Reduce,
                                                            message: str) -> None:
    data = pickle.dumps(damaged)
    with pytest.raises(pickle.UnpicklingError, match=message):
        pickle.loads(data)


@pytest.mark.parametrize("name", _RECORDS)
def test_undamaged_states_of_the_damage_table_load(name: str) -> None:
    # The table damages states that load when left whole.
    record = _RECORDS[name]()
    function, args = copyreg.dispatch_table[type(record)](record)
    assert fields(pickle.loads(pickle.dumps(_Reduce(function, *args)))) == fields(record)


_P = lorvane._pickling
_OPTIONS_STATE = copyreg.dispatch_table[EnglishAnalyzerOptions](custom_options())[1][2]

# Objects other than records: (pickled call, message).
_DAMAGED_OBJECTS: dict[str, tuple[_Reduce, str]] = {
    "analyzer state not a tuple": (
        _Reduce(_P.load_english_analyzer, 1, None),
        r"^cannot load a lorvane EnglishAnalyzer pickle: state: expected a tuple of 9 fields, "
        r"got NoneType$"),
    "analyzer stop word": (
        _Reduce(_P.load_english_analyzer, 1, (*_OPTIONS_STATE[:7], ("cat", b"dog"), ())),
        r"^cannot load a lorvane EnglishAnalyzer pickle: field stop_words\[0\]: expected bytes, "
        r"got str$"),
    "extractor analyzer": (
        _Reduce(_P.load_term_extractor, 1, 42, extraction_options()),
        r"^cannot load a lorvane TermExtractor pickle: field analyzer: expected an Analyzer, "
        r"got int$"),
    "extractor options": (
        _Reduce(_P.load_term_extractor, 1, EnglishAnalyzer(), custom_options()),
        r"^cannot load a lorvane TermExtractor pickle: field options: expected a "
        r"TermExtractionOptions, got EnglishAnalyzerOptions$"),
    "query analyzer analyzer": (
        _Reduce(_P.load_query_analyzer, 1, "x", lorvane.query.QueryAnalysisOptions()),
        r"^cannot load a lorvane QueryAnalyzer pickle: field analyzer: expected an Analyzer, "
        r"got str$"),
    "query analyzer options": (
        _Reduce(_P.load_query_analyzer, 1, EnglishAnalyzer(), (1,)),
        r"^cannot load a lorvane QueryAnalyzer pickle: field options: expected a "
        r"QueryAnalysisOptions, got tuple$"),
    "validator analyzer": (
        _Reduce(_P.load_rewrite_validator, 1, None),
        r"^cannot load a lorvane RewriteValidator pickle: field analyzer: expected an Analyzer, "
        r"got NoneType$"),
    "record class name": (
        _Reduce(_P.load_record, 1, ["Token"], ()),
        r"^cannot load a lorvane record pickle: field name: expected a str, got list$"),
    "stateless class name": (
        _Reduce(_P.load_stateless, 1, {}),
        r"^cannot load a lorvane object pickle: field name: expected a str, got dict$"),
    "enumeration member": (
        _Reduce(_P.load_enum, 1, "RewriteKind", 0),
        r"^cannot load a lorvane RewriteKind pickle: field member: expected a str, got int$"),
    "enumeration class": (
        _Reduce(_P.load_enum, 1, ["RewriteKind"], "CANONICAL"),
        r"^cannot load a lorvane enumeration pickle: field name: expected a str, got list$"),
    "package class name": (
        _Reduce(_P.load_package_object, 1, "lorvane.Nothing", ()),
        r"^cannot load a lorvane pickle of unknown class 'lorvane.Nothing'$"),
    "package class name type": (
        _Reduce(_P.load_package_object, 1, b"lorvane.EnglishAnalyzer"),
        r"^cannot load a lorvane object pickle: field name: expected a str, got bytes$"),
    "package field count": (
        _Reduce(_P.load_package_object, 1, "lorvane.TermExtractor", EnglishAnalyzer()),
        r"^cannot load a lorvane lorvane.TermExtractor pickle: expected 2 fields, got 1$"),
    "package options state": (
        _Reduce(_P.load_package_object, 1, "lorvane.EnglishAnalyzerOptions", (True,)),
        r"^cannot load a lorvane EnglishAnalyzerOptions pickle: state: expected a tuple of 9 "
        r"fields, got a tuple of 1$"),
    "package analyzer state": (
        _Reduce(_P.load_package_object, 1, "lorvane.EnglishAnalyzer",
                (*_OPTIONS_STATE[:7], ("cat", b"dog"), ())),
        r"^cannot load a lorvane EnglishAnalyzer pickle: field stop_words\[0\]: expected bytes, "
        r"got str$"),
    "package extractor analyzer": (
        _Reduce(_P.load_package_object, 1, "lorvane.TermExtractor", 42, extraction_options()),
        r"^cannot load a lorvane TermExtractor pickle: field analyzer: expected an Analyzer, "
        r"got int$"),
    "package query analyzer options": (
        _Reduce(_P.load_package_object, 1, "lorvane.query.QueryAnalyzer", EnglishAnalyzer(), 1),
        r"^cannot load a lorvane QueryAnalyzer pickle: field options: expected a "
        r"QueryAnalysisOptions, got int$"),
    "package version": (
        _Reduce(_P.load_package_object, 2, "lorvane.query.RewriteLoader"),
        r"^cannot load a lorvane lorvane.query.RewriteLoader pickled in format 2: "),
    "version of another type": (
        _Reduce(_P.load_record, 1.0, "Token", ()),
        r"^cannot load a lorvane Token pickled in format 1.0: "),
}


@pytest.mark.parametrize(("damaged", "message"), _DAMAGED_OBJECTS.values(),
                         ids=_DAMAGED_OBJECTS.keys())
def test_damaged_object_pickles_are_refused_naming_the_field(damaged: _Reduce,
                                                            message: str) -> None:
    with pytest.raises(pickle.UnpicklingError, match=message):
        pickle.loads(pickle.dumps(damaged))
