"""The ``index`` and ``search`` commands of ``lorvane``.

``lorvane index DB`` adds documents to the SQLite full-text index DB
(:mod:`lorvane.sqlite`), creating it with the analyzer options and rewrite
rules given; ``lorvane search DB QUERY`` searches it with the options and
rules stored in it. Analyzer options and rules given to either command on an
existing index must be the ones it was made with, so a query is never
analysed differently from the documents.
"""

from __future__ import annotations

import argparse
import os
import stat
from collections.abc import Iterator
from typing import TYPE_CHECKING, Any, BinaryIO

import _lorvane

from ._io import (
    EXIT_OK,
    CliError,
    Output,
    Progress,
    escape_undecodable,
    input_size,
    iter_documents,
    open_binary,
    printable,
    stdin_binary,
)
from ._options import (
    analyzer_options_parser,
    build_analyzer_options,
    hit_count,
    load_rules,
    positive_int,
    thread_count,
)

if TYPE_CHECKING:
    from ..sqlite import SqliteIndex

# sqlite3 and the index are imported by the commands that use them: every run
# of the command builds this part of its parser.


def add_commands(commands: Any, analyzer_options: argparse.ArgumentParser,
                 inputs: argparse.ArgumentParser, running: argparse.ArgumentParser) -> None:
    """Adds ``index`` and ``search`` to the command's subparsers."""
    index = commands.add_parser(
        "index", parents=[inputs, analyzer_options, running],
        help="add documents to a full-text index",
        description="Add documents to the SQLite full-text index DB, creating it when "
        "missing. A document is one non-empty line of the input (standard input "
        "without --input), or one whole file with --whole-files. The analyzer options "
        "and rules are stored in a new index; on an existing one they must be those it "
        "was made with (or left out).")
    index.add_argument("database", metavar="DB", help="index file")
    index.add_argument("--rules", "-r", metavar="FILE", action="append", default=[],
                       help="rewrite rule file, stored with a new index and applied to its "
                       "documents and to every search of it; repeatable (rules keep file "
                       "order)")
    index.add_argument("--whole-files", action="store_true",
                       help="each --input FILE is one document")
    index.add_argument("--embeddings", action="store_true",
                       help="make a new index with semantic ranking: every document's "
                       "vector by a sentence-embedding model, stored with the index and "
                       "fused with BM25 in every search of it; needs pip install "
                       "'lorvane[semantic]'")
    index.add_argument("--embedding-model", metavar="MODEL", default=None,
                       help="the model of --embeddings: a Hugging Face name or a folder "
                       "(default: the small English model of lorvane.embeddings)")
    index.set_defaults(handler=command_index, parser=index)

    search = commands.add_parser(
        "search", parents=[analyzer_options],
        help="search a full-text index",
        description="Search the full-text index DB and print the best hits: rank, score, "
        "where the document came from and a passage with the matches marked **so**. "
        "Words after DB form one query ('+' must, '-' must not, \"...\" phrase; put "
        "-- before a first word that starts with '-'; a dash standing alone and "
        "option names such as --plugin or -ff are words). Queries are analysed with "
        "the index's analyzer options and rules; options given here must agree with "
        "them, and --rules is for an index made without rules.")
    search.add_argument("database", metavar="DB", help="index file")
    search.add_argument("query", nargs="+", metavar="QUERY", help="the query")
    search.add_argument("--rules", "-r", metavar="FILE", action="append", default=[],
                        help="rewrite rule file for an index made without rules (one made "
                        "with rules uses its own); repeatable (rules keep file order)")
    search.add_argument("--limit", "-n", type=hit_count, default=10, metavar="N",
                        help="number of hits to print (default: 10)")
    search.add_argument("--width", type=positive_int, default=160, metavar="N",
                        help="passage length in characters (default: 160)")
    search.add_argument("--json", action="store_true",
                        help="print one JSON object with every hit")
    search.add_argument("--rerank", action="store_true",
                        help="order the best hits by a cross-encoder, which reads the query "
                        "and each text together (a few tenths of a second more); needs pip "
                        "install 'lorvane[semantic]'")
    search.add_argument("--rerank-model", metavar="MODEL", default=None,
                        help="the model of --rerank: a Hugging Face name or a folder "
                        "(default: the small English cross-encoder of lorvane.reranking)")
    search.set_defaults(handler=command_search, parser=search)
    search.missing_hint = "use -- before a query that starts with -: search DB -- -word"


def _given_options(args: argparse.Namespace) -> _lorvane.EnglishAnalyzerOptions | None:
    """The analyzer options of the command line, or None when none was given."""
    defaults = vars(analyzer_options_parser().parse_args([]))
    if all(getattr(args, name) == value for name, value in defaults.items()):
        return None
    return build_analyzer_options(args)


def _open(path: str, args: argparse.Namespace, create: bool,
          rules: list[Any] | None = None, embeddings: str | None = None,
          reranker: str | None = None) -> SqliteIndex:
    import sqlite3

    from ..sqlite import SqliteIndex

    if path in ("", ":memory:"):
        # SQLite would open a database that vanishes when the command ends.
        raise CliError(f"{path!r} is not an index file: DB must name a file "
                       "(an in-memory or temporary database is lost when the command ends)")
    try:
        index = SqliteIndex(path, _given_options(args), rules=rules, embeddings=embeddings,
                            reranker=reranker, create=create)
    except (ValueError, ImportError, OSError) as error:
        # ImportError and OSError: the packages or the model of --embeddings
        # or --rerank.
        raise CliError(str(error)) from None
    except sqlite3.Error as error:
        raise CliError(f"{path}: {error}") from None
    try:
        # The model is loaded now, so that a missing package or model is
        # told before any input is read.
        _ = index.embedder
    except (ImportError, OSError) as error:
        index.close()
        raise CliError(str(error)) from None
    return index


class _Progress:
    """The input's progress bar (:class:`Progress`) moved on by what
    ``add_documents`` reports: the text bytes of the documents added and,
    for line documents, a line break each (blank lines are not counted, so
    the bar may stop short of its end before it closes)."""

    def __init__(self, args: argparse.Namespace) -> None:
        self._bar = Progress(input_size(args.input, []), not args.no_progress)
        self._lines = not args.whole_files
        self._shown = 0

    def __call__(self, count: int, size: int) -> None:
        position = size + count if self._lines else size
        self._bar.advance(position - self._shown)
        self._shown = position

    def done(self) -> None:
        self._bar.close()


#: The size in bytes (2 GiB) from which ``--whole-files`` refuses a file.
WHOLE_FILE_LIMIT = 2 * 1024 ** 3


def _read_whole(stream: BinaryIO, name: str) -> bytes:
    """The content of ``stream``; CliError naming ``name`` when it holds
    :data:`WHOLE_FILE_LIMIT` bytes or more (a regular file is refused before
    reading, anything else once that much was read)."""
    too_large = CliError(f"{name}: a file of 2 GiB or more cannot be indexed whole")
    try:
        status = os.fstat(stream.fileno())
    except (OSError, ValueError):
        status = None
    if status is not None and stat.S_ISREG(status.st_mode) and status.st_size >= WHOLE_FILE_LIMIT:
        raise too_large
    try:
        content = stream.read(WHOLE_FILE_LIMIT)
    except OSError as error:
        raise CliError(f"cannot read {name}: {error.strerror or error}") from None
    if len(content) == WHOLE_FILE_LIMIT:
        raise too_large
    return content


def _inputs(args: argparse.Namespace) -> Iterator[tuple[str, Iterator[tuple[bytes, str]]]]:
    """Each input's name as a source, with its documents, keyed ``FILE:LINE``
    (``FILE`` for a whole file)."""
    if args.whole_files:
        if not args.input:
            raise CliError("--whole-files needs at least one --input FILE")
        for path in args.input:
            if path == "-":
                yield "<stdin>", iter([(_read_whole(stdin_binary(), "<stdin>"), "<stdin>")])
                continue
            with open_binary(path) as stream:
                name = escape_undecodable(path)
                yield name, iter([(_read_whole(stream, path), name)])
        return
    for path in args.input or ["-"]:
        yield "<stdin>" if path == "-" else escape_undecodable(path), (
            (document.text, f"{escape_undecodable(document.source)}:{document.line}")
            for document in iter_documents([], [path]) if document.text.strip())


def command_index(args: argparse.Namespace, out: Output) -> int:
    import sqlite3

    if args.embedding_model is not None and not args.embeddings:
        raise CliError("--embedding-model is the model of --embeddings, which was not given")
    embeddings = None
    if args.embeddings:
        from ..embeddings import DEFAULT_MODEL

        embeddings = args.embedding_model or DEFAULT_MODEL
    progress = _Progress(args)
    rules = [rule for path in args.rules for rule in load_rules(path)] if args.rules else None
    with _open(args.database, args, create=True, rules=rules, embeddings=embeddings) as index:
        added = size = 0
        try:
            if args.whole_files:
                added = _index_whole_files(index, args, progress)
            # What the index held of an input goes first, so that lines it no
            # longer has go too; an interrupted run is completed by running
            # it again.
            for name, documents in [] if args.whole_files else _inputs(args):
                index.delete_file(name)
                read = [0]

                def shifted(count: int, more: int, base: tuple[int, int] = (added, size),
                            read: list[int] = read) -> None:
                    read[0] = more
                    progress(base[0] + count, base[1] + more)
                added += index.add_documents(documents, progress=shifted,
                                             threads=thread_count(args))
                size += read[0]
        except ValueError as error:  # an index that this version cannot change
            raise CliError(str(error)) from None
        except sqlite3.Error as error:
            raise CliError(f"{args.database}: {error}") from None
        finally:
            progress.done()
        total = len(index)
    out.line(f"{args.database}: {added} documents added, {total} in the index")
    return EXIT_OK


#: Whole files indexed together, at most, and the text they may hold (a
#: larger file goes alone): one transaction for all of them rather than one
#: for each, each of which waits for the disk.
WHOLE_FILES_TOGETHER = 1000
WHOLE_FILES_TEXT = 1024 * 1024


def _index_whole_files(index: SqliteIndex, args: argparse.Namespace,
                       progress: _Progress) -> int:
    """``--whole-files``: the files read in order and indexed a group at a
    time, what the index held of a group's files removed first (as
    :func:`command_index` does input by input); returns the documents
    added. A file that cannot be read ends the run once the files before
    it are in."""
    added = size = 0
    group: list[tuple[bytes, str]] = []
    text = 0

    def flush() -> None:
        nonlocal added, size, text
        if not group:
            return
        index.delete_files(name for _, name in group)
        read = [0]

        def shifted(count: int, more: int, base: tuple[int, int] = (added, size)) -> None:
            read[0] = more
            progress(base[0] + count, base[1] + more)
        added += index.add_documents(group, progress=shifted, threads=thread_count(args))
        size += read[0]
        group.clear()
        text = 0

    try:
        for _, documents in _inputs(args):
            for document in documents:
                group.append(document)
                text += len(document[0])
            if len(group) >= WHOLE_FILES_TOGETHER or text >= WHOLE_FILES_TEXT:
                flush()
    except CliError:
        flush()
        raise
    flush()
    return added


def command_search(args: argparse.Namespace, out: Output) -> int:
    import sqlite3

    if args.rerank_model is not None and not args.rerank:
        raise CliError("--rerank-model is the model of --rerank, which was not given")
    reranker = None
    if args.rerank:
        from ..reranking import DEFAULT_RERANK_MODEL

        reranker = args.rerank_model or DEFAULT_RERANK_MODEL
    rules = [rule for path in args.rules for rule in load_rules(path)]
    # Arguments reach the analyzer as the bytes the shell gave, undecodable
    # ones as U+FFFD.
    text = b" ".join(os.fsencode(word) for word in args.query).decode("utf-8", "replace")
    with _open(args.database, args, create=False, reranker=reranker) as index:
        try:
            hits = index.search(text, limit=args.limit, rules=rules)
        except ValueError as error:  # rules other than the index's own
            raise CliError(str(error)) from None
        except sqlite3.Error as error:
            raise CliError(f"{args.database}: {error}") from None
    if args.json:
        out.json({"query": text, "hits": [hit.record(args.width) for hit in hits]})
        return EXIT_OK
    if not hits:
        out.line("no hits")
    # Documents may hold control characters: the passage (where white space
    # is already one space) and the source are printed with them escaped.
    for hit in hits:
        source = f"  {printable(hit.source)}" if hit.source else ""
        out.line(f"{hit.rank:>3}. {hit.score:.3f}{source}")
        out.line(f"     {printable(hit.snippet(args.width))}")
    return EXIT_OK
