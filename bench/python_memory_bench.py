#!/usr/bin/env python3
"""Peak memory of one _lorvane call on a 20 MiB input, the Python side of
memory_bench: QueryAnalyzer.analyze of the English corpus as one query
string, and EnglishAnalyzer.analyze and analyze_terms of the English and of
the mixed-script corpus as one document. Then the batch calls on a stream:
lorvane.batch.analyze and analyze_terms on 1 and 2 threads over 40
documents of 1 MiB of English text each (a generator making each document
when asked, the consumer dropping each result once seen), next to the single
call on one such document: the batch calls' in-flight work is bounded by
bytes, so their peak should stay a small multiple of the single call's.

The inputs are memory_bench's, byte for byte: the fortunes split and (for
the mixed corpus) shuffled as bench/corpus.cpp does, joined with newlines up
to 20 MiB. Each call runs in a child process forked for it and its result
is kept alive until the child's peak resident set (VmHWM) is read; `call` is
that peak less the resident set just before the call, and `call/input` its
ratio to the input's UTF-8 size (for the stream rows, one document's size). The Python objects of the result are part
of the figure.

    python3 bench/python_memory_bench.py [--json]
"""

import argparse
import json
import os
import sys
from pathlib import Path

INPUT_BYTES = 20 << 20
STREAM_DOCUMENT_BYTES = 1 << 20
STREAM_DOCUMENTS = 40
NON_ENGLISH = {"chinese", "song100", "tang300", "ascii-art"}
CHINESE = ("chinese", "song100", "tang300")
MASK64 = (1 << 64) - 1


def corpus_directory():
    return Path(os.environ.get("LORVANE_BENCH_CORPUS") or "/usr/share/games/fortunes")


def target_bytes():
    value = os.environ.get("LORVANE_BENCH_CORPUS_MB", "")
    return (int(value) if value.isdigit() and int(value) > 0 else 16) << 20


def sorted_files(directory):
    if not directory.is_dir():
        return []
    return sorted(path for path in directory.iterdir()
                  if path.is_file() and not path.name.startswith(".")
                  and path.suffix not in (".dat", ".u8"))


def documents_of(path):
    """The fortunes of one file as bytes: the text between lines holding a
    single '%', blank ones dropped."""
    documents, current = [], []
    text = path.read_bytes()
    lines = [line + b"\n" for line in text.split(b"\n")]
    lines[-1] = lines[-1][:-1]
    for line in lines + [b"%"]:
        if not line:
            continue
        bare = line[:-1] if line.endswith(b"\n") else line
        if (bare[:-1] if bare.endswith(b"\r") else bare) == b"%":
            document = b"".join(current)
            if document.strip(b" \t\r\n\f\v"):
                documents.append(document)
            current = []
        else:
            current.append(line)
    return documents


def mt19937_64(seed):
    """std::mt19937_64's output sequence."""
    state = [seed & MASK64]
    for i in range(1, 312):
        state.append((6364136223846793005 * (state[-1] ^ (state[-1] >> 62)) + i) & MASK64)
    index = 312
    while True:
        if index == 312:
            for i in range(312):
                x = (state[i] & 0xFFFFFFFF80000000) | (state[(i + 1) % 312] & 0x7FFFFFFF)
                y = (x >> 1) ^ (0xB5026F5AA96619E9 if x & 1 else 0)
                state[i] = state[(i + 156) % 312] ^ y
            index = 0
        y = state[index]
        index += 1
        y ^= (y >> 29) & 0x5555555555555555
        y ^= (y << 17) & 0x71D67FFFEDA60000
        y ^= (y << 37) & 0xFFF7EEE000000000
        y ^= y >> 43
        yield y & MASK64


def repeated(base):
    result, total, i = [], 0, 0
    while base and total < target_bytes():
        result.append(base[i])
        total += len(base[i])
        i = (i + 1) % len(base)
    return result


def english_base():
    directory = corpus_directory()
    return [document for path in sorted_files(directory) if path.name not in NON_ENGLISH
            for document in documents_of(path)]


def mixed_base(english):
    directory = corpus_directory()
    foreign = [document for language in ("de", "ru")
               for path in sorted_files(directory / language) for document in documents_of(path)]
    foreign += [document for name in CHINESE if (directory / name).is_file()
                for document in documents_of(directory / name)]
    if not foreign:
        return []
    documents = english + foreign
    generator = mt19937_64(20240601)
    for i in range(len(documents), 1, -1):
        j = next(generator) % i
        documents[i - 1], documents[j] = documents[j], documents[i - 1]
    return documents


def input_text(documents):
    """The documents joined with newlines, cycling, up to INPUT_BYTES."""
    parts, size, k = [], 0, 0
    while documents:
        document = documents[k]
        if size + len(document) + 1 > INPUT_BYTES:
            break
        parts += (document, b"\n")
        size += len(document) + 1
        k = (k + 1) % len(documents)
    return b"".join(parts)


def status_kib(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1


def measure_in_child(function, text):
    """(resident set before the call, peak after it) in KiB, function(text)
    run in a forked child."""
    read_end, write_end = os.pipe()
    sys.stdout.flush()
    child = os.fork()
    if child == 0:
        os.close(read_end)
        before = status_kib("VmRSS")
        result = function(text)
        peak = status_kib("VmHWM")
        os.write(write_end, f"{before} {peak}".encode())
        del result
        os._exit(0)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        figures = pipe.read().split()
    _, status = os.waitpid(child, 0)
    if status != 0 or len(figures) != 2:
        return None
    return int(figures[0]), int(figures[1])


def stream_documents(text):
    """STREAM_DOCUMENTS documents of STREAM_DOCUMENT_BYTES of `text` (bytes),
    each a new str made when asked for."""
    slices = len(text) // STREAM_DOCUMENT_BYTES
    for k in range(STREAM_DOCUMENTS):
        start = (k % slices) * STREAM_DOCUMENT_BYTES
        yield text[start:start + STREAM_DOCUMENT_BYTES].decode("utf-8", errors="replace")


def consume_stream(call, threads):
    """call(analyzer, documents, threads=threads) over stream_documents,
    each result dropped once seen; returns the number of results."""
    def run(text):
        count = 0
        for _ in call(stream_documents(text), threads=threads):
            count += 1
        return count
    return run


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--json", action="store_true",
                        help="print one JSON object instead of the table")
    args = parser.parse_args()
    try:
        import _lorvane
    except ImportError:
        sys.exit("_lorvane is not importable: run `pip install --no-build-isolation .` first")

    english = repeated(english_base())
    if not english:
        sys.exit(f"no English fortune files under {corpus_directory()}")
    mixed = repeated(mixed_base(english_base()))
    texts = {"english": input_text(english).decode("utf-8", errors="replace")}
    if mixed:
        texts["mixed"] = input_text(mixed).decode("utf-8", errors="replace")
    analyzer = _lorvane.EnglishAnalyzer()
    query_analyzer = _lorvane.query.QueryAnalyzer(analyzer)

    cases = [("query_analyze/english", "english", query_analyzer.analyze)]
    for name in texts:
        cases.append((f"analyze/{name}", name, analyzer.analyze))
    for name in texts:
        cases.append((f"analyze_terms/{name}", name, analyzer.analyze_terms))
    english_bytes = texts["english"].encode("utf-8")
    streams = {"stream": english_bytes}
    try:
        from lorvane import batch
    except ImportError:
        batch = None
    for operation in ("analyze", "analyze_terms"):
        single = getattr(analyzer, operation)
        cases.append((f"{operation}/one 1 MiB document", "stream",
                      lambda text, single=single: single(next(stream_documents(text)))))
        if batch is None:
            continue
        call = getattr(batch, operation)
        for threads in (1, 2):
            cases.append((f"batch.{operation}/40 x 1 MiB, {threads} thread{'s' * (threads > 1)}",
                          "stream", consume_stream(
                              lambda documents, call=call, **kw: call(analyzer, documents, **kw),
                              threads)))

    rows = {}
    for case, corpus, function in cases:
        text = streams[corpus] if corpus in streams else texts[corpus]
        size = STREAM_DOCUMENT_BYTES if corpus in streams else len(text.encode("utf-8"))
        figures = measure_in_child(function, text)
        if figures is None:
            rows[case] = {"error": "the child failed"}
            continue
        before, peak = figures
        call = (peak - before) * 1024
        rows[case] = {"input_MiB": size / (1 << 20), "call_MiB": call / (1 << 20),
                      "call/input": call / size, "peak_MiB": peak / 1024}
    if args.json:
        print(json.dumps(rows, indent=2))
        return 0
    print(f"{'call':42} {'input_MiB':>10} {'call_MiB':>10} {'call/input':>10} {'peak_MiB':>10}")
    for case, row in rows.items():
        if "error" in row:
            print(f"{case:42} {row['error']}")
        else:
            print(f"{case:42} {row['input_MiB']:10.1f} {row['call_MiB']:10.1f} "
                  f"{row['call/input']:10.2f} {row['peak_MiB']:10.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
