"""The checks of ``lorvane check``: loading a rule file with the places of its
statements, the validator's issues placed at the rules they name, and the
command's own lint warnings.

Lint warnings (codes of the command, not of the validator):

  LIKELY_MISSING_SEMICOLON  a rule's match or rewrite text spans several lines,
                            or its rewrite text holds another operator: two
                            statements ran together
  BYTE_ORDER_MARK           a statement starts with a byte-order mark, which
                            becomes part of its text
  REPEATED_INCLUDE          a file is included more than once in one load, so
                            its rules are loaded twice
  UNREACHABLE_ALTERNATIVE   an equivalent or expansion rule whose analysed
                            match terms a canonical rule rewrites first, so it
                            can never fire
  COMMA_LIST                a match or rewrite text that holds a comma, as the
                            lists of other synonym formats do: the rule reads
                            the whole text as one phrase

A file that cannot be loaded gives one error finding instead of a report:
SYNTAX_ERROR (a malformed statement, a bad include, an include cycle),
FILE_ERROR (a file that cannot be read) or ENCODING_ERROR (rule text that is
not valid UTF-8).
"""

from __future__ import annotations

import os
import re
from collections.abc import Iterable, Sequence
from dataclasses import dataclass, field

from _lorvane import query as _query

from ..origins import (
    LocatedRules,
    RewriteFileError,
    RewriteLocation,
    RewriteOrigin,
    RewriteSyntaxError,
    load_file_with_origins,
)
from ._io import library_error_message, printable

ERROR = "error"
WARNING = "warning"

LINT_CODES = {
    "LIKELY_MISSING_SEMICOLON": "statements run together: a ';' is probably missing",
    "BYTE_ORDER_MARK": "a statement starts with a byte-order mark",
    "REPEATED_INCLUDE": "a file is included more than once in one load",
    "UNREACHABLE_ALTERNATIVE": "an alternative rule that a canonical rule always pre-empts",
    "COMMA_LIST": "a comma in a rule's text, which makes a list one phrase",
}

LOAD_ERROR_CODES = {
    "SYNTAX_ERROR": "a malformed statement, a bad include statement or an include cycle",
    "FILE_ERROR": "a rule file that cannot be read",
    "ENCODING_ERROR": "rule text that is not valid UTF-8",
}

VALIDATOR_CODES = {
    code.name: severity
    for code, severity in [
        (_query.EMPTY_MATCH_TERMS, ERROR),
        (_query.EMPTY_REWRITE_TERMS, ERROR),
        (_query.NO_OP_CANONICAL_RULE, WARNING),
        (_query.CONFLICTING_CANONICAL_TARGET, ERROR),
        (_query.CANONICAL_CYCLE, ERROR),
        (_query.SHADOWED_CANONICAL_RULE, WARNING),
        (_query.DUPLICATE_ALTERNATIVE_RULE, WARNING),
        (_query.SHADOWED_ALTERNATIVE_RULE, WARNING),
    ]
}

# Codes that name a rule made redundant by an earlier one: such a finding
# stands at the last rule it names, every other finding at the first.
_REDUNDANT_RULE_CODES = {"SHADOWED_CANONICAL_RULE", "DUPLICATE_ALTERNATIVE_RULE",
                         "SHADOWED_ALTERNATIVE_RULE"}

_OPERATORS = {
    _query.RewriteKind.CANONICAL: "->",
    _query.RewriteKind.EQUIVALENT: "=>",
    _query.RewriteKind.EXPANSION: "~>",
}

BYTE_ORDER_MARK = "\ufeff"


def warning_codes() -> set[str]:
    """Every code that ``--ignore`` accepts."""
    return set(LINT_CODES) | {code for code, severity in VALIDATOR_CODES.items()
                              if severity == WARNING}


@dataclass(frozen=True)
class Place:
    """A place in a file: ``file`` is a path for display; line 0 means the
    file as a whole."""

    file: str
    line: int = 0
    column: int = 0
    end_line: int = 0
    end_column: int = 0

    def __str__(self) -> str:
        """``file:line:column``, or the file alone for the file as a whole."""
        return f"{self.file}:{self.line}:{self.column}" if self.line else self.file


@dataclass(frozen=True)
class Involved:
    """A rule or statement that a finding names, at its own place."""

    place: Place
    label: str  # "rule 3: a -> b", 'include "x.rules"', "included from here"
    index: int | None = None  # the rule's index in the loaded list
    rule: _query.RewriteDefinition | None = None


@dataclass
class Finding:
    severity: str
    code: str
    message: str
    place: Place
    involved: list[Involved] = field(default_factory=list)


@dataclass
class FileReport:
    """The outcome of checking one rule file: its findings in report order
    (validator issues in the validator's order, then the lint warnings), or
    the one finding that kept it from loading."""

    path: str  # as given on the command line
    rules: list[_query.RewriteDefinition] = field(default_factory=list)
    findings: list[Finding] = field(default_factory=list)
    load_error: Finding | None = None

    @property
    def errors(self) -> int:
        return sum(1 for finding in self.all_findings() if finding.severity == ERROR)

    @property
    def warnings(self) -> int:
        return sum(1 for finding in self.all_findings() if finding.severity == WARNING)

    def all_findings(self) -> list[Finding]:
        return [self.load_error] if self.load_error is not None else self.findings

    def sorted_findings(self) -> list[Finding]:
        """Findings in file and line order; findings at one place keep report
        order."""
        return sorted(self.all_findings(), key=lambda finding: (
            finding.place.file, finding.place.line, finding.place.column))


def rule_text(rule: _query.RewriteDefinition) -> str:
    """A rule as one line: match, operator, rewrite (line breaks collapsed, a
    byte-order mark shown as <U+FEFF>)."""
    match = " ".join(rule.match.split()).replace(BYTE_ORDER_MARK, "<U+FEFF>")
    rewrite = " ".join(rule.rewrite.split())
    return f"{match} {_OPERATORS.get(rule.kind, '?')} {rewrite}"


class PathNames:
    """Names file keys (absolute paths) for display. The file named on the
    command line keeps the name given; files it includes are named the same
    way, relative to it, when they lie below its directory, otherwise
    relative to the working directory when below it, otherwise by key."""

    def __init__(self, given: str, key: str) -> None:
        self._given = given
        self._key = key
        self._given_dir = os.path.dirname(given)
        self._key_dir = os.path.dirname(key)

    def __call__(self, key: str) -> str:
        if key == self._key:
            return self._given
        if not key:
            return self._given
        relative = os.path.relpath(key, self._key_dir)
        if not _goes_up(relative):
            return os.path.join(self._given_dir, relative)
        relative = os.path.relpath(key)
        return key if _goes_up(relative) else relative


def _goes_up(relative: str) -> bool:
    return relative == os.pardir or relative.startswith(os.pardir + os.sep)


def _place(name: PathNames, origin: RewriteOrigin) -> Place:
    return Place(name(origin.file), origin.line, origin.column, origin.end_line,
                 origin.end_column)


def _location_place(name: PathNames, location: RewriteLocation) -> Place:
    return Place(name(location.file), location.line, location.column)


# ---------------------------------------------------------------------------
# Loading


def _load_error(path: str, name: PathNames,
                error: RewriteSyntaxError | RewriteFileError) -> Finding:
    code = "SYNTAX_ERROR" if isinstance(error, ValueError) else "FILE_ERROR"
    involved = [Involved(_location_place(name, location), "included from here")
                for location in reversed(error.include_chain)]
    place = _location_place(name, RewriteLocation(error.file, error.line, error.column))
    return Finding(ERROR, code, _load_error_message(error), place, involved)


def _load_error_message(error: BaseException) -> str:
    """The loader's message on one line of bounded length: a quoted statement
    or file name cut and escaped, an open failure with the system's reason."""
    return printable(library_error_message(error))


# The loader's messages about a file that cannot be read.
_FILE_ERROR_MESSAGES = ("failed to open rewrite file: ", "failed to read rewrite file: ",
                        "rewrite file is a directory: ")


def _key_of(path: str) -> str:
    return os.path.normpath(os.path.abspath(path))


def load(path: str) -> tuple[LocatedRules | None, PathNames, Finding | None]:
    """Loads a rule file with origins; on failure returns the finding that
    says why instead of the rules."""
    if not path:
        return None, PathNames(path, path), Finding(ERROR, "FILE_ERROR", "empty rule file name",
                                                    Place(path))
    name = PathNames(path, _key_of(path))
    try:
        located = load_file_with_origins(os.fsencode(path))
    except (RewriteSyntaxError, RewriteFileError) as error:
        return None, name, _load_error(path, name, error)
    except UnicodeDecodeError as error:
        # A message that quotes a file name in bytes that are not UTF-8,
        # which the loader could not hand over as text: its bytes are taken
        # as they are, without the place of the statement that failed.
        message = bytes(error.object).decode("utf-8", "surrogateescape")
        code = "FILE_ERROR" if message.startswith(_FILE_ERROR_MESSAGES) else "SYNTAX_ERROR"
        return None, name, Finding(ERROR, code, _load_error_message(RuntimeError(message)),
                                   Place(path))
    except (ValueError, RuntimeError) as error:  # the file system's own errors
        return None, name, Finding(ERROR, "FILE_ERROR", _load_error_message(error), Place(path))
    name = PathNames(path, located.files[0])
    # Rule texts are decoded here so that a file whose rules are not valid
    # UTF-8 fails as a whole, at the first such rule, instead of in the
    # middle of a report.
    for index, (rule, origin) in enumerate(zip(located.rules, located.origins, strict=False)):
        try:
            _ = (rule.match, rule.rewrite)
        except UnicodeDecodeError:
            return None, name, Finding(
                ERROR, "ENCODING_ERROR", f"rule {index} is not valid UTF-8",
                _place(name, origin))
    return located, name, None


# ---------------------------------------------------------------------------
# Lint checks


def _rule_involved(name: PathNames, located: LocatedRules, index: int) -> Involved:
    rule = located.rules[index]
    return Involved(_place(name, located.origins[index]), f"rule {index}: {rule_text(rule)}",
                    index, rule)


def _line_count(text: str) -> int:
    return text.count("\n") + 1


def missing_semicolons(located: LocatedRules, name: PathNames) -> Iterable[Finding]:
    for index, rule in enumerate(located.rules):
        operators = [op for op in _OPERATORS.values() if op in rule.rewrite]
        if operators:
            first = min(operators, key=rule.rewrite.index)
            message = (f"rule {index} holds another operator '{first}' in its rewrite text: "
                       "a ';' is probably missing before it")
        elif "\n" in rule.match or "\n" in rule.rewrite:
            side, text = ("match", rule.match) if "\n" in rule.match else (
                "rewrite", rule.rewrite)
            message = (f"rule {index} has a {side} text over {_line_count(text)} lines: "
                       "a ';' is probably missing")
        else:
            continue
        involved = _rule_involved(name, located, index)
        yield Finding(WARNING, "LIKELY_MISSING_SEMICOLON", message, involved.place, [involved])


def byte_order_marks(located: LocatedRules, name: PathNames) -> Iterable[Finding]:
    for index, rule in enumerate(located.rules):
        if rule.match.startswith(BYTE_ORDER_MARK):
            involved = _rule_involved(name, located, index)
            yield Finding(WARNING, "BYTE_ORDER_MARK",
                          f"rule {index} starts with a byte-order mark (U+FEFF), "
                          "which is part of its match text; save the file without one",
                          involved.place, [involved])


def _byte_order_mark_in_load_error(error: Finding) -> Finding | None:
    """A statement that starts with a byte-order mark is often a failed
    include or a statement without operator; says so beside the error."""
    if BYTE_ORDER_MARK not in error.message or error.code != "SYNTAX_ERROR":
        return None
    return Finding(WARNING, "BYTE_ORDER_MARK",
                   "the statement starts with a byte-order mark (U+FEFF), which hides "
                   "its keyword or operator; save the file without one", error.place)


# A comma that separates items, not one inside a number such as 10,000.
_LIST_COMMA = re.compile(r"(?<![0-9]),|,(?![0-9])")


def comma_lists(located: LocatedRules, name: PathNames) -> Iterable[Finding]:
    for index, rule in enumerate(located.rules):
        operator = _OPERATORS.get(rule.kind, "?")
        for side, text in (("match", rule.match), ("rewrite", rule.rewrite)):
            if not _LIST_COMMA.search(text):
                continue
            items = [" ".join(item.split()) for item in _LIST_COMMA.split(text)]
            items = [item for item in items if item]
            other = " ".join((rule.rewrite if side == "match" else rule.match).split())
            rules = [f"{item} {operator} {other}" if side == "match" else
                     f"{other} {operator} {item}" for item in items]
            involved = _rule_involved(name, located, index)
            yield Finding(WARNING, "COMMA_LIST",
                          f"rule {index} has a comma in its {side} text, which makes "
                          f"'{' '.join(text.split())}' one phrase rather than a list: write "
                          f"one rule per alternative ({'; '.join(rules)};)",
                          involved.place, [involved])


def repeated_includes(located: LocatedRules, name: PathNames) -> Iterable[Finding]:
    first_include: dict[str, Involved] = {}
    for include in located.includes:
        target = name(include.target)
        here = Involved(_place(name, include.origin), f'include of {target}')
        first = first_include.setdefault(include.target, here)
        if first is here:
            continue
        yield Finding(WARNING, "REPEATED_INCLUDE",
                      f"{target} is included again, so its rules are loaded twice; "
                      f"it is already included at {first.place}",
                      here.place, [first, here])


def unreachable_alternatives(located: LocatedRules, name: PathNames,
                             validation: _query.RewriteValidationResult) -> Iterable[Finding]:
    rewrites = validation.rewrites
    canonical_by_match: dict[tuple[str, ...], int] = {}
    for entry in rewrites:
        match, rewrite = entry.analyzed_match_terms, entry.analyzed_rewrite_terms
        if (entry.definition.kind == _query.CANONICAL and match and rewrite
                and match != rewrite):
            canonical_by_match.setdefault(tuple(match), entry.rule_index)
    for entry in rewrites:
        if entry.definition.kind == _query.CANONICAL or not entry.analyzed_rewrite_terms:
            continue
        canonical = canonical_by_match.get(tuple(entry.analyzed_match_terms))
        if canonical is None:
            continue
        index = entry.rule_index
        terms = " ".join(entry.analyzed_match_terms)
        alternative = _rule_involved(name, located, index)
        yield Finding(WARNING, "UNREACHABLE_ALTERNATIVE",
                      f"rule {index} can never fire: canonical rule {canonical} rewrites "
                      f"its analyzed match terms '{terms}' first",
                      alternative.place, [alternative, _rule_involved(name, located, canonical)])


# ---------------------------------------------------------------------------
# Checking a file


def _validator_finding(issue: _query.RewriteValidationIssue, located: LocatedRules,
                       name: PathNames) -> Finding:
    code = issue.code.name
    involved = [_rule_involved(name, located, index) for index in issue.rule_indices]
    if not involved:
        place = Place(name(located.files[0]))
    elif code in _REDUNDANT_RULE_CODES:
        place = involved[-1].place
    else:
        place = involved[0].place
    return Finding(issue.severity.name.lower(), code, issue.message, place, involved)


def check_file(path: str, validator: _query.RewriteValidator, deduplicate: bool,
               ignore: Sequence[str] = ()) -> FileReport:
    """Loads, validates and lints one rule file. ``ignore`` names warning
    codes whose findings are dropped."""
    located, name, error = load(path)
    report = FileReport(path)
    if located is None:
        assert error is not None
        report.load_error = error
        hint = _byte_order_mark_in_load_error(error)
        if hint is not None and hint.code not in ignore:
            error.involved.append(Involved(hint.place, f"note: {hint.message}"))
        return report
    report.rules = located.rules
    options = _query.QueryAnalysisOptions(rewrites=located.rules,
                                          deduplicate_alternatives=deduplicate)
    validation = validator.validate(options)
    findings = [_validator_finding(issue, located, name) for issue in validation.issues]
    lints: list[Finding] = [
        *missing_semicolons(located, name),
        *byte_order_marks(located, name),
        *repeated_includes(located, name),
        *comma_lists(located, name),
        *unreachable_alternatives(located, name, validation),
    ]
    lints.sort(key=lambda finding: (finding.place.file, finding.place.line,
                                    finding.place.column))
    report.findings = [finding for finding in findings + lints if finding.code not in ignore]
    return report


def expand_paths(paths: Sequence[str]) -> tuple[list[tuple[str, str | None]], list[str]]:
    """The rule files named by ``paths``: a directory stands for its
    ``*.rules`` files in sorted order, anything else for itself. Returns the
    files, each with None or, for a directory that cannot be listed, the
    reason, and the directories that hold no rule file. An entry that cannot
    be examined (a symbolic link loop) is taken for a file, which the loader
    then reports."""
    files: list[tuple[str, str | None]] = []
    empty: list[str] = []
    for path in paths:
        if not os.path.isdir(path):
            files.append((path, None))
            continue
        try:
            with os.scandir(path) as entries:
                found = sorted(entry.name for entry in entries
                               if entry.name.endswith(".rules") and not _is_directory(entry))
        except OSError as error:
            files.append((path, f"cannot read directory: {error.strerror or error}"))
            continue
        if not found:
            empty.append(path)
        files.extend((os.path.join(path, name), None) for name in found)
    return files, empty


def _is_directory(entry: os.DirEntry[str]) -> bool:
    try:
        return entry.is_dir()
    except OSError:
        return False


def unreadable(path: str, reason: str) -> FileReport:
    """The report of a path that could not be examined."""
    return FileReport(path, load_error=Finding(ERROR, "FILE_ERROR", printable(reason),
                                                Place(path)))
