"""The pure Python package lorvane: re-exports of the extension module,
typing marker and ``python -m lorvane``. Runs against the installed
package."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

import pytest

import _lorvane
import lorvane
import lorvane.query


def public_names(module: object) -> set[str]:
    return {name for name in vars(module) if not name.startswith("_")}


@pytest.mark.parametrize(("package", "extension"), [
    (lorvane, _lorvane),
    (lorvane.query, _lorvane.query),
], ids=["lorvane", "lorvane.query"])
def test_every_extension_name_is_re_exported_as_the_same_object(package: object,
                                                                extension: object) -> None:
    names = public_names(extension) - {"query"}
    assert names, "the extension module exposes no names"
    for name in sorted(names):
        assert getattr(package, name) is getattr(extension, name), name


@pytest.mark.parametrize(("package", "extension"), [
    (lorvane, _lorvane),
    (lorvane.query, _lorvane.query),
], ids=["lorvane", "lorvane.query"])
def test_all_lists_exactly_the_re_exports(package: object, extension: object) -> None:
    exported = set(package.__all__)  # type: ignore[attr-defined]
    # The package's own additions: the version, the batch calls and what an
    # object was built from.
    extra = {"__version__", "analyzer_of", "batch", "options_of"} if package is lorvane else set()
    assert exported == public_names(extension) | extra
    namespace: dict[str, object] = {}
    exec(f"from {package.__name__} import *", namespace)  # type: ignore[attr-defined]
    assert {name for name in namespace if name != "__builtins__"} == exported


def test_query_attribute_is_the_re_exporting_submodule() -> None:
    assert lorvane.query.__name__ == "lorvane.query"
    assert lorvane.query.QueryAnalyzer is _lorvane.query.QueryAnalyzer
    assert lorvane.query.MUST is _lorvane.query.ClauseOccur.MUST


def test_objects_made_through_the_package_are_the_extension_classes() -> None:
    analyzer = lorvane.EnglishAnalyzer()
    assert isinstance(analyzer, _lorvane.Analyzer)
    assert analyzer.analyze_to_string("Running dogs") == "run dog"
    assert type(lorvane.query.RewriteLoader().parse("a -> b")[0]) is (
        _lorvane.query.RewriteDefinition)


def test_package_is_the_installed_one_and_typed() -> None:
    # The tests run against site-packages, never against the work tree.
    package_dir = Path(lorvane.__file__).parent
    assert package_dir.parent == Path(_lorvane.__file__).parent
    assert (package_dir / "py.typed").is_file()


def test_python_dash_m_runs_the_command() -> None:
    result = subprocess.run([sys.executable, "-m", "lorvane", "--version"],
                            capture_output=True, text=True, check=False)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == f"lorvane {lorvane.__version__}"
