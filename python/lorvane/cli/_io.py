"""Input, output and messages of the ``lorvane`` command: exit statuses, the
one-line error report, standard output as UTF-8 lines, the documents of a run
read as blocks of whole lines, and the library's rule-loading messages made
fit for one line.

This module imports nothing else of the command, so every other module of it
can import this one.
"""

from __future__ import annotations

import errno
import importlib
import io
import json
import os
import re
import signal
import stat
import sys
import unicodedata
from collections.abc import Iterator, Sequence
from contextlib import contextmanager
from typing import Any, BinaryIO, NamedTuple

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


# A byte of a file name that was not UTF-8, as os.fsdecode gives it.
UNDECODABLE = re.compile("[\udc80-\udcff]")


def escape_undecodable(text: str) -> str:
    """``text`` with each byte that was not UTF-8 (a surrogate escape of
    os.fsdecode) written as the characters \\xNN, so that it can be stored
    and shown as text."""
    return UNDECODABLE.sub(lambda match: f"\\x{ord(match[0]) - 0xDC00:02x}", text)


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


# ---------------------------------------------------------------------------
# Interrupts

_interrupted = False


def _on_interrupt(signum: int, frame: object) -> None:
    global _interrupted
    _interrupted = True
    raise KeyboardInterrupt


@contextmanager
def watching_interrupts() -> Iterator[None]:
    """While active, Ctrl-C (SIGINT) raises KeyboardInterrupt as usual and is
    also remembered, so that an interrupt that a library call swallowed (one
    that arrives while a rule file is being opened, say, and turns into a
    failure to open it) still ends the run: see check_interrupted. A SIGINT
    that was ignored when the command started stays ignored."""
    global _interrupted
    _interrupted = False
    if signal.getsignal(signal.SIGINT) is not signal.default_int_handler:
        yield
        return
    signal.signal(signal.SIGINT, _on_interrupt)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, signal.default_int_handler)


def check_interrupted() -> None:
    """Raises KeyboardInterrupt when Ctrl-C was pressed since the command
    started, whether or not the interrupt reached the command's code."""
    if _interrupted:
        raise KeyboardInterrupt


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


# ---------------------------------------------------------------------------
# Input


# Input is read in blocks of about this many bytes, cut after a line break;
# at most MAX_LINE_BYTES, so that only a line begun in an earlier read can
# be over that limit.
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


def lines_of(block: Block) -> list[bytes]:
    """The block's documents: lines of input without the "\r" of a "\r\n"
    line break; arguments as they are."""
    if isinstance(block.documents, list):
        return block.documents
    return [line[:-1] if line.endswith(b"\r") else line
            for line in block.documents.split(b"\n")]


def _check_line_length(length: int, ends_with_cr: bool, source: str, number: int) -> None:
    """Ends the run when a line of ``length`` bytes (without its "\n", with
    the "\r" of a "\r\n" when ``ends_with_cr``) holds more than
    MAX_LINE_BYTES bytes."""
    if length > MAX_LINE_BYTES and not (length == MAX_LINE_BYTES + 1 and ends_with_cr):
        raise CliError(f"{source}:{number}: line longer than the limit of "
                       f"{MAX_LINE_BYTES} bytes (64 MiB)")


def _read_blocks(stream: BinaryIO, source: str) -> Iterator[Block]:
    """The lines of ``stream`` in blocks. A line longer than MAX_LINE_BYTES
    ends the run, so a stream without line breaks (/dev/zero) is read no
    further than that. Time is linear in the input: each byte read is
    searched for a line break once, and the start of a long line grows in
    place until its end arrives."""
    # read1 returns what one read of the file gives, so lines typed at a
    # terminal or written slowly into a pipe are handled as they arrive.
    read = getattr(stream, "read1", stream.read)
    number = 1
    pending = bytearray()  # the start of a line whose line break is still to come
    while True:
        try:
            data = read(BLOCK_SIZE)
        except OSError as error:
            raise CliError(f"cannot read {source}: {error.strerror or error}") from None
        if not data:
            break
        first = data.find(b"\n")
        if first < 0:
            pending += data
            _check_line_length(len(pending), pending.endswith(b"\r"), source, number)
            continue
        # Only the first line can be long: it holds what was pending.
        ends_with_cr = data[first - 1] == 0x0D if first else pending.endswith(b"\r")
        _check_line_length(len(pending) + first, ends_with_cr, source, number)
        end = data.rfind(b"\n")
        if pending:
            pending += memoryview(data)[:end]
            text = bytes(pending)
        else:
            text = data[:end]
        pending = bytearray(memoryview(data)[end + 1:])
        yield Block(source, number, text, len(text) + 1)
        number += text.count(b"\n") + 1
    if pending:
        _check_line_length(len(pending), pending.endswith(b"\r"), source, number)
        yield Block(source, number, bytes(pending), len(pending))


def open_binary(path: str) -> BinaryIO:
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
        for offset, line in enumerate(lines_of(block)):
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
            yield from _read_blocks(stdin_binary(), "<stdin>")
            continue
        with open_binary(path) as stream:
            yield from _read_blocks(stream, path)
    if not texts and not inputs:
        yield from _read_blocks(stdin_binary(), "<stdin>")


def stdin_binary() -> BinaryIO:
    """Standard input as bytes; empty when the command was started with it
    closed."""
    return sys.stdin.buffer if sys.stdin is not None else io.BytesIO()


def input_size(inputs: Sequence[str], texts: Sequence[str]) -> int | None:
    """The number of bytes a run will read, when every input is a regular
    file (standard input included); None otherwise."""
    paths: list[str] = list(inputs) if inputs else ([] if texts else ["-"])
    total = 0
    for path in paths:
        try:
            status = os.fstat(stdin_binary().fileno()) if path == "-" else os.stat(path)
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
    with open_binary(path) as stream:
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


