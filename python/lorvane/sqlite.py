"""A full-text index in SQLite (FTS5, from the standard library's sqlite3).

A document is one row of the table ``texts`` (``id``, its original ``text``
and where it came from, ``source``) and the row of the same id of the
contentless FTS5 table ``documents``, which indexes its analysed terms,
joined by spaces, in the column ``terms`` and the parts of its compound
terms (:class:`lorvane.search.CompoundParts`, each compound's parts in
order, one compound after the other) in the column ``parts``, where a
phrase of parts (``os path``, as the query ``os.path`` searches) is found
inside a compound (``os.path.join``), and may be across the last part of
one compound and the first of the next. The terms are indexed but not stored: the
text is kept once. Removing a document's terms from a contentless table
takes the terms it was indexed with, which are made again by analysing the
stored text with the index's own options and rules. The table
``lorvane_index`` records the index format, the analyzer options the
documents were analysed with and the rewrite rules they were indexed with,
so that queries are analysed the same way; opening an index with other
options or rules is refused. It records the lorvane and ICU versions that
made the index too: with either of them another, a text may be analysed
differently, so documents are neither replaced nor deleted.

A non-empty source is the document's key: adding a document whose source is
in the index replaces the document held under it, and :meth:`SqliteIndex.delete`
removes documents by source. Documents without a source are never replaced.

With rules, the ``terms`` column holds the terms as the canonical rules
rewrite them (:class:`lorvane.search.CanonicalRules`) and, where a rule
applied, the terms as analysed after a lone ``^``, a token that no term
encodes to (:func:`encode_terms` doubles ``^``), so no phrase spans the two.
Every query sequence is searched in both, so a query finds at least the
documents it finds without rules.

The terms column is tokenized by FTS5's ``ascii`` tokenizer with every ASCII
character except white space declared a token character, so that FTS5 splits
the stored text at white space only and keeps each lorvane term whole
(``u.s.a``, ``o'neil``, ``c:foo``, ``3.14``). Characters beyond ASCII are
token characters of that tokenizer anyway and are never folded (``café``
stays apart from ``cafe``). The one change the tokenizer makes, folding the
ASCII capitals, is made harmless by encoding the terms (see
:func:`encode_terms`), so terms of an analyzer that keeps case stay apart
too.

A new index is made with SQLite's incremental auto_vacuum, and adding or
deleting documents ends by giving the file's free pages back to the file
system once they are a share worth it (:data:`FREE_PAGE_SHARE`), so the file
does not keep the pages that FTS5's merges and deleted documents free.

The schema is created in one transaction, and every write is made in
``BEGIN IMMEDIATE`` transactions (:meth:`SqliteIndex.add_documents` commits
batches together, see :data:`COMMIT_INTERVAL`), so a process killed at any
moment leaves the index as it was at its last commit. A second process writing at the same time waits for the first (up
to :data:`BUSY_TIMEOUT` seconds), then fails with sqlite3's "database is
locked".

Queries become FTS5 MATCH expressions (see :func:`match_expression`) built
only from double-quoted terms and FTS5's operators, and are bound as
parameters; no text from a query or a document is ever part of SQL text.
Hits are ranked by FTS5's ``bm25``, then by their leads
(:mod:`lorvane.lead_ranking`); ``SHOULD`` clauses next to ``MUST``
clauses add to the rank of the documents they match without deciding which
documents match. FTS5's bm25 weighs columns, not phrases, and sums over the
phrases of the expression; expansions get their half weight by the other
sequences appearing twice in the expression that ranks.

An index made with embeddings (format :data:`FORMAT_WITH_EMBEDDINGS`) also
has the table ``vectors``: the vector of each document's text (``id``, its
float16 values as a blob), made by the model that ``lorvane_index`` names,
which embeds the queries too. Its searches rank by both (see
:meth:`SqliteIndex.search` and :mod:`lorvane.embeddings`); the vectors are
read into memory at the first search and again after the index changed.

An index object holds one connection and is meant for one thread at a time.
"""

from __future__ import annotations

import contextlib
import functools
import importlib.util
import json
import os
import queue
import re
import sqlite3
import threading
import time
from collections.abc import Callable, Iterable, Iterator, Sequence
from typing import Any

import _lorvane
from _lorvane import query as _query

from . import (
    _analyzers,
    _native,
    batch as _batch,
    embeddings as _embeddings,
    reranking as _reranking,
)
from ._input import document_groups, refuse_surrogates
from .lead_ranking import LeadRanking
from .search import (
    CanonicalRules,
    CompoundParts,
    Highlighter,
    Hit,
    QueryRules,
    QueryTree,
    SearchIndex,
    TermSequence,
    check_options,
    check_rules,
    options_from_record,
    options_record,
    rules_from_record,
    rules_record,
)

__all__ = ["FORMAT", "FORMAT_WITH_EMBEDDINGS", "SqliteIndex", "encode_terms", "extension_path", "match_expression"]

FORMAT = "lorvane-sqlite-4"

#: The format of an index made with embeddings: that of :data:`FORMAT` with
#: the table ``vectors``. It has a name of its own so that a lorvane that
#: knows no embeddings refuses the index, rather than adding documents
#: without their vectors.
FORMAT_WITH_EMBEDDINGS = "lorvane-sqlite-4-embeddings"

#: Formats of earlier versions, which this one cannot read.
OLDER_FORMATS = ("lorvane-sqlite-1", "lorvane-sqlite-2", "lorvane-sqlite-3")

@functools.cache
def _library_version() -> str:
    from importlib import metadata

    return metadata.version("lorvane")


#: Seconds a write waits for another process's write to end.
BUSY_TIMEOUT = 30.0

#: Seconds of writing after which ``add_documents`` commits (at the end of a
#: batch); it commits sooner when the next batch is not ready. Each commit
#: waits for the disk, so quick batches are committed together.
COMMIT_INTERVAL = 1.0

#: ``add_documents`` and ``delete`` give the free pages of the file back to
#: the file system at their end once they are at least one in this many
#: pages.
FREE_PAGE_SHARE = 64

_EXTENSION_MODULE = "lorvane_sqlite"


def extension_path() -> str:
    """The path of the SQLite extension shipped with this package: the FTS5
    tokenizer ``lorvane`` and the SQL functions ``lorvane_terms`` and
    ``lorvane_query``, for ``Connection.load_extension`` or the SQLite
    shell's ``.load``.

    Raises FileNotFoundError when the package was built without it (no
    SQLite development headers at build time).
    """
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), _EXTENSION_MODULE + ".so")
    if os.path.isfile(beside):
        return beside
    # An editable install keeps built files apart from the sources; the
    # import system knows where (the file looks like an extension module to
    # it, and is only located, never imported).
    spec = importlib.util.find_spec(f"{__package__}.{_EXTENSION_MODULE}")
    if spec is not None and spec.origin and os.path.isfile(spec.origin):
        return spec.origin
    raise FileNotFoundError("this lorvane package was built without its SQLite extension")


# Every ASCII character but white space (and NUL, which cannot be one) is a
# token character; SQL string quoting doubles the single quote twice over,
# once for the tokenizer argument and once for the SQL literal. The result is
# a constant of this module.
_TOKEN_CHARACTERS = "".join(
    chr(code) for code in range(1, 128)
    if not chr(code).isalnum() and chr(code) not in " \t\n\r\x0b\x0c")
_TOKENIZE = "ascii tokenchars '{}'".format(_TOKEN_CHARACTERS.replace("'", "''"))
_TOKENIZE_LITERAL = "'{}'".format(_TOKENIZE.replace("'", "''"))

_SCHEMA = (
    "CREATE TABLE lorvane_index (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE texts (id INTEGER PRIMARY KEY, text TEXT NOT NULL, source TEXT NOT NULL)",
    # Only keyed documents are looked up by source.
    "CREATE INDEX texts_by_source ON texts (source) WHERE source <> ''",
    "CREATE VIRTUAL TABLE documents USING fts5("
    f"terms, parts, content = '', tokenize = {_TOKENIZE_LITERAL})",
)

# Each document's vector (lorvane.embeddings.vector_blobs).
_VECTORS_TABLE = "CREATE TABLE vectors (id INTEGER PRIMARY KEY, vector BLOB NOT NULL)"
_INSERT_VECTOR = "INSERT INTO vectors (id, vector) VALUES (?, ?)"

_INSERT_TEXT = "INSERT INTO texts (id, text, source) VALUES (?, ?, ?)"
_INSERT_TERMS = "INSERT INTO documents (rowid, terms, parts) VALUES (?, ?, ?)"
# A contentless table forgets a row given the values it was indexed with.
_DELETE_TERMS = ("INSERT INTO documents (documents, rowid, terms, parts) "
                 "VALUES ('delete', ?, ?, ?)")
# Two searches of the source index ("source <> ''" lets it be used).
_FILE_SOURCES = (
    "SELECT source FROM texts WHERE source = ? AND source <> '' UNION ALL "
    "SELECT source FROM texts WHERE source > ? AND source < ? AND source <> ''")
# Keys are bound one parameter each: JSON would end a key at a NUL byte
# (json_each reads "a\\u0000b" as "a"). Older SQLite allows 999 parameters.
_KEYS_AT_ONCE = 500
_KEYED = ("SELECT id, text FROM texts WHERE source <> '' AND source IN ({}) "
          "ORDER BY id")


def _with_texts(select: str) -> str:
    """``select`` (of document ids and scores, best first, limited) with the
    text and source of each hit, in the same order."""
    # CROSS JOIN keeps the hits as the outer loop, each looked up in texts
    # by id, and lets SQLite run the select as a co-routine instead of
    # materialising it first (a quarter of the time of a typical query).
    return (f"SELECT hit.id, hit.score, texts.text, texts.source FROM ({select}) AS hit "
            "CROSS JOIN texts ON texts.id = hit.id ORDER BY hit.score, hit.id")

# SQLite's LIMIT is a signed 64-bit integer.
_MAX_LIMIT = 2**63 - 1


# bm25 weights: the terms and the parts of compounds, as one text.
_BM25 = "bm25(documents, 1.0, 1.0)"
_SEARCH = _with_texts(f"SELECT rowid AS id, {_BM25} AS score FROM documents "
                      "WHERE documents MATCH ? ORDER BY 2, rowid LIMIT ?")
# The first MATCH ranks, the second selects. "+rowid" keeps SQLite from
# handing the IN list to FTS5 as rowid lookups, which would evaluate the
# ranking expression once per selected row (hundreds of times slower for
# common words); the list is instead built once and checked per row.
_SEARCH_RANKED_BY = _with_texts(
    f"SELECT rowid AS id, {_BM25} AS score FROM documents WHERE documents MATCH ? "
    "AND +rowid IN (SELECT rowid FROM documents WHERE documents MATCH ?) "
    "ORDER BY 2, rowid LIMIT ?")
_MATCHING_AMONG = "SELECT rowid FROM documents WHERE documents MATCH ? AND +rowid IN ({})"
_TEXTS_OF = "SELECT id, text, source FROM texts WHERE id IN ({})"
_SEARCH_ALL_BUT = (
    "SELECT id, 0.0, text, source FROM texts WHERE id NOT IN "
    "(SELECT rowid FROM documents WHERE documents MATCH ?) ORDER BY id LIMIT ?")

# The ascii tokenizer folds A-Z to a-z. The escape below maps each capital to
# "^" and its small letter and "^" to "^^", which no longer holds a capital
# and maps distinct term texts to distinct texts.
_NEEDS_ESCAPE = re.compile(r"[A-Z^]")


def _escape_character(match: re.Match[str]) -> str:
    character = match.group()
    return "^^" if character == "^" else "^" + character.lower()


def encode_terms(text: str) -> str:
    """The form in which terms are stored and searched: ``text`` with each
    ASCII capital written as ``^`` and its small letter, and ``^`` doubled.
    Text without either is returned unchanged (the usual case: analyzers
    that lower-case)."""
    if _NEEDS_ESCAPE.search(text) is None:
        return text
    return _NEEDS_ESCAPE.sub(_escape_character, text)


def _quote(term: str) -> str:
    return '"' + encode_terms(term).replace('"', '""') + '"'


def _sequence(sequence: TermSequence) -> str:
    # "a" + "b" is FTS5's phrase of a followed by b; "a" + "b"* that of a
    # followed by a term starting with b. Encoded terms start with the
    # encoding of their prefixes, as each character is encoded alone.
    phrase = " + ".join(_quote(term) for term in sequence.terms)
    return phrase + "*" if sequence.prefix else phrase


def _any_of(sequences: Iterable[TermSequence]) -> str:
    return "(" + " OR ".join(_sequence(sequence) for sequence in sequences) + ")"


def match_expression(tree: QueryTree) -> str | None:
    """The FTS5 MATCH expression that selects the documents ``tree`` matches.

    Every term is a double-quoted FTS5 string (double quotes doubled inside),
    so FTS5 reads no operator, column filter or prefix mark from a term, and
    each term reaches the tokenizer whole; the one prefix mark is the ``*``
    after the last term of a prefix sequence. Returns None for an empty tree and
    the expression of the excluded documents for a negative-only tree (FTS5
    cannot express "all but").
    """
    if tree.is_empty:
        return None
    excluded = [sequence for clause in tree.must_not for sequence in clause.sequences]
    if tree.is_negative_only:
        return _any_of(excluded)
    joiner = " AND " if tree.must else " OR "
    # A clause written several times is written so here too: bm25 counts it
    # once for each.
    expression = "(" + joiner.join(_any_of(clause.sequences) for clause in tree.required
                                   for _ in range(clause.count)) + ")"
    if excluded:
        expression += " NOT " + _any_of(excluded)
    return expression


def _ranking_expression(tree: QueryTree) -> str:
    # bm25 sums over the phrases of the expression, so each one a document
    # holds adds to its score, and a phrase written twice counts twice:
    # sequences of full weight are written twice, expansions once, and each
    # as many times again as the first clause holding it was written.
    counts: dict[tuple[tuple[str, ...], bool], int] = {}
    for clause in (*tree.must, *tree.should):
        for sequence in clause.sequences:
            counts.setdefault((sequence.terms, sequence.prefix), clause.count)
    sequences = tree.positive_sequences()
    return _any_of(repeated for sequence in sequences
                   for repeated in [sequence] * (counts[sequence.terms, sequence.prefix]
                                                 * (1 if sequence.weight < 1.0 else 2)))


def _needs_ranking_expression(tree: QueryTree) -> bool:
    """True when the selecting expression would rank wrongly: with SHOULD
    clauses next to MUST ones (which it leaves out) or with expansions
    (which it counts at full weight)."""
    return bool(tree.ranking_only) or any(
        sequence.weight != 1.0 for sequence in tree.positive_sequences())


class _AnalysedGroups:
    """The groups of ``add_documents`` (:func:`lorvane._input.document_groups`)
    with their ``terms`` and ``parts`` columns, made on a thread of their own
    so that reading and analysing the next group goes on while SQLite writes
    the last one. At most two groups wait besides the one being written, so
    memory stays bounded. In an index with embeddings, the thread makes the
    group's vectors too. Iterating yields (group, columns, vectors or None,
    size so far);
    errors of the documents or of their analysis are raised by the iteration
    in the caller's thread."""

    _DONE = object()

    def __init__(self, index: SqliteIndex, documents: Iterable[object], batch_size: int,
                 threads: int | None) -> None:
        self._queue: queue.Queue[Any] = queue.Queue(maxsize=1)
        self._stopped = threading.Event()
        self._thread = threading.Thread(
            target=self._run, args=(index, documents, batch_size, threads), daemon=True)
        self._thread.start()

    def _put(self, item: Any) -> bool:
        while not self._stopped.is_set():
            try:
                self._queue.put(item, timeout=0.1)
                return True
            except queue.Full:
                continue
        return False

    def _run(self, index: SqliteIndex, documents: Iterable[object], batch_size: int,
             threads: int | None) -> None:
        try:
            added = 0
            for batch, size in document_groups(documents, batch_size):
                texts = [text for text, _ in batch]
                terms = index._terms(texts, threads, added)
                vectors = index._embed(texts)
                added += len(batch)
                if not self._put((batch, terms, vectors, size)):
                    return
        except BaseException as error:  # raised again by __iter__
            self._put(error)
            return
        self._put(self._DONE)

    def __iter__(self) -> Iterator[tuple[list[tuple[str, str]], list[tuple[str, str]],
                                         Any, int]]:
        while True:
            item = self._queue.get()
            if item is self._DONE:
                return
            if isinstance(item, BaseException):
                raise item
            yield item

    def waiting(self) -> bool:
        """True when the next group is not ready yet."""
        return self._queue.empty()

    def stop(self) -> None:
        """Ends the thread at its next group (iteration was given up)."""
        self._stopped.set()


class SqliteIndex(SearchIndex, _embeddings.IndexEmbeddings):
    """A lorvane full-text index in an SQLite database file.

    ``SqliteIndex(path)`` opens the index at ``path``, creating the file and
    the index when there is none (``create=False`` refuses that instead).
    ``options`` are the analyzer options: a new index is made with them (the
    defaults when None); an existing index is opened with the options it
    was made with, and giving other ones raises ValueError naming the
    options that differ.

    Raises ValueError when the database holds something other than a lorvane
    index of this format, and sqlite3.Error when the file cannot be opened.

    ``embeddings`` (a model name or folder, or a
    :class:`lorvane.embeddings.TextEmbedder`) makes a new index with
    semantic ranking: every document's vector is stored with it, and each
    search fuses the documents nearest the query's meaning with those that
    match its terms (see :meth:`search`). An existing index uses the
    embeddings it was made with; giving others, or giving them for an index
    made without, raises ValueError. A model named is loaded at once,
    raising ImportError when the packages of ``lorvane[semantic]`` are
    missing and OSError when it cannot be loaded.

    ``reranker`` (a model name or folder, or a
    :class:`lorvane.reranking.CrossEncoder`; the attribute of the same name
    may be set at any time) reorders the best hits of every search by a
    cross-encoder's scores (see :mod:`lorvane.reranking`). It is not stored
    with the index, which any reranker, or none, may search.

    ``repr`` shows the path and the analyzer options that differ from the
    defaults: ``SqliteIndex('docs', EnglishAnalyzerOptions(ascii_folding=True))``.
    """

    def __repr__(self) -> str:
        return _analyzers.index_repr(self)

    def __init__(self, path: str | os.PathLike[str],
                 options: _lorvane.EnglishAnalyzerOptions | None = None,
                 *, rules: Sequence[_query.RewriteDefinition] | None = None,
                 embeddings: str | os.PathLike[str] | _embeddings.TextEmbedder | None = None,
                 reranker: str | os.PathLike[str] | _reranking.CrossEncoder | None = None,
                 create: bool = True) -> None:
        self.path = os.fspath(path)
        self._made_by = ""  # the lorvane version that made the index
        self._made_on = ""  # the ICU version it ran on
        self._changes = 0  # writes of this object, which data_version does not count
        self._stored_vectors = None
        if not create and not os.path.exists(self.path):
            raise ValueError(f"no index at {self.path}")
        self._embedder = _embeddings.given_embedder(embeddings)
        self.reranker = _reranking.given_reranker(reranker)
        # Transactions are begun and ended here, never by the module.
        self._connection = sqlite3.connect(self.path, timeout=BUSY_TIMEOUT,
                                           isolation_level=None)
        try:
            self._record, self._rules_record, self._embedding_record = self._open_or_create(
                options, None if rules is None else rules_record(rules),
                None if self._embedder is None else dict(self._embedder.record), create)
            self.analyzer = _lorvane.EnglishAnalyzer(options_from_record(self._record))
            self._compounds = CompoundParts(self.analyzer)
            self._canonical = CanonicalRules(self.analyzer, self.rules)
            self._index_terms = _native.IndexTerms(self.analyzer, self.rules)
            self._query_rules = QueryRules(self.analyzer, self.rules, compounds=self._compounds)
        except BaseException:
            self._connection.close()
            raise

    @contextlib.contextmanager
    def _transaction(self) -> Iterator[sqlite3.Connection]:
        """One write transaction, begun before anything is read so that no
        other writer comes between the reads and the writes; committed when
        the block ends, rolled back when it raises."""
        connection = self._connection
        if connection.in_transaction:  # part of the caller's transaction
            yield connection
            return
        connection.execute("BEGIN IMMEDIATE")
        try:
            yield connection
        except BaseException:
            connection.execute("ROLLBACK")
            raise
        connection.execute("COMMIT")

    @contextlib.contextmanager
    def _snapshot(self) -> Iterator[None]:
        """One read transaction, so that the statements of the block see the
        index as one commit left it, whatever other processes write
        meanwhile (part of the caller's transaction when one is open)."""
        connection = self._connection
        if connection.in_transaction:
            yield
            return
        connection.execute("BEGIN")
        try:
            yield
        finally:
            connection.execute("COMMIT")

    def _settings(self) -> dict[str, str] | None:
        """The rows of ``lorvane_index``, or None when there is no such table;
        raises ValueError when the database holds other tables only."""
        tables = {row[0] for row in self._connection.execute(
            "SELECT name FROM sqlite_schema WHERE type = 'table'")}
        if "lorvane_index" in tables:
            return dict(self._connection.execute(
                "SELECT key, value FROM lorvane_index").fetchall())
        if tables:
            raise ValueError(f"{self.path} is not a lorvane index")
        return None

    def _open_or_create(
            self, options: _lorvane.EnglishAnalyzerOptions | None,
            given_rules: list[list[str]] | None, given_embeddings: dict[str, Any] | None,
            create: bool) -> tuple[dict[str, Any], list[list[str]], dict[str, Any] | None]:
        given = None if options is None else options_record(options)
        stored = self._settings()
        if stored is None:
            if not create:
                raise ValueError(f"{self.path} is not a lorvane index")
            # Set before the first table exists (and outside a transaction,
            # where it would be ignored): the pages that FTS5's merges free
            # can then be given back at the end of add_documents.
            self._connection.execute("PRAGMA auto_vacuum = INCREMENTAL")
            with self._transaction() as connection:
                # Another process may have made the index since the look above.
                stored = self._settings()
                if stored is None:
                    record = given if given is not None else options_record(
                        _lorvane.EnglishAnalyzerOptions())
                    for statement in _SCHEMA:
                        connection.execute(statement)
                    settings = [("format", FORMAT), ("analyzer_options", json.dumps(record)),
                                ("rules", json.dumps(given_rules or [])),
                                ("lorvane_version", _library_version()),
                                ("icu_version", _native.icu_version())]
                    if given_embeddings is not None:
                        connection.execute(_VECTORS_TABLE)
                        settings[0] = ("format", FORMAT_WITH_EMBEDDINGS)
                        settings.append(("embeddings", json.dumps(given_embeddings)))
                    connection.executemany(
                        "INSERT INTO lorvane_index (key, value) VALUES (?, ?)", settings)
                    self._made_by = _library_version()
                    self._made_on = _native.icu_version()
                    return record, given_rules or [], given_embeddings
        found = stored.get("format")
        if found is None:
            # Earlier versions made the tables one at a time.
            raise ValueError(f"{self.path}: an incomplete lorvane index (its creation was "
                             "interrupted); delete the file and index the documents again")
        if found in OLDER_FORMATS:
            raise ValueError(f"{self.path}: an index of an earlier lorvane version ({found}); "
                             "rebuild it by indexing the documents into a new file")
        if found not in (FORMAT, FORMAT_WITH_EMBEDDINGS):
            raise ValueError(f"{self.path}: unknown index format {found!r}")
        try:
            loaded: dict[str, Any] = json.loads(stored["analyzer_options"])
            options_from_record(loaded)
        except (KeyError, ValueError, TypeError, AttributeError):
            raise ValueError(f"{self.path}: the stored analyzer options are damaged") from None
        try:
            stored_rules: list[list[str]] = json.loads(stored["rules"])
            rules_from_record(stored_rules)
        except (KeyError, ValueError, TypeError):
            raise ValueError(f"{self.path}: the stored rules are damaged") from None
        stored_embeddings = None
        if found == FORMAT_WITH_EMBEDDINGS:
            stored_embeddings = _embeddings.stored_record(self.path, stored.get("embeddings"))
        check_options(self.path, loaded, given)
        check_rules(self.path, stored_rules, given_rules)
        _embeddings.check_embeddings(self.path, stored_embeddings, given_embeddings)
        self._made_by = stored.get("lorvane_version", "")
        # Indexes made before the ICU version was recorded have none: the
        # ICU they were made on is unknown, and they are changed by none.
        self._made_on = stored.get("icu_version", "")
        return loaded, stored_rules, stored_embeddings

    # -- context manager and basics

    def close(self) -> None:
        self._connection.close()

    def __len__(self) -> int:
        return int(self._connection.execute("SELECT count(*) FROM texts").fetchone()[0])

    # -- indexing

    def add_documents(self, documents: Iterable[str | bytes | tuple[str | bytes, str]],
                      batch_size: int = 1000,
                      progress: Callable[[int, int], None] | None = None,
                      threads: int | None = None) -> int:
        """Analyses and stores documents; returns how many were given (each
        one added, or replacing the document held under its source).

        A document is its text, or a (text, source) pair whose source says
        where it came from. A non-empty source is the document's key: the
        document replaces the one the index holds under it, and of documents
        given with the same source the last is kept. Bytes are decoded as
        UTF-8, ill-formed sequences becoming U+FFFD as the analyzer would
        read them. Documents are analysed (on ``threads`` threads, default
        all cores) ``batch_size`` at a time (and at most 1 MiB of text,
        :data:`lorvane._input.GROUP_TEXT_LIMIT`, so that memory stays bounded
        however large the documents are),
        ``documents`` being read and analysed on a thread of this call while
        the batch before is written. Batches are committed when the next is
        not ready or after :data:`COMMIT_INTERVAL` seconds of writing, and at
        the end, so a failure or a kill loses at most the batches since the
        last commit; after each batch ``progress`` (if given) is called with
        the number of documents and of text bytes added so far. Documents get
        consecutive ids in the order given, after the highest id in the index.

        A document that is not a text or a (text, source) pair with a str or
        None source raises TypeError, and one holding a lone surrogate
        raises ValueError, both naming its index among those given;
        sqlite3.OperationalError ("database is locked") when another process
        keeps writing for longer than :data:`BUSY_TIMEOUT`.
        """
        groups = _AnalysedGroups(self, documents, batch_size, threads)
        connection = self._connection
        added = 0
        try:
            for batch, terms, vectors, size in groups:
                if not connection.in_transaction:
                    connection.execute("BEGIN IMMEDIATE")
                    started = time.monotonic()
                added += self._write(batch, terms, vectors)
                if groups.waiting() or time.monotonic() - started >= COMMIT_INTERVAL:
                    connection.execute("COMMIT")
                if progress is not None:
                    progress(added, size)
            if connection.in_transaction:
                connection.execute("COMMIT")
        except BaseException:
            groups.stop()
            if connection.in_transaction:
                connection.execute("ROLLBACK")
                # The vectors read by a search meanwhile (from ``progress``)
                # may hold those rolled back.
                self._changes += 1
            raise
        if added:
            self._give_back_free_pages()
        return added

    def _give_back_free_pages(self) -> None:
        """Truncates the database file by its free pages, the ones FTS5's
        merges freed when the last transaction committed, when they are at
        least one in :data:`FREE_PAGE_SHARE` (nothing to do in an index made
        without auto_vacuum, whose free pages stay for later writes)."""
        connection = self._connection
        if int(connection.execute("PRAGMA auto_vacuum").fetchone()[0]) != 2:
            return
        free = int(connection.execute("PRAGMA freelist_count").fetchone()[0])
        # Only a share worth the transaction's wait for the disk (a few
        # pages are taken again by the next writes).
        pages = int(connection.execute("PRAGMA page_count").fetchone()[0])
        if free and free * FREE_PAGE_SHARE >= pages:
            with self._transaction():
                # Each step of the statement gives back one page, and the
                # module steps it once per execution.
                for _ in range(free):
                    connection.execute("PRAGMA incremental_vacuum")

    def delete(self, sources: Iterable[str]) -> int:
        """Removes the documents held under ``sources`` (in one transaction);
        returns how many were removed. Sources the index does not hold, and
        the empty source (no key), remove nothing."""
        keys = [source for source in dict.fromkeys(sources) if source]
        with self._transaction():
            removed = self._delete_keys(keys)
        if removed and not self._connection.in_transaction:
            self._give_back_free_pages()
        return removed

    def delete_file(self, name: str) -> int:
        """Removes the documents of file ``name`` as ``lorvane index`` keys
        them: the source ``name`` (the whole file) and ``name:LINE`` for any
        line number (ASCII digits), found and removed in one transaction;
        returns how many were removed (none for an empty name)."""
        return self.delete_files([name])

    def delete_files(self, names: Iterable[str]) -> int:
        """:meth:`delete_file` of each of ``names``, in one transaction;
        returns how many documents were removed."""
        with self._transaction() as connection:
            keys: list[str] = []
            for name in dict.fromkeys(names):
                if not name:
                    continue
                # "name:" up to "name;" (":" + 1) is every source that starts
                # with "name:", found by a range of the source index.
                rows = connection.execute(_FILE_SOURCES, (name, name + ":", name + ";"))
                prefix = len(name) + 1
                keys += (source for (source,) in rows
                         if source == name or (source[prefix:].isascii()
                                                and source[prefix:].isdigit()))
            removed = self._delete_keys(list(dict.fromkeys(keys)))
        if removed and not self._connection.in_transaction:
            self._give_back_free_pages()
        return removed

    def _delete_keys(self, keys: list[str]) -> int:
        """Removes the documents held under ``keys`` within the transaction of
        the caller; returns how many there were. Keys are taken
        :data:`_KEYS_AT_ONCE` at a time, so that the texts read back stay
        few."""
        removed = 0
        for start in range(0, len(keys), _KEYS_AT_ONCE):
            chunk = keys[start:start + _KEYS_AT_ONCE]
            found = self._connection.execute(
                _KEYED.format(", ".join("?" * len(chunk))), chunk).fetchall()
            if not found:
                continue
            self._check_same_analysis()
            ids = [doc_id for doc_id, _ in found]
            terms = self._terms([text for _, text in found], None, 0)
            self._connection.executemany(
                _DELETE_TERMS, [(doc_id, *row) for doc_id, row in zip(ids, terms, strict=True)])
            self._connection.executemany("DELETE FROM texts WHERE id = ?", [(i,) for i in ids])
            if self._embedding_record is not None:
                self._connection.executemany("DELETE FROM vectors WHERE id = ?",
                                             [(i,) for i in ids])
            self._changes += 1
            removed += len(ids)
        return removed

    def _check_same_analysis(self) -> None:
        """Raises ValueError unless this lorvane version, running on this ICU
        version, made the index.

        The term columns are not stored, so a document is unindexed by
        analysing its text again; FTS5 must be given the very terms it
        indexed, or its index is damaged. Another lorvane version may
        analyse a text differently, and so may the same one on another ICU
        (which segments and normalises text), so either replaces and
        deletes nothing."""
        if self._made_by != _library_version():
            raise ValueError(
                f"{self.path}: made by another lorvane version ({self._made_by or 'unknown'}) "
                f"than this one ({_library_version()}), which cannot replace or delete its "
                "documents (it may analyse them differently); rebuild the index by indexing "
                "the documents into a new file")
        if self._made_on != _native.icu_version():
            raise ValueError(
                f"{self.path}: made on another ICU version ({self._made_on or 'unknown'}) "
                f"than this lorvane runs on ({_native.icu_version()}), which cannot replace or "
                "delete its documents (it may analyse them differently); rebuild the index by "
                "indexing the documents into a new file")

    def _terms(self, texts: list[str], threads: int | None,
               first: int) -> list[tuple[str, str]]:
        """The values of the ``terms`` and ``parts`` columns of ``texts``, the
        documents from index ``first`` on, analysed on ``threads`` threads:
        the analyzer's terms with apostrophes unified (:func:`lorvane.search.unify_term`),
        their canonical rewrite (:class:`CanonicalRules`) and the parts of
        their compounds (:class:`CompoundParts`), made by lorvane._native in
        one call."""
        try:
            return self._index_terms.rows(texts, _batch._thread_count(threads))
        except Exception:
            refuse_surrogates(texts, first)
            raise

    # -- embeddings

    def _embed(self, texts: list[str]) -> Any:
        """The vectors of ``texts`` in an index with embeddings, else None."""
        if self._embedding_record is None:
            return None
        return self._text_embedder().embed(texts)

    def _vectors(self) -> tuple[Any, Any]:
        """The ids and the float32 matrix of the stored vectors, read again
        only when the index changed since they were last read."""
        version = (int(self._connection.execute("PRAGMA data_version").fetchone()[0]),
                   self._changes)
        # A value damaged into text is read as its bytes.
        return self._cached_vectors(version, lambda: self._connection.execute(
            "SELECT id, CAST(vector AS BLOB) FROM vectors ORDER BY id"))

    def _matching(self, ids: list[int], excluded: bool, tree: QueryTree,
                  expression: str) -> set[int]:
        """Those of ``ids`` whose documents match the query (``expression``
        of ``tree``), or with ``excluded`` one of its ``-`` clauses; ids are
        bound :data:`_KEYS_AT_ONCE` at a time (as many as a search asks
        for hits may be given)."""
        if excluded:
            expression = _any_of(sequence for clause in tree.must_not
                                 for sequence in clause.sequences)
        found: set[int] = set()
        for start in range(0, len(ids), _KEYS_AT_ONCE):
            chunk = ids[start:start + _KEYS_AT_ONCE]
            rows = self._connection.execute(
                _MATCHING_AMONG.format(", ".join("?" * len(chunk))), (expression, *chunk))
            found.update(doc_id for (doc_id,) in rows)
        return found

    def _semantic_ranking(self, tree: QueryTree, expression: str,
                          limit: int) -> list[tuple[int, float]]:
        """The best ``limit`` (id, score) of ``tree`` in an index with
        embeddings (:func:`lorvane.embeddings.fused_ranking`)."""
        depth = max(limit, _embeddings.SEMANTIC_DEPTH)
        # The lexical ranking that is fused is BM25's ranked by the leads.
        lexical = [row[0] for row in self._lead_ranked(tree, expression, depth)]
        near = self._nearest_to(tree, *self._vectors(), depth)
        return _embeddings.fused_ranking(
            tree, lexical, near,
            lambda chosen, excluded: self._matching(chosen, excluded, tree, expression), limit)

    def _texts_of(self, ranking: list[tuple[int, float]]) -> list[tuple[int, float, str, str]]:
        """``ranking`` with the text and source of each document."""
        found: dict[int, tuple[str, str]] = {}
        ids = [doc_id for doc_id, _ in ranking]
        for start in range(0, len(ids), _KEYS_AT_ONCE):
            chunk = ids[start:start + _KEYS_AT_ONCE]
            for doc_id, text, source in self._connection.execute(
                    _TEXTS_OF.format(", ".join("?" * len(chunk))), chunk):
                found[doc_id] = (text, source)
        return [(doc_id, score, *found[doc_id]) for doc_id, score in ranking]

    def _write(self, batch: list[tuple[str, str]], terms: list[tuple[str, str]],
               vectors: Any = None) -> int:
        """Adds `batch`, whose ``terms`` and ``parts`` columns are `terms`
        (and whose vectors are the rows of `vectors`, in an index with
        embeddings), within the caller's transaction; returns its length."""
        connection = self._connection
        if vectors is not None:
            stored = connection.execute("SELECT length(vector) FROM vectors LIMIT 1").fetchone()
            _embeddings.check_vectors(self.path, vectors, len(batch),
                                      None if stored is None else stored[0] // 2)
        # Of documents with the same key, the last is kept.
        last = {source: position for position, (_, source) in enumerate(batch) if source}
        kept = [position for position, (_, source) in enumerate(batch)
                if not source or last[source] == position]
        next_id = int(connection.execute(
            "SELECT coalesce(max(id), 0) + 1 FROM texts").fetchone()[0])
        self._delete_keys(list(last))
        ids = range(next_id, next_id + len(kept))
        connection.executemany(_INSERT_TEXT, [
            (doc_id, *batch[position]) for doc_id, position in zip(ids, kept, strict=True)])
        connection.executemany(_INSERT_TERMS, [
            (doc_id, *terms[position]) for doc_id, position in zip(ids, kept, strict=True)])
        if vectors is not None:
            blobs = _embeddings.vector_blobs(vectors)
            connection.executemany(_INSERT_VECTOR, [
                (doc_id, blobs[position]) for doc_id, position in zip(ids, kept, strict=True)])
        self._changes += 1
        return len(batch)

    # -- searching

    def search(self, query: str | _query.AnalyzedQuery | QueryTree, limit: int = 10,
               rules: Sequence[_query.RewriteDefinition] = ()) -> list[Hit]:
        """The best ``limit`` hits of a query, best first.

        ``rules`` are for an index made without rules; an index made with
        rules searches with its own, and refuses other ones. Ties in score
        are broken by document id. The hits carry the spans of the query's
        terms and phrases (``MUST`` and ``SHOULD`` clauses) in their text.

        An index made with embeddings ranks by the fusion of BM25 and the
        vectors (:mod:`lorvane.embeddings`): its hits include documents that
        hold none of a plain query's words but are near its meaning (so a
        plain query finds up to ``limit`` hits in any index that holds as
        many documents), their scores are fused ranks, not BM25, and of
        equal scores the better by BM25 comes first.

        With a :attr:`reranker`, the first hits (its ``depth``) are ordered
        by its scores and carry them (:func:`lorvane.reranking.reranked`).
        """
        if limit < 0:
            raise ValueError("limit must not be negative")
        if limit > _MAX_LIMIT:
            raise ValueError(f"limit must be at most {_MAX_LIMIT}")
        tree = self.query_tree(query, rules)
        return _reranking.reranked_search(self.reranker, tree, limit, self._hits,
                                          fuse=self._embedding_record is not None)

    def _hits(self, tree: QueryTree, limit: int) -> list[Hit]:
        expression = match_expression(tree)
        if expression is None or limit == 0:
            return []
        scale = -1.0
        rows: Iterable[tuple[int, float, str, str]]
        if self._embedding_record is not None and not tree.is_negative_only:
            # Several statements: the ids they find must be the ids of one
            # state of the index. The model is loaded (at the first search)
            # before, so that writers do not wait for it.
            self._text_embedder()
            with self._snapshot():
                rows = self._texts_of(self._semantic_ranking(tree, expression, limit))
            scale = 1.0
        elif tree.is_negative_only:
            rows = self._connection.execute(_SEARCH_ALL_BUT, (expression, limit))
        else:
            rows = self._lead_ranked(tree, expression, limit)[:limit]
            scale = 1.0
        sequences = tree.positive_sequences()
        highlighter = Highlighter(sequences, self._compounds, self._canonical)
        hits = []
        for rank, (doc_id, bm25, text, source) in enumerate(list(rows), 1):
            spans = highlighter.spans(text, self.analyzer) if sequences else []
            # bm25() is lower for better matches; scores are higher for them
            # (fused and lead-ranked scores are higher already).
            hits.append(Hit(rank, doc_id, scale * float(bm25) + 0.0, text, source, tuple(spans)))
        return hits

    def _lead_ranked(self, tree: QueryTree, expression: str,
                     depth: int) -> list[tuple[int, float, str, str]]:
        """The best ``depth`` hits by BM25 (at least the lead ranking's
        depth), ranked again by their leads
        (:class:`lorvane.lead_ranking.LeadRanking`), as rows of id, score
        (higher is better), text and source."""
        ranking = LeadRanking(tree, self.analyzer, self._compounds, self._canonical)
        depth = max(depth, ranking.depth)
        # The ranking expression counts full-weight phrases twice; halving
        # its bm25 keeps scores on one scale whichever query ran.
        if _needs_ranking_expression(tree):
            rows = self._connection.execute(
                _SEARCH_RANKED_BY, (_ranking_expression(tree), expression, depth))
            scale = -0.5
        else:
            rows = self._connection.execute(_SEARCH, (expression, depth))
            scale = -1.0
        return [(doc_id, score, text, source) for score, (doc_id, _, text, source)
                in ranking.ranked(rows, lambda row: scale * float(row[1]),
                                  lambda row: row[2], lambda row: row[0])]
