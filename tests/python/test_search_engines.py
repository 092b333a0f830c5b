"""Search against real indexes: SQLite (FTS5) and, when the tantivy package
is installed, tantivy, both from the same query trees.

Which documents match is checked against a plain reference that evaluates
the query tree over each document's analysed terms; the order of hits on a
fixture whose scores are known by construction.
"""

from __future__ import annotations

import json
import os
import shutil
import sqlite3
import subprocess
import sys
import textwrap
from collections.abc import Callable, Sequence
from contextlib import closing
from pathlib import Path

import pytest

import _lorvane
from _lorvane import query as q
from lorvane import _input, lead_ranking
from lorvane.search import Clause, CompoundParts, Hit, QueryTree, TermSequence, build_query_tree
from lorvane.sqlite import SqliteIndex, encode_terms

try:
    from lorvane.tantivy import TantivyIndex
except ImportError:  # tantivy not installed
    TantivyIndex = None  # type: ignore[assignment,misc]
    if os.environ.get("CI"):
        raise


def open_sqlite(directory: Path, options: _lorvane.EnglishAnalyzerOptions | None = None,
                **kw: object) -> SqliteIndex:
    return SqliteIndex(directory / "index.db", options, **kw)  # type: ignore[arg-type]


def open_tantivy(directory: Path, options: _lorvane.EnglishAnalyzerOptions | None = None,
                 **kw: object) -> TantivyIndex:
    return TantivyIndex(directory / "index", options, **kw)  # type: ignore[arg-type,misc]


ENGINES = [
    pytest.param(open_sqlite, id="sqlite"),
    pytest.param(open_tantivy, id="tantivy",
                 marks=pytest.mark.skipif(TantivyIndex is None, reason="tantivy not installed")),
]

Opener = Callable[..., "SqliteIndex | TantivyIndex"]


@pytest.fixture
def bm25_only(monkeypatch: pytest.MonkeyPatch) -> None:
    """Scores without the lead ranking: BM25 as the engines compute it, for
    the tests of how the query's clauses make it up."""
    monkeypatch.setattr(lead_ranking, "LEAD_WEIGHT", 0.0)

RULES = q.RewriteLoader().parse("""
nyc -> new york;
tv => television;
couch => sofa;
colour -> color;
""")

DOCUMENTS = [
    "The cat sat on the mat.",                                   # 1
    "A dog and a cat play in New York.",                         # 2
    "Dogs chase cats; cats chase mice.",                         # 3
    "New cars in old York.",                                     # 4
    "Television news about the city of New York.",               # 5
    "Spelled u.s.a by O'Neil, see c:foo and pi = 3.14 at the café.",  # 6
    "u s a, o neil, c foo, 3 14 and a cafe",                     # 7
    "Robert'); DROP TABLE documents;-- \" OR 1=1 \" NEAR(cat dog) *",  # 8
    "😀𝒜 emoji Cats and 𝔡𝔬𝔤𝔰 😀 a catalog",                       # 9
    "A red couch, a grey sofa and a TV in colour.",              # 10
    "",                                                          # 11
]


def reference(tree: QueryTree, documents: Sequence[str],
              analyzer: _lorvane.EnglishAnalyzer) -> set[int]:
    """Document ids (from 1) that ``tree`` matches, evaluated on term lists."""
    def has(terms: list[str], sequence: TermSequence) -> bool:
        n = len(sequence.terms)
        if sequence.prefix:
            *head, last = sequence.terms
            return any(terms[i:i + n - 1] == head and terms[i + n - 1].startswith(last)
                       for i in range(len(terms) - n + 1))
        return any(tuple(terms[i:i + n]) == sequence.terms for i in range(len(terms) - n + 1))

    def matches(terms: list[str], clause: Clause) -> bool:
        # A document carries its terms and, in order, each compound's parts.
        carried = [terms, *(list(compounds.parts(term)) for term in terms)]
        return any(has(held, sequence) for sequence in clause.sequences for held in carried)

    compounds = CompoundParts(analyzer)

    result = set()
    for doc_id, text in enumerate(documents, 1):
        terms = analyzer.analyze_terms(text)
        if tree.is_empty or any(matches(terms, c) for c in tree.must_not):
            continue
        if (tree.is_negative_only or (tree.must and all(matches(terms, c) for c in tree.must))
                or (not tree.must and any(matches(terms, c) for c in tree.should))):
            result.add(doc_id)
    return result


@pytest.fixture(params=ENGINES, scope="module")
def engine(request: pytest.FixtureRequest) -> Opener:
    return request.param  # type: ignore[no-any-return]


# Searches change nothing (test_matches_the_reference checks the count), so
# one index per engine serves every test that only searches.
@pytest.fixture(scope="module")
def index(engine: Opener, tmp_path_factory: pytest.TempPathFactory):  # type: ignore[no-untyped-def]
    with engine(tmp_path_factory.mktemp("index")) as index:
        assert index.add_documents(DOCUMENTS, batch_size=4) == len(DOCUMENTS)
        yield index


QUERIES = [
    # words, stemming, operators
    "cat", "cats", "+cat dog", "+cat -dog", "dog -cat", "+cat +dog", "mice mouse",
    # phrases, quoted or made by the analyzer or a rewrite
    '"new york"', "nyc", '"york new"', '"new cars"', "New-York", '"cat sat mat"',
    # alternatives, also excluded with their clause
    "tv", "-tv", "couch", "+couch -television", "colour", "color",
    # stop words, empty and negative-only queries
    "+the cat", "the", "", "-cat", "-cat -dog -the", "-zebra",
    # punctuation kept inside terms; no folding of accents
    "u.s.a", '"u s a"', "o'neil", '"o neil"', "c:foo", '"c:foo"', "+c:foo", "-c:foo",
    "3.14", "café", "cafe",
    # FTS5 and SQL syntax inside queries is only text
    "robert'); DROP TABLE documents;--", '" OR 1=1 "', "NEAR(cat dog)", '"*"', "dog*cat",
    "terms:cat", "text:cat", "^cat", "cat AND dog", "cat OR dog", "NOT cat", "'", '"',
    "\\", "{cat dog}", "-", "+", "catalog",
    # prefixes, alone, in phrases, excluded
    "cat*", "ca*", "caf*", "Ca*", "new-yo*", "+cat* -dog*", "-cat*", "tel* +new", '"cat*"',
]


@pytest.mark.parametrize("query", QUERIES)
def test_matches_the_reference(index, query: str) -> None:  # type: ignore[no-untyped-def]
    tree = index.query_tree(query, RULES)
    hits = index.search(query, limit=100, rules=RULES)
    assert {hit.doc_id for hit in hits} == reference(tree, DOCUMENTS, index.analyzer)
    assert [hit.rank for hit in hits] == list(range(1, len(hits) + 1))
    assert [hit.score for hit in hits] == sorted((hit.score for hit in hits), reverse=True)
    for hit in hits:
        assert hit.text == DOCUMENTS[hit.doc_id - 1]
    assert len(index) == len(DOCUMENTS)  # nothing dropped or added by any query


@pytest.mark.parametrize(("query", "expected"), [
    ('"new york"', {2, 5}),
    ("nyc", {2, 5}),
    ("u.s.a", {6}),
    ('"u s a"', {7}),
    ("café", {6}),
    ("cafe", {7}),
    # a plain compound is the phrase of its parts, which "c foo" holds too;
    # quoted, it is the whole term
    ("c:foo", {6, 7}),
    ('"c:foo"', {6}),
    ("3.14", {6}),
    ("o'neil", {6}),
    ("-tv", set(range(1, 12)) - {5, 10}),
    ("cat*", {1, 2, 3, 8, 9}),
    ("terms:cat", set()),
    ("DROP TABLE", {8}),
])
def test_known_answers(index, query: str, expected: set[int]) -> None:  # type: ignore[no-untyped-def]
    assert {hit.doc_id for hit in index.search(query, limit=100, rules=RULES)} == expected


@pytest.mark.parametrize(("first", "second"), [
    # Clauses that rules rewrite alike are still searched by their own words.
    ("color", "colour"),
    ("colour", "color"),
    ('"new york"', "nyc"),
    ("colour color", "colour"),
])
def test_another_plain_clause_loses_no_hit(index, first: str, second: str) -> None:  # type: ignore[no-untyped-def]
    def found(query: str) -> set[int]:
        return {hit.doc_id for hit in index.search(query, limit=100, rules=RULES)}

    alone = found(first) | found(second)
    assert alone
    assert found(f"{first} {second}") == alone


def test_negative_only_query_lists_the_rest_in_index_order(index) -> None:  # type: ignore[no-untyped-def]
    hits = index.search("-cat", limit=100)
    assert [hit.doc_id for hit in hits] == [4, 5, 6, 7, 10, 11]
    assert {hit.score for hit in hits} == {0.0}
    assert all(hit.spans == () for hit in hits)
    assert [hit.doc_id for hit in index.search("-cat", limit=2)] == [4, 5]


def test_limit(index) -> None:  # type: ignore[no-untyped-def]
    assert len(index.search("cat", limit=2)) == 2
    assert index.search("cat", limit=0) == []
    with pytest.raises(ValueError, match="limit must not be negative"):
        index.search("cat", limit=-1)


_LARGE_LIMITS = textwrap.dedent("""
    import sys
    from lorvane.{module} import {name} as Index
    with Index(sys.argv[1]) as index:
        index.add_documents(["cat one", "cat two", "dog"])
        for limit in (2**31, 2**63 - 1):
            print(len(index.search("cat", limit=limit)), len(index.search("-cat", limit=limit)))
        try:
            index.search("cat", limit=2**63)
        except ValueError as error:
            print(error)
""")


@pytest.mark.parametrize("module, name", [
    ("sqlite", "SqliteIndex"),
    pytest.param("tantivy", "TantivyIndex", marks=pytest.mark.skipif(
        TantivyIndex is None, reason="tantivy not installed")),
])
def test_a_limit_beyond_the_documents_is_no_memory_asked_for(tmp_path: Path, module: str,
                                                             name: str) -> None:
    # In a process of its own: an engine that sets aside room for every hit
    # asked for aborts the process.
    result = subprocess.run(
        [sys.executable, "-c", _LARGE_LIMITS.format(module=module, name=name),
         str(tmp_path / "index")], capture_output=True, text=True, check=False)
    assert (result.returncode, result.stdout.splitlines()) == (
        0, ["2 1", "2 1", f"limit must be at most {2**63 - 1}"]), result.stderr[-2000:]


def test_prefix_highlights_and_refusals(index) -> None:  # type: ignore[no-untyped-def]
    hits = {hit.doc_id: hit for hit in index.search("cat* tel*")}
    assert [hits[9].text[s:e] for s, e in hits[9].spans] == ["Cats", "catalog"]
    assert [hits[5].text[s:e] for s, e in hits[5].spans] == ["Television"]
    # Too short for a prefix: an ordinary word.
    assert index.search("*") == []
    assert index.search("c*") == index.search("c")
    # (-d is an option name, a word; -d* excludes d, which no document holds)
    assert ([(hit.doc_id, hit.spans) for hit in index.search("cat -d*")]
            == [(hit.doc_id, hit.spans) for hit in index.search("cat -d")])
    assert index.search("cat * tel") == index.search("cat tel")


@pytest.mark.parametrize(("query", "without_cat"), [
    ("cat cat*", "cat*"), ("cat* cat", "cat*"),
    ("+thing cat cat*", "+thing cat*"), ("+thing cat* cat", "+thing cat*"),
])
@pytest.mark.usefixtures("bm25_only")
def test_a_prefix_beside_its_word_highlights_and_ranks(engine: Opener, tmp_path: Path,
                                                       query: str, without_cat: str) -> None:
    # cat* and cat are two sequences of the same term: the prefix still
    # marks and ranks what only it finds.
    with engine(tmp_path) as index:
        index.add_documents(["a catalog of things", "the cat sat",
                             *(f"filler {n}" for n in range(30))])
        catalog = next(hit for hit in index.search(query) if hit.doc_id == 1)
        assert [catalog.text[s:e] for s, e in catalog.spans if "cat" in catalog.text[s:e]] == [
            "catalog"]
        alone = next(hit for hit in index.search(without_cat) if hit.doc_id == 1)
        assert catalog.score == pytest.approx(alone.score)


@pytest.mark.parametrize(("required", "word", "times"), [
    ("+cat", "dog", 2),
    ("+york", "new", 3),
    ("+cat -mice", "dog", 4),
    ("+cat", '"new york"', 2),
])
@pytest.mark.usefixtures("bm25_only")
def test_a_repeated_clause_beside_required_ones_counts_each_time(  # type: ignore[no-untyped-def]
        index, required: str, word: str, times: int) -> None:
    # Clauses beside + clauses only rank, and rank as often as written.
    def scores(query: str) -> dict[int, float]:
        return {hit.doc_id: hit.score for hit in index.search(query, limit=100)}

    alone = scores(required)
    once = scores(f"{required} {word}")
    repeated = scores(f"{required} {' '.join([word] * times)}")
    assert set(alone) == set(once) == set(repeated)
    assert any(once[doc] != alone[doc] for doc in alone)
    for doc in alone:
        assert repeated[doc] - alone[doc] == pytest.approx(times * (once[doc] - alone[doc]))


def test_repeated_words_are_one_clause_and_the_count_capped(index) -> None:  # type: ignore[no-untyped-def]
    # A word written twice counts twice in the rank, up to four times.
    once, twice = index.search("cat -dog"), index.search("cat cat -dog")
    assert [hit.doc_id for hit in twice] == [hit.doc_id for hit in once]
    assert [hit.score for hit in twice] == pytest.approx([2 * hit.score for hit in once])
    assert index.search("cat " * 20_000 + "-dog " * 20_000) == index.search("cat " * 4 + "-dog")
    with pytest.raises(ValueError, match="at most 1024 are allowed"):
        index.search(" ".join(f"w{number}" for number in range(1025)))


def test_prefixes_of_terms_stored_with_capitals(engine: Opener, tmp_path: Path) -> None:
    options = _lorvane.EnglishAnalyzerOptions()
    options.lowercase = False
    with engine(tmp_path, options) as index:
        index.add_documents(["Apple", "apple", "APPLE", "ap^ple"])
        found = {query: {hit.doc_id for hit in index.search(query)}
                 for query in ("Ap*", "ap*", "AP*", "Appl*")}
    # the SQLite index encodes capitals; encoded prefixes stay prefixes
    assert found == {"Ap*": {1}, "ap*": {2, 4}, "AP*": {3}, "Appl*": {1}}


def test_highlights_outside_the_basic_multilingual_plane(index) -> None:  # type: ignore[no-untyped-def]
    (hit,) = index.search("+cat +emoji")
    assert [hit.text[start:end] for start, end in hit.spans] == ["emoji", "Cats"]
    assert hit.snippet(mark=("<", ">")) == "😀𝒜 <emoji> <Cats> and 𝔡𝔬𝔤𝔰 😀 a catalog"


def test_phrase_and_alternative_highlights(index) -> None:  # type: ignore[no-untyped-def]
    hits = {hit.doc_id: hit for hit in index.search("nyc tv", rules=RULES)}
    assert [hits[5].text[s:e] for s, e in hits[5].spans] == ["Television", "New York"]
    assert [hits[2].text[s:e] for s, e in hits[2].spans] == ["New York"]


# Ranking fixture: every document has four terms, each at most once, so a
# document's score grows with the query terms it holds; filler documents
# keep every query term rare.
RANKED = [
    "apple banana cherry date",   # 1
    "apple banana kiwi lemon",    # 2
    "apple mango kiwi lemon",     # 3
    "fig grape kiwi lemon",       # 4
    *(f"filler{n} grape kiwi lemon" for n in range(8)),
]


@pytest.fixture(scope="module")
def ranked(engine: Opener, tmp_path_factory: pytest.TempPathFactory):  # type: ignore[no-untyped-def]
    with engine(tmp_path_factory.mktemp("ranked")) as index:
        index.add_documents(RANKED)
        yield index


@pytest.mark.parametrize(("query", "order"), [
    ("+apple banana cherry", [1, 2, 3]),     # SHOULD clauses only raise the rank
    ("apple banana cherry", [1, 2, 3]),
    ("+apple +kiwi banana", [2, 3]),
    ("apple -kiwi", [1]),
    ("+apple banana cherry mango", [1, 3, 2]),  # rarer terms weigh more
    ("+mango banana cherry", [3]),           # a SHOULD clause adds no documents
])
def test_rank_order(ranked, query: str, order: list[int]) -> None:  # type: ignore[no-untyped-def]
    hits = ranked.search(query)
    assert [hit.doc_id for hit in hits] == order
    assert len({hit.score for hit in hits}) == len(hits)  # strictly ordered


@pytest.mark.usefixtures("bm25_only")
def test_scores_do_not_depend_on_how_the_query_ran(ranked) -> None:  # type: ignore[no-untyped-def]
    # "+apple" selects and ranks with one expression; the optional clause
    # (which no document holds) and the expansion make the others rank with
    # a second one.
    rules = q.RewriteLoader().parse("apple ~> zzz;")
    alone = {hit.doc_id: hit.score for hit in ranked.search("+apple")}
    assert {hit.doc_id: hit.score for hit in ranked.search("+apple nothing")} == pytest.approx(alone)
    assert {hit.doc_id: hit.score for hit in ranked.search("+apple", rules=rules)} == pytest.approx(alone)


# Lead fixtures: documents of one length that hold the query's words once
# each; they differ in where the words stand.
_FILLER = " ".join(f"w{n}" for n in range(20))


@pytest.mark.parametrize(("documents", "query", "rules"), [
    ([f"{_FILLER} zebra stripes", f"zebra stripes {_FILLER}", f"zebra {_FILLER} stripes"],
     "zebra stripes", ""),
    # the parts of a compound in the lead
    ([f"{_FILLER} os.path.join", f"os.path.join {_FILLER}", f"path {_FILLER} join"],
     "path join", ""),
    # a canonical rule's rewrite of the lead's words
    ([f"{_FILLER} NYC pizza", f"NYC pizza {_FILLER}", f"pizza {_FILLER} NYC"],
     "new york pizza", "nyc -> new york;"),
])
def test_hits_whose_lead_holds_the_query_rank_first(
        engine: Opener, tmp_path: Path, monkeypatch: pytest.MonkeyPatch,
        documents: list[str], query: str, rules: str) -> None:
    # The second document opens with every clause, the third with one of
    # two (of three: new, york, pizza), the first with none.
    weight = lead_ranking.LEAD_WEIGHT
    kw = {"rules": q.RewriteLoader().parse(rules)} if rules else {}
    with engine(tmp_path, **kw) as index:
        index.add_documents([*documents, *(f"other{n} {_FILLER}" for n in range(6))])
        hits = index.search(query)
        monkeypatch.setattr(lead_ranking, "LEAD_WEIGHT", 0.0)
        plain = index.search(query)
    assert [hit.doc_id for hit in hits] == [2, 3, 1]
    bm25 = {hit.doc_id: hit.score for hit in plain}
    assert [hit.score / bm25[hit.doc_id] for hit in hits] == pytest.approx(
        [1 + weight, 1 + weight * (1 / 3 if rules else 1 / 2), 1.0])


def test_a_lead_is_the_first_terms_wherever_they_start() -> None:
    # Stop words are no terms; a text that opens with punctuation longer
    # than the characters first analysed is analysed further.
    analyzer = _lorvane.EnglishAnalyzer(_lorvane.EnglishAnalyzerOptions())
    lead = lead_ranking.LeadRanking(QueryTree(), analyzer).lead
    words = [f"word{n}" for n in range(lead_ranking.LEAD_TERMS + 5)]
    assert lead("-- " * 400 + "the " + " ".join(words)) == set(words[:lead_ranking.LEAD_TERMS])
    assert lead("the cat") == {"cat"}
    assert lead("") == set()


# Two documents alike but for the phrase they hold: the query's own one,
# or the expansion of it. Alone, each would score the same.
EXPANDED = ["athletic footwear for sale", "running shoes for sale",
            *(f"filler{n} words for sale" for n in range(6))]


@pytest.mark.parametrize(("query", "order"), [
    ('"running shoes"', [2, 1]),
    ("+sale running-shoes", [2, 1, 3, 4, 5, 6, 7, 8]),
    ("athletic-footwear", [1]),    # no rule for it: nothing to weigh
])
def test_expansions_weigh_less(engine: Opener, tmp_path: Path, query: str,
                               order: list[int]) -> None:
    rules = q.RewriteLoader().parse("running shoes ~> athletic footwear;")
    with engine(tmp_path) as index:
        index.add_documents(EXPANDED)
        hits = index.search(query, rules=rules)
        assert [hit.doc_id for hit in hits] == order
        if len(hits) > 1:
            assert hits[0].score > hits[1].score


def test_terms_that_are_fts5_syntax_or_hold_quotes(engine: Opener, tmp_path: Path) -> None:
    options = _lorvane.EnglishAnalyzerOptions()
    options.lowercase = False
    options.stop_filter = False
    with engine(tmp_path, options) as index:
        index.add_documents(["NOT AND OR NEAR", "Apple tart", "apple pie", "x^y ^caret"])
        # case is kept: the tokenizer's own folding of capitals is undone
        assert [hit.doc_id for hit in index.search("Apple")] == [2]
        assert [hit.doc_id for hit in index.search("apple")] == [3]
        assert [hit.doc_id for hit in index.search("+NOT +AND -OR")] == []
        assert [hit.doc_id for hit in index.search("+NOT +AND NEAR")] == [1]
        hand_built = QueryTree(should=(
            Clause('a"b', False, (TermSequence(('a"b',)),)),
            Clause("x", False, (TermSequence(("x", '"', "^", "*")),)),
            Clause("y", False, (TermSequence(("ORDER BY", "NEAR(a b)")),)),
        ))
        assert index.search(hand_built) == []
        assert len(index) == 4


@pytest.mark.parametrize("text", ["Apple", "^", "^a", "A^", "plain", "ÄPFEL", "x^^Y"])
def test_encoded_terms_hold_no_capitals_and_stay_apart(text: str) -> None:
    encoded = encode_terms(text)
    assert not any("A" <= c <= "Z" for c in encoded)
    others = {encode_terms(other) for other in
              ["Apple", "apple", "^apple", "^", "^^", "^a", "A^", "a^", "plain", "ÄPFEL",
               "x^^Y", "x^^y", "x^y"] if other != text}
    assert encoded not in others


# ---------------------------------------------------------------------------
# Opening, options and batches


def test_analyzer_options_are_stored_and_a_mismatch_refused(engine: Opener, tmp_path: Path) -> None:
    options = _lorvane.EnglishAnalyzerOptions()
    options.stemming = False
    options.stop_words = {"zebra"}
    options.use_default_stop_words = False
    with engine(tmp_path, options) as index:
        index.add_documents(["running zebras and the cats"])
    with engine(tmp_path) as index:  # the stored options are used
        assert index.analyzer.analyze_terms("running the zebra") == ["running", "the"]
        assert [hit.doc_id for hit in index.search("running")] == [1]
        assert index.search("run") == []
        assert index.search("+zebra") == []
    with engine(tmp_path, options) as index:
        assert len(index) == 1
    other = _lorvane.EnglishAnalyzerOptions()
    other.stemming = False
    with pytest.raises(ValueError, match="was indexed with other analyzer options: "
                       "use_default_stop_words, stop_words$"):
        engine(tmp_path, other)


def test_documents_are_added_in_batches_with_progress(engine: Opener, tmp_path: Path) -> None:
    calls: list[tuple[int, int]] = []
    documents = [b"cat one", "cat two", (b"cat \xff three", "file.txt:3"), ("cat four", "x"),
                 "cat five"]
    with engine(tmp_path) as index:
        added = index.add_documents(documents, batch_size=2,
                                    progress=lambda n, size: calls.append((n, size)))
        assert added == 5
        assert calls == [(2, 14), (4, 33), (5, 41)]
        hits = index.search("cat", limit=10)
        assert sorted(hit.doc_id for hit in hits) == [1, 2, 3, 4, 5]
        third = next(hit for hit in hits if hit.doc_id == 3)
        assert (third.text, third.source) == ("cat \ufffd three", "file.txt:3")
        assert index.add_documents(["cat six"]) == 1
        assert [hit.doc_id for hit in index.search("six")] == [6]
        with pytest.raises(ValueError, match="batch size must be at least 1"):
            index.add_documents(["x"], batch_size=0)


def test_batches_are_bounded_by_text_size(engine: Opener, tmp_path: Path,
                                          monkeypatch: pytest.MonkeyPatch) -> None:
    # Large documents are written in groups of bounded size, not batch_size
    # at a time; one over the bound is a group of its own.
    monkeypatch.setattr(_input, "GROUP_TEXT_LIMIT", 12)
    calls: list[tuple[int, int]] = []
    documents = ["cat one", "cat two", "a cat that is long", "cat four", "cat"]
    with engine(tmp_path) as index:
        assert index.add_documents(documents, progress=lambda n, size: calls.append((n, size))) == 5
        assert calls == [(1, 7), (2, 14), (3, 32), (5, 43)]
        assert len(index.search("cat", limit=10)) == 5


# A bad third document: (document, exception, message).
BAD_DOCUMENTS = [
    (42, TypeError, r"^document 2: the text is int, expected str or bytes$"),
    (None, TypeError, r"^document 2: the text is NoneType, expected str or bytes$"),
    ((b"x", 3), TypeError, r"^document 2: the source is int, expected str or None$"),
    (("x", b"file"), TypeError, r"^document 2: the source is bytes, expected str or None$"),
    (("x",), TypeError, r"^document 2 is a tuple of length 1, expected a \(text, source\) pair$"),
    (("x", "y", "z"), TypeError, r"^document 2 is a tuple of length 3, expected a \(text, "),
    ("caf\xe9 \udcff", ValueError,
     r"^document 2 holds a lone surrogate \(U\+DCFF at index 5\), which is not text$"),
    (("cat", "\ud800.txt"), ValueError,
     r"^the source of document 2 holds a lone surrogate \(U\+D800 at index 0\)"),
]


@pytest.mark.parametrize(("document", "error", "message"), BAD_DOCUMENTS)
def test_a_bad_document_is_refused_naming_its_index(engine: Opener, tmp_path: Path,
                                                    document: object, error: type[Exception],
                                                    message: str) -> None:
    with engine(tmp_path) as index:
        with pytest.raises(error, match=message):
            index.add_documents(["cat one", ("cat two", None), document, "cat four"],
                                batch_size=2)
        # The index stays usable; a None source is stored as none.
        assert index.add_documents([("cat five", None)]) == 1
        assert [hit.source for hit in index.search("five")] == [""]


def test_a_query_with_a_lone_surrogate_is_refused(engine: Opener, tmp_path: Path) -> None:
    with engine(tmp_path) as index:
        index.add_documents(["cat one"])
        for query in ("cat \udc80", "+\U0001f600 -\ud83d"):
            with pytest.raises(ValueError, match=r"^the query holds a lone surrogate \(U\+D"):
                index.search(query)
        with pytest.raises(ValueError, match=r"U\+DC80 at index 4"):
            index.query_tree("cat \udc80")
        assert [hit.doc_id for hit in index.search("cat \U0001f600")] == [1]


def test_threads_change_nothing(engine: Opener, tmp_path: Path) -> None:
    results = []
    for threads in (1, 2):
        (tmp_path / str(threads)).mkdir()
        with engine(tmp_path / str(threads)) as index:
            index.add_documents(DOCUMENTS * 300, batch_size=700, threads=threads)
            results.append([(hit.doc_id, hit.score, hit.spans)
                            for query in ("cat", "+dog cat", "-cat") for hit in
                            index.search(query, limit=20)])
    assert results[0] == results[1]
    (tmp_path / "0").mkdir()
    with pytest.raises(ValueError, match="threads must be at least 1"):
        with engine(tmp_path / "0") as index:
            index.add_documents(["x"], threads=0)


def test_opening_what_is_not_an_index(engine: Opener, tmp_path: Path) -> None:
    with pytest.raises(ValueError, match="no index at"):
        engine(tmp_path, create=False)
    target = tmp_path / ("index.db" if engine is open_sqlite else "index")
    if engine is open_sqlite:
        with closing(sqlite3.connect(target)) as connection, connection:
            connection.execute("CREATE TABLE other (x)")
    else:
        target.mkdir()
        (target / "unrelated.txt").write_text("x")
    with pytest.raises(ValueError, match="is not a lorvane index"):
        engine(tmp_path)


def test_sqlite_refuses_an_unknown_format(tmp_path: Path) -> None:
    with open_sqlite(tmp_path):
        pass
    with closing(sqlite3.connect(tmp_path / "index.db")) as connection, connection:
        connection.execute("UPDATE lorvane_index SET value = 'lorvane-sqlite-99' "
                           "WHERE key = 'format'")
    with pytest.raises(ValueError, match="unknown index format 'lorvane-sqlite-99'"):
        open_sqlite(tmp_path)


def test_analysed_query_and_tree_search_alike(index) -> None:  # type: ignore[no-untyped-def]
    analysed = index.query_analyzer(RULES).analyze("nyc -dog")
    by_string = index.search("nyc -dog", rules=RULES)
    assert index.search(analysed) == by_string
    assert index.search(build_query_tree(analysed)) == by_string
    assert [hit.doc_id for hit in by_string] == [5]


BRIDGE_DOCUMENTS = [
    "Build paths with os.path.join and run with capture_output set.",  # 1
    "Join the path parts by hand.",                                     # 2
    "PEP 492 - Coroutines with async and await syntax",                 # 3
    "Load the --plugin option, or -ff to force it.",                    # 4
    "It doesn\u2019t stop.",                                            # 5
    "It doesn't start.",                                                # 6
    "A tv in the room.",                                                # 7
]


@pytest.mark.parametrize(("query", "expected", "marked"), [
    # compounds are found by their parts, and by the whole term
    ("capture output", {1}, "**capture_output**"),
    ("path join", {1, 2}, "**os.path.join**"),
    ("os.path.join", {1}, "**os.path.join**"),
    # a spaced dash is punctuation: the next word is not excluded
    ("PEP 492 - Coroutines", {3}, "**PEP** **492** - **Coroutines**"),
    ("+coroutines - await", {3}, "**Coroutines** with async and **await**"),
    # option names are words; -tv stays an exclusion, but not after a stop
    # word, where it is an option name
    ("--plugin", {4}, "--**plugin**"),
    ("-ff", {4}, "-**ff**"),
    ("room -tv", set(), None),
    ("room with -tv", {7}, "A **tv** in the **room**"),
    ("hand and -plugin", {2, 4}, None),
    # either apostrophe finds both
    ("doesn't", {5, 6}, None),
    ("doesn\u2019t", {5, 6}, None),
    ('"it doesn\u2019t start"', {6}, "It **doesn't start**"),
])
def test_search_bridge_reads_queries_as_written(engine: Opener, tmp_path: Path, query: str,
                                                expected: set[int], marked: str | None) -> None:
    with closing(engine(tmp_path)) as index:
        index.add_documents(BRIDGE_DOCUMENTS)
        hits = index.search(query, limit=10)
        assert {hit.doc_id for hit in hits} == expected
        if marked is not None:  # in the first expected document's snippet
            first = next(hit for hit in hits if hit.doc_id == min(expected))
            assert marked in first.snippet()


INDEX_RULES = q.RewriteLoader().parse("""
nyc -> new york;
t-shirt -> tee;
tv => television;
running shoes ~> athletic footwear;
ice cream => gelato;
""")

RULE_DOCUMENTS = [
    "I love NYC pizza.",            # 1
    "New York pizza is best.",      # 2
    "A red t-shirt for sale.",      # 3
    "A blue tee for sale.",         # 4
    "A TV set.",                    # 5
    "Television tonight.",          # 6
    "Athletic footwear on sale.",   # 7
    "Running shoes on sale.",       # 8
    "A plain shirt.",               # 9
    "Gelato shop.",                 # 10
    "Ice cream van.",               # 11
]


@pytest.fixture(params=ENGINES, scope="module")
def ruled(request, tmp_path_factory):  # type: ignore[no-untyped-def]
    """The same documents indexed with the rules and without them."""
    directory = tmp_path_factory.mktemp("ruled")
    (directory / "with").mkdir()
    (directory / "without").mkdir()
    with_rules = request.param(directory / "with", rules=INDEX_RULES)
    without = request.param(directory / "without")
    for index in (with_rules, without):
        index.add_documents(RULE_DOCUMENTS)
    yield with_rules, without
    with_rules.close()
    without.close()


def _hits(index, query: str) -> dict[int, str]:  # type: ignore[no-untyped-def]
    return {hit.doc_id: hit.snippet() for hit in index.search(query, limit=20)}


@pytest.mark.parametrize(("query", "expected"), [
    # a canonical rule: every form finds both wordings, highlighted as written
    ("nyc", {1: "I love **NYC** pizza.", 2: "**New York** pizza is best."}),
    ("NYC", {1: "I love **NYC** pizza.", 2: "**New York** pizza is best."}),
    ('"new york"', {1: "I love **NYC** pizza.", 2: "**New York** pizza is best."}),
    ("new york", {1: "I love **NYC** pizza.", 2: "**New** **York** pizza is best."}),
    # phrases through a multi-word rewrite, either way round
    ('"new york pizza"', {1: "I love **NYC pizza**.", 2: "**New York pizza** is best."}),
    ('"nyc pizza"', {1: "I love **NYC pizza**.", 2: "**New York pizza** is best."}),
    ('"love new york"', {1: "I **love NYC** pizza."}),
    # both words of a rule find either, and a part of the rewritten word
    # still finds what it finds without the rules (a split word's words
    # count one by one)
    ("t-shirt", {3: "A red **t-shirt** for sale.", 4: "A blue **tee** for sale.",
                 9: "A plain **shirt**."}),
    ("tee", {3: "A red **t-shirt** for sale.", 4: "A blue **tee** for sale."}),
    ("shirt", {3: "A red t-**shirt** for sale.", 9: "A plain **shirt**."}),
    # equivalents and expansions as before: added alternatives
    ("tv", {5: "A **TV** set.", 6: "**Television** tonight."}),
    ('"running shoes"', {7: "**Athletic footwear** on sale.", 8: "**Running shoes** on sale."}),
])
def test_rules_in_the_index(ruled, query: str, expected: dict[int, str]) -> None:  # type: ignore[no-untyped-def]
    with_rules, _ = ruled
    assert _hits(with_rules, query) == expected


def test_expansions_rank_below_the_words_asked_for(ruled) -> None:  # type: ignore[no-untyped-def]
    with_rules, _ = ruled
    assert [hit.doc_id for hit in with_rules.search('"running shoes"')] == [8, 7]


def _queries() -> list[str]:
    words = sorted({word.strip(".").lower() for text in RULE_DOCUMENTS for word in text.split()})
    pairs = [" ".join(text.rstrip(".").split()[i:i + 2])
             for text in RULE_DOCUMENTS for i in range(len(text.split()) - 1)]
    return [*words, *(f'"{pair}"' for pair in pairs), *pairs, "+red +t-shirt", "+pizza nyc"]


def test_rules_never_find_fewer_documents(ruled) -> None:  # type: ignore[no-untyped-def]
    with_rules, without = ruled
    for query in _queries():
        found = set(_hits(with_rules, query))
        assert found >= set(_hits(without, query)), query
        # query-time rules on the index without them lose nothing either
        assert {hit.doc_id for hit in without.search(query, limit=20, rules=INDEX_RULES)} >= set(
            _hits(without, query)), query


def test_rules_are_stored_and_other_rules_refused(engine: Opener, tmp_path: Path) -> None:
    with closing(engine(tmp_path, rules=INDEX_RULES)) as index:
        index.add_documents(["I love NYC."])
    with closing(engine(tmp_path)) as index:
        assert [(r.kind, r.match, r.rewrite) for r in index.rules] == [
            (r.kind, r.match, r.rewrite) for r in INDEX_RULES]
        assert [hit.doc_id for hit in index.search('"new york"')] == [1]
        assert [hit.doc_id for hit in index.search('"new york"', rules=INDEX_RULES)] == [1]
        with pytest.raises(ValueError, match=r"indexed with other rules .*rebuild"):
            index.search("nyc", rules=INDEX_RULES[:1])
    with pytest.raises(ValueError, match=r"indexed with other rules .*lorvane index"):
        engine(tmp_path, rules=INDEX_RULES[1:])
    with pytest.raises(ValueError, match=r"indexed with other rules"):
        engine(tmp_path, rules=[])


@pytest.mark.parametrize(("query", "expected"), [
    # a run of plain words that is a rule's match fires the rule
    ("running shoes", [8, 7]),
    ("ice cream", [11, 10]),
    ("cheap ice cream", [11, 10]),
    # the run must be adjacent, unquoted and of one operator
    ("running blue shoes", [8, 4]),
    ('ice "cream"', [11]),
    ("+ice cream", [11]),
    # required words stay required
    ("+running +shoes", [8]),
])
def test_multi_word_rules_on_plain_queries(ruled, query: str,  # type: ignore[no-untyped-def]
                                           expected: list[int]) -> None:
    with_rules, without = ruled
    assert [hit.doc_id for hit in with_rules.search(query)] == expected
    # the same through query-time rules on an index made without them
    assert [hit.doc_id for hit in without.search(query, rules=INDEX_RULES)] == expected


def test_multi_word_rules_on_excluded_runs(ruled) -> None:  # type: ignore[no-untyped-def]
    with_rules, without = ruled
    # the excluded run also excludes the expansion (7) and keeps no shoes (8)
    assert {hit.doc_id for hit in with_rules.search("sale -running -shoes")} == {3, 4}
    assert {hit.doc_id for hit in without.search("sale -running -shoes", rules=INDEX_RULES)} == {
        3, 4}
    # a run of mixed operators fires nothing
    assert {hit.doc_id for hit in with_rules.search("sale -running shoes")} == {3, 4, 7}


WORD_DOCUMENTS = [
    "Install tesseract-ocr and its language files.",   # 1
    "Tesseract reads text.",                            # 2
    "An OCR engine.",                                   # 3
    "Call os.path.join here.",                          # 4
    "Join the path.",                                   # 5
]


@pytest.mark.parametrize(("query", "expected"), [
    # the words of a split word count one by one; the whole word ranks first
    ("tesseract-ocr", [1, 2, 3]),
    ("+tesseract-ocr", [1]),
    ('"tesseract-ocr"', [1]),
    ("engine -tesseract-ocr", [3]),
    ("tesseract -tesseract-ocr", [2]),
    # a compound term stays whole in queries; its parts find it
    ("os.path.join", [4]),
    ("path join", [5, 4]),
])
def test_words_of_split_and_compound_query_words(engine: Opener, tmp_path: Path, query: str,
                                                 expected: list[int]) -> None:
    with closing(engine(tmp_path)) as index:
        index.add_documents(WORD_DOCUMENTS)
        hits = [hit.doc_id for hit in index.search(query)]
        assert hits[0] == expected[0]
        assert sorted(hits) == sorted(expected)


COMPOUND_DOCUMENTS = [
    "Call os.path.join here.",          # 1
    "Import os.path first.",            # 2
    "The os path module.",              # 3
    "Walk with os.walk, join with path.join.",  # 4
]


@pytest.mark.parametrize(("query", "expected", "sequences"), [
    # a plain compound is the phrase of its parts: found inside longer
    # compounds and as words, not across two compounds
    ("os.path", {1, 2, 3}, [("os", "path")]),
    ("+os.path", {1, 2, 3}, [("os", "path")]),
    ("os.path.join", {1}, [("os", "path", "join")]),
    # quoted or excluded, the whole term: only that compound
    ('"os.path"', {2}, [("os.path",)]),
    ("module -os.path", {3}, [("modul",)]),
])
def test_compound_query_words_are_phrases_of_their_parts(
        engine: Opener, tmp_path: Path, query: str, expected: set[int],
        sequences: list[tuple[str, ...]]) -> None:
    hits = _hits_by_id(engine, tmp_path, COMPOUND_DOCUMENTS, query, sequences)
    assert set(hits) == expected
    if query == "os.path":  # the longer compound is highlighted whole
        assert "**os.path.join**" in hits[1].snippet()


def _hits_by_id(engine: Opener, tmp_path: Path, documents: list[str], query: str,
                sequences: list[tuple[str, ...]]) -> dict[int, Hit]:
    """The hits of ``query`` over ``documents`` by document id, once its
    positive sequences are shown to be ``sequences``."""
    with closing(engine(tmp_path)) as index:
        index.add_documents(documents)
        assert [s.terms for s in index.query_tree(query).positive_sequences()] == sequences
        return {hit.doc_id: hit for hit in index.search(query)}


WRITTEN_DOCUMENTS = [
    "Read it with email.parser here.",   # 1
    "Start http.server's thread.",       # 2
    "A parser and a server.",            # 3
    "Use logging.handlers for it.",      # 4
    "See cafe\u0301.com today.",         # 5, decomposed
    "Take \ufb03.q too.",                # 6, a ligature: one letter
]


@pytest.mark.parametrize(("query", "expected", "sequences"), [
    # the parts are the words as written, analysed alone: the compound's
    # term is stemmed as one word (email.pars, logging.handl), its last
    # part is not, and a final 's goes from the last part as from the term
    ("parser", {1, 3}, [("parser",)]),
    ("handler", {4}, [("handler",)]),
    ("server", {2, 3}, [("server",)]),
    ("email.parser", {1}, [("email", "parser")]),
    ("logging.handlers", {4}, [("log", "handler")]),
    ("http.server", {2}, [("http", "server")]),
    ("par handl", set(), [("par",), ("handl",)]),
    # a combining mark is in its word, composed or not
    ("café.com", {5}, [("café", "com")]),
    ("cafe\u0301.com", {5}, [("café", "com")]),
    # a word compound by its term only (ffi.q) is not compound as written,
    # as in documents: it is searched whole
    ("\ufb03.q", {6}, [("ffi.q",)]),
])
def test_compound_parts_are_the_words_as_written(
        engine: Opener, tmp_path: Path, query: str, expected: set[int],
        sequences: list[tuple[str, ...]]) -> None:
    hits = _hits_by_id(engine, tmp_path, WRITTEN_DOCUMENTS, query, sequences)
    assert set(hits) == expected
    if 1 in expected:
        assert "**email.parser**" in hits[1].snippet()
    if 2 in expected:
        assert "**http.server's**" in hits[2].snippet()


@pytest.mark.parametrize("damaged", ['[["BOGUS", "a", "b"]]', '[["CANONICAL", "a"]]', '{}', "x"])
def test_damaged_stored_rules_are_refused(tmp_path: Path, damaged: str) -> None:
    with closing(open_sqlite(tmp_path, rules=INDEX_RULES)):
        pass
    with closing(sqlite3.connect(tmp_path / "index.db")) as connection, connection:
        connection.execute("UPDATE lorvane_index SET value = ? WHERE key = 'rules'", (damaged,))
    with pytest.raises(ValueError, match="the stored rules are damaged"):
        open_sqlite(tmp_path)
    if TantivyIndex is not None:
        with closing(open_tantivy(tmp_path, rules=INDEX_RULES)):
            pass
        settings = tmp_path / "index" / "lorvane.json"
        record = json.loads(settings.read_text())
        record["rules"] = json.loads(damaged) if damaged != "x" else "x"
        settings.write_text(json.dumps(record))
        with pytest.raises(ValueError, match="the stored rules are damaged"):
            open_tantivy(tmp_path)


# Texts whose columns exercise every step: typographic apostrophes, compounds
# (ASCII and not, with stop words and digits among the parts), capitals and
# "^" (kept by an analyzer that keeps case), the canonical rules (chained,
# at the text's ends) and texts with no terms at all.
COLUMN_TEXTS = [
    "", "   ", "the of and", "Doesn’t it? doesn't O’Neil",
    "os.path.join and dep_util call os.path, not 3.14 nor u.s.a",
    "the_end of_the 2nd.3rd x.1 a.b.c café.crème ÜBER_maß",
    "NYC is new york; nyc nyc T-shirt t shirt tee", "Caret^Text ^^ A^B and IPv4/IPv6",
    "C:\\Users\\Path C++ foo::bar x->y" * 3,
    "doesn’t email.parser Email.Parser http.server's os.path’s 𝐀bc.parser ＥＭＡＩＬ．ＰＡＲＳＥＲ",
    "cafe\u0301.cre\u0300me x\u0302y\u0323.z \u0301a.bc",
]


def reference_columns(index: SqliteIndex, text: str) -> tuple[str, str]:
    """The (terms, parts) columns as the Python classes make them."""
    from lorvane.search import CanonicalRules, CompoundParts, unify_term

    joined = unify_term(index.analyzer.analyze_to_string(text, " "))
    terms = joined.split(" ") if joined else []
    parts = " ".join(part for held in CompoundParts(index.analyzer).of_text(text, terms)
                     for part in held)
    stored = encode_terms(joined)
    canonical = CanonicalRules(index.analyzer, index.rules)
    applied = canonical.apply(joined.split(" ")) if canonical else None
    if applied is not None:
        stored = encode_terms(" ".join(applied[0])) + " ^ " + stored
    return stored, encode_terms(parts)


@pytest.mark.parametrize("lowercase", [True, False])
@pytest.mark.parametrize("rules", [None, "nyc -> new york; new york -> big apple; t-shirt -> tee;"
                                         " os path -> ospath"])
def test_stored_columns_are_the_python_classes_terms(tmp_path: Path, lowercase: bool,
                                                     rules: str | None) -> None:
    options = _lorvane.EnglishAnalyzerOptions()
    options.lowercase = lowercase
    loaded = None if rules is None else q.RewriteLoader().parse(rules)
    with SqliteIndex(tmp_path / "index.db", options, rules=loaded) as index:
        # Enough text for several threads, each text also alone.
        texts = COLUMN_TEXTS * 300
        assert index._terms(texts, None, 0) == [reference_columns(index, text)
                                                for text in texts]
        assert index._terms(COLUMN_TEXTS[3:4], 1, 0) == [reference_columns(index, COLUMN_TEXTS[3])]


_FEW_THREADS = textwrap.dedent("""
    import resource, _lorvane
    from lorvane import _native
    resource.setrlimit(resource.RLIMIT_NPROC, (2, 2))
    texts = ["os.path and words " * 2000] * 64
    rows = _native.IndexTerms(_lorvane.EnglishAnalyzer(), []).rows(texts, 8)
    assert rows == _native.IndexTerms(_lorvane.EnglishAnalyzer(), []).rows(texts, 1)
    print(len(rows))
""")


@pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() != 0
                    or shutil.which("setpriv") is None,
                    reason="needs root and setpriv to run as a user with few processes")
def test_index_terms_work_on_the_threads_the_system_gives() -> None:
    # A user allowed two processes: the threads refused are fewer threads,
    # not a crash (std::terminate on a thread left unjoined).
    as_nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", sys.executable]
    # An interpreter under root's home (pyenv's) may be out of that user's reach.
    if subprocess.run([*as_nobody, "-c", "import lorvane"], capture_output=True).returncode:
        pytest.skip("the user nobody cannot run this interpreter with lorvane")
    done = subprocess.run([*as_nobody, "-c", _FEW_THREADS],
                          capture_output=True, text=True, timeout=120)
    assert (done.returncode, done.stdout) == (0, "64\n"), done.stderr


def test_a_lone_surrogate_is_named_with_its_document(tmp_path: Path) -> None:
    with SqliteIndex(tmp_path / "index.db") as index:
        with pytest.raises(ValueError, match="document 7"):
            index._terms(["fine", "also fine", "bad \ud800 text"], None, 5)
