"""The pure Python package lorvane: re-exports of the extension module,
typing marker and ``python -m lorvane``. Runs against the installed
package."""

from __future__ import annotations

import re
import subprocess
import sys
from pathlib import Path
from typing import Any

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
def test_every_extension_name_is_exported_as_itself_or_a_subclass(package: object,
                                                                  extension: object) -> None:
    # The classes users build are the package's subclasses; the rest are the
    # extension's own objects.
    names = public_names(extension) - {"query"}
    assert names, "the extension module exposes no names"
    subclassed = {"EnglishAnalyzerOptions", "EnglishAnalyzer", "TermExtractionOptions",
                  "TermExtractor", "QueryAnalysisOptions", "QueryAnalyzer", "RewriteLoader",
                  "RewriteValidator"}
    for name in sorted(names):
        exported, original = getattr(package, name), getattr(extension, name)
        if name in subclassed:
            assert exported is not original and issubclass(exported, original), name
        else:
            assert exported is original, name


@pytest.mark.parametrize(("package", "extension"), [
    (lorvane, _lorvane),
    (lorvane.query, _lorvane.query),
], ids=["lorvane", "lorvane.query"])
def test_all_lists_exactly_the_re_exports(package: object, extension: object) -> None:
    exported = set(package.__all__)  # type: ignore[attr-defined]
    # The package's own additions: the version, the batch calls, what an
    # object was built from and records as dicts.
    extra = ({"__version__", "analyzer_of", "as_dict", "batch", "options_of"}
             if package is lorvane else set())
    assert exported == public_names(extension) | extra
    namespace: dict[str, object] = {}
    exec(f"from {package.__name__} import *", namespace)  # type: ignore[attr-defined]
    assert {name for name in namespace if name != "__builtins__"} == exported


def test_query_attribute_is_the_re_exporting_submodule() -> None:
    assert lorvane.query.__name__ == "lorvane.query"
    assert issubclass(lorvane.query.QueryAnalyzer, _lorvane.query.QueryAnalyzer)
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


def test_icu_version_is_that_of_the_icu_library_loaded() -> None:
    # Search indexes record it to tell whether a text would be analysed the
    # same way again; the ICU that counts is the one the process runs on.
    version = lorvane._native.icu_version()
    assert re.fullmatch(r"[1-9][0-9]*(\.[0-9]+){1,3}", version), version
    maps = Path("/proc/self/maps").read_text()
    majors = set(re.findall(r"/libicuuc[^/\s]*\.so\.([0-9]+)", maps))
    assert majors == {version.split(".")[0]}, (version, majors)


def test_python_dash_m_runs_the_command() -> None:
    result = subprocess.run([sys.executable, "-m", "lorvane", "--version"],
                            capture_output=True, text=True, check=False)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == f"lorvane {lorvane.__version__}"


# -- records as dicts

Q = lorvane.query


def _analyzed_query() -> object:
    rules = Q.RewriteLoader().parse("nyc -> new york; new york ~> big apple")
    analyzer = Q.QueryAnalyzer(lorvane.EnglishAnalyzer(), Q.QueryAnalysisOptions(rewrites=rules))
    return analyzer.analyze('+NYC -"TV shows"')


@pytest.mark.parametrize(("make", "expected"), [
    (lambda: lorvane.EnglishAnalyzer().analyze("The Running dogs")[0],
     {"text": "run", "start_offset": 4, "end_offset": 11, "position": 1,
      "position_increment": 2, "keyword": False}),
    (lambda: Q.RewriteDefinition("tv", "television", Q.EQUIVALENT),
     {"match": "tv", "rewrite": "television", "kind": Q.EQUIVALENT}),
    (_analyzed_query,
     {"text": '+NYC -"TV shows"', "clauses": [
         {"occur": Q.MUST, "text": "NYC", "quoted": False, "terms": ["new", "york"],
          "alternatives": [{"terms": ["big", "appl"], "kind": Q.EXPANSION}]},
         {"occur": Q.MUST_NOT, "text": "TV shows", "quoted": True, "terms": ["tv", "show"],
          "alternatives": []}]}),
    (lambda: Q.QueryAnalysisOptions(rewrites=[Q.RewriteDefinition("a", "b", Q.CANONICAL)]),
     {"rewrites": [{"match": "a", "rewrite": "b", "kind": Q.CANONICAL}],
      "deduplicate_alternatives": True}),
    (lambda: lorvane.TermExtractionOptions(),
     {"min_term_length": 1, "keep_numeric_terms": True, "character_policy": lorvane.ANY}),
], ids=["Token", "RewriteDefinition", "AnalyzedQuery", "QueryAnalysisOptions",
        "TermExtractionOptions"])
def test_as_dict_gives_the_fields_in_order_nested_records_as_dicts(make: Any,
                                                                    expected: dict[str, Any]) -> None:
    result = lorvane.as_dict(make())
    assert result == expected
    assert list(result) == list(expected)  # declaration order


def test_as_dict_gives_every_field_of_every_record_class() -> None:
    # As many fields as the pickle state holds, which lists them all.
    options = lorvane.EnglishAnalyzerOptions()
    options.stop_words = {"b", "a"}
    result = lorvane.as_dict(options)
    assert result["stop_words"] == {"a", "b"}
    for record in (options, _analyzed_query(), Q.QueryParser().parse("+a b"),
                   Q.RewriteValidator(lorvane.EnglishAnalyzer()).validate(
                       Q.RewriteLoader().parse("a -> b; b -> a")),
                   Q.RewriteValidationIssue(rule_indices=[1], message="m")):
        base = next(cls for cls in type(record).__mro__ if cls in lorvane._pickling._RECORDS)
        prefix = lorvane._pickling._RECORDS[base][1]
        state = getattr(lorvane._native, f"{prefix}_state")(record)
        assert len(lorvane.as_dict(record)) == len(state), type(record).__name__


def test_as_dict_compares_records_by_value() -> None:
    def options(**fields: object) -> lorvane.EnglishAnalyzerOptions:
        made = lorvane.EnglishAnalyzerOptions()
        for name, value in fields.items():
            setattr(made, name, value)
        return made

    assert lorvane.as_dict(options()) == lorvane.as_dict(options())
    assert lorvane.as_dict(options(stop_words={"x"})) == lorvane.as_dict(options(stop_words={"x"}))
    assert lorvane.as_dict(options(ascii_folding=True)) != lorvane.as_dict(options())
    assert lorvane.as_dict(_analyzed_query()) == lorvane.as_dict(_analyzed_query())
    assert lorvane.as_dict(_analyzed_query()) != lorvane.as_dict(Q.QueryAnalyzer(
        lorvane.EnglishAnalyzer()).analyze('+NYC -"TV shows"'))


@pytest.mark.parametrize("value", [lorvane.EnglishAnalyzer(), [], None, Q.MUST, {"text": "x"}])
def test_as_dict_refuses_what_is_not_a_record(value: object) -> None:
    with pytest.raises(TypeError, match=r"^as_dict\(\) takes a lorvane record, not "):
        lorvane.as_dict(value)
