"""Options and arguments that several commands of ``lorvane`` share: the
argument parser that reports a usage error as one line, the analyzer options
and the analyzer built from them, input files, ``--jobs``, and rule files
loaded for query analysis.
"""

from __future__ import annotations

import argparse
import os
import typing
from typing import TYPE_CHECKING

import _lorvane
from _lorvane import query as _query

from .. import batch as _batch
from ._io import (
    EXIT_USAGE,
    LIBRARY_ERRORS,
    MAX_SIZE,
    CliError,
    OutputError,
    library_error_message,
    read_word_list,
)

if TYPE_CHECKING:
    from _typeshed import SupportsWrite


class ArgumentParser(argparse.ArgumentParser):
    """Reports a usage error as one line (through CliError) instead of the
    usage text and an error line."""

    # Added to the message of a missing argument, when set.
    missing_hint: str | None = None

    def error(self, message: str) -> typing.NoReturn:
        if self.missing_hint and message.startswith("the following arguments are required"):
            message = f"{message}; {self.missing_hint}"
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


def analyzer_options_parser() -> ArgumentParser:
    parser = ArgumentParser(add_help=False)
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


def input_parser() -> ArgumentParser:
    parser = ArgumentParser(add_help=False)
    group = parser.add_argument_group("input")
    group.add_argument("--input", "-i", metavar="FILE", action="append", default=[],
                       help="read documents from FILE, one per line of at most 64 MiB "
                       "('-' for standard input); repeatable")
    return parser


def run_parser() -> ArgumentParser:
    """Options of the commands that run documents through the batch calls."""
    parser = ArgumentParser(add_help=False)
    group = parser.add_argument_group("running")
    group.add_argument("--jobs", "-j", type=jobs, default=None, metavar="N",
                       help="analyse on N threads, at most one per core this process may "
                       "use (default: all of them); output order is unchanged")
    group.add_argument("--no-progress", action="store_true",
                       help="show no progress bar (shown on a terminal when the input "
                       "size is known)")
    return parser


def positive_int(value: str) -> int:
    """A count that the library takes as an unsigned 64-bit size: a whole
    number from 1 to MAX_SIZE."""
    number = jobs(value)
    if number > MAX_SIZE:
        raise argparse.ArgumentTypeError(f"must be at most {MAX_SIZE}: {value!r}")
    return number


# The largest number SQLite takes as a LIMIT.
MAX_HITS = 2**63 - 1


def hit_count(value: str) -> int:
    """A number of hits: a whole number from 1 to MAX_HITS."""
    number = jobs(value)
    if number > MAX_HITS:
        raise argparse.ArgumentTypeError(f"must be at most {MAX_HITS}: {value!r}")
    return number


def utf8_text(value: str) -> str:
    """An argument that the library joins into its UTF-8 output: bytes that
    are not UTF-8 (surrogate escapes of the shell's bytes) are refused."""
    try:
        value.encode("utf-8")
    except UnicodeEncodeError:
        raise argparse.ArgumentTypeError(f"not valid UTF-8: {value!r}") from None
    return value


def jobs(value: str) -> int:
    """A thread count: a whole number of at least 1, of any size (thread_count
    lowers it)."""
    try:
        number = int(value)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {value!r}") from None
    if number < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1: {value!r}")
    return number


def thread_count(args: argparse.Namespace) -> int:
    """The threads of a run: ``--jobs``, lowered to the number of cores the
    process may use (more threads than cores do not help CPU-bound work, and
    thousands of them fail to start); all of those cores by default."""
    cores = _batch.default_threads()
    return cores if args.jobs is None else min(args.jobs, cores)

