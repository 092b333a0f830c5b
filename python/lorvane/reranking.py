"""Reranking the best hits of a search with a cross-encoder.

A cross-encoder reads the query and a document's text together and scores
how well the text answers the query. It is far better at ordering a few
candidates than BM25, and far too slow to score a whole index, so an index
given a reranker (``SqliteIndex(path, reranker=...)``, ``TantivyIndex``
likewise, ``lorvane search DB QUERY --rerank``) asks its engine for the
first :attr:`CrossEncoder.depth` hits and orders them by the model's
scores. Nothing is stored in the index: any index can be searched with or
without a reranker, and the reranker costs nothing when documents are
added, only at each search: 20 hits of a few hundred characters took 94 ms
on four cores and 239 ms on one, 20 long ones 214 and 625 ms
(bench/rerank_bench.py).

The default model, :data:`DEFAULT_RERANK_MODEL`, is a small English
cross-encoder trained on web search queries and passages (90 MB, fetched
from Hugging Face at its first use and cached). It runs with onnxruntime,
from its safetensors weights (see :mod:`lorvane._onnx_models`); the packages
come with ``pip install 'lorvane[semantic]'``.
"""

from __future__ import annotations

import dataclasses
import os
from collections.abc import Callable, Sequence
from typing import Any

from . import _onnx_models
from .embeddings import MAX_TOKENS, query_text
from .search import Hit, QueryTree

__all__ = [
    "DEFAULT_RERANK_FILE",
    "DEFAULT_RERANK_MODEL",
    "RERANK_DEPTH",
    "RERANK_FUSION_K",
    "CrossEncoder",
    "given_reranker",
    "reranked",
    "reranked_search",
]

#: The reranker of ``--rerank`` and of a model named without a file.
DEFAULT_RERANK_MODEL = "cross-encoder/ms-marco-MiniLM-L6-v2"

#: The weights of a model, within its repository or folder.
DEFAULT_RERANK_FILE = "model.safetensors"

#: The constant of the reciprocal rank fusion of the reranker's order with
#: that of an index with embeddings: a hit at rank r of either adds
#: 1 / (RERANK_FUSION_K + r) to its score.
RERANK_FUSION_K = 5

#: The hits a search reranks (more when it asks for more): 20 ranked better
#: than 10 on two collections of three and as well on the third, at twice
#: the time.
RERANK_DEPTH = 20

# Characters of a long text given to the tokenizer for each token the model
# reads: the rest could not be read anyway.
_CHARACTERS_PER_TOKEN = 32

# Pairs scored together.
_BATCH = 8


class CrossEncoder:
    """A cross-encoder: ``scores(query, texts)`` gives one relevance score
    per text (higher for a better answer; the scale is the model's).

    ``model`` is a Hugging Face model name or a folder (a path-like object
    too) holding ``tokenizer.json`` and the weights ``file`` (safetensors
    with ``config.json``, or ONNX); ``max_tokens`` the tokens of query and
    text read together; ``depth`` the hits a search reranks; ``threads`` the
    threads onnxruntime computes on (its default, the cores, when None).
    Raises ImportError naming the packages when they are missing, OSError
    when the model cannot be found or read, and ValueError for a
    ``max_tokens`` below 4 or a ``depth`` below 1.
    """

    def __init__(self, model: str | os.PathLike[str] = DEFAULT_RERANK_MODEL, *,
                 file: str = DEFAULT_RERANK_FILE, max_tokens: int = MAX_TOKENS,
                 depth: int = RERANK_DEPTH, threads: int | None = None) -> None:
        if max_tokens < 4:
            raise ValueError("max_tokens must be at least 4")
        if depth < 1:
            raise ValueError("depth must be at least 1")
        self.model = model = _onnx_models.model_name(model)
        self.file = file
        self.max_tokens = max_tokens
        self.depth = depth
        self._numpy = _onnx_models.need("numpy")
        tokenizer, self._session = _onnx_models.load_model(model, file, threads, "reranking")
        outputs = self._session.get_outputs()
        if len(outputs[0].shape) != 2:
            raise OSError(f"the model {model!r} ({file}) is not a cross-encoder: "
                          "it gives no score per text")
        # Of a pair too long, the longer of query and text loses tokens first.
        tokenizer.enable_truncation(max_tokens, strategy="longest_first")
        tokenizer.enable_padding()
        self._tokenizer = tokenizer
        self._inputs = {entry.name for entry in self._session.get_inputs()}

    def __repr__(self) -> str:
        return (f"CrossEncoder({self.model!r}, file={self.file!r}, "
                f"max_tokens={self.max_tokens}, depth={self.depth})")

    def _beginning(self, text: str) -> str:
        # The tokenizer's time and memory grow with the text; a token is
        # rarely longer than this, so the cut text holds the tokens read.
        longest = _CHARACTERS_PER_TOKEN * self.max_tokens
        if len(text) <= longest:
            return text
        words = text[:longest].rsplit(None, 1)
        return words[0] if len(words) == 2 else text[:longest]

    def scores(self, query: str, texts: Sequence[str]) -> Any:
        """A float32 array of the score of each of ``texts`` for ``query``,
        in order. Raises TypeError for a str as ``texts``."""
        numpy = self._numpy
        if isinstance(texts, str):
            raise TypeError("scores takes a sequence of texts, not a str")
        result = numpy.zeros(len(texts), numpy.float32)
        # Texts of like length are scored together, so that little padding
        # is computed.
        order = sorted(range(len(texts)), key=lambda i: len(texts[i]))
        for start in range(0, len(order), _BATCH):
            chosen = order[start:start + _BATCH]
            encodings = self._tokenizer.encode_batch(
                [(query, self._beginning(texts[i])) for i in chosen])
            feed = {
                "input_ids": numpy.array([e.ids for e in encodings], dtype=numpy.int64),
                "attention_mask": numpy.array([e.attention_mask for e in encodings],
                                              dtype=numpy.int64),
                "token_type_ids": numpy.array([e.type_ids for e in encodings],
                                              dtype=numpy.int64),
            }
            feed = {name: value for name, value in feed.items() if name in self._inputs}
            logits = self._session.run(None, feed)[0]
            result[chosen] = logits[:, 0]
        return result


def reranked(reranker: CrossEncoder, tree: QueryTree, hits: Sequence[Hit],
             limit: int, fuse: bool = False) -> list[Hit]:
    """The first ``limit`` of ``hits`` with their first ``reranker.depth``
    ordered by the reranker's scores for the query's text (ties in the
    order they came), each with that score; the hits after them follow in
    their own order with their own scores. A negative-only query has no text
    to rerank by: its hits are returned as they are.

    With ``fuse`` (for the hits of an index with embeddings, which rank by
    meaning already), the reranker's order is fused with the order the
    hits came in by reciprocal rank (:data:`RERANK_FUSION_K`), and each
    reranked hit carries its fused score. Measured over the fused hits of
    the relevance benchmark's three collections, MRR@10 was .771, .397 and
    .533 so against .769, .372 and .522 by the reranker's order alone; over
    BM25's hits, the reranker's order alone was best."""
    if tree.is_negative_only or not hits:
        return list(hits[:limit])
    head = list(hits[:reranker.depth])
    scores = [float(score) for score in
              reranker.scores(query_text(tree), [hit.text for hit in head])]
    if fuse:
        by_reranker = sorted(range(len(head)), key=lambda i: -scores[i])
        scores = [1.0 / (RERANK_FUSION_K + i + 1) for i in range(len(head))]
        for rank, i in enumerate(by_reranker, 1):
            scores[i] += 1.0 / (RERANK_FUSION_K + rank)
    order = sorted(range(len(head)), key=lambda i: -scores[i])
    ordered = [dataclasses.replace(head[i], score=scores[i]) for i in order]
    ordered.extend(hits[reranker.depth:])
    return [dataclasses.replace(hit, rank=rank)
            for rank, hit in enumerate(ordered[:limit], 1)]


def reranked_search(reranker: CrossEncoder | None, tree: QueryTree, limit: int,
                    hits_of: Callable[[QueryTree, int], list[Hit]],
                    fuse: bool = False) -> list[Hit]:
    """The best ``limit`` hits of ``tree`` by an index's own ranking
    (``hits_of(tree, count)``, best first), :func:`reranked` by ``reranker``
    when there is one; the index is asked for as many hits as the reranker
    reads, at least."""
    if reranker is None or limit == 0:
        return hits_of(tree, limit)
    return reranked(reranker, tree, hits_of(tree, max(limit, reranker.depth)), limit, fuse)


def given_reranker(reranker: str | os.PathLike[str] | CrossEncoder | None
                   ) -> CrossEncoder | None:
    """The reranker of an index's ``reranker`` argument: a model named (or a
    folder's path) is loaded now; an object with ``scores`` and ``depth`` is
    taken as it is. Raises TypeError for anything else."""
    if isinstance(reranker, (str, os.PathLike)):
        return CrossEncoder(reranker)
    if reranker is not None and not (hasattr(reranker, "scores")
                                     and hasattr(reranker, "depth")):
        raise TypeError("reranker must be a model name, a folder or a CrossEncoder, "
                        f"not {type(reranker).__name__}")
    return reranker
