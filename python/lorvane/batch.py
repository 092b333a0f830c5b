"""Batch calls: many documents at once, on every core.

Each function takes an analyzer, term extractor or query analyzer and any
iterable of documents (``str``, ``bytes`` or ``bytearray``, as the single
calls accept) and returns an iterator over the results, in input order, equal
to what the single call returns for each document::

    terms = list(lorvane.batch.analyze_terms(analyzer, documents))
    # == [analyzer.analyze_terms(d) for d in documents]

The documents are taken from the iterable in parts of a few hundred
documents (or a few hundred KiB; a larger document makes a part alone), and
the work in flight is bounded by count and by bytes: at most 32 parts per
thread, taken only while the parts not yet handed out hold less than 4 MiB
per thread of documents and computed results, and each step hands out about
1 MiB of results at most. So an endless generator is processed in bounded
memory, a stream of large documents holds a few of them at a time (40
documents of 1 MiB through ``analyze`` on two threads peak at about five
times what the single call needs for one), and results come out as soon as
their part is done. The parts run in the library on ``threads`` native
threads with the interpreter lock released, so other Python threads go on
running meanwhile, while the calling thread turns finished parts into Python
objects. With ``threads=1`` the calling thread does both in turn, releasing
the lock while the library works.

``threads`` defaults to :func:`default_threads`, the cores this process may
use; a larger count is lowered to it (more threads than cores cannot help),
and a run starts no more threads than it has parts. Anything but an int or
None is a ``TypeError``, an int below 1 a ``ValueError``.

A document whose call fails raises the exception the single call would
raise, with "document N: " (N the document's index in the iterable) at the
start of its message; a result that is not valid UTF-8 raises
``UnicodeDecodeError`` whose reason names the document likewise. An item
that is not a str, bytes or bytearray raises ``TypeError`` naming its index,
and an exception raised by the iterable itself comes out unchanged. Every
result before the failure has been yielded by then, and the run has ended
its threads and let go of its documents and results: however a run ends
(exhausted, failed, closed or dropped by the consumer, or still open when
the interpreter exits), it leaves nothing behind.
"""

from __future__ import annotations

from collections.abc import Callable, Iterable, Iterator
from typing import Any, TypeVar

import _lorvane
from _lorvane import query as _query

from . import _native

__all__ = [
    "analyze",
    "analyze_queries",
    "analyze_terms",
    "analyze_to_string",
    "default_threads",
    "extract",
    "extract_joined",
    "extract_one",
    "normalize",
]

#: What a document may be.
Document = str | bytes | bytearray

_T = TypeVar("_T")

# Results handed to Python per call into the native run; the run goes on
# computing meanwhile.
_RESULTS_PER_CALL = 1024


def default_threads() -> int:
    """The number of cores this process may run on (its CPU affinity), at
    least 1: the default of every ``threads`` argument, and the most threads
    any batch call uses."""
    return _native.default_threads()


def _thread_count(threads: int | None) -> int:
    """``threads`` checked (``TypeError`` for anything but an int or None,
    ``ValueError`` below 1) and lowered to :func:`default_threads`."""
    return _native.thread_count(threads)


def _run(
    start: Callable[..., Any],
    target: object,
    documents: Iterable[Document],
    threads: int | None,
    *extra: object,
    keep_going: bool = False,
) -> Iterator[Any]:
    if isinstance(documents, (str, bytes, bytearray)):
        raise TypeError(
            "documents must be an iterable of documents, not a single "
            f"{type(documents).__name__}"
        )
    count = _thread_count(threads)
    # Checked now rather than at the first next(): a wrong target or a
    # non-iterable fails at the call, like the single calls.
    iterator = iter(documents)
    return _results(start, target, iterator, count, extra, keep_going)


def _results(
    start: Callable[..., Any],
    target: object,
    iterator: Iterator[Document],
    threads: int,
    extra: tuple[object, ...],
    keep_going: bool,
) -> Iterator[Any]:
    # Started at the first next(), so that nothing is read before a result
    # is asked for. The run closes itself (its threads ended, its parts
    # freed) when it ends, before the exception that ends it is raised; the
    # finally closes it when this generator is closed or collected early.
    run = start(target, iterator, threads, keep_going, *extra)
    try:
        while True:
            results, error = run.next(_RESULTS_PER_CALL)
            yield from results
            if error is not None:
                try:
                    raise error
                finally:
                    # The traceback holds this frame: no cycle through it.
                    error = None
            if not results:
                return
    finally:
        run.close()


def _check_target(target: object, cls: type, what: str) -> None:
    if not isinstance(target, cls):
        raise TypeError(f"{what} must be a {cls.__module__}.{cls.__name__}, not {type(target).__name__}")


def analyze(
    analyzer: _lorvane.Analyzer, documents: Iterable[Document], *, threads: int | None = None
) -> Iterator[list[_lorvane.Token]]:
    """``analyzer.analyze(document)`` for every document."""
    _check_target(analyzer, _lorvane.Analyzer, "analyzer")
    return _run(_native.analyze, analyzer, documents, threads)


def analyze_terms(
    analyzer: _lorvane.Analyzer, documents: Iterable[Document], *, threads: int | None = None
) -> Iterator[list[str]]:
    """``analyzer.analyze_terms(document)`` for every document."""
    _check_target(analyzer, _lorvane.Analyzer, "analyzer")
    return _run(_native.analyze_terms, analyzer, documents, threads)


def analyze_to_string(
    analyzer: _lorvane.Analyzer,
    documents: Iterable[Document],
    separator: str = " ",
    *,
    threads: int | None = None,
) -> Iterator[str]:
    """``analyzer.analyze_to_string(document, separator)`` for every document."""
    _check_target(analyzer, _lorvane.Analyzer, "analyzer")
    return _run(_native.analyze_to_string, analyzer, documents, threads, separator)


def normalize(
    analyzer: _lorvane.Analyzer, documents: Iterable[Document], *, threads: int | None = None
) -> Iterator[str]:
    """``analyzer.normalize(document)`` for every document."""
    _check_target(analyzer, _lorvane.Analyzer, "analyzer")
    return _run(_native.normalize, analyzer, documents, threads)


def extract(
    extractor: _lorvane.TermExtractor, documents: Iterable[Document], *, threads: int | None = None
) -> Iterator[list[str]]:
    """``extractor.extract(document)`` for every document."""
    _check_target(extractor, _lorvane.TermExtractor, "extractor")
    return _run(_native.extract, extractor, documents, threads)


def extract_one(
    extractor: _lorvane.TermExtractor, documents: Iterable[Document], *, threads: int | None = None
) -> Iterator[str | None]:
    """``extractor.extract_one(document)`` for every document."""
    _check_target(extractor, _lorvane.TermExtractor, "extractor")
    return _run(_native.extract_one, extractor, documents, threads)


def extract_joined(
    extractor: _lorvane.TermExtractor,
    documents: Iterable[Document],
    separator: str = " ",
    *,
    threads: int | None = None,
) -> Iterator[str]:
    """``extractor.extract_joined(document, separator)`` for every document."""
    _check_target(extractor, _lorvane.TermExtractor, "extractor")
    return _run(_native.extract_joined, extractor, documents, threads, separator)


def analyze_queries(
    query_analyzer: _query.QueryAnalyzer,
    queries: Iterable[Document],
    *,
    threads: int | None = None,
) -> Iterator[_query.AnalyzedQuery]:
    """``query_analyzer.analyze(query)`` for every query string."""
    _check_target(query_analyzer, _query.QueryAnalyzer, "query_analyzer")
    return _run(_native.analyze_queries, query_analyzer, queries, threads)
