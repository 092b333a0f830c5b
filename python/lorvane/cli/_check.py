"""The ``check`` command of ``lorvane``: loads, validates and lints rule files
(the checks are in ``_lint``) and prints the findings in one of the formats
of ``_lint_output``. Those two modules are imported when ``check`` runs, not
when the command starts: the other commands do not need them.
"""

from __future__ import annotations

import argparse
from typing import Any

from _lorvane import query as _query

from ._io import (
    EXIT_FAILURE,
    EXIT_OK,
    EXIT_USAGE,
    LIBRARY_ERRORS,
    CliError,
    Output,
    check_interrupted,
    warn,
)
from ._options import build_analyzer

# The output formats, each a formatter of _lint_output.
FORMATS = ("text", "json", "github", "sarif")

def command_check(args: argparse.Namespace, out: Output) -> int:
    from ._lint import check_file, expand_paths, unreadable, warning_codes
    from ._lint_output import FORMATTERS

    known = warning_codes()
    for code in args.ignore:
        if code not in known:
            raise CliError(f"--ignore: not a warning code: {code} (warning codes: "
                           f"{', '.join(sorted(known))})")
    analyzer = build_analyzer(args)
    validator = _query.RewriteValidator(analyzer)
    paths, empty = expand_paths(args.rule_files)
    status = EXIT_OK
    for directory in empty:
        warn(f"{directory}: no *.rules files in this directory")
        status = EXIT_USAGE
    formatter = FORMATTERS[args.format]
    reports = []
    for path, problem in paths:
        if problem is not None:
            report = unreadable(path, problem)
        else:
            try:
                report = check_file(path, validator, not args.no_dedup, args.ignore)
            except LIBRARY_ERRORS as error:
                raise CliError(f"{path}: {error}") from None
        # A Ctrl-C while a file was being opened (a FIFO waits for its
        # writer) can reach the report as a file that failed to open.
        check_interrupted()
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


def add_command(commands: Any, analyzer_options: argparse.ArgumentParser) -> None:
    """Adds ``check`` to the command's subparsers."""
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
    check.add_argument("--format", choices=FORMATS, default="text",
                       help="text (default): path:line:column findings; json: one object "
                       "per file; github: GitHub Actions annotations; sarif: a SARIF "
                       "2.1.0 log")
    check.add_argument("--json", action="store_const", dest="format", const="json",
                       help="same as --format json")
    check.add_argument("--ignore", metavar="CODE", action="append", default=[],
                       help="drop the warnings of this code; repeatable")
    check.set_defaults(handler=command_check, parser=check)
