"""English text analysis for search: index terms, term extraction and query
rewriting.

This package re-exports the classes of the compiled extension module
``_lorvane`` unchanged (``lorvane.EnglishAnalyzer is _lorvane.EnglishAnalyzer``)
and its query submodule as :mod:`lorvane.query`. The ``lorvane`` command is
in :mod:`lorvane.cli`.

Beyond the extension module, importing this package makes every analyzer,
extractor, query analyzer, validator, options record and result record
picklable and copyable (:mod:`lorvane._pickling`), and adds batch calls that
run on every core (:mod:`lorvane.batch`) and :func:`options_of` and
:func:`analyzer_of`, which tell what an object was built from, and
:func:`as_dict`, which shows a record's fields as a dict to print and compare.
"""

import typing as _typing

from _lorvane import (
    ALPHABETIC as ALPHABETIC,
    ANY as ANY,
    ASCII_ALPHABETIC as ASCII_ALPHABETIC,
    Analyzer as Analyzer,
    EnglishAnalyzer as EnglishAnalyzer,
    EnglishAnalyzerOptions as EnglishAnalyzerOptions,
    TermCharacterPolicy as TermCharacterPolicy,
    TermExtractionOptions as TermExtractionOptions,
    TermExtractor as TermExtractor,
    Token as Token,
)

from . import _native, _pickling, batch as batch, query as query

_pickling.register()


@_typing.overload
def options_of(obj: EnglishAnalyzer) -> EnglishAnalyzerOptions: ...
@_typing.overload
def options_of(obj: TermExtractor) -> TermExtractionOptions: ...
@_typing.overload
def options_of(obj: query.QueryAnalyzer) -> query.QueryAnalysisOptions: ...
def options_of(obj: object) -> object:
    """A new copy of the options ``obj`` was built with.

    For an ``EnglishAnalyzer``, its ``EnglishAnalyzerOptions`` as given (stop
    words and exclusions before normalisation): ``EnglishAnalyzer(options_of(a))``
    analyses exactly like ``a``. For a ``TermExtractor``, its
    ``TermExtractionOptions``; for a ``QueryAnalyzer``, its
    ``QueryAnalysisOptions``. Changing the copy changes nothing else.
    """
    if isinstance(obj, EnglishAnalyzer):
        return _native.english_analyzer_options(obj)
    if isinstance(obj, TermExtractor):
        return _native.term_extractor_options(obj)
    if isinstance(obj, query.QueryAnalyzer):
        return _native.query_analysis_options_from_state(
            _native.query_analysis_options_state(obj.options))
    raise TypeError(
        f"options_of() takes an EnglishAnalyzer, TermExtractor or QueryAnalyzer, "
        f"not {type(obj).__name__}")


def analyzer_of(obj: object) -> Analyzer:
    """The analyzer object a ``TermExtractor``, ``QueryAnalyzer`` or
    ``RewriteValidator`` was built with (the same object, not a copy)."""
    if isinstance(obj, TermExtractor):
        return _native.term_extractor_analyzer(obj)
    if isinstance(obj, query.QueryAnalyzer):
        return _native.query_analyzer_analyzer(obj)
    if isinstance(obj, query.RewriteValidator):
        return obj.analyzer
    raise TypeError(
        f"analyzer_of() takes a TermExtractor, QueryAnalyzer or RewriteValidator, "
        f"not {type(obj).__name__}")


# The fields of each record class, in declaration order, found on first use.
_RECORD_FIELDS: dict[type, tuple[str, ...]] = {}


def _fields_of(cls: type) -> tuple[str, ...] | None:
    fields = _RECORD_FIELDS.get(cls)
    if fields is None and cls in _pickling.RECORD_TYPES:
        fields = tuple(name for name, value in vars(cls).items() if isinstance(value, property))
        _RECORD_FIELDS[cls] = fields
    return fields


def _plain(value: object) -> object:
    if isinstance(value, list):
        return [_plain(item) for item in value]
    fields = _fields_of(type(value))
    if fields is None:
        return value
    return {name: _plain(getattr(value, name)) for name in fields}


def as_dict(record: object) -> dict[str, _typing.Any]:
    """The fields of a record as a dict, in declaration order.

    A record is what the library returns or takes as plain data: a
    ``Token``, ``EnglishAnalyzerOptions``, ``TermExtractionOptions``, a
    parsed or analysed query, clause or alternative, a
    ``RewriteDefinition``, ``QueryAnalysisOptions``, or a validation result,
    issue or validated rule. Nested records become dicts too, lists stay
    lists, sets sets and enumeration members members. The dict prints
    readably, and two records hold the same values when their dicts are
    equal (``as_dict(a) == as_dict(b)``). Raises TypeError for anything else,
    and UnicodeDecodeError for text that is not valid UTF-8, as reading that
    field does.
    """
    if _fields_of(type(record)) is None:
        raise TypeError(f"as_dict() takes a lorvane record, not {type(record).__name__}")
    return _typing.cast(dict[str, _typing.Any], _plain(record))


# The version of the installed distribution, which the build reads from
# CMakeLists.txt. Looked up on first use: reading the distribution's metadata
# costs more than the rest of the import together.
__version__: str


def __getattr__(name: str) -> object:
    if name == "__version__":
        from importlib import metadata

        version = metadata.version("lorvane")
        globals()["__version__"] = version
        return version
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")

__all__ = [
    "ALPHABETIC",
    "ANY",
    "ASCII_ALPHABETIC",
    "Analyzer",
    "EnglishAnalyzer",
    "EnglishAnalyzerOptions",
    "TermCharacterPolicy",
    "TermExtractionOptions",
    "TermExtractor",
    "Token",
    "__version__",
    "analyzer_of",
    "as_dict",
    "batch",
    "options_of",
    "query",
]
