"""The ``analyze``, ``extract`` and ``query`` commands of ``lorvane``: each
runs the documents of its input through one operation of the library, in
blocks, on the batch calls' threads, and prints one result per document in
input order.
"""

from __future__ import annotations

import argparse
from collections.abc import Callable, Iterator, Sequence
from typing import Any

import _lorvane
from _lorvane import query as _query

from .. import _native, batch as _batch
from ._io import (
    EXIT_FAILURE,
    EXIT_OK,
    LIBRARY_ERRORS,
    Block,
    CliError,
    Output,
    Progress,
    input_size,
    iter_blocks,
    lines_of,
    warn,
)
from ._options import build_analyzer, load_rules, positive_int, thread_count, utf8_text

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
    return _batch._run(start, target, lines_of(block), threads, *extra, keep_going=True)


def token_record(token: _lorvane.Token) -> dict[str, object]:
    return {
        "text": token.text,
        "start_offset": token.start_offset,
        "end_offset": token.end_offset,
        "position": token.position,
        "position_increment": token.position_increment,
        "keyword": token.keyword,
    }


def command_analyze(args: argparse.Namespace, out: Output) -> int:
    analyzer = build_analyzer(args)
    separator = args.separator
    threads = thread_count(args)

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
    threads = thread_count(args)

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

    threads = thread_count(args)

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
# Arguments


def _add_separator(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--separator", "-s", default=" ", type=utf8_text,
                        help="text between terms (default: one space)")


def add_commands(commands: Any, analyzer_options: argparse.ArgumentParser,
                 inputs: argparse.ArgumentParser, running: argparse.ArgumentParser) -> None:
    """Adds ``analyze``, ``extract`` and ``query`` to the command's subparsers."""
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
    _add_separator(analyze)
    analyze.set_defaults(handler=command_analyze, parser=analyze)

    extract = commands.add_parser(
        "extract", parents=[inputs, running, analyzer_options],
        help="print the filtered index terms of each document",
        description="Print the index terms of each document that pass the length, "
        "numeric and character filters, one line per document.")
    extract.add_argument("texts", nargs="*", metavar="TEXT", help="documents to analyse")
    extract.add_argument("--min-length", type=positive_int, default=1, metavar="N",
                         help="minimum term length in code points (default: 1)")
    extract.add_argument("--no-numeric", action="store_true",
                         help="drop terms made only of digits")
    extract.add_argument("--policy", choices=sorted(_POLICIES), default="any",
                         help="characters a term may hold (default: any)")
    extract.add_argument("--one", action="store_true",
                         help="print only the first term that passes (an empty line "
                         "when none does)")
    _add_separator(extract)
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
