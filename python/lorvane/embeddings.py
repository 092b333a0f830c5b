"""Text embeddings, for the semantic ranking of a search index.

An index made with embeddings (``SqliteIndex(path, embeddings=...)``,
``lorvane index DB --embeddings``) stores a vector of every document's text
besides its terms, made by a sentence-embedding model, and ranks each search
by two lists at once: the documents that match the query's terms, best
first by BM25, and the documents whose vectors are nearest the query's
vector. :func:`fuse_rankings` joins the two by reciprocal rank, so a
document high in either list comes high, and one high in both comes first.
The second list finds documents that say what the query says in other
words, which the terms alone miss.

:class:`TextEmbedder` runs a model with onnxruntime and its tokenizer
(``tokenizer.json``) with the ``tokenizers`` package: mean pooling over the
tokens, then unit length, as sentence-transformers models are trained to be
used. The model is a Hugging Face model name, fetched by ``huggingface_hub``
and cached by it, or a folder holding ``tokenizer.json`` and the weights:
an ONNX file, or ``model.safetensors`` and ``config.json`` of a BERT model
(``file="model.safetensors"``), whose graph is built when it is loaded
(see :mod:`lorvane._onnx_models`). The packages come with
``pip install 'lorvane[semantic]'``.

The default model, :data:`DEFAULT_MODEL` (:data:`DEFAULT_FILE`, 90 MB), is
a small English model that embeds about 90 paragraphs a second on one core:
the cost of an index with embeddings is the model's, many times that of the
terms. Its float32 weights are taken rather than its 8-bit ones, which
rank as well and run faster but quantise each batch by the range of all of
its texts, so that a text's vector would depend on the texts embedded with
it.
"""

from __future__ import annotations

import json
import os
from collections.abc import Callable, Iterable, Sequence
from typing import Any

from . import _onnx_models
from ._input import check_text
from .search import QueryTree

__all__ = [
    "DEFAULT_FILE",
    "DEFAULT_MODEL",
    "FUSION_K",
    "MAX_TOKENS",
    "SEMANTIC_DEPTH",
    "IndexEmbeddings",
    "TextEmbedder",
    "check_embeddings",
    "check_vectors",
    "embedder_from_record",
    "fuse_rankings",
    "fused_ranking",
    "given_embedder",
    "nearest",
    "query_text",
    "stored_record",
    "vector_blobs",
    "vector_table",
]

#: The model an index is made with when no other is named.
DEFAULT_MODEL = "Xenova/all-MiniLM-L6-v2"

#: The ONNX file of a model, within its repository or folder.
DEFAULT_FILE = "onnx/model.onnx"

#: Tokens of a text the model reads; the rest of a longer text is not
#: embedded (the model was trained on texts up to this length).
MAX_TOKENS = 256

#: The length of each of the two lists that the semantic ranking of an index
#: fuses (more when a search asks for more hits).
SEMANTIC_DEPTH = 100

#: The constant of reciprocal rank fusion: a document at rank r of a list
#: adds 1 / (FUSION_K + r) to its score.
FUSION_K = 60


def _batch_size(threads: int) -> int:
    """Texts embedded together on ``threads`` threads. Fewer threads do
    better with small batches and more with larger ones: in paragraphs a
    second, batches of 8 against 32 gave 93 against 69 on one thread, 250
    against 228 on four, and 391 against 423 on fifteen (30 gave 419-426)."""
    return max(8, 2 * threads)


# Characters of a long text given to the tokenizer for each token the model
# reads: many times the length of a token, so that the beginning of almost
# any text holds the tokens read.
_CHARACTERS_PER_TOKEN = 32

_import = _onnx_models.need


class TextEmbedder:
    """A sentence-embedding model: ``embed(texts)`` gives one unit vector of
    float32 per text.

    ``model`` is a Hugging Face model name or a folder (a path-like object
    too); ``file`` the ONNX file within it; ``max_tokens`` the tokens read of
    each text; ``threads`` the threads onnxruntime computes on (its default,
    the cores, when None).
    Raises ImportError naming the packages when they are missing, and
    OSError when the model cannot be found or read.

    ``record`` is what an index stores of the embedder, so that it embeds
    queries with the very model that embedded its documents.
    """

    def __init__(self, model: str | os.PathLike[str] = DEFAULT_MODEL, *,
                 file: str = DEFAULT_FILE, max_tokens: int = MAX_TOKENS,
                 threads: int | None = None) -> None:
        if max_tokens < 2:
            raise ValueError("max_tokens must be at least 2")
        self.model = model = _onnx_models.model_name(model)
        self.file = file
        self.max_tokens = max_tokens
        self._numpy = _import("numpy")
        tokenizer, self._session = _onnx_models.load_model(model, file, threads, "embedding")
        tokenizer.enable_truncation(max_tokens)
        tokenizer.enable_padding()
        self._tokenizer = tokenizer
        self._inputs = {entry.name for entry in self._session.get_inputs()}
        # onnxruntime's default is a thread for each core this process may use.
        self._batch = _batch_size(threads or len(os.sched_getaffinity(0)))
        self.dimension = 0
        self.dimension = int(self.embed(["dimension"]).shape[1])

    def _encodings(self, texts: list[str]) -> list[Any]:
        """The tokenizer's encodings of ``texts``, truncated to ``max_tokens``.

        Of a long text, the tokenizer is given only its beginning, up to the
        last white space within :data:`_CHARACTERS_PER_TOKEN` characters a
        token, so that its time and memory (hundreds of bytes a token) do
        not grow with the text: white space ends a word, so the tokens
        of the beginning are the first tokens of the text. A beginning that
        gives fewer tokens than are read (mostly white space) is replaced by
        the whole text."""
        longest = _CHARACTERS_PER_TOKEN * self.max_tokens
        given = list(texts)
        for position, text in enumerate(texts):
            if len(text) > longest:
                words = text[:longest].rsplit(None, 1)
                if len(words) == 2:
                    given[position] = words[0]
        encodings: list[Any] = self._tokenizer.encode_batch(given)
        short = [position for position, encoding in enumerate(encodings)
                 if given[position] is not texts[position]
                 and sum(encoding.attention_mask) < self.max_tokens]
        if short:
            for position in short:
                given[position] = texts[position]
            encodings = self._tokenizer.encode_batch(given)
        return encodings

    def __repr__(self) -> str:
        return f"TextEmbedder({self.model!r}, file={self.file!r}, max_tokens={self.max_tokens})"

    @property
    def record(self) -> dict[str, Any]:
        return {"model": self.model, "file": self.file, "max_tokens": self.max_tokens}

    def embed(self, texts: Sequence[str]) -> Any:
        """A float32 array of shape (len(texts), dimension), one unit vector
        per text, in order. Raises TypeError for a str (one text, not a
        sequence of them) and ValueError naming a text that holds a lone
        surrogate."""
        numpy = self._numpy
        if isinstance(texts, str):
            raise TypeError("embed takes a sequence of texts, not a str")
        if not texts:
            return numpy.zeros((0, self.dimension), numpy.float32)
        vectors: list[Any] = [None] * len(texts)
        # Texts of like length are embedded together, so that little padding
        # is computed.
        order = sorted(range(len(texts)), key=lambda i: len(texts[i]))
        for start in range(0, len(order), self._batch):
            chosen = order[start:start + self._batch]
            try:
                encodings = self._encodings([texts[i] for i in chosen])
            except TypeError:
                # The tokenizer refuses a str that is not text.
                for position in chosen:
                    if isinstance(texts[position], str):
                        check_text(texts[position], f"text {position}")
                raise
            ids = numpy.array([e.ids for e in encodings], dtype=numpy.int64)
            mask = numpy.array([e.attention_mask for e in encodings], dtype=numpy.int64)
            feed = {"input_ids": ids, "attention_mask": mask}
            if "token_type_ids" in self._inputs:
                feed["token_type_ids"] = numpy.zeros_like(ids)
            hidden = self._session.run(None, feed)[0]
            weights = mask[..., None].astype(numpy.float32)
            pooled = (hidden * weights).sum(axis=1) / numpy.maximum(weights.sum(axis=1), 1.0)
            norms = numpy.linalg.norm(pooled, axis=1, keepdims=True)
            pooled /= numpy.where(norms > 0, norms, 1.0)
            for position, vector in zip(chosen, pooled, strict=True):
                vectors[position] = vector
        return numpy.stack(vectors).astype(numpy.float32, copy=False)


class IndexEmbeddings:
    """The embeddings of a search index, beside :class:`lorvane.search.SearchIndex`
    in the adapters (:class:`lorvane.sqlite.SqliteIndex`,
    :class:`lorvane.tantivy.TantivyIndex`), which set ``_embedding_record``
    (the stored embeddings, or None), ``_embedder`` (the embedder given, or
    None) and ``_stored_vectors`` (None) when they open an index."""

    path: str
    _embedding_record: dict[str, Any] | None
    _embedder: TextEmbedder | None
    _stored_vectors: tuple[Any, Any, Any] | None  # (version, ids, matrix) of the last read

    @property
    def embeddings(self) -> dict[str, Any] | None:
        """What the index was made with of embeddings (model, file and tokens
        read, as :attr:`TextEmbedder.record`), or None for an index without
        them."""
        return None if self._embedding_record is None else dict(self._embedding_record)

    @property
    def embedder(self) -> TextEmbedder | None:
        """The embedder of an index with embeddings (None without them),
        loaded at its first use: the one given when the index was opened, or
        the model the index names. Raises ImportError when the packages of
        ``lorvane[semantic]`` are missing, OSError when the model cannot be
        loaded."""
        if self._embedder is None and self._embedding_record is not None:
            self._embedder = embedder_from_record(self._embedding_record)
        return self._embedder

    def _text_embedder(self) -> TextEmbedder:
        embedder = self.embedder
        assert embedder is not None
        return embedder

    def _cached_vectors(self, version: object,
                        rows: Callable[[], Iterable[tuple[int, bytes]]]) -> tuple[Any, Any]:
        """The ids and the float32 matrix of the stored vectors
        (:func:`vector_table`), read from ``rows()`` only when ``version``
        (of the index's contents) is not that of the last read."""
        if self._stored_vectors is None or self._stored_vectors[0] != version:
            try:
                ids, matrix = vector_table(rows())
            except ValueError as error:
                raise ValueError(f"{self.path}: {error}") from None
            self._stored_vectors = (version, ids, matrix)
        return self._stored_vectors[1], self._stored_vectors[2]

    def _nearest_to(self, tree: QueryTree, ids: Any, matrix: Any, count: int) -> list[int]:
        """Of the documents ``ids``, whose vectors are the rows of
        ``matrix``, the ``count`` nearest the text of ``tree``
        (:func:`query_text`), nearest first."""
        if not len(ids):
            return []
        vector = self._text_embedder().embed([query_text(tree)])[0]
        try:
            return nearest(ids, matrix, vector, count)
        except ValueError as error:  # vectors of another dimension than the model's
            raise ValueError(f"{self.path}: {error}") from None


def given_embedder(embeddings: str | os.PathLike[str] | TextEmbedder | None
                   ) -> TextEmbedder | None:
    """The embedder of an index's ``embeddings`` argument: a model named (or
    a folder's path) is loaded now, so that a new index is not made with a
    model that cannot be loaded; an embedder object (with ``embed`` and
    ``record``) is taken as it is. Raises TypeError for anything else."""
    if isinstance(embeddings, (str, os.PathLike)):
        return TextEmbedder(embeddings)
    if embeddings is not None and not (hasattr(embeddings, "embed")
                                       and hasattr(embeddings, "record")):
        raise TypeError("embeddings must be a model name, a folder or a TextEmbedder, "
                        f"not {type(embeddings).__name__}")
    return embeddings


def vector_blobs(vectors: Any) -> list[bytes]:
    """Each row of ``vectors`` as an index stores it: float16 values, little
    endian (half the size of float32; the ranking they make is the same to
    within rounding)."""
    half = vectors.astype("<f2")
    return [row.tobytes() for row in half]


def check_vectors(index: str, vectors: Any, count: int, dimension: int | None) -> None:
    """Raises ValueError unless ``vectors``, an embedder's vectors of
    ``count`` texts for ``index``, are as many rows of ``dimension`` values
    each (any number when None: the index holds no vector yet), so that a
    model of another dimension is refused before the index holds vectors of
    two lengths, which no search could compare."""
    shape = tuple(getattr(vectors, "shape", ()))
    if len(shape) != 2 or shape[0] != count:
        raise ValueError(f"{index}: the embedder gave vectors of shape {shape} "
                         f"for {count} texts")
    if dimension is not None and shape[1] != dimension:
        raise ValueError(f"{index}: the stored vectors have {dimension} dimensions, "
                         f"the model's {shape[1]}")


def vector_table(rows: Iterable[tuple[int, bytes]]) -> tuple[Any, Any]:
    """The ids (int64) and the float32 matrix, one row each, in order, of
    stored vectors given as (id, :func:`vector_blobs` form) pairs; raises
    ValueError when they are not all of one even length (a damaged index)."""
    numpy = _import("numpy")
    ids: list[int] = []
    blobs: list[bytes] = []
    for doc_id, blob in rows:
        ids.append(doc_id)
        blobs.append(blob)
    dimension = len(blobs[0]) // 2 if blobs else 0
    if any(len(blob) != 2 * dimension for blob in blobs):
        raise ValueError("the stored vectors are damaged (not all float16 values of one "
                         "length)")
    matrix = numpy.frombuffer(b"".join(blobs), "<f2").reshape(len(blobs), dimension)
    return numpy.array(ids, numpy.int64), matrix.astype(numpy.float32)


def stored_record(index: str, stored: Any) -> dict[str, Any]:
    """The embeddings record an index holds (``stored``: its JSON text, or
    the value read from JSON); raises ValueError when it is damaged."""
    try:
        record = json.loads(stored) if isinstance(stored, str) else stored
        if not isinstance(record, dict) or not all(
                isinstance(record.get(key), kind) for key, kind in
                (("model", str), ("file", str), ("max_tokens", int))) \
                or isinstance(record["max_tokens"], bool) or record["max_tokens"] < 2:
            raise ValueError
    except (ValueError, TypeError):
        raise ValueError(f"{index}: the stored embeddings setting is damaged") from None
    return record


def check_embeddings(index: str, stored: dict[str, Any] | None,
                      given: dict[str, Any] | None) -> None:
    """Raises ValueError when embeddings are given (``given``, a
    :attr:`TextEmbedder.record`) for ``index`` made without them, or others
    than those it was made with (``stored``)."""
    if given is None or given == stored:
        return
    rebuild = "rebuild it by indexing the documents into a new index"
    if stored is None:
        raise ValueError(f"{index}: an index made without embeddings; to search it with "
                         f"them, {rebuild} with embeddings")
    raise ValueError(f"{index}: made with the embeddings of {stored['model']!r} "
                     f"({stored['file']}, {stored['max_tokens']} tokens), not those given "
                     f"({given['model']!r}, {given['file']}, {given['max_tokens']} tokens); "
                     f"open it without embeddings to use its own, or {rebuild}")


def fuse_rankings(rankings: Iterable[Sequence[int]], k: int = FUSION_K) -> list[tuple[int, float]]:
    """Reciprocal rank fusion: each id with the sum of 1 / (k + rank) over
    the rankings (best first, ranks from 1) that hold it, best first. Of
    ids with the same score, the one first met comes first, so the first
    ranking decides ties."""
    scores: dict[int, float] = {}
    for ranking in rankings:
        for rank, item in enumerate(ranking, 1):
            scores[item] = scores.get(item, 0.0) + 1.0 / (k + rank)
    return sorted(scores.items(), key=lambda entry: -entry[1])


def embedder_from_record(record: dict[str, Any]) -> TextEmbedder:
    """The embedder that ``record`` (:attr:`TextEmbedder.record`) describes."""
    return TextEmbedder(record["model"], file=record["file"], max_tokens=record["max_tokens"])


def query_text(tree: QueryTree) -> str:
    """The text whose vector a query's nearest documents are near: the
    query as written, stop words and all, unless it excludes words; then
    its positive clauses only."""
    if tree.must_not or not tree.text:
        return " ".join(clause.text for clause in (*tree.must, *tree.should))
    return tree.text


def nearest(ids: Any, matrix: Any, vector: Any, count: int) -> list[int]:
    """Of the documents ``ids`` whose vectors are the rows of ``matrix``,
    the ``count`` nearest ``vector`` (by cosine: the vectors are unit
    ones), nearest first, ties by id. Raises ValueError when the vector's
    dimension is not the matrix's."""
    if not len(ids) or count <= 0:
        return []
    numpy = _import("numpy")
    if vector.shape[0] != matrix.shape[1]:
        raise ValueError(f"the stored vectors have {matrix.shape[1]} dimensions, "
                         f"the model's {vector.shape[0]}")
    similarity = matrix @ vector
    count = min(count, len(ids))
    best = numpy.argpartition(-similarity, count - 1)[:count]
    # argpartition leaves the best unordered; ids break ties.
    best = best[numpy.lexsort((ids[best], -similarity[best]))]
    return [int(doc_id) for doc_id in ids[best]]


def fused_ranking(tree: QueryTree, lexical: list[int], near: list[int],
                  matching: Callable[[list[int], bool], set[int]],
                  limit: int) -> list[tuple[int, float]]:
    """The best ``limit`` (id, score) of ``tree`` from the ids that match it
    by BM25 (``lexical``, best first) and the ids nearest its text
    (``near``), fused by rank (:func:`fuse_rankings`, the BM25 list
    first). The nearest documents keep to the query's ``+`` and ``-``
    clauses: with ``+`` clauses, only those that match the query are taken
    (``matching(ids, False)``: those of ``ids`` that do); with ``-``
    clauses alone, none that holds an excluded one (``matching(ids,
    True)``)."""
    if tree.must:
        kept = matching(near, False)
        near = [doc_id for doc_id in near if doc_id in kept]
    elif tree.must_not:
        excluded = matching(near, True)
        near = [doc_id for doc_id in near if doc_id not in excluded]
    return fuse_rankings((lexical, near))[:limit]
