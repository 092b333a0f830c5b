#!/usr/bin/env python3
"""What a reranker costs at each search: the wall time of
``SqliteIndex.search`` (limit 10) without a reranker and with the default
cross-encoder (``lorvane.reranking.CrossEncoder``, depth 20) on 1, 2 and 4
threads, median and 90th percentile over --queries queries, on the relevance
benchmark's collections (bench/relevance_collections.py: package
descriptions of about 370 characters, info nodes of about 3,000).

    python3 bench/rerank_bench.py [--queries 100] [--collections debian,info]
        [--threads 1,2,4]

Pin it to cores of its own (taskset) for figures that mean anything.
"""

from __future__ import annotations

import argparse
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import relevance_bench  # noqa: E402


def timings(index, queries: list[str]) -> list[float]:
    index.search(queries[0])  # the first search reads what later ones find cached
    result = []
    for query in queries:
        start = time.perf_counter()
        index.search(query, limit=10)
        result.append(time.perf_counter() - start)
    return result


def line(name: str, label: str, seconds: list[float]) -> str:
    ordered = sorted(seconds)
    p90 = ordered[int(0.9 * (len(ordered) - 1))]
    return (f"{name:8} {label:22} median {statistics.median(ordered) * 1000:7.1f} ms"
            f"  p90 {p90 * 1000:7.1f} ms")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--queries", type=int, default=100)
    parser.add_argument("--collections", default="debian,info")
    parser.add_argument("--threads", default="1,2,4")
    parser.add_argument("--cache", default=str(Path.home() / ".cache" / "lorvane-relevance"))
    parser.add_argument("--no-cache", action="store_true")
    args = parser.parse_args()
    # The relevance benchmark's own settings, so that its cached collections
    # are found.
    args.documents, args.seed = 20000, 7
    from lorvane.reranking import CrossEncoder
    from lorvane.sqlite import SqliteIndex

    for name in args.collections.split(","):
        collection = relevance_bench.load_collection(name, argparse.Namespace(
            **{**vars(args), "queries": 1000}))
        if collection is None:
            print(f"# {name}: source text not found, skipped", file=sys.stderr)
            continue
        queries = [query for query, _ in collection.queries[:args.queries]]
        with tempfile.TemporaryDirectory() as directory:
            index = SqliteIndex(Path(directory) / "index.db")
            index.add_documents(collection.documents)
            print(line(name, "without reranker", timings(index, queries)), flush=True)
            for threads in map(int, args.threads.split(",")):
                index.reranker = CrossEncoder(threads=threads)
                print(line(name, f"reranker, {threads} thread(s)", timings(index, queries)),
                      flush=True)
            index.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
