"""The package's analyzers, extractors, query analyzers, rule loader and
rule validator: subclasses of the extension module's classes that add a
``repr`` showing what each was built with.

An instance is an instance of the extension's class, so it goes wherever
that class is accepted. Its analysing calls cost what the extension's cost:
pybind11 converts ``self`` more slowly when it is an instance of a Python
subclass (a type lookup on every call, about 2% of a one-word call), so each
instance keeps a twin of the extension's own class, built with the same
arguments, and its analysing calls are the twin's bound methods, held in
slots. The twins share what they were built over (an extractor's or query
analyzer's twin uses the very analyzer given).
"""


from typing import Any

import _lorvane
from _lorvane import query as _query

from . import _docs, _native
from ._records import EnglishAnalyzerOptions, QueryAnalysisOptions, TermExtractionOptions


def english_analyzer_options(analyzer: _lorvane.EnglishAnalyzer) -> EnglishAnalyzerOptions:
    """A new copy of the options ``analyzer`` was built with."""
    return EnglishAnalyzerOptions._from(_native.english_analyzer_options(analyzer))


def analyzer_repr(analyzer: object) -> str:
    """``repr`` of an analyzer, also of one built from the extension's class."""
    if isinstance(analyzer, _lorvane.EnglishAnalyzer):
        options = repr(english_analyzer_options(analyzer))
        return "EnglishAnalyzer()" if options == "EnglishAnalyzerOptions()" else (
            f"EnglishAnalyzer({options})")
    return repr(analyzer)


def index_repr(index: Any) -> str:
    """``repr`` of a search index: its class, path and the analyzer options
    that differ from the defaults, as ``SqliteIndex('docs.db',
    EnglishAnalyzerOptions(ascii_folding=True))``."""
    options = repr(english_analyzer_options(index.analyzer))
    return f"{type(index).__name__}({_arguments(repr(index.path), options)})"


def _calls(base: type, *names: str) -> dict[str, str]:
    """``__slots__`` for the calls of ``base`` that an instance hands to its
    twin, each documented as the stubs document the call."""
    return {name: _docs.member_doc(base, name) for name in names}


def _build_with_twin(instance: object, base: type, *arguments: object) -> None:
    """Builds ``instance`` of a subclass of ``base`` from ``arguments`` (None
    ones left out, as the extension's constructors take no None) and fills
    its call slots with the bound methods of a twin ``base(*arguments)``."""
    given = [argument for argument in arguments if argument is not None]
    base.__init__(instance, *given)  # type: ignore[misc]  # the base's own constructor
    twin = base(*given)
    for name in vars(type(instance))["__slots__"]:
        object.__setattr__(instance, name, getattr(twin, name))


def _arguments(*shown: str) -> str:
    # Options equal to the defaults are left out, as the constructors default them.
    return ", ".join(text for text in shown if not text.endswith("Options()"))


class EnglishAnalyzer(_lorvane.EnglishAnalyzer):
    """``repr`` shows the options: ``EnglishAnalyzer(EnglishAnalyzerOptions(ascii_folding=True))``."""

    __slots__ = _calls(_lorvane.EnglishAnalyzer, "analyze", "analyze_terms", "analyze_term",
                       "analyze_to_string", "normalize")
    __module__ = "lorvane"

    def __init__(self, options: _lorvane.EnglishAnalyzerOptions | None = None) -> None:
        _build_with_twin(self, _lorvane.EnglishAnalyzer, options)

    def __repr__(self) -> str:
        return analyzer_repr(self)


class TermExtractor(_lorvane.TermExtractor):
    """``repr`` shows the analyzer and the options:
    ``TermExtractor(EnglishAnalyzer(), TermExtractionOptions(min_term_length=3))``."""

    __slots__ = _calls(_lorvane.TermExtractor, "extract", "extract_one", "extract_joined")
    __module__ = "lorvane"

    def __init__(self, analyzer: _lorvane.Analyzer,
                 options: _lorvane.TermExtractionOptions | None = None) -> None:
        _build_with_twin(self, _lorvane.TermExtractor, analyzer, options)

    def __repr__(self) -> str:
        options = TermExtractionOptions._from(_native.term_extractor_options(self))
        return (f"TermExtractor("
                f"{_arguments(analyzer_repr(_native.term_extractor_analyzer(self)), repr(options))})")


class QueryAnalyzer(_query.QueryAnalyzer):
    """``repr`` shows the analyzer and the options, a rule set of more than
    ten rules as its size: ``QueryAnalyzer(EnglishAnalyzer(),
    QueryAnalysisOptions(rewrites=<250 items>))``. ``options`` is a
    ``lorvane.query.QueryAnalysisOptions``."""

    __slots__ = _calls(_query.QueryAnalyzer, "parse", "analyze")
    __module__ = "lorvane.query"

    def __init__(self, analyzer: _lorvane.Analyzer,
                 options: _query.QueryAnalysisOptions | None = None) -> None:
        _build_with_twin(self, _query.QueryAnalyzer, analyzer, options)

    @property
    def options(self) -> QueryAnalysisOptions:
        """The options the query analyzer was built with (changing them changes nothing)."""
        return QueryAnalysisOptions._from(super().options)

    def __repr__(self) -> str:
        analyzer = analyzer_repr(_native.query_analyzer_analyzer(self))
        return f"QueryAnalyzer({_arguments(analyzer, repr(self.options))})"


class RewriteLoader(_query.RewriteLoader):
    """``repr`` is ``RewriteLoader()``: a loader has no settings."""

    __slots__ = ()
    __module__ = "lorvane.query"

    def __repr__(self) -> str:
        return "RewriteLoader()"


class RewriteValidator(_query.RewriteValidator):
    """``repr`` shows the analyzer: ``RewriteValidator(EnglishAnalyzer())``."""

    __slots__ = ()
    __module__ = "lorvane.query"

    def __repr__(self) -> str:
        return f"RewriteValidator({analyzer_repr(self.analyzer)})"
