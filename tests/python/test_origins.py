"""lorvane.origins: rules loaded together with the places of their
statements, and load errors that carry their file, line and column."""

from __future__ import annotations

from pathlib import Path

import pytest

import _lorvane
from _lorvane import query as q
from lorvane import origins
from lorvane.origins import (
    IncludeOrigin,
    RewriteFileError,
    RewriteLocation,
    RewriteOrigin,
    RewriteSyntaxError,
    load_file_with_origins,
    parse_with_origins,
)


def test_extension_module_gains_no_names() -> None:
    assert not {"load_file_with_origins", "parse_with_origins", "RewriteSyntaxError",
                "RewriteOrigin"} & (set(vars(_lorvane)) | set(vars(q)))


@pytest.mark.parametrize(("text", "places"), [
    ("a -> b", [(1, 1, 1, 7)]),
    ("  a -> b ;  c => d;", [(1, 3, 1, 9), (1, 13, 1, 19)]),
    ("big\n  apple\n->\n new york\n;", [(1, 1, 4, 10)]),
    ("tv ->\n  television;\nx ~> y", [(1, 1, 2, 13), (3, 1, 3, 7)]),
    ("# a; b\na -> b # c => d;\n  # x\n c ~> d", [(2, 1, 4, 8)]),
    ("café -> coffee; € => euro", [(1, 1, 1, 15), (1, 17, 1, 26)]),
    ("\ufeffa -> b", [(1, 1, 1, 8)]),
])
def test_places_of_statements_in_lf_and_crlf_text(text: str,
                                                  places: list[tuple[int, ...]]) -> None:
    for variant in (text, text.replace("\n", "\r\n")):
        located = parse_with_origins(variant)
        assert [(o.line, o.column, o.end_line, o.end_column) for o in located.origins] == places
        assert {origin.file for origin in located.origins} <= {""}
        plain = q.RewriteLoader().parse(variant)
        assert [(r.match, r.rewrite, r.kind) for r in located.rules] == [
            (r.match, r.rewrite, r.kind) for r in plain]
        assert all(type(rule) is q.RewriteDefinition for rule in located.rules)


def test_origins_across_nested_includes(tmp_path: Path) -> None:
    (tmp_path / "sub").mkdir()
    main = tmp_path / "main.rules"
    main.write_text('a -> b;\ninclude "sub/one.rules";\nc => d;\n')
    one = tmp_path / "sub" / "one.rules"
    one.write_bytes(b'x ~> y;\r\ninclude "../two.rules";\r\n')
    two = tmp_path / "two.rules"
    two.write_text("p\n->\nq")
    located = load_file_with_origins(str(main))
    assert located.files == [str(main), str(one), str(two)]
    assert located.origins == [
        RewriteOrigin(str(main), 1, 1, 1, 7),
        RewriteOrigin(str(one), 1, 1, 1, 7),
        RewriteOrigin(str(two), 1, 1, 3, 2),
        RewriteOrigin(str(main), 3, 1, 3, 7),
    ]
    assert located.includes == [
        IncludeOrigin(RewriteOrigin(str(main), 2, 1, 2, 24), str(one)),
        IncludeOrigin(RewriteOrigin(str(one), 2, 1, 2, 23), str(two)),
    ]
    # Path objects and bytes name files too.
    assert load_file_with_origins(main).origins == located.origins
    assert load_file_with_origins(bytes(main)).origins == located.origins


def test_syntax_error_three_includes_deep(tmp_path: Path) -> None:
    (tmp_path / "main.rules").write_text('include "one.rules";\n')
    (tmp_path / "one.rules").write_text('\n  include "two.rules";\n')
    (tmp_path / "two.rules").write_text('a -> b; include "three.rules"')
    (tmp_path / "three.rules").write_text("c -> d;\r\n\r\nbroken line here;\r\n")
    with pytest.raises(RewriteSyntaxError) as raised:
        load_file_with_origins(str(tmp_path / "main.rules"))
    error = raised.value
    assert isinstance(error, ValueError)
    assert str(error) == "invalid rewrite statement: broken line here"
    assert (error.file, error.line, error.column) == (str(tmp_path / "three.rules"), 3, 1)
    assert error.include_chain == [
        RewriteLocation(str(tmp_path / "main.rules"), 1, 1),
        RewriteLocation(str(tmp_path / "one.rules"), 2, 3),
        RewriteLocation(str(tmp_path / "two.rules"), 1, 9),
    ]
    # The plain loader fails with the same message and an ordinary ValueError.
    with pytest.raises(ValueError, match="^invalid rewrite statement: broken line here$") as plain:
        q.RewriteLoader().load_file(str(tmp_path / "main.rules"))
    assert type(plain.value) is ValueError


def test_file_errors(tmp_path: Path) -> None:
    (tmp_path / "main.rules").write_text('a -> b;\n include "missing.rules";\n')
    with pytest.raises(RewriteFileError) as raised:
        load_file_with_origins(str(tmp_path / "main.rules"))
    error = raised.value
    assert isinstance(error, RuntimeError)
    assert str(error) == f"failed to open rewrite file: {tmp_path / 'missing.rules'}"
    assert (error.file, error.line, error.column) == (str(tmp_path / "main.rules"), 2, 2)
    assert error.include_chain == []
    with pytest.raises(RewriteFileError) as raised:
        load_file_with_origins(str(tmp_path / "missing.rules"))
    assert (raised.value.file, raised.value.line) == (str(tmp_path / "missing.rules"), 0)


def test_parse_errors_are_placed() -> None:
    with pytest.raises(RewriteSyntaxError) as raised:
        parse_with_origins("a -> b;\n\n  -> c;")
    assert str(raised.value) == "rewrite statements require non-empty match and rewrite text"
    assert (raised.value.file, raised.value.line, raised.value.column) == ("", 3, 3)


def test_rule_text_with_a_lone_surrogate_is_refused() -> None:
    with pytest.raises(ValueError, match=r"^the rule text holds a lone surrogate \(U\+DCE9 at "
                                         r"index 11\), which is not text$") as raised:
        parse_with_origins("a -> b;\ncaf\udce9 -> c;")
    assert not isinstance(raised.value, RewriteSyntaxError)
    # The same bytes given as bytes are rule text the loader takes as it is.
    assert parse_with_origins(b"a -> b;\ncaf\xe9 -> c;").origins[1].line == 2


def test_errors_of_the_extension_module_stay_as_they_are() -> None:
    # The located errors are translated only for lorvane.origins' own calls.
    with pytest.raises(ValueError) as raised:
        q.RewriteLoader().parse("broken")
    assert type(raised.value) is ValueError
    assert origins.__all__
