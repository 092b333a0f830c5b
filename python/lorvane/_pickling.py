"""Pickling and copying of the extension module's objects.

``_lorvane`` has no pickling of its own. Importing :mod:`lorvane` registers a
reduction for each class with :mod:`copyreg`, which :mod:`pickle`,
:mod:`copy` (``copy.copy`` and ``copy.deepcopy``) and the tools built on them
(multiprocessing, joblib, cloudpickle, Dask, ...) consult. A pickle names one
of the functions below, so loading it imports :mod:`lorvane` and registers
everything again in the loading process.

Each pickle carries a format version as the first argument of its function;
a version this release does not know is refused with
:class:`pickle.UnpicklingError`. So is a damaged pickle: every function
checks what it is given (types, number of fields, sizes, enumeration values)
and names the object and the field it refuses, as in ``cannot load a lorvane
ParsedQuery pickle: field clauses[1].occur: 7 is not a ClauseOccur value``;
nothing is built from a state it refuses. Record state is a tuple of the fields in
declaration order with strings as bytes (see ``record_state.hpp``), so text
that is not valid UTF-8 survives.

Objects holding an analyzer (term extractors, query analyzers and rule
validators) pickle the analyzer as a separate object: several objects
sharing one analyzer share one copy of it after loading, as pickle's memo
keeps identity within one pickle.
"""

from __future__ import annotations

import copyreg
import pickle
from collections.abc import Callable
from typing import Any, TypeVar

import _lorvane
from _lorvane import query as _query

from . import _native

#: The pickle format this release writes and reads.
FORMAT_VERSION = 1


def _check(version: object, what: object) -> None:
    if type(version) is not int or version != FORMAT_VERSION:
        raise pickle.UnpicklingError(
            f"cannot load a lorvane {what} pickled in format {version!r}: this version of "
            f"lorvane reads format {FORMAT_VERSION} only"
        )


def _refuse(what: str, problem: str) -> pickle.UnpicklingError:
    return pickle.UnpicklingError(f"cannot load a lorvane {what} pickle: {problem}")


def _check_name(name: object, kind: str) -> str:
    if type(name) is not str:
        raise _refuse(kind, f"field name: expected a str, got {type(name).__name__}")
    return name


def _check_field(what: str, field: str, value: object, expected: type) -> None:
    if not isinstance(value, expected):
        article = "an" if expected.__name__[0] in "AEIOU" else "a"
        raise _refuse(what, f"field {field}: expected {article} {expected.__name__}, "
                            f"got {type(value).__name__}")


_Built = TypeVar("_Built")


def _from_state(what: str, loader: Callable[[Any], _Built], state: object) -> _Built:
    # The native loaders raise ValueError naming the field, and build nothing.
    try:
        return loader(state)
    except ValueError as error:
        raise _refuse(what, str(error)) from None


# Records: one pair of native state functions per class.
_RECORDS: dict[type, tuple[str, str]] = {
    _lorvane.Token: ("Token", "token"),
    _lorvane.EnglishAnalyzerOptions: ("EnglishAnalyzerOptions", "english_analyzer_options"),
    _lorvane.TermExtractionOptions: ("TermExtractionOptions", "term_extraction_options"),
    _query.ParsedClause: ("ParsedClause", "parsed_clause"),
    _query.ParsedQuery: ("ParsedQuery", "parsed_query"),
    _query.RewriteDefinition: ("RewriteDefinition", "rewrite_definition"),
    _query.QueryAnalysisOptions: ("QueryAnalysisOptions", "query_analysis_options"),
    _query.AnalyzedAlternative: ("AnalyzedAlternative", "analyzed_alternative"),
    _query.AnalyzedClause: ("AnalyzedClause", "analyzed_clause"),
    _query.AnalyzedQuery: ("AnalyzedQuery", "analyzed_query"),
    _query.ValidatedRewrite: ("ValidatedRewrite", "validated_rewrite"),
    _query.RewriteValidationIssue: ("RewriteValidationIssue", "rewrite_validation_issue"),
    _query.RewriteValidationResult: ("RewriteValidationResult", "rewrite_validation_result"),
}
#: The record classes: plain data, pickled field by field.
RECORD_TYPES = frozenset(_RECORDS)
_RECORD_LOADERS: dict[str, Callable[[Any], Any]] = {
    name: getattr(_native, f"{prefix}_from_state") for name, prefix in _RECORDS.values()
}


def load_record(version: int, name: str, state: tuple[Any, ...]) -> Any:
    """Rebuilds a record pickled by this module."""
    _check(version, name)
    loader = _RECORD_LOADERS.get(name) if type(name) is str else None
    if loader is None:
        _check_name(name, "record")
        raise pickle.UnpicklingError(f"cannot load a lorvane pickle of unknown class {name!r}")
    # The native loaders raise ValueError naming the field, and build nothing.
    try:
        return loader(state)
    except ValueError as error:
        raise _refuse(name, str(error)) from None


def _record_reducer(name: str, prefix: str) -> Callable[[Any], tuple[Any, ...]]:
    dump = getattr(_native, f"{prefix}_state")

    def reduce(record: Any) -> tuple[Any, ...]:
        return load_record, (FORMAT_VERSION, name, dump(record))

    reduce.__name__ = f"reduce_{prefix}"
    return reduce


def load_english_analyzer(version: int, state: tuple[Any, ...]) -> _lorvane.EnglishAnalyzer:
    """Rebuilds an analyzer from the options it was built with."""
    _check(version, "EnglishAnalyzer")
    return _from_state("EnglishAnalyzer", _native.english_analyzer_from_state, state)


def _reduce_english_analyzer(analyzer: _lorvane.EnglishAnalyzer) -> tuple[Any, ...]:
    return load_english_analyzer, (FORMAT_VERSION, _native.english_analyzer_state(analyzer))


def load_term_extractor(
    version: int, analyzer: _lorvane.Analyzer, options: _lorvane.TermExtractionOptions
) -> _lorvane.TermExtractor:
    _check(version, "TermExtractor")
    return _build_term_extractor(_lorvane.TermExtractor, analyzer, options)


def _build_term_extractor(cls: Callable[..., _Built], analyzer: object, options: object) -> _Built:
    _check_field("TermExtractor", "analyzer", analyzer, _lorvane.Analyzer)
    _check_field("TermExtractor", "options", options, _lorvane.TermExtractionOptions)
    return cls(analyzer, options)


def _reduce_term_extractor(extractor: _lorvane.TermExtractor) -> tuple[Any, ...]:
    return load_term_extractor, (
        FORMAT_VERSION,
        _native.term_extractor_analyzer(extractor),
        _native.term_extractor_options(extractor),
    )


def load_query_analyzer(
    version: int, analyzer: _lorvane.Analyzer, options: _query.QueryAnalysisOptions
) -> _query.QueryAnalyzer:
    _check(version, "QueryAnalyzer")
    return _build_query_analyzer(_query.QueryAnalyzer, analyzer, options)


def _build_query_analyzer(cls: Callable[..., _Built], analyzer: object, options: object) -> _Built:
    _check_field("QueryAnalyzer", "analyzer", analyzer, _lorvane.Analyzer)
    _check_field("QueryAnalyzer", "options", options, _query.QueryAnalysisOptions)
    try:
        return cls(analyzer, options)
    except ValueError as error:  # rules the analyzer refuses
        raise _refuse("QueryAnalyzer", f"field options: {error}") from None


def _reduce_query_analyzer(query_analyzer: _query.QueryAnalyzer) -> tuple[Any, ...]:
    return load_query_analyzer, (
        FORMAT_VERSION,
        _native.query_analyzer_analyzer(query_analyzer),
        query_analyzer.options,
    )


def load_rewrite_validator(version: int, analyzer: _lorvane.Analyzer) -> _query.RewriteValidator:
    _check(version, "RewriteValidator")
    return _build_rewrite_validator(_query.RewriteValidator, analyzer)


def _build_rewrite_validator(cls: Callable[..., _Built], analyzer: object) -> _Built:
    _check_field("RewriteValidator", "analyzer", analyzer, _lorvane.Analyzer)
    return cls(analyzer)


def _reduce_rewrite_validator(validator: _query.RewriteValidator) -> tuple[Any, ...]:
    return load_rewrite_validator, (FORMAT_VERSION, validator.analyzer)


def _reduce_stateless(instance: Any) -> tuple[Any, ...]:
    return load_stateless, (FORMAT_VERSION, type(instance).__name__)


_STATELESS = {"QueryParser": _query.QueryParser, "RewriteLoader": _query.RewriteLoader}


def load_stateless(version: int, name: str) -> Any:
    """Rebuilds a QueryParser or RewriteLoader (they hold nothing)."""
    _check(version, name)
    try:
        return _STATELESS[_check_name(name, "object")]()
    except KeyError:
        raise pickle.UnpicklingError(f"cannot load a lorvane pickle of unknown class {name!r}") from None


# Enumerations pickle by class and member name. Their own pickling in
# _lorvane handles protocols 2 and up only; protocols 0 and 1 would build a
# bare instance and stop the interpreter.
_ENUMS: dict[str, type] = {
    cls.__name__: cls
    for cls in (
        _lorvane.TermCharacterPolicy,
        _query.ClauseOccur,
        _query.RewriteKind,
        _query.RewriteValidationCode,
        _query.RewriteValidationSeverity,
    )
}


def _reduce_enum(member: Any) -> tuple[Any, ...]:
    return load_enum, (FORMAT_VERSION, type(member).__name__, member.name)


def load_enum(version: int, name: str, member: str) -> Any:
    """Finds an enumeration member by class and member name."""
    _check(version, name)
    if type(member) is not str:
        raise _refuse(f"{name}", f"field member: expected a str, got {type(member).__name__}")
    try:
        return _ENUMS[_check_name(name, "enumeration")].__members__[member]  # type: ignore[attr-defined]
    except KeyError:
        raise pickle.UnpicklingError(f"cannot load a lorvane pickle of unknown member {name}.{member}") from None


# The package's subclasses of the classes above (lorvane.EnglishAnalyzer and
# the like) pickle under their own names, "lorvane.EnglishAnalyzer", so that
# they load as themselves. For each class they derive from: the arguments
# that describe an instance, how to build an instance of a given subclass
# from them, and how many there are.
_Kind = tuple[Callable[[Any], tuple[Any, ...]], Callable[..., Any], int]


def _record_kind(base: type) -> _Kind:
    name, prefix = _RECORDS[base]
    dump = getattr(_native, f"{prefix}_state")

    def build(cls: Any, state: object) -> Any:
        return cls._from(_from_state(name, _RECORD_LOADERS[name], state))

    return (lambda record: (dump(record),)), build, 1


def _build_english_analyzer(cls: Any, state: object) -> Any:
    # An analyzer's state is that of the options it was built with.
    return cls(_from_state("EnglishAnalyzer", _native.english_analyzer_options_from_state, state))


_KINDS: dict[type, _Kind] = {
    **{base: _record_kind(base) for base in _RECORDS},
    _lorvane.EnglishAnalyzer: (lambda analyzer: (_native.english_analyzer_state(analyzer),),
                               _build_english_analyzer, 1),
    _lorvane.TermExtractor: (lambda extractor: (_native.term_extractor_analyzer(extractor),
                                                _native.term_extractor_options(extractor)),
                             _build_term_extractor, 2),
    _query.QueryAnalyzer: (lambda query_analyzer: (
        _native.query_analyzer_analyzer(query_analyzer),
        _query.QueryAnalyzer.options.__get__(query_analyzer)),  # the extension's record
        _build_query_analyzer, 2),
    _query.RewriteValidator: (lambda validator: (validator.analyzer,), _build_rewrite_validator, 1),
    _query.RewriteLoader: (lambda loader: (), lambda cls: cls(), 0),
}
# Package class name -> (class, what it derives from).
_PACKAGE: dict[str, tuple[type, _Kind]] = {}


def _package_name(cls: type) -> str:
    return f"{cls.__module__}.{cls.__qualname__}"


def _package_reducer(name: str, dump: Callable[[Any], tuple[Any, ...]]) -> Callable[[Any], tuple[Any, ...]]:
    def reduce(instance: Any) -> tuple[Any, ...]:
        return load_package_object, (FORMAT_VERSION, name, *dump(instance))

    return reduce


def load_package_object(version: int, name: str, *arguments: Any) -> Any:
    """Rebuilds an instance of one of the package's subclasses."""
    _check(version, name)
    entry = _PACKAGE.get(name) if type(name) is str else None
    if entry is None:
        _check_name(name, "object")
        raise pickle.UnpicklingError(f"cannot load a lorvane pickle of unknown class {name!r}")
    cls, (_, build, count) = entry
    if len(arguments) != count:
        raise _refuse(name, f"expected {count} fields, got {len(arguments)}")
    return build(cls, *arguments)


def register(package_classes: tuple[type, ...] = ()) -> None:
    """Registers every reduction with copyreg, for the extension's classes
    and for ``package_classes``, the package's subclasses of them; repeating
    it changes nothing."""
    for cls in package_classes:
        base = next(klass for klass in cls.__mro__ if klass in _KINDS)
        name = _package_name(cls)
        _PACKAGE[name] = (cls, _KINDS[base])
        copyreg.pickle(cls, _package_reducer(name, _KINDS[base][0]))
    for cls, (name, prefix) in _RECORDS.items():
        copyreg.pickle(cls, _record_reducer(name, prefix))
    copyreg.pickle(_lorvane.EnglishAnalyzer, _reduce_english_analyzer)
    copyreg.pickle(_lorvane.TermExtractor, _reduce_term_extractor)
    copyreg.pickle(_query.QueryAnalyzer, _reduce_query_analyzer)
    copyreg.pickle(_query.RewriteValidator, _reduce_rewrite_validator)
    for cls in _STATELESS.values():
        copyreg.pickle(cls, _reduce_stateless)
    for cls in _ENUMS.values():
        copyreg.pickle(cls, _reduce_enum)
