"""Indexes made with embeddings: BM25 fused with the nearest vectors.

Most tests use a small embedder of fixed concepts, so that which document is
nearest a query is known; the last ones run the default model (fetched from
Hugging Face), skipped where the packages of lorvane[semantic] are missing.
"""

from __future__ import annotations

import contextlib
import importlib.util
import json
import os
import sqlite3
import subprocess
import sys

import pytest
from conftest import COMMANDS, assert_error, lorvane, ok_lines

from lorvane import sqlite as lorvane_sqlite
from lorvane.embeddings import fuse_rankings
from lorvane.sqlite import SqliteIndex

numpy = pytest.importorskip("numpy")
try:
    from lorvane import tantivy as lorvane_tantivy
except ImportError:  # tantivy not installed
    lorvane_tantivy = None  # type: ignore[assignment]


def open_sqlite(directory, embeddings=None):
    directory.mkdir(exist_ok=True)
    return SqliteIndex(directory / "index.db", embeddings=embeddings)


def open_tantivy(directory, embeddings=None):
    return lorvane_tantivy.TantivyIndex(directory / "index", embeddings=embeddings)


def sqlite_format(directory):
    with contextlib.closing(sqlite3.connect(directory / "index.db")) as connection, connection:
        settings = dict(connection.execute("SELECT key, value FROM lorvane_index"))
    return settings["format"], json.loads(settings.get("embeddings", "null"))


def tantivy_format(directory):
    settings = json.loads((directory / "index" / "lorvane.json").read_text(encoding="utf-8"))
    return settings["format"], settings.get("embeddings")


SQLITE = (open_sqlite, sqlite_format, lorvane_sqlite)
ENGINES = [
    pytest.param(SQLITE, id="sqlite"),
    pytest.param((open_tantivy, tantivy_format, lorvane_tantivy), id="tantivy",
                 marks=pytest.mark.skipif(lorvane_tantivy is None,
                                          reason="tantivy not installed")),
]


@pytest.fixture(params=ENGINES)
def engine(request):
    return request.param

CONCEPTS = {
    "cat": 0, "kitten": 0, "feline": 0, "purrs": 0,
    "dog": 1, "puppy": 1, "barks": 1,
    "stock": 2, "money": 2, "finance": 2, "bank": 2,
}


class ConceptEmbedder:
    """Vectors over the concepts of CONCEPTS (and one axis for the rest)."""

    dimension = 4

    def __init__(self, name: str = "test/concepts") -> None:
        self.record = {"model": name, "file": "none", "max_tokens": 16}
        self.calls = 0

    def embed(self, texts):
        self.calls += 1
        result = numpy.zeros((len(texts), self.dimension), numpy.float32)
        for row, text in enumerate(texts):
            for word in text.lower().replace(".", " ").split():
                result[row, CONCEPTS.get(word, 3)] += 1.0 if word in CONCEPTS else 0.1
            result[row] /= max(float(numpy.linalg.norm(result[row])), 1e-9)
        return result


DOCUMENTS = [
    ("A kitten purrs on the sofa.", "pets:1"),
    ("The puppy barks at the postman.", "pets:2"),
    ("The bank raised its rates; stock prices fell.", "news:1"),
    ("Sofa cushions in many colours.", "shop:1"),
]


def make_index(engine, directory, embedder=None):
    index = engine[0](directory, embedder or ConceptEmbedder())
    index.add_documents(DOCUMENTS)
    return index


def sources(hits):
    return [hit.source for hit in hits]


def test_fusion_ranks_by_both_lists_and_the_first_list_decides_ties():
    # 7 is first in both lists; 1 and 2 tie, 1 from the first list.
    assert [item for item, _ in fuse_rankings([[7, 1], [7, 2]])] == [7, 1, 2]
    scores = dict(fuse_rankings([[3], [4, 3]], k=1))
    assert scores == {3: 1 / 2 + 1 / 3, 4: 1 / 2}
    assert fuse_rankings([[], []]) == []


def test_a_query_finds_documents_by_meaning_that_hold_none_of_its_words(engine, tmp_path):
    with make_index(engine, tmp_path) as index:
        hits = index.search("cat", limit=1)
        assert sources(hits) == ["pets:1"]
        assert hits[0].spans == ()  # no word of the query is in the text
        # A document that holds the query's word and is near it comes first.
        assert sources(index.search("sofa kitten", limit=1)) == ["pets:1"]
        assert index.search("finance", limit=1)[0].source == "news:1"
    with engine[0](tmp_path / "plain") as plain:
        plain.add_documents(DOCUMENTS)
        assert plain.search("cat") == []


@pytest.mark.parametrize("query, expected", [
    # +: only documents that match the query, however near the others.
    ("+sofa cat", {"pets:1", "shop:1"}),
    ("+postman", {"pets:2"}),
    # -: the nearest documents keep out of the excluded ones.
    ("feline -kitten", {"pets:2", "news:1", "shop:1"}),
    # Only exclusions: every other document, as without embeddings.
    ("-sofa", {"pets:2", "news:1"}),
])
def test_the_nearest_documents_keep_to_plus_and_minus_clauses(engine, tmp_path, query,
                                                               expected):
    with make_index(engine, tmp_path) as index:
        assert set(sources(index.search(query, limit=10))) == expected


def test_vectors_follow_replaced_and_deleted_documents(engine, tmp_path):
    with make_index(engine, tmp_path) as index:
        assert index.search("money", limit=1)[0].source == "news:1"
        # The key news:1 now holds a text about dogs.
        index.add_documents([("A dog and a puppy.", "news:1")])
        assert index.search("money", limit=1)[0].source != "news:1"
        assert index.search("barks", limit=2)[1].source == "news:1"
        assert index.delete(["pets:1", "shop:1"]) == 2
        assert set(sources(index.search("kitten sofa"))) == {"pets:2", "news:1"}
        assert index.search("kitten sofa")[1].text == "A dog and a puppy."


def test_sqlite_keeps_one_vector_for_each_document(tmp_path):
    with make_index(SQLITE, tmp_path) as index:
        index.add_documents([("A dog and a puppy.", "news:1")])
        index.delete(["pets:1"])
    with contextlib.closing(sqlite3.connect(tmp_path / "index.db")) as connection, connection:
        assert connection.execute("SELECT group_concat(id) FROM vectors").fetchone() \
            == connection.execute("SELECT group_concat(id) FROM texts").fetchone() == ("2,4,5",)


class FailingEmbedder(ConceptEmbedder):
    """ConceptEmbedder, failing on texts that say so."""

    def embed(self, texts):
        if any("fail" in text for text in texts):
            raise RuntimeError("the model failed")
        return super().embed(texts)


def test_an_embedding_failure_leaves_no_document_without_its_vector(engine, tmp_path,
                                                                   monkeypatch):
    # Each group is committed when written (the next one is never ready).
    monkeypatch.setattr(lorvane_sqlite._AnalysedGroups, "waiting", lambda self: True)
    with make_index(engine, tmp_path, FailingEmbedder()) as index:
        with pytest.raises(RuntimeError, match="the model failed"):
            index.add_documents([("A dog.", "pets:1"), ("Money.", "new:1"),
                                 ("This will fail.", "new:2")], batch_size=2)
        # SQLite kept the first group (pets:1 replaced, new:1 added); tantivy
        # adds all or nothing.
        assert len(index) == len(DOCUMENTS) + (engine is SQLITE)
        # No word of the query is in a text: every hit is found by its vector.
        assert len(index.search("cat", limit=10)) == len(index)
    if engine is SQLITE:
        with contextlib.closing(sqlite3.connect(tmp_path / "index.db")) as connection, connection:
            assert connection.execute("SELECT group_concat(id) FROM vectors").fetchone() \
                == connection.execute("SELECT group_concat(id) FROM texts").fetchone() \
                == ("2,3,4,5,6",)


def test_a_search_sees_the_vectors_another_index_object_added(engine, tmp_path):
    embedder = ConceptEmbedder()
    with make_index(engine, tmp_path, embedder) as first:
        assert first.search("money", limit=1)[0].source == "news:1"
        with engine[0](tmp_path, embedder) as second:
            second.add_documents([("Money money money.", "news:2")])
        if engine[2] is lorvane_tantivy:
            first._index.reload()  # tantivy's searchers see the commits they were reloaded to
        assert first.search("money", limit=1)[0].source == "news:2"


def test_a_search_reads_the_index_as_one_commit_left_it(tmp_path, monkeypatch):
    # Another process deletes a document halfway through a search, between
    # the statements that find the hits and those that read their texts (in
    # WAL mode, so that the deletion commits meanwhile): the search sees the
    # document whole.
    embedder = ConceptEmbedder()
    with make_index(SQLITE, tmp_path, embedder) as index, \
            open_sqlite(tmp_path, embedder) as other:
        index._connection.execute("PRAGMA journal_mode = WAL")
        read_vectors = index._vectors

        def deleting_meanwhile():
            other.delete(["pets:1"])
            return read_vectors()

        monkeypatch.setattr(index, "_vectors", deleting_meanwhile)
        assert sources(index.search("kitten", limit=1)) == ["pets:1"]
        monkeypatch.undo()
        assert "pets:1" not in sources(index.search("kitten"))


def test_the_model_is_loaded_before_a_search_keeps_writers_waiting(tmp_path, monkeypatch):
    import lorvane.embeddings

    make_index(SQLITE, tmp_path).close()
    with SqliteIndex(tmp_path / "index.db") as index:  # loads the model it names at need
        loaded_in_transaction = []

        def load(record):
            loaded_in_transaction.append(index._connection.in_transaction)
            return ConceptEmbedder()

        monkeypatch.setattr(lorvane.embeddings, "embedder_from_record", load)
        assert sources(index.search("kitten", limit=1)) == ["pets:1"]
        assert loaded_in_transaction == [False]


def test_a_search_while_adding_forgets_the_documents_rolled_back(tmp_path, monkeypatch):
    # Nothing is committed before the third document fails (when the first
    # group, of the first document, is written; the second's is not).
    monkeypatch.setattr(lorvane_sqlite._AnalysedGroups, "waiting", lambda self: False)
    monkeypatch.setattr(lorvane_sqlite, "COMMIT_INTERVAL", 3600.0)
    with make_index(SQLITE, tmp_path) as index:
        seen = []

        def progress(added, size):
            seen.append(sources(index.search("money", limit=1)))

        with pytest.raises(TypeError, match="document 2"):
            index.add_documents([("Money money.", "new:1"), ("Money.", "new:2"), 42],
                                batch_size=1, progress=progress)
        assert seen == [["new:1"]]
        assert sources(index.search("money", limit=1)) == ["news:1"]
        assert len(index) == len(DOCUMENTS)


def test_sqlite_finds_more_hits_than_older_sqlite_binds_parameters(tmp_path):
    with open_sqlite(tmp_path, ConceptEmbedder()) as index:
        index.add_documents([f"A kitten, number {number}." for number in range(1200)])
        # SQLite before 3.32 binds at most 999 parameters to a statement;
        # the nearest documents of these searches are more.
        index._connection.setlimit(sqlite3.SQLITE_LIMIT_VARIABLE_NUMBER, 999)
        for query in ("+number cat", "cat -dog"):
            assert len(index.search(query, limit=1100)) == 1100, query


def test_a_search_sees_documents_another_index_object_put_in_place_of_the_last(engine,
                                                                               tmp_path):
    # The other object deletes the last document and adds one, which gets
    # its id: the index holds as many documents as before, up to the same id.
    embedder = ConceptEmbedder()
    with make_index(engine, tmp_path, embedder) as first:
        assert sources(first.search("money", limit=1)) == ["news:1"]
        with engine[0](tmp_path, embedder) as second:
            second.delete(["shop:1"])
            second.add_documents([("Finance and the bank.", "shop:2")])
        if engine[2] is lorvane_tantivy:
            first._index.reload()
        assert [(hit.doc_id, hit.source) for hit in first.search("money", limit=1)] \
            == [(4, "shop:2")]


def test_the_index_records_its_embeddings_and_refuses_others(engine, tmp_path):
    opener, read_format, module = engine
    make_index(engine, tmp_path).close()
    assert read_format(tmp_path) == (module.FORMAT_WITH_EMBEDDINGS, ConceptEmbedder().record)
    with opener(tmp_path, ConceptEmbedder()) as index:
        assert index.embeddings == ConceptEmbedder().record
    with pytest.raises(ValueError, match="made with the embeddings of 'test/concepts'"):
        opener(tmp_path, ConceptEmbedder("test/other"))
    plain = tmp_path / "plain"
    opener(plain).close()
    with pytest.raises(ValueError, match="an index made without embeddings"):
        opener(plain, ConceptEmbedder())
    assert read_format(plain) == (module.FORMAT, None)


class ReshapedEmbedder(ConceptEmbedder):
    """ConceptEmbedder's vectors, reshaped."""

    def __init__(self, reshape) -> None:
        super().__init__()
        self.reshape = reshape

    def embed(self, texts):
        return self.reshape(super().embed(texts))


@pytest.mark.parametrize("reshape, message", [
    # A model that changed (a folder's files replaced) under the same name.
    (lambda vectors: numpy.hstack([vectors, vectors]),
     "the stored vectors have 4 dimensions, the model's 8"),
    (lambda vectors: vectors[1:], r"the embedder gave vectors of shape \(1, 4\) for 2 texts"),
])
def test_vectors_unlike_the_stored_ones_are_refused(engine, tmp_path, reshape, message):
    make_index(engine, tmp_path).close()
    with engine[0](tmp_path, ReshapedEmbedder(reshape)) as index:
        with pytest.raises(ValueError, match=message):
            index.add_documents([("A cat.", "new:1"), ("A dog.", "new:2")])
        assert len(index) == len(DOCUMENTS)
    with engine[0](tmp_path, ConceptEmbedder()) as index:
        assert sources(index.search("money", limit=1)) == ["news:1"]


@pytest.mark.parametrize("damage, refused", [
    ("UPDATE vectors SET vector = substr(vector, 1, 6) WHERE id = 2", True),
    ("UPDATE vectors SET vector = 'text' WHERE id = 2", True),
    ("UPDATE vectors SET vector = substr(vector, 1, 7)", True),  # odd lengths, all alike
    # The same bytes as text (not UTF-8): the vector still.
    ("UPDATE vectors SET vector = CAST(vector AS TEXT) WHERE id = 2", False),
])
def test_damaged_stored_vectors_are_refused(tmp_path, damage, refused):
    make_index(SQLITE, tmp_path).close()
    with contextlib.closing(sqlite3.connect(tmp_path / "index.db")) as connection, connection:
        connection.execute(damage)
    with open_sqlite(tmp_path, ConceptEmbedder()) as index:
        if refused:
            with pytest.raises(ValueError, match=r"index.db: the stored vectors are damaged"):
                index.search("cat")
        else:
            assert sources(index.search("puppy cat", limit=2)) == ["pets:2", "pets:1"]
        assert sources(index.search("-kitten")) == ["pets:2", "news:1", "shop:1"]


needs_model = pytest.mark.skipif(
    any(importlib.util.find_spec(name) is None
        for name in ("onnxruntime", "tokenizers", "huggingface_hub")),
    reason="the packages of lorvane[semantic] are not installed")


@pytest.mark.parametrize("embeddings, missing, error, message", [
    ("Xenova/all-MiniLM-L6-v2", "onnxruntime", ImportError, r"pip install 'lorvane\[semantic\]'"),
    ("Xenova/all-MiniLM-L6-v2", "huggingface_hub", ImportError, r"lorvane\[semantic\]"),
    # A folder without the model's files, given as a path.
    pytest.param("folder", None, OSError, "cannot load the embedding model .*/folder",
                 marks=needs_model),
    (3, None, TypeError, "embeddings must be a model name, a folder or a TextEmbedder, not int"),
])
def test_embeddings_that_cannot_be_had_make_no_index(engine, tmp_path, monkeypatch, embeddings,
                                                     missing, error, message):
    if missing is not None:
        monkeypatch.setitem(sys.modules, missing, None)  # import raises ImportError
    if embeddings == "folder":
        embeddings = tmp_path / "folder"
        embeddings.mkdir()
    with pytest.raises(error, match=message):
        engine[0](tmp_path / "made", embeddings)
    assert [path for path in tmp_path.rglob("*") if not path.is_dir()] == []


def test_no_index_is_told_before_the_model_is_loaded(engine, tmp_path, monkeypatch):
    monkeypatch.setitem(sys.modules, "onnxruntime", None)  # no model can be loaded
    opener = SqliteIndex if engine is SQLITE else lorvane_tantivy.TantivyIndex
    with pytest.raises(ValueError, match="no index at"):
        opener(tmp_path / "missing", embeddings="Xenova/all-MiniLM-L6-v2", create=False)


@pytest.mark.parametrize("setting", [
    '{"model": 3}',
    "not JSON",
    # A length that TextEmbedder refuses, which would fail every search.
    '{"model": "test/concepts", "file": "none", "max_tokens": 1}',
    '{"model": "test/concepts", "file": "none", "max_tokens": true}',
])
def test_a_damaged_embeddings_setting_is_refused(tmp_path, setting):
    make_index(SQLITE, tmp_path).close()
    with contextlib.closing(sqlite3.connect(tmp_path / "index.db")) as connection, connection:
        connection.execute("UPDATE lorvane_index SET value = ? WHERE key = 'embeddings'",
                           (setting,))
    with pytest.raises(ValueError, match="index.db: the stored embeddings setting is damaged"):
        SqliteIndex(tmp_path / "index.db")



def test_the_command_without_the_packages_fails_in_one_line_and_makes_no_index(tmp_path):
    # A module of that name that cannot be imported comes first on the path.
    (tmp_path / "hidden").mkdir()
    (tmp_path / "hidden" / "onnxruntime.py").write_text("raise ImportError('hidden')\n",
                                                         encoding="utf-8")
    documents = tmp_path / "docs.txt"
    documents.write_text("Cats sleep most of the day.\n", encoding="utf-8")
    result = subprocess.run(
        [*COMMANDS["script"], "index", str(tmp_path / "ix.db"), "--input", str(documents),
         "--embeddings"], capture_output=True, check=False,
        env={**os.environ, "PYTHONPATH": str(tmp_path / "hidden")})
    assert_error(result, 2, "pip install 'lorvane[semantic]'")
    assert not (tmp_path / "ix.db").exists()


# -- the default model


@pytest.fixture(scope="module")
def default_embedder():
    from lorvane.embeddings import TextEmbedder

    return TextEmbedder(threads=2)


@needs_model
def test_the_default_model_puts_like_meanings_near(default_embedder):
    vectors = default_embedder.embed(
        ["How do I open a file for reading?", "Reading the contents of a file",
         "Recipes for chocolate cake", ""])
    assert vectors.shape == (4, default_embedder.dimension)
    assert numpy.allclose(numpy.linalg.norm(vectors[:3], axis=1), 1.0, atol=1e-5)
    assert vectors[0] @ vectors[1] > vectors[0] @ vectors[2] + 0.3
    # Embedding one text alone or among others gives the same vector.
    assert numpy.allclose(default_embedder.embed(["Recipes for chocolate cake"])[0],
                          vectors[2], atol=1e-4)


class RecordingTokenizer:
    """A tokenizer that records the length of the longest text it was given."""

    def __init__(self, tokenizer) -> None:
        self.tokenizer = tokenizer
        self.longest = 0

    def encode_batch(self, texts):
        self.longest = max(self.longest, *map(len, texts))
        return self.tokenizer.encode_batch(texts)


@needs_model
def test_a_long_text_is_embedded_by_its_first_tokens(default_embedder, monkeypatch):
    words = "alpha beta gamma delta epsilon zeta eta theta".split()  # a token each
    read = default_embedder.max_tokens - 2  # [CLS] and [SEP]
    first = " ".join((words * read)[:read])
    long_text = " ".join(words * 100_000)
    # Its beginning holds a word alone; the tokens read are further on.
    spaced = "alpha" + " " * 100_000 + " ".join(words * read)
    expected = default_embedder.embed([first, "alpha " + " ".join((words * read)[:read - 1])])
    tokenizer = RecordingTokenizer(default_embedder._tokenizer)
    monkeypatch.setattr(default_embedder, "_tokenizer", tokenizer)
    assert numpy.allclose(default_embedder.embed([long_text]), expected[:1], atol=1e-5)
    assert tokenizer.longest < 100_000  # the text's beginning, not all of it
    assert numpy.allclose(default_embedder.embed([spaced]), expected[1:], atol=1e-5)


@needs_model
@pytest.mark.parametrize("texts, error, message", [
    ("A cat.", TypeError, "embed takes a sequence of texts, not a str"),
    (["A cat.", "a\ud800b"], ValueError, r"text 1 holds a lone surrogate \(U\+D800 at index 1\)"),
])
def test_the_embedder_refuses_what_is_not_a_sequence_of_texts(default_embedder, texts, error,
                                                              message):
    with pytest.raises(error, match=message):
        default_embedder.embed(texts)


@needs_model
def test_the_command_indexes_and_searches_with_embeddings(tmp_path, default_embedder):
    documents = tmp_path / "docs.txt"
    documents.write_text("Cats sleep most of the day.\nThe stock market fell today.\n",
                         encoding="utf-8")
    database = tmp_path / "ix.db"
    assert ok_lines(lorvane("index", database, "--input", documents, "--embeddings")) \
        == [f"{database}: 2 documents added, 2 in the index"]
    lines = ok_lines(lorvane("search", database, "kitten", "--limit", "1"))
    assert "Cats sleep" in "\n".join(lines)
    assert_error(lorvane("index", tmp_path / "other.db", "--input", documents,
                         "--embeddings", "--embedding-model", str(tmp_path / "no-such-model")),
                 2, "cannot load the embedding model")
    assert not (tmp_path / "other.db").exists()
    assert_error(lorvane("index", tmp_path / "other.db", "--input", documents,
                         "--embedding-model", "Xenova/all-MiniLM-L6-v2"),
                 2, "--embedding-model is the model of --embeddings")
    assert not (tmp_path / "other.db").exists()
