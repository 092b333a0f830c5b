"""The ``lorvane`` command line tool.

Subcommands:

  analyze   index terms (or tokens, or normalised text) of each document
  extract   filtered index terms of each document
  query     analysed queries, with rewrite rules from rule files
  check     validation and lint report for rule files and directories
  index     add documents to a full-text index (SQLite)
  search    search a full-text index

The package holds one module per family of commands (``_analysis``:
analyze, extract and query; ``_check`` with its checks ``_lint`` and formats
``_lint_output``; ``_search``: index and search), ``_options`` for what they
share, and ``_io`` for input, output and messages, which imports nothing else
of the command. Only ``main`` is public.

A document is one command-line argument or one line of input. Input is read
as bytes, in blocks of whole lines, and handed to the library unchanged, so
input of any size streams in bounded memory and invalid UTF-8 never stops a
run. Each block is analysed by the batch calls of :mod:`lorvane.batch` on
``--jobs`` native threads; output keeps the input order. All behaviour comes
from the extension module; the command only maps options to library records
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
import os
import sys
from collections.abc import Sequence

import lorvane

from . import _analysis, _check, _search
from ._io import (
    EXIT_BROKEN_PIPE,
    EXIT_FAILURE,
    EXIT_INTERRUPTED,
    EXIT_USAGE,
    PROG,
    CliError,
    Output,
    OutputError,
    check_interrupted,
    warn,
    watching_interrupts,
)
from ._options import (
    ArgumentParser,
    analyzer_options_parser,
    check_analyzer_arguments,
    input_parser,
    run_parser,
)

__all__ = ["main"]


# ---------------------------------------------------------------------------
# Argument parsing and entry point


class _VersionAction(argparse.Action):
    """--version: prints the version, read only when asked for."""

    def __init__(self, option_strings: Sequence[str], dest: str = argparse.SUPPRESS,
                 default: str = argparse.SUPPRESS, help: str = "show the version and exit") -> None:  # noqa: A002
        super().__init__(option_strings, dest=dest, default=default, nargs=0, help=help)

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace,
                 values: object, option_string: str | None = None) -> None:
        parser._print_message(f"{PROG} {lorvane.__version__}\n", sys.stdout)
        parser.exit()


def build_parser() -> argparse.ArgumentParser:
    analyzer_options = analyzer_options_parser()
    inputs = input_parser()
    running = run_parser()

    parser = ArgumentParser(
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

    _analysis.add_commands(commands, analyzer_options, inputs, running)
    _check.add_command(commands, analyzer_options)
    _search.add_commands(commands, analyzer_options, inputs, running)
    return parser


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
        with watching_interrupts():
            try:
                return _run(argv)
            finally:
                # An interrupt that a library call swallowed, whatever the
                # run then did (finished, or failed to open a file).
                check_interrupted()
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

