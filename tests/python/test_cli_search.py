"""``lorvane index`` and ``lorvane search`` end to end, as separate processes
through the installed console script."""

from __future__ import annotations

import io
import json
import os
import sqlite3
import sys
import time
import types
from contextlib import closing
from pathlib import Path

import pytest
from conftest import error_line, lorvane, ok_lines

from lorvane.cli import _search as _search_cli

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
# Lines 2 and 4 are blank and skipped; line 6 holds invalid UTF-8.
DOCS = (b"The cat sat on the mat.\n"
        b"\n"
        b"Dogs and cats, running in New York.\n"
        b"   \n"
        b"A grey sofa; Robert'); DROP TABLE documents;--\n"
        b"Ranunculus \xff\xfe bytes \xf0\x9f\x98\x80 and cats\n")


@pytest.fixture
def built(tmp_path: Path) -> Path:
    (tmp_path / "docs.txt").write_bytes(DOCS)
    assert ok_lines(lorvane("index", "index.db", "--input", "docs.txt", cwd=tmp_path)) == [
        "index.db: 4 documents added, 4 in the index"]
    return tmp_path


def test_index_lines_and_search(built: Path) -> None:
    lines = ok_lines(lorvane("search", "index.db", "cats", cwd=built))
    sources = [line.split()[2] for line in lines[0::2]]
    assert sorted(sources) == ["docs.txt:1", "docs.txt:3", "docs.txt:6"]
    assert [line.split()[0] for line in lines[0::2]] == ["1.", "2.", "3."]
    scores = [float(line.split()[1]) for line in lines[0::2]]
    assert scores == sorted(scores, reverse=True)
    snippets = dict(zip(sources, lines[1::2], strict=True))
    assert snippets["docs.txt:1"] == "     The **cat** sat on the mat."
    assert snippets["docs.txt:6"] == "     Ranunculus \ufffd\ufffd bytes 😀 and **cats**"


def test_search_json_phrases_rules_and_negation(built: Path) -> None:
    result = json.loads(ok_lines(lorvane("search", "--json", "index.db", '"new york"', cwd=built))[0])
    assert result["query"] == '"new york"'
    (hit,) = result["hits"]
    assert (hit["rank"], hit["doc_id"], hit["source"]) == (1, 2, "docs.txt:3")
    assert hit["text"] == "Dogs and cats, running in New York."
    assert hit["highlights"] == [[26, 34]]
    assert hit["snippet"] == "Dogs and cats, running in **New York**."
    rules = built / "rules"
    rules.write_text("colour -> color; grey -> gray; couch => sofa;")
    assert ok_lines(lorvane("search", "index.db", "grey", cwd=built))[0].endswith("docs.txt:5")
    # the canonical rule replaces grey by gray, which no document holds; the
    # query's own word still finds what it finds without the rules
    grey = ok_lines(lorvane("search", "index.db", "-r", rules, "grey", cwd=built))
    assert grey[0::2] == ["  1. " + grey[0].split()[1] + "  docs.txt:5"]
    couch = ok_lines(lorvane("search", "index.db", "--rules", rules, "couch", cwd=built))
    assert couch[1] == "     A grey **sofa**; Robert'); DROP TABLE documents;--"
    # words after DB form one query; -- lets the first one start with '-'
    negative = ok_lines(lorvane("search", "index.db", "--", "-cat", "-dog", cwd=built))
    assert negative[0::2] == ["  1. 0.000  docs.txt:5"]
    assert ok_lines(lorvane("search", "index.db", "+run", "dog", cwd=built))[0].endswith("docs.txt:3")


@pytest.mark.parametrize(("query", "expected"), [
    ("'; DROP TABLE documents; --", [3]),
    ('" OR 1=1 --', []),         # the phrase "1 1"
    ("x) OR (1=1", []),
    ("terms:cat", []),           # one term, not a column filter
    ("NEAR(cat dog)", [1, 2, 4]),  # the words near, cat and dog
    ("cat*", [1, 2, 4]),         # the prefix cat
    ('"cat*"', [1, 2, 4]),       # the word cat
    ("^cat", [1, 2, 4]),
    ("documents MATCH '*'", [3]),
])
def test_injection_attempts_are_only_text(built: Path, query: str, expected: list[int]) -> None:
    result = lorvane("search", "--json", "index.db", query, cwd=built)
    hits = json.loads(ok_lines(result)[0])["hits"]
    assert sorted(hit["doc_id"] for hit in hits) == expected
    with closing(sqlite3.connect(built / "index.db")) as connection, connection:
        assert connection.execute("SELECT count(*) FROM documents").fetchone() == (4,)


def test_analyzer_options_are_stored_and_a_mismatch_refused(tmp_path: Path) -> None:
    (tmp_path / "stop.txt").write_text("running\n")
    assert ok_lines(lorvane("index", "i.db", "--no-stemming", "--stop-words", "stop.txt",
                       stdin=b"running dogs\nthe dogs run\n", cwd=tmp_path)) == [
        "i.db: 2 documents added, 2 in the index"]
    # the stored options apply: no stemming, "running" is a stop word, "the" is not
    assert sorted(line.split()[2] for line in
                  ok_lines(lorvane("search", "i.db", "dogs", cwd=tmp_path))[0::2]) == [
        "<stdin>:1", "<stdin>:2"]
    assert ok_lines(lorvane("search", "i.db", "running", cwd=tmp_path)) == ["no hits"]
    assert ok_lines(lorvane("search", "i.db", "dog", cwd=tmp_path)) == ["no hits"]
    assert ok_lines(lorvane("search", "i.db", "+the", cwd=tmp_path))[0].endswith("<stdin>:2")
    assert ok_lines(lorvane("search", "i.db", "--no-stemming", "--stop-words", "stop.txt",
                       "run", cwd=tmp_path))[0].endswith("<stdin>:2")
    search = lorvane("search", "i.db", "--no-stemming", "dogs", cwd=tmp_path)
    assert error_line(search, 2) == (
        "lorvane: error: i.db was indexed with other analyzer options: use_default_stop_words, "
        "stop_words")
    index = lorvane("index", "i.db", "--keep-case", stdin=b"more\n", cwd=tmp_path)
    assert error_line(index, 2) == (
        "lorvane: error: i.db was indexed with other analyzer options: lowercase, stemming, "
        "use_default_stop_words, stop_words")
    # adding without options uses the stored ones; standard input is keyed
    # "<stdin>:LINE" too, so this replaces what it gave before
    assert ok_lines(lorvane("index", "i.db", stdin=b"Running cats\n", cwd=tmp_path)) == [
        "i.db: 1 documents added, 1 in the index"]


def test_jobs(tmp_path: Path) -> None:
    lines = b"".join(b"document %d about cats\n" % n for n in range(3000))
    for jobs in ("1", "2"):
        assert ok_lines(lorvane("index", f"{jobs}.db", "--jobs", jobs, stdin=lines, cwd=tmp_path)) == [
            f"{jobs}.db: 3000 documents added, 3000 in the index"]
    assert (ok_lines(lorvane("search", "1.db", "+cats 17", cwd=tmp_path))
            == ok_lines(lorvane("search", "2.db", "+cats 17", cwd=tmp_path)))


def test_whole_files(tmp_path: Path) -> None:
    (tmp_path / "a.txt").write_text("first line\nsecond line about cats\n")
    (tmp_path / "b.txt").write_text("nothing\n")
    assert ok_lines(lorvane("index", "w.db", "--whole-files", "-i", "a.txt", "-i", "b.txt",
                       cwd=tmp_path)) == ["w.db: 2 documents added, 2 in the index"]
    header, snippet = ok_lines(lorvane("search", "w.db", "+first +cats", cwd=tmp_path))
    assert header.startswith("  1. ") and header.endswith("  a.txt")
    assert snippet == "     **first** line second line about **cats**"
    assert error_line(lorvane("index", "w.db", "--whole-files", cwd=tmp_path), 2) == (
        "lorvane: error: --whole-files needs at least one --input FILE")


def test_errors(tmp_path: Path) -> None:
    assert error_line(lorvane("search", "missing.db", "cat", cwd=tmp_path), 2) == (
        "lorvane: error: no index at missing.db")
    assert not (tmp_path / "missing.db").exists()
    with closing(sqlite3.connect(tmp_path / "other.db")) as connection, connection:
        connection.execute("CREATE TABLE t (x)")
    assert error_line(lorvane("search", "other.db", "cat", cwd=tmp_path), 2) == (
        "lorvane: error: other.db is not a lorvane index")
    assert error_line(lorvane("index", "other.db", stdin=b"x\n", cwd=tmp_path), 2) == (
        "lorvane: error: other.db is not a lorvane index")
    (tmp_path / "junk.db").write_bytes(b"not a database at all" * 100)
    assert error_line(lorvane("search", "junk.db", "cat", cwd=tmp_path), 2) == (
        "lorvane: error: junk.db: file is not a database")
    assert error_line(lorvane("index", "x.db", "--input", "absent.txt", cwd=tmp_path), 2) == (
        "lorvane: error: cannot read absent.txt: No such file or directory")


def test_progress_bar_on_a_terminal_only(monkeypatch: pytest.MonkeyPatch, tmp_path: Path) -> None:
    """``index`` moves the input's progress bar (as ``analyze`` does) by the
    bytes of the lines added."""
    bars: list[FakeBar] = []

    class FakeBar:
        def __init__(self, total: int, **kw: object) -> None:
            self.total, self.position, self.closed = total, 0, False
            bars.append(self)

        def update(self, size: int) -> None:
            self.position += size

        def close(self) -> None:
            self.closed = True

    class Terminal(io.StringIO):
        def isatty(self) -> bool:
            return True

    monkeypatch.setitem(sys.modules, "tqdm", types.SimpleNamespace(tqdm=FakeBar))
    monkeypatch.setattr(sys, "stderr", Terminal())
    docs = tmp_path / "docs.txt"
    docs.write_bytes(b"one cat\ntwo cats\nthree\n")
    args = _search_cli.argparse.Namespace(input=[str(docs)], no_progress=False,
                                          whole_files=False)
    progress = _search_cli._Progress(args)
    progress(2, len(b"one cat" b"two cats"))
    assert (bars[0].total, bars[0].position) == (23, 17)
    progress(3, len(b"one cat" b"two cats" b"three"))
    progress.done()
    assert (bars[0].position, bars[0].closed) == (23, True)
    # no bar with --no-progress, or when standard error is not a terminal
    _search_cli._Progress(_search_cli.argparse.Namespace(
        input=[str(docs)], no_progress=True, whole_files=False))
    monkeypatch.setattr(sys, "stderr", io.StringIO())
    _search_cli._Progress(args)
    assert len(bars) == 1


@pytest.mark.parametrize("command", ["index", "search"])
@pytest.mark.parametrize("database", [":memory:", ""])
def test_databases_that_would_not_be_kept_are_refused(tmp_path: Path, command: str,
                                                      database: str) -> None:
    arguments = ["cat"] if command == "search" else []
    result = lorvane(command, database, *arguments, stdin=b"a cat\n", cwd=tmp_path)
    assert error_line(result, 2) == (
        f"lorvane: error: {database!r} is not an index file: DB must name a file (an "
        "in-memory or temporary database is lost when the command ends)")
    assert list(tmp_path.iterdir()) == []


def test_search_arguments_are_checked(built: Path) -> None:
    assert error_line(lorvane("search", "index.db", "--limit", str(2**63), "cat", cwd=built),
                      2) == ("lorvane: error: argument --limit/-n: must be at most "
                             f"{2**63 - 1}: '{2**63}' (see 'lorvane search --help')")
    assert len(ok_lines(lorvane("search", "index.db", "--limit", str(2**63 - 1), "cat",
                                cwd=built))) == 6
    assert error_line(lorvane("search", "index.db", "-fool", cwd=built), 2) == (
        "lorvane: error: the following arguments are required: QUERY; use -- before a query "
        "that starts with -: search DB -- -word (see 'lorvane search --help')")
    assert lorvane("search", "index.db", "cat", "*", cwd=built).stdout == \
        lorvane("search", "index.db", "cat", cwd=built).stdout


def test_control_characters_of_documents_are_escaped(tmp_path: Path) -> None:
    (tmp_path / "docs\x1b[2J.txt").write_bytes(
        b"\x1b]0;title\x07 red \x1b[31m cats\x1b[0m\tand\x0bmore \xc2\x9b2J \xe2\x80\xaedogs\n")
    assert ok_lines(lorvane("index", "c.db", "--input", "docs\x1b[2J.txt", cwd=tmp_path)) == [
        "c.db: 1 documents added, 1 in the index"]
    header, snippet = ok_lines(lorvane("search", "c.db", "cats", cwd=tmp_path))
    # escape sequences are shown as text; white space is one space, as in
    # every passage
    assert header.endswith("  docs\\x1b[2J.txt:1")
    assert snippet == ("     \\x1b]0;title\\x07 red \\x1b[31m **cats**\\x1b[0m and more "
                       "\\x9b2J \\u202edogs")


def test_readme_search_example(tmp_path: Path) -> None:
    """The README's index and search example prints what the README shows."""
    readme = (EXAMPLES.parent / "README.md").read_text()
    block = readme.split("$ lorvane index quotes.db --input examples/quotes.txt", 1)[1]
    block = block.split("\n$ lorvane search quotes.db --rules", 1)[0]
    index_line, rest = block.split("\n", 2)[1:]
    command, *expected = rest.splitlines()
    assert command == "$ lorvane search quotes.db --limit 2 '+fool knaves -wise'"
    database = tmp_path / "quotes.db"
    assert ok_lines(lorvane("index", database, "--input", "examples/quotes.txt",
                       cwd=EXAMPLES.parent)) == [index_line.replace("quotes.db", str(database))]
    assert ok_lines(lorvane("search", database, "--limit", "2", "+fool knaves -wise")) == expected


def test_rules_stored_by_index_apply_to_every_search(tmp_path: Path) -> None:
    (tmp_path / "docs.txt").write_text("I love NYC.\nNew York pizza.\nA red t-shirt.\nA blue tee.\n")
    (tmp_path / "shop.rules").write_text("nyc -> new york; t-shirt -> tee;")
    (tmp_path / "other.rules").write_text("nyc -> new york;")
    assert ok_lines(lorvane("index", "idx.db", "--rules", "shop.rules", "--input", "docs.txt",
                       cwd=tmp_path)) == ["idx.db: 4 documents added, 4 in the index"]
    found = ok_lines(lorvane("search", "idx.db", '"new york"', cwd=tmp_path))
    assert sorted(found[0::2][i].split()[2] for i in range(2)) == ["docs.txt:1", "docs.txt:2"]
    assert "     I love **NYC**." in found[1::2]
    for query in ("t-shirt", "tee"):
        hits = ok_lines(lorvane("search", "idx.db", query, cwd=tmp_path))[0::2]
        assert sorted(line.split()[2] for line in hits) == ["docs.txt:3", "docs.txt:4"]
    # the same rules may be given again, other ones are refused with a way out
    assert len(ok_lines(lorvane("search", "idx.db", "-r", "shop.rules", "nyc", cwd=tmp_path))) == 4
    refused = lorvane("search", "idx.db", "-r", "other.rules", "nyc", cwd=tmp_path)
    assert refused.returncode == 2
    assert "idx.db was indexed with other rules" in refused.stderr.decode()
    assert "lorvane index NEW_DB --rules FILE" in refused.stderr.decode()
    assert lorvane("index", "idx.db", "-r", "other.rules", "--input", "docs.txt",
                   cwd=tmp_path).returncode == 2
    # adding without --rules keeps the stored ones (and replaces the file's lines)
    assert ok_lines(lorvane("index", "idx.db", "--input", "docs.txt", cwd=tmp_path)) == [
        "idx.db: 4 documents added, 4 in the index"]


@pytest.mark.parametrize("whole_files", [False, True])
def test_index_file_named_in_bytes_that_are_not_utf8(tmp_path: Path, whole_files: bool) -> None:
    # The source is stored and shown with the undecodable byte written \xNN.
    (tmp_path / os.fsdecode(b"caf\xe9.txt")).write_bytes(b"cats on mats\n")
    options = ["--whole-files"] if whole_files else []
    ok_lines(lorvane("index", "index.db", *options, "--input", b"caf\xe9.txt", cwd=tmp_path))
    lines = ok_lines(lorvane("search", "index.db", "cat", cwd=tmp_path))
    assert lines[0].split()[2] == ("caf\\xe9.txt" if whole_files else "caf\\xe9.txt:1")


def _sources(directory: Path, query: str) -> list[str]:
    found = json.loads(ok_lines(lorvane("search", "--json", "--limit", "100", "k.db", query,
                                        cwd=directory))[0])["hits"]
    return sorted(f"{hit['source']} {hit['text']}" for hit in found)


def test_reindexing_a_file_replaces_what_it_held(tmp_path: Path) -> None:
    (tmp_path / "a.txt").write_text("cat one\ncat two\ncat three\ncat four\n")
    (tmp_path / "b.txt").write_text("cat bee\n")
    assert ok_lines(lorvane("index", "k.db", "-i", "a.txt", "-i", "b.txt", cwd=tmp_path)) == [
        "k.db: 5 documents added, 5 in the index"]
    # The file shrank and a line became blank: lines past its end and the
    # blank one go, the others are replaced, b.txt is untouched.
    (tmp_path / "a.txt").write_text("cat uno\n\ncat tres\n")
    assert ok_lines(lorvane("index", "k.db", "-i", "a.txt", cwd=tmp_path)) == [
        "k.db: 2 documents added, 3 in the index"]
    assert _sources(tmp_path, "cat") == ["a.txt:1 cat uno", "a.txt:3 cat tres", "b.txt:1 cat bee"]
    # Indexed whole, the file replaces its lines; and lines replace the whole file.
    assert ok_lines(lorvane("index", "k.db", "--whole-files", "-i", "a.txt", cwd=tmp_path)) == [
        "k.db: 1 documents added, 2 in the index"]
    assert _sources(tmp_path, "cat") == ["a.txt cat uno\n\ncat tres\n", "b.txt:1 cat bee"]
    ok_lines(lorvane("index", "k.db", "-i", "a.txt", cwd=tmp_path))
    assert _sources(tmp_path, "cat") == ["a.txt:1 cat uno", "a.txt:3 cat tres", "b.txt:1 cat bee"]


@pytest.mark.parametrize(("key", "made_by"), [
    ("lorvane_version", "made by another lorvane version (0.0.1)"),
    ("icu_version", "made on another ICU version (0.0.1)"),
])
def test_reindexing_an_index_of_another_version_is_a_plain_error(tmp_path: Path, key: str,
                                                                 made_by: str) -> None:
    (tmp_path / "a.txt").write_text("cat one\n")
    ok_lines(lorvane("index", "k.db", "-i", "a.txt", cwd=tmp_path))
    with closing(sqlite3.connect(tmp_path / "k.db")) as connection, connection:
        connection.execute("UPDATE lorvane_index SET value = '0.0.1' WHERE key = ?", (key,))
    line = error_line(lorvane("index", "k.db", "-i", "a.txt", cwd=tmp_path), 2)
    assert line.startswith(f"lorvane: error: k.db: {made_by}"), line
    assert _sources(tmp_path, "cat") == ["a.txt:1 cat one"]


def test_an_interrupted_run_is_resumed_by_running_it_again(tmp_path: Path) -> None:
    import signal
    import subprocess

    from conftest import COMMANDS

    (tmp_path / "big.txt").write_bytes(b"".join(b"line %d about cats\n" % n for n in range(60000)))
    run = subprocess.Popen([*COMMANDS["script"], "index", "k.db", "-i", "big.txt", "--jobs", "1"],
                           cwd=tmp_path, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Killed once some batches are in (or at the latest when it ends).
    for _ in range(600):
        if (tmp_path / "k.db").exists() and os.path.getsize(tmp_path / "k.db") > 200_000:
            break
        if run.poll() is not None:
            break
        time.sleep(0.05)
    run.send_signal(signal.SIGKILL)
    run.wait()
    assert ok_lines(lorvane("index", "k.db", "-i", "big.txt", cwd=tmp_path)) == [
        "k.db: 60000 documents added, 60000 in the index"]
    assert _sources(tmp_path, '"line 59999"') == ["big.txt:60000 line 59999 about cats"]


def test_whole_files_of_2_gib_or_more_are_refused_before_reading(tmp_path: Path) -> None:
    huge = tmp_path / "huge.bin"
    with open(huge, "wb") as stream:  # sparse: no blocks written
        stream.truncate(_search_cli.WHOLE_FILE_LIMIT)
    (tmp_path / "small.txt").write_text("cats\n")
    result = lorvane("index", "k.db", "--whole-files", "-i", "small.txt", "-i", "huge.bin",
                     cwd=tmp_path)
    assert error_line(result, 2) == (
        "lorvane: error: huge.bin: a file of 2 GiB or more cannot be indexed whole")


def test_a_stream_is_read_whole_up_to_the_limit(monkeypatch: pytest.MonkeyPatch) -> None:
    # A pipe or a device has no size to look at: it is refused once the limit
    # is read.
    monkeypatch.setattr(_search_cli, "WHOLE_FILE_LIMIT", 8)
    read, write = os.pipe()
    with os.fdopen(write, "wb") as writer:
        writer.write(b"1234567")
    with os.fdopen(read, "rb") as stream:
        assert _search_cli._read_whole(stream, "p") == b"1234567"
    read, write = os.pipe()
    with os.fdopen(write, "wb") as writer:
        writer.write(b"12345678")
    with os.fdopen(read, "rb") as stream, pytest.raises(
            _search_cli.CliError, match="^p: a file of 2 GiB or more cannot be indexed whole$"):
        _search_cli._read_whole(stream, "p")


def test_whole_files_before_an_unreadable_one_are_indexed_and_those_after_untouched(
        tmp_path: Path) -> None:
    for name, text in (("a.txt", "cat one\n"), ("c.txt", "cat three\ncat four\n")):
        (tmp_path / name).write_text(text)
    ok_lines(lorvane("index", "k.db", "-i", "c.txt", cwd=tmp_path))
    result = lorvane("index", "k.db", "--whole-files", "-i", "a.txt", "-i", "missing.txt",
                     "-i", "c.txt", cwd=tmp_path)
    assert result.returncode != 0
    assert b"missing.txt" in result.stderr
    assert _sources(tmp_path, "cat") == ["a.txt cat one\n", "c.txt:1 cat three",
                                         "c.txt:2 cat four"]
    # Many files go in together, each replacing what the index held of it.
    names = [f"f{number}.txt" for number in range(1500)]
    for number, name in enumerate(names):
        (tmp_path / name).write_text(f"dog {number}\n")
    assert ok_lines(lorvane("index", "k.db", "--whole-files", "-i", "c.txt",
                            *(argument for name in names for argument in ("-i", name)),
                            cwd=tmp_path)) == ["k.db: 1501 documents added, 1502 in the index"]
    assert _sources(tmp_path, "cat") == ["a.txt cat one\n", "c.txt cat three\ncat four\n"]
    assert _sources(tmp_path, '"dog 1499"') == ["f1499.txt dog 1499\n"]
