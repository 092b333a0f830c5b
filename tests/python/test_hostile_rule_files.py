"""Rule files built to hurt the loader, through the Python module: every one
fails with the exception type and message the library promises, and error
messages that are not UTF-8 keep their exception type."""

from __future__ import annotations

import os
import threading
from collections.abc import Callable
from pathlib import Path

import pytest

from _lorvane.query import RewriteLoader

TOO_MANY_FILES = "too many rewrite files: one load reads at most 100000 files"
TOO_MUCH_TEXT = "too much rewrite text: one load reads at most 1073741824 bytes"


def fan_out(directory: Path) -> bytes:
    # 31 files of 50 bytes that would load 2**30 files.
    for k in range(31):
        (directory / f"f{k}.rules").write_text(
            f"x -> y; include f{k + 1}.rules; include f{k + 1}.rules")
    (directory / "f31.rules").write_text("leaf -> rule")
    return os.fsencode(directory / "f0.rules")


def large_file(directory: Path) -> bytes:
    # Sparse: refused before it is read.
    with open(directory / "big.rules", "wb") as big:
        big.truncate((1 << 30) + 1)
    (directory / "main.rules").write_text("include big.rules")
    return os.fsencode(directory / "main.rules")


def nul_in_path(directory: Path) -> bytes:
    (directory / "secret.conf").write_text("secret -> leaked")
    return os.fsencode(directory / "secret.conf") + b"\0.rules"


def nul_in_include(directory: Path) -> bytes:
    (directory / "secret.conf").write_text("secret -> leaked")
    (directory / "main.rules").write_bytes(b'include "secret.conf\0.rules"')
    return os.fsencode(directory / "main.rules")


def link_to_directory(directory: Path) -> bytes:
    (directory / "real").mkdir()
    (directory / "linked.rules").symlink_to(directory / "real")
    return os.fsencode(directory / "linked.rules")


def name_not_utf8(directory: Path) -> bytes:
    return os.fsencode(directory) + b"/bad\xffname.rules"


def statement_not_utf8(directory: Path) -> bytes:
    (directory / "latin1.rules").write_bytes(b"caf\xe9 without operator")
    return os.fsencode(directory / "latin1.rules")


# Each set-up writes its files and returns the path to load; {dir} in the
# message stands for the directory. Bytes that are not UTF-8 read as \xNN.
CASES: list[tuple[Callable[[Path], bytes], type[Exception], str]] = [
    (fan_out, ValueError, TOO_MANY_FILES),
    (large_file, ValueError, TOO_MUCH_TEXT),
    (nul_in_path, RuntimeError, "failed to open rewrite file: {dir}/secret.conf\\0.rules"),
    (nul_in_include, RuntimeError, "failed to open rewrite file: {dir}/secret.conf\\0.rules"),
    (link_to_directory, RuntimeError, "rewrite file is a directory: {dir}/linked.rules"),
    (name_not_utf8, RuntimeError, "failed to open rewrite file: {dir}/bad\\xffname.rules"),
    (statement_not_utf8, ValueError, "invalid rewrite statement: caf\\xe9 without operator"),
]


@pytest.mark.parametrize(("set_up", "error", "message"), CASES,
                         ids=[case[0].__name__ for case in CASES])
def test_hostile_rule_files(tmp_path: Path, set_up: Callable[[Path], bytes],
                            error: type[Exception], message: str) -> None:
    path = set_up(tmp_path)
    with pytest.raises(Exception) as raised:
        RewriteLoader().load_file(path)
    assert type(raised.value) is error
    assert str(raised.value) == message.format(dir=tmp_path)


def test_message_not_utf8_keeps_every_byte() -> None:
    # backslashreplace: each byte that is not UTF-8 becomes \xNN, the rest of
    # the message (UTF-8 sequences included) is unchanged.
    with pytest.raises(ValueError) as raised:
        RewriteLoader().parse(b"a -> b; caf\xe9 \xc3\xa9t\xc3 \xff\xfe \\x41")
    assert type(raised.value) is ValueError
    assert str(raised.value) == "invalid rewrite statement: caf\\xe9 \u00e9t\\xc3 \\xff\\xfe \\x41"


def test_deep_include_chain_on_a_small_thread_stack(tmp_path: Path) -> None:
    count = 20_000
    for i in range(count):
        text = f"r{i} -> s"
        if i + 1 < count:
            text += f"; include f{i + 1}.rules"
        (tmp_path / f"f{i}.rules").write_text(text)
    results: list[object] = []
    previous = threading.stack_size(256 * 1024)
    try:
        thread = threading.Thread(
            target=lambda: results.append(RewriteLoader().load_file(str(tmp_path / "f0.rules"))))
        thread.start()
        thread.join()
    finally:
        threading.stack_size(previous)
    (rules,) = results
    assert [rule.match for rule in rules] == [f"r{i}" for i in range(count)]
