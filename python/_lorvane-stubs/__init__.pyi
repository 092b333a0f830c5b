# Type stubs for the _lorvane extension module (top level: tokens, analyzers
# and term extraction). Checked against the installed module by
# tests/python/test_stubs.py.
#
# Text parameters take a str (passed as UTF-8) or bytes-like objects (passed
# unchanged); text results are always str. The extension module carries no
# docstrings; the ones here are what an IDE shows.

from collections.abc import Set
from typing import ClassVar, TypeAlias, overload, type_check_only

from . import query as query

_Text: TypeAlias = str | bytes | bytearray

# Every bound class derives from the binding system's base object type, whose
# metaclass is a subclass of type (pybind11_builtins.pybind11_object and
# pybind11_type at runtime). Neither is importable under a public name.
@type_check_only
class _Pybind11Type(type): ...

@type_check_only
class _Pybind11Object(metaclass=_Pybind11Type): ...

class Token(_Pybind11Object):
    """One token of an analysed text. Instances come only from EnglishAnalyzer.analyze."""
    @property
    def text(self) -> str:
        """The token's text (UTF-8 decoded), after the analyzer's filters."""
    @property
    def start_offset(self) -> int:
        """Where the token starts, in UTF-16 code units into the analysed text."""
    @property
    def end_offset(self) -> int:
        """Where the token ends (exclusive), in UTF-16 code units into the analysed text."""
    @property
    def position(self) -> int:
        """The token's position: the running sum of the increments minus one."""
    @property
    def position_increment(self) -> int:
        """1, plus one for every removed token (such as a stop word) just before it."""
    @property
    def keyword(self) -> bool:
        """True when the token is protected from stemming (a stem exclusion word)."""

class TermCharacterPolicy(_Pybind11Object):
    """Character test applied to every extracted term: ANY (no test), ALPHABETIC (every code point a letter) or ASCII_ALPHABETIC (every byte A-Z or a-z)."""
    ANY: ClassVar[TermCharacterPolicy]
    ALPHABETIC: ClassVar[TermCharacterPolicy]
    ASCII_ALPHABETIC: ClassVar[TermCharacterPolicy]
    __members__: ClassVar[dict[str, TermCharacterPolicy]]
    def __init__(self, value: int) -> None:
        """The member with this value (an int within 32 bits); a value without a member gives an instance named "???"."""
    @property
    def name(self) -> str:
        """The member's name."""
    @property
    def value(self) -> int:
        """The member's integer value."""
    def __eq__(self, other: object, /) -> bool:
        """True for a member of the same enumeration with the same value; False against anything else, plain ints included."""
    def __ne__(self, other: object, /) -> bool:
        """The negation of ==."""
    def __hash__(self, /) -> int:
        """The hash of the value."""
    def __int__(self, /) -> int:
        """The value."""
    def __index__(self, /) -> int:
        """The value, so that members convert with operator.index()."""
    def __getstate__(self, /) -> int:
        """The value: members pickle by value."""
    def __setstate__(self, state: int, /) -> None:
        """Restores a member from its value (unpickling)."""

ANY: TermCharacterPolicy
ALPHABETIC: TermCharacterPolicy
ASCII_ALPHABETIC: TermCharacterPolicy

class Analyzer(_Pybind11Object):
    """The abstract analyzer: the parameter type of TermExtractor, QueryAnalyzer and RewriteValidator. No constructor."""

class EnglishAnalyzerOptions(_Pybind11Object):
    """Options of an EnglishAnalyzer: a plain record; construct the default and assign properties."""
    def __init__(self) -> None:
        """The default options: every stage on except ASCII folding, the default stop words."""
    @property
    def unicode_normalization(self) -> bool:
        """NFKC-normalise tokens, word lists and normalize() (default True)."""
    @unicode_normalization.setter
    def unicode_normalization(self, value: bool, /) -> None: ...
    @property
    def lowercase(self) -> bool:
        """Lower-case tokens, word lists and normalize() (default True)."""
    @lowercase.setter
    def lowercase(self, value: bool, /) -> None: ...
    @property
    def english_possessive(self) -> bool:
        """Remove a final 's from tokens and word lists (default True)."""
    @english_possessive.setter
    def english_possessive(self, value: bool, /) -> None: ...
    @property
    def stop_filter(self) -> bool:
        """Remove stop words at all (default True)."""
    @stop_filter.setter
    def stop_filter(self, value: bool, /) -> None: ...
    @property
    def stemming(self) -> bool:
        """Porter-stem tokens not marked keyword (default True)."""
    @stemming.setter
    def stemming(self, value: bool, /) -> None: ...
    @property
    def ascii_folding(self) -> bool:
        """Fold to ASCII after stemming, also in normalize() (default False)."""
    @ascii_folding.setter
    def ascii_folding(self, value: bool, /) -> None: ...
    @property
    def use_default_stop_words(self) -> bool:
        """With stop_filter, use the 33 default stop words and ignore stop_words (default True)."""
    @use_default_stop_words.setter
    def use_default_stop_words(self, value: bool, /) -> None: ...
    # Reads return a new set, typed read-only so that mutating one (which
    # would change nothing) is a type error; assign a whole set instead.
    @property
    def stop_words(self) -> Set[str]:
        """Custom stop words, used when use_default_stop_words is False. A read returns a new set (read-only here): assign a whole set to change it."""
    @stop_words.setter
    def stop_words(self, value: Set[str], /) -> None: ...
    @property
    def stem_exclusion_set(self) -> Set[str]:
        """Words marked keyword and never stemmed. A read returns a new set (read-only here): assign a whole set to change it."""
    @stem_exclusion_set.setter
    def stem_exclusion_set(self, value: Set[str], /) -> None: ...

class EnglishAnalyzer(Analyzer):
    """The English analysis chain: ICU word tokenizer, NFKC, possessive removal, lower-casing, stop words, keyword marking, Porter stemming and optional ASCII folding. Immutable."""
    @overload
    def __init__(self) -> None:
        """An analyzer with default options, or with a copy of `options`."""
    @overload
    def __init__(self, options: EnglishAnalyzerOptions, /) -> None:
        """An analyzer with default options, or with a copy of `options`."""
    def analyze(self, text: _Text, /) -> list[Token]:
        """The tokens of `text`, with offsets, positions and keyword flags."""
    def analyze_terms(self, text: _Text, /) -> list[str]:
        """The texts of the tokens of `text`, in order, duplicates kept."""
    def analyze_term(self, text: _Text, /) -> str | None:
        """The text of the first token of `text`, or None when there is none."""
    def analyze_to_string(self, text: _Text, separator: _Text = " ") -> str:
        """The terms of `text` joined with `separator`; "" without terms."""
    def normalize(self, text: _Text, /) -> str:
        """The whole text NFKC-normalised, lower-cased and folded per the options; nothing is removed."""
    @staticmethod
    def default_stop_words() -> set[str]:
        """A new set holding the 33 default English stop words."""

class TermExtractionOptions(_Pybind11Object):
    """Options of a TermExtractor: a plain record; construct the default and assign properties."""
    def __init__(self) -> None:
        """The default options: minimum length 1, numeric terms kept, character policy ANY."""
    @property
    def min_term_length(self) -> int:
        """Minimum term length in code points; a TermExtractor refuses 0 (default 1)."""
    @min_term_length.setter
    def min_term_length(self, value: int, /) -> None: ...
    @property
    def keep_numeric_terms(self) -> bool:
        """Keep terms made only of decimal digits (default True)."""
    @keep_numeric_terms.setter
    def keep_numeric_terms(self, value: bool, /) -> None: ...
    @property
    def character_policy(self) -> TermCharacterPolicy:
        """The character test every term must pass (default ANY)."""
    @character_policy.setter
    def character_policy(self, value: TermCharacterPolicy, /) -> None: ...

class TermExtractor(_Pybind11Object):
    """Filters an analyzer's terms by length, numeric content and character class. Keeps its analyzer alive."""
    def __init__(self, analyzer: Analyzer, options: TermExtractionOptions = ...) -> None:
        """An extractor over `analyzer` with a copy of `options`; ValueError when min_term_length is 0."""
    def extract(self, text: _Text, /) -> list[str]:
        """The analysed terms of `text` that pass the filters, in order, duplicates kept."""
    def extract_one(self, text: _Text, /) -> str | None:
        """The first analysed term of `text` that passes the filters, or None."""
    def extract_joined(self, text: _Text, separator: _Text = " ") -> str:
        """extract(text) joined with `separator`; "" without terms."""
