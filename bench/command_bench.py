"""The lorvane command's own costs, each a new process writing to /dev/null:
start-up (``lorvane analyze x``), and reading one long line through a pipe
at several lengths, where time that grows faster than the length shows a
reader that copies what it has read again for every new read.

    python3 bench/command_bench.py [--sizes 4,16,64] [--repeat 5] [--json]

Needs the package installed (``pip install --no-build-isolation .``). Prints
medians of ``--repeat`` runs and, for each line length, the time per MiB.
"""

from __future__ import annotations

import argparse
import json
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def command() -> list[str]:
    script = shutil.which("lorvane")
    return [script] if script else [sys.executable, "-m", "lorvane"]


def run_seconds(args: list[str], stdin: Path | None) -> float:
    """Wall time of one run; standard input is fed through a pipe, as from a
    producer that writes as it goes."""
    start = time.perf_counter()
    if stdin is None:
        subprocess.run(args, stdout=subprocess.DEVNULL, check=True)
    else:
        with open(stdin, "rb") as source:
            producer = subprocess.Popen(["cat"], stdin=source, stdout=subprocess.PIPE)
            subprocess.run(args, stdin=producer.stdout, stdout=subprocess.DEVNULL, check=True)
            assert producer.stdout is not None
            producer.stdout.close()
            producer.wait()
    return time.perf_counter() - start


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", default="4,16,64",
                        help="line lengths in MiB, comma-separated (at most 64)")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args()
    lorvane = command()
    results: dict[str, float] = {}
    results["startup_s"] = statistics.median(
        run_seconds([*lorvane, "analyze", "x"], None) for _ in range(args.repeat))
    with tempfile.TemporaryDirectory() as directory:
        for size in (int(text) for text in args.sizes.split(",")):
            line = Path(directory) / f"line{size}.txt"
            # Short words, one line: size MiB, then a line break.
            line.write_bytes(b"ab " * ((size << 20) // 3) + b"\n")
            results[f"line_{size}_mib_s"] = statistics.median(
                run_seconds([*lorvane, "analyze", "--no-progress"], line)
                for _ in range(args.repeat))
    if args.json:
        print(json.dumps(results))
        return
    print(f"start-up (analyze x): {results['startup_s'] * 1000:.0f} ms")
    for key, seconds in results.items():
        if key.startswith("line_"):
            size = int(key.split("_")[1])
            print(f"one line of {size:>2} MiB through a pipe: {seconds:6.2f} s "
                  f"({(seconds - results['startup_s']) / size * 1000:.0f} ms per MiB "
                  "after start-up)")


if __name__ == "__main__":
    main()
