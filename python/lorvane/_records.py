"""The package's option records and the field view of every record.

The option classes users build (``EnglishAnalyzerOptions``,
``TermExtractionOptions`` and ``QueryAnalysisOptions``) are subclasses of the
extension module's records that add what a plain Python value has: every
field as a keyword of the constructor, equality by value and a ``repr`` that
names the fields set away from their defaults. They hold no state of their
own, so an instance goes wherever the extension's class is accepted.

:func:`fields` and :func:`plain` give the fields of any record, the
extension's or the package's, for :func:`lorvane.as_dict`, equality and
``repr``.
"""


from collections.abc import Sequence, Set
from typing import Any, ClassVar, Self, cast

import _lorvane
from _lorvane import query as _query

from . import _pickling

# The fields of each record class, in declaration order, found on first use.
_FIELDS: dict[type, tuple[str, ...]] = {}


def fields(cls: type) -> tuple[str, ...] | None:
    """The field names of a record class in declaration order (those of the
    extension class it derives from), or None for a class that is no record."""
    names = _FIELDS.get(cls)
    if names is None:
        base = next((klass for klass in cls.__mro__ if klass in _pickling.RECORD_TYPES), None)
        if base is None:
            return None
        names = tuple(name for name, value in vars(base).items() if isinstance(value, property))
        _FIELDS[cls] = names
    return names


def plain(value: object) -> object:
    """``value`` with every record in it turned into a dict of its fields;
    lists stay lists, everything else is returned as it is."""
    if isinstance(value, list):
        return [plain(item) for item in value]
    names = fields(type(value))
    if names is None:
        return value
    return {name: plain(getattr(value, name)) for name in names}


class _OptionsRecord:
    """Equality, ``repr`` and conversion shared by the option records. A
    subclass names the extension class it derives from in ``_base``.

    Options are equal to options of the same extension class (the package's
    or the extension's) with equal fields. ``repr`` is a call building equal
    options, listing the fields that differ from the defaults; a list of
    more than ten records (a large rule set) shows as ``<N items>``."""

    __slots__ = ()
    _base: ClassVar[type]
    _defaults: ClassVar[dict[str, Any] | None] = None

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, self._base):
            return NotImplemented
        return plain(self) == plain(other)

    # Options change through their properties: no hash, as for a list.
    __hash__: ClassVar[None]  # type: ignore[assignment]

    def __repr__(self) -> str:
        cls = type(self)
        if cls._defaults is None:
            cls._defaults = cast(dict[str, Any], plain(cls._base()))
        current = cast(dict[str, Any], plain(self))
        changed = ", ".join(f"{name}={_show(getattr(self, name))}"
                            for name, value in current.items() if value != cls._defaults[name])
        return f"{cls.__name__}({changed})"

    @classmethod
    def _from(cls, record: object) -> Self:
        """A new instance of ``cls`` holding the fields of ``record``, an
        instance of the extension class."""
        made = cls()
        for name in fields(cls) or ():
            setattr(made, name, getattr(record, name))
        return made


# Longer lists (rule sets of thousands of rules) show as their length.
_LONGEST_LIST = 10
_ENUM_MODULES: dict[type, str] = {_lorvane.TermCharacterPolicy: "lorvane",
                                  _query.RewriteKind: "lorvane.query"}


def _show(value: object) -> str:
    # Sets in sorted order so that a repr is the same from run to run; records
    # inside a list (rewrite rules) by their fields, enumeration members by
    # the package's name for them.
    if isinstance(value, (set, frozenset)):
        return "{" + ", ".join(repr(item) for item in sorted(value)) + "}" if value else "set()"
    if isinstance(value, list):
        if len(value) > _LONGEST_LIST:
            return f"<{len(value)} items>"
        return "[" + ", ".join(_show(item) for item in value) + "]"
    module = _ENUM_MODULES.get(type(value))
    if module is not None:
        return f"{module}.{value.name}"  # type: ignore[attr-defined]
    names = fields(type(value))
    if names is not None:
        shown = ", ".join(f"{name}={_show(getattr(value, name))}" for name in names)
        return f"{type(value).__name__}({shown})"
    return repr(value)


class EnglishAnalyzerOptions(_OptionsRecord, _lorvane.EnglishAnalyzerOptions):
    """Every field is a keyword of the constructor, and unknown keywords raise
    TypeError: ``EnglishAnalyzerOptions(ascii_folding=True, stop_words={"foo"})``.
    Two options are equal when every field is; ``repr`` shows the fields that
    differ from the defaults, as a call that builds equal options."""

    __slots__ = ()
    __module__ = "lorvane"
    _base = _lorvane.EnglishAnalyzerOptions

    def __init__(
        self,
        *,
        unicode_normalization: bool = True,
        lowercase: bool = True,
        english_possessive: bool = True,
        stop_filter: bool = True,
        stemming: bool = True,
        ascii_folding: bool = False,
        use_default_stop_words: bool = True,
        stop_words: Set[str] = frozenset(),
        stem_exclusion_set: Set[str] = frozenset(),
    ) -> None:
        super().__init__()
        self.unicode_normalization = unicode_normalization
        self.lowercase = lowercase
        self.english_possessive = english_possessive
        self.stop_filter = stop_filter
        self.stemming = stemming
        self.ascii_folding = ascii_folding
        self.use_default_stop_words = use_default_stop_words
        self.stop_words = stop_words
        self.stem_exclusion_set = stem_exclusion_set


class TermExtractionOptions(_OptionsRecord, _lorvane.TermExtractionOptions):
    """Every field is a keyword of the constructor, and unknown keywords raise
    TypeError: ``TermExtractionOptions(min_term_length=3)``. Two options are
    equal when every field is; ``repr`` shows the fields that differ from the
    defaults."""

    __slots__ = ()
    __module__ = "lorvane"
    _base = _lorvane.TermExtractionOptions

    def __init__(
        self,
        *,
        min_term_length: int = 1,
        keep_numeric_terms: bool = True,
        character_policy: _lorvane.TermCharacterPolicy = _lorvane.ANY,
    ) -> None:
        super().__init__()
        self.min_term_length = min_term_length
        self.keep_numeric_terms = keep_numeric_terms
        self.character_policy = character_policy


class QueryAnalysisOptions(_OptionsRecord, _query.QueryAnalysisOptions):
    """Both fields are keywords of the constructor (or positional, in this
    order): ``QueryAnalysisOptions(rewrites=rules, deduplicate_alternatives=False)``.
    Two options are equal when their rules and settings are; ``repr`` shows
    the fields that differ from the defaults."""

    __slots__ = ()
    __module__ = "lorvane.query"
    _base = _query.QueryAnalysisOptions

    def __init__(
        self,
        rewrites: Sequence[_query.RewriteDefinition] = (),
        deduplicate_alternatives: bool = True,
    ) -> None:
        super().__init__(list(rewrites), deduplicate_alternatives)
