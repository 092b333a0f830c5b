"""``lorvane check`` as a linter: findings at their places, the output formats
against golden files, lint warnings, several files and directories, and exit
statuses.

The golden files under golden/ are the outputs of one run over the fixtures
in data/check/; after a deliberate change of output, rewrite them with
``LORVANE_UPDATE_GOLDEN=1 pytest tests/python/test_lint.py``.
"""

from __future__ import annotations

import json
import os
import subprocess
import urllib.parse
from pathlib import Path

import pytest
from conftest import SCRIPT

from _lorvane import EnglishAnalyzer, query as q
from lorvane.cli import _lint as lint, main

HERE = Path(__file__).resolve().parent
DATA = HERE / "data" / "check"
GOLDEN = HERE / "golden"

# The fixtures of the golden runs, in command-line order: lint warnings and
# validator issues, a byte-order mark in a CRLF file, a clean file, and a
# mistake three includes deep.
GOLDEN_ARGS = ["lint.rules", "bom.rules", "clean.rules", "broken/main.rules"]


def check(*args: str, cwd: Path = DATA) -> subprocess.CompletedProcess[str]:
    return subprocess.run([str(SCRIPT), "check", *args], capture_output=True, text=True, encoding="utf-8",
                          cwd=cwd, check=False)


@pytest.mark.parametrize("output_format", ["text", "json", "github", "sarif"])
def test_each_format_matches_its_golden_file(output_format: str) -> None:
    result = check("--format", output_format, *GOLDEN_ARGS)
    assert result.returncode == 2, result.stderr  # a file that cannot be loaded
    assert result.stderr == ""
    golden = GOLDEN / f"check.{output_format}"
    if os.environ.get("LORVANE_UPDATE_GOLDEN") == "1":
        golden.write_text(result.stdout, encoding="utf-8")
    assert result.stdout == golden.read_text(encoding="utf-8")


def test_sarif_log_is_consistent() -> None:
    log = json.loads(check("--format", "sarif", *GOLDEN_ARGS).stdout)
    assert log["version"] == "2.1.0"
    (run,) = log["runs"]
    rules = run["tool"]["driver"]["rules"]
    assert len({rule["id"] for rule in rules}) == len(rules)
    assert run["results"]
    for result in run["results"]:
        assert rules[result["ruleIndex"]]["id"] == result["ruleId"]
        assert result["level"] in {"error", "warning"}
        for location in result["locations"] + result.get("relatedLocations", []):
            physical = location["physicalLocation"]
            assert (DATA / physical["artifactLocation"]["uri"]).is_file()
            region = physical.get("region")
            if region is not None:
                assert region["startLine"] >= 1 and region["startColumn"] >= 1
                assert (region.get("endLine", region["startLine"]),
                        region.get("endColumn", region["startColumn"])) >= (
                    region["startLine"], region["startColumn"])


def test_json_flag_is_json_format() -> None:
    assert check("--json", *GOLDEN_ARGS).stdout == check("--format", "json", *GOLDEN_ARGS).stdout


def test_text_findings_are_in_file_and_line_order() -> None:
    lines = check("lint.rules").stdout.splitlines()
    places = [line.split(": ", 1)[0] for line in lines if not line.startswith(" ")][:-1]
    keys = [(path, int(line), int(column))
            for path, line, column in (place.split(":") for place in places)]
    assert keys == sorted(keys)
    assert {path for path, _, _ in keys} == {"lint.rules", "places.rules"}


def test_json_keeps_the_validators_order_and_places_every_rule() -> None:
    (report,) = [json.loads(line) for line in check("--json", "lint.rules").stdout.splitlines()]
    from _lorvane import EnglishAnalyzer
    from _lorvane.query import RewriteValidator
    from lorvane.origins import load_file_with_origins

    located = load_file_with_origins(str(DATA / "lint.rules"))
    issues = RewriteValidator(EnglishAnalyzer()).validate(located.rules).issues
    validator_part = report["issues"][:len(issues)]
    assert [issue["code"] for issue in validator_part] == [issue.code.name for issue in issues]
    for entry, issue in zip(validator_part, issues, strict=False):
        assert [rule["index"] for rule in entry["rules"]] == list(issue.rule_indices)
        for rule in entry["rules"]:
            origin = located.origins[rule["index"]]
            assert (rule["line"], rule["column"]) == (origin.line, origin.column)
            assert Path(DATA, rule["file"]).resolve() == Path(origin.file)


# ---------------------------------------------------------------------------
# Lint warnings


@pytest.mark.parametrize(("content", "codes"), [
    # Two rules run together: over two lines, or on one line.
    ("cat -> feline\ndog -> canine;\n", ["LIKELY_MISSING_SEMICOLON"]),
    ("cat -> feline dog -> canine;\n", ["LIKELY_MISSING_SEMICOLON"]),
    ("running\nshoes ~> athletic footwear;\n", ["LIKELY_MISSING_SEMICOLON"]),
    # A statement over several lines whose texts are each on one line is fine.
    ("tv ->\n  television;\n", []),
    ("\ufeffcolour -> color;\n", ["BYTE_ORDER_MARK"]),
    # An alternative that a canonical rule always pre-empts, in either order,
    # also when the texts differ but analyse alike.
    ("nyc -> new york;\nnyc => big apple;\n", ["UNREACHABLE_ALTERNATIVE"]),
    ("NYC ~> big apple;\nnyc -> new york;\n", ["UNREACHABLE_ALTERNATIVE"]),
    # An alternative on the canonical rule's target is reachable.
    ("nyc -> new york;\nnew york => big apple;\n", []),
    # A no-op canonical rule rewrites nothing, so it pre-empts nothing.
    ("shoes -> shoe;\nshoes => sneakers;\n", ["NO_OP_CANONICAL_RULE"]),
    # A comma list on either side; a comma inside a number is no list.
    ("sneakers => trainers, running shoes;\n", ["COMMA_LIST"]),
    ("sneakers,trainers ~> shoes;\n", ["COMMA_LIST"]),
    ("tee, t shirt -> tshirt, top;\n", ["COMMA_LIST", "COMMA_LIST"]),
    ("10,000 steps => ten thousand steps;\n", []),
])
def test_lint_warnings(tmp_path: Path, content: str, codes: list[str]) -> None:
    path = tmp_path / "rules.rules"
    path.write_text(content, encoding="utf-8")
    (report,) = [json.loads(line)
                 for line in check("--json", str(path)).stdout.splitlines()]
    assert [issue["code"] for issue in report["issues"]] == codes
    for issue in report["issues"]:
        assert issue["line"] >= 1 and issue["column"] >= 1


def test_comma_list_is_placed_with_one_rule_per_alternative(tmp_path: Path) -> None:
    (tmp_path / "shop.rules").write_text(
        "tv => television;\n\n  sneakers =>\n    trainers,running shoes , ;\n")
    result = check("shop.rules", cwd=tmp_path)
    assert result.returncode == 0
    assert result.stdout.splitlines() == [
        "shop.rules:3:3: warning COMMA_LIST rule 1 has a comma in its rewrite text, which makes "
        "'trainers,running shoes ,' one phrase rather than a list: write one rule per "
        "alternative (sneakers => trainers; sneakers => running shoes;)",
        "    shop.rules:3:3: rule 1: sneakers => trainers,running shoes ,",
        "shop.rules: 2 rules, 0 errors, 1 warning",
    ]
    assert check("--strict", "--ignore", "COMMA_LIST", "shop.rules", cwd=tmp_path).returncode == 0


def test_repeated_include_names_both_include_statements(tmp_path: Path) -> None:
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "shared.rules").write_text("tv => television;\n")
    (tmp_path / "sub" / "more.rules").write_text('include "shared.rules";\n')
    (tmp_path / "main.rules").write_text(
        'include "sub/shared.rules";\nlaptop => notebook;\n  include "sub/more.rules";\n')
    result = check("main.rules", cwd=tmp_path)
    assert result.stdout.splitlines() == [
        "sub/more.rules:1:1: warning REPEATED_INCLUDE sub/shared.rules is included again, "
        "so its rules are loaded twice; it is already included at main.rules:1:1",
        "    main.rules:1:1: include of sub/shared.rules",
        "    sub/more.rules:1:1: include of sub/shared.rules",
        # The rule loaded twice is also a duplicate for the validator.
        "sub/shared.rules:1:1: warning DUPLICATE_ALTERNATIVE_RULE alternative rewrites 0, 2 "
        "are exact analyzed duplicates",
        "    sub/shared.rules:1:1: rule 0: tv => television",
        "    sub/shared.rules:1:1: rule 2: tv => television",
        "main.rules: 3 rules, 0 errors, 2 warnings",
    ]
    assert result.returncode == 0
    assert check("--strict", "main.rules", cwd=tmp_path).returncode == 1
    ignored = check("--ignore", "REPEATED_INCLUDE", "--ignore", "DUPLICATE_ALTERNATIVE_RULE",
                    "--strict", "main.rules", cwd=tmp_path)
    assert (ignored.returncode, ignored.stdout) == (0, "main.rules: 3 rules, no issues\n")


def test_byte_order_mark_before_an_include_is_explained(tmp_path: Path) -> None:
    (tmp_path / "other.rules").write_text("a -> b;\n")
    (tmp_path / "main.rules").write_bytes(b'\xef\xbb\xbfinclude "other.rules";\n')
    lines = check("main.rules", cwd=tmp_path).stdout.splitlines()
    assert lines[0] == ('main.rules:1:1: error SYNTAX_ERROR invalid rewrite statement: '
                        '\ufeffinclude "other.rules"')
    assert lines[1].startswith("    main.rules:1:1: note: the statement starts with a "
                               "byte-order mark (U+FEFF)")
    assert lines[2:] == ["main.rules: not loaded"]


@pytest.mark.parametrize(("code", "fragment"), [
    ("NO_SUCH_CODE", "not a warning code: NO_SUCH_CODE"),
    ("CANONICAL_CYCLE", "not a warning code: CANONICAL_CYCLE"),  # errors cannot be ignored
])
def test_ignore_takes_only_warning_codes(code: str, fragment: str) -> None:
    result = check("--ignore", code, "clean.rules")
    assert result.returncode == 2
    assert fragment in result.stderr
    assert result.stdout == ""


# Rules that make the validator report each of its codes, once.
VALIDATOR_CASES = {
    "EMPTY_MATCH_TERMS": "the -> product",
    "EMPTY_REWRITE_TERMS": "product -> the",
    "NO_OP_CANONICAL_RULE": "shoes -> shoe",
    "CONFLICTING_CANONICAL_TARGET": "colour -> color; colour -> hue",
    "CANONICAL_CYCLE": "sofa -> couch; couch -> sofa",
    "SHADOWED_CANONICAL_RULE": "colour -> color; colour -> color",
    "DUPLICATE_ALTERNATIVE_RULE": "laptop => notebook; laptop => notebook",
    "SHADOWED_ALTERNATIVE_RULE": "sofa => sofas",
}


def validator_severities() -> dict[str, str]:
    """Each validator code with the severity the library gives it."""
    validator = q.RewriteValidator(EnglishAnalyzer())
    severities = {}
    for code, rules in VALIDATOR_CASES.items():
        (issue,) = validator.validate(q.RewriteLoader().parse(rules)).issues
        assert issue.code.name == code
        severities[code] = issue.severity.name.lower()
    return severities


def test_the_command_knows_every_validator_code_with_its_severity() -> None:
    assert set(VALIDATOR_CASES) == set(q.RewriteValidationCode.__members__)
    assert lint.VALIDATOR_CODES == validator_severities()


def test_every_warning_code_can_be_ignored() -> None:
    validator_warnings = {code for code, severity in validator_severities().items()
                          if severity == "warning"}
    assert lint.warning_codes() == set(lint.LINT_CODES) | validator_warnings
    args = [arg for code in sorted(lint.warning_codes()) for arg in ("--ignore", code)]
    result = check("--strict", *args, "lint.rules")
    assert result.returncode == 1  # the cycle is an error
    assert [line.split()[2] for line in result.stdout.splitlines()
            if not line.startswith(" ")][:-1] == ["CANONICAL_CYCLE"]


# ---------------------------------------------------------------------------
# Several files and directories


def test_a_directory_stands_for_its_rule_files_in_sorted_order(tmp_path: Path) -> None:
    rules = tmp_path / "rules"
    (rules / "nested").mkdir(parents=True)
    (rules / "b.rules").write_text("tv => television;\n")
    (rules / "a.rules").write_text("laptop => notebook;\n")
    (rules / "notes.txt").write_text("not rules\n")
    (rules / "nested" / "c.rules").write_text("broken\n")
    result = check(str(rules), str(DATA / "clean.rules"))
    assert result.stdout.splitlines() == [
        f"{rules / 'a.rules'}: 1 rule, no issues",
        f"{rules / 'b.rules'}: 1 rule, no issues",
        f"{DATA / 'clean.rules'}: 2 rules, no issues",
    ]
    assert result.returncode == 0


def test_a_directory_without_rule_files_is_an_error(tmp_path: Path) -> None:
    result = check(str(tmp_path), str(DATA / "clean.rules"))
    assert result.returncode == 2
    assert result.stderr == f"lorvane: error: {tmp_path}: no *.rules files in this directory\n"
    assert result.stdout.endswith("clean.rules: 2 rules, no issues\n")


@pytest.mark.parametrize(("files", "flags", "status"), [
    (["clean.rules"], [], 0),
    (["clean.rules", "places.rules"], [], 0),
    # Warnings only: clean unless --strict.
    (["clean.rules", "bom.rules"], [], 0),
    (["clean.rules", "bom.rules"], ["--strict"], 1),
    # Errors: 1 wherever the file stands.
    (["lint.rules", "clean.rules"], [], 1),
    (["clean.rules", "lint.rules"], [], 1),
    # A file that cannot be loaded outweighs everything.
    (["broken/main.rules", "clean.rules"], [], 2),
    (["clean.rules", "lint.rules", "broken/level3.rules"], ["--strict"], 2),
    (["missing.rules", "clean.rules"], [], 2),
    (["broken"], [], 2),
])
def test_exit_status_is_the_worst_of_all_files(files: list[str], flags: list[str],
                                               status: int) -> None:
    result = check(*flags, *files)
    assert result.returncode == status, result.stdout + result.stderr
    # Every file is reported, whatever came before it.
    summaries = [line for line in result.stdout.splitlines() if not line.startswith(" ")
                 and (line.endswith("not loaded") or "rule" in line.split(": ")[-1])]
    assert len(summaries) >= len(files)


def test_error_three_includes_deep_is_placed_in_its_file() -> None:
    result = check("broken/main.rules")
    assert result.returncode == 2
    assert result.stdout.splitlines() == [
        "broken/level3.rules:3:1: error SYNTAX_ERROR invalid rewrite statement: "
        "broken line here",
        "    broken/level2.rules:1:18: included from here",
        "    broken/level1.rules:1:3: included from here",
        "    broken/main.rules:3:1: included from here",
        "broken/main.rules: not loaded",
    ]


def test_rules_that_are_not_utf8_are_placed(tmp_path: Path) -> None:
    path = tmp_path / "latin1.rules"
    path.write_bytes(b"tv => television;\n\n  caf\xe9 => coffee;\n")
    result = check(str(path))
    assert result.returncode == 2
    assert result.stdout.splitlines() == [
        f"{path}:3:3: error ENCODING_ERROR rule 1 is not valid UTF-8",
        f"{path}: not loaded",
    ]


# ---------------------------------------------------------------------------
# File names as the system gives them, and entries that cannot be read


# A name with a byte that is not UTF-8 and one with control characters; how
# the text and github lines show them, and the string that JSON holds (where
# control characters are JSON's own escapes).
ODD_NAMES = [
    (b"r\xe9gles.rules", "r\\xe9gles.rules", "r\\xe9gles.rules"),
    (b"bad\x1b[2J\tname.rules", "bad\\x1b[2J\\tname.rules", "bad\x1b[2J\tname.rules"),
]


@pytest.mark.parametrize(("raw", "shown", "in_json"), ODD_NAMES)
def test_odd_file_names_are_escaped_in_text_and_valid_utf8_everywhere(
        tmp_path: Path, raw: bytes, shown: str, in_json: str) -> None:
    name = os.fsdecode(raw)
    (tmp_path / name).write_text("laptop => notebook;\nx -> x;\n")
    # check() decodes the output as strict UTF-8: it fails on any other byte.
    text = check(name, cwd=tmp_path).stdout.splitlines()
    assert text == [
        f"{shown}:2:1: warning NO_OP_CANONICAL_RULE rule 1 is a no-op after analysis and has "
        "no effect", f"    {shown}:2:1: rule 1: x -> x", f"{shown}: 2 rules, 0 errors, 1 warning"]
    (github,) = check("--format", "github", name, cwd=tmp_path).stdout.splitlines()
    assert github.startswith(f"::warning file={shown},line=2,")
    (report,) = [json.loads(line)
                 for line in check("--json", name, cwd=tmp_path).stdout.splitlines()]
    assert report["file"] == in_json
    assert report["issues"][0]["file"] == report["issues"][0]["rules"][0]["file"] == in_json
    log = json.loads(check("--format", "sarif", name, cwd=tmp_path).stdout)
    (result,) = log["runs"][0]["results"]
    uri = result["locations"][0]["physicalLocation"]["artifactLocation"]["uri"]
    assert urllib.parse.unquote_to_bytes(uri) == raw


def test_missing_file_with_a_name_that_is_not_utf8(tmp_path: Path) -> None:
    name = os.fsdecode(b"absent\xff.rules")
    result = check(name, cwd=tmp_path)
    assert result.returncode == 2
    assert result.stdout.splitlines() == [
        f"absent\\xff.rules: error FILE_ERROR failed to open rewrite file: "
        f"{tmp_path}/absent\\xff.rules (No such file or directory)",
        "absent\\xff.rules: not loaded"]


def test_entries_that_cannot_be_read_are_reported_and_the_run_goes_on(tmp_path: Path) -> None:
    rules = tmp_path / "rules"
    rules.mkdir()
    (rules / "a.rules").write_text("laptop => notebook;\n")
    (rules / "loop1.rules").symlink_to("loop2.rules")
    (rules / "loop2.rules").symlink_to("loop1.rules")
    (rules / "z.rules").write_text("tv => television;\n")
    result = check("rules", "outside.rules", cwd=tmp_path)
    assert result.returncode == 2
    assert result.stderr == ""
    loop = "(Too many levels of symbolic links)"
    assert result.stdout.splitlines() == [
        "rules/a.rules: 1 rule, no issues",
        f"rules/loop1.rules: error FILE_ERROR failed to open rewrite file: {rules}/loop1.rules "
        f"{loop}",
        "rules/loop1.rules: not loaded",
        f"rules/loop2.rules: error FILE_ERROR failed to open rewrite file: {rules}/loop2.rules "
        f"{loop}",
        "rules/loop2.rules: not loaded",
        "rules/z.rules: 1 rule, no issues",
        "outside.rules: error FILE_ERROR failed to open rewrite file: "
        f"{tmp_path}/outside.rules (No such file or directory)",
        "outside.rules: not loaded",
    ]


def test_a_directory_that_cannot_be_listed_is_one_file_error(
        tmp_path: Path, monkeypatch: pytest.MonkeyPatch,
        capsysbinary: pytest.CaptureFixture[bytes]) -> None:
    # Run in this process, where listing the directory is made to fail as a
    # directory without read permission does (root could read it anyway).
    locked = tmp_path / "locked"
    locked.mkdir()
    (locked / "a.rules").write_text("a -> b;\n")
    good = tmp_path / "good.rules"
    good.write_text("laptop => notebook;\n")
    scandir = os.scandir

    def refuse(path: str) -> object:
        if os.path.samefile(path, locked):
            raise PermissionError(13, "Permission denied", path)
        return scandir(path)

    monkeypatch.setattr(os, "scandir", refuse)
    assert main(["check", str(locked), str(good)]) == 2
    output = capsysbinary.readouterr()
    assert output.err == b""
    assert output.out.decode().splitlines() == [
        f"{locked}: error FILE_ERROR cannot read directory: Permission denied",
        f"{locked}: not loaded",
        f"{good}: 1 rule, no issues",
    ]
