"""A full-text index in tantivy (the ``tantivy`` package from PyPI).

The second engine for :mod:`lorvane.search` query trees, with the same
interface as :class:`lorvane.sqlite.SqliteIndex`. Documents are stored with
their analysed terms given to tantivy as pre-tokenized text (one tantivy
token per lorvane term, consecutive positions), so tantivy never splits,
folds or lower-cases a term; the parts of the compound terms
(:class:`lorvane.search.CompoundParts`) follow the terms after a gap of one
position, in order at consecutive positions, as the SQLite index's
``parts`` column holds them, so that a phrase of parts (``os path``, as
the query ``os.path`` searches) matches inside a compound
(``os.path.join``) but not across a term and a part (it may across the
last part of one compound and the first of the next). The analyzer options and the rewrite rules are kept in
``lorvane.json`` beside tantivy's files, and opening the index with other
options or rules is refused. With rules, a document's tokens are its terms
as the canonical rules rewrite them and, where a rule applied, after a gap
of one position, its terms as analysed, so that no phrase spans the two.

Query trees map onto tantivy's boolean queries one to one: a clause is a
boolean query of ``Should`` sequences, a sequence of several terms a phrase
query (no slop), boosted by the sequence's weight (expansions count half),
``MUST``, ``SHOULD`` and ``MUST_NOT`` clauses the occurrences of the same names, and a negative-only query is the set of all documents
with the excluded ones removed. Hits are ranked by tantivy's BM25, in which a
``SHOULD`` clause next to ``MUST`` clauses only adds to the score, and then
by their leads (:mod:`lorvane.lead_ranking`).

Importing this module requires the ``tantivy`` package.
"""

from __future__ import annotations

import contextlib
import errno
import json
import os
import re
import secrets
import shutil
from collections.abc import Callable, Iterable, Iterator, Sequence
from typing import Any

import tantivy as _tantivy  # type: ignore[import-not-found, unused-ignore]

import _lorvane
from _lorvane import query as _query

from . import (
    _analyzers,
    _native,
    batch as _batch,
    embeddings as _embeddings,
    reranking as _reranking,
)
from ._input import document_groups
from .lead_ranking import LeadRanking
from .search import (
    CanonicalRules,
    Clause,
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

__all__ = ["FORMAT", "FORMAT_WITH_EMBEDDINGS", "TantivyIndex", "tantivy_query"]

FORMAT = "lorvane-tantivy-5"

#: The format of an index made with embeddings: that of :data:`FORMAT` with
#: the stored field ``vector``.
FORMAT_WITH_EMBEDDINGS = "lorvane-tantivy-5-embeddings"

#: Formats of earlier versions, which this one cannot read.
OLDER_FORMATS = ("lorvane-tantivy-1", "lorvane-tantivy-2", "lorvane-tantivy-3", "lorvane-tantivy-4")
_SETTINGS = "lorvane.json"

# The errors of making the index beside an empty directory and renaming it
# there that leave it to be made in the directory itself: a parent one may
# not write in (or read-only), an empty directory that is a mount point.
_IN_PLACE_ERRORS = (errno.EACCES, errno.EPERM, errno.EROFS, errno.EBUSY, errno.EXDEV)

#: The longest source (in bytes of UTF-8) that keys a document: tantivy
#: indexes no longer term, so a longer one could neither replace nor delete.
MAX_KEY_BYTES = 65530

# The largest limit SqliteIndex takes (SQLite's LIMIT is a signed 64-bit
# integer); the same here, so that both refuse the same limits.
_MAX_LIMIT = 2**63 - 1


def _schema(vectors: bool = False) -> _tantivy.Schema:
    builder = _tantivy.SchemaBuilder()
    builder.add_unsigned_field("doc_id", stored=True, indexed=True, fast=True)
    builder.add_text_field("terms", stored=False, tokenizer_name="raw", index_option="position")
    builder.add_bytes_field("text", stored=True)
    builder.add_bytes_field("source", stored=True)
    # The source as a key, for documents that have one.
    builder.add_text_field("key", stored=False, tokenizer_name="raw", index_option="basic")
    if vectors:
        # The document's vector (lorvane.embeddings.vector_blobs).
        builder.add_bytes_field("vector", stored=True)
    return builder.build()


def _literal(term: str) -> str:
    """A regular expression matching ``term`` alone: every character but
    ASCII letters and digits written as a hex escape."""
    return "".join(c if c.isascii() and c.isalnum() else f"\\x{{{ord(c):x}}}" for c in term)


def _sequence_query(schema: _tantivy.Schema, sequence: TermSequence) -> _tantivy.Query:
    if sequence.prefix:
        # The last term matches every term that starts with it.
        patterns: list[str | tuple[int, str]] = [_literal(term) for term in sequence.terms[:-1]]
        last = _literal(sequence.terms[-1]) + ".*"
        query = (_tantivy.Query.regex_phrase_query(schema, "terms", [*patterns, last])
                 if sequence.is_phrase
                 else _tantivy.Query.regex_query(schema, "terms", last))
    elif sequence.is_phrase:
        query = _tantivy.Query.phrase_query(schema, "terms", list(sequence.terms))
    else:
        query = _tantivy.Query.term_query(schema, "terms", sequence.terms[0])
    if sequence.weight != 1.0:
        query = _tantivy.Query.boost_query(query, sequence.weight)
    return query


def _clause_query(schema: _tantivy.Schema, clause: Clause) -> _tantivy.Query:
    if len(clause.sequences) == 1:
        query = _sequence_query(schema, clause.sequences[0])
    else:
        query = _tantivy.Query.boolean_query(
            [(_tantivy.Occur.Should, _sequence_query(schema, sequence))
             for sequence in clause.sequences])
    # A clause written several times counts once for each, as in a sum of
    # its copies.
    return query if clause.count == 1 else _tantivy.Query.boost_query(query, clause.count)


def tantivy_query(schema: _tantivy.Schema, tree: QueryTree) -> _tantivy.Query | None:
    """The tantivy query of a query tree over the field ``terms`` of
    ``schema``; None for an empty tree."""
    if tree.is_empty:
        return None
    subqueries = []
    for occur, clauses in ((_tantivy.Occur.Must, tree.must),
                           (_tantivy.Occur.Should, tree.should),
                           (_tantivy.Occur.MustNot, tree.must_not)):
        subqueries += [(occur, _clause_query(schema, clause)) for clause in clauses]
    if tree.is_negative_only:
        # A boolean query without positive clauses matches nothing.
        subqueries.append((_tantivy.Occur.Must, _tantivy.Query.all_query()))
    return _tantivy.Query.boolean_query(subqueries)


_ENCODED = re.compile(r"\^(.)")


def _write_settings(path: str, record: dict[str, Any], rules: list[list[str]],
                    embeddings: dict[str, Any] | None) -> None:
    """Writes the settings file of a new index to ``path``, on disk before
    it returns."""
    settings: dict[str, Any] = {"format": FORMAT, "analyzer_options": record, "rules": rules}
    if embeddings is not None:
        settings["format"] = FORMAT_WITH_EMBEDDINGS
        settings["embeddings"] = embeddings
    with open(path, "w", encoding="utf-8") as stream:
        json.dump(settings, stream)
        stream.flush()
        os.fsync(stream.fileno())


def _text_of(document: Any) -> str:
    """The text of a document that tantivy returned."""
    return bytes(document.get_first("text") or b"").decode("utf-8")


def _decoded(encoded: str) -> str:
    """The text that lorvane.sqlite.encode_terms wrote as ``encoded``."""
    if "^" not in encoded:
        return encoded
    return _ENCODED.sub(lambda found: found[1] if found[1] == "^" else found[1].upper(), encoded)


class TantivyIndex(SearchIndex, _embeddings.IndexEmbeddings):
    """A lorvane full-text index in a tantivy index directory.

    Same constructor, methods and errors as :class:`lorvane.sqlite.SqliteIndex`;
    ``path`` is a directory, created when missing or empty (``create=True``):
    the index is made in a hidden directory beside it, ``.NAME.*.creating``,
    and renamed to ``path``, so that it appears whole or not at all (a
    process killed meanwhile leaves that directory, which may be deleted).
    An empty directory that cannot be replaced so (in a parent directory
    that cannot be written, or a mount point) gets the index made in it,
    which a kill may leave half made.
    Of processes creating one index at once, all open the one that appears
    first.

    ``embeddings`` as for :class:`lorvane.sqlite.SqliteIndex`: the vectors
    are stored in each document's field ``vector``; ``reranker`` as there.

    ``repr`` shows the path and the analyzer options that differ from the
    defaults: ``TantivyIndex('docs', EnglishAnalyzerOptions(ascii_folding=True))``.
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
        # Absolute, so that it names the index made in place of an empty
        # directory (the current one, say) too.
        location = os.path.abspath(self.path)
        settings = os.path.join(location, _SETTINGS)
        if not create and not os.path.exists(settings):
            raise ValueError(f"no index at {self.path}")
        self._embedder = _embeddings.given_embedder(embeddings)
        self.reranker = _reranking.given_reranker(reranker)
        given_embeddings = None if self._embedder is None else dict(self._embedder.record)
        self._stored_vectors = None
        given = None if options is None else options_record(options)
        given_rules = None if rules is None else rules_record(rules)
        self._schema = _schema(vectors=given_embeddings is not None)
        if not os.path.exists(settings):
            record = given if given is not None else options_record(
                _lorvane.EnglishAnalyzerOptions())
            # Where the path holds something, a lorvane index there was
            # made by another process meanwhile (it appears whole), and is
            # opened below.
            made = self._create(os.path.realpath(location), record, given_rules or [],
                                given_embeddings)
            if not made and not os.path.exists(settings):
                raise ValueError(f"{self.path} is not a lorvane index")
        self._record, self._rules_record, self._embedding_record = self._read_settings(settings)
        check_options(self.path, self._record, given)
        check_rules(self.path, self._rules_record, given_rules)
        _embeddings.check_embeddings(self.path, self._embedding_record, given_embeddings)
        self._schema = _schema(vectors=self._embedding_record is not None)
        self._index = _tantivy.Index(self._schema, path=location, reuse=True)
        self._meta = os.path.join(location, "meta.json")  # tantivy's record of its commits
        self.analyzer = _lorvane.EnglishAnalyzer(options_from_record(self._record))
        self._compounds = CompoundParts(self.analyzer)
        # The terms and compound parts of documents, as the SQLite index's
        # columns hold them (without rules: the canonical rewrite is made
        # here).
        self._index_terms = _native.IndexTerms(self.analyzer, [])
        self._canonical = CanonicalRules(self.analyzer, self.rules)
        self._query_rules = QueryRules(self.analyzer, self.rules, compounds=self._compounds)

    def _create(self, target: str, record: dict[str, Any], rules: list[list[str]],
                embeddings: dict[str, Any] | None) -> bool:
        """Makes the index, whole, in a new directory beside ``target`` (an
        absolute path without symbolic links) and renames that to ``target``, which the rename
        replaces only when it is missing or an empty directory, so that a
        process killed at any moment leaves either no index or all of it.
        Returns False, leaving no trace, when ``target`` was taken first (by
        another process creating the same index, most often)."""
        parent, name = os.path.split(target)
        os.makedirs(parent, exist_ok=True)
        # A kill leaves this directory behind, never the index half made.
        # Made by os.mkdir, it gets the permissions the index would get
        # (tempfile's are for the owner alone); the name is cut to 64
        # bytes (not characters, which may take four) to stay within the
        # length a file name may have.
        short = name.encode("utf-8", "surrogateescape")[:64].decode("utf-8", "ignore")
        building = os.path.join(parent, f".{short}.{secrets.token_hex(8)}.creating")
        try:
            os.mkdir(building)
        except OSError as error:
            if error.errno not in _IN_PLACE_ERRORS or not os.path.isdir(target):
                raise
            return self._create_in_place(target, record, rules, embeddings)
        try:
            _tantivy.Index(self._schema, path=building, reuse=False)
            _write_settings(os.path.join(building, _SETTINGS), record, rules, embeddings)
            # The rename replaces an empty directory by another: a process
            # working in it would be left in one that is gone.
            working_there = os.path.isdir(target) and os.path.samefile(target, ".")
            try:
                os.rename(building, target)
            except OSError as error:
                if error.errno in (errno.EEXIST, errno.ENOTEMPTY, errno.ENOTDIR):
                    return False
                shutil.rmtree(building, ignore_errors=True)
                if error.errno not in _IN_PLACE_ERRORS or not os.path.isdir(target):
                    raise
                return self._create_in_place(target, record, rules, embeddings)
            if working_there:
                os.chdir(target)
        finally:
            if os.path.isdir(building):
                shutil.rmtree(building, ignore_errors=True)
        return True

    def _create_in_place(self, target: str, record: dict[str, Any],
                         rules: list[list[str]], embeddings: dict[str, Any] | None) -> bool:
        """Makes the index in ``target`` itself when it is an empty
        directory that cannot be replaced (its parent is not writable, or it
        is a mount point), its settings last; False when it holds something
        (made by another creator meanwhile, most often). A kill meanwhile may
        leave tantivy's files without the settings."""
        if os.listdir(target):
            return False
        _tantivy.Index(self._schema, path=target, reuse=False)
        settings = os.path.join(target, _SETTINGS)
        partial = f"{settings}.{secrets.token_hex(8)}.creating"
        _write_settings(partial, record, rules, embeddings)
        os.replace(partial, settings)
        return True

    def _read_settings(self, settings: str) -> tuple[dict[str, Any], list[list[str]],
                                                     dict[str, Any] | None]:
        try:
            with open(settings, encoding="utf-8") as stream:
                stored = json.load(stream)
        except (OSError, ValueError):
            raise ValueError(f"{self.path}: the stored analyzer options are damaged") from None
        found = stored.get("format") if isinstance(stored, dict) else None
        if found in OLDER_FORMATS:
            raise ValueError(f"{self.path}: an index of an earlier lorvane version ({found}); "
                             "rebuild it by indexing the documents into a new directory")
        if found not in (FORMAT, FORMAT_WITH_EMBEDDINGS):
            raise ValueError(f"{self.path}: unknown index format")
        record = stored.get("analyzer_options")
        try:
            if not isinstance(record, dict):
                raise TypeError(record)
            options_from_record(record)
        except (ValueError, TypeError, AttributeError):
            raise ValueError(f"{self.path}: the stored analyzer options are damaged") from None
        rules: Any = stored.get("rules")  # checked just below
        try:
            rules_from_record(rules)
        except ValueError:
            raise ValueError(f"{self.path}: the stored rules are damaged") from None
        embeddings = None
        if found == FORMAT_WITH_EMBEDDINGS:
            embeddings = _embeddings.stored_record(self.path, stored.get("embeddings"))
        return record, rules, embeddings

    def close(self) -> None:
        """Nothing to release: writers are committed and closed after each
        :meth:`add_documents`."""

    def __len__(self) -> int:
        self._index.reload()
        return int(self._index.searcher().num_docs)

    def _rows(self, analyzer: _lorvane.EnglishAnalyzer, texts: list[str],
              threads: int | None = None) -> Iterator[tuple[str, str]]:
        """The (terms, parts) of ``texts`` as lorvane._native.IndexTerms
        encodes them for the SQLite index (``analyzer`` is the index's), as
        the lorvane.batch calls give their results."""
        return iter(self._index_terms.rows(texts, _batch._thread_count(threads)))

    def add_documents(self, documents: Iterable[str | bytes | tuple[str | bytes, str]],
                      batch_size: int = 1000,
                      progress: Callable[[int, int], None] | None = None,
                      threads: int | None = None) -> int:
        """As :meth:`lorvane.sqlite.SqliteIndex.add_documents`; the documents
        become searchable, and the documents they replace go, when the call
        returns (one commit at its end). A source of more than
        :data:`MAX_KEY_BYTES` bytes raises ValueError naming the document,
        and the call adds nothing."""
        next_id = self._last_id() + 1
        added = 0
        dimension = self._stored_dimension()

        def write(batch: list[tuple[str, str]], size: int) -> None:
            nonlocal added, dimension
            texts = [text for text, _ in batch]
            analyzed = self._analyze_group(self._rows, texts, threads, added)
            blobs = None
            if self._embedding_record is not None:
                vectors = self._text_embedder().embed(texts)
                _embeddings.check_vectors(self.path, vectors, len(texts), dimension)
                dimension = int(vectors.shape[1])
                blobs = _embeddings.vector_blobs(vectors)
            for position, ((joined, joined_parts), (text, source)) in enumerate(
                    zip(analyzed, batch, strict=True)):
                terms = _decoded(joined).split(" ") if joined else []
                tokens = [_tantivy.Token(term, position, 0, 0)
                          for position, term in enumerate(terms)]
                # The parts of the compounds in order, at positions of their
                # own one after the terms, as the SQLite index's parts column
                # holds them.
                parts = _decoded(joined_parts).split(" ") if joined_parts else []
                tokens += [_tantivy.Token(part, position, 0, 0)
                           for position, part in enumerate(parts, len(terms) + 1)]
                applied = self._canonical.apply(terms) if self._canonical else None
                if applied is not None:
                    # The rewritten terms first, the terms as analysed after
                    # a gap of one position.
                    gap = len(applied[0]) + 1
                    tokens = [_tantivy.Token(term, position, 0, 0)
                              for position, term in enumerate(applied[0])] + [
                        _tantivy.Token(token.text, token.position + gap, 0, 0)
                        for token in tokens]
                document = _tantivy.Document()
                document.add_unsigned("doc_id", next_id + added)
                document.add_pre_tokenized_text("terms", _tantivy.PreTokenizedString(text, tokens))
                document.add_bytes("text", text.encode("utf-8"))
                encoded_source = source.encode("utf-8")
                document.add_bytes("source", encoded_source)
                if blobs is not None:
                    document.add_bytes("vector", blobs[position])
                if source:
                    if len(encoded_source) > MAX_KEY_BYTES:
                        # tantivy leaves longer terms out of its index.
                        raise ValueError(
                            f"document {added}: its source is {len(encoded_source)} bytes of "
                            f"UTF-8; a tantivy index keys documents by sources of at most "
                            f"{MAX_KEY_BYTES} bytes")
                    # A deletion applies to the documents added before it,
                    # in this call too: the last document of a key stays.
                    writer.delete_documents_by_term("key", source)
                    document.add_text("key", source)
                writer.add_document(document)
                added += 1
            if progress is not None:
                progress(added, size)

        with self._writing() as writer:
            for batch, size in document_groups(documents, batch_size):
                write(batch, size)
        return added

    @contextlib.contextmanager
    def _writing(self) -> Iterator[Any]:
        """An index writer, committed when the block ends (and the index
        reloaded), rolled back when it raises."""
        writer = self._index.writer(num_threads=1)
        try:
            yield writer
            writer.commit()
        except BaseException:
            writer.rollback()
            raise
        finally:
            writer.wait_merging_threads()
        self._index.reload()

    def _last_id(self) -> int:
        """The highest document id in the index, 0 when it is empty."""
        self._index.reload()
        searcher = self._index.searcher()
        result = searcher.search(_tantivy.Query.all_query(), 1, order_by_field="doc_id",
                                 order=_tantivy.Order.Desc)
        if not result.hits:
            return 0
        return int(searcher.doc(result.hits[0][1]).get_first("doc_id") or 0)

    def delete(self, sources: Iterable[str]) -> int:
        """As :meth:`lorvane.sqlite.SqliteIndex.delete` (one commit)."""
        keys = [source for source in dict.fromkeys(sources) if source]
        if not keys:
            return 0
        self._index.reload()
        searcher = self._index.searcher()
        removed = 0
        with self._writing() as writer:
            for key in keys:
                query = _tantivy.Query.term_query(self._schema, "key", key)
                # Adding deletes what a key held before: it holds one document at most.
                removed += len(searcher.search(query, 1).hits)
                writer.delete_documents_by_term("key", key)
        return removed

    # -- embeddings

    def _stored_dimension(self) -> int | None:
        """The dimension of the stored vectors (that of one document), None
        when there are none."""
        if self._embedding_record is None:
            return None
        searcher = self._index.searcher()
        hits = searcher.search(_tantivy.Query.all_query(), 1).hits
        if not hits:
            return None
        return len(bytes(searcher.doc(hits[0][1]).get_first("vector") or b"")) // 2

    def _commit_stamp(self) -> object:
        """The opstamp of the index's last commit (in tantivy's ``meta.json``),
        the index reloaded after it is read: a searcher taken next sees that
        commit or a later one, so that vectors it reads, kept under the
        stamp, are read again once the index changes. Documents' ids are
        not enough to tell: another writer that deletes the last documents
        and adds as many gives the new ones the same ids. A stamp that cannot
        be read is an object of its own, equal to no other."""
        try:
            with open(self._meta, encoding="utf-8") as stream:
                stamp: object = int(json.load(stream)["opstamp"])
        except (OSError, ValueError, KeyError, TypeError):
            stamp = object()
        self._index.reload()
        return stamp

    def _vectors(self, searcher: Any, stamp: object) -> tuple[Any, Any]:
        """The ids and the float32 matrix of the stored vectors of the
        documents ``searcher`` sees (taken after :meth:`_commit_stamp` gave
        ``stamp``), read again only when the stamp changed."""
        return self._cached_vectors(stamp, lambda: self._stored_vector_rows(searcher))

    @staticmethod
    def _stored_vector_rows(searcher: Any) -> Iterator[tuple[int, bytes]]:
        """(id, vector) of every document ``searcher`` sees."""
        count = int(searcher.num_docs)
        if not count:
            return
        for _, address in searcher.search(_tantivy.Query.all_query(), count).hits:
            document = searcher.doc(address)
            yield (int(document.get_first("doc_id") or 0),
                   bytes(document.get_first("vector") or b""))

    def _among(self, query: _tantivy.Query, ids: list[int]) -> _tantivy.Query:
        """``query`` restricted to the documents ``ids``."""
        return _tantivy.Query.boolean_query([
            (_tantivy.Occur.Must, query),
            (_tantivy.Occur.Must, _tantivy.Query.term_set_query(self._schema, "doc_id", ids))])

    @staticmethod
    def _hit_rows(searcher: Any, hits: Any, scored: bool = True) -> list[tuple[float, int, Any]]:
        """(negated score, id, document) of tantivy's ``hits``, best first,
        ties by id; every score 0.0 unless ``scored``."""
        rows = []
        for key, address in hits:
            document = searcher.doc(address)
            score = float(key) if scored else 0.0
            rows.append((-score, int(document.get_first("doc_id") or 0), document))
        rows.sort(key=lambda row: row[:2])
        return rows

    def _ids(self, searcher: Any, query: _tantivy.Query, limit: int) -> list[tuple[int, Any]]:
        """(id, document) of the best ``limit`` hits of ``query``, best first,
        ties by id."""
        return [(doc_id, document) for _, doc_id, document in
                self._hit_rows(searcher, searcher.search(query, limit).hits)]

    def _semantic_rows(self, searcher: Any, stamp: object, tree: QueryTree,
                       engine_query: _tantivy.Query,
                       limit: int) -> list[tuple[float, int, Any]]:
        """The best ``limit`` (negated score, id, document) of ``tree`` in an
        index with embeddings (:func:`lorvane.embeddings.fused_ranking`), as
        ``searcher`` sees it (and :meth:`_vectors` its ``stamp``)."""
        count = int(searcher.num_docs)
        depth = min(max(limit, _embeddings.SEMANTIC_DEPTH), count)
        # The lexical ranking that is fused is BM25's ranked by the leads.
        documents = {doc_id: document for _, doc_id, document
                     in self._lead_ranked(searcher, tree, engine_query, depth)}
        lexical = list(documents)
        near = self._nearest_to(tree, *self._vectors(searcher, stamp), depth)

        def matching(chosen: list[int], excluded: bool) -> set[int]:
            if not chosen:
                return set()
            query = engine_query
            if excluded:
                query = _tantivy.Query.boolean_query(
                    [(_tantivy.Occur.Should, _clause_query(self._schema, clause))
                     for clause in tree.must_not])
            return {doc_id for doc_id, _ in
                    self._ids(searcher, self._among(query, chosen), len(chosen))}

        ranking = _embeddings.fused_ranking(tree, lexical, near, matching, limit)
        missing = [doc_id for doc_id, _ in ranking if doc_id not in documents]
        if missing:
            documents.update(self._ids(searcher, self._among(_tantivy.Query.all_query(),
                                                              missing), len(missing)))
        return [(-score, doc_id, documents[doc_id]) for doc_id, score in ranking]

    def _lead_ranked(self, searcher: Any, tree: QueryTree, engine_query: _tantivy.Query,
                     depth: int) -> list[tuple[float, int, Any]]:
        """The best ``depth`` hits by BM25 (at least the lead ranking's
        depth, at most every document), ranked again by their leads
        (:class:`lorvane.lead_ranking.LeadRanking`), as (negated score, id,
        document) rows."""
        ranking = LeadRanking(tree, self.analyzer, self._compounds, self._canonical)
        depth = min(max(depth, ranking.depth), searcher.num_docs)
        rows = self._hit_rows(searcher, searcher.search(engine_query, depth).hits)
        return [(-score, doc_id, document) for score, (_, doc_id, document)
                in ranking.ranked(rows, lambda row: -row[0], lambda row: _text_of(row[2]),
                                  lambda row: row[1])]

    def search(self, query: str | _query.AnalyzedQuery | QueryTree, limit: int = 10,
               rules: Sequence[_query.RewriteDefinition] = ()) -> list[Hit]:
        """As :meth:`lorvane.sqlite.SqliteIndex.search`; scores are tantivy's
        (0.0 for every hit of a negative-only query). Ties in score are put
        in document id order among the hits tantivy returns; which of several
        tied documents make the cut at ``limit`` is tantivy's choice."""
        if limit < 0:
            raise ValueError("limit must not be negative")
        if limit > _MAX_LIMIT:
            raise ValueError(f"limit must be at most {_MAX_LIMIT}")
        tree = self.query_tree(query, rules)
        return _reranking.reranked_search(self.reranker, tree, limit, self._hits,
                                          fuse=self._embedding_record is not None)

    def _hits(self, tree: QueryTree, limit: int) -> list[Hit]:
        engine_query = tantivy_query(self._schema, tree)
        if engine_query is None or limit == 0:
            return []
        semantic = self._embedding_record is not None and not tree.is_negative_only
        stamp = self._commit_stamp() if semantic else None
        searcher = self._index.searcher()
        # tantivy sets aside room for every hit asked for (a large limit
        # aborts the process); there are no more hits than documents.
        limit = min(limit, searcher.num_docs)
        if limit == 0:
            return []
        if semantic:
            rows = self._semantic_rows(searcher, stamp, tree, engine_query, limit)
        else:
            if tree.is_negative_only:
                result = searcher.search(engine_query, limit, order_by_field="doc_id",
                                         order=_tantivy.Order.Asc)
                rows = self._hit_rows(searcher, result.hits, scored=False)
            else:
                rows = self._lead_ranked(searcher, tree, engine_query, limit)[:limit]
        sequences = tree.positive_sequences()
        highlighter = Highlighter(sequences, self._compounds, self._canonical)
        hits = []
        for rank, (negated, doc_id, document) in enumerate(rows, 1):
            text = _text_of(document)
            source = bytes(document.get_first("source") or b"").decode("utf-8")
            spans = highlighter.spans(text, self.analyzer) if sequences else []
            hits.append(Hit(rank, doc_id, -negated + 0.0, text, source, tuple(spans)))
        return hits
