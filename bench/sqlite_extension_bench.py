#!/usr/bin/env python3
"""The SQLite extension's FTS5 tokenizer `lorvane` against FTS5's own
`porter unicode61`, in one sqlite3 shell process (Debian's `sqlite3`).

The corpus is the English fortune files once through (as python_bench.py
reads them), copied into a plain table `src` first; --corpus FILE takes the
documents of FILE instead, paragraphs between lines holding a single `%`
(as bench/make_typographic_corpus.py writes them), and may be given several
times (`fortunes` names the fortune files), the documents one after the
other. Indexing: the time of
`INSERT INTO t SELECT body FROM src` into a new FTS5 table with each
tokenizer, the two alternating, --repeat times each; the shell's `.timer`
gives real and user time. Queries: --queries words drawn from the corpus
with a fixed seed, each run as `SELECT snippet(...) ... WHERE t MATCH x
ORDER BY rank LIMIT 10` (summed, so that one number is printed), where x is `lorvane_query(word)` on the lorvane
table and the word as an FTS5 string on the porter table; the time of the
whole batch divided by the number of queries, per repeat. Medians are
reported. With --instructions, each table is also filled once in a shell
under valgrind's callgrind, and the instructions of the whole shell process
are printed (the extension's one-time costs included): steadier than wall
time on a shared machine.

    python3 bench/sqlite_extension_bench.py [--repeat 5] [--queries 500] [--extension PATH]
        [--instructions] [--corpus fortunes|FILE ...]
"""

from __future__ import annotations

import argparse
import random
import re
import sqlite3
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from python_bench import english_documents  # noqa: E402

TIMER = re.compile(r"Run Time: real ([0-9.]+) user ([0-9.]+) sys ([0-9.]+)")
WORD = re.compile(r"[A-Za-z]{4,}")


def file_documents(path: str) -> list[str]:
    """The paragraphs of `path` between lines holding a single '%'."""
    text = Path(path).read_text(encoding="utf-8")
    return [part.strip("\n") for part in re.split(r"^%\n", text, flags=re.M) if part.strip()]


def default_extension() -> str:
    from lorvane.sqlite import extension_path

    return extension_path()


def run_shell(database: Path, extension: str, sql: str) -> list[tuple[float, float]]:
    """(real, user) seconds of each statement that the script times."""
    script = f".load '{extension}'\n{sql}"
    result = subprocess.run(["sqlite3", "-batch", str(database)], input=script,
                            capture_output=True, text=True, check=True)
    if result.stderr:
        raise RuntimeError(result.stderr)
    return [(float(m.group(1)), float(m.group(2))) for m in TIMER.finditer(result.stdout)]


COLLECTED = re.compile(r"Collected : ([0-9]+)")


def shell_instructions(database: Path, extension: str, sql: str) -> int:
    """Instructions of one sqlite3 shell process running `sql`, by callgrind."""
    script = f".load '{extension}'\n{sql}"
    result = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                             "sqlite3", "-batch", str(database)], input=script,
                            capture_output=True, text=True, check=True)
    found = COLLECTED.search(result.stderr)
    if found is None:
        raise RuntimeError(result.stderr)
    return int(found.group(1))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--queries", type=int, default=500)
    parser.add_argument("--extension", default=None)
    parser.add_argument("--instructions", action="store_true",
                        help="also count the instructions of filling each table (valgrind)")
    parser.add_argument("--corpus", action="append", default=None,
                        help="'fortunes' or a file of paragraphs between '%%' lines (repeatable)")
    args = parser.parse_args()
    extension = args.extension or default_extension()
    documents = [document for name in args.corpus or ["fortunes"]
                 for document in (english_documents() if name == "fortunes"
                                  else file_documents(name))]
    if not documents:
        print("no corpus: install Debian's fortunes", file=sys.stderr)
        return 1
    size = sum(len(text.encode()) for text in documents)
    words = sorted({w.lower() for text in documents for w in WORD.findall(text)})
    queries = random.Random(7).sample(words, min(args.queries, len(words)))
    tokenizers = {"lorvane": "lorvane", "porter": "porter unicode61"}

    with tempfile.TemporaryDirectory() as directory:
        database = Path(directory) / "bench.db"
        with sqlite3.connect(database) as connection:
            connection.execute("CREATE TABLE src (body TEXT)")
            connection.executemany("INSERT INTO src VALUES (?)", [(d,) for d in documents])
        index_times: dict[str, list[tuple[float, float]]] = {name: [] for name in tokenizers}
        for _ in range(args.repeat):
            for name, tokenize in tokenizers.items():
                sql = (f"PRAGMA synchronous = OFF;\nDROP TABLE IF EXISTS {name};\n"
                       f"CREATE VIRTUAL TABLE {name} USING fts5(body, tokenize='{tokenize}');\n"
                       f".timer on\nINSERT INTO {name} SELECT body FROM src;\n")
                index_times[name] += run_shell(database, extension, sql)
        instructions: dict[str, int] = {}
        if args.instructions:
            for name, tokenize in tokenizers.items():
                sql = (f"PRAGMA synchronous = OFF;\nDROP TABLE IF EXISTS {name};\n"
                       f"CREATE VIRTUAL TABLE {name} USING fts5(body, tokenize='{tokenize}');\n"
                       f"INSERT INTO {name} SELECT body FROM src;\n")
                instructions[name] = shell_instructions(database, extension, sql)
        query_times: dict[str, list[float]] = {name: [] for name in tokenizers}
        for _ in range(args.repeat):
            for name in tokenizers:
                lines = [".timer off"]
                # One untimed pass warms the page cache.
                for timed in (False, True):
                    if timed:
                        lines.append(".timer on")
                    lines.append("BEGIN;")
                    for word in queries:
                        match = (f"lorvane_query('{word}')" if name == "lorvane"
                                 else f"'\"{word}\"'")
                        # The sum makes SQLite compute every snippet while
                        # printing one number.
                        lines.append(f"SELECT sum(length(s)) FROM (SELECT snippet({name}, 0, "
                                     f"'[', ']', '...', 12) AS s FROM {name} WHERE {name} "
                                     f"MATCH {match} ORDER BY rank LIMIT 10);")
                    lines.append("COMMIT;")
                    if timed:
                        lines.append(".timer off")
                result = subprocess.run(["sqlite3", "-batch", str(database)],
                                        input=f".load '{extension}'\n" + "\n".join(lines) + "\n",
                                        capture_output=True, text=True, check=True)
                if result.stderr:
                    raise RuntimeError(result.stderr)
                # One timer line per statement of the timed pass.
                timings = [float(m.group(1)) for m in TIMER.finditer(result.stdout)]
                query_times[name].append(sum(timings) / len(queries))
    non_ascii = sum(1 for text in documents if not text.isascii())
    print(f"corpus: {len(documents)} documents ({non_ascii} not ASCII), "
          f"{size / (1 << 20):.1f} MiB; "
          f"{len(queries)} queries; {args.repeat} repeats, medians")
    for name in tokenizers:
        real = statistics.median(t[0] for t in index_times[name])
        user = statistics.median(t[1] for t in index_times[name])
        print(f"index {name:8} real {real:.3f} s user {user:.3f} s "
              f"({size / (1 << 20) / real:.1f} MiB/s)")
    for name, count in instructions.items():
        print(f"index {name:8} {count / 1e6:.1f}M instructions (whole shell process)")
    for name in tokenizers:
        print(f"query+snippet {name:8} {statistics.median(query_times[name]) * 1e6:.0f} us/query")
    return 0


if __name__ == "__main__":
    sys.exit(main())
