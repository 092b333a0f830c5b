"""From an analysed query to search results, independent of the search engine.

:func:`build_query_tree` turns an :class:`~lorvane.query.AnalyzedQuery` into a
:class:`QueryTree`, the boolean query a search engine runs. The engine
adapters (:mod:`lorvane.sqlite`, :mod:`lorvane.tantivy`) translate the same
tree, so a query means the same thing in every engine. The rules:

* A clause becomes a :class:`Clause`: a disjunction of :class:`TermSequence`
  objects, first the clause's own terms, then each alternative that the
  rewrite rules attached (equivalents and expansions alike). A document
  matches the clause when it matches any of them.
* A sequence of two or more terms is a phrase: the terms must occur next to
  each other, in order, in the document's analysed terms. This holds whether
  the clause was quoted (``"new york"``), a single word that the analyzer
  split (``wi-fi`` gives ``wi fi``) or rewritten by a canonical rule
  (``nyc -> new york``), since the parser already makes every unquoted word a
  clause of its own. (The search indexes then read a plain split word as
  its words apart; see :class:`QueryRules`.) Stop words are removed from documents and queries alike,
  so ``"cat in the hat"`` is the phrase ``cat hat`` and also matches "cat on
  the hat".
* ``MUST`` clauses must all match. ``SHOULD`` clauses next to a ``MUST``
  clause are optional: they only raise the rank of documents that match them.
  Without ``MUST`` clauses, a document must match at least one ``SHOULD``
  clause.
* A document that matches any sequence of a ``MUST_NOT`` clause, alternatives
  included, is excluded: with ``tv => television``, ``-tv`` also excludes
  documents about television.
* A clause that analyses to no terms (stop words only, punctuation only:
  ``+the``, ``-of``) is dropped, whatever its operator: it neither matches
  nor excludes anything.
* A query with ``MUST_NOT`` clauses and no positive clause left matches every
  document except the excluded ones, all with the same score, in index
  order (``-computer``).
* A query with no clause left (empty, or stop words only) matches nothing.
* Repeated sequences within a clause are kept once (the first one, with its
  kind), so that a rule set without alternative deduplication does not count
  the same phrase twice in the rank; repeated clauses (the same operator and
  sequences: ``cat cats``; with rules, also the same words as analysed
  without them, which :class:`QueryRules` searches too) are kept once too,
  with the number of times they
  were written (:attr:`Clause.count`, at most :data:`MAX_REPEAT`) for the
  rank, which counts a word written twice twice as the peers do; a query may
  hold at most :data:`MAX_CLAUSES` different clauses.
* A word ending in ``*`` right after a letter or digit (``connect*``, not
  quoted) is a prefix: it matches
  every analysed term that starts with the word, analysed without stemming
  and stop-word removal (:meth:`QueryRules.prefix_clause`); rules do not
  apply to it. Quoted, ``"connect*"`` is the word ``connect``, and so is a
  word whose prefix would be shorter than :data:`MIN_PREFIX` (``a*``, or
  ``*`` alone, which is no word at all): text pasted into a search box, such
  as ``x * y``, searches rather than fails.
* Expansions (``~>`` rules) are broader than what was asked for: they match
  like any alternative but weigh half as much in the rank
  (:attr:`TermSequence.weight`), so a document holding the words of the
  query ranks above one that only holds an expansion.

Before parsing, the adapters read dashes that cannot be meant as exclusions
as punctuation (:func:`prepare_query_text`): a dash standing alone (``PEP 492
- Coroutines``) is dropped, and option names (``--plugin``; one dash before one
letter or digit, a doubled letter or a letter and a digit: ``-f``, ``-ff``,
``-O2``) become plain words, and so does a dash before a word right after
a stop word, which reads as an option name, not as an exclusion (``race
conditions with -exec``, ``with -print and -print0``). A dash before any other
word (``-tv``, ``cat -computer``) excludes it, as the parser reads it;
quoted text is left as it is.

Terms are unified where the bridge builds them (:func:`unify_term`): the
typographic apostrophe is the ASCII one, so ``doesn’t`` and ``doesn't`` are
one term in documents and queries alike. Compound terms that the analyzer
keeps whole (``os.path.join``, ``capture_output``, ``distutils.dep_util``)
are also indexed by their parts (:class:`CompoundParts`), so that ``path
join`` finds a document saying ``os.path.join``. In an unquoted ``MUST`` or
``SHOULD`` clause, a compound is searched as the phrase of its parts, so
``os.path`` also finds ``os.path.join`` (and "os path"); quoted or excluded,
it is the whole term, which finds only the compound.

The module also holds what the adapters share: the :class:`Hit` record, the
highlighting of hits from lorvane's own token offsets, and the record of
analyzer options that an index stores so that queries are analysed as its
documents were.
"""

from __future__ import annotations

import bisect
import dataclasses
import itertools
import operator
import re
import unicodedata
from collections.abc import Callable, Iterable, Iterator, Mapping, Sequence
from dataclasses import dataclass, field
from typing import Any, Self, TypeVar

import _lorvane
from _lorvane import query as _query

from . import _native
from ._input import check_text, refuse_surrogates

_T = TypeVar("_T")

__all__ = [
    "EXPANSION_WEIGHT",
    "MAX_CLAUSES",
    "MAX_REPEAT",
    "MIN_PREFIX",
    "CanonicalRules",
    "Clause",
    "CompoundParts",
    "Highlighter",
    "Hit",
    "QueryRules",
    "QueryTree",
    "TermSequence",
    "build_query_tree",
    "highlight_spans",
    "highlight_text",
    "make_snippet",
    "options_from_record",
    "options_record",
    "prepare_query_text",
    "rules_from_record",
    "rules_record",
    "unify_term",
    "utf16_to_str_offsets",
]


# ---------------------------------------------------------------------------
# The query tree

EXPANSION_WEIGHT = 0.5


@dataclass(frozen=True)
class TermSequence:
    """Analysed terms that must occur in order, next to each other.

    ``kind`` is None for a clause's own terms, otherwise the kind of the rule
    that produced them (``EQUIVALENT`` or ``EXPANSION``). With ``prefix``,
    the last term is a prefix: any term that starts with it takes its place.
    """

    terms: tuple[str, ...]
    kind: _query.RewriteKind | None = None
    prefix: bool = False

    @property
    def is_phrase(self) -> bool:
        """True for two terms or more, False for a single term."""
        return len(self.terms) > 1

    @property
    def weight(self) -> float:
        """The sequence's weight in the rank relative to the clause's own
        terms: 1.0, or :data:`EXPANSION_WEIGHT` for an expansion."""
        return EXPANSION_WEIGHT if self.kind == _query.RewriteKind.EXPANSION else 1.0


@dataclass(frozen=True)
class Clause:
    """One query clause: matched when any of its sequences is (never empty).

    ``count`` is how many times the query wrote it (up to
    :data:`MAX_REPEAT`): each time adds to the rank of the documents it
    matches, as a repeated word does in the engines' own query languages.
    """

    text: str
    quoted: bool
    sequences: tuple[TermSequence, ...]
    count: int = 1


@dataclass(frozen=True)
class QueryTree:
    """A boolean query in three groups; see the module documentation."""

    text: str = ""
    must: tuple[Clause, ...] = ()
    should: tuple[Clause, ...] = ()
    must_not: tuple[Clause, ...] = ()

    @property
    def is_empty(self) -> bool:
        """True when no clause is left: the query matches nothing."""
        return not (self.must or self.should or self.must_not)

    @property
    def is_negative_only(self) -> bool:
        """True when the query only excludes: it matches every other document."""
        return not (self.must or self.should) and bool(self.must_not)

    @property
    def required(self) -> tuple[Clause, ...]:
        """The positive clauses that decide whether a document matches: the
        ``MUST`` clauses, or without them the ``SHOULD`` clauses, of which one
        must match."""
        return self.must or self.should

    @property
    def ranking_only(self) -> tuple[Clause, ...]:
        """``SHOULD`` clauses next to ``MUST`` clauses: they raise the rank of
        the documents that match them and decide nothing."""
        return self.should if self.must else ()

    def positive_sequences(self) -> list[TermSequence]:
        """Every sequence of the ``MUST`` and ``SHOULD`` clauses, once each,
        in clause order: what a hit is ranked and highlighted by. A prefix
        sequence (``cat*``) is another sequence than the same terms without
        the prefix (``cat``)."""
        seen: set[tuple[tuple[str, ...], bool]] = set()
        result = []
        for clause in (*self.must, *self.should):
            for sequence in clause.sequences:
                if (sequence.terms, sequence.prefix) not in seen:
                    seen.add((sequence.terms, sequence.prefix))
                    result.append(sequence)
        return result


def _clause(clause: _query.AnalyzedClause) -> Clause | None:
    sequences: list[TermSequence] = []
    seen: set[tuple[str, ...]] = set()
    candidates: list[tuple[Sequence[str], _query.RewriteKind | None]] = [(clause.terms, None)]
    candidates += [(alternative.terms, alternative.kind) for alternative in clause.alternatives]
    for terms, kind in candidates:
        # The analyzer never returns an empty term; an empty string would
        # stand for no text at all and is left out like one.
        key = tuple(unify_term(term) for term in terms if term)
        if key and key not in seen:
            seen.add(key)
            sequences.append(TermSequence(key, kind))
    if not sequences:
        return None
    return Clause(clause.text, clause.quoted, tuple(sequences))


# The fewest characters a prefix (``word*``) may have.
MIN_PREFIX = 2

# The most clauses a query may have, once repeated clauses are merged.
MAX_CLAUSES = 1024

# The most times a repeated clause counts in the rank; more repetitions
# count as this many, so that a query's cost stays bounded by its number of
# different clauses.
MAX_REPEAT = 4


def _is_prefix(text: str) -> bool:
    """True for a word ending in ``*`` right after a letter or digit
    (``conn*``, ``wi-fi*``); ``Rules-*`` or ``*`` alone is ordinary text."""
    return text.endswith("*") and text.rstrip("*")[-1:].isalnum()


def check_clause_count(count: int) -> None:
    """Raises ValueError, saying the limit, when a query has more than
    :data:`MAX_CLAUSES` different clauses."""
    if count > MAX_CLAUSES:
        raise ValueError(f"the query has {count} different clauses; "
                         f"at most {MAX_CLAUSES} are allowed")


def build_query_tree(query: _query.AnalyzedQuery) -> QueryTree:
    """The query tree of an analysed query (rules in the module documentation).

    Clauses keep their order within each group; a clause with the operator
    and the sequences of an earlier one is not repeated but counted in the
    earlier one's ``count`` (``cat cats cat`` is one clause of count 3). The
    analysed query is only read; any ``AnalyzedQuery``, also one built field
    by field, is accepted. Raises ValueError when more than
    :data:`MAX_CLAUSES` different clauses are left.
    """
    return _query_tree(query, None)


def _query_tree(query: _query.AnalyzedQuery,
                own_words: Callable[[str], tuple[str, ...]] | None) -> QueryTree:
    """:func:`build_query_tree`; with ``own_words`` (a clause's text to its
    words as analysed without rules), clauses are repeats only when their
    own words are the same too, as rules may rewrite different words alike
    (``colour color`` with ``colour -> color``) and each clause is also
    searched by its own words (:func:`with_index_rules`)."""
    groups: dict[Any, list[Clause]] = {
        _query.ClauseOccur.MUST: [],
        _query.ClauseOccur.SHOULD: [],
        _query.ClauseOccur.MUST_NOT: [],
    }
    # (operator, sequences[, own words]) -> index of the clause in its group
    seen: dict[tuple[Any, ...], int] = {}
    for analyzed in query.clauses:
        clause = _clause(analyzed)
        if clause is None:
            continue
        group = groups[analyzed.occur]
        key: tuple[Any, ...] = (analyzed.occur, clause.sequences)
        if own_words is not None:
            key += (own_words(clause.text),)
        at = seen.setdefault(key, len(group))
        if at == len(group):
            group.append(clause)
        elif group[at].count < MAX_REPEAT:
            group[at] = dataclasses.replace(group[at], count=group[at].count + 1)
    check_clause_count(len(seen))
    return QueryTree(
        text=query.text,
        must=tuple(groups[_query.ClauseOccur.MUST]),
        should=tuple(groups[_query.ClauseOccur.SHOULD]),
        must_not=tuple(groups[_query.ClauseOccur.MUST_NOT]),
    )


# ---------------------------------------------------------------------------
# Query text, term unification and compound parts

def unify_term(term: str) -> str:
    """The term as the index stores it: the typographic apostrophe (U+2019)
    written as the ASCII one."""
    return term.replace("\u2019", "'")


# One pattern over the whole text, so that each alternative sees what stands
# around it; quoted text is matched first and kept as it is.
_DASHES = re.compile(
    # quoted text, up to the closing quote or the end of the text
    r'(?P<quoted>"[^"]*(?:"|$))'
    # one or more dashes standing alone between white space or the text's ends
    r"|(?P<lone>(?<!\S)[-\u2010-\u2015]+(?!\S))"
    # two dashes or more before a word: a long option name
    r"|(?<!\S)(?P<long>\+?)-{2,}(?=[^\s\-\u2010-\u2015])"
    # one dash before a short option and nothing else: one letter or digit
    # (-f), a doubled letter (-ff, -vv) or a letter and a digit (-O2, -j4);
    # other short words (-tv) stay exclusions
    r"|(?<!\S)(?P<short>\+?)-(?=(?:[^\W_]|(?P<letter>[^\W\d_])(?P=letter)|[^\W\d_]\d)"
    r"(?![^\s\"]))"
    # one dash before any other word: an exclusion, or an option name when
    # a stop word stands right before it (see prepare_query_text)
    r"|(?<!\S)-(?=[^\W_])")
# The word right before a dash, and the white space between them.
_WORD_BEFORE = re.compile(r"(?<![^\s\"])([^\W\d_]+)\s+$")


def _dash(match: re.Match[str], stop_word: Callable[[str], bool] | None) -> str:
    if match.group("quoted") is not None:
        return match.group("quoted")
    if match.group("lone") is not None:
        return " "
    if match.group("long") is not None:
        return match.group("long")
    if match.group("short") is not None:
        return match.group("short")
    if stop_word is not None:
        start = match.start()
        before = _WORD_BEFORE.search(match.string, max(0, start - 64), start)
        if before is not None and stop_word(before.group(1)):
            return ""
    return "-"


def prepare_query_text(text: str, stop_word: Callable[[str], bool] | None = None) -> str:
    """The query text with the dashes that are punctuation or option names
    taken out of the parser's reach (rules in the module documentation);
    quoted text is returned unchanged.

    With ``stop_word``, a test of a word, a dash before a word right after
    a word it accepts is an option name too (``with -exec``, ``and
    -print0``): nobody excludes a word by writing it after a stop word.
    """
    if "-" not in text and not any("\u2010" <= c <= "\u2015" for c in text):
        return text
    return _DASHES.sub(lambda match: _dash(match, stop_word), text)


# The words of a compound as written: runs of letters, digits and
# apostrophes (which the analyzer reads in its words: "path's" is "path").
_SPLIT = re.compile(r"(?:[^\W_]|['\u2019])+")


def _written_words(written: str) -> list[str]:
    """The words of a compound written ``written``: the runs of _SPLIT, each
    with the combining marks that follow it (``cafe`` and U+0301 are the
    word ``café`` written decomposed)."""
    if written.isascii():
        return _SPLIT.findall(written)
    words: list[str] = []
    word: list[str] = []
    for character in written:
        if (character.isalnum() or character in "'\u2019"
                or (word and unicodedata.category(character)[0] == "M")):
            word.append(character)
        elif word:
            words.append("".join(word))
            word = []
    if word:
        words.append("".join(word))
    return words


class CompoundParts:
    """The parts of compound terms, analysed as words of their own.

    A term (:meth:`is_candidate`) is compound when its token's text as
    written (its span in the analysed text, before the analyzer normalises
    it) splits at characters other than letters, digits and apostrophes
    (``.``, ``_``, ``:``, ``/``, ...; a combining mark stays in the word it
    follows) into two words or more, at least one of them longer than one
    character and not all digits (``os.path.join``, ``dep_util``; not
    ``3.14`` nor ``u.s.a``). Its parts are what the
    analyzer makes of those words written apart (stemmed, stop words
    removed, a final 's dropped, apostrophes unified), exactly as the words
    alone give: the parts of ``email.parser`` are ``email parser``, not
    those of its term ``email.pars``, which the analyzer stems as one word.
    ``doesn't`` and other apostrophe forms are not split. Results are
    cached per written text (up to ``cache_size`` of them).
    """

    def __init__(self, analyzer: _lorvane.EnglishAnalyzer, cache_size: int = 100_000) -> None:
        self._analyzer = analyzer
        self._cache: dict[str, tuple[str, ...]] = {}
        self._cache_size = cache_size
        self._native: Any = None

    @property
    def analyzer(self) -> _lorvane.EnglishAnalyzer:
        """The analyzer that makes the parts."""
        return self._analyzer

    def native(self) -> Any:
        """The same parts made by lorvane._native (for highlighting), with a
        cache of their own; made when first asked for."""
        if self._native is None:
            self._native = _native.CompoundParts(self._analyzer)
        return self._native

    @staticmethod
    def is_candidate(term: str) -> bool:
        """True when ``term`` may have parts (a cheap test before :meth:`parts`)."""
        return not term.isalnum() and "'" not in term and "\u2019" not in term

    def parts(self, term: str, written: str | None = None) -> tuple[str, ...]:
        """The analysed parts of ``term``, the term of a token written
        ``written`` (the term itself when not given, as for the rewrite of a
        rule); () for a term that is not compound."""
        if not self.is_candidate(term):
            return ()
        if written is None:
            written = term
        cached = self._cache.get(written)
        if cached is not None:
            return cached
        result: tuple[str, ...] = ()
        words = _written_words(written)
        if len(words) > 1 and any(len(word) > 1 and not word.isdigit() for word in words):
            result = tuple(unify_term(token.text)
                           for token in self._analyzer.analyze(" ".join(words)))
            if len(result) < 2 and result == (term,):
                result = ()
        if len(self._cache) >= self._cache_size:
            self._cache.clear()
        self._cache[written] = result
        return result

    def of_text(self, text: str, terms: Sequence[str],
                tokens: Sequence[_lorvane.Token] | None = None) -> list[tuple[str, ...]]:
        """The parts of each of ``terms`` (unified), the analysed terms of
        ``text``, in order: () for a term that is not compound. ``tokens``
        are the analyzer's tokens of ``text`` when the caller has them; they
        are made when a term may be compound. Terms that are not the tokens'
        (another count) get the parts of the terms as written."""
        result: list[tuple[str, ...]] = [()] * len(terms)
        candidates = [index for index, term in enumerate(terms) if self.is_candidate(term)]
        if not candidates:
            return result
        if tokens is None:
            tokens = self._analyzer.analyze(text)
        if len(tokens) != len(terms):
            for index in candidates:
                result[index] = self.parts(terms[index])
            return result
        offsets = utf16_to_str_offsets(text)
        for index in candidates:
            start, end = tokens[index].start_offset, tokens[index].end_offset
            if offsets is not None:
                start, end = offsets[min(start, len(offsets) - 1)], offsets[min(end, len(offsets) - 1)]
            result[index] = self.parts(terms[index], text[start:end])
        return result


# ---------------------------------------------------------------------------
# Rules in the index

_KINDS = {"CANONICAL": _query.RewriteKind.CANONICAL,
          "EQUIVALENT": _query.RewriteKind.EQUIVALENT,
          "EXPANSION": _query.RewriteKind.EXPANSION}


def rules_record(rules: Iterable[_query.RewriteDefinition]) -> list[list[str]]:
    """The rules as a JSON-ready list of [kind, match, rewrite] lists, in
    their order."""
    return [[rule.kind.name, rule.match, rule.rewrite] for rule in rules]


def rules_from_record(record: Any) -> list[_query.RewriteDefinition]:
    """The rules that :func:`rules_record` recorded.

    Raises ValueError when the record is not a list of such lists.
    """
    if not isinstance(record, list):
        raise ValueError("the rules are not a list")
    rules = []
    for item in record:
        if (not isinstance(item, list) or len(item) != 3
                or not all(isinstance(field, str) for field in item) or item[0] not in _KINDS):
            raise ValueError("a rule is not a [kind, match, rewrite] list")
        rules.append(_query.RewriteDefinition(match=item[1], rewrite=item[2], kind=_KINDS[item[0]]))
    return rules


def check_rules(index: str, stored: list[list[str]], given: list[list[str]] | None) -> None:
    """Raises ValueError, saying how to rebuild, when ``given`` (a record of
    the rules asked for, or None for none) is not ``stored``."""
    if given is None or given == stored:
        return
    raise ValueError(
        f"{index} was indexed with other rules ({len(stored)} rules): documents are "
        "indexed with their index's rules, so search it without rules to use its own, "
        "or rebuild it with these rules into a new index "
        "(lorvane index NEW_DB --rules FILE ...)")


# A canonical rule may rewrite into the match of another; applying the rules
# again to what they gave stops after this many rounds (a cycle, which the
# rule validator reports, would never stop).
_MAX_ROUNDS = 8


class CanonicalRules:
    """The canonical rules of a rule set, applied to runs of terms anywhere
    in a term list (documents and query phrases), where the query analyzer
    applies them to whole clauses.

    A rule's match and rewrite are analysed with the index's analyzer, so
    ``t-shirt -> tee`` rewrites the terms ``t shirt`` into ``tee``. At each
    place the longest match wins; what a rule gives is not matched again in
    the same round, and rounds repeat (up to eight) while something changes,
    so chains of rules (``nyc -> new york``, ``new york -> big apple``) end
    where the query analyzer's end. Equivalent and expansion rules are not
    applied to documents: they add alternatives to queries only.
    """

    def __init__(self, analyzer: _lorvane.EnglishAnalyzer,
                 rules: Iterable[_query.RewriteDefinition]) -> None:
        self._rewrites: dict[tuple[str, ...], tuple[str, ...]] = {}
        for rule in rules:
            if rule.kind != _query.RewriteKind.CANONICAL:
                continue
            match = tuple(unify_term(token.text) for token in analyzer.analyze(rule.match))
            rewrite = tuple(unify_term(token.text) for token in analyzer.analyze(rule.rewrite))
            if match and rewrite and match != rewrite:
                # The first rule for a match wins, as in the query analyzer.
                self._rewrites.setdefault(match, rewrite)
        self._longest = max((len(match) for match in self._rewrites), default=0)
        self._firsts = {match[0] for match in self._rewrites}

    def __bool__(self) -> bool:
        return bool(self._rewrites)

    @property
    def longest(self) -> int:
        """The number of terms of the longest match (0 without rules)."""
        return self._longest

    @property
    def firsts(self) -> set[str]:
        """The first terms of the matches (a new set)."""
        return set(self._firsts)

    @property
    def terms(self) -> set[str]:
        """Every term of every match (a new set): no rule rewrites a run of
        terms that holds any other term."""
        return {term for match in self._rewrites for term in match}

    def _round(self, terms: Sequence[str],
               sources: Sequence[tuple[int, int]]) -> tuple[list[str], list[tuple[int, int]]] | None:
        out: list[str] = []
        out_sources: list[tuple[int, int]] = []
        changed = False
        index = 0
        count = len(terms)
        while index < count:
            if terms[index] in self._firsts:
                for size in range(min(self._longest, count - index), 0, -1):
                    rewrite = self._rewrites.get(tuple(terms[index:index + size]))
                    if rewrite is not None:
                        span = (sources[index][0], sources[index + size - 1][1])
                        out += rewrite
                        out_sources += [span] * len(rewrite)
                        index += size
                        changed = True
                        break
                else:
                    out.append(terms[index])
                    out_sources.append(sources[index])
                    index += 1
            else:
                out.append(terms[index])
                out_sources.append(sources[index])
                index += 1
        return (out, out_sources) if changed else None

    def apply(self, terms: Sequence[str]) -> tuple[list[str], list[tuple[int, int]]] | None:
        """The rewritten terms, each with the (first, last) indices of the
        terms of ``terms`` it stands for; None when no rule applies."""
        if not self._rewrites or not any(term in self._firsts for term in terms):
            return None
        current: Sequence[str] = terms
        sources: list[tuple[int, int]] = [(index, index) for index in range(len(terms))]
        result = None
        for _ in range(_MAX_ROUNDS):
            step = self._round(current, sources)
            if step is None:
                break
            current, sources = step
            result = step
        return result

    def rewrite(self, terms: Sequence[str]) -> tuple[str, ...]:
        """The rewritten terms, or ``terms`` when no rule applies."""
        applied = self.apply(terms)
        return tuple(terms) if applied is None else tuple(applied[0])


def with_index_rules(tree: QueryTree, analyzer: _lorvane.EnglishAnalyzer,
                     canonical: CanonicalRules | None) -> QueryTree:
    """The tree with what makes a search with rules find every document that
    the search without them finds, and the documents that the rules
    rewrote:

    * each clause gets its own words as analysed without rules as an
      alternative (a canonical rule replaced them: ``t-shirt`` still finds
      documents saying t-shirt where ``t-shirt -> tee`` gave ``tee``);
    * each sequence that holds a canonical rule's match anywhere gets the
      rewritten sequence as an alternative of the same kind (``"nyc pizza"``
      also finds what the index holds as ``new york pizza``).
    """
    def extend(clause: Clause) -> Clause:
        sequences = list(clause.sequences)
        seen = {sequence.terms for sequence in sequences}
        own = tuple(unify_term(token.text) for token in analyzer.analyze(clause.text))
        candidates = [TermSequence(own)] if own else []
        if canonical:
            candidates += [TermSequence(canonical.rewrite(sequence.terms), sequence.kind)
                           for sequence in sequences]
        for candidate in candidates:
            if candidate.terms not in seen:
                seen.add(candidate.terms)
                sequences.append(candidate)
        return Clause(clause.text, clause.quoted, tuple(sequences))

    return QueryTree(text=tree.text,
                     must=tuple(extend(clause) for clause in tree.must),
                     should=tuple(extend(clause) for clause in tree.should),
                     must_not=tuple(extend(clause) for clause in tree.must_not))


def _with_clauses(tree: QueryTree, clauses: Iterable[tuple[Any, Clause]]) -> QueryTree:
    """The tree with ``clauses`` ((operator, clause) pairs) added to their
    groups."""
    groups: dict[Any, list[Clause]] = {
        _query.ClauseOccur.MUST: list(tree.must),
        _query.ClauseOccur.SHOULD: list(tree.should),
        _query.ClauseOccur.MUST_NOT: list(tree.must_not),
    }
    for occur, clause in clauses:
        groups[occur].append(clause)
    return QueryTree(text=tree.text, must=tuple(groups[_query.ClauseOccur.MUST]),
                     should=tuple(groups[_query.ClauseOccur.SHOULD]),
                     must_not=tuple(groups[_query.ClauseOccur.MUST_NOT]))


class QueryRules:
    """A rule set as the search bridge applies it to queries.

    :meth:`tree` analyses a query with the rules (after
    :func:`prepare_query_text`), builds its tree, adds the words of split
    and compound words, fires multi-word rules on runs of plain clauses,
    adds what :func:`with_index_rules` adds and makes plain compound terms
    phrases of their parts.

    Words of split words, as the plain engines read them: a plain clause
    that is a word the analyzer split (its own words, its text analysed
    without rules, are several: ``tesseract-ocr``) becomes a plain clause
    per word, as if they were written apart, unless rules rewrote it or gave
    it alternatives (then it stays, and its words are added). A ``+`` clause
    stays a required phrase and its words are added as plain clauses, which
    only raise the rank. Quoted and ``-`` clauses are left as they are:
    ``"wi-fi"`` and ``-wi-fi`` are the phrase ``wi fi``. A compound term
    (``os.path.join``) is not split into words: documents are indexed by
    its parts, so ``path join`` finds it. In an unquoted ``+`` or plain
    clause, a compound term (also one that a rule gave) is the phrase of
    its parts, which the index holds in order: ``os.path`` finds
    ``os.path.join``, ``os.path`` and "os path" (module and attribute names
    are mostly written inside longer ones); quoted (``"os.path"``) and in
    ``-`` clauses it stays the whole term and finds only that compound.

    Multi-word rules on plain queries: a run of adjacent unquoted clauses
    with the same operator, whose terms together are a rule's match
    (``running shoes`` for ``running shoes ~> athletic footwear``), fires the
    rule as if the run had been quoted: one more clause, the quoted run as
    the query analyzer reads it, with the rule's alternatives. The words
    still count each as they do without the rule. In a run of ``SHOULD``
    clauses the added clause is ``SHOULD`` (it finds the documents of the
    alternatives); in a run of ``+`` clauses it is ``SHOULD`` too, as the
    words themselves stay required (it only raises the rank of documents
    holding the phrase or an alternative); in a run of ``-`` clauses it is
    ``MUST_NOT`` (``-running -shoes`` also excludes athletic footwear). Runs
    never mix operators; clauses of stop words only (``bank of america``)
    take part in a run without adding terms. At each clause the longest
    match fires, and a run goes on after it.
    """

    def __init__(self, analyzer: _lorvane.EnglishAnalyzer,
                 rules: Sequence[_query.RewriteDefinition] = (),
                 deduplicate_alternatives: bool = True,
                 compounds: CompoundParts | None = None) -> None:
        self.rules = list(rules)
        self._analyzer = analyzer
        self._compounds = compounds if compounds is not None else CompoundParts(analyzer)
        self.query_analyzer = _query.QueryAnalyzer(analyzer, _query.QueryAnalysisOptions(
            rewrites=self.rules, deduplicate_alternatives=deduplicate_alternatives))
        self.canonical = CanonicalRules(analyzer, self.rules)
        unstemmed = _native.english_analyzer_options(analyzer)
        unstemmed.stemming = False
        unstemmed.stop_filter = False
        self._prefix_analyzer = _lorvane.EnglishAnalyzer(unstemmed)
        self._multiword: set[tuple[str, ...]] = set()
        for rule in self.rules:
            match = tuple(unify_term(token.text) for token in analyzer.analyze(rule.match))
            if len(match) > 1:
                self._multiword.add(match)
        self._longest = max((len(match) for match in self._multiword), default=0)

    def tree(self, query: str | _query.AnalyzedQuery) -> QueryTree:
        """The query tree of a query string or an analysed query.

        Prefix clauses (``word*``) are read from query strings only; see
        :meth:`prefix_clause`. Raises ValueError for a query of more than
        :data:`MAX_CLAUSES` different clauses.
        """
        # A clause's own words are its terms when this rule-less analyzer
        # made them; otherwise rules may have rewritten them.
        own_terms = isinstance(query, str) and not self.rules
        prefixes: list[tuple[Any, Clause]] = []
        if isinstance(query, str):
            parsed = self.query_analyzer.parse(prepare_query_text(query, self._is_stop_word))
            words = []
            for parsed_clause in parsed.clauses:
                prefix = (self.prefix_clause(parsed_clause.text)
                          if not parsed_clause.quoted and _is_prefix(parsed_clause.text)
                          else None)
                if prefix is not None:
                    prefixes.append((parsed_clause.occur, prefix))
                else:
                    words.append(parsed_clause)
            if prefixes:
                parsed.clauses = words
            query = self.query_analyzer.analyze(parsed)
        tree = self._with_words(
            _query_tree(query, self._own_words if self.rules else None), own_terms)
        if self.rules:
            fired = self._fired(query)
            if fired:
                tree = _with_clauses(tree, fired)
            tree = with_index_rules(tree, self._analyzer, self.canonical)
        tree = self._with_part_phrases(tree)
        if not prefixes:
            return tree
        have = {(occur, clause.sequences)
                for occur, clauses in ((_query.ClauseOccur.MUST, tree.must),
                                       (_query.ClauseOccur.SHOULD, tree.should),
                                       (_query.ClauseOccur.MUST_NOT, tree.must_not))
                for clause in clauses}
        added = []
        for occur, clause in prefixes:
            if (occur, clause.sequences) not in have:
                have.add((occur, clause.sequences))
                added.append((occur, clause))
        check_clause_count(len(have))
        return _with_clauses(tree, added)

    def _own_words(self, text: str) -> tuple[str, ...]:
        """The words of ``text`` as analysed without rules."""
        return tuple(unify_term(token.text) for token in self._analyzer.analyze(text))

    def _is_stop_word(self, word: str) -> bool:
        """True when the analyzer drops ``word`` (a run of letters) whole."""
        return not self._analyzer.analyze_terms(word)

    def prefix_clause(self, text: str) -> Clause | None:
        """The clause of ``text``, a word ending in ``*``: a prefix sequence.

        The prefix is the word without its trailing ``*``, analysed as
        documents are (normalised, lower-cased, folded when the index folds,
        possessives removed) but neither stemmed nor stripped of stop words,
        since it is the start of a word: ``Conn*`` is ``conn``, ``the*`` is
        ``the``. It matches the terms of the index that start with it; as
        those are stemmed, a prefix longer than a word's stem (``running*``
        against ``run``) does not match that word. A prefix that analyses to
        several words (``wi-fi*``) is a phrase of those words, stemmed as
        usual, whose last word is the prefix. None when the prefix has
        fewer than :data:`MIN_PREFIX` characters (``*`` alone, ``a*``): the
        text is then an ordinary word.
        """
        tokens = [unify_term(token.text)
                  for token in self._prefix_analyzer.analyze(text.rstrip("*"))]
        if not tokens or len(tokens[-1]) < MIN_PREFIX:
            return None
        head = tuple(unify_term(token.text)
                     for word in tokens[:-1] for token in self._analyzer.analyze(word))
        return Clause(text, False, (TermSequence((*head, tokens[-1]), prefix=True),))

    def _with_words(self, tree: QueryTree, own_terms: bool = False) -> QueryTree:
        """The tree with the words of split words as plain clauses (see the
        class documentation). ``own_terms`` says that each clause's first
        sequence holds its own words, so they need no analysis."""
        have = {clause.sequences[0].terms for clause in tree.should
                if len(clause.sequences) == 1}
        should = list(tree.should)
        added: list[Clause] = []
        for clause in (*tree.must, *tree.should):
            if clause.quoted:
                continue
            # The clause's own words, not what a rule rewrote them into.
            own = clause.sequences[0].terms if own_terms else tuple(
                unify_term(token.text) for token in self._analyzer.analyze(clause.text))
            if not own:
                continue
            if len(own) < 2:
                continue
            if clause.sequences == (TermSequence(own),) and clause in should:
                should.remove(clause)
            for word in own:
                if (word,) not in have:
                    have.add((word,))
                    added.append(Clause(word, False, (TermSequence((word,)),)))
        if not added:
            return tree
        return QueryTree(text=tree.text, must=tree.must, should=tuple(should) + tuple(added),
                         must_not=tree.must_not)

    def _with_part_phrases(self, tree: QueryTree) -> QueryTree:
        """The tree with each compound term of an unquoted ``MUST`` or
        ``SHOULD`` clause searched as the phrase of its parts (see the class
        documentation); other sequences and clauses are left as they are."""
        def phrase(sequence: TermSequence, written: dict[str, tuple[str, ...]]) -> TermSequence:
            if sequence.prefix or len(sequence.terms) != 1:
                return sequence
            term = sequence.terms[0]
            if term.isalnum() or not self._compounds.is_candidate(term):
                return sequence
            # The parts of the compound as the clause wrote it, as documents
            # are indexed (none when it is not compound as written: ﬃ.q
            # is one letter and q, though its term ffi.q has the parts ffi
            # and q); of a rule's rewrite, the parts of its term.
            parts = written[term] if term in written else self._compounds.parts(term)
            return TermSequence(parts, sequence.kind) if len(parts) > 1 else sequence

        def clause_of(clause: Clause) -> Clause:
            if clause.quoted:
                return clause
            written: dict[str, tuple[str, ...]] = {}
            if any(not sequence.prefix and len(sequence.terms) == 1
                   and self._compounds.is_candidate(sequence.terms[0])
                   for sequence in clause.sequences):
                tokens = self._analyzer.analyze(clause.text)
                terms = [unify_term(token.text) for token in tokens]
                for term, parts in zip(terms, self._compounds.of_text(clause.text, terms, tokens),
                                       strict=True):
                    if self._compounds.is_candidate(term):
                        written.setdefault(term, parts)
            sequences = tuple(dict.fromkeys(phrase(sequence, written)
                                            for sequence in clause.sequences))
            if sequences == clause.sequences:
                return clause
            return dataclasses.replace(clause, sequences=sequences)

        must = tuple(map(clause_of, tree.must))
        should = tuple(map(clause_of, tree.should))
        if must == tree.must and should == tree.should:
            return tree
        return QueryTree(text=tree.text, must=must, should=should, must_not=tree.must_not)

    def _fired(self, query: _query.AnalyzedQuery) -> list[tuple[Any, Clause]]:
        if not self._multiword:
            return []
        clauses = list(query.clauses)
        result: list[tuple[Any, Clause]] = []
        start = 0
        while start < len(clauses):
            first = clauses[start]
            if first.quoted or not first.terms:
                start += 1
                continue
            terms: list[str] = []
            best = -1
            end = start
            while (end < len(clauses) and not clauses[end].quoted
                   and clauses[end].occur == first.occur):
                terms += [unify_term(term) for term in clauses[end].terms]
                if len(terms) > self._longest:
                    break
                if len(terms) > 1 and tuple(terms) in self._multiword:
                    best = end
                end += 1
            if best < 0:
                start += 1
                continue
            words = " ".join(clause.text for clause in clauses[start:best + 1])
            occur = (_query.ClauseOccur.MUST_NOT if first.occur == _query.ClauseOccur.MUST_NOT
                     else _query.ClauseOccur.SHOULD)
            for clause in self.query_analyzer.analyze('"' + words + '"').clauses:
                built = _clause(clause)
                if built is not None:
                    result.append((occur, built))
            start = best + 1
        return result


# ---------------------------------------------------------------------------
# Analyzer options stored with an index

_BOOL_OPTIONS = (
    "unicode_normalization",
    "lowercase",
    "english_possessive",
    "stop_filter",
    "stemming",
    "ascii_folding",
    "use_default_stop_words",
)
_SET_OPTIONS = ("stop_words", "stem_exclusion_set")


def options_record(options: _lorvane.EnglishAnalyzerOptions) -> dict[str, Any]:
    """The analyzer options as a JSON-ready dict (sets as sorted lists)."""
    record: dict[str, Any] = {name: bool(getattr(options, name)) for name in _BOOL_OPTIONS}
    for name in _SET_OPTIONS:
        record[name] = sorted(getattr(options, name))
    return record


def options_from_record(record: Mapping[str, Any]) -> _lorvane.EnglishAnalyzerOptions:
    """The analyzer options that :func:`options_record` recorded.

    Raises ValueError when the record lacks a field or holds a wrong type.
    """
    options = _lorvane.EnglishAnalyzerOptions()
    for name in _BOOL_OPTIONS:
        value = record.get(name)
        if not isinstance(value, bool):
            raise ValueError(f"analyzer option {name} is missing or not a boolean")
        setattr(options, name, value)
    for name in _SET_OPTIONS:
        value = record.get(name)
        if not isinstance(value, list) or not all(isinstance(word, str) for word in value):
            raise ValueError(f"analyzer option {name} is missing or not a list of words")
        setattr(options, name, set(value))
    return options


def check_options(index: str, stored: Mapping[str, Any], given: Mapping[str, Any] | None) -> None:
    """Raises ValueError naming the options that differ when ``given`` (a
    record of the options asked for, or None for none) is not ``stored``
    (the record of the index at ``index``)."""
    if given is None:
        return
    differences = [name for name in (*_BOOL_OPTIONS, *_SET_OPTIONS)
                   if stored.get(name) != given.get(name)]
    if differences:
        raise ValueError(
            f"{index} was indexed with other analyzer options: {', '.join(differences)}")


# ---------------------------------------------------------------------------
# Hits and highlighting


# A character outside the Basic Multilingual Plane: two UTF-16 code units.
_ASTRAL = re.compile("[\U00010000-\U0010ffff]")


def utf16_to_str_offsets(text: str) -> Sequence[int] | None:
    """Maps UTF-16 code unit offsets into ``text`` to indices of the str.

    Returns None when the two agree (no character outside the Basic
    Multilingual Plane), otherwise a list indexed by code unit offset (its
    length is the text's UTF-16 length plus one). An offset inside a
    surrogate pair maps to the character that the pair encodes.
    """
    if text.isascii() or _ASTRAL.search(text) is None:
        return None
    table = []
    for index, character in enumerate(text):
        table.append(index)
        if character > "\uffff":
            table.append(index)
    table.append(len(text))
    return table


def highlight_spans(text: str, tokens: Iterable[_lorvane.Token],
                    sequences: Iterable[TermSequence],
                    compounds: CompoundParts | None = None,
                    canonical: CanonicalRules | None = None) -> list[tuple[int, int]]:
    """Where the sequences occur in a document, as str index spans.

    ``tokens`` are the analyzer's tokens of ``text``. A sequence occurs where
    consecutive tokens carry its terms (tokens, not positions, are counted,
    as the index holds the terms without the removed stop words); a phrase
    occurrence is one span from its first token's start to its last token's
    end. A prefix sequence's last term is carried by every token whose term
    starts with it. With ``compounds``, a compound token also carries each
    of its parts, and a sequence that its parts hold in order occurs in it.
    With ``canonical``, a sequence also occurs where the rules' rewrite of
    the tokens holds it, spanning the tokens that were rewritten (``nyc ->
    new york`` highlights ``NYC`` for ``new york``). Spans are sorted;
    overlapping and touching spans are merged.
    """
    finder = _SpanFinder(sequences, compounds, canonical)
    tokens = list(tokens)
    window = _Window()
    window.add(text, 0, [token.text for token in tokens], tokens, finder.compounds)
    spans: list[tuple[int, int]] = []
    finder.scan(window, len(window.texts), spans)
    return _merged(spans)


# Highlighting analyses a text this many characters at a time.
HIGHLIGHT_PIECE = 1 << 16


def highlight_text(text: str, analyzer: _lorvane.EnglishAnalyzer,
                   sequences: Iterable[TermSequence],
                   compounds: CompoundParts | None = None,
                   canonical: CanonicalRules | None = None,
                   piece: int = HIGHLIGHT_PIECE) -> list[tuple[int, int]]:
    """:func:`highlight_spans` of ``text`` with the tokens of ``analyzer``,
    analysing the text at most ``piece`` characters at a time, so that the
    memory it takes is bounded by the piece and the time linear in the
    text. A piece ends after its last white space, so that no word is cut
    (a run of more than ``piece`` characters without white space is cut
    where the piece ends). Tokens that cannot carry a term of the
    sequences (nor of the rules' matches, nor be a compound) are counted
    but never made; the last tokens of a piece are kept for the next one,
    so phrases and rewrites that straddle two pieces are found as in one.
    """
    return Highlighter(sequences, compounds, canonical).spans(text, analyzer, piece)


class Highlighter:
    """:func:`highlight_text` for one query's sequences over many texts (the
    hits of a search), with the work that depends on the query alone done
    once."""

    def __init__(self, sequences: Iterable[TermSequence],
                 compounds: CompoundParts | None = None,
                 canonical: CanonicalRules | None = None) -> None:
        self._finder = _SpanFinder(sequences, compounds, canonical)
        self._compounds = compounds
        self._native_ready = compounds is None or isinstance(compounds.analyzer,
                                                             _lorvane.EnglishAnalyzer)

    def spans(self, text: str, analyzer: _lorvane.EnglishAnalyzer,
              piece: int = HIGHLIGHT_PIECE) -> list[tuple[int, int]]:
        """:func:`highlight_text` of ``text`` with this query's sequences."""
        if piece < 1:
            raise ValueError("the highlight piece must be at least 1 character")
        finder = self._finder
        spans: list[tuple[int, int]] = []
        if finder.empty:
            return spans
        if not self._native_ready or not isinstance(analyzer, _lorvane.EnglishAnalyzer):
            return _highlight_analysed(text, analyzer, finder, piece)
        compounds = self._compounds
        native_parts = compounds.native() if compounds is not None else None
        run = _Run()
        begin = 0
        size = len(text)
        before = 0  # tokens of the pieces before this one
        while begin < size:
            end = _piece_end(text, begin, piece)
            count, first, last, terms, parts, starts, ends = finder.tokens(
                analyzer, text if begin == 0 and end == size else text[begin:end], native_parts)
            if first >= 0:
                if run.texts and before + first != run.next:
                    run.gap()
                run.extend(terms, parts, starts, ends, begin)
                run.next = before + last + 1
            before += count
            if run.texts:
                # Kept tokens that reach the end of a piece may go on in the
                # next: the start points whose longest sequence may reach into
                # the next piece wait for it.
                stop = len(run.texts)
                if end < size and run.next == before:
                    stop = max(0, stop - finder.reach)
                finder.scan(run, stop, spans)
                run.drop(stop)
            begin = end
        return _merged(spans)


def _highlight_analysed(text: str, analyzer: Any, finder: _SpanFinder,
                        piece: int) -> list[tuple[int, int]]:
    """:func:`highlight_text` with an analyzer other than lorvane's own (one
    with ``analyze`` and ``analyze_terms`` only): tokens are made for the
    pieces where an occurrence may start, and for the piece after one whose
    last tokens may start one."""
    spans: list[tuple[int, int]] = []
    window = _Window()
    begin = 0
    size = len(text)
    while begin < size:
        end = _piece_end(text, begin, piece)
        part = text[begin:end]
        # Tokens (with their offsets) are made only for the pieces where an
        # occurrence may start, and for the piece after one whose last
        # tokens may start one; the test costs one more analysis of the
        # pieces that pass it.
        if end == size and begin == 0:
            # One piece: its tokens at once (the test would analyse it twice).
            tokens = analyzer.analyze(part)
            window.add(part, begin, [token.text for token in tokens], tokens, finder.compounds)
            finder.scan(window, len(window.texts), spans)
            break
        terms = analyzer.analyze_terms(part)
        if finder.may_start(terms, part) or finder.may_start(window.texts, parts=window.parts):
            window.add(part, begin, terms, analyzer.analyze(part), finder.compounds)
            # Start points whose longest sequence may reach into the next
            # piece wait for it.
            stop = len(window.texts) if end == size else max(0, len(window.texts) - finder.reach)
            finder.scan(window, stop, spans)
            window.drop(stop)
        else:
            window.drop(len(window.texts))
        begin = end
    return _merged(spans)


def _piece_end(text: str, begin: int, piece: int) -> int:
    """Where the piece of ``text`` from ``begin`` ends: after its last white
    space, at most ``piece`` characters on (there when it holds none)."""
    end = min(len(text), begin + piece)
    if end < len(text):
        cut = text.rfind(" ", begin, end)
        if cut == -1:
            cut = max(text.rfind(space, begin, end) for space in "\n\t\r")
        if cut != -1:
            end = cut + 1
    return end


class _Run:
    """The tokens of a text that lorvane._native.TokenFilter kept, with their
    compound parts and str spans (read as :class:`_Window` is), a token " "
    standing between two that are not next to each other, so that no
    occurrence spans them."""

    def __init__(self) -> None:
        self.texts: list[str] = []
        self.parts: list[tuple[str, ...]] = []
        self._starts: list[int] = []
        self._ends: list[int] = []
        self.next = 0  # the index in the text of the token after the last one

    def extend(self, terms: list[str], parts: list[tuple[str, ...]], starts: list[int],
               ends: list[int], base: int) -> None:
        """Appends tokens of the piece of the text that begins at ``base``."""
        self.texts += terms
        self.parts += parts
        if base:
            self._starts += [base + start for start in starts]
            self._ends += [base + end for end in ends]
        else:
            self._starts += starts
            self._ends += ends

    def gap(self) -> None:
        """Marks tokens left out after the last one."""
        self.extend([" "], [()], [0], [0], 0)

    def start(self, index: int) -> int:
        """The str index where token ``index`` of the run starts."""
        return self._starts[index]

    def end(self, index: int) -> int:
        """The str index where token ``index`` of the run ends."""
        return self._ends[index]

    def drop(self, count: int) -> None:
        """Removes the first ``count`` tokens."""
        for items in (self.texts, self.parts, self._starts, self._ends):
            del items[:count]


class _Window:
    """Analysed terms of a run of a text's tokens, with their parts and their
    spans as str indices into the whole text (:meth:`start`, :meth:`end`,
    read from the tokens when asked for)."""

    def __init__(self) -> None:
        self.texts: list[str] = []
        self.parts: list[tuple[str, ...]] = []
        self._tokens: list[_lorvane.Token] = []
        # Per piece: the number of tokens before it (dropped ones included),
        # its index in the text and its UTF-16 offset map (None when the
        # offsets are str indices).
        self._firsts: list[int] = []
        self._pieces: list[tuple[int, Sequence[int] | None]] = []
        self._dropped = 0

    def add(self, text: str, base: int, terms: list[str], tokens: Sequence[_lorvane.Token],
            compounds: CompoundParts | None) -> None:
        """Appends ``tokens`` of ``text``, which begins at index ``base``, and
        ``terms``, their texts."""
        if "\u2019" in text:
            terms = [unify_term(term) for term in terms]
        self._firsts.append(self._dropped + len(self.texts))
        self._pieces.append((base, utf16_to_str_offsets(text)))
        self.texts += terms
        self._tokens += tokens
        if compounds is not None:
            self.parts += compounds.of_text(text, terms, tokens)
        else:
            self.parts += [()] * len(terms)

    def _index(self, index: int, offset: int) -> int:
        base, offsets = self._pieces[bisect.bisect_right(self._firsts, self._dropped + index) - 1]
        return base + (offset if offsets is None else offsets[min(offset, len(offsets) - 1)])

    def start(self, index: int) -> int:
        """The str index where token ``index`` starts."""
        return self._index(index, self._tokens[index].start_offset)

    def end(self, index: int) -> int:
        """The str index where token ``index`` ends."""
        return self._index(index, self._tokens[index].end_offset)

    def drop(self, count: int) -> None:
        """Removes the first ``count`` tokens."""
        for items in (self.texts, self.parts, self._tokens):
            del items[:count]
        self._dropped += count
        # Pieces all of whose tokens are gone, but the last one, go too.
        keep = max(0, bisect.bisect_right(self._firsts, self._dropped) - 1)
        del self._firsts[:keep]
        del self._pieces[:keep]


class _SpanFinder:
    """The sequences of a query, arranged by first term (prefix sequences of
    one term by prefix length) to find where they occur."""

    def __init__(self, sequences: Iterable[TermSequence], compounds: CompoundParts | None,
                 canonical: CanonicalRules | None) -> None:
        self.compounds = compounds
        self._canonical = canonical if canonical else None
        self._by_first: dict[str, list[TermSequence]] = {}
        self._by_prefix: dict[int, dict[str, list[TermSequence]]] = {}
        longest = 1
        self._sequences = list(sequences)
        for sequence in self._sequences:
            first = sequence.terms[0]
            if sequence.prefix and len(sequence.terms) == 1:
                self._by_prefix.setdefault(len(first), {}).setdefault(first, []).append(sequence)
            else:
                self._by_first.setdefault(first, []).append(sequence)
            longest = max(longest, len(sequence.terms))
        self.empty = not self._by_first and not self._by_prefix
        # The tokens highlighting looks at: those of the sequences' terms
        # (of a prefix sequence's last term, those starting with it), of the
        # rules' matches and, with compounds, those that may have parts.
        wanted: set[str] = set(self._canonical.terms) if self._canonical else set()
        prefixes: list[str] = []
        for sequence in self._sequences:
            if sequence.prefix:
                wanted.update(sequence.terms[:-1])
                prefixes.append(sequence.terms[-1])
            else:
                wanted.update(sequence.terms)
        self._filter = _native.TokenFilter(sorted(wanted), sorted(set(prefixes)))
        # Terms that may start an occurrence, directly or through a rewrite.
        self._firsts = set(self._by_first) | (self._canonical.firsts if self._canonical else set())
        # How many tokens after a start point an occurrence may need: with
        # rules, each rewritten term may stand for a whole match.
        matched = self._canonical.longest if self._canonical else 0
        self.reach = longest - 1 if not matched else longest * matched + matched - 1

    def tokens(self, analyzer: _lorvane.EnglishAnalyzer, text: str,
               compounds: Any) -> tuple[int, int, int, list[str], list[tuple[str, ...]],
                                        list[int], list[int]]:
        """The tokens of ``text`` that an occurrence may hold (see
        lorvane._native.TokenFilter), the parts being those of ``compounds``
        (:meth:`CompoundParts.native`, or None for none)."""
        return self._filter.tokens(analyzer, text, compounds)

    def _starting(self, term: str) -> list[TermSequence]:
        found = self._by_first.get(term, [])
        for size, group in self._by_prefix.items():
            if len(term) >= size and term[:size] in group:
                found = [*found, *group[term[:size]]]
        return found

    def _prefixed(self, term: str) -> bool:
        return any(term[:size] in group for size, group in self._by_prefix.items())

    def may_start(self, terms: Sequence[str], text: str | None = None,
                  parts: Iterable[tuple[str, ...]] = ()) -> bool:
        """False when no occurrence starts at any of ``terms``, nor at their
        compound parts: ``parts`` when given, else those of ``terms`` as
        ``text`` (whose terms they are) writes them (a test on the distinct
        terms before making tokens of ``text``)."""
        vocabulary = set(terms)
        if any("\u2019" in term for term in vocabulary):
            vocabulary = {unify_term(term) for term in vocabulary}
        if not self._firsts.isdisjoint(vocabulary):
            return True
        if self._by_prefix and any(self._prefixed(term) for term in vocabulary):
            return True
        if self.compounds is None:
            return False
        if text is not None and any(self.compounds.is_candidate(term) for term in vocabulary):
            parts = self.compounds.of_text(text, [unify_term(term) for term in terms])
        return any(part in self._firsts or self._prefixed(part)
                   for held in parts for part in held)

    def scan(self, window: _Window | _Run, stop: int, spans: list[tuple[int, int]]) -> None:
        """Appends to ``spans`` the occurrences in ``window`` that start at
        one of its first ``stop`` tokens."""
        texts, parts, start, end = window.texts, window.parts, window.start, window.end
        firsts = self._by_first
        # Tokens whose term starts a sequence or that have parts.
        candidates: list[int] = list(itertools.compress(range(stop), map(
            operator.or_, map(firsts.__contains__, texts[:stop]), map(bool, parts[:stop]))))
        if self._by_prefix:
            candidates = sorted({*candidates, *(index for index in range(stop)
                                                if self._prefixed(texts[index]))})
        for index in candidates:
            for first in (texts[index], *parts[index]):
                for sequence in self._starting(first):
                    if _occurs(sequence, texts, parts, index):
                        spans.append((start(index), end(index + len(sequence.terms) - 1)))
                    elif sequence.is_phrase and _holds(parts[index], sequence):
                        spans.append((start(index), end(index)))
        applied = self._canonical.apply(texts) if self._canonical else None
        if applied is None:
            return
        rewritten, sources = applied
        for index, term in enumerate(rewritten):
            if sources[index][0] >= stop:
                break
            for sequence in self._starting(term):
                if _occurs(sequence, rewritten, None, index):
                    last = sources[index + len(sequence.terms) - 1][1]
                    spans.append((start(sources[index][0]), end(last)))


def _occurs(sequence: TermSequence, texts: Sequence[str],
            parts: Sequence[tuple[str, ...]] | None, index: int) -> bool:
    """True when the tokens from ``index`` on carry the terms of ``sequence``
    (a token carries its term and, with ``parts``, each of its parts)."""
    terms = sequence.terms
    if index + len(terms) > len(texts):
        return False
    last = len(terms) - 1
    for offset, term in enumerate(terms):
        own = texts[index + offset]
        held = parts[index + offset] if parts is not None else ()
        if sequence.prefix and offset == last:
            if not own.startswith(term) and not any(part.startswith(term) for part in held):
                return False
        elif own != term and term not in held:
            return False
    return True


def _holds(parts: tuple[str, ...], sequence: TermSequence) -> bool:
    """True when the terms of ``sequence`` occur in order, next to each
    other, in ``parts``."""
    size = len(sequence.terms)
    return any(_occurs(sequence, parts, None, start) for start in range(len(parts) - size + 1))


def _merged(spans: list[tuple[int, int]]) -> list[tuple[int, int]]:
    """``spans`` sorted, with overlapping and touching spans merged."""
    spans.sort()
    merged: list[tuple[int, int]] = []
    for start, end in spans:
        if merged and start <= merged[-1][1]:
            if end > merged[-1][1]:
                merged[-1] = (merged[-1][0], end)
        else:
            merged.append((start, end))
    return merged


_SPACE = re.compile(r"\s+")


def make_snippet(text: str, spans: Sequence[tuple[int, int]], width: int = 160,
                 mark: tuple[str, str] = ("**", "**"), ellipsis: str = "…") -> str:
    """A passage of ``text`` of at most ``width`` characters (before
    marking) with the spans in it marked.

    Of the runs of spans that fit in ``width``, the one with the most spans
    is shown, from up to a quarter of the width before its first span. The
    passage is cut at spaces where there are some between its edges and the
    spans, so that no span is cut that fits; runs of white space (line
    breaks included) become one space, and ``ellipsis`` shows where text
    was left out. Without spans, the passage is the start of the text.
    """
    if width < 1:
        raise ValueError("snippet width must be at least 1")
    # The window starting at each span that holds the most spans wins.
    # Spans are sorted and apart, so the last span that fits only moves on.
    best_first, best_count = 0, 0
    last = 0
    for first, (start, _) in enumerate(spans):
        last = max(last, first)
        while last < len(spans) and spans[last][1] - start <= width:
            last += 1
        if last - first > best_count:
            best_first, best_count = first, last - first
    if spans:
        begin = spans[best_first][0] - min(width // 4, spans[best_first][0])
    else:
        begin = 0
    end = min(len(text), begin + width)
    begin = max(0, min(begin, end - width))
    # Cut at white space where there is some between the edge and the
    # nearest span inside the passage.
    if begin > 0:
        first = min((start for start, _ in spans if start >= begin), default=end)
        cut = text.find(" ", begin, first)
        if cut != -1:
            begin = cut + 1
    if end < len(text):
        last = max((stop for start, stop in spans if start >= begin and stop <= end),
                   default=begin)
        cut = text.rfind(" ", last, end)
        if cut != -1:
            end = cut
    pieces = [ellipsis] if begin > 0 else []
    position = begin
    for start, stop in spans:
        if stop <= begin or start >= end:
            continue
        start, stop = max(start, begin), min(stop, end)
        pieces += [text[position:start], mark[0], text[start:stop], mark[1]]
        position = stop
    pieces.append(text[position:end])
    if end < len(text):
        pieces.append(ellipsis)
    return _SPACE.sub(" ", "".join(pieces)).strip()


@dataclass(frozen=True)
class Hit:
    """One search result.

    ``rank`` counts from 1; ``score`` is higher for better hits (its scale
    depends on the engine; negative-only queries give every hit 0.0);
    ``doc_id`` is the document's number in the index (from 1, in the order
    documents were added); ``spans`` are the highlighted parts of ``text``
    as (start, end) indices of the str.
    """

    rank: int
    doc_id: int
    score: float
    text: str
    source: str = ""
    spans: tuple[tuple[int, int], ...] = field(default=())

    def snippet(self, width: int = 160, mark: tuple[str, str] = ("**", "**")) -> str:
        """A passage of the text around the highlights, marked with ``mark``."""
        return make_snippet(self.text, self.spans, width, mark)

    def record(self, width: int = 160) -> dict[str, Any]:
        """The hit as a JSON-ready dict."""
        return {
            "rank": self.rank,
            "doc_id": self.doc_id,
            "score": self.score,
            "source": self.source,
            "text": self.text,
            "highlights": [list(span) for span in self.spans],
            "snippet": self.snippet(width),
        }


# ---------------------------------------------------------------------------
# What the search engine adapters share


class SearchIndex:
    """The part of a search index that does not depend on the engine:
    options, rules, query analysis and query trees. The adapters
    (:class:`lorvane.sqlite.SqliteIndex`, :class:`lorvane.tantivy.TantivyIndex`)
    set ``analyzer``, ``path``, ``_record`` (the stored analyzer options),
    ``_rules_record`` (the stored rules), ``_query_rules`` and ``_compounds``
    when they open an index, and add the storage and the search itself."""

    analyzer: _lorvane.EnglishAnalyzer
    path: str
    _record: dict[str, Any]
    _rules_record: list[Any]
    _query_rules: QueryRules
    _compounds: CompoundParts

    def __enter__(self) -> Self:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def close(self) -> None:
        """Releases what the index holds open."""

    @property
    def options(self) -> _lorvane.EnglishAnalyzerOptions:
        """A new copy of the analyzer options of the index."""
        return options_from_record(self._record)

    @property
    def rules(self) -> list[_query.RewriteDefinition]:
        """A new copy of the rewrite rules the index was made with."""
        return rules_from_record(self._rules_record)

    def _analyze_group(self, call: Callable[..., Iterator[_T]], texts: list[str],
                       threads: int | None, first: int) -> list[_T]:
        """The results of ``call`` (a :mod:`lorvane.batch` function) with the
        index's analyzer over ``texts``, the documents from index ``first``
        on; a failure caused by a lone surrogate in one of them is raised as
        ValueError naming that document."""
        try:
            return list(call(self.analyzer, texts, threads=threads))
        except Exception:
            refuse_surrogates(texts, first)
            raise

    def query_analyzer(self, rules: Sequence[_query.RewriteDefinition] = (),
                       deduplicate_alternatives: bool = True) -> _query.QueryAnalyzer:
        """A query analyzer over the index's analyzer, with ``rules``."""
        options = _query.QueryAnalysisOptions(
            rewrites=list(rules), deduplicate_alternatives=deduplicate_alternatives)
        return _query.QueryAnalyzer(self.analyzer, options)

    def _rules_for(self, rules: Sequence[_query.RewriteDefinition]) -> QueryRules:
        """The rules a search runs with: the index's own when ``rules`` is
        empty; ``rules`` on an index made without rules; refused (ValueError)
        when they differ from the rules of an index made with rules."""
        if not rules:
            return self._query_rules
        if self._rules_record:
            check_rules(self.path, self._rules_record, rules_record(rules))
            return self._query_rules
        return QueryRules(self.analyzer, rules, compounds=self._compounds)

    def query_tree(self, query: str | _query.AnalyzedQuery | QueryTree,
                   rules: Sequence[_query.RewriteDefinition] = ()) -> QueryTree:
        """The query tree of a query string (analysed with the index's
        analyzer and rules, or ``rules`` on an index made without rules), of
        an analysed query, or the tree itself (taken as it is); see
        :class:`QueryRules` for what the rules add."""
        if isinstance(query, QueryTree):
            return query
        if isinstance(query, str):
            check_text(query, "the query")
        return self._rules_for(rules).tree(query)
