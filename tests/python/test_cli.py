"""The lorvane command, run as a separate process through the installed
console script and through ``python -m lorvane``.

Outputs are compared with what the extension module itself returns for the
same options, since the command only maps options and formats results.
"""

from __future__ import annotations

import argparse
import ast
import importlib.util
import io
import json
import os
import select
import signal
import subprocess
import time
from pathlib import Path
from typing import Any

import pytest
from conftest import (
    COMMANDS,
    SCRIPT,
    analyzer_with,
    assert_error,
    lorvane,
    out_lines,
    stderr_line,
)

import _lorvane
from _lorvane import query as q
from lorvane import batch, cli as cli_package
from lorvane.cli import _io, _options
from lorvane.origins import load_file_with_origins

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"

TEXTS = [
    "The cat's toys",
    "Running DOGS ran quickly",
    "Ｆｕｌｌｗｉｄｔｈ ﬁne café Crème",
    "it is the end of the world",
    "Researchers' 3 reports, 2024",
]


@pytest.fixture(scope="module")
def word_files(tmp_path_factory: pytest.TempPathFactory) -> dict[str, Path]:
    directory = tmp_path_factory.mktemp("words")
    stop = directory / "stop.txt"
    stop.write_text("# custom stop words\ncat\n\n  end  # trailing comment\nWORLD\n")
    protect = directory / "protect.txt"
    protect.write_text("running\nreports # keep plural\n")
    return {"stop": stop, "protect": protect}


# ---------------------------------------------------------------------------
# analyze


@pytest.mark.parametrize("command", sorted(COMMANDS))
def test_analyze_prints_one_line_of_terms_per_argument(command: str) -> None:
    result = lorvane("analyze", "The cat's toys", "Running dogs", command=command)
    assert result.returncode == 0, result.stderr
    assert result.stdout == b"cat toi\nrun dog\n"
    assert result.stderr == b""


@pytest.mark.parametrize(("flags", "fields"), [
    ([], {}),
    (["--no-normalization"], {"unicode_normalization": False}),
    (["--keep-case"], {"lowercase": False}),
    (["--keep-possessives"], {"english_possessive": False}),
    (["--keep-stop-words"], {"stop_filter": False}),
    (["--no-default-stop-words"], {"use_default_stop_words": False}),
    (["--no-stemming"], {"stemming": False}),
    (["--ascii-folding"], {"ascii_folding": True}),
    (["--keep-case", "--no-stemming", "--ascii-folding"],
     {"lowercase": False, "stemming": False, "ascii_folding": True}),
    # A stop word file replaces the built-in list.
    (["--stop-words", "{stop}"],
     {"use_default_stop_words": False, "stop_words": {"cat", "end", "WORLD"}}),
    (["--protect", "{protect}"], {"stem_exclusion_set": {"running", "reports"}}),
])
def test_analyze_options_map_to_the_analyzer_options(
        flags: list[str], fields: dict[str, object], word_files: dict[str, Path]) -> None:
    flags = [flag.format(**word_files) for flag in flags]
    analyzer = analyzer_with(**fields)
    expected = [analyzer.analyze_to_string(text) for text in TEXTS]
    result = lorvane("analyze", *flags, *TEXTS)
    assert result.returncode == 0, result.stderr
    assert out_lines(result) == expected
    # The options make a difference where the table says they do.
    if fields:
        default = [_lorvane.EnglishAnalyzer().analyze_to_string(text) for text in TEXTS]
        assert expected != default


def test_analyze_separator_normalize_and_tokens() -> None:
    assert lorvane("analyze", "--separator", "|", "Running dogs").stdout == b"run|dog\n"
    assert lorvane("analyze", "-s", "", "Running dogs").stdout == b"rundog\n"
    normalized = lorvane("analyze", "--normalize", "Ｃafé ＡＢＣ")
    assert normalized.stdout.decode() == _lorvane.EnglishAnalyzer().normalize("Ｃafé ＡＢＣ") + "\n"

    result = lorvane("analyze", "--tokens", "The cat's toys", "the")
    assert result.returncode == 0, result.stderr
    documents = [json.loads(line) for line in out_lines(result)]
    assert documents[1] == []
    assert documents[0] == [
        {"text": token.text, "start_offset": token.start_offset,
         "end_offset": token.end_offset, "position": token.position,
         "position_increment": token.position_increment, "keyword": token.keyword}
        for token in _lorvane.EnglishAnalyzer().analyze("The cat's toys")]
    assert [token["position_increment"] for token in documents[0]] == [2, 1]


def test_analyze_reads_lines_of_stdin_and_input_files(tmp_path: Path) -> None:
    first = tmp_path / "first.txt"
    first.write_bytes(b"Running dogs\r\n\ncats\n")  # CRLF, an empty line, LF
    second = tmp_path / "second.txt"
    second.write_bytes(b"ponies")  # no final line break
    # Standard input alone.
    result = lorvane("analyze", stdin=b"Running dogs\nthe\ncats and dogs\n")
    assert result.stdout == b"run dog\n\ncat dog\n"
    # Arguments first, then every --input file in order ("-" is stdin).
    result = lorvane("analyze", "horses", "--input", str(first), "-i", "-", "-i", str(second),
                     stdin=b"flies\n")
    assert result.returncode == 0, result.stderr
    assert out_lines(result) == ["hors", "run dog", "", "cat", "fli", "poni"]


def test_input_bytes_reach_the_library_unchanged() -> None:
    # Not valid UTF-8, in an argument and on standard input: the library
    # takes bytes and replaces what it cannot decode.
    analyzer = _lorvane.EnglishAnalyzer()
    raw = b"caf\xe9 latte \xff\xfe ok"
    result = lorvane("analyze", raw, stdin=None)
    assert result.returncode == 0, result.stderr
    assert result.stdout.decode() == analyzer.analyze_to_string(raw) + "\n"
    result = lorvane("analyze", stdin=raw + b"\n")
    assert result.stdout.decode() == analyzer.analyze_to_string(raw) + "\n"


def test_undecodable_result_is_reported_per_document() -> None:
    # Without normalisation and lower-casing the normalised text keeps the
    # invalid bytes, which cannot be printed as text: that line fails, the
    # others are still processed.
    result = lorvane("analyze", "--normalize", "--no-normalization", "--keep-case",
                     stdin=b"good\nba\xffd\nfine\n")
    assert out_lines(result) == ["good", "fine"]
    assert_error(result, 1, "<stdin>:2", "UTF-8")


# ---------------------------------------------------------------------------
# extract


@pytest.mark.parametrize(("flags", "fields"), [
    ([], {}),
    (["--min-length", "4"], {"min_term_length": 4}),
    (["--no-numeric"], {"keep_numeric_terms": False}),
    (["--policy", "alphabetic"], {"character_policy": _lorvane.ALPHABETIC}),
    (["--policy", "ascii-alphabetic"], {"character_policy": _lorvane.ASCII_ALPHABETIC}),
    (["--policy", "any", "--no-numeric", "--min-length", "2"],
     {"keep_numeric_terms": False, "min_term_length": 2}),
])
def test_extract_options_map_to_the_extraction_options(flags: list[str],
                                                       fields: dict[str, object]) -> None:
    texts = ["It opens at 8:30, 2024 café crêpes", "a b cc ddd 12 x1", "naïve ü 3d"]
    options = _lorvane.TermExtractionOptions()
    for name, value in fields.items():
        setattr(options, name, value)
    extractor = _lorvane.TermExtractor(_lorvane.EnglishAnalyzer(), options)
    result = lorvane("extract", *flags, *texts)
    assert result.returncode == 0, result.stderr
    assert out_lines(result) == [extractor.extract_joined(text) for text in texts]
    one = lorvane("extract", "--one", *flags, *texts, "the")
    assert out_lines(one) == [extractor.extract_one(text) or "" for text in [*texts, "the"]]


def test_extract_separator_and_analyzer_options() -> None:
    result = lorvane("extract", "--separator", ",", "--no-stemming", "cats and dogs")
    assert result.stdout == b"cats,dogs\n"


@pytest.mark.parametrize("value", ["0", "-1", "x"])
def test_extract_rejects_bad_minimum_length(value: str) -> None:
    result = lorvane("extract", "--min-length", value, "text")
    assert result.returncode == 2
    assert b"--min-length" in result.stderr
    assert b"Traceback" not in result.stderr


# ---------------------------------------------------------------------------
# --jobs


@pytest.mark.parametrize("args", [["analyze"], ["analyze", "--tokens"], ["analyze", "--normalize"],
                                  ["extract", "--one"], ["query", "--json"]])
def test_more_jobs_than_cores_are_lowered(args: list[str]) -> None:
    documents = b"Running dogs\nthe cats' toys\n+laptop -cheap\n"
    expected = lorvane(*args, "--jobs", "1", stdin=documents)
    assert expected.returncode == 0 and expected.stdout.count(b"\n") == 3, expected.stderr
    for value in ["100000", "99999999999999999999999"]:
        result = lorvane(*args, "--jobs", value, stdin=documents)
        assert (result.returncode, result.stdout, result.stderr) == (0, expected.stdout, b"")


def test_index_with_more_jobs_than_cores(tmp_path: Path) -> None:
    result = lorvane("index", str(tmp_path / "index.db"), "--jobs", "100000",
                     stdin=b"Running dogs\ncats\n")
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"{tmp_path / 'index.db'}: 2 documents added, 2 in the index\n".encode()


@pytest.mark.parametrize(("value", "reason"), [
    ("0", "must be at least 1: '0'"),
    ("-3", "must be at least 1: '-3'"),
    ("1.5", "not a whole number: '1.5'"),
    ("", "not a whole number: ''"),
    ("many", "not a whole number: 'many'"),
])
def test_jobs_must_be_a_positive_whole_number(value: str, reason: str) -> None:
    assert_error(lorvane("analyze", f"--jobs={value}", "dogs"), 2,
                 f"lorvane: error: argument --jobs/-j: {reason} (see 'lorvane analyze --help')")


def test_thread_count_is_at_most_the_cores() -> None:
    cores = batch.default_threads()
    for jobs, threads in [(None, cores), (1, 1), (cores, cores), (cores + 1, cores),
                          (10**30, cores)]:
        assert _options.thread_count(argparse.Namespace(jobs=jobs)) == threads


# ---------------------------------------------------------------------------
# query


def test_query_readable_format() -> None:
    result = lorvane("query", "--rules", str(EXAMPLES / "rules" / "synonyms.rules"),
                     'laptop +"running shoes" -colour the')
    assert result.returncode == 0, result.stderr
    assert out_lines(result) == [
        'query: laptop +"running shoes" -colour the',
        "    laptop -> laptop | equivalent: notebook",
        '  + "running shoes" -> run shoe | expansion: athlet footwear',
        "  - colour -> color",
        "    the -> (no terms)",
    ]


def test_query_json_matches_the_library() -> None:
    rules_file = EXAMPLES / "rules" / "synonyms.rules"
    queries = ['laptop +"running shoes" -colour', "sofa bike", '"cell phone"']
    analyzer = q.QueryAnalyzer(_lorvane.EnglishAnalyzer(), q.QueryAnalysisOptions(
        rewrites=q.RewriteLoader().load_file(str(rules_file))))
    result = lorvane("query", "--json", "-r", str(rules_file),
                     stdin="\n".join(queries).encode() + b"\n")
    assert result.returncode == 0, result.stderr
    documents = [json.loads(line) for line in out_lines(result)]
    expected = []
    for text in queries:
        analyzed = analyzer.analyze(text)
        expected.append({"text": analyzed.text, "clauses": [
            {"occur": c.occur.name, "text": c.text, "quoted": c.quoted, "terms": c.terms,
             "alternatives": [{"kind": a.kind.name, "terms": a.terms} for a in c.alternatives]}
            for c in analyzed.clauses]})
    assert documents == expected
    assert {a["kind"] for d in documents for c in d["clauses"] for a in c["alternatives"]} == {
        "EQUIVALENT", "EXPANSION"}


def test_query_rule_files_combine_and_dedup_can_be_switched_off(tmp_path: Path) -> None:
    first = tmp_path / "first.rules"
    first.write_text("sofa => couch;\n")
    second = tmp_path / "second.rules"
    second.write_text("sofa => sofas;\nsofa ~> seating;\n")
    args = ["query", "--json", "-r", str(first), "-r", str(second), "sofa"]
    (clause,) = json.loads(lorvane(*args).stdout)["clauses"]
    # "sofas" analyses to the clause's own term and is dropped by deduplication.
    assert clause["alternatives"] == [{"kind": "EQUIVALENT", "terms": ["couch"]},
                                      {"kind": "EXPANSION", "terms": ["seat"]}]
    (clause,) = json.loads(lorvane(*args, "--no-dedup").stdout)["clauses"]
    assert [a["terms"] for a in clause["alternatives"]] == [["couch"], ["sofa"], ["seat"]]


@pytest.mark.parametrize(("content", "fragment"), [
    (None, "failed to open rewrite file"),
    (b"a b c;\n", "invalid rewrite statement: a b c"),
    (b"a -> ;\n", "require non-empty match and rewrite text"),
])
def test_query_with_unloadable_rules_fails(tmp_path: Path, content: bytes | None,
                                           fragment: str) -> None:
    path = tmp_path / "rules.rules"
    if content is not None:
        path.write_bytes(content)
    assert_error(lorvane("query", "-r", str(path), "laptop"), 2, str(path), fragment)


# ---------------------------------------------------------------------------
# check


def test_check_of_the_example_rules_is_clean() -> None:
    path = EXAMPLES / "rules" / "synonyms.rules"
    result = lorvane("check", str(path))
    assert result.returncode == 0, result.stdout + result.stderr
    rules = q.RewriteLoader().load_file(str(path))
    assert out_lines(result) == [f"{path}: {len(rules)} rules, no issues"]
    # The example uses an include and every operator.
    assert len(rules) > len(q.RewriteLoader().parse(
        path.read_text().replace('include "common.rules";', "")))
    assert {rule.kind for rule in rules} == {q.CANONICAL, q.EQUIVALENT, q.EXPANSION}


def test_check_reports_every_issue_of_the_broken_example() -> None:
    path = EXAMPLES / "rules" / "broken.rules"
    located = load_file_with_origins(str(path))
    rules = located.rules
    validation = q.RewriteValidator(_lorvane.EnglishAnalyzer()).validate(rules)
    assert validation.has_errors()
    result = lorvane("check", str(path))
    assert result.returncode == 1
    lines = out_lines(result)
    operators = {q.CANONICAL: "->", q.EQUIVALENT: "=>", q.EXPANSION: "~>"}

    def at(index: int) -> str:
        return f"{path}:{located.origins[index].line}:{located.origins[index].column}"

    # Each issue is a line at the place of one of its rules, followed by all
    # its rules at their own places.
    for issue in validation.issues:
        block = [f"    {at(index)}: rule {index}: {rules[index].match} "
                 f"{operators[rules[index].kind]} {rules[index].rewrite}"
                 for index in issue.rule_indices]
        heads = [f"{at(index)}: {issue.severity.name.lower()} {issue.code.name} "
                 f"{issue.message}" for index in issue.rule_indices]
        found = [i for i, line in enumerate(lines) if line in heads]
        assert len(found) == 1, issue.message
        assert lines[found[0] + 1:found[0] + 1 + len(block)] == block
    errors = sum(issue.severity == q.ERROR for issue in validation.issues)
    warnings = len(validation.issues) - errors
    assert lines[-1] == f"{path}: {len(rules)} rules, {errors} errors, {warnings} warnings"
    assert len([line for line in lines if not line.startswith(" ")]) == len(validation.issues) + 1
    codes = {issue.code.name for issue in validation.issues}
    assert {"CONFLICTING_CANONICAL_TARGET", "CANONICAL_CYCLE", "EMPTY_MATCH_TERMS"} <= codes


def test_check_json_output(tmp_path: Path) -> None:
    path = tmp_path / "multi.rules"
    # A statement over two lines is shown on one.
    path.write_text("laptop =>\n  notebook;\nLaptops => notebooks;\nsofa -> sofas;\n")
    result = lorvane("check", "--json", str(path))
    assert result.returncode == 0  # warnings only
    (report,) = [json.loads(line) for line in out_lines(result)]
    assert report["file"] == str(path)
    assert (report["rules"], report["errors"], report["warnings"]) == (3, 0, 2)
    duplicate, no_op = sorted(report["issues"], key=lambda issue: issue["code"])
    assert duplicate["severity"] == "WARNING"
    assert duplicate["code"] == "DUPLICATE_ALTERNATIVE_RULE"
    assert duplicate["rules"] == [
        {"index": 0, "match": "laptop", "rewrite": "notebook", "kind": "EQUIVALENT",
         "text": "laptop => notebook", "file": str(path), "line": 1, "column": 1,
         "end_line": 2, "end_column": 11},
        {"index": 1, "match": "Laptops", "rewrite": "notebooks", "kind": "EQUIVALENT",
         "text": "Laptops => notebooks", "file": str(path), "line": 3, "column": 1,
         "end_line": 3, "end_column": 21}]
    # The duplicate stands at the rule that repeats the first.
    assert (duplicate["file"], duplicate["line"], duplicate["column"]) == (str(path), 3, 1)
    assert no_op["code"] == "NO_OP_CANONICAL_RULE"
    assert no_op["message"] == "rule 2 is a no-op after analysis and has no effect"


@pytest.mark.parametrize(("content", "flags", "status"), [
    ("laptop => notebook;\n", [], 0),
    ("laptop => notebook;\n", ["--strict"], 0),
    ("laptop => notebook;\nlaptop => notebook;\n", [], 0),  # warning
    ("laptop => notebook;\nlaptop => notebook;\n", ["--strict"], 1),
    ("the -> product;\n", [], 1),  # error
    # Self-identical alternatives warn only while deduplication is on.
    ("sofa => sofas;\n", ["--strict"], 1),
    ("sofa => sofas;\n", ["--strict", "--no-dedup"], 0),
    # The analyzer options apply: without stop words "the" is a term.
    ("the -> product;\n", ["--keep-stop-words"], 0),
    ("sofa => sofas;\n", ["--strict", "--no-stemming"], 0),
])
def test_check_exit_status(tmp_path: Path, content: str, flags: list[str], status: int) -> None:
    path = tmp_path / "rules.rules"
    path.write_text(content)
    result = lorvane("check", *flags, str(path))
    assert result.returncode == status, result.stdout


def test_check_unloadable_files_exit_2_and_the_others_are_still_checked(tmp_path: Path) -> None:
    missing = tmp_path / "missing.rules"
    cyclic = tmp_path / "cyclic.rules"
    cyclic.write_text('include "cyclic.rules";\n')
    bad_text = tmp_path / "bad.rules"
    bad_text.write_bytes(b"caf\xe9 => coffee;\n")
    good = tmp_path / "good.rules"
    good.write_text("laptop => notebook;\n")
    for path, place, fragment in [
            (missing, f"{missing}: error FILE_ERROR", "failed to open rewrite file"),
            (cyclic, f"{cyclic}:1:1: error SYNTAX_ERROR", "cyclic rewrite include"),
            (bad_text, f"{bad_text}:1:1: error ENCODING_ERROR", "not valid UTF-8")]:
        result = lorvane("check", str(path), str(good))
        assert result.returncode == 2
        assert result.stderr == b""
        lines = out_lines(result)
        assert lines[0].startswith(place) and fragment in lines[0]
        assert lines[-2:] == [f"{path}: not loaded", f"{good}: 1 rule, no issues"]
        result = lorvane("check", "--json", str(path))
        assert json.loads(result.stdout)["file"] == str(path)
        assert fragment in json.loads(result.stdout)["error"]


def test_check_resolves_includes_against_the_including_file(tmp_path: Path) -> None:
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "inner.rules").write_text("colour -> color;\n")
    (tmp_path / "outer.rules").write_text('include "sub/inner.rules";\nsofa => couch;\n')
    result = lorvane("check", "outer.rules", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert out_lines(result) == ["outer.rules: 2 rules, no issues"]


# ---------------------------------------------------------------------------
# Errors


@pytest.mark.parametrize("args", [
    ["analyze", "--input", "{missing}"],
    ["analyze", "--stop-words", "{missing}", "x"],
    ["extract", "--protect", "{missing}", "x"],
    ["analyze", "--input", "{directory}"],
    ["analyze", "--stop-words", "{latin1}", "x"],
])
def test_unreadable_files_fail_with_one_line(tmp_path: Path, args: list[str]) -> None:
    latin1 = tmp_path / "latin1.txt"
    latin1.write_bytes(b"caf\xe9\n")
    paths = {"missing": str(tmp_path / "missing.txt"), "directory": str(tmp_path),
             "latin1": str(latin1)}
    result = lorvane(*[arg.format(**paths) for arg in args])
    assert_error(result, 2, "error")
    assert result.stdout == b""


@pytest.mark.parametrize("args", [
    [],
    ["frobnicate"],
    ["analyze", "--tokens", "--normalize", "x"],
    ["extract", "--policy", "greek", "x"],
    ["check"],
    ["analyze", "--keep-stop-words", "--no-default-stop-words", "x"],
])
def test_usage_errors_exit_2_without_traceback(args: list[str]) -> None:
    result = lorvane(*args)
    assert result.returncode == 2
    assert b"Traceback" not in result.stderr
    assert b"lorvane" in result.stderr and b"error" in result.stderr


def test_help_lists_the_commands() -> None:
    result = lorvane("--help")
    assert result.returncode == 0
    for command in (b"analyze", b"extract", b"query", b"check"):
        assert command in result.stdout


# ---------------------------------------------------------------------------
# Streaming, pipes and interrupts


def numbered_lines(count: int) -> bytes:
    return b"".join(b"Running dogs number %d\n" % index for index in range(count))


class Trickle(io.RawIOBase):
    """A stream that gives at most ``step`` bytes per read, as a slow pipe
    does."""

    def __init__(self, data: bytes, step: int) -> None:
        self._data = memoryview(data)
        self._step = step

    def readable(self) -> bool:
        return True

    def readinto(self, buffer: Any) -> int:
        count = min(self._step, len(self._data), len(buffer))
        buffer[:count] = self._data[:count]
        self._data = self._data[count:]
        return count


def read_documents(data: bytes, step: int) -> list[tuple[int, bytes]]:
    stream = io.BufferedReader(Trickle(data, step), buffer_size=step)
    return [(block.first_line + offset, line)
            for block in _io._read_blocks(stream, "<test>")
            for offset, line in enumerate(_io.lines_of(block))]


READER_INPUTS = [
    b"one\ntwo\r\n\nthree",
    b"a long first line that spans many reads\r\nb\n",
    b"\r\n\r\n\n",
    b"x" * 40 + b"\n" + b"y" * 41,
]


@pytest.mark.parametrize("data", READER_INPUTS)
@pytest.mark.parametrize("step", [1, 2, 3, 7, 64])
def test_reader_gives_the_same_lines_however_the_input_arrives(data: bytes, step: int) -> None:
    lines = [line.removesuffix(b"\r") for line in data.split(b"\n")]
    if lines[-1] == b"":  # a final line break ends the last line
        lines.pop()
    assert read_documents(data, step) == list(enumerate(lines, start=1))


@pytest.mark.parametrize(("data", "fails_at"), [
    (b"ok\n" + b"x" * 16 + b"\n", None),
    (b"ok\n" + b"x" * 16 + b"\r\n", None),  # the "\r" is not counted
    (b"ok\n" + b"x" * 16, None),
    (b"ok\n" + b"x" * 17 + b"\n", 2),
    (b"ok\n" + b"x" * 16 + b"\r\r\n", 2),
    (b"ok\n" + b"x" * 17, 2),
    (b"x" * 100, 1),  # never ends: refused once over the limit
])
@pytest.mark.parametrize("step", [1, 5, 64])
def test_reader_limits_the_line_length_at_any_read_size(
        monkeypatch: pytest.MonkeyPatch, data: bytes, fails_at: int | None, step: int) -> None:
    # A read holds at most one block, which is never longer than the limit.
    monkeypatch.setattr(_io, "MAX_LINE_BYTES", 16)
    monkeypatch.setattr(_io, "BLOCK_SIZE", 16)
    if fails_at is None:
        assert [line for _, line in read_documents(data, step)] == [
            b"ok", data[3:].rstrip(b"\r\n")]
        return
    with pytest.raises(_io.CliError, match=rf"^<test>:{fails_at}: line longer than the limit"):
        read_documents(data, step)


def test_large_input_streams_through() -> None:
    count = 200_000
    result = lorvane("analyze", stdin=numbered_lines(count))
    assert result.returncode == 0, result.stderr[-2000:]
    lines = result.stdout.split(b"\n")
    assert lines.pop() == b""
    assert len(lines) == count
    assert lines[0] == b"run dog number 0"
    assert lines[-1] == b"run dog number %d" % (count - 1)


def test_output_starts_before_input_ends() -> None:
    # Documents are processed as they arrive: results appear while standard
    # input is still open. A command that read all its input first would
    # never answer here, so a generous wait guards against a hang.
    process = subprocess.Popen([*COMMANDS["script"], "analyze"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert process.stdin is not None and process.stdout is not None
    try:
        # Enough lines for results to overflow the output buffer, few enough
        # for input and output to fit in the pipes without being read.
        process.stdin.write(numbered_lines(2_000))
        process.stdin.flush()
        ready, _, _ = select.select([process.stdout], [], [], 120)
        assert ready, "no output while the input was still open"
        head = process.stdout.read1(1024)
        assert head.startswith(b"run dog number 0\n")
        process.stdin.close()
        output = head + process.stdout.read()
    finally:
        if not process.stdin.closed:  # an assertion failed: stop the command
            process.kill()
            process.stdin.close()
        process.wait()
        process.stdout.close()
        assert process.stderr is not None
        process.stderr.close()
    assert process.returncode == 0
    assert output.count(b"\n") == 2_000


def test_closed_output_pipe_ends_quietly(tmp_path: Path) -> None:
    stderr = tmp_path / "stderr.txt"
    pipeline = (f"{SCRIPT} analyze < {tmp_path / 'input.txt'} 2> {stderr} | head -n 1; "
                'echo "status ${PIPESTATUS[0]}"')
    (tmp_path / "input.txt").write_bytes(numbered_lines(200_000))
    result = subprocess.run(["bash", "-c", pipeline], capture_output=True, check=False)
    assert result.stdout.splitlines() == [b"run dog number 0", b"status 141"]
    assert stderr.read_bytes() == b""


def interruptible(*args: str, **options: Any) -> subprocess.Popen[bytes]:
    """Starts the command with Ctrl-C (SIGINT) at its default disposition,
    whatever the disposition of the test run: a shell starts background jobs
    and nohup'd commands with SIGINT ignored, and children inherit that."""
    return subprocess.Popen(
        [*COMMANDS["module"], *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL), **options)


def test_interrupt_ends_with_one_line() -> None:
    # Unbuffered output shows when the command has started its loop; the
    # interrupt then arrives while it waits for more input.
    process = interruptible("analyze", stdin=subprocess.PIPE,
                            env={**os.environ, "PYTHONUNBUFFERED": "1"})
    assert process.stdin is not None and process.stdout is not None
    process.stdin.write(b"dogs\n")
    process.stdin.flush()
    assert process.stdout.readline() == b"dog\n"
    process.send_signal(signal.SIGINT)
    _, stderr = process.communicate()
    assert process.returncode == 130
    assert stderr == b"lorvane: error: interrupted\n"


@pytest.mark.skipif(not Path("/proc/self/wchan").exists(), reason="needs /proc/PID/wchan")
@pytest.mark.parametrize("args", [["check", "{fifo}"], ["check", "{dir}"],
                                  ["query", "-r", "{fifo}", "x"]])
def test_interrupt_while_opening_a_fifo(tmp_path: Path, args: list[str]) -> None:
    # Opening a FIFO waits for a writer; the interrupt arrives then, and
    # must not come out as a file that failed to open.
    fifo = tmp_path / "waits.rules"
    os.mkfifo(fifo)
    process = interruptible(*[arg.format(fifo=fifo, dir=tmp_path) for arg in args])
    try:
        wchan = Path(f"/proc/{process.pid}/wchan")
        for _ in range(1200):  # start-up takes well under a second
            assert process.poll() is None, process.communicate()
            if wchan.read_text() == "wait_for_partner":
                break
            time.sleep(0.1)
        else:
            pytest.fail("the command never waited on the FIFO")
        process.send_signal(signal.SIGINT)
        stdout, stderr = process.communicate()
    finally:
        if process.poll() is None:
            process.kill()
            process.communicate()
    assert (process.returncode, stdout, stderr) == (130, b"", b"lorvane: error: interrupted\n")


@pytest.mark.parametrize(("args", "expected"), [
    (["analyze"], b""),
    (["analyze", "--tokens", "-i", "-"], b""),
    (["extract", "Running dogs", "-i", "-"], b"run dog\n"),
    (["query", "--json"], b""),
])
def test_closed_standard_input_is_empty_input(args: list[str], expected: bytes) -> None:
    result = subprocess.run([*COMMANDS["script"], *args], stdin=subprocess.DEVNULL,
                            capture_output=True, check=False,
                            preexec_fn=lambda: os.close(0))
    assert (result.returncode, result.stdout, result.stderr) == (0, expected, b"")


def test_arguments_in_any_encoding(tmp_path: Path) -> None:
    # A file name that is not valid UTF-8 is opened as given and shown with
    # the byte that is not UTF-8 escaped.
    path = tmp_path / os.fsdecode(b"r\xe9gles.rules")
    path.write_text("laptop => notebook;\n")
    result = lorvane("check", os.fsencode(path))
    assert result.returncode == 0, result.stderr
    assert result.stdout == os.fsencode(tmp_path) + b"/r\\xe9gles.rules: 1 rule, no issues\n"



# ---------------------------------------------------------------------------
# Hostile input: every failure is one line with a documented status


@pytest.fixture()
def hostile(tmp_path: Path) -> Path:
    (tmp_path / "multi_line.rules").write_bytes(b"ok -> fine;\nfirst\n\tsecond\x1b[2J;")
    (tmp_path / "long.rules").write_bytes(b"x" * 100_000)
    # A file that is not rules at all, pulled in by an include.
    (tmp_path / "passwd").write_bytes(PASSWD)
    (tmp_path / "leak.rules").write_text('include "passwd"')
    (tmp_path / "latin1.rules").write_bytes(b"caf\xe9 au lait")
    (tmp_path / "missing_include.rules").write_text('include "nowhere/missing.rules"')
    (tmp_path / "loop_a.rules").symlink_to("loop_b.rules")
    (tmp_path / "loop_b.rules").symlink_to("loop_a.rules")
    (tmp_path / "loop.rules").write_text('include "loop_a.rules"')
    (tmp_path / "long_name.rules").write_text(f'include "{"n" * 300}"')
    (tmp_path / "nul.rules").write_bytes(b'include "multi_line.rules\0.txt"')
    for k in range(31):
        (tmp_path / f"fan{k}.rules").write_text(
            f"x -> y; include fan{k + 1}.rules; include fan{k + 1}.rules")
    (tmp_path / "fan31.rules").write_text("leaf -> rule")
    return tmp_path


CHAIN = "x" * 200  # what the cut keeps of the 100,000-byte statement
PASSWD = b"".join(b"user%d:x:%d:%d::/home:/bin/sh\n" % (i, i, i) for i in range(500))
# The first 200 bytes of the included file, line breaks escaped.
PASSWD_HEAD = PASSWD[:200].decode().replace("\n", "\\n")


@pytest.mark.parametrize(("args", "status", "line"), [
    # Arguments the library cannot take.
    (["analyze", "--separator", b"\xff", "x"], 2,
     "lorvane: error: argument --separator/-s: not valid UTF-8: '\\udcff' "
     "(see 'lorvane analyze --help')"),
    (["extract", "--min-length", "99999999999999999999999", "x"], 2,
     "lorvane: error: argument --min-length: must be at most 18446744073709551615: "
     "'99999999999999999999999' (see 'lorvane extract --help')"),
    (["query", "-r", "", "x"], 2, "lorvane: error: empty rule file name"),
    # Statements are quoted on one line, escaped and cut.
    (["query", "-r", "{dir}/multi_line.rules", "x"], 2,
     "lorvane: error: {dir}/multi_line.rules: invalid rewrite statement: "
     "first\\n\\tsecond\\x1b[2J"),
    (["query", "-r", "{dir}/long.rules", "x"], 2,
     "lorvane: error: {dir}/long.rules: invalid rewrite statement: "
     f"{CHAIN}... (100000 bytes in all)"),
    (["query", "-r", "{dir}/leak.rules", "x"], 2,
     "lorvane: error: {dir}/leak.rules: invalid rewrite statement: "
     f"{PASSWD_HEAD}... ({len(PASSWD.strip())} bytes in all)"),
    (["query", "-r", "{dir}/latin1.rules", "x"], 2,
     "lorvane: error: {dir}/latin1.rules: invalid rewrite statement: caf\\xe9 au lait"),
    # Open failures say why.
    (["query", "-r", "{dir}/absent.rules", "x"], 2,
     "lorvane: error: {dir}/absent.rules: failed to open rewrite file: {dir}/absent.rules "
     "(No such file or directory)"),
    (["query", "-r", "{dir}/missing_include.rules", "x"], 2,
     "lorvane: error: {dir}/missing_include.rules: failed to open rewrite file: "
     "{dir}/nowhere/missing.rules (No such file or directory)"),
    (["query", "-r", "{dir}/loop.rules", "x"], 2,
     "lorvane: error: {dir}/loop.rules: failed to open rewrite file: {dir}/loop_a.rules "
     "(Too many levels of symbolic links)"),
    (["query", "-r", "{dir}/nul.rules", "x"], 2,
     "lorvane: error: {dir}/nul.rules: failed to open rewrite file: "
     "{dir}/multi_line.rules\\0.txt (the name holds a NUL byte)"),
    (["query", "-r", "{dir}/fan0.rules", "x"], 2,
     "lorvane: error: {dir}/fan0.rules: too many rewrite files: "
     "one load reads at most 100000 files"),
    # Control characters in a file name are escaped too.
    (["query", "-r", "{dir}/bad\x1b]0;title\x07.rules", "x"], 2,
     "lorvane: error: {dir}/bad\\x1b]0;title\\x07.rules: failed to open rewrite file: "
     "{dir}/bad\\x1b]0;title\\x07.rules (No such file or directory)"),
])
def test_hostile_arguments_and_rule_files(hostile: Path, args: list[str | bytes], status: int,
                                          line: str) -> None:
    args = [arg.format(dir=hostile) if isinstance(arg, str) else arg for arg in args]
    result = lorvane(*args)
    assert result.returncode == status, result.stderr
    assert stderr_line(result) == line.format(dir=hostile)


@pytest.mark.parametrize(("name", "finding"), [
    ("multi_line.rules", "{dir}/multi_line.rules:2:1: error SYNTAX_ERROR invalid rewrite "
     "statement: first\\n\\tsecond\\x1b[2J"),
    ("long.rules", "{dir}/long.rules:1:1: error SYNTAX_ERROR invalid rewrite statement: "
     f"{CHAIN}... (100000 bytes in all)"),
    ("absent.rules", "{dir}/absent.rules: error FILE_ERROR failed to open rewrite file: "
     "{dir}/absent.rules (No such file or directory)"),
    ("", ": error FILE_ERROR empty rule file name"),
])
def test_check_reports_load_errors_on_one_line(hostile: Path, name: str, finding: str) -> None:
    path = str(hostile / name) if name else ""
    result = lorvane("check", path)
    assert result.returncode == 2, result.stderr
    assert b"Traceback" not in result.stderr
    lines = result.stdout.decode().splitlines()
    assert all(line.isprintable() for line in lines)
    assert lines == [finding.format(dir=hostile), f"{path}: not loaded"]


def test_open_failures_name_long_names_and_their_reason(hostile: Path) -> None:
    line = stderr_line(lorvane("query", "-r", str(hostile / "long_name.rules"), "x"))
    key = f"{hostile}/{'n' * 300}"
    assert line == (f"lorvane: error: {hostile}/long_name.rules: failed to open rewrite file: "
                    f"{key[:200]}... ({len(key)} bytes in all) (File name too long)")


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads files whatever their mode")
def test_open_failure_for_permission(hostile: Path) -> None:
    secret = hostile / "secret.rules"
    secret.write_text("a -> b")
    secret.chmod(0)
    assert stderr_line(lorvane("query", "-r", str(secret), "x")) == (
        f"lorvane: error: {secret}: failed to open rewrite file: {secret} (Permission denied)")


@pytest.mark.parametrize(("shell", "status", "line"), [
    ("{lorvane} analyze x >&-", 2, "lorvane: error: cannot write output: standard output is closed"),
    ("{lorvane} analyze x > /dev/full", 2,
     "lorvane: error: cannot write output: No space left on device"),
    ("{lorvane} --help > /dev/full", 2,
     "lorvane: error: cannot write output: No space left on device"),
    ("{lorvane} --version >&-", 2,
     "lorvane: error: cannot write output: standard output is closed"),
    ("{lorvane} analyze < /dev/zero", 2,
     "lorvane: error: <stdin>:1: line longer than the limit of 67108864 bytes (64 MiB)"),
    ("{lorvane} analyze < /dev/full", 2,
     "lorvane: error: <stdin>:1: line longer than the limit of 67108864 bytes (64 MiB)"),
    ("{lorvane} analyze --stop-words /dev/zero x", 2,
     "lorvane: error: /dev/zero: word list larger than the limit of 67108864 bytes (64 MiB)"),
    ("{lorvane} extract --protect /dev/urandom x", 2,
     "lorvane: error: /dev/urandom: word list larger than the limit of 67108864 bytes (64 MiB)"),
])
def test_hostile_streams(shell: str, status: int, line: str) -> None:
    result = subprocess.run(["bash", "-c", shell.format(lorvane=SCRIPT)], capture_output=True,
                            check=False)
    assert result.returncode == status, result.stderr
    assert stderr_line(result) == line


def test_input_lines_and_word_lists_up_to_the_limit_pass(tmp_path: Path) -> None:
    words = tmp_path / "words.txt"
    words.write_bytes(b"cat\n" + b"#" * ((64 << 20) - 4))  # exactly 64 MiB
    result = lorvane("analyze", "--stop-words", str(words), "cat dogs")
    assert result.returncode == 0, result.stderr
    assert result.stdout == b"dog\n"
    line = b" " * (64 << 20)  # 64 MiB, then CR LF
    result = lorvane("analyze", stdin=b"dogs\n" + line + b"\r\ncats\n")
    assert result.returncode == 0, result.stderr
    assert result.stdout == b"dog\n\ncat\n"


def test_usage_errors_are_one_line() -> None:
    for args in (["frobnicate"], ["extract", "--policy", "greek\n", "x"], []):
        result = lorvane(*args)
        assert result.returncode == 2
        line = stderr_line(result)
        assert line.startswith("lorvane: error: ") and line.endswith("--help')")


# ---------------------------------------------------------------------------
# The command's modules


def is_compiled_module(name: str) -> bool:
    try:
        spec = importlib.util.find_spec(name)
    except (ImportError, ValueError):
        return False
    return spec is not None and not (spec.origin or "").endswith(".py")


def module_imports(package_dir: Path) -> dict[str, set[str]]:
    """For every Python module of the package in ``package_dir``, the Python
    modules of the package it imports anywhere in its code (inside functions
    too), read from its source: ``from . import x`` counts as an import of
    ``x`` when ``x`` is a module, of the package otherwise. Compiled modules
    import nothing of the package and are left out."""
    root = package_dir.name
    paths = {}
    for path in package_dir.rglob("*.py"):
        parts = [root, *path.relative_to(package_dir).with_suffix("").parts]
        if parts[-1] == "__init__":
            parts.pop()
        paths[".".join(parts)] = path
    graph: dict[str, set[str]] = {}
    for name, path in paths.items():
        package = name if path.name == "__init__.py" else name.rpartition(".")[0]
        edges = graph.setdefault(name, set())
        for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"))):
            if isinstance(node, ast.Import):
                edges.update(alias.name for alias in node.names if alias.name in paths)
            elif isinstance(node, ast.ImportFrom):
                base = node.module or ""
                if node.level:
                    anchor = package.split(".")[:len(package.split(".")) - node.level + 1]
                    base = ".".join(anchor + ([node.module] if node.module else []))
                for alias in node.names:
                    target = f"{base}.{alias.name}"
                    if target in paths:
                        edges.add(target)
                    elif base in paths and not is_compiled_module(target):
                        edges.add(base)
        edges.discard(name)
        edges &= set(paths)
    return graph


def find_cycle(graph: dict[str, set[str]]) -> list[str] | None:
    """One cycle of ``graph`` as the list of its modules, or None."""
    state: dict[str, int] = {}  # 1 on the current path, 2 done
    path: list[str] = []

    def visit(node: str) -> list[str] | None:
        state[node] = 1
        path.append(node)
        for target in sorted(graph.get(node, ())):
            if state.get(target) == 1:
                return path[path.index(target):] + [target]
            if target not in state and (cycle := visit(target)) is not None:
                return cycle
        path.pop()
        state[node] = 2
        return None

    for node in sorted(graph):
        if node not in state and (cycle := visit(node)) is not None:
            return cycle
    return None


@pytest.mark.parametrize(("graph", "cycle"), [
    ({"a": {"b"}, "b": {"c"}, "c": set()}, None),
    ({"a": {"b"}, "b": {"c"}, "c": {"a"}}, ["a", "b", "c", "a"]),
    ({"a": {"b", "c"}, "b": set(), "c": {"c2"}, "c2": {"c"}}, ["c", "c2", "c"]),
])
def test_find_cycle(graph: dict[str, set[str]], cycle: list[str] | None) -> None:
    assert find_cycle(graph) == cycle


def test_module_imports_reads_every_form_of_import(tmp_path: Path) -> None:
    package = tmp_path / "import_probe"
    (package / "sub").mkdir(parents=True)
    (package / "__init__.py").write_text("from . import a\n")
    (package / "a.py").write_text("import import_probe.b\ndef f():\n    from .sub import c\n")
    (package / "b.py").write_text("from . import sub, VERSION\nimport os\n")
    (package / "sub" / "__init__.py").write_text("")
    (package / "sub" / "c.py").write_text("from .. import a\nfrom ..b import x\n")
    graph = module_imports(package)
    assert {name.removeprefix("import_probe"): {target.removeprefix("import_probe")
                                                 for target in targets}
            for name, targets in graph.items()} == {
        "": {".a"}, ".a": {".b", ".sub.c"}, ".b": {"", ".sub"}, ".sub": set(),
        ".sub.c": {".a", ".b"}}


def test_the_command_has_no_import_loop_and_no_module_imports_its_package() -> None:
    graph = module_imports(Path(cli_package.__file__).parents[1])
    assert "lorvane.cli._io" in graph
    assert find_cycle(graph) is None
    for name, imported in graph.items():
        if name.startswith("lorvane.cli."):
            assert "lorvane.cli" not in imported, name
    # Input, output and messages: a leaf of the command.
    assert not {module for module in graph["lorvane.cli._io"] if module.startswith("lorvane")}
