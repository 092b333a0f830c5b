#!/usr/bin/env python3
"""Throughput of _lorvane.EnglishAnalyzer.analyze_terms from Python, against
a pure-Python pipeline of the same shape (regex tokenizer, lower-casing, the
same stop set, PyStemmer's Porter stemmer), PyStemmer alone and, when nltk is
installed, NLTK's PorterStemmer.

The corpus is the one the C++ benchmarks use: the English fortune files
(Debian package `fortunes`) split at '%' lines into documents and repeated
to the target size. LORVANE_BENCH_CORPUS names another directory,
LORVANE_BENCH_CORPUS_MB another size. Every rate is in MB/s of the
documents' UTF-8 bytes (MB = 2**20 bytes) per second of process CPU time
(steadier than wall time on a shared machine), best of --repeat runs.
Without PyStemmer only the extension module is measured.

    python3 bench/python_bench.py [--repeat 3] [--nltk-mb 1] [--json]

--json prints one JSON object instead of the text report: for each
measurement its MB/s, CPU seconds, bytes and, where counted, terms or words
per second (bench/run_all.py reads it).
"""

import argparse
import json
import os
import re
import sys
import time
from pathlib import Path

NON_ENGLISH = {"chinese", "song100", "tang300", "ascii-art"}
SEPARATOR = re.compile(r"^%\r?$", re.MULTILINE)


def corpus_directory():
    return Path(os.environ.get("LORVANE_BENCH_CORPUS") or "/usr/share/games/fortunes")


def target_bytes():
    value = os.environ.get("LORVANE_BENCH_CORPUS_MB", "")
    mib = int(value) if value.isdigit() and int(value) > 0 else 16
    return mib << 20


def english_documents():
    """The fortunes of the English files once through, as the C++ loader
    splits them: the text between lines holding a single '%', blank ones
    dropped."""
    documents = []
    directory = corpus_directory()
    if not directory.is_dir():
        return documents
    for path in sorted(directory.iterdir(), key=lambda p: os.fsencode(p.name)):
        if (not path.is_file() or path.is_symlink() or path.name.startswith(".")
                or path.suffix in (".dat", ".u8") or path.name in NON_ENGLISH):
            continue
        text = path.read_bytes().decode("utf-8", errors="replace")
        lines = text.splitlines(keepends=True)
        current = []
        for line in lines + ["%\n"]:
            if line.rstrip("\n") in ("%", "%\r"):
                document = "".join(current)
                if document.strip():
                    documents.append(document)
                current = []
            else:
                current.append(line)
    return documents


def repeated(documents):
    target = target_bytes()
    result, total, i = [], 0, 0
    sizes = [len(d.encode("utf-8")) for d in documents]
    while total < target:
        result.append(documents[i])
        total += sizes[i]
        i = (i + 1) % len(documents)
    return result, total


def best_of(repeat, run):
    best = None
    for _ in range(repeat):
        start = time.process_time()
        count = run()
        elapsed = time.process_time() - start
        if best is None or elapsed < best[0]:
            best = (elapsed, count)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3, help="runs per measurement (best is kept)")
    parser.add_argument("--nltk-mb", type=float, default=1.0,
                        help="MiB of documents given to NLTK's (slow) stemmer")
    parser.add_argument("--json", action="store_true",
                        help="print one JSON object instead of the text report")
    args = parser.parse_args()

    # In JSON mode the text report is replaced by `output`, printed at the end.
    output = {"measurements": {}, "skipped": {}}

    def say(text):
        if not args.json:
            print(text)

    def skip(key, text):
        output["skipped"][key] = text
        say(f"  {text}")

    try:
        import _lorvane
    except ImportError:
        sys.exit("_lorvane is not importable: run `pip install --no-build-isolation .` first")
    try:
        import Stemmer
    except ImportError:
        Stemmer = None

    base = english_documents()
    if not base:
        message = (f"no English fortune files under {corpus_directory()} (install Debian's "
                   "fortunes package, or set LORVANE_BENCH_CORPUS to their directory)")
        if args.json:
            print(json.dumps({"error": message}))
        else:
            print(f"skipped: {message}")
        return 0
    documents, total = repeated(base)
    mib = total / (1 << 20)
    output.update(corpus=str(corpus_directory()), documents=len(documents), bytes=total)
    say(f"corpus: {len(documents)} documents, {mib:.1f} MiB, from {corpus_directory()}")

    results = {}

    # `words` is printed as words/s; `terms` only goes into the JSON output.
    def report(key, name, elapsed, nbytes, words=None, terms=None):
        rate = nbytes / (1 << 20) / elapsed
        results[name] = rate
        entry = {"name": name, "mb_per_s": rate, "seconds": elapsed, "bytes": nbytes}
        if words is not None:
            entry["words_per_s"] = words / elapsed
        if terms is not None:
            entry["terms_per_s"] = terms / elapsed
        output["measurements"][key] = entry
        extra = f", {words / elapsed / 1e6:6.2f} M words/s" if words is not None else ""
        say(f"  {name:<34} {rate:8.2f} MB/s{extra}")

    analyzer = _lorvane.EnglishAnalyzer()

    def run_lorvane():
        terms = 0
        for document in documents:
            terms += len(analyzer.analyze_terms(document))
        return terms

    elapsed, lorvane_terms = best_of(args.repeat, run_lorvane)
    report("lorvane_analyze_terms", "lorvane analyze_terms", elapsed, total, terms=lorvane_terms)

    if Stemmer is None:
        skip("pystemmer", "PyStemmer pipelines: skipped (pip install PyStemmer)")
    else:
        run_peers(args, documents, total, report, skip, lorvane_terms, say)

    if args.json:
        print(json.dumps(output, indent=1))
        return 0
    base_rate = results["lorvane analyze_terms"]
    if len(results) > 1:
        print("ratios (lorvane analyze_terms / other):")
    for name, rate in results.items():
        if name != "lorvane analyze_terms":
            print(f"  vs {name:<34} {base_rate / rate:6.2f}x")
    return 0


def run_peers(args, documents, total, report, skip, lorvane_terms, say):
    """The pure-Python pipeline and the stemmers alone (needs PyStemmer)."""
    import Stemmer

    import _lorvane

    stop = frozenset(_lorvane.EnglishAnalyzer.default_stop_words())
    token = re.compile(r"\w+(?:'\w+)*")
    stemmer = Stemmer.Stemmer("porter")

    def run_regex():
        terms = 0
        for document in documents:
            words = [w for w in token.findall(document.lower()) if w not in stop]
            terms += len(stemmer.stemWords(words))
        return terms

    elapsed, regex_terms = best_of(args.repeat, run_regex)
    report("regex_pystemmer", "regex + lower + stop + PyStemmer", elapsed, total,
           terms=regex_terms)

    # The stemmers alone, on the pipeline's words, tokenised beforehand.
    word_lists = [[w for w in token.findall(d.lower()) if w not in stop] for d in documents]
    word_count = sum(len(words) for words in word_lists)

    def stem_all(stem_words):
        def run():
            for words in word_lists:
                stem_words(words)
            return word_count
        return run

    elapsed, _ = best_of(args.repeat, stem_all(stemmer.stemWords))
    report("pystemmer_cached", "PyStemmer alone (cache on)", elapsed, total, word_count)
    uncached = Stemmer.Stemmer("porter", 0)
    elapsed, _ = best_of(args.repeat, stem_all(uncached.stemWords))
    report("pystemmer_uncached", "PyStemmer alone (cache off)", elapsed, total, word_count)

    try:
        from nltk.stem.porter import PorterStemmer
    except ImportError:
        PorterStemmer = None
        skip("nltk", "NLTK PorterStemmer: skipped (pip install nltk)")
    if PorterStemmer is not None:
        nltk_stemmer = PorterStemmer(mode=PorterStemmer.ORIGINAL_ALGORITHM)
        limit = int(args.nltk_mb * (1 << 20))
        subset, subset_bytes = [], 0
        for document, words in zip(documents, word_lists, strict=True):
            if subset_bytes >= limit:
                break
            subset.append(words)
            subset_bytes += len(document.encode("utf-8"))
        subset_words = sum(len(words) for words in subset)

        def run_nltk():
            for words in subset:
                for word in words:
                    nltk_stemmer.stem(word)
            return subset_words

        elapsed, _ = best_of(1, run_nltk)
        report("nltk_porter", f"NLTK PorterStemmer ({subset_bytes / (1 << 20):.1f} MiB)",
               elapsed, subset_bytes, subset_words)

    say(f"  terms: lorvane {lorvane_terms}, regex pipeline {regex_terms}")


if __name__ == "__main__":
    sys.exit(main())
