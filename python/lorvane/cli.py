"""The ``lorvane`` command line tool.

Subcommands:

  analyze   index terms (or tokens, or normalised text) of each document
  extract   filtered index terms of each document
  query     analysed queries, with rewrite rules from rule files
  check     validation and lint report for rule files and directories
  index     add documents to a full-text index (SQLite)
  search    search a full-text index

A document is one command-line argument or one line of input. Input is read
as bytes, in blocks of whole lines, and handed to the library unchanged, so
input of any size streams in bounded memory and invalid UTF-8 never stops a
run. Each block is analysed by the batch calls of :mod:`lorvane.batch` on
``--jobs`` native threads; output keeps the input order. All behaviour comes
from the extension module; this file only maps options to library records
and formats results. A progress bar (tqdm) goes to standard error when it is
a terminal and the input's size is known.

Exit status: 0 success; 1 a document could not be processed, ``check``
found errors (warnings too with ``--strict``), or an internal error; 2 a usage
error, a file that cannot be read or loaded, input over its size limit, or
output that cannot be written; 130 interrupted. A closed output pipe ends the
run quietly with status 141, as for any program killed by SIGPIPE.

Every error is one line on standard error, ``lorvane: error: ...``, never a
traceback: control characters in it are escaped, and a statement or file
name quoted from a rule file is cut to a few hundred bytes.

The command's own reading is bounded: a word list (``--stop-words``,
``--protect``) and a line of input may each hold at most 64 MiB. Rule files
are bounded by the library's loader: at most 100,000 files and 1 GiB of rule
text per rule file given, includes counted.
"""

from __future__ import annotations

import argparse
import errno
import importlib
import json
import os
import re
import stat
import sys
import typing
import unicodedata
from collections.abc import Callable, Iterator, Sequence
from typing import TYPE_CHECKING, Any, BinaryIO, NamedTuple

import _lorvane
from _lorvane import query as _query

from . import _native, batch as _batch

if TYPE_CHECKING:
    from _typeshed import SupportsWrite

PROG = "lorvane"

EXIT_OK = 0
EXIT_FAILURE = 1
EXIT_USAGE = 2
EXIT_INTERRUPTED = 130
EXIT_BROKEN_PIPE = 141

# Limits of what the command reads itself; rule files are limited by the
# library's loader (RewriteLoader).
MAX_WORD_LIST_BYTES = 64 << 20  # one --stop-words or --protect file
MAX_LINE_BYTES = 64 << 20  # one line of input, its line break not counted
# Bytes of a statement or file name that an error message quotes.
QUOTE_LIMIT = 200
# The largest value of the library's unsigned 64-bit sizes.
MAX_SIZE = 2**64 - 1

# Failures of the library that concern one document or one file rather than
# the command as a whole.
LIBRARY_ERRORS = (ValueError, RuntimeError, UnicodeError, MemoryError, OverflowError, IndexError)

_OCCUR_MARKERS = {
    _query.ClauseOccur.SHOULD: " ",
    _query.ClauseOccur.MUST: "+",
    _query.ClauseOccur.MUST_NOT: "-",
}

_POLICIES = {
    "any": _lorvane.TermCharacterPolicy.ANY,
    "alphabetic": _lorvane.TermCharacterPolicy.ALPHABETIC,
    "ascii-alphabetic": _lorvane.TermCharacterPolicy.ASCII_ALPHABETIC,
}


class CliError(Exception):
    """A failure that ends the command: reported as one line on standard error."""

    def __init__(self, message: str, status: int = EXIT_USAGE) -> None:
        super().__init__(message)
        self.status = status


# ---------------------------------------------------------------------------
# Output


class OutputError(CliError):
    """Standard output cannot be written (closed, disk full, I/O error)."""

    def __init__(self, reason: str) -> None:
        super().__init__(f"cannot write output: {reason}", EXIT_USAGE)


class Output:
    """Writes lines of UTF-8 text to standard output.

    Output is block-buffered when piped and flushed after every line when it
    goes to a terminal, so interactive use sees each result at once. A failed
    write raises OutputError; a closed pipe raises BrokenPipeError.
    """

    def __init__(self, stream: BinaryIO) -> None:
        self._stream = stream
        try:
            self._interactive = stream.isatty()
        except (OSError, ValueError):
            self._interactive = False

    def line(self, text: str) -> None:
        # surrogateescape writes undecodable bytes of file names back as the
        # bytes they came from.
        self.block(text.encode("utf-8", "surrogateescape") + b"\n")

    def block(self, data: bytes) -> None:
        """Writes lines that are already encoded and end in a line break."""
        try:
            self._stream.write(data)
            if self._interactive:
                self._stream.flush()
        except BrokenPipeError:
            raise
        except OSError as error:
            raise OutputError(error.strerror or str(error)) from None

    def json(self, value: object) -> None:
        self.line(json.dumps(value, ensure_ascii=False))

    def flush(self) -> None:
        try:
            self._stream.flush()
        except BrokenPipeError:
            raise
        except OSError as error:
            raise OutputError(error.strerror or str(error)) from None


_ESCAPES = {"\n": "\\n", "\r": "\\r", "\t": "\\t"}
# Characters that reorder the text around them on a terminal.
_BIDI_CONTROLS = frozenset("\u061c\u200e\u200f\u202a\u202b\u202c\u202d\u202e"
                           "\u2066\u2067\u2068\u2069")


def printable(text: str) -> str:
    """``text`` with every control character escaped, so that it prints as one
    line and cannot steer the terminal: line breaks as \\n, \\r, \\t, other
    control characters, line separators and bidirectional controls as \\xNN
    or \\uNNNN, and bytes that were not UTF-8 (surrogate escapes) as \\xNN."""
    if text.isprintable():
        return text
    out = []
    for char in text:
        code = ord(char)
        if char in _ESCAPES:
            out.append(_ESCAPES[char])
        elif 0xDC80 <= code <= 0xDCFF:
            out.append(f"\\x{code - 0xDC00:02x}")
        elif char in _BIDI_CONTROLS or unicodedata.category(char) in ("Cc", "Cs", "Zl", "Zp"):
            out.append(f"\\x{code:02x}" if code < 0x100 else f"\\u{code:04x}")
        else:
            out.append(char)
    return "".join(out)


def warn(message: str) -> None:
    """Reports a problem as one line on standard error."""
    if sys.stderr is None:  # started with standard error closed
        return
    try:
        sys.stderr.write(f"{PROG}: error: {printable(message)}\n")
        sys.stderr.flush()
    except OSError:
        pass


# ---------------------------------------------------------------------------
# Library error messages


# Library messages that end with a statement or a file key quoted from the
# rule files, and the two of them about a file the system would not open.
_QUOTING_MESSAGES = (
    "invalid rewrite statement: ",
    "cyclic rewrite include detected for file: ",
    "rewrite file is a directory: ",
    "failed to open rewrite file: ",
    "failed to read rewrite file: ",
)
_OPEN_FAILURE = "failed to open rewrite file: "


def _message_bytes(text: str) -> bytes:
    """The bytes a library message quoted: its UTF-8, with the \\xNN escapes
    of bytes that were not UTF-8 turned back into those bytes."""
    return re.sub(rb"\\x([89a-f][0-9a-f])", lambda match: bytes([int(match[1], 16)]),
                  text.encode("utf-8", "surrogateescape"))


def shorten(data: bytes, limit: int = QUOTE_LIMIT) -> str:
    """``data`` as text, cut to at most ``limit`` bytes (at a character
    boundary) with its full length said when it is longer."""
    if len(data) <= limit:
        return data.decode("utf-8", "surrogateescape")
    cut = limit
    # Do not split a UTF-8 sequence: step back over continuation bytes to the
    # sequence's first byte.
    while cut > limit - 3 and cut > 0 and data[cut] & 0xC0 == 0x80:
        cut -= 1
    head = data[:cut].decode("utf-8", "surrogateescape")
    return f"{head}... ({len(data)} bytes in all)"


def open_failure_reason(path: bytes) -> str | None:
    """Why the system refuses to open ``path`` for reading, found by asking it
    again (without opening: a FIFO would block, a device could react), or
    None when it now seems readable."""
    if b"\\0" in path:
        # The loader spells a NUL byte of a name "\\0": such a name names no file.
        return "the name holds a NUL byte"
    try:
        os.stat(path)
    except OSError as error:
        return error.strerror or str(error)
    except ValueError:
        return "the name holds a NUL byte"
    if not os.access(path, os.R_OK):
        return os.strerror(errno.EACCES)
    return None


def library_error_message(error: BaseException) -> str:
    """The message of a rule-loading error of the library, with a quoted
    statement or file name cut to QUOTE_LIMIT bytes and, for a file that could
    not be opened, the system's reason."""
    message = str(error)
    for prefix in _QUOTING_MESSAGES:
        if message.startswith(prefix):
            quoted = _message_bytes(message[len(prefix):])
            message = prefix + shorten(quoted)
            if prefix == _OPEN_FAILURE:
                reason = open_failure_reason(quoted)
                if reason:
                    message += f" ({reason})"
            break
    return message


class _ArgumentParser(argparse.ArgumentParser):
    """Reports a usage error as one line (through CliError) instead of the
    usage text and an error line."""

    def error(self, message: str) -> typing.NoReturn:
        raise CliError(f"{message} (see '{self.prog} --help')", EXIT_USAGE)

    def _print_message(self, message: str, file: SupportsWrite[str] | None = None) -> None:
        # argparse prints --help and --version here, to standard output (None
        # when it was closed at start), and ignores a failed write.
        if not message:
            return
        if file is None:
            raise OutputError("standard output is closed")
        try:
            file.write(message)
        except BrokenPipeError:
            raise
        except OSError as error:
            raise OutputError(error.strerror or str(error)) from None


# ---------------------------------------------------------------------------
# Input


# Input is read in blocks of about this many bytes, cut after a line break.
BLOCK_SIZE = 1 << 20


class Block(NamedTuple):
    """Consecutive documents of one source."""

    source: str  # "argument", a file name or "<stdin>"
    first_line: int  # 1-based argument or line number of the first document
    # Lines of input: their bytes separated by "\n" (without the last line
    # break; a line may end with the "\r" of a "\r\n"). Arguments: a list,
    # one document each.
    documents: bytes | list[bytes]
    size: int  # input bytes the block stands for, for the progress bar


def _lines_of(block: Block) -> list[bytes]:
    """The block's documents: lines of input without the "\r" of a "\r\n"
    line break; arguments as they are."""
    if isinstance(block.documents, list):
        return block.documents
    return [line[:-1] if line.endswith(b"\r") else line
            for line in block.documents.split(b"\n")]


def _check_line_length(line: bytes, source: str, number: int) -> None:
    """Ends the run when ``line`` (without its "\n", maybe with the "\r" of a
    "\r\n") holds more than MAX_LINE_BYTES bytes."""
    if len(line) > MAX_LINE_BYTES and not (len(line) == MAX_LINE_BYTES + 1
                                           and line.endswith(b"\r")):
        raise CliError(f"{source}:{number}: line longer than the limit of "
                       f"{MAX_LINE_BYTES} bytes (64 MiB)")


def _read_blocks(stream: BinaryIO, source: str) -> Iterator[Block]:
    """The lines of ``stream`` in blocks. A line longer than MAX_LINE_BYTES
    ends the run, so a stream without line breaks (/dev/zero) is read no
    further than that."""
    # read1 returns what one read of the file gives, so lines typed at a
    # terminal or written slowly into a pipe are handled as they arrive.
    read = getattr(stream, "read1", stream.read)
    number = 1
    rest = b""
    while True:
        try:
            data = read(BLOCK_SIZE)
        except OSError as error:
            raise CliError(f"cannot read {source}: {error.strerror or error}") from None
        if not data:
            break
        data = rest + data if rest else data
        end = data.rfind(b"\n")
        if end < 0:
            rest = data
            if len(rest) > MAX_LINE_BYTES + 1:
                _check_line_length(rest, source, number)
            continue
        # Only the first line can be long: it holds what was left over.
        _check_line_length(data[:data.find(b"\n")], source, number)
        text = data[:end]
        rest = data[end + 1:]
        yield Block(source, number, text, end + 1)
        number += text.count(b"\n") + 1
    if rest:
        _check_line_length(rest, source, number)
        yield Block(source, number, rest, len(rest))


def _open_binary(path: str) -> BinaryIO:
    try:
        return open(path, "rb")
    except OSError as error:
        raise CliError(f"cannot read {path}: {error.strerror or error}") from None


class Document(NamedTuple):
    source: str  # "argument", a file name or "<stdin>"
    line: int  # 1-based argument or line number
    text: bytes


def iter_documents(texts: Sequence[str], inputs: Sequence[str]) -> Iterator[Document]:
    """The documents of iter_blocks one by one, each line without its line
    break ("\n" or "\r\n")."""
    for block in iter_blocks(texts, inputs):
        for offset, line in enumerate(_lines_of(block)):
            yield Document(block.source, block.first_line + offset, line)


def iter_blocks(texts: Sequence[str], inputs: Sequence[str]) -> Iterator[Block]:
    """Yields the documents of a run in blocks.

    Command-line texts come first, then every line of each ``--input`` file
    ("-" is standard input); standard input is read only when neither is
    given. Arguments are passed on as the bytes the shell gave, so arguments
    in any encoding reach the library unchanged.
    """
    if texts:
        yield Block("argument", 1, [os.fsencode(text) for text in texts], 0)
    for path in inputs:
        if path == "-":
            yield from _read_blocks(sys.stdin.buffer, "<stdin>")
            continue
        with _open_binary(path) as stream:
            yield from _read_blocks(stream, path)
    if not texts and not inputs:
        yield from _read_blocks(sys.stdin.buffer, "<stdin>")


def input_size(inputs: Sequence[str], texts: Sequence[str]) -> int | None:
    """The number of bytes a run will read, when every input is a regular
    file (standard input included); None otherwise."""
    paths: list[str] = list(inputs) if inputs else ([] if texts else ["-"])
    total = 0
    for path in paths:
        try:
            status = os.fstat(sys.stdin.fileno()) if path == "-" else os.stat(path)
        except (OSError, ValueError):
            return None
        if not stat.S_ISREG(status.st_mode):
            return None
        total += status.st_size
    return total


class Progress:
    """A progress bar over the input bytes on standard error, shown only when
    standard error is a terminal, the input's size is known and tqdm is
    installed."""

    def __init__(self, total: int | None, enabled: bool) -> None:
        self._bar: Any = None
        if not enabled or not total or not sys.stderr.isatty():
            return
        try:
            tqdm = importlib.import_module("tqdm").tqdm
        except ImportError:
            return
        self._bar = tqdm(total=total, unit="B", unit_scale=True, unit_divisor=1024,
                         file=sys.stderr, leave=False, dynamic_ncols=True)

    def advance(self, size: int) -> None:
        if self._bar is not None:
            self._bar.update(size)

    def close(self) -> None:
        if self._bar is not None:
            self._bar.close()
            self._bar = None


def read_word_list(path: str) -> set[str]:
    """Reads a word list: one word per line; '#' starts a comment. A file over
    MAX_WORD_LIST_BYTES is refused, read no further than that."""
    with _open_binary(path) as stream:
        try:
            content = stream.read(MAX_WORD_LIST_BYTES + 1)
        except OSError as error:
            raise CliError(f"cannot read {path}: {error.strerror or error}") from None
    if len(content) > MAX_WORD_LIST_BYTES:
        raise CliError(f"{path}: word list larger than the limit of "
                       f"{MAX_WORD_LIST_BYTES} bytes (64 MiB)")
    try:
        text = content.decode("utf-8")
    except UnicodeDecodeError as error:
        raise CliError(f"{path}: not valid UTF-8 (byte {error.start})") from None
    words = set()
    for line in text.splitlines():
        word = line.split("#", 1)[0].strip()
        if word:
            words.add(word)
    return words


def load_rules(path: str) -> list[_query.RewriteDefinition]:
    """Loads a rule file (and the files it includes) with the library's loader.

    Raises CliError when the file cannot be read or parsed. The rule texts are
    read once here so that a file whose rules are not valid UTF-8 fails as a
    whole instead of in the middle of a report.
    """
    if not path:
        raise CliError("empty rule file name")
    try:
        rules = _query.RewriteLoader().load_file(os.fsencode(path))
        for rule in rules:
            _ = (rule.match, rule.rewrite)
    except UnicodeDecodeError:
        raise CliError(f"{path}: rules are not valid UTF-8") from None
    except (ValueError, RuntimeError) as error:
        raise CliError(f"{path}: {library_error_message(error)}") from None
    return rules


# ---------------------------------------------------------------------------
# Analyzer options shared by every subcommand


def analyzer_options_parser() -> _ArgumentParser:
    parser = _ArgumentParser(add_help=False)
    group = parser.add_argument_group("analyzer options")
    group.add_argument("--no-normalization", action="store_true",
                       help="skip Unicode NFKC normalisation")
    group.add_argument("--keep-case", action="store_true", help="do not lower-case")
    group.add_argument("--keep-possessives", action="store_true",
                       help="keep a final apostrophe + s")
    group.add_argument("--keep-stop-words", action="store_true",
                       help="remove no stop words")
    group.add_argument("--no-default-stop-words", action="store_true",
                       help="do not use the built-in stop word list (only --stop-words)")
    group.add_argument("--stop-words", metavar="FILE", action="append", default=[],
                       help="stop words, one per line ('#' comments; at most 64 MiB); "
                       "replaces the built-in list; repeatable")
    group.add_argument("--protect", metavar="FILE", action="append", default=[],
                       help="words never stemmed, one per line ('#' comments; at most "
                       "64 MiB); repeatable")
    group.add_argument("--no-stemming", action="store_true", help="do not stem")
    group.add_argument("--ascii-folding", action="store_true",
                       help="fold accented letters to ASCII")
    return parser


def build_analyzer_options(args: argparse.Namespace) -> _lorvane.EnglishAnalyzerOptions:
    options = _lorvane.EnglishAnalyzerOptions()
    options.unicode_normalization = not args.no_normalization
    options.lowercase = not args.keep_case
    options.english_possessive = not args.keep_possessives
    options.stop_filter = not args.keep_stop_words
    options.stemming = not args.no_stemming
    options.ascii_folding = args.ascii_folding
    # The library ignores custom stop words while the built-in list is on,
    # so a stop word file replaces the built-in list.
    options.use_default_stop_words = not (args.no_default_stop_words or args.stop_words)
    if args.stop_words:
        options.stop_words = set().union(*(read_word_list(path) for path in args.stop_words))
    if args.protect:
        options.stem_exclusion_set = set().union(*(read_word_list(path) for path in args.protect))
    return options


def build_analyzer(args: argparse.Namespace) -> _lorvane.EnglishAnalyzer:
    options = build_analyzer_options(args)
    try:
        return _lorvane.EnglishAnalyzer(options)
    except LIBRARY_ERRORS as error:
        raise CliError(f"cannot build the analyzer: {error}") from None


def check_analyzer_arguments(parser: argparse.ArgumentParser, args: argparse.Namespace) -> None:
    if args.keep_stop_words and (args.stop_words or args.no_default_stop_words):
        parser.error("--stop-words and --no-default-stop-words have no effect "
                     "with --keep-stop-words")


def input_parser() -> _ArgumentParser:
    parser = _ArgumentParser(add_help=False)
    group = parser.add_argument_group("input")
    group.add_argument("--input", "-i", metavar="FILE", action="append", default=[],
                       help="read documents from FILE, one per line of at most 64 MiB "
                       "('-' for standard input); repeatable")
    return parser


def run_parser() -> _ArgumentParser:
    """Options of the commands that run documents through the batch calls."""
    parser = _ArgumentParser(add_help=False)
    group = parser.add_argument_group("running")
    group.add_argument("--jobs", "-j", type=_positive_int, default=None, metavar="N",
                       help="analyse on N threads (default: all cores); output order "
                       "is unchanged")
    group.add_argument("--no-progress", action="store_true",
                       help="show no progress bar (shown on a terminal when the input "
                       "size is known)")
    return parser


# ---------------------------------------------------------------------------
# Running documents through one operation

# Renders a block's lines (and whether to drop a final "\r" from each) into
# output bytes and (index, message) failures; message None means the result
# is not valid UTF-8.
Renderer = Callable[[bytes | list[bytes]], tuple[bytes, list[tuple[int, "str | None"]]]]
# Handles a block's documents one by one: returns (index, message) failures.
Handler = Callable[[Block], list[tuple[int, "str | None"]]]


def _failure_text(message: str | None) -> str:
    if message is None:
        return "the result is not valid UTF-8 (the input holds invalid UTF-8)"
    return message


def run_blocks(args: argparse.Namespace, out: Output, texts: Sequence[str],
               render: Renderer | None = None, handle: Handler | None = None) -> int:
    """Runs every block of the input through ``render`` (output written as
    one piece) or ``handle`` (which writes its own output).

    A library failure on one document is reported and the run goes on with
    the next one; the status is then 1.
    """
    status = EXIT_OK
    progress = Progress(input_size(args.input, texts), not args.no_progress)
    try:
        for block in iter_blocks(texts, args.input):
            if render is not None:
                output, failures = render(block.documents)
                out.block(output)
            else:
                assert handle is not None
                failures = handle(block)
            for index, message in failures:
                warn(f"{block.source}:{block.first_line + index}: {_failure_text(message)}")
                status = EXIT_FAILURE
            progress.advance(block.size)
    finally:
        progress.close()
    return status


def _each_result(block: Block, results: Iterator[object],
                 write: Callable[[Any], None]) -> list[tuple[int, str | None]]:
    """Calls ``write`` with each result of a keep-going batch; failed documents
    (exception results, or a result that fails to decode while written) become
    failures."""
    failures: list[tuple[int, str | None]] = []
    for index, result in enumerate(results):
        try:
            if isinstance(result, BaseException):
                raise result
            write(result)
        except UnicodeDecodeError:
            failures.append((index, None))
        except LIBRARY_ERRORS as error:
            failures.append((index, str(error)))
    return failures


def _keep_going(start: Callable[..., Any], target: object,
                block: Block, threads: int, *extra: object) -> Iterator[object]:
    return _batch._run(start, target, _lines_of(block), threads, *extra, keep_going=True)


def token_record(token: _lorvane.Token) -> dict[str, object]:
    return {
        "text": token.text,
        "start_offset": token.start_offset,
        "end_offset": token.end_offset,
        "position": token.position,
        "position_increment": token.position_increment,
        "keyword": token.keyword,
    }


def _threads(args: argparse.Namespace) -> int:
    return args.jobs if args.jobs is not None else _batch.default_threads()


def command_analyze(args: argparse.Namespace, out: Output) -> int:
    analyzer = build_analyzer(args)
    separator = args.separator
    threads = _threads(args)

    if args.tokens:
        def handle(block: Block) -> list[tuple[int, str | None]]:
            return _each_result(
                block, _keep_going(_native.analyze, analyzer, block, threads),
                lambda tokens: out.json([token_record(token) for token in tokens]))

        return run_blocks(args, out, args.texts, handle=handle)
    if args.normalize:
        return run_blocks(args, out, args.texts,
                          render=lambda documents: _native.render_normalize(analyzer, documents, threads))
    return run_blocks(
        args, out, args.texts,
        render=lambda documents: _native.render_analyze_to_string(analyzer, documents, threads,
                                                                  separator))


def command_extract(args: argparse.Namespace, out: Output) -> int:
    analyzer = build_analyzer(args)
    options = _lorvane.TermExtractionOptions()
    options.min_term_length = args.min_length
    options.keep_numeric_terms = not args.no_numeric
    options.character_policy = _POLICIES[args.policy]
    try:
        extractor = _lorvane.TermExtractor(analyzer, options)
    except LIBRARY_ERRORS as error:
        raise CliError(str(error)) from None
    separator = args.separator
    threads = _threads(args)

    if args.one:
        return run_blocks(args, out, args.texts,
                          render=lambda documents: _native.render_extract_one(extractor, documents,
                                                                       threads))
    return run_blocks(
        args, out, args.texts,
        render=lambda documents: _native.render_extract_joined(extractor, documents, threads,
                                                                separator))


def query_record(result: _query.AnalyzedQuery) -> dict[str, object]:
    return {
        "text": result.text,
        "clauses": [
            {
                "occur": clause.occur.name,
                "text": clause.text,
                "quoted": clause.quoted,
                "terms": clause.terms,
                "alternatives": [
                    {"kind": alternative.kind.name, "terms": alternative.terms}
                    for alternative in clause.alternatives
                ],
            }
            for clause in result.clauses
        ],
    }


def format_query(result: _query.AnalyzedQuery) -> list[str]:
    """Readable form: a header, then one line per clause.

        query: laptop +"running shoes" -cheap
            laptop -> laptop | equivalent: notebook
          + "running shoes" -> run shoe
          - cheap -> cheap
    """
    lines = [f"query: {result.text}"]
    for clause in result.clauses:
        text = f'"{clause.text}"' if clause.quoted else clause.text
        terms = " ".join(clause.terms) if clause.terms else "(no terms)"
        line = f"  {_OCCUR_MARKERS.get(clause.occur, '?')} {text} -> {terms}"
        for alternative in clause.alternatives:
            line += f" | {alternative.kind.name.lower()}: {' '.join(alternative.terms)}"
        lines.append(line)
    return lines


def command_query(args: argparse.Namespace, out: Output) -> int:
    analyzer = build_analyzer(args)
    rules: list[_query.RewriteDefinition] = []
    for path in args.rules:
        rules.extend(load_rules(path))
    options = _query.QueryAnalysisOptions(
        rewrites=rules, deduplicate_alternatives=not args.no_dedup)
    try:
        query_analyzer = _query.QueryAnalyzer(analyzer, options)
    except LIBRARY_ERRORS as error:
        raise CliError(f"cannot build the query analyzer: {error}") from None

    threads = _threads(args)

    def write(result: _query.AnalyzedQuery) -> None:
        if args.json:
            out.json(query_record(result))
        else:
            # Formatting reads every field first, so a result that cannot be
            # decoded prints nothing.
            for line in format_query(result):
                out.line(line)

    def handle(block: Block) -> list[tuple[int, str | None]]:
        return _each_result(
            block, _keep_going(_native.analyze_queries, query_analyzer, block, threads), write)

    return run_blocks(args, out, args.queries, handle=handle)


# ---------------------------------------------------------------------------
# check


def command_check(args: argparse.Namespace, out: Output) -> int:
    from . import lint, lint_output

    known = lint.warning_codes()
    for code in args.ignore:
        if code not in known:
            raise CliError(f"--ignore: not a warning code: {code} (warning codes: "
                           f"{', '.join(sorted(known))})")
    analyzer = build_analyzer(args)
    validator = _query.RewriteValidator(analyzer)
    paths, empty = lint.expand_paths(args.rule_files)
    status = EXIT_OK
    for directory in empty:
        warn(f"{directory}: no *.rules files in this directory")
        status = EXIT_USAGE
    formatter = lint_output.FORMATTERS[args.format]
    reports = []
    for path in paths:
        try:
            report = lint.check_file(path, validator, not args.no_dedup, args.ignore)
        except LIBRARY_ERRORS as error:
            raise CliError(f"{path}: {error}") from None
        if report.load_error is not None:
            status = max(status, EXIT_USAGE)
        elif report.errors or (args.strict and report.warnings):
            status = max(status, EXIT_FAILURE)
        if args.format == "sarif":
            reports.append(report)  # one log for the whole run
            continue
        for line in formatter([report]):
            out.line(line)
    if args.format == "sarif":
        for line in formatter(reports):
            out.line(line)
    return status


# ---------------------------------------------------------------------------
# Argument parsing and entry point


class _VersionAction(argparse.Action):
    """--version: prints the version, read only when asked for."""

    def __init__(self, option_strings: Sequence[str], dest: str = argparse.SUPPRESS,
                 default: str = argparse.SUPPRESS, help: str = "show the version and exit") -> None:  # noqa: A002
        super().__init__(option_strings, dest=dest, default=default, nargs=0, help=help)

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace,
                 values: object, option_string: str | None = None) -> None:
        from . import __version__

        parser._print_message(f"{PROG} {__version__}\n", sys.stdout)
        parser.exit()


def build_parser() -> argparse.ArgumentParser:
    analyzer_options = analyzer_options_parser()
    inputs = input_parser()
    running = run_parser()

    parser = _ArgumentParser(
        prog=PROG,
        description="English text analysis for search: index terms, term extraction, "
        "query analysis and rewrite rule checks.",
        epilog="Documents are command-line arguments or, without them, lines of "
        "standard input (or of --input files). Limits: a line of input and a word list "
        "may hold at most 64 MiB each; a rule file with its includes at most 100,000 "
        "files and 1 GiB of rule text. Reading a FIFO waits for its writer. Exit "
        "status: 0 success; 1 a document that could not be processed, rule errors "
        "(warnings with check --strict) or an internal error; 2 a usage error, a file "
        "that cannot be read or loaded, input over a limit or output that cannot be "
        "written; 130 interrupted. Errors are one line on standard error.",
    )
    parser.add_argument("--version", action=_VersionAction)
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)

    analyze = commands.add_parser(
        "analyze", parents=[inputs, running, analyzer_options],
        help="print the index terms of each document",
        description="Print the index terms of each document, one line per document.")
    analyze.add_argument("texts", nargs="*", metavar="TEXT", help="documents to analyse")
    mode = analyze.add_mutually_exclusive_group()
    mode.add_argument("--tokens", action="store_true",
                      help="print each document's tokens as one JSON array per line")
    mode.add_argument("--normalize", action="store_true",
                      help="print each document's normalised text")
    analyze.add_argument("--separator", "-s", default=" ", type=_utf8_text,
                         help="text between terms (default: one space)")
    analyze.set_defaults(handler=command_analyze, parser=analyze)

    extract = commands.add_parser(
        "extract", parents=[inputs, running, analyzer_options],
        help="print the filtered index terms of each document",
        description="Print the index terms of each document that pass the length, "
        "numeric and character filters, one line per document.")
    extract.add_argument("texts", nargs="*", metavar="TEXT", help="documents to analyse")
    extract.add_argument("--min-length", type=_positive_int, default=1, metavar="N",
                         help="minimum term length in code points (default: 1)")
    extract.add_argument("--no-numeric", action="store_true",
                         help="drop terms made only of digits")
    extract.add_argument("--policy", choices=sorted(_POLICIES), default="any",
                         help="characters a term may hold (default: any)")
    extract.add_argument("--one", action="store_true",
                         help="print only the first term that passes (an empty line "
                         "when none does)")
    extract.add_argument("--separator", "-s", default=" ", type=_utf8_text,
                         help="text between terms (default: one space)")
    extract.set_defaults(handler=command_extract, parser=extract)

    query = commands.add_parser(
        "query", parents=[inputs, running, analyzer_options],
        help="analyse queries, applying rewrite rules",
        description="Analyse each query into clauses with their terms and rewrite "
        "alternatives. Clause markers: '+' must, '-' must not, blank should.")
    query.add_argument("queries", nargs="*", metavar="QUERY", help="queries to analyse")
    query.add_argument("--rules", "-r", metavar="FILE", action="append", default=[],
                       help="rewrite rule file; repeatable (rules keep file order); "
                       "each may include at most 100,000 files and 1 GiB of rule text")
    query.add_argument("--no-dedup", action="store_true",
                       help="keep alternatives that repeat the clause's terms or each other")
    query.add_argument("--json", action="store_true",
                       help="print one JSON object per query")
    query.set_defaults(handler=command_query, parser=query)

    check = commands.add_parser(
        "check", parents=[analyzer_options],
        help="validate and lint rewrite rule files",
        description="Load, validate and lint each rewrite rule file (a directory stands "
        "for its *.rules files, in sorted order); every finding is reported at its "
        "file, line and column. Includes count towards the loader's limits: at most "
        "100,000 files and 1 GiB of rule text per file given. Exit status, the worst "
        "over all files: 0 clean, "
        "1 errors (or warnings with --strict), 2 a file that cannot be loaded.")
    check.add_argument("rule_files", nargs="+", metavar="PATH",
                       help="rule files, or directories of *.rules files")
    check.add_argument("--strict", action="store_true", help="fail on warnings too")
    check.add_argument("--no-dedup", action="store_true",
                       help="validate for query analysis without alternative deduplication")
    check.add_argument("--format", choices=("text", "json", "github", "sarif"), default="text",
                       help="text (default): path:line:column findings; json: one object "
                       "per file; github: GitHub Actions annotations; sarif: a SARIF "
                       "2.1.0 log")
    check.add_argument("--json", action="store_const", dest="format", const="json",
                       help="same as --format json")
    check.add_argument("--ignore", metavar="CODE", action="append", default=[],
                       help="drop the warnings of this code; repeatable")
    check.set_defaults(handler=command_check, parser=check)

    from . import _search_cli
    _search_cli.add_commands(commands, analyzer_options, inputs)
    return parser


def _positive_int(value: str) -> int:
    try:
        number = int(value)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {value!r}") from None
    if number < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1: {value!r}")
    if number > MAX_SIZE:
        raise argparse.ArgumentTypeError(f"must be at most {MAX_SIZE}: {value!r}")
    return number


def _utf8_text(value: str) -> str:
    """An argument that the library joins into its UTF-8 output: bytes that
    are not UTF-8 (surrogate escapes of the shell's bytes) are refused."""
    try:
        value.encode("utf-8")
    except UnicodeEncodeError:
        raise argparse.ArgumentTypeError(f"not valid UTF-8: {value!r}") from None
    return value


def _silence_stdout() -> None:
    """After a broken pipe or a failed write, points standard output at
    /dev/null so that the interpreter's final flush does not fail again."""
    if sys.stdout is None:
        return
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.close(devnull)
    except (OSError, ValueError):
        pass


def _run(argv: Sequence[str] | None) -> int:
    parser = build_parser()
    try:
        args = parser.parse_args(argv)
    except SystemExit as done:  # --help or --version, printed to standard output
        if sys.stdout is not None:
            try:
                sys.stdout.flush()
            except BrokenPipeError:
                raise
            except OSError as error:
                raise OutputError(error.strerror or str(error)) from None
        return done.code if isinstance(done.code, int) else EXIT_USAGE
    check_analyzer_arguments(args.parser, args)
    if sys.stdout is None:  # started with standard output closed
        raise OutputError("standard output is closed")
    out = Output(sys.stdout.buffer)
    try:
        return int(args.handler(args, out))
    finally:
        # Also after a CliError, so that what was printed comes out
        # before the error line's status ends the process.
        out.flush()


def main(argv: Sequence[str] | None = None) -> int:
    """Runs the command with ``argv`` (default: ``sys.argv[1:]``); returns the
    exit status. Every failure ends here: one line on standard error and its
    exit status, never a traceback."""
    try:
        return _run(argv)
    except OutputError as error:
        # What is still buffered cannot be written either: drop it, so that
        # the interpreter's final flush does not fail again.
        _silence_stdout()
        warn(str(error))
        return error.status
    except CliError as error:
        warn(str(error))
        return error.status
    except KeyboardInterrupt:
        warn("interrupted")
        return EXIT_INTERRUPTED
    except BrokenPipeError:
        _silence_stdout()
        return EXIT_BROKEN_PIPE
    except MemoryError:
        warn("out of memory")
        return EXIT_FAILURE
    except Exception as error:  # a fault of the command itself
        warn(f"internal error: {type(error).__name__}: {error}")
        return EXIT_FAILURE


if __name__ == "__main__":
    sys.exit(main())
