"""Reranking the best hits with a cross-encoder, and the models built from
safetensors weights.

Most tests use a reranker that scores by a fixed word, so the order it must
give is known; the last ones run the real models (fetched from Hugging
Face), skipped where the packages of lorvane[semantic] are missing.
"""

from __future__ import annotations

import importlib.util
import json
import struct
import sys

import pytest
from conftest import assert_error, lorvane, ok_lines

from lorvane import reranking
from lorvane.sqlite import SqliteIndex

numpy = pytest.importorskip("numpy")
try:
    from lorvane.tantivy import TantivyIndex
except ImportError:  # tantivy not installed
    TantivyIndex = None  # type: ignore[assignment, misc]

needs_model = pytest.mark.skipif(
    any(importlib.util.find_spec(name) is None
        for name in ("onnxruntime", "tokenizers", "huggingface_hub", "onnx")),
    reason="the packages of lorvane[semantic] are not installed")


# Every index a test opens, closed when it ends (an index left open warns
# when it is collected).
OPENED: list = []


@pytest.fixture(autouse=True)
def close_indexes():
    yield
    while OPENED:
        OPENED.pop().close()


def open_sqlite(directory, reranker=None, **settings):
    directory.mkdir(exist_ok=True)
    OPENED.append(SqliteIndex(directory / "index.db", reranker=reranker, **settings))
    return OPENED[-1]


def open_tantivy(directory, reranker=None, **settings):
    OPENED.append(TantivyIndex(directory / "index", reranker=reranker, **settings))
    return OPENED[-1]


@pytest.fixture(params=[
    pytest.param(open_sqlite, id="sqlite"),
    pytest.param(open_tantivy, id="tantivy",
                 marks=pytest.mark.skipif(TantivyIndex is None, reason="tantivy not installed")),
])
def opener(request):
    return request.param


class WordReranker:
    """Scores a text by how often it says ``word``, and records its calls."""

    def __init__(self, word: str, depth: int = 20) -> None:
        self.word = word
        self.depth = depth
        self.calls: list[tuple[str, list[str]]] = []

    def scores(self, query, texts):
        self.calls.append((query, list(texts)))
        return numpy.array([text.lower().split().count(self.word) for text in texts],
                           numpy.float32)


# BM25 ranks the documents that say "cat" most first; the reranker prefers
# those that say "garden".
DOCUMENTS = [
    ("cat cat cat cat", "a"),
    ("cat cat cat garden", "b"),
    ("cat garden garden", "c"),
    ("cat and a dog", "d"),
    ("no felines here", "e"),
]


def make_index(opener, directory, reranker=None):
    index = opener(directory, reranker)
    index.add_documents(DOCUMENTS)
    return index


def sources(hits):
    return [hit.source for hit in hits]


def test_the_best_hits_are_ordered_and_scored_by_the_reranker(opener, tmp_path):
    index = make_index(opener, tmp_path)
    plain = index.search("cat")
    assert sources(plain) == ["a", "b", "d", "c"]
    reranker = WordReranker("garden")
    index.reranker = reranker
    hits = index.search("cat")
    # Ties in the reranker's score keep the engine's order.
    assert sources(hits) == ["c", "b", "a", "d"]
    assert [hit.rank for hit in hits] == [1, 2, 3, 4]
    assert [hit.score for hit in hits] == [2.0, 1.0, 0.0, 0.0]
    assert [hit.spans for hit in hits] == [hit.spans for hit in sorted(
        plain, key=lambda hit: "cbad".index(hit.source))]
    assert reranker.calls == [("cat", [hit.text for hit in plain])]
    index.reranker = None
    assert index.search("cat") == plain


def test_only_the_depth_is_reranked_and_the_limit_cuts_after(opener, tmp_path):
    index = make_index(opener, tmp_path, WordReranker("garden", depth=2))
    hits = index.search("cat", limit=3)
    # a and b are reranked; d follows with its BM25 score.
    assert sources(hits) == ["b", "a", "d"]
    assert hits[2].score != 0.0
    index.reranker = WordReranker("garden", depth=20)
    # Fewer hits than the depth are asked for: all of the depth is reranked.
    assert sources(index.search("cat", limit=1)) == ["c"]
    assert index.search("cat", limit=0) == []


def test_queries_without_words_to_rerank_by_are_left_as_they_are(opener, tmp_path):
    reranker = WordReranker("garden")
    index = make_index(opener, tmp_path, reranker)
    assert sources(index.search("-cat")) == ["e"]
    assert index.search("zebra") == []
    assert reranker.calls == []
    # The reranker reads the positive clauses of a query that excludes.
    assert sources(index.search("cat -dog")) == ["c", "b", "a"]
    assert reranker.calls[0][0] == "cat"


def test_over_an_index_with_embeddings_the_two_orders_are_fused(opener, tmp_path):
    from test_semantic_search import ConceptEmbedder

    from lorvane.search import Clause, Hit, QueryTree, TermSequence

    tree = QueryTree("cat", should=(Clause("cat", False, (TermSequence(("cat",)),)),))
    hits = [Hit(rank, rank, 1.0, text) for rank, text in
            enumerate(["garden", "garden garden", "garden garden garden"], 1)]
    alone = reranking.reranked(WordReranker("garden"), tree, hits, 10)
    assert [hit.doc_id for hit in alone] == [3, 2, 1]
    # 1/6 + 1/8 for the first and the last, 2/7 for the middle; ties keep
    # the order the hits came in.
    fused = reranking.reranked(WordReranker("garden"), tree, hits, 10, fuse=True)
    assert [hit.doc_id for hit in fused] == [1, 3, 2]
    assert [hit.score for hit in fused] == pytest.approx([1 / 6 + 1 / 8, 1 / 6 + 1 / 8, 2 / 7])
    # The adapters fuse for an index with embeddings only.
    index = opener(tmp_path / "semantic", WordReranker("garden"), embeddings=ConceptEmbedder())
    index.add_documents(DOCUMENTS)
    assert all(0 < hit.score < 1 for hit in index.search("cat"))


def test_a_reranker_that_cannot_be_had_is_refused(opener, tmp_path, monkeypatch):
    with pytest.raises(TypeError, match="reranker must be a model name, a folder or a "
                                        "CrossEncoder, not int"):
        opener(tmp_path / "made", 3)
    monkeypatch.setitem(sys.modules, "tokenizers", None)  # import raises ImportError
    with pytest.raises(ImportError, match=r"pip install 'lorvane\[semantic\]'"):
        opener(tmp_path / "made", "cross-encoder/ms-marco-MiniLM-L6-v2")


@pytest.mark.parametrize("arguments, message", [
    ({"max_tokens": 3}, "max_tokens must be at least 4"),
    ({"depth": 0}, "depth must be at least 1"),
])
def test_the_cross_encoder_refuses_settings_it_cannot_run_with(arguments, message):
    with pytest.raises(ValueError, match=message):
        reranking.CrossEncoder(**arguments)


# -- safetensors weights


def with_header(header: bytes) -> bytes:
    return struct.pack("<Q", len(header)) + header


@pytest.mark.parametrize("content, message", [
    (b"", "is not a safetensors file"),
    (struct.pack("<Q", 1 << 40), "is not a safetensors file"),
    (with_header(b"{nope"), "is not a safetensors file"),
    (with_header(b'{"w": {"dtype": "BF16", "shape": [1], "data_offsets": [0, 2]}}') + bytes(2),
     "tensor w has the type BF16"),
])
def test_a_file_that_is_not_safetensors_is_refused(tmp_path, content, message):
    from lorvane._onnx_models import read_safetensors

    (tmp_path / "model.safetensors").write_bytes(content)
    with pytest.raises(ValueError, match=message):
        read_safetensors(str(tmp_path / "model.safetensors"), numpy)


def test_safetensors_are_read_as_float32_without_the_classifier_prefix(tmp_path):
    from lorvane._onnx_models import read_safetensors

    half = numpy.array([[1.5, -2.0]], numpy.float16).tobytes()
    header = json.dumps({
        "__metadata__": {"format": "pt"},
        "bert.embeddings.x": {"dtype": "F16", "shape": [1, 2], "data_offsets": [0, 4]},
        "position_ids": {"dtype": "I64", "shape": [1], "data_offsets": [4, 12]},
    }).encode()
    path = tmp_path / "model.safetensors"
    path.write_bytes(with_header(header) + half + bytes(8))
    tensors = read_safetensors(str(path), numpy)
    assert list(tensors) == ["embeddings.x"]
    assert tensors["embeddings.x"].dtype == numpy.float32
    assert tensors["embeddings.x"].tolist() == [[1.5, -2.0]]


@pytest.mark.parametrize("config, message", [
    ({"model_type": "roberta"}, "only BERT models are built, not 'roberta'"),
    ({"model_type": "bert", "hidden_act": "relu"}, "only BERT models with GELU"),
    ({"model_type": "bert", "position_embedding_type": "relative_key"},
     "only BERT models with GELU and absolute positions"),
])
def test_only_the_bert_architecture_is_built(config, message):
    pytest.importorskip("onnx")
    from lorvane._onnx_models import bert_graph

    with pytest.raises(ValueError, match=message):
        bert_graph({}, config, numpy)


# -- the real models


@needs_model
def test_a_model_built_from_safetensors_embeds_as_its_onnx_export():
    from lorvane.embeddings import TextEmbedder

    texts = ["How do I open a file for reading?", "Recipes for chocolate cake",
             "short", "A longer text, " * 40]
    exported = TextEmbedder("Xenova/all-MiniLM-L6-v2", threads=2).embed(texts)
    built = TextEmbedder("sentence-transformers/all-MiniLM-L6-v2", file="model.safetensors",
                         threads=2).embed(texts)
    assert numpy.abs(built - exported).max() < 1e-4


@pytest.fixture(scope="module")
def cross_encoder():
    return reranking.CrossEncoder(threads=2)


@needs_model
def test_the_cross_encoder_scores_the_answer_above_the_rest(cross_encoder, tmp_path):
    texts = ["Paris is a large city in Europe.",
             "Berlin has about 3.8 million inhabitants.",
             "Berlin is known for its museums and clubs."]
    scores = cross_encoder.scores("How many people live in Berlin?", texts)
    assert scores.shape == (3,)
    assert scores[1] > scores[2] > scores[0]
    # A text scores the same alone as among others, and a long one is read
    # from its beginning.
    assert cross_encoder.scores("How many people live in Berlin?", texts[1:2])[0] \
        == pytest.approx(float(scores[1]), abs=1e-3)
    long_scores = cross_encoder.scores("How many people live in Berlin?",
                                       [texts[1] + " Berlin is old." * 100_000])
    assert long_scores[0] > scores[0]
    with pytest.raises(TypeError, match="scores takes a sequence of texts, not a str"):
        cross_encoder.scores("Berlin", "Berlin")


@needs_model
def test_an_embedding_model_is_no_reranker(tmp_path):
    with pytest.raises(OSError, match="is not a cross-encoder"):
        reranking.CrossEncoder("sentence-transformers/all-MiniLM-L6-v2")


@needs_model
def test_the_command_searches_with_a_reranker(tmp_path, cross_encoder):
    documents = tmp_path / "docs.txt"
    documents.write_text("Cats, cats and more cats: a page of cat names.\n"
                         "Food for a cat: fish, meat and dry kibble, fed twice a day.\n",
                         encoding="utf-8")
    database = tmp_path / "ix.db"
    ok_lines(lorvane("index", database, "--input", documents))
    query = ["what", "do", "cats", "eat", "--limit", "1"]
    assert "a page of" in ok_lines(lorvane("search", database, *query))[1]
    assert "kibble" in ok_lines(lorvane("search", database, *query, "--rerank"))[1]
    assert_error(lorvane("search", database, "Berlin", "--rerank-model", "x/y"),
                 2, "--rerank-model is the model of --rerank, which was not given")
    assert_error(lorvane("search", database, "Berlin", "--rerank",
                         "--rerank-model", str(tmp_path / "no-such-model")),
                 2, "cannot load the reranking model")
