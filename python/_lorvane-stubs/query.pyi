# Type stubs for the _lorvane.query submodule: query parsing and analysis,
# rewrite rules, the rule loader and the rule validator. Checked against the
# installed module by tests/python/test_stubs.py.
#
# List-typed parameters and setters accept any sequence; list property reads
# return a new list, typed as a read-only Sequence because changing it would
# change nothing (assign a whole list instead). Elements of record lists (clauses, rewrites, issues, ...) refer to
# the owner's stored records, so assigning to their properties changes the
# owner.

from collections.abc import Sequence
from typing import ClassVar, TypeAlias, overload

from . import Analyzer, _Pybind11Object

_Text: TypeAlias = str | bytes | bytearray

class ClauseOccur(_Pybind11Object):
    """A clause's operator: SHOULD (no prefix), MUST (+) or MUST_NOT (-)."""
    SHOULD: ClassVar[ClauseOccur]
    MUST: ClassVar[ClauseOccur]
    MUST_NOT: ClassVar[ClauseOccur]
    __members__: ClassVar[dict[str, ClauseOccur]]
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

SHOULD: ClauseOccur
MUST: ClauseOccur
MUST_NOT: ClauseOccur

class RewriteKind(_Pybind11Object):
    """The kind of a rewrite rule: CANONICAL (->, replaces the match), EQUIVALENT (=>) or EXPANSION (~>), which add an alternative."""
    CANONICAL: ClassVar[RewriteKind]
    EQUIVALENT: ClassVar[RewriteKind]
    EXPANSION: ClassVar[RewriteKind]
    __members__: ClassVar[dict[str, RewriteKind]]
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

CANONICAL: RewriteKind
EQUIVALENT: RewriteKind
EXPANSION: RewriteKind

class RewriteValidationSeverity(_Pybind11Object):
    """How bad a validation issue is: WARNING or ERROR."""
    WARNING: ClassVar[RewriteValidationSeverity]
    ERROR: ClassVar[RewriteValidationSeverity]
    __members__: ClassVar[dict[str, RewriteValidationSeverity]]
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

WARNING: RewriteValidationSeverity
ERROR: RewriteValidationSeverity

class RewriteValidationCode(_Pybind11Object):
    """What a validation issue is about: empty, no-op, conflicting, cyclic, shadowed or duplicate rules."""
    EMPTY_MATCH_TERMS: ClassVar[RewriteValidationCode]
    EMPTY_REWRITE_TERMS: ClassVar[RewriteValidationCode]
    NO_OP_CANONICAL_RULE: ClassVar[RewriteValidationCode]
    CONFLICTING_CANONICAL_TARGET: ClassVar[RewriteValidationCode]
    CANONICAL_CYCLE: ClassVar[RewriteValidationCode]
    SHADOWED_CANONICAL_RULE: ClassVar[RewriteValidationCode]
    DUPLICATE_ALTERNATIVE_RULE: ClassVar[RewriteValidationCode]
    SHADOWED_ALTERNATIVE_RULE: ClassVar[RewriteValidationCode]
    __members__: ClassVar[dict[str, RewriteValidationCode]]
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

EMPTY_MATCH_TERMS: RewriteValidationCode
EMPTY_REWRITE_TERMS: RewriteValidationCode
NO_OP_CANONICAL_RULE: RewriteValidationCode
CONFLICTING_CANONICAL_TARGET: RewriteValidationCode
CANONICAL_CYCLE: RewriteValidationCode
SHADOWED_CANONICAL_RULE: RewriteValidationCode
DUPLICATE_ALTERNATIVE_RULE: RewriteValidationCode
SHADOWED_ALTERNATIVE_RULE: RewriteValidationCode

class ParsedClause(_Pybind11Object):
    """One clause of a parsed query: operator, raw text and phrase flag."""
    @overload
    def __init__(self) -> None:
        """A clause with the given fields (all have defaults; pass them by keyword)."""
    @overload
    def __init__(
        self, occur: ClauseOccur = ..., text: _Text = "", quoted: bool = False
    ) -> None:
        """A clause with the given fields (all have defaults; pass them by keyword)."""
    @property
    def occur(self) -> ClauseOccur:
        """The clause's operator."""
    @occur.setter
    def occur(self, value: ClauseOccur, /) -> None: ...
    @property
    def text(self) -> str:
        """The clause's raw text, without operator and quotes."""
    @text.setter
    def text(self, value: _Text, /) -> None: ...
    @property
    def quoted(self) -> bool:
        """Whether the clause was a quoted phrase."""
    @quoted.setter
    def quoted(self, value: bool, /) -> None: ...

class ParsedQuery(_Pybind11Object):
    """A parsed query string: its text and its clauses."""
    @overload
    def __init__(self) -> None:
        """A parsed query with the given fields."""
    @overload
    def __init__(self, text: _Text = "", clauses: Sequence[ParsedClause] = []) -> None:
        """A parsed query with the given fields."""
    @property
    def text(self) -> str:
        """The query string."""
    @text.setter
    def text(self, value: _Text, /) -> None: ...
    @property
    def clauses(self) -> Sequence[ParsedClause]:
        """The clauses in order. A read returns a new list (read-only here) whose elements write through to this query; assign a whole list to replace the clauses."""
    @clauses.setter
    def clauses(self, value: Sequence[ParsedClause], /) -> None: ...

class RewriteDefinition(_Pybind11Object):
    """One rewrite rule: match text, rewrite text and kind."""
    @overload
    def __init__(self) -> None:
        """A rule with the given fields (kind EQUIVALENT by default)."""
    @overload
    def __init__(self, match: _Text = "", rewrite: _Text = "", kind: RewriteKind = ...) -> None:
        """A rule with the given fields (kind EQUIVALENT by default)."""
    @property
    def match(self) -> str:
        """The text a clause must analyse like for the rule to apply."""
    @match.setter
    def match(self, value: _Text, /) -> None: ...
    @property
    def rewrite(self) -> str:
        """The replacement or alternative text."""
    @rewrite.setter
    def rewrite(self, value: _Text, /) -> None: ...
    @property
    def kind(self) -> RewriteKind:
        """CANONICAL, EQUIVALENT or EXPANSION."""
    @kind.setter
    def kind(self, value: RewriteKind, /) -> None: ...

class QueryAnalysisOptions(_Pybind11Object):
    """Rules and settings of a QueryAnalyzer."""
    @overload
    def __init__(self) -> None:
        """Options with the given rules and deduplication setting."""
    @overload
    def __init__(
        self, rewrites: Sequence[RewriteDefinition] = [], deduplicate_alternatives: bool = True
    ) -> None:
        """Options with the given rules and deduplication setting."""
    @property
    def rewrites(self) -> Sequence[RewriteDefinition]:
        """The rules in order. A read returns a new list (read-only here) whose elements write through to these options; assign a whole list to replace them."""
    @rewrites.setter
    def rewrites(self, value: Sequence[RewriteDefinition], /) -> None: ...
    @property
    def deduplicate_alternatives(self) -> bool:
        """Drop alternatives equal to the clause's terms or to an earlier alternative (default True)."""
    @deduplicate_alternatives.setter
    def deduplicate_alternatives(self, value: bool, /) -> None: ...

class AnalyzedAlternative(_Pybind11Object):
    """One alternative term list of an analysed clause, with the kind of rule that produced it."""
    @overload
    def __init__(self) -> None:
        """An alternative with the given fields."""
    @overload
    def __init__(self, terms: Sequence[_Text] = [], kind: RewriteKind = ...) -> None:
        """An alternative with the given fields."""
    @property
    def terms(self) -> Sequence[str]:
        """The analysed rewrite terms. A read returns a new list (read-only here)."""
    @terms.setter
    def terms(self, value: Sequence[_Text], /) -> None: ...
    @property
    def kind(self) -> RewriteKind:
        """EQUIVALENT or EXPANSION."""
    @kind.setter
    def kind(self, value: RewriteKind, /) -> None: ...

class AnalyzedClause(_Pybind11Object):
    """One clause after analysis: operator, text, phrase flag, terms after canonical rewriting and alternatives."""
    @overload
    def __init__(self) -> None:
        """A clause with the given fields."""
    @overload
    def __init__(
        self,
        occur: ClauseOccur = ...,
        text: _Text = "",
        quoted: bool = False,
        terms: Sequence[_Text] = [],
        alternatives: Sequence[AnalyzedAlternative] = [],
    ) -> None:
        """A clause with the given fields."""
    @property
    def occur(self) -> ClauseOccur:
        """The clause's operator, as parsed."""
    @occur.setter
    def occur(self, value: ClauseOccur, /) -> None: ...
    @property
    def text(self) -> str:
        """The clause's raw text, as parsed."""
    @text.setter
    def text(self, value: _Text, /) -> None: ...
    @property
    def quoted(self) -> bool:
        """Whether the clause was a phrase, as parsed."""
    @quoted.setter
    def quoted(self, value: bool, /) -> None: ...
    @property
    def terms(self) -> Sequence[str]:
        """The analysed terms after canonical rewriting. A read returns a new list (read-only here)."""
    @terms.setter
    def terms(self, value: Sequence[_Text], /) -> None: ...
    @property
    def alternatives(self) -> Sequence[AnalyzedAlternative]:
        """Alternatives in rule order. A read returns a new list (read-only here) whose elements write through to this clause."""
    @alternatives.setter
    def alternatives(self, value: Sequence[AnalyzedAlternative], /) -> None: ...

class AnalyzedQuery(_Pybind11Object):
    """The result of query analysis: the query text and one analysed clause per parsed clause."""
    @overload
    def __init__(self) -> None:
        """An analysed query with the given fields."""
    @overload
    def __init__(self, text: _Text = "", clauses: Sequence[AnalyzedClause] = []) -> None:
        """An analysed query with the given fields."""
    @property
    def text(self) -> str:
        """The query string."""
    @text.setter
    def text(self, value: _Text, /) -> None: ...
    @property
    def clauses(self) -> Sequence[AnalyzedClause]:
        """The analysed clauses in order. A read returns a new list (read-only here) whose elements write through to this query."""
    @clauses.setter
    def clauses(self, value: Sequence[AnalyzedClause], /) -> None: ...

class ValidatedRewrite(_Pybind11Object):
    """One rule as the validator prepared it: index, definition and analysed terms."""
    @overload
    def __init__(self) -> None:
        """A validated rule with the given fields."""
    @overload
    def __init__(
        self,
        rule_index: int = 0,
        definition: RewriteDefinition = ...,
        analyzed_match_terms: Sequence[_Text] = [],
        analyzed_rewrite_terms: Sequence[_Text] = [],
    ) -> None:
        """A validated rule with the given fields."""
    @property
    def rule_index(self) -> int:
        """The rule's zero-based position in the rule list."""
    @rule_index.setter
    def rule_index(self, value: int, /) -> None: ...
    # Refers to the definition stored in this record.
    @property
    def definition(self) -> RewriteDefinition:
        """The rule; refers to the definition stored in this record."""
    @definition.setter
    def definition(self, value: RewriteDefinition, /) -> None: ...
    @property
    def analyzed_match_terms(self) -> Sequence[str]:
        """The analysed match terms. A read returns a new list (read-only here)."""
    @analyzed_match_terms.setter
    def analyzed_match_terms(self, value: Sequence[_Text], /) -> None: ...
    @property
    def analyzed_rewrite_terms(self) -> Sequence[str]:
        """The analysed rewrite terms. A read returns a new list (read-only here)."""
    @analyzed_rewrite_terms.setter
    def analyzed_rewrite_terms(self, value: Sequence[_Text], /) -> None: ...

class RewriteValidationIssue(_Pybind11Object):
    """One problem found in a rule set: severity, code, rule indices and message."""
    @overload
    def __init__(self) -> None:
        """An issue with the given fields."""
    @overload
    def __init__(
        self,
        severity: RewriteValidationSeverity = ...,
        code: RewriteValidationCode = ...,
        rule_indices: Sequence[int] = [],
        message: _Text = "",
    ) -> None:
        """An issue with the given fields."""
    @property
    def severity(self) -> RewriteValidationSeverity:
        """WARNING or ERROR."""
    @severity.setter
    def severity(self, value: RewriteValidationSeverity, /) -> None: ...
    @property
    def code(self) -> RewriteValidationCode:
        """What the issue is about."""
    @code.setter
    def code(self, value: RewriteValidationCode, /) -> None: ...
    @property
    def rule_indices(self) -> Sequence[int]:
        """Zero-based positions of the rules concerned. A read returns a new list (read-only here)."""
    @rule_indices.setter
    def rule_indices(self, value: Sequence[int], /) -> None: ...
    @property
    def message(self) -> str:
        """The issue in words."""
    @message.setter
    def message(self, value: _Text, /) -> None: ...

class RewriteValidationResult(_Pybind11Object):
    """A validation report: every rule as prepared, and the issues found."""
    def __init__(self) -> None:
        """An empty report."""
    @property
    def rewrites(self) -> Sequence[ValidatedRewrite]:
        """The prepared rules. A read returns a new list (read-only here) whose elements write through to this report."""
    @rewrites.setter
    def rewrites(self, value: Sequence[ValidatedRewrite], /) -> None: ...
    @property
    def issues(self) -> Sequence[RewriteValidationIssue]:
        """The issues found. A read returns a new list (read-only here) whose elements write through to this report."""
    @issues.setter
    def issues(self, value: Sequence[RewriteValidationIssue], /) -> None: ...
    def has_errors(self) -> bool:
        """Whether any issue has severity ERROR."""
    def has_warnings(self) -> bool:
        """Whether any issue has severity WARNING."""

class QueryParser(_Pybind11Object):
    """Splits query strings into clauses: white-space separated words, + and - operators, double-quoted phrases."""
    def __init__(self) -> None:
        """A parser (it has no settings)."""
    def parse(self, query: _Text, /) -> ParsedQuery:
        """The clauses of `query`; every string is a valid query."""

class RewriteLoader(_Pybind11Object):
    """Reads rewrite rules from rule text and rule files (with includes)."""
    def __init__(self) -> None:
        """A loader (it has no settings)."""
    def parse(self, text: _Text, /) -> list[RewriteDefinition]:
        """The rules of rule text; ValueError for malformed text or an include statement."""
    # The path's UTF-8 bytes (or the bytes given) are used as the file name;
    # path objects are not accepted.
    def load_file(self, path: _Text, /) -> list[RewriteDefinition]:
        """The rules of a rule file and the files it includes; ValueError for malformed rules or include cycles, RuntimeError for a file that cannot be opened. Takes str or bytes, not path objects."""

class RewriteValidator(_Pybind11Object):
    """Checks rule sets for empty, no-op, conflicting, cyclic, shadowed and duplicate rules. Keeps its analyzer alive."""
    def __init__(self, analyzer: Analyzer) -> None:
        """A validator preparing rules with `analyzer`."""
    @overload
    def validate(self, options: QueryAnalysisOptions, /) -> RewriteValidationResult:
        """The validation report for the rules of `options` (honouring its deduplication) or for a list of rules (deduplication on)."""
    @overload
    def validate(self, rewrites: Sequence[RewriteDefinition], /) -> RewriteValidationResult:
        """The validation report for the rules of `options` (honouring its deduplication) or for a list of rules (deduplication on)."""
    # The analyzer object given to the constructor.
    @property
    def analyzer(self) -> Analyzer:
        """The analyzer object given to the constructor."""

class QueryAnalyzer(_Pybind11Object):
    """Analyses queries: clause terms with canonical rewrites applied and alternatives from equivalent and expansion rules. Keeps its analyzer alive."""
    def __init__(self, analyzer: Analyzer, options: QueryAnalysisOptions = ...) -> None:
        """A query analyzer over `analyzer` with a copy of `options`; rules are prepared once, here."""
    def parse(self, query: _Text, /) -> ParsedQuery:
        """The parsed clauses of `query`."""
    @overload
    def analyze(self, query: _Text, /) -> AnalyzedQuery:
        """The analysed query: parses a str first; a ParsedQuery is analysed as it is."""
    @overload
    def analyze(self, query: ParsedQuery, /) -> AnalyzedQuery:
        """The analysed query: parses a str first; a ParsedQuery is analysed as it is."""
    # A copy of the options the analyzer was built with.
    @property
    def options(self) -> QueryAnalysisOptions:
        """The options the query analyzer was built with (changing them changes nothing)."""
