"""Checks of what callers give the package: texts that can be analysed and
the documents of ``add_documents``, shared by the search engine adapters
(:mod:`lorvane.sqlite`, :mod:`lorvane.tantivy`) and the rule helpers
(:mod:`lorvane.origins`)."""

from __future__ import annotations

import re
from collections.abc import Iterable, Iterator

_SURROGATE = re.compile("[\ud800-\udfff]")


def _refuse_surrogate(text: str, what: str) -> None:
    found = _SURROGATE.search(text)
    if found is not None:
        raise ValueError(f"{what} holds a lone surrogate (U+{ord(found.group()):04X} at index "
                         f"{found.start()}), which is not text")


def check_text(text: str, what: str) -> None:
    """Raises ValueError naming ``what`` when the str ``text`` holds a lone
    surrogate (as ``os.fsdecode`` or the ``surrogateescape`` error handler
    make of bytes that are not UTF-8), which is not text and cannot be
    analysed."""
    if not text.isascii():
        _refuse_surrogate(text, what)


def refuse_surrogates(texts: Iterable[str], first: int) -> None:
    """Raises ValueError naming the first of ``texts``, the documents from
    index ``first`` on, that holds a lone surrogate; returns if none does.
    For the adapters, when the analysis of a batch of documents fails."""
    for index, text in enumerate(texts, first):
        if not text.isascii():
            _refuse_surrogate(text, f"document {index}")


def document_parts(index: int, document: object) -> tuple[str, str, int]:
    """The text, source and size of the document at ``index`` of those given
    to ``add_documents``.

    A document is a text (str, or bytes decoded as UTF-8 with ill-formed
    sequences becoming U+FFFD as the analyzer reads them) or a (text, source)
    pair whose source is a str, or None for none (stored as ""). The size is
    the length of the text as given (bytes of bytes, characters of a str).
    Raises TypeError naming the document's index for anything else, and
    ValueError naming it for a source holding a lone surrogate. A text
    holding one is found by :func:`refuse_surrogates` when its analysis
    fails: looking for it in every text would cost more than the analysis
    of most documents.
    """
    # The common cases first, building no message.
    kind = type(document)
    source: object = ""
    if kind is str:
        text = document
    elif kind is tuple and len(document) == 2:  # type: ignore[arg-type]
        text, source = document  # type: ignore[misc]
    elif isinstance(document, tuple):
        raise TypeError(f"document {index} is a tuple of length {len(document)}, expected a "
                        f"(text, source) pair")
    else:
        text = document
    if isinstance(text, str):
        size = len(text)
    elif isinstance(text, (bytes, bytearray)):
        size = len(text)
        text = bytes(text).decode("utf-8", "replace")
    else:
        raise TypeError(f"document {index}: the text is {type(text).__name__}, expected str or "
                        f"bytes")
    if source is None:
        return text, "", size
    if type(source) is not str and not isinstance(source, str):
        raise TypeError(f"document {index}: the source is {type(source).__name__}, expected str "
                        f"or None")
    if not source.isascii():
        _refuse_surrogate(source, f"the source of document {index}")
    return text, source, size


#: Text held in one group of ``add_documents`` at the most (characters of a
#: str, bytes of bytes), besides the group's ``batch_size``; a larger
#: document is a group of its own. Small enough that a collection of long
#: documents comes in several groups, the next one analysed while the last
#: is written.
GROUP_TEXT_LIMIT = 1024 * 1024


def document_groups(documents: Iterable[object], batch_size: int
                    ) -> Iterator[tuple[list[tuple[str, str]], int]]:
    """The (text, source) pairs of ``documents`` (checked by
    :func:`document_parts`) in groups of at most ``batch_size`` documents and
    :data:`GROUP_TEXT_LIMIT` of text, each with the size of all text given
    so far: what ``add_documents`` analyses and writes at once, so that the
    memory one call holds does not grow with the size of its documents.
    Raises ValueError for a ``batch_size`` below 1."""
    if batch_size < 1:
        raise ValueError("batch size must be at least 1")
    group: list[tuple[str, str]] = []
    group_size = 0
    size = 0
    for index, document in enumerate(documents):
        text, source, length = document_parts(index, document)
        if group and (len(group) == batch_size or group_size + length > GROUP_TEXT_LIMIT):
            yield group, size
            group = []
            group_size = 0
        group.append((text, source))
        group_size += length
        size += length
    if group:
        yield group, size
