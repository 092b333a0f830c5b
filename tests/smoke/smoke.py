"""Smoke tests for an installed lorvane, run with the interpreter of the
environment to check:

    /path/to/venv/bin/python tests/smoke/smoke.py

They need nothing but the installed package (no pytest, no source tree on
sys.path) and touch every part of ICU the library uses: word segmentation
with its dictionaries, NFKC, case mapping and the folding transliterator.
Every module of the lorvane package is imported, so a private extension
module that fails to load fails here too. Prints "smoke tests passed" and
exits 0, or stops at the first failed check.
"""

from __future__ import annotations

import importlib
import importlib.metadata
import os
import pkgutil
import subprocess
import sys
import sysconfig
from pathlib import Path


def check(actual: object, expected: object, what: str) -> None:
    if actual != expected:
        raise AssertionError(f"{what}: expected {expected!r}, got {actual!r}")


def main() -> None:
    # Run from the directory of this file, Python would put the source tree's
    # tests/smoke on sys.path, never python/: the imports below must come
    # from site-packages.
    import _lorvane
    import lorvane
    from lorvane import EnglishAnalyzer, EnglishAnalyzerOptions, TermExtractor
    from lorvane.query import QueryAnalysisOptions, QueryAnalyzer, RewriteLoader, RewriteValidator

    site = Path(sysconfig.get_paths()["platlib"]).resolve()
    for module in (_lorvane, lorvane):
        if site not in Path(module.__file__).resolve().parents:
            raise AssertionError(f"{module.__name__} imported from {module.__file__}, not {site}")
    for info in pkgutil.walk_packages(lorvane.__path__, "lorvane."):
        # __main__ runs the command; lorvane_sqlite is the SQLite extension,
        # a shared library for SQLite to load, not a Python module.
        if info.name in ("lorvane.__main__", "lorvane.lorvane_sqlite"):
            continue
        try:
            importlib.import_module(info.name)
        except ModuleNotFoundError as error:
            # An adapter for an optional package that is not installed; a
            # missing module of lorvane's own is a failure.
            if (error.name or "").split(".")[0] in ("lorvane", "_lorvane"):
                raise
    check(lorvane.__version__, importlib.metadata.version("lorvane"), "lorvane.__version__")

    analyzer = EnglishAnalyzer()
    check(analyzer.analyze_terms("The cat's toys"), ["cat", "toi"], "stop words and stemming")
    # NFKC takes the ligature and the full-width letters apart.
    check(analyzer.analyze_terms("\ufb01nancial \uff32\uff55\uff4e\uff4e\uff49\uff4e\uff47"),
          ["financi", "run"], "NFKC")
    # Japanese and Thai words are found through ICU's dictionaries.
    check(analyzer.analyze_terms("日本語のテキスト"), ["日本語", "の", "テキスト"],
          "dictionary-based segmentation (Japanese)")
    check(analyzer.analyze_terms("สวัสดีครับ"), ["สวัสดี", "ครับ"],
          "dictionary-based segmentation (Thai)")
    options = EnglishAnalyzerOptions()
    options.ascii_folding = True
    check(EnglishAnalyzer(options).analyze_terms("Ünïcödé café Straße"),
          ["unicode", "cafe", "strass"], "ASCII folding")
    check(TermExtractor(analyzer).extract_joined("cats and dogs"), "cat dog", "term extraction")

    rules = RewriteLoader().parse("nyc -> new york; tv => television; sofa -> couch; couch -> sofa")
    report = RewriteValidator(analyzer).validate(rules)
    check([(issue.code.name, issue.rule_indices) for issue in report.issues],
          [("CANONICAL_CYCLE", [2, 3])], "rule validation")
    query = QueryAnalyzer(analyzer, QueryAnalysisOptions(rewrites=rules[:2]))
    check([(clause.occur.name, clause.terms, [a.terms for a in clause.alternatives])
           for clause in query.analyze('+NYC -"TV"').clauses],
          [("MUST", ["new", "york"], []), ("MUST_NOT", ["tv"], [["televis"]])], "query analysis")

    # The command, through python -m and through the installed console script.
    script = Path(sysconfig.get_paths()["scripts"]) / "lorvane"
    for command in ([sys.executable, "-m", "lorvane"], [str(script)]):
        result = subprocess.run([*command, "analyze", "Running dogs"], capture_output=True,
                                text=True, check=False, env={**os.environ, "PYTHONPATH": ""})
        check((result.returncode, result.stdout, result.stderr), (0, "run dog\n", ""),
              " ".join(command))

    print("smoke tests passed")


if __name__ == "__main__":
    main()
