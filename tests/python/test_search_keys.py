"""Documents kept by key in both search engines (replacing and deleting by
source), the SQLite index's creation and writes under concurrency,
interruption and older layouts, and the tantivy index's creation under
concurrency and interruption."""

from __future__ import annotations

import itertools
import multiprocessing
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import textwrap
import time
from contextlib import closing
from pathlib import Path

import pytest
from index_workers import create_and_add
from test_search_engines import ENGINES, Opener, TantivyIndex, open_sqlite

from lorvane import sqlite as lorvane_sqlite
from lorvane.sqlite import SqliteIndex


@pytest.fixture(params=ENGINES)
def engine(request: pytest.FixtureRequest) -> Opener:
    return request.param  # type: ignore[no-any-return]


def _found(index, query: str) -> list[tuple[str, str]]:  # type: ignore[no-untyped-def]
    return sorted((hit.source, hit.text) for hit in index.search(query, limit=100))


def test_a_document_replaces_the_one_under_its_source(engine: Opener, tmp_path: Path) -> None:
    with engine(tmp_path) as index:
        index.add_documents([("red apple", "a"), ("red cherry", "b"), "red plum", "red plum"])
        # The last of one call's documents of a key wins, across batches too.
        assert index.add_documents([("green apple", "a"), ("blue apple", "a"), ("red", "c"),
                                    ("yellow apple", "a")], batch_size=2) == 4
        assert len(index) == 5
        assert _found(index, "red") == [("", "red plum"), ("", "red plum"),
                                        ("b", "red cherry"), ("c", "red")]
        assert _found(index, "apple") == [("a", "yellow apple")]
        # The terms of the replaced documents are gone from the index, not
        # merely hidden: counts and phrases see only the new ones.
        assert _found(index, '"green apple"') == []
        assert _found(index, "green") == []
    with engine(tmp_path) as index:
        assert _found(index, "apple") == [("a", "yellow apple")]


def test_delete_removes_by_source_and_counts(engine: Opener, tmp_path: Path) -> None:
    with engine(tmp_path) as index:
        index.add_documents([("cat one", "x:1"), ("cat two", "x:2"), ("cat three", "y"),
                             "cat four"])
        assert index.delete(["x:1", "x:2", "x:1", "missing", ""]) == 2
        assert index.delete([]) == 0
        assert index.delete(["x:1"]) == 0
        assert _found(index, "cat") == [("", "cat four"), ("y", "cat three")]
        assert len(index) == 2
        # Ids go on after the highest one left, never reusing one in use.
        index.add_documents([("cat five", "z")])
        ids = sorted(hit.doc_id for hit in index.search("cat"))
        assert len(set(ids)) == 3 and ids[-1] == 5


@pytest.mark.parametrize("key, neighbour", [
    ("a\x00b", "a"),      # the part before a NUL byte is another key
    ("\x00", ""),         # a key of a NUL byte alone, beside unkeyed documents
    ("x\x00", "x"),
])
def test_keys_holding_nul_bytes_are_keys_of_their_own(engine: Opener, tmp_path: Path,
                                                      key: str, neighbour: str) -> None:
    with engine(tmp_path) as index:
        index.add_documents([("red apple", neighbour), ("red cherry", key)])
        index.add_documents([("red plum", key)])
        assert _found(index, "red") == sorted([(neighbour, "red apple"), (key, "red plum")])
        assert index.delete([key]) == 1
        assert _found(index, "red") == [(neighbour, "red apple")]


@pytest.mark.parametrize("size", [65_530, 65_531, 100_000])
def test_a_long_source_keys_its_document_or_is_refused(engine: Opener, tmp_path: Path,
                                                       size: int) -> None:
    # tantivy indexes no term longer than 65,530 bytes: a longer source
    # could neither replace nor delete, and is refused there.
    key = "k" * size
    with engine(tmp_path) as index:
        index.add_documents([("red plum", "b")])
        refused = engine is not open_sqlite and size > 65_530
        if refused:
            with pytest.raises(ValueError, match=f"^document 1: its source is {size} bytes"):
                index.add_documents([("red apple", "a"), ("red cherry", key)])
            assert _found(index, "red") == [("b", "red plum")]
            return
        index.add_documents([("red cherry", key)])
        index.add_documents([("red apple", key)])
        assert _found(index, "red") == [("b", "red plum"), (key, "red apple")]
        assert index.delete([key]) == 1


def test_sqlite_rankings_after_replacing_match_a_fresh_index(tmp_path: Path) -> None:
    # bm25 depends on document counts and lengths: a replaced document must
    # leave no trace in either.
    final = [("the cat sat on the mat", "1"), ("a dog and a cat", "2"), ("dogs bark", "3")]
    with SqliteIndex(tmp_path / "fresh.db") as fresh, \
            SqliteIndex(tmp_path / "replaced.db") as replaced:
        fresh.add_documents(final)
        replaced.add_documents([("cat cat cat long text of a cat", "1"), ("cat", "2"),
                                ("cat dog dog", "3"), ("cat", "4")])
        replaced.add_documents(final)
        replaced.delete(["4"])
        for query in ["cat", "dog", '"the cat"', "cat -dog"]:
            assert [(hit.source, round(hit.score, 9)) for hit in replaced.search(query)] == \
                [(hit.source, round(hit.score, 9)) for hit in fresh.search(query)]


@pytest.mark.parametrize(("key", "value", "message"), [
    ("lorvane_version", "0.0.1", r"made by another lorvane version \(0\.0\.1\).*rebuild"),
    # The same lorvane on another ICU may segment and normalise otherwise.
    ("icu_version", "60.1", r"made on another ICU version \(60\.1\) than this lorvane runs "
     r"on \(\d+\.\d+.*rebuild the index"),
    # Indexes made before the ICU version was recorded: made on an unknown one.
    ("icu_version", None, r"made on another ICU version \(unknown\).*rebuild"),
], ids=["lorvane", "icu", "icu-unrecorded"])
def test_another_version_searches_but_never_unindexes(tmp_path: Path, key: str,
                                                      value: str | None, message: str) -> None:
    # Unindexing analyses a stored text again, which is only right with the
    # analysis that indexed it: an index made by another version refuses to
    # replace or delete documents rather than damage its full-text index.
    path = tmp_path / "old.db"
    with SqliteIndex(path) as index:
        index.add_documents([("cats sleep", "a"), ("dogs run", "b")])
    with closing(sqlite3.connect(path)) as connection, connection:
        if value is None:
            changed = connection.execute("DELETE FROM lorvane_index WHERE key = ?", (key,))
        else:
            changed = connection.execute("UPDATE lorvane_index SET value = ? WHERE key = ?",
                                         (value, key))
        assert changed.rowcount == 1  # the new index recorded it
    with SqliteIndex(path) as index:
        assert [hit.source for hit in index.search("cat")] == ["a"]
        index.add_documents([("birds sing", "c"), "fish swim"])
        for change in (lambda: index.delete(["a"]), lambda: index.add_documents([("x", "b")]),
                       lambda: index.delete_file("a")):
            with pytest.raises(ValueError, match=message):
                change()
        assert index.delete(["missing"]) == 0
        assert sorted(hit.source for hit in index.search("cat dog bird fish")) == ["", "a", "b", "c"]
    with closing(sqlite3.connect(path)) as connection:  # raises on a damaged index
        connection.execute("INSERT INTO documents (documents) VALUES ('integrity-check')")


def test_delete_file_removes_its_lines_and_only_them(tmp_path: Path) -> None:
    with open_sqlite(tmp_path) as index:
        index.add_documents([("cat", "a.txt:1"), ("cat", "a.txt:22"), ("cat", "a.txt"),
                             ("cat", "a.txt:x"), ("cat", "a.txt2:1"), ("cat", "a.tx:1"),
                             ("cat", "b.txt:1")])
        assert index.delete_file("") == 0
        assert index.delete_file("a.txt") == 3
        assert sorted(hit.source for hit in index.search("cat")) == [
            "a.tx:1", "a.txt2:1", "a.txt:x", "b.txt:1"]


@pytest.mark.parametrize("kept", ["a.txt:\u00b2", "a.txt:\u0661\u0662", "a.txt:\uff11", "a.txt: 1",
                                  "a.txt:1 ", "a.txt:+1"])
def test_delete_file_takes_line_numbers_of_ascii_digits_only(tmp_path: Path, kept: str) -> None:
    # lorvane index writes line numbers in ASCII digits; other digits make
    # another key.
    with open_sqlite(tmp_path) as index:
        index.add_documents([("cat", "a.txt:7"), ("cat", kept)])
        assert index.delete_file("a.txt") == 1
        assert [hit.source for hit in index.search("cat")] == [kept]


def test_delete_file_leaves_no_line_added_before_its_transaction(
        tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    # Before each statement of delete_file, another writer tries to add a
    # line of the file: a line it could add came before delete_file's write
    # transaction, which must then remove it too (found by a read in that
    # transaction, not one made before it).
    path = tmp_path / "index.db"
    monkeypatch.setattr(lorvane_sqlite, "BUSY_TIMEOUT", 0.0)
    with SqliteIndex(path) as index, SqliteIndex(path) as other:
        index.add_documents([("cat", "a.txt:1"), ("cat", "a.txt:2"), ("cat", "b.txt:1")])
        added: list[str] = []
        refused: list[str] = []
        committed = False

        def another_writer(statement: str) -> None:
            # What comes after the commit (giving free pages back) is no
            # longer part of the deletion.
            nonlocal committed
            committed = committed or statement.startswith("COMMIT")
            if committed:
                return
            source = f"a.txt:{10 + len(added) + len(refused)}"
            try:
                other.add_documents([("cat", source)])
                added.append(source)
            except sqlite3.OperationalError as error:
                assert "database is locked" in str(error)
                refused.append(source)

        index._connection.set_trace_callback(another_writer)
        removed = index.delete_file("a.txt")
        index._connection.set_trace_callback(None)
        assert added and refused  # it wrote before the transaction, and was kept out of it
        assert removed == 2 + len(added)
        assert sorted(hit.source for hit in index.search("cat")) == ["b.txt:1"]


# -- creation and writes of the SQLite index


def test_processes_creating_and_adding_at_once(tmp_path: Path) -> None:
    path = str(tmp_path / "index.db")
    context = multiprocessing.get_context("spawn")
    for _ in range(2):  # a new database, then one that exists
        ready = context.Barrier(3)
        workers = [context.Process(target=create_and_add, args=(path, n, ready))
                   for n in range(3)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join(120)
        assert [worker.exitcode for worker in workers] == [0, 0, 0]
    with SqliteIndex(path) as index:
        # Each key once: the second round replaced the first.
        assert len(index) == 600
        assert len(index.search("cat", limit=1000)) == 600


def test_a_writer_waits_then_reports_the_lock(tmp_path: Path,
                                               monkeypatch: pytest.MonkeyPatch) -> None:
    path = tmp_path / "index.db"
    with SqliteIndex(path):
        pass
    monkeypatch.setattr(lorvane_sqlite, "BUSY_TIMEOUT", 0.2)
    with closing(sqlite3.connect(path, isolation_level=None)) as other:
        other.execute("BEGIN IMMEDIATE")
        with SqliteIndex(path) as index:
            with pytest.raises(sqlite3.OperationalError, match="database is locked"):
                index.add_documents(["cat"])
        other.execute("ROLLBACK")
    with SqliteIndex(path) as index:
        assert len(index) == 0
        index.add_documents(["cat"])
        assert len(index) == 1


_WRITER = textwrap.dedent("""
    import sys
    from lorvane.sqlite import SqliteIndex
    with SqliteIndex(sys.argv[1]) as index:
        index.add_documents(((f"cat number {n} " * 20, f"doc:{n}") for n in range(4000)),
                            batch_size=50, progress=lambda count, size: print(count, flush=True))
""")


@pytest.mark.parametrize("after", [0, 5])
def test_a_killed_writer_leaves_an_index_the_next_run_completes(tmp_path: Path,
                                                               after: int) -> None:
    # Killed as soon as the file appears (while the schema is made) or after
    # a few batches: every later run opens the index and, running again, ends with
    # each document once.
    path = str(tmp_path / "index.db")
    writer = subprocess.Popen([sys.executable, "-c", _WRITER, path], stdout=subprocess.PIPE,
                              text=True)
    assert writer.stdout is not None
    for _ in range(after):
        writer.stdout.readline()
    while not after and not os.path.exists(path) and writer.poll() is None:
        time.sleep(0.001)  # killed as soon as the database file appears
    os.kill(writer.pid, signal.SIGKILL)
    writer.wait()
    writer.stdout.close()
    if os.path.exists(path):
        with SqliteIndex(path) as index:
            assert len(index) < 4000
    subprocess.run([sys.executable, "-c", _WRITER, path], check=True, stdout=subprocess.DEVNULL)
    with SqliteIndex(path) as index:
        assert len(index) == 4000
        assert len(index.search('"number 7"', limit=10)) == 1


@pytest.mark.parametrize(("tables", "rows", "message"), [
    # What earlier versions left when killed between their statements.
    (["CREATE TABLE lorvane_index (key TEXT PRIMARY KEY, value TEXT NOT NULL)"], [],
     "an incomplete lorvane index .*delete the file"),
    (["CREATE TABLE lorvane_index (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
      "CREATE VIRTUAL TABLE documents USING fts5(terms, parts, text UNINDEXED, "
      "source UNINDEXED)"], [], "an incomplete lorvane index"),
    (["CREATE TABLE lorvane_index (key TEXT PRIMARY KEY, value TEXT NOT NULL)"],
     [("format", "lorvane-sqlite-2")], r"earlier lorvane version \(lorvane-sqlite-2\); rebuild"),
])
def test_what_earlier_versions_left_is_named(tmp_path: Path, tables: list[str],
                                             rows: list[tuple[str, str]], message: str) -> None:
    with closing(sqlite3.connect(tmp_path / "index.db")) as connection, connection:
        for statement in tables:
            connection.execute(statement)
        connection.executemany("INSERT INTO lorvane_index VALUES (?, ?)", rows)
    for create in (True, False):
        with pytest.raises(ValueError, match=message):
            open_sqlite(tmp_path, create=create)


def test_the_terms_are_stored_once(tmp_path: Path) -> None:
    # The analysed terms are indexed, not kept as a second copy of the text.
    text = "the quick brown foxes jumped over lazy dogs " * 50
    with open_sqlite(tmp_path) as index:
        index.add_documents([text] * 20)
    with closing(sqlite3.connect(tmp_path / "index.db")) as connection:
        tables = {row[0] for row in connection.execute(
            "SELECT name FROM sqlite_schema WHERE type = 'table'")}
        assert "documents_content" not in tables
        assert connection.execute("SELECT count(*) FROM texts").fetchone() == (20,)


def test_documents_read_ahead_of_the_writes_stay_bounded(tmp_path: Path) -> None:
    # The next batches are read and analysed while one is written, but no
    # more than the one being written, one waiting and one being read.
    pulled = 0

    def documents():  # type: ignore[no-untyped-def]
        nonlocal pulled
        for n in range(40):
            pulled += 1
            yield f"cat {n}"

    ahead: list[int] = []
    with open_sqlite(tmp_path) as index:
        index.add_documents(documents(), batch_size=2,
                            progress=lambda count, size: ahead.append(pulled - count))
        assert len(index) == 40
    assert len(ahead) == 20 and max(ahead) <= 3 * 2


def test_delete_file_of_many_lines(tmp_path: Path) -> None:
    # More keys than are read back at once.
    with open_sqlite(tmp_path) as index:
        index.add_documents([(f"cat {n}", f"big.txt:{n}") for n in range(1, 2502)]
                            + [("cat", "other.txt:1")])
        assert index.delete_file("big.txt") == 2501
        assert [hit.source for hit in index.search("cat")] == ["other.txt:1"]


def _free_pages(path: Path) -> int:
    with closing(sqlite3.connect(path)) as connection:
        return int(connection.execute("PRAGMA freelist_count").fetchone()[0])


def test_the_pages_that_merges_and_deletes_free_are_given_back(tmp_path: Path) -> None:
    path = tmp_path / "index.db"
    texts = [(f"word{number} " + "filler text " * 20, f"s{number}") for number in range(3000)]
    with SqliteIndex(path) as index:
        # Many transactions: FTS5 merges its segments, freeing pages.
        for start in range(0, len(texts), 100):
            index.add_documents(texts[start:start + 100], batch_size=10)
        assert _free_pages(path) * lorvane_sqlite.FREE_PAGE_SHARE < os.path.getsize(path) // 4096
        size = os.path.getsize(path)
        assert index.delete(f"s{number}" for number in range(2500)) == 2500
        assert os.path.getsize(path) < size / 2
        assert _free_pages(path) * lorvane_sqlite.FREE_PAGE_SHARE < os.path.getsize(path) // 4096
        assert [hit.source for hit in index.search("word2999")] == ["s2999"]
        assert index.search("word1") == []


def test_an_index_made_without_auto_vacuum_keeps_its_free_pages(tmp_path: Path) -> None:
    path = tmp_path / "index.db"
    with closing(sqlite3.connect(path)) as connection:
        connection.execute("PRAGMA auto_vacuum = NONE")
        connection.execute("CREATE TABLE other (x)")
        connection.execute("DROP TABLE other")
    with SqliteIndex(path) as index:
        assert index._connection.execute("PRAGMA auto_vacuum").fetchone()[0] == 0
        for start in range(0, 2000, 100):
            index.add_documents([f"word{n} common" for n in range(start, start + 100)])
        index.delete([])
        assert len(index) == 2000
        assert [hit.text for hit in index.search("word1999")] == ["word1999 common"]


# -- creation of the tantivy index

needs_tantivy = pytest.mark.skipif(TantivyIndex is None, reason="tantivy not installed")

# Creates a tantivy index, killing itself just before the file system call
# (a function of os or io) numbered by its second argument.
_TANTIVY_CREATOR = textwrap.dedent("""
    import os, signal, sys
    from lorvane.tantivy import TantivyIndex
    calls = 0
    def kill_at_call(frame, event, function):
        global calls
        if event == "c_call" and getattr(function, "__module__", None) in ("posix", "io"):
            if calls == int(sys.argv[2]):
                os.kill(os.getpid(), signal.SIGKILL)
            calls += 1
    sys.setprofile(kill_at_call)
    TantivyIndex(sys.argv[1])
""")


def _left_beside(path: Path) -> list[str]:
    """What the directory of ``path`` holds besides it."""
    return sorted(entry for entry in os.listdir(path.parent) if entry != path.name)


@needs_tantivy
def test_a_killed_tantivy_creation_leaves_no_index_or_a_whole_one(tmp_path: Path) -> None:
    # Killed at each step of creating it, the index is missing or complete,
    # and the next run opens or makes it; besides it a kill may leave a
    # hidden directory of its own, nothing else.
    path = tmp_path / "made" / "index"
    for call in itertools.count():
        creator = subprocess.run([sys.executable, "-c", _TANTIVY_CREATOR, str(path), str(call)])
        if creator.returncode == 0:
            break
        assert creator.returncode == -signal.SIGKILL
        if path.exists():
            with TantivyIndex(path, create=False) as index:
                assert len(index) == 0
        if path.parent.exists():
            assert all(entry.startswith(".index.") and entry.endswith(".creating")
                       for entry in _left_beside(path)), _left_beside(path)
        with TantivyIndex(path) as index:
            index.add_documents([("cat", "a")])
            assert [hit.source for hit in index.search("cat")] == ["a"]
        shutil.rmtree(path.parent)
    assert call > 5  # killed at several steps, then left to finish
    with TantivyIndex(path, create=False) as index:
        assert len(index) == 0
    assert _left_beside(path) == []


@needs_tantivy
@pytest.mark.parametrize("name", ["i" * 255, "\U0001F600" * 63, "\u00e9" * 127])
def test_a_tantivy_index_of_the_longest_name_is_created(tmp_path: Path, name: str) -> None:
    # Names of up to 255 bytes, of characters of 1 to 4 bytes: the hidden
    # directory beside it stays within that length too.
    path = tmp_path / name
    with TantivyIndex(path) as index:
        index.add_documents([("cat", "a")])
        assert [hit.source for hit in index.search("cat")] == ["a"]
    assert _left_beside(path) == []


@needs_tantivy
@pytest.mark.parametrize("refused", ["mkdir", "rename"])
def test_a_tantivy_index_is_made_in_an_empty_directory_it_cannot_replace(
        tmp_path: Path, monkeypatch: pytest.MonkeyPatch, refused: str) -> None:
    # An empty directory in a parent one may not write in (mkdir refused),
    # or one that is a mount point (rename refused: EBUSY), cannot be
    # replaced by an index made beside it: the index is made in it.
    import errno

    path = tmp_path / "index"
    path.mkdir()
    real = getattr(os, refused)

    def refuse(source: object, *rest: object, **options: object) -> object:
        if str(source).endswith(".creating"):
            code = errno.EACCES if refused == "mkdir" else errno.EBUSY
            raise OSError(code, os.strerror(code), str(source))
        return real(source, *rest, **options)

    monkeypatch.setattr(os, refused, refuse)
    with TantivyIndex(path) as index:
        index.add_documents([("cat", "a")])
    monkeypatch.undo()
    with TantivyIndex(path, create=False) as index:
        assert [hit.source for hit in index.search("cat")] == ["a"]
    assert _left_beside(path) == []
    # where the path is missing, nothing can be made in place: the error stays
    missing = tmp_path / "missing"
    monkeypatch.setattr(os, refused, refuse)
    with pytest.raises(OSError):
        TantivyIndex(missing)
    monkeypatch.undo()
    assert not missing.exists()


@needs_tantivy
def test_a_tantivy_index_made_by_another_creator_meanwhile_is_opened(tmp_path: Path) -> None:
    # Another creator of the same index makes it, and adds a document, at
    # each step of this one's creation: this one opens the index the other
    # made (or the other the one this one made) and sees the document, and
    # nothing is left beside it.
    for call in itertools.count():
        path = tmp_path / str(call) / "index"
        calls = 0

        def rival_at_call(frame: object, event: str, function: object, call: int = call,
                          path: Path = path) -> None:
            nonlocal calls
            if event == "c_call" and getattr(function, "__module__", None) in ("posix", "io"):
                if calls == call:
                    with TantivyIndex(path) as rival:
                        rival.add_documents([("cat", "rival")])
                calls += 1

        sys.setprofile(rival_at_call)
        try:
            index = TantivyIndex(path)
        finally:
            sys.setprofile(None)
        with index:
            if calls <= call:  # the rival came after the creation ended
                break
            assert len(index) == 1
            assert [hit.source for hit in index.search("cat")] == ["rival"]
        assert _left_beside(path) == []
    assert call > 5


@needs_tantivy
def test_a_tantivy_index_made_in_the_empty_working_directory(tmp_path: Path,
                                                            monkeypatch: pytest.MonkeyPatch) -> None:
    # The index replaces the empty directory by its own; the process goes on
    # working in the directory of that name, now the index.
    (tmp_path / "here").mkdir()
    monkeypatch.chdir(tmp_path / "here")
    with TantivyIndex(".") as index:
        index.add_documents([("cat", "a")])
    assert Path.cwd() == tmp_path / "here"
    with TantivyIndex(".", create=False) as index:
        assert [hit.source for hit in index.search("cat")] == ["a"]
    assert _left_beside(tmp_path / "here") == []
