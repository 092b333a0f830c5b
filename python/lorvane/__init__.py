"""English text analysis for search: index terms, term extraction and query
rewriting.

This package re-exports the classes of the compiled extension module
``_lorvane`` unchanged (``lorvane.EnglishAnalyzer is _lorvane.EnglishAnalyzer``)
and its query submodule as :mod:`lorvane.query`. The ``lorvane`` command is
in :mod:`lorvane.cli`.
"""

from importlib import metadata as _metadata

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

from . import query as query

try:
    __version__: str = _metadata.version("lorvane")
except _metadata.PackageNotFoundError:  # imported from a source tree
    __version__ = "0.1.0"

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
    "query",
]
