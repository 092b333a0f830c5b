#!/usr/bin/env python3
"""Building a lorvane SQLite index (lorvane.sqlite) against an FTS5 table
tokenized by `porter unicode61` on the same documents: build time and
database size.

Two collections from the HTML manuals of Debian's python3.11-doc (read as
bench/make_typographic_corpus.py reads them):
  paragraphs  every paragraph-like element of the main text of each page,
              one document each (about 28,000 short documents);
  pages       the paragraphs of each page joined, pages of 10 kB or more
              (long documents, tens of kB each).

Each run builds a new database file in a temporary directory, 1000 documents
at a time (a transaction each for FTS5; lorvane's add_documents commits its
batches together, see lorvane.sqlite.COMMIT_INTERVAL), and closes it; the
time is wall and process CPU
time of the whole build (lorvane's analysis included), and the size is the
database file's size after closing. The median of --repeat runs is printed,
runs of the two alternating so that the machine's load falls on both. The
FTS5 peer stores the text alone (`fts5(text, tokenize = 'porter
unicode61')`); "lorvane" stores the text alone too (documents without a
source), "lorvane, keyed" gives every document a source (its key, e.g.
`library/os.html:12`), which lorvane keeps in an index to replace documents
by key; "fts5, sources" is the FTS5 table with the sources beside the text
(an UNINDEXED column: stored, but no index to find a document by it), the
least a keyed store holds.

    python3 bench/index_bench.py [--repeat 5] [--collection paragraphs|pages|both]
                                 [--threads N] [--json]
"""

from __future__ import annotations

import argparse
import json
import os
import sqlite3
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from make_typographic_corpus import DEFAULT_HTML_DIR, PACKAGE, paragraphs_of  # noqa: E402

LONG_DOCUMENT = 10_000
BATCH = 1000


def collections(html_dir: Path) -> dict[str, list[tuple[str, str]]]:
    """(text, source) documents of both collections."""
    paragraphs: list[tuple[str, str]] = []
    pages: list[tuple[str, str]] = []
    for path in sorted(html_dir.rglob("*.html")):
        name = str(path.relative_to(html_dir))
        if name.startswith("_") or "/_" in name:
            continue
        found = [text for text in paragraphs_of(path) if text.strip()]
        paragraphs += [(text, f"{name}:{number}") for number, text in enumerate(found, 1)]
        page = "\n\n".join(found)
        if len(page.encode("utf-8")) >= LONG_DOCUMENT:
            pages.append((page, name))
    return {"paragraphs": paragraphs, "pages": pages}


def lorvane_build(documents: list[tuple[str, str]], keyed: bool, threads: int | None):
    from lorvane.sqlite import SqliteIndex

    given = documents if keyed else [text for text, _ in documents]

    def build(path: Path) -> None:
        with SqliteIndex(path) as index:
            index.add_documents(given, batch_size=BATCH, threads=threads)
    return build


def fts5_build(documents: list[tuple[str, str]], keyed: bool = False):
    rows = documents if keyed else [(text,) for text, _ in documents]
    columns = "text, source UNINDEXED" if keyed else "text"
    insert = ("INSERT INTO documents (text, source) VALUES (?, ?)" if keyed
              else "INSERT INTO documents (text) VALUES (?)")

    def build(path: Path) -> None:
        connection = sqlite3.connect(path)
        connection.execute(
            f"CREATE VIRTUAL TABLE documents USING fts5({columns}, tokenize = 'porter unicode61')")
        for start in range(0, len(rows), BATCH):
            with connection:
                connection.executemany(insert, rows[start:start + BATCH])
        connection.close()
    return build


def measure(builds: dict[str, object], repeat: int) -> dict[str, dict[str, float]]:
    """Median wall and CPU seconds and the size in bytes of each build."""
    times: dict[str, list[tuple[float, float]]] = {name: [] for name in builds}
    sizes: dict[str, int] = {}
    for _ in range(repeat):
        for name, build in builds.items():
            with tempfile.TemporaryDirectory() as directory:
                path = Path(directory) / "index.db"
                wall, cpu = time.perf_counter(), time.process_time()
                build(path)  # type: ignore[operator]
                times[name].append((time.perf_counter() - wall, time.process_time() - cpu))
                sizes[name] = sum(f.stat().st_size for f in Path(directory).iterdir())
    return {name: {"wall_s": statistics.median(w for w, _ in runs),
                   "cpu_s": statistics.median(c for _, c in runs),
                   "bytes": float(sizes[name])}
            for name, runs in times.items()}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5, help="runs of each build (median)")
    parser.add_argument("--collection", choices=["paragraphs", "pages", "both"], default="both")
    parser.add_argument("--threads", type=int, default=None,
                        help="lorvane's analysis threads (default: all cores)")
    parser.add_argument("--html-dir", type=Path, default=DEFAULT_HTML_DIR)
    parser.add_argument("--json", action="store_true", help="print the figures as JSON")
    args = parser.parse_args()
    try:
        import lorvane.sqlite  # noqa: F401
    except ImportError:
        sys.exit("lorvane is not importable: run `pip install --no-build-isolation .` first")
    if not args.html_dir.is_dir():
        print(f"skipped: no {args.html_dir} (install Debian's {PACKAGE})")
        return 0
    found = collections(args.html_dir)
    names = ["paragraphs", "pages"] if args.collection == "both" else [args.collection]
    results = {}
    for name in names:
        documents = found[name]
        size = sum(len(text.encode("utf-8")) for text, _ in documents)
        figures = measure({
            "fts5 porter": fts5_build(documents),
            "lorvane": lorvane_build(documents, False, args.threads),
            "lorvane, keyed": lorvane_build(documents, True, args.threads),
            "fts5, sources": fts5_build(documents, keyed=True),
        }, args.repeat)
        results[name] = {"documents": len(documents), "text_bytes": size, "builds": figures}
        if args.json:
            continue
        print(f"\n{name}: {len(documents)} documents, {size / 1e6:.1f} MB of text; "
              f"SQLite {sqlite3.sqlite_version}; median of {args.repeat}, "
              f"{os.cpu_count()} cores")
        print("  build             wall s    CPU s   size MB   time x   size x")
        peer = figures["fts5 porter"]
        for build, figure in figures.items():
            print(f"  {build:<16} {figure['wall_s']:>7.2f} {figure['cpu_s']:>8.2f}"
                  f" {figure['bytes'] / 1e6:>9.2f} {figure['wall_s'] / peer['wall_s']:>8.2f}"
                  f" {figure['bytes'] / peer['bytes']:>8.2f}")
        keyed, stored = figures["lorvane, keyed"], figures["fts5, sources"]
        print(f"  lorvane, keyed against fts5, sources: time x {keyed['wall_s'] / stored['wall_s']:.2f},"
              f" size x {keyed['bytes'] / stored['bytes']:.2f}")
    if args.json:
        print(json.dumps(results, indent=2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
