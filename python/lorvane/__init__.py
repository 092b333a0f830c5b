"""English text analysis for search: index terms, term extraction and query
rewriting.

This package exports the classes of the compiled extension module
``_lorvane``, and those of its query submodule as :mod:`lorvane.query`. The
classes users build (the analyzer, the term extractor, the query analyzer,
the rule loader and validator and their options) are subclasses of the
extension's that add documentation for ``help()``, keyword constructors,
equality and a ``repr`` for options, and a ``repr`` showing the options of
the others; they override none of the analysing calls, and an instance goes
wherever the extension's class is accepted. The other classes (tokens,
parsed and analysed queries, validation results, enumerations) are the
extension's own. The ``lorvane`` command is in :mod:`lorvane.cli`.

Beyond the extension module, importing this package makes every analyzer,
extractor, query analyzer, validator, options record and result record
picklable and copyable (:mod:`lorvane._pickling`), and adds batch calls that
run on every core (:mod:`lorvane.batch`) and :func:`options_of` and
:func:`analyzer_of`, which tell what an object was built from, and
:func:`as_dict`, which shows a record's fields as a dict to print and compare.
"""

import typing as _typing

import _lorvane
from _lorvane import (
    ALPHABETIC as ALPHABETIC,
    ANY as ANY,
    ASCII_ALPHABETIC as ASCII_ALPHABETIC,
    Analyzer as Analyzer,
    TermCharacterPolicy as TermCharacterPolicy,
    Token as Token,
)

from . import _analyzers, _docs, _native, _pickling, _records, batch as batch, query as query
from ._analyzers import EnglishAnalyzer as EnglishAnalyzer, TermExtractor as TermExtractor
from ._records import (
    EnglishAnalyzerOptions as EnglishAnalyzerOptions,
    TermExtractionOptions as TermExtractionOptions,
)

_PACKAGE_CLASSES = (EnglishAnalyzerOptions, TermExtractionOptions, query.QueryAnalysisOptions,
                    EnglishAnalyzer, TermExtractor, query.QueryAnalyzer, query.RewriteLoader,
                    query.RewriteValidator)
_pickling.register(_PACKAGE_CLASSES)
_docs.document(*_PACKAGE_CLASSES)


@_typing.overload
def options_of(obj: _lorvane.EnglishAnalyzer) -> EnglishAnalyzerOptions: ...
@_typing.overload
def options_of(obj: _lorvane.TermExtractor) -> TermExtractionOptions: ...
@_typing.overload
def options_of(obj: _lorvane.query.QueryAnalyzer) -> query.QueryAnalysisOptions: ...
def options_of(obj: object) -> object:
    """A new copy of the options ``obj`` was built with, as the package's
    options class (``lorvane.EnglishAnalyzerOptions`` and so on).

    For an ``EnglishAnalyzer``, its ``EnglishAnalyzerOptions`` as given (stop
    words and exclusions before normalisation): ``EnglishAnalyzer(options_of(a))``
    analyses exactly like ``a``. For a ``TermExtractor``, its
    ``TermExtractionOptions``; for a ``QueryAnalyzer``, its
    ``QueryAnalysisOptions``. Changing the copy changes nothing else. Takes
    the extension's classes as well as the package's.
    """
    if isinstance(obj, _lorvane.EnglishAnalyzer):
        return _analyzers.english_analyzer_options(obj)
    if isinstance(obj, _lorvane.TermExtractor):
        return TermExtractionOptions._from(_native.term_extractor_options(obj))
    if isinstance(obj, _lorvane.query.QueryAnalyzer):
        return query.QueryAnalysisOptions._from(_lorvane.query.QueryAnalyzer.options.__get__(obj))
    raise TypeError(
        f"options_of() takes an EnglishAnalyzer, TermExtractor or QueryAnalyzer, "
        f"not {type(obj).__name__}")


def analyzer_of(obj: object) -> Analyzer:
    """The analyzer object a ``TermExtractor``, ``QueryAnalyzer`` or
    ``RewriteValidator`` was built with (the same object, not a copy)."""
    if isinstance(obj, _lorvane.TermExtractor):
        return _native.term_extractor_analyzer(obj)
    if isinstance(obj, _lorvane.query.QueryAnalyzer):
        return _native.query_analyzer_analyzer(obj)
    if isinstance(obj, _lorvane.query.RewriteValidator):
        return obj.analyzer
    raise TypeError(
        f"analyzer_of() takes a TermExtractor, QueryAnalyzer or RewriteValidator, "
        f"not {type(obj).__name__}")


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
    if _records.fields(type(record)) is None:
        raise TypeError(f"as_dict() takes a lorvane record, not {type(record).__name__}")
    return _typing.cast(dict[str, _typing.Any], _records.plain(record))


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
