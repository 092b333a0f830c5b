"""lorvane.batch: many documents per call on native threads, results equal to
the single calls, in input order."""

from __future__ import annotations

import gc
import itertools
import os
import re
import subprocess
import sys
import threading
import time
from collections.abc import Callable, Iterator, Sequence
from typing import Any

import pytest

import lorvane
from lorvane import EnglishAnalyzer, EnglishAnalyzerOptions, TermExtractor, batch
from lorvane.query import AnalyzedQuery, QueryAnalysisOptions, QueryAnalyzer, RewriteLoader

# Short and long documents, empty ones, ill-formed UTF-8, non-ASCII text and
# query syntax; about 250 KiB, so that batches use several threads.
SEEDS: list[str | bytes] = [
    "The cat's toys are running around the garden.",
    "",
    "Café naïve résumé — John’s ideas",
    b"bad \xff\xfe bytes \xc3",
    b"",
    "中文分词 and русский",
    '+nyc -"tv shows" laptop 2024 3d',
    "x" * 3000 + " tail",
    b"caf\xc3",
]
CORPUS: list[str | bytes] = [SEEDS[i % len(SEEDS)] for i in range(700)]


def raw_options() -> EnglishAnalyzerOptions:
    # Passes ill-formed UTF-8 through to normalize's result, which then fails
    # to decode: the corpus has failing documents for that call.
    options = EnglishAnalyzerOptions()
    options.unicode_normalization = False
    options.lowercase = False
    options.stemming = False
    return options


def state(value: object) -> object:
    """Comparable form of a result: tokens and query records by their fields."""
    if isinstance(value, list):
        return [state(item) for item in value]
    if isinstance(value, lorvane.Token):
        return (value.text, value.start_offset, value.end_offset, value.position,
                value.position_increment, value.keyword)
    if isinstance(value, AnalyzedQuery):
        return (value.text, [(c.occur, c.text, c.quoted, c.terms,
                              [(a.kind, a.terms) for a in c.alternatives]) for c in value.clauses])
    return value


def single_outcomes(call: Callable[[Any], object], documents: Sequence[Any]) -> list[object]:
    """Each document's result, or the type of the exception its call raised."""
    outcomes: list[object] = []
    for document in documents:
        try:
            outcomes.append(state(call(document)))
        except Exception as error:  # noqa: BLE001 - compared by type
            outcomes.append(type(error))
    return outcomes


def batch_outcomes(run: Callable[..., Iterator[Any]], documents: Sequence[Any],
                   **options: Any) -> list[object]:
    """The same through a batch call. A failure ends a batch; it must name the
    failing document, and the batch is then run again from the next one.
    (Records such as AnalyzedQuery decode their text when it is read, so
    reading them can fail as for the single call, without an index.)"""
    outcomes: list[object] = []
    while len(outcomes) < len(documents):
        start = len(outcomes)
        try:
            for result in run(documents[start:], **options):
                outcomes.append(single_outcomes(lambda _, result=result: result, [None])[0])
        except Exception as error:  # noqa: BLE001 - compared by type
            assert f"document {len(outcomes) - start}: " in str(error)
            outcomes.append(type(error))
    return outcomes


Case = tuple[str, Callable[..., Iterator[Any]], Callable[[Any], object]]


def cases(analyzer: EnglishAnalyzer) -> list[Case]:
    """(name, batch call, single call) for every batch function."""
    extractor = TermExtractor(analyzer)
    query_analyzer = QueryAnalyzer(analyzer, QueryAnalysisOptions(
        rewrites=RewriteLoader().parse("nyc -> new york; tv => television")))
    return [
        ("analyze", lambda docs, **kw: batch.analyze(analyzer, docs, **kw), analyzer.analyze),
        ("analyze_terms", lambda docs, **kw: batch.analyze_terms(analyzer, docs, **kw),
         analyzer.analyze_terms),
        ("analyze_to_string",
         lambda docs, **kw: batch.analyze_to_string(analyzer, docs, "|", **kw),
         lambda doc: analyzer.analyze_to_string(doc, "|")),
        ("normalize", lambda docs, **kw: batch.normalize(analyzer, docs, **kw),
         analyzer.normalize),
        ("extract", lambda docs, **kw: batch.extract(extractor, docs, **kw), extractor.extract),
        ("extract_one", lambda docs, **kw: batch.extract_one(extractor, docs, **kw),
         extractor.extract_one),
        ("extract_joined",
         lambda docs, **kw: batch.extract_joined(extractor, docs, ", ", **kw),
         lambda doc: extractor.extract_joined(doc, ", ")),
        ("analyze_queries",
         lambda docs, **kw: batch.analyze_queries(query_analyzer, docs, **kw),
         query_analyzer.analyze),
    ]


@pytest.mark.parametrize("options", [EnglishAnalyzerOptions, raw_options], ids=["default", "raw"])
def test_batch_equals_single_calls_in_input_order(options: Callable[[], EnglishAnalyzerOptions]
                                                  ) -> None:
    analyzer = EnglishAnalyzer(options())
    for name, run, single in cases(analyzer):
        expected = single_outcomes(single, CORPUS)
        for threads in (1, 2, 3, None):
            assert batch_outcomes(run, CORPUS, threads=threads) == expected, (name, threads)
    if options is raw_options:
        assert UnicodeDecodeError in single_outcomes(analyzer.normalize, CORPUS)


def test_any_iterable_of_str_bytes_and_bytearray() -> None:
    analyzer = EnglishAnalyzer()
    documents = ["Running dogs", b"caf\xc3\xa9s", bytearray(b"The cats"), ""]
    expected = [analyzer.analyze_terms(document) for document in documents]
    assert list(batch.analyze_terms(analyzer, documents)) == expected
    assert list(batch.analyze_terms(analyzer, tuple(documents))) == expected
    assert list(batch.analyze_terms(analyzer, (d for d in documents), threads=2)) == expected
    assert list(batch.analyze_terms(analyzer, [])) == []


def test_endless_input_is_consumed_in_bounded_chunks() -> None:
    analyzer = EnglishAnalyzer()
    pulled = 0

    def endless() -> Iterator[str]:
        nonlocal pulled
        for number in itertools.count():
            pulled += 1
            yield f"running document {number}"

    results = batch.analyze_terms(analyzer, endless(), threads=2)
    assert pulled == 0  # nothing is read before the first result is asked for
    first = list(itertools.islice(results, 100_000))
    assert first[0] == ["run", "document", "0"]
    assert first[-1] == ["run", "document", "99999"]
    # Read ahead: at most 32 parts of 512 documents per thread, and the
    # results of one call into the run.
    assert pulled - 100_000 < 40_000


def test_bad_arguments() -> None:
    analyzer = EnglishAnalyzer()
    documents = ["a"] * 10_000 + [3]
    # Checked when the documents are reached, in a later chunk here.
    with pytest.raises(TypeError, match="^document 10000: expected str or bytes, not int$"):
        list(batch.analyze_terms(analyzer, documents, threads=1))
    with pytest.raises(TypeError, match="^document 1: str cannot be encoded as UTF-8"):
        list(batch.analyze_terms(analyzer, ["a", "\ud800"]))
    # Checked at the call.
    with pytest.raises(TypeError, match="not a single str"):
        batch.analyze_terms(analyzer, "one document")
    with pytest.raises(TypeError, match="not a single bytes"):
        batch.analyze_to_string(analyzer, b"one document")
    with pytest.raises(TypeError):
        batch.analyze_terms(analyzer, 3)  # type: ignore[arg-type]
    with pytest.raises(TypeError, match="must be a _lorvane.TermExtractor"):
        batch.extract(analyzer, ["a"])  # type: ignore[arg-type]


def test_too_long_document_raises_as_the_single_call_does() -> None:
    # 2**31 bytes cannot go to ICU: ValueError, as from analyze_terms, naming
    # the document.
    documents = [b"fine", b"\xc3\xa9" * 2**30]
    with pytest.raises(ValueError, match=r"^document 1: text of 2\^31 bytes or more is too long "
                                         "for ICU$"):
        list(batch.analyze_terms(EnglishAnalyzer(), documents, threads=2))


def test_results_before_a_failing_chunk_are_yielded() -> None:
    analyzer = EnglishAnalyzer(raw_options())
    documents = ["fine"] * 9000 + [b"\xff"]
    results = batch.normalize(analyzer, documents, threads=1)
    assert list(itertools.islice(results, 9000)) == ["fine"] * 9000
    with pytest.raises(UnicodeDecodeError, match="document 9000: invalid start byte"):
        next(results)


def test_concurrent_batches_and_single_calls_agree() -> None:
    # Stress for the lock-free path: Python threads run batches (each on
    # native threads) and single calls on shared objects at once.
    analyzer = EnglishAnalyzer()
    runs = cases(analyzer)
    expected = {name: single_outcomes(single, CORPUS) for name, _, single in runs}
    failures: list[str] = []

    def work(seed: int) -> None:
        for round_ in range(3):
            name, run, single = runs[(seed + round_) % len(runs)]
            if batch_outcomes(run, CORPUS, threads=2) != expected[name]:
                failures.append(f"batch {name}")
            if single_outcomes(single, CORPUS[:50]) != expected[name][:50]:
                failures.append(f"single {name}")

    threads = [threading.Thread(target=work, args=(seed,)) for seed in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


def test_long_batches_on_several_threads_fail_and_go_on_at_the_right_documents() -> None:
    # Long enough for a chunk to be handed to the library in parts, with
    # failing documents at the edges of parts and of chunks.
    analyzer = EnglishAnalyzer(raw_options())
    failing = {0, 1023, 1024, 4095, 4096, 8191, 8192, 9999}
    documents = [b"\xff" if index in failing else f"doc {index}" for index in range(10_000)]
    expected = single_outcomes(analyzer.normalize, documents)
    assert batch_outcomes(lambda docs, **kw: batch.normalize(analyzer, docs, **kw), documents,
                          threads=2) == expected
    # What the command uses: failures in place of results.
    kept = list(batch._run(lorvane._native.normalize, analyzer, documents, 3, keep_going=True))
    assert [type(item) if isinstance(item, Exception) else item for item in kept] == expected


def threads_now() -> int:
    """The OS threads of this process."""
    return len(os.listdir("/proc/self/task"))


def threads_back_to(count: int) -> int:
    """The OS threads of this process once they are down to ``count``, or
    after a second at most. A joined thread can stay listed in
    /proc/self/task for a moment after the join returns (the kernel wakes
    the joiner before it has removed the thread), so a count taken right
    after a run may see it; a thread still running is seen every time."""
    for _ in range(200):
        now = threads_now()
        if now <= count:
            return now
        time.sleep(0.005)
    return threads_now()


def rss_bytes() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


needs_proc = pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="needs /proc")


@needs_proc
def test_an_abandoned_batch_ends_its_threads() -> None:
    analyzer = EnglishAnalyzer()
    gc.collect()  # batches of earlier tests left to the collector
    before = threads_now()
    results = batch.analyze_terms(analyzer, itertools.repeat("running dogs"), threads=4)
    assert next(results) == ["run", "dog"]
    assert before < threads_now() <= before + min(4, batch.default_threads())
    del results
    assert threads_back_to(before) == before


@needs_proc
def test_a_batch_in_a_reference_cycle_is_collected() -> None:
    # The input holds the batch iterator that reads it: only the collector
    # can free the two, and it must see what the run holds to do so.
    class Source:
        results: Iterator[list[str]] | None = None

        def __iter__(self) -> Iterator[str]:
            return self

        def __next__(self) -> str:
            return "running dogs"

    gc.collect()
    before = threads_now()
    for _ in range(20):
        source = Source()
        source.results = batch.analyze_terms(EnglishAnalyzer(), source, threads=2)
        assert next(source.results) == ["run", "dog"]
        del source
    gc.collect()
    assert threads_back_to(before) == before


def _none_item(n: int) -> Iterator[object]:
    yield from ["x"] * n
    yield None


def _int_item(n: int) -> Iterator[object]:
    yield from ["x"] * n
    yield 42


def _lone_surrogate(n: int) -> Iterator[object]:
    yield from ["x"] * n
    yield "\ud800"


def _raising_input(n: int) -> Iterator[object]:
    yield from ["x"] * n
    raise KeyError("the input broke")


def _failing_document(n: int) -> Iterator[object]:
    yield from [b"x"] * n
    yield b"\xff"  # normalize with raw options: a result that is not UTF-8


def _consume_all(results: Iterator[object]) -> None:
    list(results)


def _consumer_raises(results: Iterator[object]) -> None:
    for index, _ in enumerate(results):
        if index == 300:
            raise LookupError("the consumer broke")


def _consumer_closes(results: Iterator[object]) -> None:
    next(results)
    results.close()  # type: ignore[attr-defined]
    raise LookupError("closed")


# (input, what the consumer does): every way a run can end early.
ENDINGS = [
    (_none_item, _consume_all),
    (_int_item, _consume_all),
    (_lone_surrogate, _consume_all),
    (_raising_input, _consume_all),
    (_failing_document, _consume_all),
    (_failing_document, _consumer_raises),
    (_failing_document, _consumer_closes),
]


@needs_proc
@pytest.mark.parametrize("threads", [1, 2])
@pytest.mark.parametrize(("documents", "consume"), ENDINGS,
                         ids=[f"{d.__name__}-{c.__name__}" for d, c in ENDINGS])
def test_a_failed_run_ends_its_threads_and_frees_its_parts_at_once(
        threads: int, documents: Callable[[int], Iterator[object]],
        consume: Callable[[Iterator[object]], None]) -> None:
    # Thousands of runs, with the collector off: what a failed run holds must
    # be gone when its exception reaches the caller, not at a later
    # collection.
    analyzer = EnglishAnalyzer(raw_options())

    def failing_run() -> None:
        # (pytest.raises would keep the exception in a cycle with this frame.)
        try:
            consume(batch.normalize(analyzer, documents(600), threads=threads))
        except Exception as error:  # noqa: BLE001 - checked by message
            assert re.search("document 600|broke|closed", str(error)), error
        else:
            pytest.fail("the run did not fail")

    gc.collect()
    threads_before = threads_now()
    was_enabled = gc.isenabled()
    gc.disable()
    try:
        for _ in range(100):  # warms up allocator pools and caches
            failing_run()
        rss_before = rss_bytes()
        objects_before = len(gc.get_objects())
        for _ in range(2000):
            failing_run()
            assert threads_back_to(threads_before) == threads_before
        # Nothing left for the collector (a run kept in a cycle leaves its
        # exception, traceback and frames), and no native memory: a leak of
        # 4 KiB a run would pass 8 MiB here.
        assert len(gc.get_objects()) - objects_before < 100
        assert rss_bytes() - rss_before < 8 << 20
    finally:
        if was_enabled:
            gc.enable()


@needs_proc
def test_a_failed_add_documents_leaves_no_threads_behind(tmp_path: Any) -> None:
    from lorvane.sqlite import SqliteIndex

    gc.collect()
    before = threads_now()
    with SqliteIndex(tmp_path / "index.db", create=True) as index:
        for _ in range(200):
            with pytest.raises(ValueError, match="^document 600 holds a lone surrogate"):
                index.add_documents(["dogs"] * 600 + ["\ud800"], threads=2)
            assert threads_back_to(before) == before
        assert len(index) == 0


@pytest.mark.parametrize("threads", [1, 2])
def test_large_documents_are_read_ahead_by_bytes(threads: int) -> None:
    # 1 MiB documents: the run holds a few MiB of documents and results per
    # thread, and one call into it converts about 1 MiB of results, so few
    # documents are read ahead of what was consumed.
    analyzer = EnglishAnalyzer()
    document = "cats dogs " * (1 << 17)
    pulled = 0

    def documents() -> Iterator[str]:
        nonlocal pulled
        while True:
            pulled += 1
            yield document

    results = batch.analyze_terms(analyzer, documents(), threads=threads)
    for consumed in range(1, 4):
        assert len(next(results)) == 1 << 18
        # 4 MiB of documents per thread in flight, one document a part.
        assert pulled <= consumed + 1 + 4 * min(threads, batch.default_threads())


@needs_proc
@pytest.mark.parametrize("threads", [3, 10**6, 2**63, 2**64, 10**100])
def test_thread_counts_beyond_the_cores_are_lowered(threads: int) -> None:
    analyzer = EnglishAnalyzer()
    before = threads_now()
    results = batch.analyze_terms(analyzer, itertools.repeat("running dogs"), threads=threads)
    assert list(itertools.islice(results, 50_000))[-1] == ["run", "dog"]
    assert threads_now() <= before + batch.default_threads()
    del results
    assert list(batch.normalize(analyzer, ["A", b"B"], threads=threads)) == ["a", "b"]


def test_thread_counts_that_are_not_positive_ints_are_refused() -> None:
    analyzer = EnglishAnalyzer()
    for value in (0, -1, -(2**64), -(10**100)):
        with pytest.raises(ValueError, match=f"^threads must be at least 1, not {value}$"):
            batch.analyze_terms(analyzer, ["a"], threads=value)
    for wrong, name in ((1.5, "float"), (True, "bool"), ("2", "str")):
        with pytest.raises(TypeError, match=f"^threads must be an int or None, not {name}$"):
            batch.analyze_terms(analyzer, ["a"], threads=wrong)  # type: ignore[arg-type]


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity"), reason="needs CPU affinity")
def test_default_threads_follow_the_cpu_affinity() -> None:
    allowed = os.sched_getaffinity(0)
    try:
        os.sched_setaffinity(0, {min(allowed)})
        assert batch.default_threads() == 1
        assert lorvane._native.default_threads() == 1
    finally:
        os.sched_setaffinity(0, allowed)
    assert batch.default_threads() == len(allowed)


def test_open_runs_end_before_the_interpreter_exits() -> None:
    # Runs still going at exit, one of them computing a large part: the
    # process ends normally.
    script = """
import itertools, lorvane
from lorvane import batch
analyzer = lorvane.EnglishAnalyzer()
kept = batch.analyze_terms(analyzer, itertools.repeat("running dogs"), threads=2)
next(kept)
large = batch.analyze_terms(analyzer, itertools.repeat("cats " * 50_000), threads=2)
next(large)
print("done")
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=300, check=False)
    assert (done.returncode, done.stdout, done.stderr) == (0, "done\n", "")


@pytest.mark.parametrize("threads", [1, 2])
def test_terms_stay_right_past_the_numbering_limit(threads: int) -> None:
    # Each thread numbers the terms it meets, starting again after 2**17
    # distinct ones; repeated and new terms on both sides of the restart.
    analyzer = EnglishAnalyzer()
    documents = [f"w{number} common w{number // 7}" for number in range(300_000)]
    expected = [analyzer.analyze_terms(document) for document in documents]
    assert list(batch.analyze_terms(analyzer, documents, threads=threads)) == expected
