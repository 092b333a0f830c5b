"""Ranking by the lead: documents that open with what the query asks for.

A document's first sentence mostly says what it is about: a manual's
section starts by naming its subject, a package description by saying what
the package does. The search indexes rank their best hits by BM25 and then
again by their leads (:class:`LeadRanking`): a hit's score is multiplied by
``1 + LEAD_WEIGHT * share``, where ``share`` is the share of the query's
positive clauses (``MUST`` and ``SHOULD``, each as many times as it was
written) that the hit's lead holds. The lead is the first
:data:`LEAD_TERMS` analysed terms of its text, with the parts of its
compound terms and their rewrites by the index's canonical rules. A clause
is held when one of its sequences is: every term of a phrase among the
lead's terms (in any order), a prefix's start on one of them. An expansion
held counts half (:attr:`lorvane.search.TermSequence.weight`).

So a document whose lead holds every clause scores one and a half times
its BM25 score, and one whose lead holds none keeps it. Only the best
:data:`LEAD_DEPTH` hits by BM25 (or as many as the search asks for, when
more) are ranked again; the ranking never adds or removes a hit, it orders
them. In an index with embeddings, BM25's list ranked so is the lexical
list that the semantic ranking fuses.
"""

from __future__ import annotations

from collections.abc import Callable, Iterable, Sequence
from typing import Any, TypeVar

from .search import CanonicalRules, CompoundParts, QueryTree, unify_term

__all__ = ["LEAD_DEPTH", "LEAD_TERMS", "LEAD_WEIGHT", "LeadRanking"]

#: The analysed terms at the start of a text that make its lead.
LEAD_TERMS = 10

#: How much a hit's score grows when its lead holds every clause of the
#: query (it is multiplied by one more than this).
LEAD_WEIGHT = 0.5

#: How many of the best hits by BM25 are ranked again by their leads.
LEAD_DEPTH = 50

# Characters of a text analysed first to find its lead; more are analysed
# when they hold too few terms.
_LEAD_CHARACTERS = 25 * LEAD_TERMS

_Row = TypeVar("_Row")


class LeadRanking:
    """The lead ranking of one query's hits (see the module documentation)."""

    def __init__(self, tree: QueryTree, analyzer: Any, compounds: CompoundParts | None = None,
                 canonical: CanonicalRules | None = None) -> None:
        self._analyzer = analyzer
        self._compounds = compounds
        self._canonical = canonical if canonical else None
        # Each positive clause: its count and its sequences as (weight, terms,
        # prefix), the heaviest first, so that the first one held counts.
        self._clauses = [
            (clause.count, sorted(((sequence.weight, frozenset(sequence.terms), sequence.terms,
                                    sequence.prefix) for sequence in clause.sequences),
                                  key=lambda entry: -entry[0]))
            for clause in (*tree.must, *tree.should)]
        self._total = sum(count for count, _ in self._clauses)

    @property
    def depth(self) -> int:
        """How many hits to rank again; 0 when the query has no positive
        clause (nothing is ranked)."""
        return LEAD_DEPTH if self._total else 0

    def lead(self, text: str) -> set[str]:
        """The terms of ``text``'s lead, with the parts of its compounds and
        the rewrites of the canonical rules."""
        size = _LEAD_CHARACTERS
        while True:
            piece = text[:size]
            found = self._analyzer.analyze_terms(piece)
            # One term more than the lead: the lead's last term is whole.
            if len(found) > LEAD_TERMS or size >= len(text):
                break
            size *= 4
        terms = found[:LEAD_TERMS]
        if any("\u2019" in term for term in terms):
            terms = [unify_term(term) for term in terms]
        held = set(terms)
        compounds = self._compounds
        if compounds is not None and any(map(compounds.is_candidate, terms)):
            # The parts are those of the compounds as written.
            tokens = self._analyzer.analyze(piece)[:LEAD_TERMS]
            for parts in compounds.of_text(piece, terms, tokens):
                held.update(parts)
        if self._canonical is not None:
            held.update(self._canonical.rewrite(terms))
        return held

    def share(self, text: str) -> float:
        """The share of the query's clauses that ``text``'s lead holds."""
        if not self._total:
            return 0.0
        held = self.lead(text)
        found = 0.0
        for count, sequences in self._clauses:
            for weight, terms, ordered, prefix in sequences:
                if _holds(held, terms, ordered, prefix):
                    found += weight * count
                    break
        return found / self._total

    def ranked(self, rows: Iterable[_Row], score: Callable[[_Row], float],
               text: Callable[[_Row], str],
               doc_id: Callable[[_Row], int]) -> list[tuple[float, _Row]]:
        """``rows`` (hits best first by BM25) as (score, row) pairs, best
        first by their scores times their leads' boost, ties by document id;
        ``score``, ``text`` and ``doc_id`` read a row's BM25 score (higher
        is better), text and id."""
        scored = [(score(row) * (1.0 + LEAD_WEIGHT * self.share(text(row))), row)
                  for row in rows]
        scored.sort(key=lambda pair: (-pair[0], doc_id(pair[1])))
        return scored


def _holds(held: set[str], terms: frozenset[str], ordered: Sequence[str], prefix: bool) -> bool:
    """True when the lead's terms ``held`` hold a sequence: its ``terms``,
    or with ``prefix`` those of ``ordered`` but the last, and a term that
    starts with the last."""
    if not prefix:
        return terms <= held
    *whole, start = ordered
    return held.issuperset(whole) and any(term.startswith(start) for term in held)
