"""What users see of the extension module where CPython versions could
differ: enumeration reprs and formatting, the static method's wrapper and its
help text, and the error texts of attribute access. The same suite runs
under every supported version (noxfile.py); where the interpreter words
something differently, the table below holds each version's text, so that a
new version's change shows up as a failure here rather than in a user's log.
"""

from __future__ import annotations

import pickle
import pydoc
import re
import subprocess
import sys

import pytest

from _lorvane import EnglishAnalyzer, EnglishAnalyzerOptions, TermCharacterPolicy
from _lorvane.query import ClauseOccur, RewriteKind, RewriteValidationCode, RewriteValidator


@pytest.mark.parametrize("member, name, value", [
    (TermCharacterPolicy.ASCII_ALPHABETIC, "TermCharacterPolicy.ASCII_ALPHABETIC", 2),
    (ClauseOccur.MUST_NOT, "ClauseOccur.MUST_NOT", 2),
    (RewriteKind.CANONICAL, "RewriteKind.CANONICAL", 0),
    (RewriteValidationCode.SHADOWED_ALTERNATIVE_RULE,
     "RewriteValidationCode.SHADOWED_ALTERNATIVE_RULE", 7),
])
def test_enumeration_members_print_the_same_on_every_version(member: object, name: str,
                                                             value: int) -> None:
    # The binding's enumerations are not enum.Enum subclasses, so the changes
    # that 3.12 made to enum.Enum's str() and format() do not apply: every
    # way of turning a member into text gives its qualified name.
    assert repr(member) == f"<{name}: {value}>"
    # %-formatting is one of the ways under test.
    assert str(member) == f"{member}" == format(member) == "%s" % member == name  # noqa: UP031
    assert f"{member!r}" == repr(member)
    assert repr([member]) == f"[<{name}: {value}>]"
    with pytest.raises(TypeError, match="^unsupported format string passed to _lorvane"):
        format(member, "d")
    # Members pickle by value: a copy of the same type that compares equal.
    for protocol in range(2, pickle.HIGHEST_PROTOCOL + 1):
        copy = pickle.loads(pickle.dumps(member, protocol))
        assert type(copy) is type(member) and copy == member and repr(copy) == repr(member)


def test_static_method_is_reached_through_the_class_the_instance_and_its_wrapper() -> None:
    wrapper = vars(EnglishAnalyzer)["default_stop_words"]
    assert isinstance(wrapper, staticmethod)
    words = EnglishAnalyzer.default_stop_words()
    assert "the" in words
    # Since 3.10 the wrapper itself is callable and names what it wraps.
    assert wrapper() == EnglishAnalyzer().default_stop_words() == words
    assert wrapper.__wrapped__ is EnglishAnalyzer.default_stop_words
    assert EnglishAnalyzer.default_stop_words.__name__ == "default_stop_words"
    assert EnglishAnalyzer.default_stop_words.__doc__.strip() == "default_stop_words() -> set[str]"


# How pydoc introduces a static method that the binding layer registered:
# up to 3.12 as a function "from" the binding's function record type, from
# 3.13 on as a "method of" an instance of it.
STATIC_HELP_INTRO = {
    (3, 11): r"from \S+",
    (3, 12): r"from \S+",
}.get(sys.version_info[:2], r"method of \S+ instance")


def test_help_lists_the_static_method_with_its_signature() -> None:
    text = pydoc.render_doc(EnglishAnalyzer, renderer=pydoc.plaintext)
    section = text[text.index("Static methods defined here:"):]
    lines = [line.removeprefix(" |").strip() for line in section.splitlines()[1:5]]
    lines = [line for line in lines if line]
    assert re.fullmatch(rf"default_stop_words\(\.\.\.\) {STATIC_HELP_INTRO}", lines[0]), lines
    assert lines[1] == "default_stop_words() -> set[str]", lines


# Attribute errors are worded by the interpreter. 3.13 names the property in
# the message (the binding layer's properties have an empty name, so that
# shows as '') and adds why a new attribute cannot be set.
_BEFORE_3_13 = ("property of 'RewriteValidator' object has no setter",
                "property of 'EnglishAnalyzerOptions' object has no deleter",
                "'_lorvane.EnglishAnalyzerOptions' object has no attribute 'ascii_foldng'")
NO_SETTER, NO_DELETER, NO_NEW_ATTRIBUTE = {
    (3, 11): _BEFORE_3_13,
    (3, 12): _BEFORE_3_13,
}.get(sys.version_info[:2], (
    "property '' of 'RewriteValidator' object has no setter",
    "property '' of 'EnglishAnalyzerOptions' object has no deleter",
    "'_lorvane.EnglishAnalyzerOptions' object has no attribute 'ascii_foldng' and no __dict__ "
    "for setting new attributes"))


def test_attribute_errors_as_each_version_words_them() -> None:
    validator = RewriteValidator(EnglishAnalyzer())
    with pytest.raises(AttributeError) as error:
        validator.analyzer = EnglishAnalyzer()  # type: ignore[misc]
    assert str(error.value) == NO_SETTER
    options = EnglishAnalyzerOptions()
    with pytest.raises(AttributeError) as error:
        del options.ascii_folding
    assert str(error.value) == NO_DELETER
    # A misspelt option name is refused, not stored as a new attribute.
    with pytest.raises(AttributeError) as error:
        options.ascii_foldng = True  # type: ignore[attr-defined]
    assert str(error.value) == NO_NEW_ATTRIBUTE
    with pytest.raises(AttributeError, match="^'_lorvane.EnglishAnalyzerOptions' object has no "
                                             "attribute 'ascii_foldng'$"):
        _ = options.ascii_foldng  # type: ignore[attr-defined]


def test_errors_raised_by_the_binding_layer_read_the_same_on_every_version() -> None:
    with pytest.raises(TypeError) as error:
        EnglishAnalyzer().analyze_terms(1)  # type: ignore[arg-type]
    assert str(error.value).splitlines()[:2] == [
        "analyze_terms(): incompatible function arguments. The following argument types are "
        "supported:",
        "    1. (self: _lorvane.EnglishAnalyzer, arg0: str) -> list[str]"]
    # In a new interpreter: importing the lorvane package (as other tests in
    # this process do) registers pickling for the extension's classes.
    code = ("import pickle, sys, _lorvane\n"
            "try:\n"
            "    pickle.dumps(_lorvane.EnglishAnalyzerOptions())\n"
            "except TypeError as error:\n"
            "    print(error)\n"
            "assert 'lorvane' not in sys.modules\n")
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            check=True)
    assert result.stdout == "cannot pickle '_lorvane.EnglishAnalyzerOptions' object\n"
    with pytest.raises(TypeError, match="^'<' not supported between instances of "
                                        "'_lorvane.TermCharacterPolicy' and "
                                        "'_lorvane.TermCharacterPolicy'$"):
        _ = TermCharacterPolicy.ANY < TermCharacterPolicy.ALPHABETIC  # type: ignore[operator]

