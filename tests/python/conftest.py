"""Helpers shared by the Python tests: the installed ``lorvane`` command run
as a separate process, its one-line errors, and analyzers built from options
or rule text.

Test modules import them by name (``from conftest import lorvane``): pytest
puts this directory on sys.path (``pythonpath`` in pyproject.toml).
"""

from __future__ import annotations

import os
import subprocess
import sys
import sysconfig
from pathlib import Path

import _lorvane
from _lorvane import query as _query

# The installed console script, and the same command through the interpreter.
SCRIPT = Path(sysconfig.get_path("scripts")) / "lorvane"
COMMANDS = {
    "script": [str(SCRIPT)],
    "module": [sys.executable, "-m", "lorvane"],
}


def lorvane(*args: str | bytes | os.PathLike[str], stdin: bytes | None = None,
            command: str = "script", cwd: Path | None = None) -> subprocess.CompletedProcess[bytes]:
    """Runs the command with ``args`` (bytes are passed as they are) and
    ``stdin`` (empty by default)."""
    return subprocess.run([*COMMANDS[command], *(os.fspath(arg) for arg in args)],
                          input=stdin if stdin is not None else b"", capture_output=True,
                          cwd=cwd, check=False)


def out_lines(result: subprocess.CompletedProcess[bytes]) -> list[str]:
    """The lines of standard output, which must be UTF-8."""
    return result.stdout.decode("utf-8").splitlines()


def ok_lines(result: subprocess.CompletedProcess[bytes]) -> list[str]:
    """The lines of standard output of a run that succeeded."""
    assert result.returncode == 0, result.stderr.decode("utf-8", "replace")
    return out_lines(result)


def stderr_line(result: subprocess.CompletedProcess[bytes]) -> str:
    """The one line of standard error, checked to be printable: the only
    control character is its final line feed, and there is no traceback."""
    assert b"Traceback" not in result.stderr, result.stderr
    assert result.stderr.endswith(b"\n") and result.stderr.count(b"\n") == 1, result.stderr
    line = result.stderr[:-1].decode("utf-8")
    assert line.isprintable(), line
    return line


def error_line(result: subprocess.CompletedProcess[bytes], status: int) -> str:
    """The error line of a run that failed with ``status``."""
    assert result.returncode == status, result.stderr
    line = stderr_line(result)
    assert line.startswith("lorvane: error: "), line
    return line


def assert_error(result: subprocess.CompletedProcess[bytes], status: int, *fragments: str) -> None:
    """The command failed with ``status`` and said so in one line holding
    every fragment."""
    line = error_line(result, status)
    for fragment in fragments:
        assert fragment in line, line


def analyzer_with(**fields: object) -> _lorvane.EnglishAnalyzer:
    """An analyzer whose options differ from the defaults in ``fields``."""
    options = _lorvane.EnglishAnalyzerOptions()
    for name, value in fields.items():
        setattr(options, name, value)
    return _lorvane.EnglishAnalyzer(options)


def query_analyzer(rules: str = "", *, analyzer: _lorvane.Analyzer | None = None,
                   dedup: bool = True) -> _query.QueryAnalyzer:
    """A query analyzer with the rules of ``rules`` (rule language text) on
    ``analyzer`` (default: a default English analyzer)."""
    options = _query.QueryAnalysisOptions(rewrites=_query.RewriteLoader().parse(rules),
                                          deduplicate_alternatives=dedup)
    return _query.QueryAnalyzer(analyzer if analyzer is not None else _lorvane.EnglishAnalyzer(),
                                options)
