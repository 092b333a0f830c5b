"""The output formats of ``lorvane check``.

  text    one finding per line, ``path:line:column: severity CODE message``,
          then the rules it involves, each at its own place and indented;
          findings in file and line order; a summary line per file
  json    one JSON object per file; issues in the validator's order (their
          ``index`` fields are the validator's rule numbers), then the lint
          warnings; every rule with its file, line and column
  github  workflow commands that GitHub Actions turns into annotations
  sarif   one SARIF 2.1.0 log for the whole run, read by code-scanning tools

Each formatter takes the reports of a run, in command-line order, and
returns the lines to print, always valid UTF-8. File names are used as the
system gives them: bytes of a name that are not UTF-8 are written ``\\xNN``
(in JSON strings too), control characters in text and github lines as
escapes, and SARIF locations are URIs with every such byte percent-encoded.
"""

from __future__ import annotations

import json
import os
import urllib.parse
from collections.abc import Sequence

from ._io import UNDECODABLE, printable
from ._lint import (
    ERROR,
    LINT_CODES,
    LOAD_ERROR_CODES,
    VALIDATOR_CODES,
    FileReport,
    Finding,
    Involved,
    Place,
    rule_text,
)

SARIF_SCHEMA = (
    "https://docs.oasis-open.org/sarif/sarif/v2.1.0/errata01/os/schemas/sarif-schema-2.1.0.json")

VALIDATOR_DESCRIPTIONS = {
    "EMPTY_MATCH_TERMS": "a rule whose match text analyzes to no terms",
    "EMPTY_REWRITE_TERMS": "a rule whose rewrite text analyzes to no terms",
    "NO_OP_CANONICAL_RULE": "a canonical rule that rewrites to its own analyzed terms",
    "CONFLICTING_CANONICAL_TARGET": "canonical rules with one match and different targets",
    "CANONICAL_CYCLE": "canonical rules that lead back to where they started",
    "SHADOWED_CANONICAL_RULE": "a canonical rule that repeats an earlier one",
    "DUPLICATE_ALTERNATIVE_RULE": "alternative rules that are exact analyzed duplicates",
    "SHADOWED_ALTERNATIVE_RULE": "alternative rules that deduplication suppresses or merges",
}


def _json_text(value: object, indent: int | None = None) -> str:
    """``value`` as JSON, with each byte that was not UTF-8 written as the
    characters \\xNN."""
    text = json.dumps(value, ensure_ascii=False, indent=indent)
    return UNDECODABLE.sub(lambda match: f"\\\\x{ord(match[0]) - 0xDC00:02x}", text)


def plural(count: int, word: str) -> str:
    return f"{count} {word}" if count == 1 else f"{count} {word}s"


def summary(report: FileReport) -> str:
    if report.load_error is not None:
        return f"{report.path}: not loaded"
    if not report.findings:
        counts = "no issues"
    else:
        counts = f"{plural(report.errors, 'error')}, {plural(report.warnings, 'warning')}"
    return f"{report.path}: {plural(len(report.rules), 'rule')}, {counts}"


# ---------------------------------------------------------------------------
# text


def format_text(reports: Sequence[FileReport]) -> list[str]:
    lines = []
    for report in reports:
        for finding in report.sorted_findings():
            lines.append(printable(f"{finding.place}: {finding.severity} "
                                   f"{finding.code} {finding.message}"))
            lines.extend(printable(f"    {entry.place}: {entry.label}")
                         for entry in finding.involved)
        lines.append(printable(summary(report)))
    return lines


# ---------------------------------------------------------------------------
# json


def _place_record(place: Place) -> dict[str, object]:
    record: dict[str, object] = {"file": place.file, "line": place.line, "column": place.column}
    if place.end_line:
        record.update(end_line=place.end_line, end_column=place.end_column)
    return record


def _involved_record(entry: Involved) -> dict[str, object]:
    if entry.rule is None:
        return _place_record(entry.place)
    rule = entry.rule
    return {"index": entry.index, "match": rule.match, "rewrite": rule.rewrite,
            "kind": rule.kind.name, "text": rule_text(rule), **_place_record(entry.place)}


def _finding_record(finding: Finding) -> dict[str, object]:
    record: dict[str, object] = {
        "severity": finding.severity.upper(),
        "code": finding.code,
        "message": finding.message,
        **_place_record(finding.place),
        "rules": [_involved_record(entry) for entry in finding.involved
                  if entry.rule is not None],
    }
    others = [_involved_record(entry) for entry in finding.involved if entry.rule is None]
    if others:
        record["places"] = others
    return record


def format_json(reports: Sequence[FileReport]) -> list[str]:
    lines = []
    for report in reports:
        error = report.load_error
        if error is not None:
            value: dict[str, object] = {
                "file": report.path,
                "error": error.message,
                "code": error.code,
                "location": _place_record(error.place),
                "included_from": [_place_record(entry.place) for entry in error.involved
                                  if entry.label == "included from here"],
            }
        else:
            value = {
                "file": report.path,
                "rules": len(report.rules),
                "errors": report.errors,
                "warnings": report.warnings,
                "issues": [_finding_record(finding) for finding in report.findings],
            }
        lines.append(_json_text(value))
    return lines


# ---------------------------------------------------------------------------
# github


def _escape_data(text: str) -> str:
    return text.replace("%", "%25").replace("\r", "%0D").replace("\n", "%0A")


def _escape_property(text: str) -> str:
    return _escape_data(text).replace(":", "%3A").replace(",", "%2C")


def format_github(reports: Sequence[FileReport]) -> list[str]:
    lines = []
    for report in reports:
        for finding in report.sorted_findings():
            place = finding.place
            properties = [f"file={_escape_property(place.file)}"]
            if place.line:
                properties += [f"line={place.line}", f"col={place.column}"]
                if place.end_line:
                    properties += [f"endLine={place.end_line}",
                                   f"endColumn={place.end_column}"]
            properties.append(f"title={_escape_property(finding.code)}")
            text = "\n".join([finding.message] + [
                f"{entry.place}: {entry.label}" for entry in finding.involved])
            lines.append(printable(
                f"::{finding.severity} {','.join(properties)}::{_escape_data(text)}"))
    return lines


# ---------------------------------------------------------------------------
# sarif


def _uri(path: str) -> str:
    """A file URI for an absolute path, a relative reference otherwise: the
    bytes of the name, percent-encoded where needed."""
    quoted = urllib.parse.quote(os.fsencode(path.replace(os.sep, "/")))
    return "file://" + quoted if os.path.isabs(path) else quoted


def _physical_location(place: Place) -> dict[str, object]:
    location: dict[str, object] = {"artifactLocation": {"uri": _uri(place.file)}}
    if place.line:
        region: dict[str, int] = {"startLine": place.line, "startColumn": place.column}
        if place.end_line:
            region.update(endLine=place.end_line, endColumn=place.end_column)
        location["region"] = region
    return location


def _sarif_rules() -> list[tuple[str, str, str]]:
    """(code, level, description) of every code, in a fixed order."""
    return ([(code, severity, VALIDATOR_DESCRIPTIONS[code])
             for code, severity in VALIDATOR_CODES.items()]
            + [(code, "warning", text) for code, text in LINT_CODES.items()]
            + [(code, ERROR, text) for code, text in LOAD_ERROR_CODES.items()])


def format_sarif(reports: Sequence[FileReport]) -> list[str]:
    rules = _sarif_rules()
    rule_index = {code: index for index, (code, _, _) in enumerate(rules)}
    results = []
    for report in reports:
        for finding in report.sorted_findings():
            result: dict[str, object] = {
                "ruleId": finding.code,
                "ruleIndex": rule_index[finding.code],
                "level": finding.severity,
                "message": {"text": finding.message},
                "locations": [{"physicalLocation": _physical_location(finding.place)}],
            }
            if finding.involved:
                result["relatedLocations"] = [
                    {"id": number, "physicalLocation": _physical_location(entry.place),
                     "message": {"text": entry.label}}
                    for number, entry in enumerate(finding.involved)]
            results.append(result)
    log = {
        "$schema": SARIF_SCHEMA,
        "version": "2.1.0",
        "runs": [{
            "tool": {"driver": {
                "name": "lorvane",
                "rules": [{"id": code, "shortDescription": {"text": text},
                           "defaultConfiguration": {"level": level}}
                          for code, level, text in rules],
            }},
            "columnKind": "unicodeCodePoints",
            "results": results,
        }],
    }
    return _json_text(log, indent=2).splitlines()


FORMATTERS = {
    "text": format_text,
    "json": format_json,
    "github": format_github,
    "sarif": format_sarif,
}
