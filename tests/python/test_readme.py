"""The README's Python examples run as written and print what they say."""

import contextlib
import io
import pathlib
import re
import shlex
import subprocess
import sysconfig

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


def console_blocks():
    return re.findall(r"```console\n(.*?)```", README.read_text(), re.S)


def console_commands(block):
    """(command, expected output lines) for each '$ ' line of a block."""
    commands = []
    for line in block.splitlines():
        if line.startswith("$ "):
            commands.append((line[2:], []))
        else:
            commands[-1][1].append(line)
    return commands


@pytest.mark.parametrize("block", console_blocks())
def test_readme_console_output_is_real(block):
    # Run from the project root with the installed command, as the README's
    # reader would.
    script = pathlib.Path(sysconfig.get_path("scripts")) / "lorvane"
    for command, expected in console_commands(block):
        words = shlex.split(command)
        assert words[0] == "lorvane"
        result = subprocess.run([str(script), *words[1:]], cwd=README.parent,
                                capture_output=True, text=True, check=False)
        assert result.stdout.splitlines() == expected, command
