#!/usr/bin/env python3
"""Per-call cost of the lorvane package's classes against the extension
module's classes they derive from, on the calls a program makes per
document or per query: EnglishAnalyzer.analyze and analyze_terms,
TermExtractor.extract and QueryAnalyzer.analyze.

Each call runs on short texts (a word, a sentence, a query), where anything
the package added per call would show most, and on a paragraph, in rounds that alternate between
the extension's object and the package's; each round times --calls calls of
each and the report gives the median CPU nanoseconds per call over --rounds
rounds, and the median of the rounds' package/extension ratios.

    python3 bench/package_classes_bench.py [--rounds 21] [--calls 20000]
"""

import argparse
import statistics
import time

import _lorvane
import lorvane
from _lorvane import query as _query

TEXTS = ["Running", "The cat's toys are running in the garden", '+NYC -"tv shows" dogs',
         "Search engines index documents by their terms: a tokenizer splits the text into "
         "words, filters lower-case them, drop the most common words and reduce the rest to "
         "their stems, so that a query for running shoes finds a page about shoes for runners. "
         * 4]
RULES = "nyc -> new york; tv => television; dog ~> puppy"


def pairs():
    """(name, extension call, package call), each a function of one text."""
    rules = _query.RewriteLoader().parse(RULES)
    extension, package = _lorvane.EnglishAnalyzer(), lorvane.EnglishAnalyzer()
    extension_extractor = _lorvane.TermExtractor(extension)
    package_extractor = lorvane.TermExtractor(package)
    extension_query = _query.QueryAnalyzer(extension, _query.QueryAnalysisOptions(rules))
    package_query = lorvane.query.QueryAnalyzer(package, lorvane.query.QueryAnalysisOptions(rules))
    return [
        ("EnglishAnalyzer.analyze", extension.analyze, package.analyze),
        ("EnglishAnalyzer.analyze_terms", extension.analyze_terms, package.analyze_terms),
        ("TermExtractor.extract", extension_extractor.extract, package_extractor.extract),
        ("QueryAnalyzer.analyze", extension_query.analyze, package_query.analyze),
    ]


def timed(call, calls, text):
    # The method looked up on every call, as a program does (obj.analyze(text)).
    obj, name = call.__self__, call.__name__
    start = time.process_time_ns()
    for _ in range(calls):
        getattr(obj, name)(text)
    return time.process_time_ns() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=21)
    parser.add_argument("--calls", type=int, default=20000)
    args = parser.parse_args()
    print(f"{'call':32} {'text':>5} {'extension ns':>13} {'package ns':>11} {'ratio':>7}")
    for name, extension_call, package_call in pairs():
        for index, text in enumerate(TEXTS):
            old, new, ratios = [], [], []
            for round_index in range(args.rounds):
                # Alternate which goes first, so that neither always runs warm.
                order = [(old, extension_call), (new, package_call)]
                if round_index % 2:
                    order.reverse()
                for times, call in order:
                    times.append(timed(call, args.calls, text) / args.calls)
                ratios.append(new[-1] / old[-1])
            print(f"{name:32} {index:>5} {statistics.median(old):13.1f} "
                  f"{statistics.median(new):11.1f} {statistics.median(ratios):7.3f}")


if __name__ == "__main__":
    main()
