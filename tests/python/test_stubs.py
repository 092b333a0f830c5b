"""Checks the installed type stubs of _lorvane (the stub-only package
_lorvane-stubs) against the installed extension module.

mypy's stubtest finds missing or extra names, wrong kinds of members
(property, method, static method, class attribute) and read-only
mismatches. It cannot read the signatures of the module's functions, so the
second group of tests compares every method and property of the stubs with
the signatures that the binding layer writes into the functions' docstrings:
overload count, parameter names and order, positional-only parameters,
defaults, and parameter and result types. The last group runs mypy over code
that uses the lorvane package, to show that the stubs and the package's
py.typed marker reach a type checker.
"""

from __future__ import annotations

import ast
import re
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

import pytest

import _lorvane
from _lorvane import query as _query

ALLOWLIST = Path(__file__).with_name("stubtest_allowlist.txt")
STUB_DIR = Path(_lorvane.__file__).parent / "_lorvane-stubs"
MODULES = {"_lorvane": (_lorvane, STUB_DIR / "__init__.pyi"),
           "_lorvane.query": (_query, STUB_DIR / "query.pyi")}


def run(args: list[str], cwd: Path) -> subprocess.CompletedProcess[str]:
    return subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=600)


# ---------------------------------------------------------------------------
# stubtest


def test_stub_package_is_installed_beside_the_module() -> None:
    assert sorted(path.name for path in STUB_DIR.glob("*.pyi")) == ["__init__.pyi", "query.pyi"]


def test_stubtest_finds_no_differences(tmp_path: Path) -> None:
    # Run from an empty directory so that only the installed stubs are seen.
    # Checking _lorvane covers its submodule _lorvane.query as well.
    result = run([sys.executable, "-m", "mypy.stubtest", "--allowlist", str(ALLOWLIST),
                  "_lorvane"], tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "no issues found in 2 modules" in result.stdout


def test_stubtest_notices_a_wrong_stub(tmp_path: Path) -> None:
    # The same check over a copy of the stubs with one property turned into a
    # method and one class dropped must fail, naming both.
    # A directory on mypy's search path holds stubs under the module's own
    # name and takes precedence over the installed stub package.
    stubs = tmp_path / "stubs" / "_lorvane"
    stubs.mkdir(parents=True)
    init = (STUB_DIR / "__init__.pyi").read_text()
    init = init.replace("    @property\n    def keyword(self) -> bool:",
                        "    def keyword(self) -> bool:")
    query = (STUB_DIR / "query.pyi").read_text()
    query = re.sub(r"class QueryParser\(_Pybind11Object\):\n(    .*\n)+", "", query)
    (stubs / "__init__.pyi").write_text(init)
    (stubs / "query.pyi").write_text(query)
    config = tmp_path / "mypy.ini"
    config.write_text(f"[mypy]\nmypy_path = {stubs.parent}\n")
    result = run([sys.executable, "-m", "mypy.stubtest", "--concise", "--allowlist",
                  str(ALLOWLIST), "--mypy-config-file", str(config), "_lorvane"], tmp_path)
    assert result.returncode == 1
    assert "_lorvane.Token.keyword" in result.stdout
    assert "_lorvane.query.QueryParser" in result.stdout


# ---------------------------------------------------------------------------
# Signatures against the binding layer's docstrings


@dataclass(frozen=True)
class Param:
    name: str
    annotation: str
    default: str | None  # the default's text, None when there is none
    positional_only: bool


@dataclass(frozen=True)
class Signature:
    params: tuple[Param, ...]  # without self
    result: str


def split_top_level(text: str) -> list[str]:
    """Splits a parameter list at commas outside brackets and quotes."""
    parts, depth, quote, current = [], 0, "", ""
    for char in text:
        if quote:
            quote = "" if char == quote else quote
        elif char in "'\"":
            quote = char
        elif char in "[(<{":
            depth += 1
        elif char in "])>}":
            depth -= 1
        elif char == "," and depth == 0:
            parts.append(current.strip())
            current = ""
            continue
        current += char
    if current.strip():
        parts.append(current.strip())
    return parts


def normalise_runtime_type(text: str) -> str:
    text = text.replace("typing.SupportsInt | typing.SupportsIndex", "int")
    for prefix in ("_lorvane.query.", "_lorvane.", "collections.abc.", "typing."):
        text = text.replace(prefix, "")
    return text


def parse_runtime_signature(line: str) -> Signature:
    """Parses one signature line, "name(a: T, b: U = d) -> R" or the
    "(arg0: T) -> R" form of property accessors."""
    match = re.fullmatch(r"(?:\d+\. )?\w*\((.*)\) -> (.+)", line.strip())
    assert match, line
    params = []
    parts = split_top_level(match.group(1))
    positional_only_marker = "/" in parts
    parts = [part for part in parts if part != "/"]
    for part in parts:
        name, _, rest = part.partition(": ")
        annotation, _, default = rest.partition(" = ")
        params.append(Param(name, normalise_runtime_type(annotation), default or None,
                            positional_only_marker or re.fullmatch(r"arg\d+", name) is not None))
    if params and params[0].name in ("self", "arg0") and (
            params[0].annotation.split(".")[-1] in CLASS_NAMES or params[0].annotation == "object"):
        params = params[1:]
    return Signature(tuple(params), normalise_runtime_type(match.group(2)))


def runtime_signatures(function: object) -> list[Signature]:
    doc = function.__doc__ or ""
    name = getattr(function, "__name__", "")
    # An overloaded function's docstring starts with "name(*args, **kwargs)"
    # and then lists the overloads, numbered.
    lines = [line for line in doc.splitlines()
             if re.match(rf"(\d+\. )?{re.escape(name)}\(", line) and " -> " in line]
    return [parse_runtime_signature(line) for line in lines]


def stub_signature(node: ast.FunctionDef) -> Signature:
    args = node.args
    positional = [*args.posonlyargs, *args.args]
    defaults = [None] * (len(positional) - len(args.defaults)) + list(args.defaults)
    params = []
    for index, (arg, default) in enumerate(zip(positional, defaults, strict=True)):
        params.append(Param(arg.arg, ast.unparse(arg.annotation) if arg.annotation else "",
                            None if default is None else ast.unparse(default),
                            index < len(args.posonlyargs)))
    is_static = any(isinstance(d, ast.Name) and d.id == "staticmethod"
                    for d in node.decorator_list)
    if not is_static:
        params = params[1:]
    result = ast.unparse(node.returns) if node.returns else ""
    return Signature(tuple(params), result)


def stub_classes(path: Path) -> dict[str, ast.ClassDef]:
    tree = ast.parse(path.read_text())
    return {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}


def decorator_names(node: ast.FunctionDef) -> list[str]:
    return [ast.unparse(d) for d in node.decorator_list]


CLASS_NAMES = {name for module, _ in MODULES.values() for name in dir(module)
               if isinstance(getattr(module, name), type)}

# Where a stub is deliberately more precise than the binding layer's own
# description: (qualified member, runtime type text, stub type text).
REFINEMENTS = {
    # Record-list properties are typed "list" by the binding layer; the
    # elements are the record class, and reads are read-only sequences.
    ("ParsedQuery.clauses", "list", "Sequence[ParsedClause]"),
    ("QueryAnalysisOptions.rewrites", "list", "Sequence[RewriteDefinition]"),
    ("AnalyzedClause.alternatives", "list", "Sequence[AnalyzedAlternative]"),
    ("AnalyzedQuery.clauses", "list", "Sequence[AnalyzedClause]"),
    ("RewriteValidationResult.rewrites", "list", "Sequence[ValidatedRewrite]"),
    ("RewriteValidationResult.issues", "list", "Sequence[RewriteValidationIssue]"),
    # The validator hands back the analyzer object it was built with.
    ("RewriteValidator.analyzer", "object", "Analyzer"),
}


def types_agree(member: str, runtime: str, stub: str, is_parameter: bool,
                is_property: bool = False) -> bool:
    if runtime == stub or (member, runtime, stub) in REFINEMENTS:
        return True
    # A property read returns a new set or list, which the stubs type as a
    # read-only collection: mutating it would change nothing.
    if is_property and not is_parameter:
        read_only = runtime.replace("set[", "Set[", 1).replace("list[", "Sequence[", 1)
        if read_only == stub and runtime.startswith(("set[", "list[")):
            return True
    # Text parameters also take bytes and bytearray; the binding layer's
    # description names only str.
    if is_parameter:
        return runtime.replace("str", "_Text") == stub
    return False


def defaults_agree(runtime: str | None, stub: str | None) -> bool:
    if runtime is None or stub is None:
        return runtime is stub
    if stub == "...":
        # Object defaults (enumeration members, records) are elided in stubs.
        return runtime.startswith("<")
    return repr(ast.literal_eval(stub)) == runtime


def compare(member: str, runtime: Signature, stub: Signature,
            is_property: bool = False) -> list[str]:
    problems = []
    if len(runtime.params) != len(stub.params):
        return [f"{member}: {len(runtime.params)} parameters at runtime, "
                f"{len(stub.params)} in the stub"]
    for have, want in zip(stub.params, runtime.params, strict=True):
        if want.positional_only != have.positional_only:
            problems.append(f"{member}: parameter {have.name} positional-only mismatch")
        if not want.positional_only and want.name != have.name:
            problems.append(f"{member}: parameter {have.name} is {want.name} at runtime")
        if not types_agree(member, want.annotation, have.annotation, True):
            problems.append(f"{member}: parameter {have.name}: {have.annotation} "
                            f"but {want.annotation} at runtime")
        if not defaults_agree(want.default, have.default):
            problems.append(f"{member}: parameter {have.name} default {have.default} "
                            f"but {want.default} at runtime")
    if not types_agree(member, runtime.result, stub.result, False, is_property):
        problems.append(f"{member}: returns {stub.result} but {runtime.result} at runtime")
    return problems


def member_cases() -> list[tuple[str, str, str]]:
    cases = []
    for module_name, (module, _) in MODULES.items():
        for name in dir(module):
            value = getattr(module, name)
            if isinstance(value, type) and value.__module__ == module_name:
                for member in vars(value):
                    if member == "__init__" or not member.startswith("_"):
                        if not isinstance(vars(value)[member], value):  # enum members
                            cases.append((module_name, name, member))
    return cases


@pytest.mark.parametrize(("module_name", "class_name", "member"), member_cases())
def test_stub_signature_matches_runtime(module_name: str, class_name: str, member: str) -> None:
    module, stub_path = MODULES[module_name]
    runtime_class = getattr(module, class_name)
    runtime_member = vars(runtime_class)[member]
    stub_class = stub_classes(stub_path)[class_name]
    stub_defs = [node for node in stub_class.body
                 if isinstance(node, ast.FunctionDef) and node.name == member]
    qualified = f"{class_name}.{member}"

    if isinstance(runtime_member, property):
        getters = [node for node in stub_defs if "property" in decorator_names(node)]
        setters = [node for node in stub_defs if f"{member}.setter" in decorator_names(node)]
        assert len(getters) == 1, f"{qualified} is not a property in the stub"
        problems = compare(qualified, runtime_signatures_of_accessor(runtime_member.fget),
                           stub_signature(getters[0]), is_property=True)
        if runtime_member.fset is None:
            assert not setters, f"{qualified} is read-only at runtime"
        else:
            assert len(setters) == 1, f"{qualified} is writable at runtime"
            runtime_setter = runtime_signatures_of_accessor(runtime_member.fset)
            stub_setter = stub_signature(setters[0])
            problems += compare(qualified + " (setter)", runtime_setter, stub_setter)
        assert not problems, "\n".join(problems)
        return

    if not callable(runtime_member) and not isinstance(runtime_member, staticmethod):
        pytest.skip(f"{qualified} is not a function")
    function = getattr(runtime_class, member)
    if member == "__init__" and not runtime_signatures(function):
        # The generic constructor of classes without one (allowlisted for
        # stubtest): the stub must not declare a constructor either.
        assert not stub_defs, f"{qualified}: no constructor at runtime"
        return
    runtime = runtime_signatures(function)
    assert runtime, f"{qualified}: no signature in the runtime docstring"
    stub = [stub_signature(node) for node in stub_defs]
    overloaded = [node for node in stub_defs if "overload" in decorator_names(node)]
    assert len(stub) == len(runtime), (
        f"{qualified}: {len(runtime)} overloads at runtime, {len(stub)} in the stub")
    assert len(overloaded) == (len(stub) if len(stub) > 1 else 0), (
        f"{qualified}: overloads must be marked with typing.overload")
    problems = []
    for runtime_overload, stub_overload in zip(runtime, stub, strict=True):
        problems += compare(qualified, runtime_overload, stub_overload)
    assert not problems, "\n".join(problems)


def runtime_signatures_of_accessor(function: object) -> Signature:
    doc = (function.__doc__ or "").strip().splitlines()
    assert doc, function
    return parse_runtime_signature(doc[0])


def test_every_stub_class_member_exists_at_runtime() -> None:
    # The reverse direction of the parametrised test: nothing in the stubs
    # that the module lacks (stubtest checks this too; this names the member).
    missing = []
    for module_name, (module, stub_path) in MODULES.items():
        for class_name, node in stub_classes(stub_path).items():
            if class_name.startswith("_"):
                continue
            for item in node.body:
                name = getattr(item, "name", None) or (
                    item.target.id if isinstance(item, ast.AnnAssign) else None)
                if name and not hasattr(getattr(module, class_name), name):
                    missing.append(f"{module_name}.{class_name}.{name}")
    assert missing == []


def test_every_stub_class_method_and_property_has_a_docstring() -> None:
    # The extension module has no docstrings of its own; IDEs show these.
    missing = []
    for module_name, (_, stub_path) in MODULES.items():
        for class_name, node in stub_classes(stub_path).items():
            if class_name.startswith("_"):
                continue
            if not ast.get_docstring(node):
                missing.append(f"{module_name}.{class_name}")
            for item in node.body:
                if (isinstance(item, ast.FunctionDef) and not ast.get_docstring(item)
                        and not any(name.endswith(".setter") for name in decorator_names(item))):
                    missing.append(f"{module_name}.{class_name}.{item.name}")
    assert missing == []


# ---------------------------------------------------------------------------
# The stubs at work in a type checker


# One mypy run checks every program below: each run costs most of its time
# loading the stubs and the standard library, so the programs are files of
# one run and each test reads the complaints about its own file.
CORRECT_USE = """
from lorvane import EnglishAnalyzer, EnglishAnalyzerOptions, TermExtractor, ALPHABETIC
from lorvane.query import QueryAnalyzer, QueryAnalysisOptions, RewriteLoader, RewriteKind

options = EnglishAnalyzerOptions()
options.stop_words = frozenset({"cat"})
analyzer = EnglishAnalyzer(options)
terms: list[str] = analyzer.analyze_terms(b"bytes work too")
first: str | None = analyzer.analyze_term("the")
offsets = [token.start_offset + 1 for token in analyzer.analyze("text")]
extractor = TermExtractor(analyzer)
joined: str = extractor.extract_joined("a b", separator="|")
policy_value: int = ALPHABETIC.value
rules = RewriteLoader().parse("a -> b")
kinds = [rule.kind == RewriteKind.CANONICAL for rule in rules]
query = QueryAnalyzer(analyzer, QueryAnalysisOptions(rewrites=rules))
for clause in query.analyze("a +b").clauses:
    names: list[str] = [alternative.kind.name for alternative in clause.alternatives]
options.stem_exclusion_set = {"news"}
words: set[str] = set(options.stop_words) | {"dog"}
parsed = query.parse("a b")
parsed.clauses = [*parsed.clauses[:1]]
parsed.clauses[0].text = "z"
import lorvane
batches: list[list[str]] = list(lorvane.batch.analyze_terms(analyzer, ["a", b"b"], threads=2))
strings = [text.upper() for text in lorvane.batch.analyze_to_string(analyzer, iter(["a"]))]
results = [result.clauses for result in lorvane.batch.analyze_queries(query, ("a",))]
copied = lorvane.options_of(analyzer)
"""

WRONG_USES = [
    ("from lorvane import EnglishAnalyzer\nEnglishAnalyzer().analyze_terms(1)\n",
     'incompatible type "int"'),
    ("from lorvane import EnglishAnalyzer\nx: int = EnglishAnalyzer().analyze_term('a')\n",
     "Incompatible types in assignment"),
    ("from lorvane import Token\nToken().text = 'x'\n", "read-only"),
    ("from lorvane.query import QueryAnalyzer\nQueryAnalyzer(None)\n",
     'incompatible type "None"'),
    ("from lorvane.query import RewriteDefinition\nRewriteDefinition(kind=1)\n",
     'No overload variant of "RewriteDefinition" matches argument type "int"'),
    # Reads of set and list properties are new copies: mutating them would be
    # lost, so it is a type error.
    ("from lorvane import EnglishAnalyzerOptions\nEnglishAnalyzerOptions().stop_words.add('x')\n",
     'has no attribute "add"'),
    ("from lorvane.query import QueryParser\nQueryParser().parse('a').clauses.append(None)\n",
     'has no attribute "append"'),
    ("from lorvane.query import AnalyzedClause\nAnalyzedClause().terms.append('x')\n",
     'has no attribute "append"'),
    ("from lorvane import EnglishAnalyzer, batch\nbatch.analyze_terms(EnglishAnalyzer(), [1])\n",
     'incompatible type'),
    ("from lorvane import EnglishAnalyzer, batch\nx: list[str] = batch.analyze_to_string("
     "EnglishAnalyzer(), ['a'])\n", "Incompatible types in assignment"),
]


@dataclass(frozen=True)
class MypyRun:
    output: str

    def complaints(self, path: str) -> list[str]:
        """The lines of mypy's report about the file at path."""
        return [line for line in self.output.splitlines() if line.startswith(path + ":")]


def mypy(directory: Path, *targets: str) -> subprocess.CompletedProcess[str]:
    result = run([sys.executable, "-m", "mypy", "--strict", "--no-incremental",
                  "--cache-dir", str(directory / ".mypy_cache"), *targets], directory)
    # 1 is "errors found"; anything else is a crash or a bad invocation.
    assert result.returncode in (0, 1), result.stdout + result.stderr
    return result


@pytest.fixture(scope="module")
def mypy_run(tmp_path_factory: pytest.TempPathFactory) -> MypyRun:
    directory = tmp_path_factory.mktemp("mypy")
    (directory / "correct_use.py").write_text(CORRECT_USE)
    for number, (source, _) in enumerate(WRONG_USES):
        (directory / f"wrong_use_{number}.py").write_text(source)
    return MypyRun(mypy(directory, *sorted(path.name for path in directory.glob("*.py"))).stdout)


def test_mypy_accepts_correct_use_of_the_package(mypy_run: MypyRun) -> None:
    assert mypy_run.complaints("correct_use.py") == []


@pytest.mark.parametrize("number", range(len(WRONG_USES)))
def test_mypy_rejects_wrong_use_of_the_package(mypy_run: MypyRun, number: int) -> None:
    complaints = mypy_run.complaints(f"wrong_use_{number}.py")
    complaint = WRONG_USES[number][1]
    assert any(complaint in line for line in complaints), complaints


def test_mypy_accepts_the_package_itself(tmp_path: Path) -> None:
    # The command line tool and the re-exports type-check against the stubs.
    result = mypy(tmp_path, "-p", "lorvane")
    assert result.returncode == 0, result.stdout + result.stderr
