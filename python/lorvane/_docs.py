"""Docstrings of the package's classes, built on the documentation of the
extension's classes in its type stubs.

The stubs (the stub-only package ``_lorvane-stubs``) are where the
extension's classes are documented, for type checkers and editors;
:mod:`lorvane._stub_docs` holds their text, written from them by
``scripts/generate_stub_docs.py``. :func:`document` gives each package class
the docstring ``help()`` shows: the stub docstring of the class it derives
from, the package class's own docstring, then the constructor, methods and
properties with their signatures and docstrings as the stubs give them, less
the members the package class defines itself (``help()`` shows those with
their own docstrings).
"""

from __future__ import annotations

import inspect
import types

from ._stub_docs import DOCS

_SECTIONS = ("Constructor", "Methods", "Properties")


def compose(cls: type) -> str:
    """The docstring of ``cls``, a package class derived from one of the
    extension's."""
    base = next(klass for klass in cls.__mro__ if klass.__module__.startswith("_lorvane"))
    class_doc, members = DOCS[f"{base.__module__}.{base.__qualname__}"]
    # Members without a docstring of their own (the slots that hold the
    # base's calls and the constructors that fill them, see
    # lorvane._analyzers) are still documented as the base's.
    defined_here = {name for klass in cls.__mro__[:cls.__mro__.index(base)]
                    for name, value in vars(klass).items()
                    if not isinstance(value, types.MemberDescriptorType)
                    and not (inspect.isfunction(value) and value.__doc__ is None)}
    parts = [class_doc, inspect.cleandoc(cls.__doc__ or "")]
    for section in _SECTIONS:
        shown = [text for name, in_section, text in members
                 if in_section == section and name not in defined_here]
        if shown:
            parts.append(f"{section}:\n" + "\n".join(shown))
    return "\n\n".join(part for part in parts if part)


def member_doc(base: type, name: str) -> str:
    """What the stubs say of member ``name`` of ``base``, one of the
    extension's classes: its signature and docstring."""
    _, members = DOCS[f"{base.__module__}.{base.__qualname__}"]
    return next(inspect.cleandoc(text) for member, _, text in members if member == name)


def document(*classes: type) -> None:
    """Sets the docstring of each class to what :func:`compose` gives."""
    for cls in classes:
        cls.__doc__ = compose(cls)
