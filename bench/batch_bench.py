#!/usr/bin/env python3
"""Batch calls, the lorvane command and pickling, from Python.

Measures, by wall time (threads are the point here), best of --repeat runs,
the runs of the variants compared taking turns:

- lorvane.batch.analyze_terms on 1 and 2 threads against a Python loop of
  single analyze_terms calls, on short lines (about 60 bytes, the fortune
  files re-wrapped) and on whole fortunes, both collecting every result in
  a list; and the same on the lines consumed as a stream (each result
  dropped once seen, as an indexer feeding on the iterator does);
- `lorvane analyze --input FILE` on --lines lines (default 100,000) with
  --jobs 1 and --jobs 2 against a plain Python loop over analyze_to_string
  writing the same output, each a new process writing to /dev/null;
- a pickle round trip of an analyzer with default options.

The corpus is that of python_bench.py (LORVANE_BENCH_CORPUS names another
fortune directory). Needs the lorvane package installed.

    python3 bench/batch_bench.py [--repeat 5] [--lines 100000] [--json]
"""

import argparse
import collections
import gc
import json
import os
import pickle
import subprocess
import sys
import tempfile
import textwrap
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from python_bench import english_documents  # noqa: E402

import lorvane  # noqa: E402
from lorvane import batch  # noqa: E402

PLAIN_LOOP = """
import sys
import lorvane
analyzer = lorvane.EnglishAnalyzer()
write = sys.stdout.buffer.write
with open(sys.argv[1], "rb") as stream:
    for line in stream:
        write(analyzer.analyze_to_string(line.rstrip(b"\\r\\n")).encode() + b"\\n")
"""


def best(repeat, *calls):
    """The shortest of `repeat` runs of each call, the calls taking turns, so
    that a slow spell of the machine hits all of them alike. Each result is
    dropped after the clock stops: freeing what a run collected is the same
    work whoever made it, and a caller keeping results pays it later, or
    never. One call gives one time, several a list."""
    times = [[] for _ in calls]
    for _ in range(repeat):
        for call, spent in zip(calls, times, strict=True):
            gc.collect()
            start = time.perf_counter()
            result = call()
            spent.append(time.perf_counter() - start)
            del result
    shortest = [min(spent) for spent in times]
    return shortest[0] if len(calls) == 1 else shortest


def short_lines(documents, count):
    text = " ".join(" ".join(document.split()) for document in documents)
    lines = textwrap.wrap(text, 60)
    while len(lines) < count:
        lines += lines
    return lines[:count]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--lines", type=int, default=100_000)
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args()

    documents = english_documents()
    if not documents:
        sys.exit("no corpus: install the fortunes package or set LORVANE_BENCH_CORPUS")
    lines = short_lines(documents, args.lines)
    analyzer = lorvane.EnglishAnalyzer()
    results = {}

    def stream(results):
        collections.deque(results, maxlen=0)

    for name, corpus, collect in (("lines", lines, list), ("documents", documents, list),
                                  ("stream", lines, stream)):
        size = sum(len(text.encode()) for text in corpus)
        loop, one, two = best(
            args.repeat,
            lambda corpus=corpus, collect=collect:
                collect(analyzer.analyze_terms(text) for text in corpus),
            lambda corpus=corpus, collect=collect:
                collect(batch.analyze_terms(analyzer, corpus, threads=1)),
            lambda corpus=corpus, collect=collect:
                collect(batch.analyze_terms(analyzer, corpus, threads=2)))
        results[name] = {
            "documents": len(corpus), "bytes": size,
            "loop_s": loop, "batch1_s": one, "batch2_s": two,
            "batch1_vs_loop": loop / one, "batch2_vs_batch1": one / two,
        }

    with tempfile.TemporaryDirectory() as directory:
        path = Path(directory) / "lines.txt"
        path.write_text("\n".join(lines) + "\n", encoding="utf-8")
        script = Path(directory) / "loop.py"
        script.write_text(PLAIN_LOOP)

        def run(command):
            with open(os.devnull, "wb") as devnull:
                subprocess.run(command, stdout=devnull, check=True)

        command = [sys.executable, "-m", "lorvane", "analyze", "--no-progress", "--input", str(path)]
        loop, one, two = best(args.repeat,
                              lambda: run([sys.executable, str(script), str(path)]),
                              lambda: run(command + ["--jobs", "1"]),
                              lambda: run(command + ["--jobs", "2"]))
        results["command"] = {
            "lines": len(lines), "loop_s": loop, "jobs1_s": one, "jobs2_s": two,
            "jobs1_vs_loop": loop / one, "jobs2_vs_loop": loop / two,
        }

    default = lorvane.EnglishAnalyzer()
    rounds = 2000
    round_trip = best(args.repeat, lambda: [pickle.loads(pickle.dumps(default))
                                            for _ in range(rounds)]) / rounds
    results["pickle"] = {"round_trip_ms": round_trip * 1e3,
                         "bytes": len(pickle.dumps(default))}

    if args.json:
        print(json.dumps(results, indent=2))
        return
    for name in ("lines", "documents", "stream"):
        r = results[name]
        what = "lines as a stream" if name == "stream" else name
        print(f"analyze_terms on {r['documents']} {what} ({r['bytes'] / 2**20:.1f} MiB): "
              f"loop {r['loop_s']:.3f} s, batch 1 thread {r['batch1_s']:.3f} s "
              f"({r['batch1_vs_loop']:.2f}x the loop), 2 threads {r['batch2_s']:.3f} s "
              f"({r['batch2_vs_batch1']:.2f}x 1 thread)")
    r = results["command"]
    print(f"lorvane analyze --input ({r['lines']} lines): Python loop {r['loop_s']:.3f} s, "
          f"--jobs 1 {r['jobs1_s']:.3f} s ({r['jobs1_vs_loop']:.2f}x the loop), "
          f"--jobs 2 {r['jobs2_s']:.3f} s ({r['jobs2_vs_loop']:.2f}x the loop)")
    r = results["pickle"]
    print(f"pickle round trip of a default analyzer: {r['round_trip_ms']:.4f} ms "
          f"({r['bytes']} bytes)")


if __name__ == "__main__":
    main()
