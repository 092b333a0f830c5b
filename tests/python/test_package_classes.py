"""The package's own classes (lorvane.EnglishAnalyzerOptions,
lorvane.EnglishAnalyzer, lorvane.query.QueryAnalyzer, ...): subclasses of the
extension's with keyword constructors, equality, repr and help() text, that
go wherever the extension's classes go."""

from __future__ import annotations

import ast
import importlib
import importlib.util
import pydoc
from pathlib import Path
from typing import Any

import pytest

import _lorvane
import lorvane
from _lorvane import query as _query
from lorvane import query as q

PACKAGE_CLASSES = {
    lorvane.EnglishAnalyzerOptions: _lorvane.EnglishAnalyzerOptions,
    lorvane.TermExtractionOptions: _lorvane.TermExtractionOptions,
    q.QueryAnalysisOptions: _query.QueryAnalysisOptions,
    lorvane.EnglishAnalyzer: _lorvane.EnglishAnalyzer,
    lorvane.TermExtractor: _lorvane.TermExtractor,
    q.QueryAnalyzer: _query.QueryAnalyzer,
    q.RewriteLoader: _query.RewriteLoader,
    q.RewriteValidator: _query.RewriteValidator,
}
OPTIONS = [lorvane.EnglishAnalyzerOptions, lorvane.TermExtractionOptions, q.QueryAnalysisOptions]
RULES = q.RewriteLoader().parse("nyc -> new york; tv => television")


def _instance(cls: type) -> Any:
    needs_analyzer = (lorvane.TermExtractor, q.QueryAnalyzer, q.RewriteValidator)
    return cls(lorvane.EnglishAnalyzer()) if cls in needs_analyzer else cls()


@pytest.mark.parametrize("cls", PACKAGE_CLASSES, ids=lambda cls: cls.__name__)
def test_package_classes_derive_from_the_extension_classes_and_keep_their_calls(cls: type) -> None:
    base = PACKAGE_CLASSES[cls]
    assert issubclass(cls, base) and cls is not base
    instance = _instance(cls)
    # The analysing calls are the extension's own functions, bound either to
    # the instance or to a twin of the extension's own class built with the
    # same arguments: nothing wraps them.
    for name, value in vars(base).items():
        if name.startswith("_") or isinstance(value, property):
            continue
        if name in getattr(cls, "__slots__", ()):
            call = getattr(instance, name)
            assert type(call.__self__) is base, name
            assert call.__func__ is value.__func__, name
        else:
            assert getattr(cls, name) is getattr(base, name), name


def test_a_twin_analyses_as_the_instance_it_serves() -> None:
    # Folding on and the default stop words off: the twin must have been
    # built with the instance's own options and analyzer.
    options = lorvane.EnglishAnalyzerOptions(ascii_folding=True, use_default_stop_words=False)
    analyzer = lorvane.EnglishAnalyzer(options)
    text = "The Café's running hounds"
    assert analyzer.analyze_terms(text) == ["the", "cafe", "run", "hound"]
    assert _lorvane.EnglishAnalyzer.analyze_terms(analyzer, text) == analyzer.analyze_terms(text)
    extractor = lorvane.TermExtractor(analyzer, lorvane.TermExtractionOptions(min_term_length=4))
    assert extractor.extract(text) == ["cafe", "hound"]
    assert lorvane.analyzer_of(extractor) is analyzer
    query_analyzer = q.QueryAnalyzer(
        analyzer, q.QueryAnalysisOptions(q.RewriteLoader().parse("hounds -> dogs")))
    assert [clause.terms for clause in query_analyzer.analyze("Running hounds").clauses] == \
        [["run"], ["dog"]]


# -- options: keywords, defaults, equality, repr

@pytest.mark.parametrize("cls", OPTIONS, ids=lambda cls: cls.__name__)
def test_options_default_to_the_extension_defaults(cls: type) -> None:
    made = cls()
    assert type(made) is cls
    assert lorvane.as_dict(made) == lorvane.as_dict(PACKAGE_CLASSES[cls]())
    assert made == PACKAGE_CLASSES[cls]() and PACKAGE_CLASSES[cls]() == made
    assert repr(made) == f"{cls.__name__}()"


KEYWORDS: list[tuple[type, dict[str, Any]]] = [
    (lorvane.EnglishAnalyzerOptions, {"ascii_folding": True, "stop_words": {"foo"},
                                      "use_default_stop_words": False}),
    (lorvane.EnglishAnalyzerOptions, {"unicode_normalization": False, "lowercase": False,
                                      "english_possessive": False, "stop_filter": False,
                                      "stemming": False, "stem_exclusion_set": {"news"}}),
    (lorvane.TermExtractionOptions, {"min_term_length": 3, "keep_numeric_terms": False,
                                     "character_policy": lorvane.ALPHABETIC}),
    (q.QueryAnalysisOptions, {"rewrites": RULES, "deduplicate_alternatives": False}),
]


@pytest.mark.parametrize(("cls", "given"), KEYWORDS)
def test_every_field_is_a_keyword(cls: type, given: dict[str, Any]) -> None:
    made = cls(**given)
    shown = lorvane.as_dict(made)
    for name, value in given.items():
        expected = [lorvane.as_dict(rule) for rule in value] if name == "rewrites" else value
        assert shown[name] == expected, name
    # Equal to the same options built field by field on the extension's class.
    built = PACKAGE_CLASSES[cls]()
    for name, value in given.items():
        setattr(built, name, value)
    assert made == built
    assert made != cls()
    # The repr builds equal options.
    namespace = {"EnglishAnalyzerOptions": lorvane.EnglishAnalyzerOptions,
                 "TermExtractionOptions": lorvane.TermExtractionOptions,
                 "QueryAnalysisOptions": q.QueryAnalysisOptions,
                 "RewriteDefinition": q.RewriteDefinition, "lorvane": lorvane}
    assert eval(repr(made), namespace) == made


@pytest.mark.parametrize("cls", OPTIONS, ids=lambda cls: cls.__name__)
def test_unknown_keywords_are_refused(cls: type) -> None:
    with pytest.raises(TypeError, match="unexpected keyword argument 'ascii_foldng'"):
        cls(ascii_foldng=True)


def test_english_and_extraction_options_take_keywords_only() -> None:
    with pytest.raises(TypeError, match="positional"):
        lorvane.EnglishAnalyzerOptions(True)  # type: ignore[misc]
    with pytest.raises(TypeError, match="positional"):
        lorvane.TermExtractionOptions(3)  # type: ignore[misc]


def test_wrong_field_types_fail_as_assignment_does() -> None:
    with pytest.raises(TypeError):
        lorvane.EnglishAnalyzerOptions(stop_words="abc")  # type: ignore[arg-type]
    with pytest.raises(TypeError):
        lorvane.TermExtractionOptions(character_policy=1)  # type: ignore[arg-type]


@pytest.mark.parametrize(("made", "expected"), [
    (lorvane.EnglishAnalyzerOptions(ascii_folding=True), "EnglishAnalyzerOptions(ascii_folding=True)"),
    (lorvane.EnglishAnalyzerOptions(stop_words={"b", "a"}, use_default_stop_words=False),
     "EnglishAnalyzerOptions(use_default_stop_words=False, stop_words={'a', 'b'})"),
    (lorvane.TermExtractionOptions(character_policy=lorvane.ASCII_ALPHABETIC),
     "TermExtractionOptions(character_policy=lorvane.ASCII_ALPHABETIC)"),
    (q.QueryAnalysisOptions(rewrites=RULES[:1]),
     "QueryAnalysisOptions(rewrites=[RewriteDefinition(match='nyc', rewrite='new york', "
     "kind=lorvane.query.CANONICAL)])"),
    (q.QueryAnalysisOptions(RULES * 6), "QueryAnalysisOptions(rewrites=<12 items>)"),
], ids=["bool", "sets sorted", "enumeration", "rules", "many rules"])
def test_options_repr_shows_the_fields_away_from_the_defaults(made: object, expected: str) -> None:
    assert repr(made) == expected


def test_options_equality() -> None:
    options = lorvane.EnglishAnalyzerOptions(stop_words={"x"})
    assert options == lorvane.EnglishAnalyzerOptions(stop_words={"x"})
    assert options != lorvane.EnglishAnalyzerOptions(stop_words={"y"})
    assert options != lorvane.TermExtractionOptions()
    assert options != "EnglishAnalyzerOptions()"
    assert q.QueryAnalysisOptions(RULES) == q.QueryAnalysisOptions(RULES)
    assert q.QueryAnalysisOptions(RULES) != q.QueryAnalysisOptions(RULES[::-1])
    options.ascii_folding = True  # options change: they have no hash
    assert options == lorvane.EnglishAnalyzerOptions(stop_words={"x"}, ascii_folding=True)
    with pytest.raises(TypeError, match="unhashable"):
        hash(options)


# -- analyzers: repr, accepted everywhere, options_of

def test_analyzer_reprs_show_what_they_were_built_with() -> None:
    folding = lorvane.EnglishAnalyzer(lorvane.EnglishAnalyzerOptions(ascii_folding=True))
    shown = "EnglishAnalyzer(EnglishAnalyzerOptions(ascii_folding=True))"
    assert repr(lorvane.EnglishAnalyzer()) == "EnglishAnalyzer()"
    assert repr(folding) == shown
    assert repr(lorvane.TermExtractor(folding)) == f"TermExtractor({shown})"
    assert repr(lorvane.TermExtractor(_lorvane.EnglishAnalyzer(), lorvane.TermExtractionOptions(
        min_term_length=3))) == "TermExtractor(EnglishAnalyzer(), TermExtractionOptions(min_term_length=3))"
    assert repr(q.QueryAnalyzer(lorvane.EnglishAnalyzer(), q.QueryAnalysisOptions(
        RULES * 6, deduplicate_alternatives=False))) == (
        "QueryAnalyzer(EnglishAnalyzer(), QueryAnalysisOptions(rewrites=<12 items>, "
        "deduplicate_alternatives=False))")
    assert repr(q.QueryAnalyzer(folding)) == f"QueryAnalyzer({shown})"
    assert repr(q.RewriteValidator(folding)) == f"RewriteValidator({shown})"
    assert repr(q.RewriteLoader()) == "RewriteLoader()"


def test_package_instances_go_where_extension_instances_go() -> None:
    options = lorvane.EnglishAnalyzerOptions(stop_words={"dogs"}, use_default_stop_words=False)
    analyzer = lorvane.EnglishAnalyzer(options)
    assert analyzer.analyze_terms("the running dogs") == ["the", "run"]
    assert _lorvane.EnglishAnalyzer(options).analyze_terms("the dogs") == ["the"]
    extractor = _lorvane.TermExtractor(analyzer, lorvane.TermExtractionOptions(min_term_length=4))
    assert extractor.extract("the running dogs") == []
    query = _query.QueryAnalyzer(analyzer, q.QueryAnalysisOptions(RULES))
    assert query.analyze("nyc").clauses[0].terms == ["new", "york"]
    validator = _query.RewriteValidator(analyzer)
    assert not validator.validate(q.QueryAnalysisOptions(RULES)).has_errors()
    assert list(lorvane.batch.analyze_terms(analyzer, ["the dogs", "a cat"])) == [["the"], ["a", "cat"]]


@pytest.mark.parametrize("obj", [
    lorvane.EnglishAnalyzer(lorvane.EnglishAnalyzerOptions(ascii_folding=True)),
    _lorvane.EnglishAnalyzer(),
    lorvane.TermExtractor(lorvane.EnglishAnalyzer(), lorvane.TermExtractionOptions(min_term_length=2)),
    _lorvane.TermExtractor(_lorvane.EnglishAnalyzer()),
    q.QueryAnalyzer(lorvane.EnglishAnalyzer(), q.QueryAnalysisOptions(RULES)),
    _query.QueryAnalyzer(_lorvane.EnglishAnalyzer()),
], ids=["EnglishAnalyzer", "_lorvane.EnglishAnalyzer", "TermExtractor", "_lorvane.TermExtractor",
        "QueryAnalyzer", "_lorvane.QueryAnalyzer"])
def test_options_of_gives_the_package_options_class(obj: Any) -> None:
    options = lorvane.options_of(obj)
    assert type(options) in OPTIONS
    # The same options as the object holds: a new object built from them repr's the same.
    rebuilt = (type(obj)(options) if isinstance(obj, _lorvane.EnglishAnalyzer)
               else type(obj)(lorvane.analyzer_of(obj), options))
    assert lorvane.options_of(rebuilt) == options


def test_query_analyzer_options_are_the_package_class() -> None:
    options = q.QueryAnalyzer(lorvane.EnglishAnalyzer(), q.QueryAnalysisOptions(RULES)).options
    assert type(options) is q.QueryAnalysisOptions
    assert options == q.QueryAnalysisOptions(RULES)


# -- help()

STUB_DIR = Path(_lorvane.__file__).parent / "_lorvane-stubs"


def stub_class(base: type) -> ast.ClassDef:
    name = "query.pyi" if base.__module__ == "_lorvane.query" else "__init__.pyi"
    module = ast.parse((STUB_DIR / name).read_text(encoding="utf-8"))
    return next(node for node in module.body
                if isinstance(node, ast.ClassDef) and node.name == base.__name__)


def words(text: str) -> str:
    # help() text with its margin ("|") and line breaks taken out.
    return " ".join(word for word in text.split() if word != "|")


@pytest.mark.parametrize("cls", PACKAGE_CLASSES, ids=lambda cls: cls.__name__)
def test_help_shows_the_stub_documentation_of_every_member(cls: type) -> None:
    stub = stub_class(PACKAGE_CLASSES[cls])
    shown = words(pydoc.render_doc(cls, renderer=pydoc.plaintext))
    assert words(cls.__doc__ or "").startswith(words(ast.get_docstring(stub) or ""))
    assert "``repr``" in shown  # the package class's own text
    documented = 0
    for node in stub.body:
        if isinstance(node, ast.FunctionDef) and not node.name.startswith("__"):
            doc = ast.get_docstring(node)
            if doc:
                assert words(doc) in shown, node.name
                documented += 1
    assert documented or cls is q.RewriteLoader or cls is lorvane.EnglishAnalyzerOptions


def test_help_names_the_parameters() -> None:
    shown = lorvane.EnglishAnalyzer.__doc__ or ""
    assert "analyze(text: str | bytes | bytearray, /) -> list[Token]" in shown
    assert "analyze_to_string(text: str | bytes | bytearray, separator: str | bytes | bytearray = ' ')" in shown
    assert "EnglishAnalyzer(options: EnglishAnalyzerOptions, /)" in shown
    assert "default_stop_words() -> set[str]  (static)" in shown
    options = lorvane.EnglishAnalyzerOptions.__doc__ or ""
    assert "ascii_folding: bool\n        Fold to ASCII after stemming" in options
    # The keyword constructor is the package's: help() shows its own signature.
    assert "EnglishAnalyzerOptions(self)" not in options
    assert "ascii_folding: bool = False" in pydoc.render_doc(lorvane.EnglishAnalyzerOptions,
                                                             renderer=pydoc.plaintext)


def load_generator() -> Any:
    path = Path(__file__).resolve().parents[2] / "scripts" / "generate_stub_docs.py"
    spec = importlib.util.spec_from_file_location("generate_stub_docs", path)
    assert spec is not None and spec.loader is not None
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_documentation_module_is_written_from_the_stubs(tmp_path: Path) -> None:
    # Fails when a stub changed and scripts/generate_stub_docs.py was not run.
    generator = load_generator()
    assert generator.stub_docs(STUB_DIR) == lorvane._stub_docs.DOCS
    # A changed stub docstring changes what it writes.
    for name in ("__init__.pyi", "query.pyi"):
        (tmp_path / name).write_text((STUB_DIR / name).read_text(encoding="utf-8"), encoding="utf-8")
    stub = tmp_path / "__init__.pyi"
    stub.write_text(stub.read_text(encoding="utf-8").replace(
        "The tokens of `text`, with offsets", "The tokens of `text`, with spans"), encoding="utf-8")
    changed = generator.stub_docs(tmp_path)
    assert changed != lorvane._stub_docs.DOCS
    assert "with spans" in generator.render(changed)


@pytest.mark.parametrize("engine", ["sqlite", "tantivy"])
def test_index_repr_shows_the_path_and_the_options(engine: str, tmp_path: Path) -> None:
    if engine == "tantivy":
        pytest.importorskip("tantivy")
    module = importlib.import_module(f"lorvane.{engine}")
    cls = module.SqliteIndex if engine == "sqlite" else module.TantivyIndex
    path = str(tmp_path / "index")
    folding = cls(path, lorvane.EnglishAnalyzerOptions(ascii_folding=True))
    try:
        assert repr(folding) == (
            f"{cls.__name__}({path!r}, EnglishAnalyzerOptions(ascii_folding=True))")
    finally:
        folding.close()
    plain = cls(str(tmp_path / "plain"))
    try:
        assert repr(plain) == f"{cls.__name__}({str(tmp_path / 'plain')!r})"
    finally:
        plain.close()
    assert "``repr`` shows the path" in (cls.__doc__ or "")
