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
:func:`analyzer_of`, which tell what an object was built from.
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
    "batch",
    "options_of",
    "query",
]
