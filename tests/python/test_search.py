"""The engine-neutral half of search: query trees from analysed queries,
highlighting from token offsets, snippets and the stored analyzer options."""

from __future__ import annotations

import tracemalloc

import pytest
from conftest import query_analyzer
from hypothesis import given, settings, strategies as st

import _lorvane
import lorvane
from _lorvane import query as q
from lorvane.search import (
    MAX_CLAUSES,
    CanonicalRules,
    CompoundParts,
    Highlighter,
    QueryRules,
    QueryTree,
    build_query_tree,
    highlight_spans,
    highlight_text,
    make_snippet,
    options_from_record,
    options_record,
    prepare_query_text,
    unify_term,
    utf16_to_str_offsets,
)

RULES = """
nyc -> new york;
new york ~> big apple;
tv => television;
couch => sofa;
"""


def dump(tree: QueryTree) -> str:
    """'+(a | "b c")' per clause: the group's sign, the sequences, phrases quoted."""
    parts = []
    for sign, clauses in (("+", tree.must), ("?", tree.should), ("-", tree.must_not)):
        for clause in clauses:
            sequences = [" ".join(s.terms) if not s.is_phrase else '"' + " ".join(s.terms) + '"'
                         for s in clause.sequences]
            parts.append(f"{sign}({' | '.join(sequences)})")
    return " ".join(parts)


# query -> the tree's dump, and what kind of tree it is
TREE_CASES = [
    # operators
    ("cats dogs", "?(cat) ?(dog)", "positive"),
    ("+cat +dog", "+(cat) +(dog)", "positive"),
    ("+cat dog", "+(cat) ?(dog)", "positive"),
    ("+cat -dog", "+(cat) -(dog)", "positive"),
    ("dog -cat +bird", "+(bird) ?(dog) -(cat)", "positive"),
    # phrases, quoted or not: every multi-term sequence is one
    ('"running shoes"', '?("run shoe")', "positive"),
    ('"cat"', "?(cat)", "positive"),
    ("wi-fi", '?("wi fi")', "positive"),
    ('"the cat in the hat"', '?("cat hat")', "positive"),
    ('"+a -b"', "?(b)", "positive"),
    # rewrites and alternatives
    ("nyc", '?("new york" | "big appl")', "positive"),
    ('"new york"', '?("new york" | "big appl")', "positive"),
    ("+NYC", '+("new york" | "big appl")', "positive"),
    ("tv", "?(tv | televis)", "positive"),
    ("couch -tv", "?(couch | sofa) -(tv | televis)", "positive"),
    ("-nyc cat", '?(cat) -("new york" | "big appl")', "positive"),
    # clauses without terms are dropped, whatever their operator
    ("+the cat", "?(cat)", "positive"),
    ("cat -the", "?(cat)", "positive"),
    ('+"of the" -"..." dog', "?(dog)", "positive"),
    # negative-only and empty queries
    ("-computer", "-(comput)", "negative-only"),
    ("-the -computer", "-(comput)", "negative-only"),
    ("-tv", "-(tv | televis)", "negative-only"),
    ("", "", "empty"),
    ("   ", "", "empty"),
    ("the", "", "empty"),
    ("+the -of", "", "empty"),
    ('""', "", "empty"),
]


@pytest.mark.parametrize(("text", "expected", "shape"), TREE_CASES)
def test_query_tree(text: str, expected: str, shape: str) -> None:
    tree = build_query_tree(query_analyzer(RULES).analyze(text))
    assert dump(tree) == expected
    assert tree.text == text
    assert {"empty": tree.is_empty, "negative-only": tree.is_negative_only,
            "positive": bool(tree.required)} == {
        "empty": shape == "empty", "negative-only": shape == "negative-only",
        "positive": shape == "positive"}


def test_should_clauses_next_to_must_only_rank() -> None:
    tree = build_query_tree(query_analyzer(RULES).analyze("+cat dog bird"))
    assert [c.text for c in tree.required] == ["cat"]
    assert [c.text for c in tree.ranking_only] == ["dog", "bird"]
    alone = build_query_tree(query_analyzer(RULES).analyze("dog bird -cat"))
    assert [c.text for c in alone.required] == ["dog", "bird"]
    assert alone.ranking_only == ()


def test_sequences_record_their_kind_and_repeats_are_kept_once() -> None:
    rules = "tv => television; tv ~> television; tv ~> tv; tv ~> telly;"
    for dedup in (True, False):
        clause = build_query_tree(query_analyzer(rules, dedup=dedup).analyze("tv")).should[0]
        assert [(s.terms, s.kind, s.weight) for s in clause.sequences] == [
            (("tv",), None, 1.0), (("televis",), q.EQUIVALENT, 1.0),
            (("telli",), q.EXPANSION, 0.5)]


def test_positive_sequences_are_unique_and_leave_out_exclusions() -> None:
    tree = build_query_tree(query_analyzer(RULES).analyze("+tv television nyc -couch"))
    assert [s.terms for s in tree.positive_sequences()] == [
        ("tv",), ("televis",), ("new", "york"), ("big", "appl")]


def test_a_hand_built_query_with_empty_terms() -> None:
    clause = q.AnalyzedClause(occur=q.MUST, text="x", terms=["", "cat", ""],
                              alternatives=[q.AnalyzedAlternative(terms=[""])])
    empty = q.AnalyzedClause(occur=q.MUST, text="y", terms=[""])
    tree = build_query_tree(q.AnalyzedQuery(text="x y", clauses=[clause, empty]))
    assert dump(tree) == "+(cat)"


# ---------------------------------------------------------------------------
# Highlighting


def tree_of(text: str) -> QueryTree:
    return build_query_tree(query_analyzer(RULES).analyze(text))


def highlighted(text: str, query: str, analyzer: _lorvane.EnglishAnalyzer | None = None) -> list[str]:
    analyzer = analyzer or _lorvane.EnglishAnalyzer()
    spans = highlight_spans(text, analyzer.analyze(text), tree_of(query).positive_sequences())
    return [text[start:end] for start, end in spans]


@pytest.mark.parametrize(("text", "query", "expected"), [
    ("Cats chase dogs; a dog chases CATS.", "cat", ["Cats", "CATS"]),
    # a phrase is highlighted where its terms are adjacent, as one span
    ("New  York, new cars, and York.", '"new york"', ["New  York"]),
    # removed stop words do not break a phrase (the index does not hold them)
    ("The Cat in the Hat", '"cat hat"', ["Cat in the Hat"]),
    # characters outside the BMP before and inside the text (UTF-16 offsets)
    ("😀𝒜 Cats 😀 and 😀dogs", "cat dog", ["Cats", "dogs"]),
    ("𝔘𝔫𝔦𝔠𝔬𝔡𝔢 😀 dogs", "dog", ["dogs"]),
    ("ab😀 cats", "cats", ["cats"]),
    # alternatives are highlighted too, exclusions are not
    ("Television and tv and a couch", "tv -couch", ["Television", "tv"]),
    ("nothing here", "cat", []),
    # either apostrophe in the text carries the term
    ("It doesn\u2019t stop; it doesn't.", "doesn't", ["doesn\u2019t", "doesn't"]),
])
def test_highlight_spans(text: str, query: str, expected: list[str]) -> None:
    assert highlighted(text, query) == expected


def test_highlight_spans_of_compound_parts() -> None:
    text = "Call os.path.join, then join. Not ospath."
    spans = highlight_spans(text, _lorvane.EnglishAnalyzer().analyze(text),
                            tree_of('path "os path"').positive_sequences(),
                            CompoundParts(_lorvane.EnglishAnalyzer()))
    assert [text[start:end] for start, end in spans] == ["os.path.join"]
    # without the parts, the compound carries only its whole term
    assert highlighted(text, "path") == []
    # a compound's parts and the whole term, next to plain tokens and
    # tokens that are no compound (a number)
    text = "Use path, 3.14 and dep_util, or os.path."
    spans = highlight_spans(text, _lorvane.EnglishAnalyzer().analyze(text),
                            tree_of('path util "os path" 3.14').positive_sequences(),
                            CompoundParts(_lorvane.EnglishAnalyzer()))
    assert [text[start:end] for start, end in spans] == ["path", "3.14", "dep_util", "os.path"]


@pytest.mark.parametrize("text", [
    "tesseract-ocr engine", "+wi-fi -tv router", "doesn\u2019t os.path.join", '"new york" pizza',
])
def test_query_rules_tree_of_a_string_and_of_its_analysed_query(text: str) -> None:
    rules = QueryRules(_lorvane.EnglishAnalyzer())
    analysed = rules.query_analyzer.analyze(prepare_query_text(text))
    assert rules.tree(text) == rules.tree(analysed)


def test_query_rules_count_the_own_words_of_a_query_analysed_with_rules() -> None:
    # analysed elsewhere with a canonical rule: the clause's terms are the
    # rewrite, its own words (t shirt) still count one by one
    analysed = query_analyzer("t-shirt -> tee;").analyze("t-shirt")
    tree = QueryRules(_lorvane.EnglishAnalyzer()).tree(analysed)
    assert [clause.sequences[0].terms for clause in tree.should] == [("tee",), ("t",), ("shirt",)]


# Texts and queries whose occurrences straddle pieces when the text is
# analysed a few characters at a time.
PIECE_CASES = [
    ("New  York, new cars, and York. " * 3, '"new york"'),
    ("The Cat in the Hat and the cat on the mat " * 2, '"cat hat" mat'),
    ("😀𝒜 Cats 😀 and 😀dogs " * 4, "cat dog"),
    ("NYC pizza in nyc, new york pizza " * 2, '"new york pizza"'),
    ("Call os.path.join, then join os path " * 3, 'path "os path"'),
    ("connecting connectors connected " * 3, "conn* connector"),
    ("x" * 50 + " cat " + "y" * 50 + " cat", "cat"),
    ("O’Neil doesn’t, she doesn't; O'Neil does " * 3, "\"o'neil doesn't\" doesn’t"),
    ("𝒜 new yorkers and new yolks, 😀 New-York " * 3, '"new york" yo*'),
    ("😀 dep_util.copy 😀, the nyc_pizza of nyc pizza " * 3, '"util copy" "new york pizza"'),
    ("Read email.parser, 😀 logging.handlers' own " * 3, "parser handler"),
]


@pytest.mark.parametrize("piece", [16, 1 << 16])
def test_highlights_of_compound_parts_are_the_words_as_written(piece: int) -> None:
    # the compounds' terms are email.pars and logging.handl; their parts
    # are the words as written
    analyzer = _lorvane.EnglishAnalyzer()
    text = "Read email.parser, 😀 logging.handlers' own handl"
    sequences = QueryRules(analyzer).tree("parser handler").positive_sequences()
    spans = highlight_text(text, analyzer, sequences, CompoundParts(analyzer), piece=piece)
    assert [text[start:end] for start, end in spans] == ["email.parser", "logging.handlers"]


@pytest.mark.parametrize("piece", [16, 21, 33, 1 << 16])
@pytest.mark.parametrize(("text", "query"), PIECE_CASES)
def test_highlight_text_in_pieces_finds_what_whole_tokens_find(
        text: str, query: str, piece: int) -> None:
    analyzer = _lorvane.EnglishAnalyzer()
    rules = q.RewriteLoader().parse("nyc -> new york;")
    bridge = QueryRules(analyzer, rules)
    sequences = bridge.tree(query).positive_sequences()
    compounds = CompoundParts(analyzer)
    canonical = CanonicalRules(analyzer, rules)
    whole = highlight_spans(text, analyzer.analyze(text), sequences, compounds, canonical)
    assert whole
    assert highlight_text(text, analyzer, sequences, compounds, canonical, piece=piece) == whole


class CountingAnalyzer:
    """An analyzer that records the length of every text it analyses, into
    terms and into tokens."""

    def __init__(self) -> None:
        self.analyzer = _lorvane.EnglishAnalyzer()
        self.lengths: list[int] = []
        self.token_lengths: list[int] = []

    def analyze_terms(self, text: str) -> list[str]:
        self.lengths.append(len(text))
        return self.analyzer.analyze_terms(text)

    def analyze(self, text: str) -> list[_lorvane.Token]:
        self.token_lengths.append(len(text))
        return self.analyzer.analyze(text)


def test_highlight_text_analyses_a_huge_text_in_bounded_pieces() -> None:
    text = "filler words about nothing much " * 40_000  # 1.3 MB
    counting = CountingAnalyzer()
    sequences = tree_of("cat").positive_sequences()
    tracemalloc.start()
    try:
        spans = highlight_text(text, counting, sequences, piece=1 << 14)  # type: ignore[arg-type]
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert spans == []
    # every character analysed once, a piece at a time, cut at spaces; no
    # tokens made where nothing matches
    assert sum(counting.lengths) == len(text)
    assert max(counting.lengths) <= 1 << 14
    assert min(counting.lengths[:-1]) >= (1 << 14) - 40
    assert counting.token_lengths == []
    # the tokens of a whole text of this size would take tens of MB
    assert peak < 4_000_000
    # a text without white space is cut anywhere, still in pieces; tokens
    # are made for the piece holding the match only
    counting.lengths.clear()
    text = "x" * 100_000 + " cat " + "y" * 100_000
    assert highlight_text(text, counting, sequences,  # type: ignore[arg-type]
                          piece=1 << 14) == [(100_001, 100_004)]
    assert max(counting.lengths) <= 1 << 14
    assert len(counting.token_lengths) == 1


@pytest.mark.parametrize("query", sorted({query for _, query in PIECE_CASES}))
def test_one_highlighter_serves_every_text(query: str) -> None:
    analyzer = _lorvane.EnglishAnalyzer()
    rules = q.RewriteLoader().parse("nyc -> new york;")
    sequences = QueryRules(analyzer, rules).tree(query).positive_sequences()
    compounds = CompoundParts(analyzer)
    canonical = CanonicalRules(analyzer, rules)
    highlighter = Highlighter(sequences, compounds, canonical)
    # each text twice, so that nothing of one text is left for the next
    for text, _ in PIECE_CASES * 2:
        assert highlighter.spans(text, analyzer, piece=21) == highlight_spans(
            text, analyzer.analyze(text), sequences, compounds, canonical)


def test_highlight_text_keeps_few_tokens_of_a_huge_text() -> None:
    analyzer = _lorvane.EnglishAnalyzer()
    text = "filler words about nothing much " * 40_000 + "a cat at the end"
    sequences = tree_of("cat").positive_sequences()
    tracemalloc.start()
    try:
        spans = highlight_text(text, analyzer, sequences, CompoundParts(analyzer),
                               piece=1 << 14)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert spans == [(len(text) - 14, len(text) - 11)]
    # the tokens of the whole text would take tens of MB, and its pieces'
    # terms several
    assert peak < 500_000
    text = "x" * 100_000 + " cat " + "y" * 100_000
    assert highlight_text(text, analyzer, sequences, piece=1 << 14) == [(100_001, 100_004)]


class CountingSpans(list[tuple[int, int]]):
    """Spans that count the items read through indexing and slicing."""

    read = 0

    def __getitem__(self, key):  # type: ignore[no-untyped-def]
        item = super().__getitem__(key)
        CountingSpans.read += len(item) if isinstance(key, slice) else 1
        return item


def test_snippet_reads_each_span_a_bounded_number_of_times() -> None:
    spans = CountingSpans((index * 4, index * 4 + 3) for index in range(20_000))
    text = "cat " * 20_000
    CountingSpans.read = 0
    snippet = make_snippet(text, spans, width=40, mark=("[", "]"))
    assert snippet.startswith("[cat] [cat]")
    assert CountingSpans.read < 10 * len(spans)


def test_repeated_clauses_are_merged_and_the_clause_count_capped() -> None:
    tree = tree_of("cat Cats +dog +dogs -bird -birds " * 5_000)
    assert dump(tree) == "+(dog) ?(cat) -(bird)"
    assert [clause.text for clause in tree.should] == ["cat"]
    # the same words under other operators are other clauses
    assert dump(tree_of("cat +cat -cat")) == "+(cat) ?(cat) -(cat)"
    words = [f"w{number}" for number in range(MAX_CLAUSES + 1)]
    assert len(tree_of(" ".join(words[:-1])).should) == MAX_CLAUSES
    with pytest.raises(ValueError, match=f"^the query has {MAX_CLAUSES + 1} different clauses; "
                       f"at most {MAX_CLAUSES} are allowed$"):
        tree_of(" ".join(words))
    bridge = QueryRules(_lorvane.EnglishAnalyzer())
    with pytest.raises(ValueError, match="different clauses"):
        bridge.tree(" ".join(words[:-1]) + " pre*")


def prefix_dump(query: str, options: _lorvane.EnglishAnalyzerOptions | None = None) -> str:
    analyzer = _lorvane.EnglishAnalyzer(options or _lorvane.EnglishAnalyzerOptions())
    tree = QueryRules(analyzer, q.RewriteLoader().parse("conn => link;")).tree(query)
    return " ".join(
        sign + "(" + " | ".join(" ".join(s.terms) + ("*" if s.prefix else "")
                                for s in clause.sequences) + ")"
        for sign, clauses in (("+", tree.must), ("?", tree.should), ("-", tree.must_not))
        for clause in clauses)


def folding() -> _lorvane.EnglishAnalyzerOptions:
    options = _lorvane.EnglishAnalyzerOptions()
    options.ascii_folding = True
    return options


@pytest.mark.parametrize(("query", "expected", "options"), [
    # lower-cased and normalised, never stemmed nor dropped as a stop word
    ("Connecting*", "?(connecting*)", None),
    ("the*", "?(the*)", None),
    ("ＣＡＴ*", "?(cat*)", None),
    ("Cat's*", "?(cat*)", None),
    ("café*", "?(café*)", None),
    ("café*", "?(cafe*)", folding()),
    # operators apply, repeated prefixes are one clause, rules do not apply
    ("+conn* +conn* -cats* conn", "+(conn*) ?(conn | link) -(cats*)", None),
    # a split word: a phrase of its words, the last one a prefix
    ("wi-fi*", "?(wi fi*)", None),
    ("running-sho*", "?(run sho*)", None),
    # only a trailing * makes a prefix; quoted, it is text
    ('"cat*"', "?(cat)", None),
    ("ca*t", "?(ca) ?(t)", None),
    ("cat**", "?(cat*)", None),
])
def test_prefix_clauses(query: str, expected: str,
                        options: _lorvane.EnglishAnalyzerOptions | None) -> None:
    assert prefix_dump(query, options) == expected


@pytest.mark.parametrize(("query", "expected"), [
    # Too short for a prefix: the text is an ordinary word (a lone * none).
    ("*", ""), ("+**", ""), ("--*", ""), ("'*", ""), ("a*", ""),
    ("cat -b*", "?(cat) -(b)"), ("x * y", "?(x) ?(y)"), ("2 * 3 = 6", "?(2) ?(3) ?(6)"),
    # not after a letter or digit: a glob, not a prefix
    ("po/Rules-*", "?(po) ?(rule)"), ("Rules.*", "?(rule)"),
])
def test_short_prefixes_and_globs_are_words(query: str, expected: str) -> None:
    assert prefix_dump(query) == expected


def test_prefixes_are_highlighted_on_terms_and_compound_parts() -> None:
    text = "Connecting the os.connector to Conn; con, icon."
    analyzer = _lorvane.EnglishAnalyzer()
    sequences = QueryRules(analyzer).tree("conn* ico*").positive_sequences()
    spans = highlight_text(text, analyzer, sequences, CompoundParts(analyzer))
    assert [text[start:end] for start, end in spans] == [
        "Connecting", "os.connector", "Conn", "icon"]


@pytest.mark.parametrize(("text", "expected"), [
    # a dash standing alone is punctuation, not an exclusion of the next word
    ("PEP 492 - Coroutines", "PEP 492   Coroutines"),
    ("a \u2013 b - ", "a   b   "),
    # option names are words
    ("--plugin and ---x", "plugin and x"),
    ("+--verbose", "+verbose"),
    ("-f -ff -O2 -j4 -1", "f ff O2 j4 1"),
    # other dashed words stay exclusions, a dash inside a word stays as it is
    ("-tv -computer -ab -fff -f2f", "-tv -computer -ab -fff -f2f"),
    ("wi-fi x-ff", "wi-fi x-ff"),
    # quoted text is left alone, also an unterminated quote
    ('"a - b --c" -ff', '"a - b --c" ff'),
    ('-ff "a -- b', 'ff "a -- b'),
    # a dash before a quote excludes the phrase
    ('+nyc -"the city" -', '+nyc -"the city"  '),
    ("", ""),
])
def test_prepare_query_text(text: str, expected: str) -> None:
    assert prepare_query_text(text) == expected


@pytest.mark.parametrize(("text", "expected"), [
    # a dashed word right after a stop word is an option name
    ("race conditions with -exec", "race conditions with exec"),
    ("With  -print and -print0", "With  print and print0"),
    # elsewhere it stays an exclusion: after other words, first, after a
    # stop word inside a word or in quotes, before a quote
    ("room -tv", "room -tv"),
    ("-tv with cats", "-tv with cats"),
    ("x-with -tv", "x-with -tv"),
    ('"cat with" -tv', '"cat with" -tv'),
    ('with -"the city"', 'with -"the city"'),
    # the other dashes as without the test
    ("with - the --force -ff", "with   the force ff"),
])
def test_prepare_query_text_reads_a_dash_after_a_stop_word_as_an_option(
        text: str, expected: str) -> None:
    analyzer = _lorvane.EnglishAnalyzer()
    assert prepare_query_text(text, lambda word: not analyzer.analyze_terms(word)) == expected
    # without the test, a dash before a longer word always excludes
    assert prepare_query_text("race conditions with -exec") == "race conditions with -exec"


def test_prepared_query_keeps_exclusions_and_drops_dashes_as_the_parser_reads_them() -> None:
    analyzed = query_analyzer().analyze(prepare_query_text("PEP 492 - Coroutines --plugin -tv"))
    occurs = {clause.text: clause.occur for clause in analyzed.clauses}
    assert occurs == {"PEP": q.ClauseOccur.SHOULD, "492": q.ClauseOccur.SHOULD,
                      "Coroutines": q.ClauseOccur.SHOULD, "plugin": q.ClauseOccur.SHOULD,
                      "tv": q.ClauseOccur.MUST_NOT}


@pytest.mark.parametrize(("term", "parts"), [
    ("os.path.join", ("os", "path", "join")),
    ("capture_output", ("captur", "output")),      # parts are stemmed
    ("distutils.dep_util", ("distutil", "dep", "util")),
    ("is_the_x", ("x",)),                          # stop words removed
    ("foo::bar", ("foo", "bar")),
    # not compounds: numbers, initials, apostrophes, plain words
    ("3.14", ()), ("u.s.a", ()), ("x.y", ()), ("doesn't", ()), ("o\u2019neil", ()),
    ("cat", ()),
])
def test_compound_parts(term: str, parts: tuple[str, ...]) -> None:
    compounds = CompoundParts(_lorvane.EnglishAnalyzer())
    assert compounds.parts(term) == parts
    assert compounds.parts(term) == parts  # the cached answer is the same
    # the same from a text writing the term, where the analyzer keeps it whole
    # (it splits foo::bar into two tokens)
    text = f"cat {term} os.path"
    terms = [unify_term(found) for found in compounds.analyzer.analyze_terms(text)]
    expected = [*parts, "os", "path"] if len(terms) == 3 else ["os", "path"]
    assert [part for held in compounds.of_text(text, terms) for part in held] == expected


@pytest.mark.parametrize(("text", "parts"), [
    # the words as written, each analysed alone, not the parts of the term
    # stemmed as one word (email.pars, http.serv)
    ("email.parser", ("email", "parser")),
    ("Email.PARSER", ("email", "parser")),
    ("http.server's", ("http", "server")),         # a final 's goes, as from the term
    ("os.path’s", ("os", "path")),
    ("𝐀 gives email.parser", ("email", "parser")),  # str and UTF-16 offsets differ
    ("ｅｍａｉｌ．ｐａｒｓｅｒ", ("email", "parser")),
    # a combining mark is in its word: the decomposed text has the parts of
    # the composed one (and of its term)
    ("cafe\u0301.com", ("café", "com")),
])
def test_compound_parts_of_the_written_text(text: str, parts: tuple[str, ...]) -> None:
    compounds = CompoundParts(_lorvane.EnglishAnalyzer())
    terms = [unify_term(term) for term in compounds.analyzer.analyze_terms(text)]
    found = compounds.of_text(text, terms)
    assert [held for held in found if held] == [parts]
    # the same from the caller's tokens, and a term without its text
    assert compounds.of_text(text, terms, compounds.analyzer.analyze(text)) == found
    assert compounds.parts("email.pars") == ("email", "par")


def test_typographic_apostrophes_are_unified_in_query_trees() -> None:
    assert unify_term("doesn\u2019t") == "doesn't" == unify_term("doesn't")
    tree = tree_of("doesn\u2019t \"isn\u2019t it\"")
    assert [s.terms for s in tree.positive_sequences()] == [("doesn't",), ("isn't",)]


def test_utf16_offsets() -> None:
    assert utf16_to_str_offsets("plain café") is None
    assert utf16_to_str_offsets("") is None
    # 'a' at 0, '😀' at 1-2 (two code units), 'b' at 3, end at 4
    assert utf16_to_str_offsets("a😀b") == [0, 1, 1, 2, 3]


@pytest.mark.parametrize(("text", "starts_cut", "ends_cut"), [
    ("x" * 300 + " the quick cat sat " + "y" * 300, True, True),
    ("😀 " * 200 + "the quick cat sat " + "😀 " * 200, True, True),
    ("short cat", False, False),
    ("cat " + "filler words here " * 30, False, True),
    ("filler words here " * 30 + "cat", True, False),
])
def test_snippet_holds_the_marked_match_within_its_width(
        text: str, starts_cut: bool, ends_cut: bool) -> None:
    spans = highlight_spans(text, _lorvane.EnglishAnalyzer().analyze(text),
                            tree_of("cat").positive_sequences())
    snippet = make_snippet(text, spans, width=60, mark=("[", "]"))
    assert "[cat]" in snippet
    assert len(snippet) <= 60 + len("[]") + 2 * len("…")
    assert snippet.startswith("…") == starts_cut
    assert snippet.endswith("…") == ends_cut


def test_snippet_prefers_the_passage_with_most_matches() -> None:
    text = "cat " + "z " * 100 + "dog cat dog cat " + "z " * 100
    spans = highlight_spans(text, _lorvane.EnglishAnalyzer().analyze(text),
                            tree_of("cat dog").positive_sequences())
    snippet = make_snippet(text, spans, width=40, mark=("[", "]"))
    assert "[dog] [cat] [dog] [cat]" in snippet


@settings(max_examples=200, deadline=None)
@given(st.lists(st.sampled_from(["cat", "dog", "the", "zebra", "😀", "naïve", "a\nb", "x" * 30]),
                max_size=60),
       st.integers(min_value=10, max_value=120))
def test_snippet_marks_whole_spans_only(words: list[str], width: int) -> None:
    text = " ".join(words)
    spans = highlight_spans(text, _lorvane.EnglishAnalyzer().analyze(text),
                            tree_of("cat zebra").positive_sequences())
    snippet = make_snippet(text, spans, width=width, mark=("[", "]"))
    marked = snippet.split("[")[1:]
    assert all(piece.split("]")[0] in ("cat", "zebra") for piece in marked)
    if spans:
        assert marked, snippet
    assert len(snippet.replace("[", "").replace("]", "").strip("…")) <= width


def test_snippet_without_spans_is_the_start() -> None:
    assert make_snippet("one  two\nthree", [], width=100) == "one two three"
    assert make_snippet("word " * 50, [], width=20).endswith("…")
    with pytest.raises(ValueError, match="snippet width must be at least 1"):
        make_snippet("text", [], width=0)


# ---------------------------------------------------------------------------
# Stored analyzer options


def test_the_options_record_holds_every_analyzer_option() -> None:
    # A field added to EnglishAnalyzerOptions must reach the record an index
    # stores, or two indexes that differ in it would pass for the same.
    options = _lorvane.EnglishAnalyzerOptions()
    assert set(options_record(options)) == set(lorvane.as_dict(options))


def test_options_record_round_trip() -> None:
    options = _lorvane.EnglishAnalyzerOptions()
    options.lowercase = False
    options.ascii_folding = True
    options.use_default_stop_words = False
    options.stop_words = {"zeta", "alpha"}
    options.stem_exclusion_set = {"news"}
    record = options_record(options)
    assert record["stop_words"] == ["alpha", "zeta"]
    again = options_from_record(record)
    assert options_record(again) == record
    text = "News ALPHA zeta Café running"
    assert (_lorvane.EnglishAnalyzer(again).analyze_terms(text)
            == _lorvane.EnglishAnalyzer(options).analyze_terms(text))


@pytest.mark.parametrize(("change", "message"), [
    ({"stemming": None}, "analyzer option stemming is missing or not a boolean"),
    ({"lowercase": "yes"}, "analyzer option lowercase is missing or not a boolean"),
    ({"stop_words": "the"}, "analyzer option stop_words is missing or not a list of words"),
    ({"stem_exclusion_set": [1]}, "analyzer option stem_exclusion_set is missing or not a list"),
])
def test_damaged_options_record(change: dict[str, object], message: str) -> None:
    record = options_record(_lorvane.EnglishAnalyzerOptions())
    record.update(change)
    with pytest.raises(ValueError, match=message):
        options_from_record(record)


def test_stored_options_record_holds_every_analyzer_option() -> None:
    # An index records its analyzer options field by field: a field the
    # record lacked would be lost on reopening, and the index would analyse
    # queries unlike its documents.
    fields = [name for name, value in vars(_lorvane.EnglishAnalyzerOptions).items()
              if isinstance(value, property)]
    options = _lorvane.EnglishAnalyzerOptions()
    options.unicode_normalization = options.lowercase = options.english_possessive = False
    options.stop_filter = options.stemming = options.use_default_stop_words = False
    options.ascii_folding = True
    options.stop_words = {"foo"}
    options.stem_exclusion_set = {"news"}
    record = options_record(options)
    assert sorted(record) == sorted(fields)
    copy = options_from_record(record)
    assert {name: getattr(copy, name) for name in fields} == {
        name: getattr(options, name) for name in fields}
