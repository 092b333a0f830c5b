#!/usr/bin/env python3
"""Builds and runs every benchmark and prints one table: MB/s and tokens/s of
each measurement, the ratios against the peers with pass/fail, query
analysis cost per query and rule validation time.

    bench/run_all.sh [--install] [--reinstall] [--no-build] [--build-dir DIR]
                     [--repetitions N] [--skip PROGRAM] [--json-out FILE] [--chart FILE]
                     [--strict] [--from-saved]

Steps:
  1. with --install, installs the benchmark-only peers that are missing
     (Debian packages and PyPI packages below); never without the flag;
  2. configures the bench preset of CMakePresets.json (a Release build of the
     benchmarks) in --build-dir (default build/bench) and builds it (skipped
     with --no-build);
  3. builds the typographic corpus (bench/make_typographic_corpus.py, from
     python3.11-doc's HTML) into <build-dir>/typographic_corpus.txt unless
     it is there, and points the programs at it;
  4. installs the Python module with `pip install --no-build-isolation .` when
     `import _lorvane` fails, or always with --reinstall;
  5. runs each C++ benchmark program with --benchmark_format=json and
     --benchmark_repetitions=N (default 3, aggregates only; the median is
     used), bench/python_bench.py --json and bench/python_memory_bench.py
     --json, then prints the table and draws it as a bar chart (matplotlib,
     SVG) into <build-dir>/run_all/throughput.svg (and into --chart FILE).

The raw outputs are kept in <build-dir>/run_all/ (one .json and one .log per
program, and results.json with every figure of the table). A peer that is not
installed shows "n/a" and the goals that need it are "skipped". The exit
status is 0 once the table is printed, 1 when a build or install step fails;
with --strict also 1 when a goal fails or a benchmark program crashed.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent



def debian_packages(group):
    """The packages of `group` in scripts/debian-packages.txt, the project's
    one list of Debian packages."""
    packages = []
    for line in (ROOT / "scripts" / "debian-packages.txt").read_text().splitlines():
        fields = line.split()
        if fields and not line.startswith("#") and group in fields[1].split(","):
            packages.append(fields[0])
    return packages


# Debian packages for the benchmarks: the Google Benchmark library (needed to
# build them at all), the corpus and the C/C++ peers.
APT_PACKAGES = debian_packages("bench")
# PyPI distribution -> module it provides, for python_bench.py and the chart.
PIP_PACKAGES = {"PyStemmer": "Stemmer", "nltk": "nltk", "matplotlib": "matplotlib"}

PROGRAMS = ["analysis_bench", "stage_bench", "stemmer_bench", "lucene_peer_bench",
            "query_bench", "validation_bench", "memory_bench", "python_bench",
            "python_memory_bench"]
# The programs that are Python scripts in bench/, run with --json.
PYTHON_PROGRAMS = ("python_bench", "python_memory_bench")

# The typographic corpus, built from python3.11-doc's HTML by
# bench/make_typographic_corpus.py into the build directory.
TYPOGRAPHIC_CORPUS = "typographic_corpus.txt"

MIB = 1 << 20


def log(text):
    print(text, file=sys.stderr, flush=True)


def run_step(command, **kwargs):
    """Runs a setup command with its output on stderr, so that stdout holds
    only the table."""
    log("+ " + " ".join(str(part) for part in command))
    sys.stdout.flush()
    return subprocess.run(command, stdout=sys.stderr, **kwargs).returncode == 0


# --------------------------------------------------------------------------
# Setup: peers, build, Python module


def apt_installed(package):
    result = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package],
                            capture_output=True, text=True)
    return result.returncode == 0 and result.stdout.strip().endswith("install ok installed")


def python_has(module, cwd):
    return subprocess.run([sys.executable, "-c", f"import {module}"], cwd=cwd,
                          capture_output=True).returncode == 0


def install_peers(build_dir):
    ok = True
    missing = [p for p in APT_PACKAGES if not apt_installed(p)] if shutil.which("dpkg-query") else []
    if missing:
        prefix = [] if os.geteuid() == 0 else (["sudo", "-n"] if shutil.which("sudo") else None)
        if prefix is None or not shutil.which("apt-get"):
            log(f"cannot install {' '.join(missing)}: not root and no sudo (or no apt-get)")
            ok = False
        else:
            env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
            ok = (run_step(prefix + ["apt-get", "update"], env=env)
                  and run_step(prefix + ["apt-get", "install", "-y"] + missing, env=env))
    else:
        log("Debian packages for the benchmarks: all installed")
    missing_pip = [dist for dist, module in PIP_PACKAGES.items() if not python_has(module, build_dir)]
    if missing_pip:
        ok = run_step([sys.executable, "-m", "pip", "install"] + missing_pip) and ok
    else:
        log("PyPI packages for python_bench.py: all installed")
    return ok


def build(build_dir, jobs):
    # The bench preset of CMakePresets.json: a Release build of the
    # benchmarks only.
    configure = ["cmake", "-S", str(ROOT), "--preset", "bench", "-B", str(build_dir)]
    return (run_step(configure)
            and run_step(["cmake", "--build", str(build_dir), "--parallel", str(jobs)]))


def ensure_typographic_corpus(build_dir):
    """Builds the typographic corpus unless it exists; without
    python3.11-doc the benchmarks on it report what to install."""
    corpus = build_dir / TYPOGRAPHIC_CORPUS
    if corpus.exists():
        log(f"typographic corpus: {corpus} (delete it to rebuild)")
    else:
        run_step([sys.executable, str(ROOT / "bench" / "make_typographic_corpus.py"),
                  "--out", str(corpus)])
    os.environ["LORVANE_BENCH_TYPOGRAPHIC_CORPUS"] = str(corpus)


def ensure_module(reinstall, build_dir):
    if not reinstall and python_has("_lorvane", build_dir):
        log("_lorvane is importable: not reinstalling (--reinstall to force)")
        return True
    return run_step([sys.executable, "-m", "pip", "install", "--no-build-isolation", "."], cwd=ROOT)


# --------------------------------------------------------------------------
# Running the programs


class Program:
    """The outcome of one benchmark program: `results` maps a benchmark's
    run name to its median entry, `errors` to the reason it did not run."""

    def __init__(self, name):
        self.name = name
        self.status = "not run"   # "ok", "missing", "crashed (...)", "skipped"
        self.results = {}
        self.errors = {}
        self.stderr = ""
        self.seconds = 0.0

    @property
    def ran(self):
        return self.status == "ok"


def run_cpp(name, bench_dir, out_dir, repetitions):
    program = Program(name)
    binary = bench_dir / name
    if not binary.exists():
        program.status = "missing"
        log(f"{name}: not built (its peer is not installed?), skipped")
        return program
    command = [str(binary), "--benchmark_format=json",
               f"--benchmark_repetitions={repetitions}"]
    if repetitions > 1:
        command.append("--benchmark_report_aggregates_only=true")
    log(f"running {name} ...")
    start = time.monotonic()
    result = subprocess.run(command, capture_output=True, text=True)
    program.seconds = time.monotonic() - start
    program.stderr = result.stderr
    (out_dir / f"{name}.json").write_text(result.stdout)
    (out_dir / f"{name}.log").write_text(result.stderr)
    log(f"  {name}: exit {result.returncode} after {program.seconds:.0f} s")
    if result.returncode != 0:
        program.status = f"crashed (exit {result.returncode})"
        tail = "\n".join(result.stderr.strip().splitlines()[-5:])
        log(f"  {name} failed; last lines of its stderr:\n{tail}")
    else:
        program.status = "ok"
    parse_cpp(program, result.stdout)
    return program


def parse_cpp(program, output):
    """Reads a program's --benchmark_format=json output: the median of each
    benchmark when repetitions were aggregated, else its single run."""
    try:
        entries = json.loads(output).get("benchmarks", [])
    except json.JSONDecodeError:
        return
    aggregated = any(entry.get("aggregate_name") == "median" for entry in entries)
    for entry in entries:
        # Benchmarks registered with MinTime or Iterations carry them in their
        # names.
        run_name = re.sub(r"/(min_time|iterations):[^/]*", "",
                          entry.get("run_name", entry.get("name")))
        if entry.get("error_occurred"):
            program.errors[run_name] = entry.get("error_message", "error")
        elif aggregated:
            if entry.get("aggregate_name") == "median":
                program.results[run_name] = entry
        elif entry.get("run_type") != "aggregate":
            program.results[run_name] = entry


def run_python(name, out_dir, build_dir):
    program = Program(name)
    script = ROOT / "bench" / f"{name}.py"
    log(f"running {name}.py --json ...")
    start = time.monotonic()
    result = subprocess.run([sys.executable, str(script), "--json"], cwd=build_dir,
                            capture_output=True, text=True)
    program.seconds = time.monotonic() - start
    program.stderr = result.stderr
    (out_dir / f"{name}.json").write_text(result.stdout)
    (out_dir / f"{name}.log").write_text(result.stderr)
    log(f"  {name}.py: exit {result.returncode} after {program.seconds:.0f} s")
    if result.returncode != 0:
        program.status = f"crashed (exit {result.returncode})"
        log(f"  {name}.py failed: {result.stderr.strip()[-400:]}")
        return program
    program.status = "ok"
    parse_python(program, result.stdout)
    return program


def parse_python(program, output):
    try:
        data = json.loads(output)
    except json.JSONDecodeError:
        program.status = "crashed (no JSON output)"
        return
    if program.name == "python_memory_bench":
        # One object of rows, by the call measured.
        program.results = data
        return
    if "error" in data:
        program.errors["*"] = data["error"]
    program.results = data.get("measurements", {})
    program.errors.update(data.get("skipped", {}))


# --------------------------------------------------------------------------
# Figures


class Figure:
    """One row of the throughput table. `mbps` and `rate` (tokens, terms or
    words per second) are None when the measurement is unavailable; `note`
    then says why."""

    def __init__(self, label, mbps=None, rate=None, unit="", note=""):
        self.label, self.mbps, self.rate, self.unit, self.note = label, mbps, rate, unit, note

    @property
    def available(self):
        return self.mbps is not None


def unavailable_note(program, run_name):
    if program is None:
        return "not run"
    if run_name in program.errors:
        return program.errors[run_name]
    if program.status == "missing":
        return "peer not installed"
    if program.status != "ok":
        return program.status
    return "peer not installed"


def cpp_figure(programs, program_name, run_name, label, unit, rate_key="items_per_second"):
    program = programs.get(program_name)
    entry = program.results.get(run_name) if program else None
    if entry is None:
        return Figure(label, unit=unit, note=unavailable_note(program, run_name))
    return Figure(label, entry["bytes_per_second"] / MIB, entry.get(rate_key), unit)


def per_iteration_seconds(entry):
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[entry.get("time_unit", "ns")]
    return entry["cpu_time"] * scale


def net_stage_figure(programs, stage, corpus, label):
    """A filter's own cost: the pass that copies the token lists and filters
    them, less the pass that only copies them."""
    program = programs.get("stage_bench")
    with_filter = program.results.get(f"{stage}_on_copy/{corpus}") if program else None
    copy_only = program.results.get(f"copy_for_{stage}/{corpus}") if program else None
    if with_filter is None or copy_only is None:
        return Figure(label, unit="tokens",
                      note=unavailable_note(program, f"{stage}_on_copy/{corpus}"))
    seconds = per_iteration_seconds(with_filter) - per_iteration_seconds(copy_only)
    if seconds <= 0:
        return Figure(label, unit="tokens", note="within the copy's noise")
    bytes_per_pass = with_filter["bytes_per_second"] * per_iteration_seconds(with_filter)
    tokens_per_pass = with_filter["items_per_second"] * per_iteration_seconds(with_filter)
    return Figure(label, bytes_per_pass / seconds / MIB, tokens_per_pass / seconds, "tokens")


def python_figure(programs, key, label, rate_key, unit, skip_key):
    program = programs.get("python_bench")
    entry = program.results.get(key) if program else None
    if entry is None:
        note = "not run"
        if program is not None:
            note = (program.errors.get(skip_key) or program.errors.get("*")
                    or ("not measured" if program.ran else program.status))
        return Figure(label, unit=unit, note=note)
    # NLTK's name says how much of the corpus it was given.
    name = entry.get("name", label) if key == "nltk_porter" else label
    return Figure(name, entry["mb_per_s"], entry.get(rate_key), unit)


CORPORA = (("english", "English"), ("mixed", "mixed script"),
           ("typographic", "typographic documentation"))


def collect_sections(programs):
    sections = []
    for corpus, title in CORPORA:
        sections.append((f"C++ analysis, one thread, {title} corpus", [
            cpp_figure(programs, "analysis_bench", f"BM_AnalyzeTerms/{corpus}",
                       "analyze_terms", "terms"),
            cpp_figure(programs, "analysis_bench", f"BM_Analyze/{corpus}", "analyze", "terms"),
            cpp_figure(programs, "analysis_bench", f"BM_PlainPathAnalyzeTerms/{corpus}",
                       "plain ICU path analyze_terms", "terms"),
            cpp_figure(programs, "analysis_bench", f"BM_IcuWordSegmentation/{corpus}",
                       "ICU word segmentation alone", "segments"),
        ] + ([cpp_figure(programs, "analysis_bench", "BM_AnalyzeTerms/typographic_ascii",
                         "analyze_terms, its pure-ASCII paragraphs alone", "terms")]
             if corpus == "typographic" else [])))
    sections.append(("Lucene++ chain (peer), one thread", [
        cpp_figure(programs, "lucene_peer_bench", "BM_LuceneUtf8/english",
                   "UTF-8 in and out, English", "terms", "terms/s"),
        cpp_figure(programs, "lucene_peer_bench", "BM_LuceneWide/english",
                   "wide strings, English", "terms", "terms/s"),
        cpp_figure(programs, "lucene_peer_bench", "BM_LuceneUtf8/mixed",
                   "UTF-8 in and out, mixed script", "terms", "terms/s"),
        cpp_figure(programs, "lucene_peer_bench", "BM_LuceneUtf8/typographic",
                   "UTF-8 in and out, typographic documentation", "terms", "terms/s"),
    ]))
    for corpus in ("english", "mixed"):
        sections.append((f"Stages alone, {corpus} corpus (filters net of the list copy)", [
            cpp_figure(programs, "stage_bench", f"standard_tokenizer/{corpus}",
                       "standard_tokenizer", "tokens"),
            cpp_figure(programs, "stage_bench", f"icu_word_segmenter/{corpus}",
                       "icu_word_segmenter (every text via ICU)", "tokens"),
            cpp_figure(programs, "stage_bench", f"normalize_tokens/{corpus}",
                       "normalize_tokens", "tokens"),
            net_stage_figure(programs, "stop_filter", corpus, "stop_filter"),
            net_stage_figure(programs, "porter_stem_filter", corpus, "porter_stem_filter"),
            net_stage_figure(programs, "ascii_folding_filter", corpus, "ascii_folding_filter"),
        ]))
    sections.append(("Porter stemmer on the corpus's lower-cased words (MB/s of word bytes)", [
        cpp_figure(programs, "stemmer_bench", "BM_PorterStem", "detail::porter_stem", "words"),
        cpp_figure(programs, "stemmer_bench", "BM_Libstemmer/porter",
                   "libstemmer porter", "words"),
        cpp_figure(programs, "stemmer_bench", "BM_Libstemmer/english",
                   "libstemmer english (Porter2)", "words"),
    ]))
    sections.append(("Python, one call per document (best of 3, MB/s of documents)", [
        python_figure(programs, "lorvane_analyze_terms", "_lorvane analyze_terms",
                      "terms_per_s", "terms", "*"),
        python_figure(programs, "regex_pystemmer", "regex + lower + stop + PyStemmer",
                      "terms_per_s", "terms", "pystemmer"),
        python_figure(programs, "pystemmer_cached", "PyStemmer alone (cache on)",
                      "words_per_s", "words", "pystemmer"),
        python_figure(programs, "pystemmer_uncached", "PyStemmer alone (cache off)",
                      "words_per_s", "words", "pystemmer"),
        python_figure(programs, "nltk_porter", "NLTK PorterStemmer",
                      "words_per_s", "words", "nltk"),
    ]))
    return sections


def find(sections, label, section_prefix):
    for title, figures in sections:
        if title.startswith(section_prefix):
            for figure in figures:
                if figure.label == label:
                    return figure
    raise KeyError(label)


def ratio_goal(label, ours, theirs, target, measure="mbps"):
    if not ours.available or not theirs.available:
        missing = theirs if ours.available else ours
        return {"goal": label, "ratio": None, "target": target, "result": "skipped",
                "note": f"{missing.label} n/a"}
    a, b = getattr(ours, measure), getattr(theirs, measure)
    if a is None or b is None or b <= 0:
        return {"goal": label, "ratio": None, "target": target, "result": "skipped",
                "note": "no rate"}
    ratio = a / b
    return {"goal": label, "ratio": ratio, "target": target,
            "result": "pass" if ratio >= target else "FAIL", "note": ""}


def collect_goals(programs, sections):
    english = "C++ analysis, one thread, English"
    mixed = "C++ analysis, one thread, mixed"
    typographic = "C++ analysis, one thread, typographic"
    lucene = "Lucene++"
    terms = find(sections, "analyze_terms", english)
    typographic_terms = find(sections, "analyze_terms", typographic)
    return [
        ratio_goal("1a analyze_terms / Lucene++ chain (English, UTF-8)", terms,
                   find(sections, "UTF-8 in and out, English", lucene), 3.0),
        ratio_goal("1b analyze_terms / ICU word segmentation alone (English)", terms,
                   find(sections, "ICU word segmentation alone", english), 1.5),
        ratio_goal("2  analyze / Lucene++ chain (English, UTF-8)",
                   find(sections, "analyze", english),
                   find(sections, "UTF-8 in and out, English", lucene), 2.0),
        ratio_goal("3  analyze_terms / plain ICU path (mixed script)",
                   find(sections, "analyze_terms", mixed),
                   find(sections, "plain ICU path analyze_terms", mixed), 1.0),
        ratio_goal("4  Python analyze_terms / regex + PyStemmer (per doc)",
                   find(sections, "_lorvane analyze_terms", "Python"),
                   find(sections, "regex + lower + stop + PyStemmer", "Python"), 3.0),
        ratio_goal("5  porter_stem / libstemmer porter (words/s)",
                   find(sections, "detail::porter_stem", "Porter"),
                   find(sections, "libstemmer porter", "Porter"), 2.0, measure="rate"),
        ratio_goal("6a analyze_terms / ICU word segmentation alone (typographic)",
                   typographic_terms, find(sections, "ICU word segmentation alone", typographic),
                   1.5),
        ratio_goal("6b analyze_terms / Lucene++ chain (typographic, UTF-8)", typographic_terms,
                   find(sections, "UTF-8 in and out, typographic documentation", lucene), 3.0),
        ratio_goal("6c analyze_terms typographic / its pure-ASCII paragraphs",
                   typographic_terms,
                   find(sections, "analyze_terms, its pure-ASCII paragraphs alone", typographic),
                   1 / 1.5),
        ratio_goal("7  analyze_terms / ICU word segmentation alone (mixed script)",
                   find(sections, "analyze_terms", mixed),
                   find(sections, "ICU word segmentation alone", mixed), 1.5),
    ]


def cost_rows(programs):
    """Query analysis per query and validation per call, CPU time."""
    rows = []
    query = programs.get("query_bench")
    for rules, text in ((10, "10"), (10_000, "10k"), (100_000, "100k")):
        entry = query.results.get(f"BM_QueryAnalyze/{rules}") if query else None
        construction = query.results.get(f"BM_QueryAnalyzerConstruction/{rules}") if query else None
        rows.append(("query", f"QueryAnalyzer::analyze, {text} rules",
                     per_iteration_seconds(entry) if entry else None,
                     "per query", unavailable_note(query, f"BM_QueryAnalyze/{rules}")))
        rows.append(("query", f"QueryAnalyzer construction, {text} rules",
                     per_iteration_seconds(construction) if construction else None,
                     "once", ""))
    entry = query.results.get("BM_QueryClauseAnalyzeTermsOnly") if query else None
    rows.append(("query", "clauses' analyze_terms alone",
                 per_iteration_seconds(entry) if entry else None, "per query", ""))
    entry = query.results.get("BM_QueryAnalyzeCanonicalChain") if query else None
    rows.append(("query", "QueryAnalyzer::analyze, 200 clauses, 1M-rule chain",
                 per_iteration_seconds(entry) if entry else None, "per query",
                 unavailable_note(query, "BM_QueryAnalyzeCanonicalChain")))
    validation = programs.get("validation_bench")
    for name, label in (("BM_ValidateMixed/10000", "validate, 10k mixed rules"),
                        ("BM_ValidateMixed/100000", "validate, 100k mixed rules"),
                        ("BM_ValidateMixed/1000000", "validate, 1M mixed rules"),
                        ("BM_ValidateCanonicalChain/10000", "validate, canonical chain of 10k"),
                        ("BM_ValidateCanonicalChain/1000000", "validate, canonical chain of 1M"),
                        ("BM_AnalyzeRuleTextsOnly/1000000", "rule texts' analysis alone, 1M")):
        entry = validation.results.get(name) if validation else None
        rows.append(("validation", label, per_iteration_seconds(entry) if entry else None,
                     "per call", unavailable_note(validation, name)))
    return rows


# --------------------------------------------------------------------------
# Printing


MEMORY_RUNS = (("query_analyze/english", "QueryAnalyzer::analyze, 20 MiB English query"),
               ("analyze/english", "analyze, 20 MiB English document"),
               ("analyze_terms/english", "analyze_terms, 20 MiB English document"),
               ("analyze/mixed", "analyze, 20 MiB mixed-script document"),
               ("analyze_terms/mixed", "analyze_terms, 20 MiB mixed-script document"))


def memory_rows(programs):
    """Peak memory of one call (memory_bench): (label, call MiB, ratio to
    the input, whole process peak MiB, note)."""
    program = programs.get("memory_bench")
    rows = []
    for run_name, label in MEMORY_RUNS:
        entry = program.results.get(run_name) if program else None
        if entry is None or "call_MiB" not in entry:
            rows.append((label, None, None, None, unavailable_note(program, run_name)))
        else:
            rows.append((label, entry["call_MiB"], entry["call/input"], entry["peak_MiB"], ""))
    # From Python: the single call on one 1 MiB document next to the batch
    # calls on a stream of such documents, whose work in flight is bounded.
    program = programs.get("python_memory_bench")
    for run_name, entry in (program.results.items() if program else ()):
        if "/one 1 MiB document" not in run_name and not run_name.startswith("batch."):
            continue
        label = f"Python {run_name.replace('/', ', ')}"
        if "call_MiB" not in entry:
            rows.append((label, None, None, None, entry.get("error", "")))
        else:
            rows.append((label, entry["call_MiB"], entry["call/input"], entry["peak_MiB"], ""))
    return rows


def draw_chart(sections, path):
    """Bar chart of MB/s per corpus: lorvane's analyze_terms and analyze,
    the plain ICU path, ICU segmentation alone and the Lucene++ chain.
    Returns an error text, or None once the SVG is written."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return "matplotlib is not installed (pip install matplotlib, or run_all.sh --install)"
    lucene_labels = {"english": "UTF-8 in and out, English",
                     "mixed": "UTF-8 in and out, mixed script",
                     "typographic": "UTF-8 in and out, typographic documentation"}
    series = [("lorvane analyze_terms", "analyze_terms", "C++ analysis"),
              ("lorvane analyze", "analyze", "C++ analysis"),
              ("plain ICU path", "plain ICU path analyze_terms", "C++ analysis"),
              ("ICU segmentation alone", "ICU word segmentation alone", "C++ analysis"),
              ("Lucene++ chain", None, "Lucene++")]
    corpora = [title for _, title in CORPORA]
    figure, axes = plt.subplots(figsize=(9, 4.5))
    width = 0.8 / len(series)
    for k, (name, label, prefix) in enumerate(series):
        values = []
        for corpus, title in CORPORA:
            try:
                if prefix == "Lucene++":
                    found = find(sections, lucene_labels[corpus], "Lucene++")
                else:
                    found = find(sections, label, f"C++ analysis, one thread, {title}")
                values.append(found.mbps or 0.0)
            except KeyError:
                values.append(0.0)
        positions = [i + (k - (len(series) - 1) / 2) * width for i in range(len(corpora))]
        bars = axes.bar(positions, values, width, label=name)
        axes.bar_label(bars, labels=[f"{v:.0f}" if v else "n/a" for v in values], fontsize=7)
    axes.set_xticks(range(len(corpora)), corpora)
    axes.set_ylabel("MB/s (one thread, CPU time)")
    axes.set_title("Throughput per corpus")
    axes.legend(fontsize=8)
    figure.tight_layout()
    figure.savefig(path, format="svg")
    plt.close(figure)
    return None


def format_rate(value):
    if value is None:
        return "n/a"
    return f"{value / 1e6:.2f} M" if value >= 1e5 else f"{value / 1e3:.1f} k"


def format_seconds(value):
    if value is None:
        return "n/a"
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6), ("ns", 1e-9)):
        if value >= scale or unit == "ns":
            scaled = value / scale
            digits = 2 if scaled < 10 else 1 if scaled < 100 else 0
            return f"{scaled:.{digits}f} {unit}"


def print_table(header, programs, sections, goals, costs, memory, out=sys.stdout):
    width = 60

    def line(text=""):
        print(text, file=out)

    # Long reasons (what to install, ...) are printed once, as footnotes.
    footnotes = []

    def short(note):
        if len(note) <= 40:
            return note
        if note not in footnotes:
            footnotes.append(note)
        return f"see note {footnotes.index(note) + 1}"

    line(header)
    line("=" * 96)
    line(f"{'measurement':<{width}}{'MB/s':>10}{'per second':>14}  unit")
    for title, figures in sections:
        line()
        line(title)
        for figure in figures:
            mbps = f"{figure.mbps:.1f}" if figure.mbps is not None else "n/a"
            note = f"  ({short(figure.note)})" if not figure.available and figure.note else ""
            rate = format_rate(figure.rate) if figure.available else "n/a"
            unit = figure.unit if figure.available else ""
            line(f"  {figure.label:<{width - 2}}{mbps:>10}{rate:>14}  {unit}{note}")
    line()
    line("Goals (ratios of MB/s unless marked; medians)")
    for goal in goals:
        ratio = (f"{goal['ratio']:.2f}x" if goal["ratio"] is not None
                 else "" if goal["target"] is None else "n/a")
        target = f">= {goal['target']:.3g}x" if goal["target"] is not None else ""
        note = f"  ({short(goal['note'])})" if goal["note"] else ""
        line(f"  {goal['goal']:<{width - 2}}{ratio:>10}{target:>10}  {goal['result']}{note}")
    line()
    line("Query analysis and rule validation (CPU time)")
    for _, label, seconds, per, note in costs:
        extra = f"  ({short(note)})" if seconds is None and note else ""
        line(f"  {label:<{width - 2}}{format_seconds(seconds):>10}  {per}{extra}")
    line()
    line("Peak memory of one call (resident set, over what the process held before)")
    for label, call, ratio, peak, note in memory:
        if call is None:
            line(f"  {label:<{width - 2}}{'n/a':>10}  ({short(note)})" if note
                 else f"  {label:<{width - 2}}{'n/a':>10}")
        else:
            line(f"  {label:<{width - 2}}{call:>7.0f} MiB  {ratio:5.1f}x input"
                 f"  (process peak {peak:.0f} MiB)")
    if footnotes:
        line()
        line("Notes")
        for number, note in enumerate(footnotes, 1):
            line(f"  {number}. {note}")
    line()
    line("Programs: " + ", ".join(f"{p.name} {p.status}" + (f" {p.seconds:.0f} s" if p.seconds else "")
                                  for p in programs.values()))


def revision():
    """The commit measured, marked when the library's sources differ from it."""
    def git(*arguments):
        result = subprocess.run(["git", "-C", str(ROOT)] + list(arguments),
                                capture_output=True, text=True)
        return result.stdout.strip() if result.returncode == 0 else ""
    commit = git("rev-parse", "--short", "HEAD") or "unknown commit"
    changed = git("status", "--porcelain", "--", "src", "include", "python", "CMakeLists.txt")
    return f"commit {commit}" + (" + uncommitted changes" if changed else "")


def run_programs(args, build_dir, out_dir):
    """Runs every program not skipped, saving what each printed in `out_dir`
    (run.json says how they ended), and returns the run's description and
    the programs."""
    programs = {}
    started = time.monotonic()
    for name in PROGRAMS:
        if name in args.skip:
            programs[name] = Program(name)
            programs[name].status = "skipped"
        elif name in PYTHON_PROGRAMS:
            programs[name] = run_python(name, out_dir, build_dir)
        else:
            programs[name] = run_cpp(name, build_dir / "bench", out_dir, args.repetitions)
    run = {
        "date": time.strftime("%Y-%m-%d %H:%M"),
        "revision": revision(),
        "corpus": os.environ.get("LORVANE_BENCH_CORPUS") or "/usr/share/games/fortunes",
        "corpus_mb": os.environ.get("LORVANE_BENCH_CORPUS_MB") or "16",
        "repetitions": args.repetitions,
        "seconds": time.monotonic() - started,
        "programs": {name: {"status": p.status, "seconds": p.seconds}
                     for name, p in programs.items()},
    }
    (out_dir / "run.json").write_text(json.dumps(run, indent=1))
    return run, programs


def load_saved(out_dir):
    """The run saved by run_programs, read back from `out_dir`."""
    run = json.loads((out_dir / "run.json").read_text())
    programs = {}
    for name, saved in run["programs"].items():
        program = Program(name)
        program.status, program.seconds = saved["status"], saved["seconds"]
        output, errors = out_dir / f"{name}.json", out_dir / f"{name}.log"
        if output.exists() and program.status not in ("missing", "skipped"):
            program.stderr = errors.read_text() if errors.exists() else ""
            if name in PYTHON_PROGRAMS:
                if program.ran:
                    parse_python(program, output.read_text())
            else:
                parse_cpp(program, output.read_text())
        programs[name] = program
    return run, programs


# --------------------------------------------------------------------------


def main():
    parser = argparse.ArgumentParser(
        description="Build and run every benchmark and print one table of the results.")
    parser.add_argument("--install", action="store_true",
                        help="install missing benchmark peers with apt-get and pip")
    parser.add_argument("--reinstall", action="store_true",
                        help="pip install the Python module even when it imports")
    parser.add_argument("--no-build", action="store_true",
                        help="use the programs already built in --build-dir")
    parser.add_argument("--build-dir", default="build/bench",
                        help="build directory, relative to the repository (default build/bench)")
    parser.add_argument("--jobs", type=int, default=2, help="parallel build jobs (default 2)")
    parser.add_argument("--repetitions", type=int, default=3,
                        help="repetitions per C++ benchmark; the median is used (default 3)")
    parser.add_argument("--skip", action="append", default=[], choices=PROGRAMS,
                        metavar="PROGRAM", help="do not run this program (repeatable): "
                        + ", ".join(PROGRAMS))
    parser.add_argument("--json-out", help="also write every figure to this JSON file")
    parser.add_argument("--chart", help="also draw the throughput chart (SVG) to this file; "
                        "it is always drawn to <build-dir>/run_all/throughput.svg")
    parser.add_argument("--strict", action="store_true",
                        help="exit 1 when a goal fails or a benchmark program crashed")
    parser.add_argument("--from-saved", action="store_true",
                        help="print the table of the last run in --build-dir again, "
                        "without building or running anything")
    args = parser.parse_args()

    build_dir = (ROOT / args.build_dir).resolve()
    out_dir = build_dir / "run_all"
    if args.from_saved:
        try:
            run, programs = load_saved(out_dir)
        except (OSError, ValueError, KeyError) as error:
            log(f"no saved run in {out_dir}: {error}")
            return 1
    else:
        build_dir.mkdir(parents=True, exist_ok=True)
        if args.install and not install_peers(build_dir):
            log("installing the peers failed")
            return 1
        if not args.no_build and not build(build_dir, args.jobs):
            log("the build failed")
            return 1
        ensure_typographic_corpus(build_dir)
        if not set(PYTHON_PROGRAMS) <= set(args.skip) and not ensure_module(args.reinstall, build_dir):
            log("installing the Python module failed")
            return 1
        out_dir.mkdir(exist_ok=True)
        run, programs = run_programs(args, build_dir, out_dir)

    sections = collect_sections(programs)
    goals = collect_goals(programs, sections)
    costs = cost_rows(programs)
    memory = memory_rows(programs)

    header = (f"lorvane benchmarks, {run['date']}, {run['revision']}, {args.build_dir} (Release)\n"
              f"corpus {run['corpus']} repeated to {run['corpus_mb']} MiB; C++: median of "
              f"{run['repetitions']}, Python: best of 3; CPU time; MB = 2^20 bytes; "
              f"{run['seconds']:.0f} s of runs")
    print()
    print_table(header, programs, sections, goals, costs, memory)
    for chart in [out_dir / "throughput.svg"] + ([Path(args.chart)] if args.chart else []):
        error = draw_chart(sections, chart)
        log(f"chart: {error}" if error else f"chart written to {chart}")
        if error:
            break

    summary = {
        "header": header,
        "programs": {name: {"status": p.status, "seconds": p.seconds}
                     for name, p in programs.items()},
        "throughput": {title: [vars(f) for f in figures] for title, figures in sections},
        "goals": goals,
        "costs": [{"group": g, "measurement": label, "seconds": s, "per": per}
                  for g, label, s, per, _ in costs],
        "memory": [{"measurement": label, "call_mib": call, "call_per_input": ratio,
                    "process_peak_mib": peak} for label, call, ratio, peak, _ in memory],
    }
    (out_dir / "results.json").write_text(json.dumps(summary, indent=1))
    if args.json_out:
        Path(args.json_out).write_text(json.dumps(summary, indent=1))

    if args.strict:
        crashed = [p.name for p in programs.values() if p.status.startswith("crashed")]
        failed = [g["goal"] for g in goals if g["result"] == "FAIL"]
        if crashed or failed:
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
