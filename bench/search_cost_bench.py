#!/usr/bin/env python3
"""What search costs as its input grows: highlighting and snippets of huge
documents, queries of many repeated words, and search latency with snippets
against SQLite FTS5 with `porter unicode61` on paragraphs and on long
documents.

Linear costs (each figure the median of --repeat runs):

* matches: one document holding N matches of the query word among filler
  words (N = 10,000 and 100,000); the time of `SqliteIndex.search` with
  limit 1 (analysis of the query, FTS5, highlighting the hit) plus its
  snippet. Linear when the 100k figure is about ten times the 10k one.
* repeated words: a query of one word written N times (2,000 and 20,000)
  against a small index; the time of `SqliteIndex.search`.
* huge document: one document of --huge-mib MiB of text with one match;
  the time of the search and its snippet, and the peak of memory traced by
  tracemalloc during one more run (Python objects only).

Latency: --queries queries made from the corpus with a fixed seed (one
word, two words, a required and an optional word, a two-word phrase, a
word with an excluded one), run once after a warm-up pass through
`SqliteIndex.search` with limit 10 and the snippet of each hit, and as FTS5
queries on a table tokenized by `porter unicode61` with `ORDER BY rank
LIMIT 10` and FTS5's `snippet()`; wall-time median and 99th percentile, on
paragraphs (blocks between blank lines) and on whole files (long
documents) of the Python documentation's reST sources (Debian package
python3.11-doc; LORVANE_BENCH_PYDOC names another directory of text
files).

    python3 bench/search_cost_bench.py [--repeat 3] [--queries 500] [--huge-mib 10]
"""

from __future__ import annotations

import argparse
import glob
import os
import re
import sqlite3
import statistics
import sys
import tempfile
import time
import tracemalloc
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from search_bench import make_queries, porter_table, query_latency  # noqa: E402

PYDOC = os.environ.get("LORVANE_BENCH_PYDOC", "/usr/share/doc/python3.11/html/_sources")
FILLER = "alpha beta gamma delta epsilon zeta eta theta iota kappa".split()


def median_time(repeat, run):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def search_and_snippets(index, query, limit):
    for hit in index.search(query, limit=limit):
        hit.snippet()


def matches_figures(directory, repeat):
    from lorvane.sqlite import SqliteIndex

    print("\nmatches in one document      search + snippet (s)")
    results = {}
    for count in (10_000, 100_000):
        words = [FILLER[n % len(FILLER)] for n in range(count * 3)]
        words[::3] = ["needle"] * count
        with SqliteIndex(directory / f"matches{count}.db") as index:
            index.add_documents([" ".join(words)])
            results[count] = median_time(repeat, lambda: search_and_snippets(index, "needle", 1))
        print(f"  {count:>9,} matches             {results[count]:>10.3f}")
    print(f"  ratio 100k / 10k              {results[100_000] / results[10_000]:>10.1f}")


def repeated_figures(directory, repeat):
    from lorvane.sqlite import SqliteIndex

    print("\nrepeated query words         search (s)")
    results = {}
    with SqliteIndex(directory / "repeated.db") as index:
        index.add_documents([f"needle and {FILLER[n % 10]} number {n}" for n in range(1000)])
        for count in (2_000, 20_000):
            query = " ".join(["needle"] * count)
            results[count] = median_time(repeat, lambda q=query: index.search(q, limit=10))
            print(f"  {count:>9,} words               {results[count]:>10.3f}")
    print(f"  ratio 20k / 2k                {results[20_000] / results[2_000]:>10.1f}")


def huge_figures(directory, mib, repeat):
    from lorvane.sqlite import SqliteIndex

    words = [FILLER[n % len(FILLER)] for n in range(mib * (1 << 20) // 6)]
    words[len(words) // 2] = "needle"
    text = " ".join(words)
    with SqliteIndex(directory / "huge.db") as index:
        index.add_documents([text])
        elapsed = median_time(repeat, lambda: search_and_snippets(index, "needle", 1))
        # A second run for the memory: tracing slows every allocation.
        tracemalloc.start()
        search_and_snippets(index, "needle", 1)
        peak = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
    print(f"\nhuge document, {len(text) / (1 << 20):.1f} MiB, one match")
    print(f"  search + snippet              {elapsed:>10.3f} s")
    print(f"  traced memory peak            {peak / (1 << 20):>10.1f} MiB")


def pydoc_texts():
    """(paragraphs, files) of the documentation sources; ([], []) without them."""
    files = []
    for path in sorted(glob.glob(os.path.join(PYDOC, "**", "*.txt"), recursive=True)):
        with open(path, encoding="utf-8", errors="replace") as stream:
            files.append(stream.read())
    paragraphs = [block.strip() for text in files for block in re.split(r"\n\s*\n", text)
                  if len(block.strip()) >= 40]
    long_files = [text for text in files if len(text) >= 10_000]
    return paragraphs, long_files


def latency_figures(directory, name, documents, queries):
    from lorvane.sqlite import SqliteIndex

    size = sum(len(document) for document in documents)
    print(f"\n{name}: {len(documents):,} documents, {size / (1 << 20):.1f} MiB, "
          f"{len(queries)} queries, limit 10          median ms      p99 ms")
    with SqliteIndex(directory / f"{name}.db") as index:
        index.add_documents(documents)
        median, p99 = query_latency(lambda q: search_and_snippets(index, q[0], 10), queries)
        print(f"  lorvane search + snippets                  {median:>9.3f} {p99:>11.3f}")
    connection = porter_table(directory / f"{name}-porter.db", documents)
    statement = ("SELECT rowid, rank, snippet(documents, 0, '**', '**', '…', 24) FROM documents "
                 "WHERE documents MATCH ? ORDER BY rank LIMIT 10")
    median, p99 = query_latency(lambda q: connection.execute(statement, (q[1],)).fetchall(),
                                queries)
    print(f"  FTS5 porter unicode61 + snippet()          {median:>9.3f} {p99:>11.3f}")
    connection.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3, help="runs of each linear figure")
    parser.add_argument("--queries", type=int, default=500, help="queries per latency figure")
    parser.add_argument("--huge-mib", type=int, default=10, help="size of the huge document")
    parser.add_argument("--only", choices=["linear", "latency"], help="one half of the figures")
    args = parser.parse_args()
    try:
        import lorvane.sqlite  # noqa: F401
    except ImportError:
        sys.exit("lorvane is not importable: run `pip install --no-build-isolation .` first")
    print(f"SQLite {sqlite3.sqlite_version}; medians of {args.repeat} runs")
    with tempfile.TemporaryDirectory() as name:
        directory = Path(name)
        if args.only != "latency":
            matches_figures(directory, args.repeat)
            repeated_figures(directory, args.repeat)
            huge_figures(directory, args.huge_mib, args.repeat)
        if args.only == "linear":
            return 0
        paragraphs, files = pydoc_texts()
        if not paragraphs:
            print(f"\nlatency skipped: no text files under {PYDOC} (install python3.11-doc "
                  "or set LORVANE_BENCH_PYDOC)")
            return 0
        latency_figures(directory, "paragraphs", paragraphs,
                        make_queries(paragraphs, args.queries))
        latency_figures(directory, "files", files, make_queries(files, args.queries))
    return 0


if __name__ == "__main__":
    sys.exit(main())
