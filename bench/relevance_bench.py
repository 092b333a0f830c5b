#!/usr/bin/env python3
"""Retrieval quality of lorvane's search against the plain engines, on
known-item collections (bench/relevance_collections.py: Debian package
descriptions, info manuals, the Python documentation).

Every engine indexes the same documents and runs every query for its top 10:

* ``lorvane-sqlite``: ``lorvane.sqlite.SqliteIndex`` with its defaults, the
  query text given as it is (lorvane's query language);
* ``lorvane-tantivy``: ``lorvane.tantivy.TantivyIndex`` likewise;
* ``lorvane-semantic``: ``SqliteIndex`` made with embeddings
  (``lorvane.embeddings.DEFAULT_MODEL``), which fuses BM25 with the nearest
  vectors; skipped with a note when the packages of ``lorvane[semantic]``
  are missing (the model is fetched from Hugging Face at its first use);
* ``lorvane-tantivy-semantic``: ``TantivyIndex`` made with the same
  embeddings;
* ``lorvane-rerank``: ``SqliteIndex`` with its defaults, searched with the
  default cross-encoder (``lorvane.reranking.CrossEncoder``), which orders
  the best 20 hits;
* ``lorvane-semantic-rerank``: ``lorvane-semantic`` with that reranker;
* ``fts5``: SQLite FTS5 with ``tokenize='porter unicode61'``, ranked by
  ``bm25``;
* ``tantivy``: tantivy's ``en_stem`` tokenizer;
* ``whoosh``: whoosh's ``StemmingAnalyzer``, ranked by ``BM25F``.

The peers get the OR of the query's words (runs of letters and digits), so
no query syntax of theirs comes into play; all rank by BM25 with k1 = 1.2
and b = 0.75 (the fixed values of FTS5 and tantivy, set for whoosh).

Metrics per engine: MRR@10 (mean of 1/rank of the right document, 0 when it
is not in the top 10), success@1 and success@10. For lorvane's engines, the
difference of MRR@10 to each peer with a paired bootstrap 95% interval
(2,000 resamples of the queries, fixed seed): an interval above 0 means
lorvane is better with 95% confidence.

    python3 bench/relevance_bench.py [--queries 1000] [--documents 20000]
        [--collections debian,info,pydoc] [--engines ...] [--json FILE]

``--without CHANGE`` runs lorvane with one of its search bridge's steps
turned off, to show that step's share: ``dashes`` (lone dashes and option
names read as words), ``apostrophes`` (typographic apostrophes unified),
``compounds`` (compound terms indexed by their parts), ``words`` (the words
of split and compound query words also searched one by one), ``lead`` (the
best hits ranked again by how much of the query their leads hold).

Collections are cached (``--cache``, default ~/.cache/lorvane-relevance),
keyed by their parameters; ``--no-cache`` rebuilds them. A peer whose
package is missing (pip install tantivy whoosh) is skipped with a note.
"""

from __future__ import annotations

import argparse
import json
import os
import random
import re
import sqlite3
import sys
import tempfile
import time
from collections.abc import Callable
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import relevance_collections  # noqa: E402
from relevance_collections import Collection  # noqa: E402

TOP = 10
WORDS = re.compile(r"[^\W_]+")


def query_words(query: str) -> list[str]:
    return WORDS.findall(query)


# ---------------------------------------------------------------------------
# Engines: make(documents, directory) returns search(query) -> document indices


def lorvane_sqlite(documents: list[str], directory: Path) -> Callable[[str], list[int]]:
    from lorvane.sqlite import SqliteIndex

    index = SqliteIndex(directory / "lorvane.db")
    index.add_documents(documents)
    return lambda query: [hit.doc_id - 1 for hit in index.search(query, limit=TOP)]


def lorvane_semantic(documents: list[str], directory: Path) -> Callable[[str], list[int]]:
    from lorvane.embeddings import DEFAULT_MODEL
    from lorvane.sqlite import SqliteIndex

    index = SqliteIndex(directory / "lorvane.db", embeddings=DEFAULT_MODEL)
    index.add_documents(documents)
    return lambda query: [hit.doc_id - 1 for hit in index.search(query, limit=TOP)]


def lorvane_rerank(documents: list[str], directory: Path) -> Callable[[str], list[int]]:
    from lorvane.reranking import CrossEncoder
    from lorvane.sqlite import SqliteIndex

    index = SqliteIndex(directory / "lorvane.db", reranker=CrossEncoder())
    index.add_documents(documents)
    return lambda query: [hit.doc_id - 1 for hit in index.search(query, limit=TOP)]


def lorvane_semantic_rerank(documents: list[str],
                            directory: Path) -> Callable[[str], list[int]]:
    from lorvane.embeddings import DEFAULT_MODEL
    from lorvane.reranking import CrossEncoder
    from lorvane.sqlite import SqliteIndex

    index = SqliteIndex(directory / "lorvane.db", embeddings=DEFAULT_MODEL,
                        reranker=CrossEncoder())
    index.add_documents(documents)
    return lambda query: [hit.doc_id - 1 for hit in index.search(query, limit=TOP)]


def lorvane_tantivy_semantic(documents: list[str],
                            directory: Path) -> Callable[[str], list[int]]:
    from lorvane.embeddings import DEFAULT_MODEL
    from lorvane.tantivy import TantivyIndex

    index = TantivyIndex(directory / "lorvane-tantivy", embeddings=DEFAULT_MODEL)
    index.add_documents(documents)
    return lambda query: [hit.doc_id - 1 for hit in index.search(query, limit=TOP)]


def lorvane_tantivy(documents: list[str], directory: Path) -> Callable[[str], list[int]]:
    from lorvane.tantivy import TantivyIndex

    index = TantivyIndex(directory / "lorvane-tantivy")
    index.add_documents(documents)
    return lambda query: [hit.doc_id - 1 for hit in index.search(query, limit=TOP)]


def fts5(documents: list[str], directory: Path) -> Callable[[str], list[int]]:
    connection = sqlite3.connect(directory / "fts5.db")
    connection.execute("CREATE VIRTUAL TABLE d USING fts5(body, tokenize='porter unicode61')")
    with connection:
        connection.executemany("INSERT INTO d (rowid, body) VALUES (?, ?)",
                               ((index + 1, text) for index, text in enumerate(documents)))

    def search(query: str) -> list[int]:
        words = query_words(query)
        if not words:
            return []
        expression = " OR ".join('"' + word + '"' for word in words)
        rows = connection.execute(
            "SELECT rowid FROM d WHERE d MATCH ? ORDER BY bm25(d), rowid LIMIT ?",
            (expression, TOP))
        return [rowid - 1 for (rowid,) in rows]

    return search


def tantivy_peer(documents: list[str], directory: Path) -> Callable[[str], list[int]]:
    import tantivy

    builder = tantivy.SchemaBuilder()
    builder.add_unsigned_field("id", stored=True, indexed=True, fast=True)
    builder.add_text_field("body", stored=False, tokenizer_name="en_stem")
    schema = builder.build()
    os.makedirs(directory / "tantivy")
    index = tantivy.Index(schema, path=str(directory / "tantivy"))
    writer = index.writer(num_threads=1)
    for number, text in enumerate(documents):
        document = tantivy.Document()
        document.add_unsigned("id", number)
        document.add_text("body", text)
        writer.add_document(document)
    writer.commit()
    writer.wait_merging_threads()
    index.reload()
    searcher = index.searcher()

    def search(query: str) -> list[int]:
        words = query_words(query)
        if not words:
            return []
        # The words alone, lower-cased (as en_stem does) so that none is
        # read as an operator (AND, OR, IN): the parser's default is OR.
        parsed = index.parse_query(" ".join(words).lower(), ["body"])
        hits = searcher.search(parsed, TOP).hits
        return [int(searcher.doc(address)["id"][0]) for _, address in hits]

    return search


def whoosh_peer(documents: list[str], directory: Path) -> Callable[[str], list[int]]:
    import warnings

    warnings.filterwarnings("ignore", category=SyntaxWarning)
    from whoosh import fields, index, qparser, scoring
    from whoosh.analysis import StemmingAnalyzer

    schema = fields.Schema(id=fields.NUMERIC(stored=True),
                           body=fields.TEXT(analyzer=StemmingAnalyzer()))
    os.makedirs(directory / "whoosh")
    store = index.create_in(str(directory / "whoosh"), schema)
    writer = store.writer(limitmb=512)
    for number, text in enumerate(documents):
        writer.add_document(id=number, body=text)
    writer.commit()
    searcher = store.searcher(weighting=scoring.BM25F(B=0.75, K1=1.2))
    parser = qparser.QueryParser("body", schema, group=qparser.OrGroup)

    def search(query: str) -> list[int]:
        words = query_words(query)
        if not words:
            return []
        parsed = parser.parse(" ".join(words))
        return [hit["id"] for hit in searcher.search(parsed, limit=TOP)]

    return search


ENGINES: dict[str, Callable[[list[str], Path], Callable[[str], list[int]]]] = {
    "lorvane-sqlite": lorvane_sqlite,
    "lorvane-tantivy": lorvane_tantivy,
    "lorvane-semantic": lorvane_semantic,
    "lorvane-tantivy-semantic": lorvane_tantivy_semantic,
    "lorvane-rerank": lorvane_rerank,
    "lorvane-semantic-rerank": lorvane_semantic_rerank,
    "fts5": fts5,
    "tantivy": tantivy_peer,
    "whoosh": whoosh_peer,
}
LORVANE = ("lorvane-sqlite", "lorvane-tantivy", "lorvane-semantic", "lorvane-tantivy-semantic",
           "lorvane-rerank", "lorvane-semantic-rerank")


# ---------------------------------------------------------------------------
# Metrics


def reciprocal_ranks(search: Callable[[str], list[int]], collection: Collection) -> list[float]:
    result = []
    for query, target in collection.queries:
        ranked = search(query)[:TOP]
        result.append(1.0 / (ranked.index(target) + 1) if target in ranked else 0.0)
    return result


def bootstrap_interval(ours: list[float], theirs: list[float], resamples: int = 2000,
                       seed: int = 1) -> tuple[float, float]:
    """95% interval of mean(ours - theirs) over resamples of the queries."""
    differences = [a - b for a, b in zip(ours, theirs, strict=True)]
    count = len(differences)
    rng = random.Random(seed)
    means = []
    for _ in range(resamples):
        total = 0.0
        for _ in range(count):
            total += differences[rng.randrange(count)]
        means.append(total / count)
    means.sort()
    return means[int(0.025 * resamples)], means[int(0.975 * resamples) - 1]


def summary(ranks: list[float]) -> dict[str, float]:
    count = len(ranks) or 1
    return {"mrr10": sum(ranks) / count,
            "success1": sum(1 for rank in ranks if rank == 1.0) / count,
            "success10": sum(1 for rank in ranks if rank > 0.0) / count}


# ---------------------------------------------------------------------------


def load_collection(name: str, args: argparse.Namespace) -> Collection | None:
    key = f"{name}-q{args.queries}-d{args.documents}-s{args.seed}.json"
    cache = Path(args.cache) / key
    if not args.no_cache and cache.exists():
        data = json.loads(cache.read_text(encoding="utf-8"))
        return Collection(name, data["documents"], [tuple(q) for q in data["queries"]],
                          data["note"])
    collection = relevance_collections.BUILDERS[name](args.queries, args.documents, args.seed)
    if collection is not None:
        cache.parent.mkdir(parents=True, exist_ok=True)
        cache.write_text(json.dumps({"documents": collection.documents,
                                     "queries": collection.queries,
                                     "note": collection.note}), encoding="utf-8")
    return collection


def without(change: str) -> None:
    """Turns one step of lorvane's search bridge off in this process."""
    import lorvane.lead_ranking
    import lorvane.search
    import lorvane.sqlite
    import lorvane.tantivy

    modules = (lorvane.sqlite, lorvane.tantivy)
    if change == "dashes":
        lorvane.search.prepare_query_text = lambda text, stop_word=None: text
    elif change == "apostrophes":
        for module in (lorvane.search, *modules):
            module.unify_term = lambda term: term  # type: ignore[attr-defined]
    elif change == "compounds":
        lorvane.search.CompoundParts.is_candidate = staticmethod(lambda term: False)
    elif change == "words":
        lorvane.search.QueryRules._with_words = lambda self, tree, own_terms=False: tree
    elif change == "lead":
        lorvane.lead_ranking.LEAD_WEIGHT = 0.0
    else:
        raise SystemExit(
            f"unknown change {change!r}: dashes, apostrophes, compounds, words or lead")


def table_rows(name: str, ranks_of: dict[str, list[float]]) -> list[list[str]]:
    """One table row per engine; lorvane's rows with the MRR difference to
    each peer and its bootstrap interval."""
    peers = [engine for engine in ranks_of if not engine.startswith("lorvane")]
    rows = []
    for engine, ranks in ranks_of.items():
        figures = summary(ranks)
        row = [name, engine, f"{figures['mrr10']:.3f}", f"{figures['success1']:.3f}",
               f"{figures['success10']:.3f}"]
        if engine.startswith("lorvane"):
            for peer in peers:
                low, high = bootstrap_interval(ranks, ranks_of[peer])
                difference = figures["mrr10"] - summary(ranks_of[peer])["mrr10"]
                row.append(f"{peer} {difference:+.3f} [{low:+.3f}, {high:+.3f}]")
        rows.append(row)
    return rows


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--queries", type=int, default=1000, help="queries per collection")
    parser.add_argument("--documents", type=int, default=20000,
                        help="at most this many documents per collection")
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--collections", default=",".join(relevance_collections.BUILDERS))
    parser.add_argument("--engines", default=",".join(ENGINES))
    parser.add_argument("--cache", default=os.path.join(
        os.environ.get("XDG_CACHE_HOME", os.path.expanduser("~/.cache")), "lorvane-relevance"))
    parser.add_argument("--no-cache", action="store_true")
    parser.add_argument("--json", metavar="FILE", help="write the per-query ranks here")
    parser.add_argument("--without", metavar="CHANGE", action="append", default=[],
                        help="turn a step of lorvane's search off (repeatable)")
    parser.add_argument("--label", default="",
                        help="added to the names of lorvane's engines in the table and JSON")
    parser.add_argument("--load", metavar="FILE", action="append", default=[],
                        help="add the ranks of an earlier --json run to the table "
                             "(with --engines '' to run nothing)")
    args = parser.parse_args()
    for change in args.without:
        without(change)

    engines = [name for name in args.engines.split(",") if name]
    results: dict[str, dict[str, list[float]]] = {}
    for path in args.load:
        for name, ranks in json.loads(Path(path).read_text(encoding="utf-8")).items():
            results.setdefault(name, {}).update(ranks)
    rows = []
    for name in args.collections.split(","):
        if not engines:
            if name in results:
                rows += table_rows(name, results[name])
            continue
        collection = load_collection(name, args)
        if collection is None:
            print(f"# {name}: source text not found, skipped", file=sys.stderr)
            continue
        print(f"# {name}: {len(collection.documents)} documents, {len(collection.queries)} "
              f"queries ({collection.note})", file=sys.stderr)
        results.setdefault(name, {})
        for engine in engines:
            with tempfile.TemporaryDirectory() as directory:
                started = time.perf_counter()
                try:
                    search = ENGINES[engine](collection.documents, Path(directory))
                except ImportError as error:
                    print(f"#   {engine}: skipped ({error})", file=sys.stderr)
                    continue
                built = time.perf_counter()
                ranks = reciprocal_ranks(search, collection)
                done = time.perf_counter()
            label = engine + args.label if engine in LORVANE else engine
            results[name][label] = ranks
            print(f"#   {label}: indexed in {built - started:.1f} s, searched in "
                  f"{done - built:.1f} s", file=sys.stderr)

        rows += table_rows(name, results[name])

    width = max([len(row[1]) for row in rows] + [16])
    print(f"{'collection':<10} {'engine':<{width}} {'MRR@10':>6} {'S@1':>6} {'S@10':>6}  "
          "MRR difference to peer [bootstrap 95%]")
    for row in rows:
        print(f"{row[0]:<10} {row[1]:<{width}} {row[2]:>6} {row[3]:>6} {row[4]:>6}  "
              + "  ".join(row[5:]))
    if args.json:
        Path(args.json).write_text(json.dumps(results), encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
