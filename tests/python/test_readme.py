"""The README's Python examples run as written and print what they say."""

import contextlib
import io
import pathlib
import re

import pytest

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def python_blocks():
    return re.findall(r"```python\n(.*?)```", README.read_text(), re.S)


def expected_output(block):
    # Inline "# value" comments after print(...) and comment lines that follow
    # a print or loop state the expected output.
    lines = []
    for line in block.splitlines():
        code, _, comment = line.partition("  # ")
        if code.startswith("print(") and comment and not code.rstrip().endswith(":"):
            lines.append(comment.strip())
        elif line.startswith("# ") and lines_pending(block, line):
            lines.append(line[2:])
    return lines


def lines_pending(block, line):
    # A comment line at the start of a line belongs to the output when it
    # follows a loop or another output comment.
    previous = block.splitlines()[block.splitlines().index(line) - 1]
    return previous.startswith(("    print(", "# "))


@pytest.mark.parametrize("block", python_blocks())
def test_readme_python_example(block):
    output = io.StringIO()
    with contextlib.redirect_stdout(output):
        exec(compile(block, str(README), "exec"), {})
    assert output.getvalue().splitlines() == expected_output(block)
