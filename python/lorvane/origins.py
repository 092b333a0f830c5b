"""Rule loading that also tells where every rule was written.

``load_file_with_origins`` loads a rule file exactly as
``lorvane.query.RewriteLoader().load_file`` does (same rules, same order, same
error messages) and also returns, for every rule, the key of the file it came
from and the line and column where its statement starts and ends, and every
include statement with the file it names::

    located = load_file_with_origins("rules/main.rules")
    for rule, origin in zip(located.rules, located.origins):
        print(f"{origin.file}:{origin.line}:{origin.column}: {rule.match}")

Lines and columns count from 1; a column counts characters (code points), and
lines end at line feeds, so CRLF files give the same places as LF files.

A malformed statement, a bad include or an include cycle raises
``RewriteSyntaxError`` (a ``ValueError``); a file that cannot be read raises
``RewriteFileError`` (a ``RuntimeError``). Both carry ``file``, ``line`` and
``column`` of the failing statement (line 0 for a file asked for that cannot
be read) and ``include_chain``, the include statements that led there.
"""

from __future__ import annotations

import os
from dataclasses import dataclass
from typing import Union

from _lorvane.query import RewriteDefinition

from . import _native
from ._input import check_text

__all__ = [
    "IncludeOrigin",
    "LocatedRules",
    "RewriteFileError",
    "RewriteLocation",
    "RewriteOrigin",
    "RewriteSyntaxError",
    "load_file_with_origins",
    "parse_with_origins",
]

StrOrBytesPath = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


@dataclass(frozen=True)
class RewriteOrigin:
    """Where a statement stands: its first character at ``line``:``column``,
    and ``end_column`` just after its last character on ``end_line``."""

    file: str
    line: int
    column: int
    end_line: int
    end_column: int


@dataclass(frozen=True)
class IncludeOrigin:
    """An include statement and the key of the file it names."""

    origin: RewriteOrigin
    target: str


@dataclass(frozen=True)
class RewriteLocation:
    """A place in a file; line 0 means the file as a whole."""

    file: str
    line: int
    column: int


@dataclass(frozen=True)
class LocatedRules:
    """Rules, ``origins[i]`` being where ``rules[i]`` stands, the include
    statements in load order, and the keys of the files read (``files[0]`` the
    file asked for)."""

    rules: list[RewriteDefinition]
    origins: list[RewriteOrigin]
    includes: list[IncludeOrigin]
    files: list[str]


def _location(raw: tuple[bytes, int, int]) -> RewriteLocation:
    return RewriteLocation(os.fsdecode(raw[0]), raw[1], raw[2])


class _LocatedError:
    file: str
    line: int
    column: int
    include_chain: list[RewriteLocation]

    def _locate(self, location: tuple[bytes, int, int],
                include_chain: list[tuple[bytes, int, int]]) -> None:
        place = _location(location)
        self.file = place.file
        self.line = place.line
        self.column = place.column
        self.include_chain = [_location(entry) for entry in include_chain]


class RewriteSyntaxError(ValueError, _LocatedError):
    """A malformed statement, a bad include statement or an include cycle;
    ``str()`` is the loader's message."""

    def __init__(self, message: str, location: tuple[bytes, int, int],
                 include_chain: list[tuple[bytes, int, int]]) -> None:
        super().__init__(message)
        self._locate(location, include_chain)


class RewriteFileError(RuntimeError, _LocatedError):
    """A rule file that cannot be opened or read; ``str()`` is the loader's
    message."""

    def __init__(self, message: str, location: tuple[bytes, int, int],
                 include_chain: list[tuple[bytes, int, int]]) -> None:
        super().__init__(message)
        self._locate(location, include_chain)


def _located(raw: tuple[list[RewriteDefinition], list[tuple[int, int, int, int, int]],
                        list[tuple[tuple[int, int, int, int, int], int]], list[bytes]],
             ) -> LocatedRules:
    rules, raw_origins, raw_includes, raw_files = raw
    files = [os.fsdecode(key) for key in raw_files]

    def origin(entry: tuple[int, int, int, int, int]) -> RewriteOrigin:
        return RewriteOrigin(files[entry[0]], *entry[1:])

    return LocatedRules(
        rules=rules,
        origins=[origin(entry) for entry in raw_origins],
        includes=[IncludeOrigin(origin(entry), files[target]) for entry, target in raw_includes],
        files=files,
    )


def load_file_with_origins(path: StrOrBytesPath) -> LocatedRules:
    """The rules of the rule file at ``path`` and of the files it includes,
    with their origins. A relative path is resolved against the current
    working directory."""
    return _located(_native.load_file_with_origins(os.fsencode(path)))


def parse_with_origins(text: str | bytes) -> LocatedRules:
    """The rules of rule text given directly, with their origins (file key
    ``""``). A str holding a lone surrogate raises ValueError."""
    if isinstance(text, str):
        check_text(text, "the rule text")
    return _located(_native.parse_with_origins(text))
