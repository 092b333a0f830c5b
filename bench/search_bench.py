#!/usr/bin/env python3
"""Full-text indexing and search with lorvane's SQLite index
(lorvane.sqlite), against SQLite FTS5's own `porter` tokenizer on the same
text, and lorvane's tantivy index when the tantivy package is installed.

The corpus is the English fortune files (Debian package `fortunes`) split at
'%' lines into documents, once through, as python_bench.py and the C++
benchmarks read them; LORVANE_BENCH_CORPUS names another directory.

Indexing: documents/s and MB/s (MB = 2**20 bytes of the documents' UTF-8
text) over wall time and over process CPU time, best of --repeat runs, each
into a new database file in a temporary directory, 1000 documents per
transaction. The FTS5 peer stores the same text in an FTS5 table tokenized
by `porter unicode61` (FTS5's English stemming) and nothing else; lorvane's
index stores the analysed terms, the text and a source column.

Queries: --queries queries made from the corpus with a fixed seed (single
words, two words, a required word with an optional one, a two-word phrase,
a word with an excluded one), each run once through `SqliteIndex.search`
(limit 10: analysis, the FTS5 query, reading the hits and highlighting them)
after one warm-up pass; wall-time latency median and 99th percentile. The
FTS5 peer runs the same words as an FTS5 query with `ORDER BY rank LIMIT 10`
and its `highlight()` function.

    python3 bench/search_bench.py [--repeat 3] [--queries 1000]
"""

from __future__ import annotations

import argparse
import random
import re
import sqlite3
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from python_bench import corpus_directory, english_documents  # noqa: E402

MIB = 1 << 20
WORD = re.compile(r"[A-Za-z]{4,}")


def timed(run):
    wall, cpu = time.perf_counter(), time.process_time()
    run()
    return time.perf_counter() - wall, time.process_time() - cpu


def best_of(repeat, make_run):
    """Best (wall, cpu) of `repeat` runs; make_run(directory) returns the
    function to time, so that setting up is not timed."""
    best = None
    for _ in range(repeat):
        with tempfile.TemporaryDirectory() as directory:
            result = timed(make_run(Path(directory)))
        if best is None or result[0] < best[0]:
            best = result
    return best


def lorvane_indexing(documents):
    from lorvane.sqlite import SqliteIndex

    def make_run(directory):
        index = SqliteIndex(directory / "lorvane.db")

        def run():
            index.add_documents(documents, batch_size=1000)
            index.close()
        return run
    return make_run


def fts5_porter_indexing(documents):
    def make_run(directory):
        connection = sqlite3.connect(directory / "porter.db")
        connection.execute(
            "CREATE VIRTUAL TABLE documents USING fts5(text, tokenize = 'porter unicode61')")

        def run():
            for start in range(0, len(documents), 1000):
                with connection:
                    connection.executemany("INSERT INTO documents (text) VALUES (?)",
                                           [(d,) for d in documents[start:start + 1000]])
            connection.close()
        return run
    return make_run


def tantivy_indexing(documents):
    from lorvane.tantivy import TantivyIndex

    def make_run(directory):
        index = TantivyIndex(directory / "tantivy")
        return lambda: index.add_documents(documents, batch_size=1000)
    return make_run


def porter_table(path, documents):
    """A connection to a new database at `path` whose FTS5 table `documents`,
    tokenized by `porter unicode61`, holds `documents`."""
    connection = sqlite3.connect(path)
    connection.execute(
        "CREATE VIRTUAL TABLE documents USING fts5(text, tokenize = 'porter unicode61')")
    with connection:
        connection.executemany("INSERT INTO documents (text) VALUES (?)",
                               [(d,) for d in documents])
    return connection


def make_queries(documents, count, seed=7):
    """(lorvane query, FTS5 query) pairs from words of the corpus."""
    rng = random.Random(seed)
    queries = []
    while len(queries) < count:
        words = WORD.findall(rng.choice(documents))
        if len(words) < 3:
            continue
        i = rng.randrange(len(words) - 1)
        a, b = words[i].lower(), words[i + 1].lower()
        c = rng.choice(words).lower()
        shape = len(queries) % 5
        lorvane_query, fts5_query = [
            (a, f'"{a}"'),
            (f"{a} {c}", f'"{a}" OR "{c}"'),
            # +a c: documents with a, those with c too ranked higher; FTS5
            # has no optional operator, and "a" AND "c" would be another,
            # cheaper query that drops the documents without c.
            (f"+{a} {c}", f'"{a}" AND ("{a}" OR "{c}")'),
            (f'"{a} {b}"', f'"{a} {b}"'),
            (f"{a} -{c}" if c != a else a, f'"{a}" NOT "{c}"' if c != a else f'"{a}"'),
        ][shape]
        queries.append((lorvane_query, fts5_query))
    return queries


def percentiles(latencies):
    ordered = sorted(latencies)
    p99 = ordered[min(len(ordered) - 1, int(round(0.99 * (len(ordered) - 1))))]
    return statistics.median(ordered) * 1e3, p99 * 1e3


def query_latency(run, queries):
    for query in queries:  # warm-up: page cache, statement cache
        run(query)
    latencies = []
    for query in queries:
        start = time.perf_counter()
        run(query)
        latencies.append(time.perf_counter() - start)
    return percentiles(latencies)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3, help="indexing runs (best is kept)")
    parser.add_argument("--queries", type=int, default=1000, help="number of queries")
    args = parser.parse_args()

    try:
        import lorvane.sqlite  # noqa: F401
    except ImportError:
        sys.exit("lorvane is not importable: run `pip install --no-build-isolation .` first")
    documents = english_documents()
    if not documents:
        print(f"skipped: no English fortune files under {corpus_directory()} (install "
              "Debian's fortunes package, or set LORVANE_BENCH_CORPUS to their directory)")
        return 0
    size = sum(len(d.encode("utf-8")) for d in documents)
    print(f"corpus: {len(documents)} documents, {size / MIB:.2f} MiB; "
          f"SQLite {sqlite3.sqlite_version}; best of {args.repeat}")

    print("\nindexing                       docs/s (wall)   MB/s (wall)   docs/s (CPU)   MB/s (CPU)")
    runs = [("lorvane (SQLite FTS5)", lorvane_indexing(documents)),
            ("FTS5 porter tokenizer", fts5_porter_indexing(documents))]
    try:
        import tantivy  # noqa: F401
        runs.append(("lorvane (tantivy)", tantivy_indexing(documents)))
    except ImportError:
        print("  (tantivy not installed: its index is not measured)")
    for name, make_run in runs:
        wall, cpu = best_of(args.repeat, make_run)
        print(f"  {name:<26} {len(documents) / wall:>12,.0f} {size / MIB / wall:>13.2f}"
              f" {len(documents) / cpu:>14,.0f} {size / MIB / cpu:>12.2f}")

    queries = make_queries(documents, args.queries)
    print(f"\nquery latency, {len(queries)} queries, limit 10    median ms      p99 ms")
    from lorvane.sqlite import SqliteIndex
    with tempfile.TemporaryDirectory() as directory:
        index = SqliteIndex(Path(directory) / "lorvane.db")
        index.add_documents(documents)
        median, p99 = query_latency(lambda q: index.search(q[0], limit=10), queries)
        print(f"  lorvane search (with highlighting)         {median:>9.3f} {p99:>11.3f}")
        index.close()

        connection = porter_table(Path(directory) / "porter.db", documents)
        statement = ("SELECT rowid, rank, highlight(documents, 0, '**', '**') FROM documents "
                     "WHERE documents MATCH ? ORDER BY rank LIMIT 10")
        median, p99 = query_latency(
            lambda q: connection.execute(statement, (q[1],)).fetchall(), queries)
        print(f"  FTS5 porter (with highlight())             {median:>9.3f} {p99:>11.3f}")
        connection.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
