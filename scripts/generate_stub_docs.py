#!/usr/bin/env python3
"""Writes python/lorvane/_stub_docs.py, the documentation of the extension
module's classes as the type stubs (python/_lorvane-stubs) give it, which
the lorvane package turns into the docstrings help() shows.

The stubs are the one place the extension's classes are documented; this
script copies their text into a module the package reads at import (parsing
the stubs there would cost more than the rest of the import).
tests/python/test_package_classes.py fails while the module differs from
what this script writes, so run it after changing a stub:

    python3 scripts/generate_stub_docs.py
"""

from __future__ import annotations

import ast
import pprint
import sys
import textwrap
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
STUB_FILES = {"_lorvane": "__init__.pyi", "_lorvane.query": "query.pyi"}
OUTPUT = ROOT / "python" / "lorvane" / "_stub_docs.py"
CONSTRUCTOR = "__init__"
# The classes the lorvane package derives its own from.
CLASSES = ("_lorvane.EnglishAnalyzerOptions", "_lorvane.EnglishAnalyzer",
           "_lorvane.TermExtractionOptions", "_lorvane.TermExtractor",
           "_lorvane.query.QueryAnalysisOptions", "_lorvane.query.QueryAnalyzer",
           "_lorvane.query.RewriteLoader", "_lorvane.query.RewriteValidator")
WIDTH = 79

HEADER = '''"""The documentation of the extension module's classes, from its type
stubs: for each class, its docstring and, member by member, the section
(Constructor, Methods or Properties) and the text help() shows. Written by
scripts/generate_stub_docs.py; do not edit."""

DOCS: dict[str, tuple[str, tuple[tuple[str, str, str], ...]]] = '''


def _parameter(argument: ast.arg, default: ast.expr | None) -> str:
    text = argument.arg
    if argument.annotation is not None:
        text += f": {ast.unparse(argument.annotation)}"
        if default is not None:
            text += f" = {ast.unparse(default)}"
    elif default is not None:
        text += f"={ast.unparse(default)}"
    return text


def signature(function: ast.FunctionDef, name: str, aliases: dict[str, str]) -> str:
    """``name(parameters) -> result`` without ``self``, type aliases expanded."""
    arguments = function.args
    positional = arguments.posonlyargs + arguments.args
    defaults: list[ast.expr | None] = [None] * (len(positional) - len(arguments.defaults))
    shown = [_parameter(argument, default)
             for argument, default in zip(positional, defaults + list(arguments.defaults),
                                                 strict=True)]
    if arguments.posonlyargs:
        shown.insert(len(arguments.posonlyargs), "/")
    if arguments.kwonlyargs:
        shown.append("*")
        shown += [_parameter(argument, default)
                  for argument, default in zip(arguments.kwonlyargs, arguments.kw_defaults,
                                                     strict=True)]
    if positional and positional[0].arg == "self":
        shown = shown[1:]
    text = f"{name}({', '.join(shown)})"
    if function.returns is not None and function.name != CONSTRUCTOR:
        text += f" -> {ast.unparse(function.returns)}"
    for alias, value in aliases.items():
        text = text.replace(alias, value)
    return text


def _wrapped(text: str, indent: str) -> str:
    return textwrap.fill(text, WIDTH, initial_indent=indent, subsequent_indent=indent,
                         break_long_words=False, break_on_hyphens=False)


def class_docs(stub: ast.ClassDef, aliases: dict[str, str]) -> tuple[str, tuple[tuple[str, str, str], ...]]:
    """The class docstring and its members' entries, overloads of one member
    in one entry with their shared docstring once."""
    members: dict[str, tuple[str, list[str], str]] = {}
    for node in stub.body:
        if not isinstance(node, ast.FunctionDef):
            continue
        decorators = {ast.unparse(decorator) for decorator in node.decorator_list}
        if any(decorator.endswith(".setter") for decorator in decorators):
            continue
        if node.name.startswith("__") and node.name != CONSTRUCTOR:
            continue
        if "property" in decorators:
            returns = ast.unparse(node.returns) if node.returns is not None else "object"
            section, entry = "Properties", f"{node.name}: {returns}"
        elif node.name == CONSTRUCTOR:
            section, entry = "Constructor", signature(node, stub.name, aliases)
        else:
            section, entry = "Methods", signature(node, node.name, aliases)
            if "staticmethod" in decorators:
                entry += "  (static)"
        doc = ast.get_docstring(node) or ""
        if node.name in members:
            members[node.name][1].append(entry)
        else:
            members[node.name] = (section, [entry], doc)
    entries = tuple(
        (name, section, "\n".join(f"    {entry}" for entry in shown)
         + ("\n" + _wrapped(doc, "        ") if doc else ""))
        for name, (section, shown, doc) in members.items())
    return _wrapped(ast.get_docstring(stub) or "", ""), entries


def stub_docs(stub_dir: Path) -> dict[str, tuple[str, tuple[tuple[str, str, str], ...]]]:
    """Every class of the stubs in ``stub_dir``, by qualified name."""
    docs = {}
    for module_name, file_name in STUB_FILES.items():
        module = ast.parse((stub_dir / file_name).read_text(encoding="utf-8"))
        aliases = {node.target.id: ast.unparse(node.value) for node in module.body
                   if isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name)
                   and ast.unparse(node.annotation) == "TypeAlias" and node.value is not None}
        for node in module.body:
            if isinstance(node, ast.ClassDef) and f"{module_name}.{node.name}" in CLASSES:
                docs[f"{module_name}.{node.name}"] = class_docs(node, aliases)
    return {name: docs[name] for name in CLASSES}


def render(docs: dict[str, tuple[str, tuple[tuple[str, str, str], ...]]]) -> str:
    """The source of the module holding ``docs``."""
    return HEADER + pprint.pformat(docs, width=99, sort_dicts=False) + "\n"


def main() -> int:
    OUTPUT.write_text(render(stub_docs(ROOT / "python" / "_lorvane-stubs")), encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
