"""The README's Python examples run as script files, exactly as written, and
print what they say."""

import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig

import pytest

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def python_blocks():
    return re.findall(r"```python\n(.*?)```", README.read_text(), re.S)


def indent(line):
    return len(line) - len(line.lstrip())


def expected_output(block):
    # An inline "# value" comment after a print(...) states its output, and
    # so do comment lines after a print indented deeper than they are (the
    # output of a loop or a with block) and the comment lines after those.
    lines = []
    previous = ""
    previous_is_output = False
    for line in block.splitlines():
        code, _, comment = line.partition("  # ")
        statement = code.strip()
        is_output = False
        if statement.startswith("print(") and comment and not statement.endswith(":"):
            lines.append(comment.strip())
        elif line.lstrip().startswith("# ") and (
                previous_is_output or (previous.lstrip().startswith("print(")
                                       and indent(previous) > indent(line))):
            lines.append(line.lstrip()[2:])
            is_output = True
        previous, previous_is_output = line, is_output
    return lines


def test_output_comments_are_found():
    block = ("for x in y:\n    print(x)\n# 1\n# 2\n# 2b\nprint(3)  # 3\n"
             "if z:\n    with w:\n        print(4)\n    # 4\n    print(5)  # 5\n    # no\n")
    assert expected_output(block) == ["1", "2", "2b", "3", "4", "5"]


# Blocks that load the SQLite extension run in Debian's python3, whose
# sqlite3 module can load extensions (the one running the tests need not),
# with the installed lorvane package on its path.
DEBIAN_PYTHON = pathlib.Path("/usr/bin/python3")


def interpreter(block):
    """The command that runs ``block`` and the environment it needs."""
    if "load_extension(" not in block:
        return [sys.executable], None
    if not DEBIAN_PYTHON.exists():
        pytest.skip("no Python whose sqlite3 loads extensions")
    version = subprocess.run([str(DEBIAN_PYTHON), "-c", "import sys; print(*sys.version_info[:2])"],
                             capture_output=True, text=True, check=True).stdout.split()
    if tuple(map(int, version)) != sys.version_info[:2]:
        # The installed lorvane's extension modules are built for this Python.
        pytest.skip(f"{DEBIAN_PYTHON} is Python {'.'.join(version)}, the tests run under "
                    f"{sys.version_info[0]}.{sys.version_info[1]}")
    import lorvane

    site = pathlib.Path(lorvane.__file__).resolve().parents[1]
    return [str(DEBIAN_PYTHON)], {"PYTHONPATH": str(site), "PATH": "/usr/bin:/bin"}


@pytest.mark.parametrize("block", python_blocks())
def test_readme_python_example(block, tmp_path):
    # As a user runs an example saved to a file: processes it starts (spawn,
    # Dask's workers) import that file as their main module.
    script = tmp_path / "example.py"
    script.write_text(block, encoding="utf-8")
    command, env = interpreter(block)
    result = subprocess.run([*command, str(script)], cwd=tmp_path, capture_output=True,
                            text=True, encoding="utf-8", timeout=600, env=env, check=False)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == expected_output(block)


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
    scripts = pathlib.Path(sysconfig.get_path("scripts"))
    for command, expected in console_commands(block):
        words = shlex.split(command)
        if words[0] == "sqlite3":
            # A shell command line (it finds the extension through the
            # package's Python): run by bash with this interpreter first on
            # the path.
            if shutil.which("sqlite3") is None:
                pytest.skip("the sqlite3 shell is not installed")
            path = os.pathsep.join([str(pathlib.Path(sys.executable).parent), str(scripts),
                                    os.environ.get("PATH", "")])
            result = subprocess.run(["bash", "-c", command], cwd=README.parent,
                                    env={**os.environ, "PATH": path},
                                    capture_output=True, text=True, check=False)
            assert result.stderr == "", command
        else:
            assert words[0] == "lorvane"
            result = subprocess.run([str(scripts / "lorvane"), *words[1:]], cwd=README.parent,
                                    capture_output=True, text=True, check=False)
        assert result.stdout.splitlines() == expected, command


def test_readme_cpp_quick_start_is_the_built_example():
    # The C++ build compiles examples/quick_start.cpp and ctest checks what it
    # prints; the README must show that very file.
    example = README.parent / "examples" / "quick_start.cpp"
    blocks = re.findall(r"```cpp\n(.*?)```", README.read_text(), re.S)
    assert example.read_text() in blocks


def test_the_demo_of_the_set_up_runs(tmp_path):
    # The README's first set-up command, with the package already installed:
    # every step runs and the searches find what their headings say.
    root = README.parent
    scripts = pathlib.Path(sysconfig.get_path("scripts"))
    env = {**os.environ, "SKIP_DEPS": "1", "DEMO_DIR": str(tmp_path),
           "PATH": os.pathsep.join([str(scripts), os.environ.get("PATH", "")])}
    result = subprocess.run(["bash", str(root / "scripts" / "demo.sh")], cwd=root, env=env,
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
    steps = dict(part.split("\n", 1) for part in result.stdout.split("\n==== ")[1:])
    rules = next(body for heading, body in steps.items() if heading.startswith("Rules: grey"))
    assert "Dorian **Gray**" in rules and "Vivian **Grey**" in rules
    stored = next(body for heading, body in steps.items()
                  if heading.startswith("Rules in the index"))
    assert "Vivian **Grey**" in stored
