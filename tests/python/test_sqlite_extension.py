"""The SQLite extension in real SQLite: Debian's sqlite3 shell (``.load``) and
a Python whose sqlite3 module can load extensions (Debian's /usr/bin/python3,
run as a separate process: the interpreter running the tests may not be
able to).

The tokenizer must give FTS5 byte offsets into the original text (so
``highlight`` and ``snippet`` mark the right words, also after characters of
several bytes and ill-formed bytes), and ``lorvane_query`` over a
``tokenize='lorvane'`` table must find what :class:`lorvane.sqlite.SqliteIndex`
finds for the same documents and queries.
"""

from __future__ import annotations

import json
import random
import shutil
import subprocess
import textwrap
from pathlib import Path

import pytest

from lorvane.query import RewriteLoader
from lorvane.sqlite import SqliteIndex, extension_path

SQLITE_SHELL = shutil.which("sqlite3")
DEBIAN_PYTHON = "/usr/bin/python3"

needs_shell = pytest.mark.skipif(SQLITE_SHELL is None, reason="the sqlite3 shell is not installed")


def shell(sql: str) -> subprocess.CompletedProcess[str]:
    """Runs ``sql`` in the sqlite3 shell on an in-memory database with the
    extension loaded; the shell goes on after a failing statement."""
    script = f".load '{extension_path()}'\n{sql}\n"
    return subprocess.run([SQLITE_SHELL, "-batch", ":memory:"], input=script,
                          capture_output=True, text=True, check=False)


def shell_rows(sql: str) -> list[str]:
    result = shell(sql)
    assert result.returncode == 0 and result.stderr == "", result.stderr
    return result.stdout.splitlines()


def test_extension_is_shipped_in_the_package():
    path = Path(extension_path())
    assert path.is_file()
    assert path.parent.name == "lorvane"


DOCUMENTS = [
    "Rivers run to the sea, and running water never freezes.",
    "New York by night: 😀 the city that never sleeps.",
    "A new play opens in York.",
    "Ünïcödé wörds: the café’s terrace, Wi-Fi included.",
    "Television shows about New York and its television towers.",
    "He agreed to tell the truth about the laptop.",
    "A notebook computer is a computer, not a notebook.",
]


def _insert_documents(table: str = "t") -> str:
    return "\n".join(
        "INSERT INTO {} (body) VALUES ('{}');".format(table, text.replace("'", "''"))
        for text in DOCUMENTS)


@needs_shell
@pytest.mark.parametrize(("match", "expected"), [
    # Stems match inflected forms; highlights fall on the original words.
    ("run", ["1|Rivers [run] to the sea, and [running] water never freezes."]),
    # After a four-byte emoji the byte offsets still point at the word.
    ("sleeping", ["2|New York by night: 😀 the city that never [sleeps]."]),
    # Accented letters (two bytes each), a possessive with a typographic
    # apostrophe and a word split into a phrase.
    ("café", ["4|Ünïcödé wörds: the [café’s] terrace, Wi-Fi included."]),
    ("wörd", ["4|Ünïcödé [wörds]: the café’s terrace, Wi-Fi included."]),
    # A phrase is marked from its first word to its last.
    ('"wi fi"', ["4|Ünïcödé wörds: the café’s terrace, [Wi-Fi] included."]),
    # Stop words are left out of documents and queries alike.
    ('"tell the truth"', ["6|He agreed to [tell the truth] about the laptop."]),
    ('"new york"', ["2|[New York] by night: 😀 the city that never sleeps.",
                    "5|Television shows about [New York] and its television towers."]),
])
def test_highlight_marks_the_original_text(match, expected):
    rows = shell_rows(
        "CREATE VIRTUAL TABLE t USING fts5(body, tokenize='lorvane');\n"
        + _insert_documents()
        + "\nSELECT rowid, highlight(t, 0, '[', ']') FROM t WHERE t MATCH "
        + "'{}' ORDER BY rowid;".format(match.replace("'", "''")))
    assert rows == expected


@needs_shell
@pytest.mark.parametrize(("match", "expected"), [
    # A compound term is indexed with its parts at its own place.
    ("'path'", ["1|Call [os.path.join] with --force."]),
    ("'\"os.path.join\"'", ["1|Call [os.path.join] with --force."]),
    # A compound finds only itself, not a longer one holding it.
    ("'\"os.path\"'", []),
    # lorvane_query searches a plain or + compound by its parts, which find
    # it inside the longer one; quoted or excluded it stays whole.
    ("lorvane_query('os.path')", ["1|Call [os.path.join] with --force."]),
    ("lorvane_query('+os.path')", ["1|Call [os.path.join] with --force."]),
    ("lorvane_query('\"os.path\"')", []),
    ("lorvane_query('force -os.path')", ["1|Call os.path.join with --[force]."]),
    # Both apostrophes are one; the typographic one is kept in the text.
    ("'\"doesn''t\"'", ["2|It [doesn’t] matter.", "3|It [doesn't] matter either."]),
    ("lorvane_query('doesn’t --force')",
     ["1|Call os.path.join with --[force].", "2|It [doesn’t] matter.",
      "3|It [doesn't] matter either."]),
    # The parts are the words as written, analysed alone: the compound's
    # term is stemmed as one word (email.pars), its last part is not.
    # A final 's goes from the last word, as from the term.
    ("'parser'", ["4|Read [email.parser] by http.server's rules."]),
    ("'server'", ["4|Read email.parser by [http.server's] rules."]),
    ("'par'", []),
    # A combining mark is in its word: the decomposed compound has the parts
    # of the composed query word.
    ("lorvane_query('café.com')", ["5|See [cafe\u0301.com]."]),
    # A word compound by its term only (ffi.q) is not compound as written,
    # as in documents: it is searched whole.
    ("lorvane_query('\ufb03.q')", ["6|Take [\ufb03.q]."]),
])
def test_compound_parts_and_apostrophes(match, expected):
    rows = shell_rows(
        "CREATE VIRTUAL TABLE t USING fts5(body, tokenize='lorvane');\n"
        "INSERT INTO t (body) VALUES ('Call os.path.join with --force.'), "
        "('It doesn’t matter.'), ('It doesn''t matter either.'), "
        "('Read email.parser by http.server''s rules.'), ('See cafe\u0301.com.'), ('Take \ufb03.q.');\n"
        f"SELECT rowid, highlight(t, 0, '[', ']') FROM t WHERE t MATCH {match} ORDER BY rowid;")
    assert rows == expected


_NON_ASCII_PIECES = ["The café’s ", "привет мир ", "“quoted” ", "don’t ", "中文字 ",
                     "Running dogs ", "naïve résumés ", "😀 emoji ", "Ünïcödé wörds ", "\n"]


# A tokenizer takes its first documents that are not pure ASCII (64 KiB of
# them) through ICU whole, and later ones through the faster paths, which are
# checked against ICU once per process when first taken. In a fresh shell,
# with such documents from the first or after ASCII ones, and past that
# share, every document is indexed with the analyzer's terms (lorvane_terms,
# which takes the faster paths), the typographic apostrophe written as the
# ASCII one.
@needs_shell
@pytest.mark.parametrize("ascii_first", [False, True])
def test_documents_before_and_after_the_icu_share_have_the_analyzers_terms(ascii_first):
    chooser = random.Random(11)
    documents = ["Plain ASCII words first.", "And more of them."] if ascii_first else []
    while sum(len(d.encode()) for d in documents) < 2 * 64 * 1024:
        documents.append("".join(chooser.choice(_NON_ASCII_PIECES)
                                 for _ in range(chooser.randrange(5, 150))))
    rows = shell_rows(
        "CREATE VIRTUAL TABLE t USING fts5(body, tokenize='lorvane');\n"
        "CREATE VIRTUAL TABLE v USING fts5vocab(t, 'instance');\n"
        + "\n".join("INSERT INTO t (body) VALUES ('{}');".format(d.replace("'", "''"))
                    for d in documents)
        + "\nSELECT count(*), sum((SELECT group_concat(term, ' ') FROM "
        "(SELECT term FROM v WHERE doc = t.rowid ORDER BY offset)) IS NOT "
        "(SELECT group_concat(replace(value, '’', ''''), ' ') "
        "FROM json_each(lorvane_terms(t.body)))) FROM t;")
    assert rows == [f"{len(documents)}|0"]


@needs_shell
def test_snippet_and_bm25_work_on_the_original_text():
    # snippet() counts tokens (stop words are none: "in" is skipped) and
    # cuts at their byte offsets; bm25 puts the one document holding both
    # words first, then the shorter documents.
    rows = shell_rows(
        "CREATE VIRTUAL TABLE t USING fts5(body, tokenize='lorvane');\n"
        + _insert_documents()
        + "\nSELECT rowid, snippet(t, 0, '<', '>', '...', 3) FROM t"
        " WHERE t MATCH 'television OR york' ORDER BY bm25(t), rowid;")
    assert rows == [
        "5|...<York> and its <television>...",
        "3|...play opens in <York>.",
        "2|New <York> by night...",
    ]


@needs_shell
def test_ill_formed_utf8_document_keeps_offsets_after_it():
    # X'FF' is one ill-formed byte, read as U+FFFD (one UTF-16 unit, here
    # one byte); X'E282' a truncated three-byte sequence, one U+FFFD too.
    rows = shell_rows(
        "CREATE VIRTUAL TABLE t USING fts5(body, tokenize='lorvane');\n"
        "INSERT INTO t VALUES (CAST(X'ff2072756e6e696e6720e2822077617465727320f09f9880206361747320'"
        " AS TEXT));\n"
        "SELECT hex(highlight(t, 0, '[', ']')) FROM t WHERE t MATCH 'water cat';")
    marked = bytes.fromhex(rows[0])
    assert marked == (b"\xff running \xe2\x82 [waters] \xf0\x9f\x98\x80 [cats] ")


@needs_shell
@pytest.mark.parametrize(("call", "expected"), [
    ("lorvane_terms('The cats ran to the Café''s door')", '["cat","ran","café","door"]'),
    ("lorvane_terms('The cats ran', 'no-stemming', 'keep-stop-words')", '["the","cats","ran"]'),
    ("lorvane_terms('Café Wörds', 'ascii-folding', 'keep-case')", '["Cafe","Word"]'),
    ("lorvane_terms('the of and')", "[]"),
    ("json_array_length(lorvane_terms('running rivers'))", "2"),
    ("quote(lorvane_terms(NULL))", "NULL"),
])
def test_lorvane_terms(call, expected):
    assert shell_rows(f"SELECT {call};") == [expected]


@needs_shell
@pytest.mark.parametrize(("query", "expected"), [
    ("cats", '(("cats"))'),
    ("+cats dogs", '(("cats"))'),
    ("cats dogs", '(("cats") OR ("dogs"))'),
    ('+"new york" -play', '(("new york")) NOT ("play")'),
    # Operators, column filters and quotes of the user are no FTS5 syntax:
    # each word is a quoted string, quotes doubled (body:x, a compound, is
    # the group of its parts).
    ("NEAR(a b) body:x", '(("NEAR(a") OR ("b)") OR (NEAR("bodi" "x", 0)))'),
    # A '*' inside a string is no prefix mark; the tokenizer drops it. A
    # plain word the analyzer splits is read as its words.
    ('+say"hi OR x*', '(("say""hi"))'),
    ('say"hi OR x*', '(("x*") OR ("say") OR ("hi"))'),
    # Dashes that are punctuation or option names are no exclusions; quoted
    # text is kept as it is; a dash before another word excludes it.
    ("--force -ff -O2", '(("force") OR ("ff") OR ("O2"))'),
    ("PEP 492 - Coroutines -tv", '(("PEP") OR ("492") OR ("Coroutines")) NOT ("tv")'),
    ('"new - york" -x1', '(("new - york") OR ("x1"))'),
    # A dashed word right after a stop word is an option name; after other
    # words or at the start it excludes.
    ("race conditions with -exec", '(("race") OR ("conditions") OR ("exec"))'),
    # The word before must be letters after white space, a quote or the
    # start, at most 64 characters before the dash.
    ('with -print and "a" -print0', '(("print")) NOT ("print0")'),
    ('x "the"with -print0', '(("x") OR ("print0"))'),
    ("with" + " " * 60 + "-exec", '(("exec"))'),
    ("with" + " " * 61 + "-exec", "NULL"),
    ("room -tv", '(("room")) NOT ("tv")'),
    ("-tv cats", '(("cats")) NOT ("tv")'),
    ("+the -exec", "NULL"),
    # A compound in a plain or + clause is the group of its parts (found at
    # one place or two adjacent ones); quoted or excluded it is the whole term.
    ("os.path", '((NEAR("os" "path", 0)))'),
    ("+dep_util join", '((NEAR("dep" "util", 0)))'),
    ('"os.path" -os.sep', '(("os.path")) NOT ("os.sep")'),
    # Nothing positive left: no MATCH form.
    ("-computer", "NULL"),
    ("the +of", "NULL"),
    ("", "NULL"),
])
def test_lorvane_query_expressions(query, expected):
    sql = "SELECT coalesce(lorvane_query('{}'), 'NULL');".format(query.replace("'", "''"))
    assert shell_rows(sql) == [expected]


@needs_shell
def test_lorvane_query_user_text_cannot_break_out_of_a_string():
    # Whatever the user writes, the expression parses and selects by words.
    rows = shell_rows(
        "CREATE VIRTUAL TABLE t USING fts5(body, tokenize='lorvane');\n"
        + _insert_documents()
        + "\nSELECT rowid FROM t WHERE t MATCH lorvane_query('\"York\" OR \"\"play\" ) NOT (');")
    assert rows == ["2", "3", "5"]


@needs_shell
@pytest.mark.parametrize(("query", "expected"), [
    # FTS5 reads a MATCH expression up to a NUL byte: one inside a phrase
    # must not cut the expression there.
    ("'\"new' || char(0) || 'york\"'", ["2", "5"]),
    ("'+\"new' || char(0) || 'york\" -\"television' || char(0) || 'towers\"'", ["2"]),
    ("'\"play' || char(0) || char(0) || 'opens\"'", ["3"]),
])
def test_lorvane_query_of_text_holding_nul_bytes(query, expected):
    rows = shell_rows(
        "CREATE VIRTUAL TABLE t USING fts5(body, tokenize='lorvane');\n"
        + _insert_documents()
        + f"\nSELECT rowid FROM t WHERE t MATCH lorvane_query({query}) ORDER BY rowid;")
    assert rows == expected


LONG_WORD = "a" * 255  # the longest token: what follows is a token of its own


@needs_shell
@pytest.mark.parametrize(("query", "expected"), [
    # A word cut at the longest token, whose rest (":ni") no text gives
    # alone: what SqliteIndex finds (the words apart, or the phrase).
    (f"{LONG_WORD}:ni", ["1", "3"]),
    (f"{LONG_WORD}:ni ghost", ["1", "2", "3"]),
    (f"+{LONG_WORD}:ni ghost", ["1"]),
    (f"{LONG_WORD}.b", ["1", "3"]),
    (f'"{LONG_WORD}.b"', ["3"]),
])
def test_lorvane_query_of_words_cut_at_the_longest_token(query, expected):
    documents = [f"x {LONG_WORD}:ni y", "a ghost", f"z {LONG_WORD}.b"]
    rows = shell_rows(
        "CREATE VIRTUAL TABLE t USING fts5(body, tokenize='lorvane');\n"
        + "".join(f"INSERT INTO t VALUES ('{text}');\n" for text in documents)
        + f"SELECT rowid FROM t WHERE t MATCH lorvane_query('{query}') ORDER BY rowid;")
    assert rows == expected


@needs_shell
@pytest.mark.parametrize(("sql", "expected"), [
    ("SELECT lorvane_terms('walking home');", '["walk","home"]'),
    ("SELECT lorvane_terms('walking home', 'no_stemming');", '["walking","home"]'),
    ("SELECT lorvane_query('+cats -dogs');", '(("cats")) NOT ("dogs")'),
    ("SELECT lorvane_query('walking home', NULL, 'no_stemming');",
     '(("walking") OR ("home"))'),
    ("SELECT lorvane_check_tokenizer('no_stemming');", "1"),
    ("CREATE TABLE x (t TEXT); INSERT INTO x VALUES ('cats and dogs');"
     " SELECT lorvane_terms(t) FROM x;", '["cat","dog"]'),
])
def test_functions_in_a_utf16_database(sql, expected):
    # Text arguments arrive as UTF-16 and are read as UTF-8: the size must
    # be that of the UTF-8 text, not of the UTF-16 stored.
    assert shell_rows(f"PRAGMA encoding = 'UTF-16le';\n{sql}") == [expected]


@needs_shell
@pytest.mark.parametrize(("sql", "message"), [
    ("SELECT lorvane_terms('x', 'bogus');", "lorvane_terms: unknown lorvane option: bogus"),
    ("SELECT lorvane_terms('x', 'rules');", "lorvane option rules needs a file name"),
    # lorvane_terms may run in schemas and views: it never reads a file.
    ("SELECT lorvane_terms('x', 'rules', '/etc/hostname');",
     "lorvane_terms: takes analyzer options only, no rule file"),
    ("SELECT lorvane_terms(CAST(X'66ff' AS TEXT));", "lorvane_terms: the text is not valid UTF-8"),
    ("SELECT lorvane_query('x', '/nonexistent/rules.txt');",
     "lorvane_query: failed to open rewrite file: /nonexistent/rules.txt"),
    ("SELECT lorvane_query('x', NULL, 'stemming');", "unknown lorvane option: stemming"),
    ("SELECT lorvane_query(CAST(X'c328' AS TEXT));", "lorvane_query: the query is not valid UTF-8"),
    # FTS5 gives every failing tokenizer constructor this one message.
    ("CREATE VIRTUAL TABLE u USING fts5(b, tokenize='lorvane bogus');",
     "error in tokenizer constructor"),
    ("CREATE VIRTUAL TABLE u USING fts5(b, tokenize=\"lorvane rules '/nonexistent'\");",
     "error in tokenizer constructor"),
    # lorvane_check_tokenizer tells why.
    ("SELECT lorvane_check_tokenizer('no_stemming', 'bogus');",
     "lorvane tokenizer: unknown lorvane option: bogus (known: "),
    ("SELECT lorvane_check_tokenizer('rules', '/nonexistent');",
     "lorvane tokenizer: failed to open rewrite file: /nonexistent"),
    # A MATCH string that is not UTF-8 fails the query (FTS5 has no room
    # for a message of the tokenizer's).
    ("CREATE VIRTUAL TABLE u USING fts5(b, tokenize='lorvane');"
     " INSERT INTO u VALUES ('fine');"
     " SELECT * FROM u WHERE u MATCH CAST(X'22ff22' AS TEXT);", "Runtime error"),
])
def test_bad_input_is_an_sqlite_error(sql, message):
    result = shell(sql + "\nSELECT 'still running';")
    assert message in result.stderr
    assert result.stdout.splitlines()[-1] == "still running"


@needs_shell
def test_tokenizer_options_and_rules(tmp_path):
    rules = tmp_path / "it's rules.txt"
    rules.write_text("nyc -> new york;\n")
    quoted = str(rules).replace("'", "''")
    # The path is an FTS5 string inside an SQL string: both quotes doubled.
    tokenize = f"lorvane no_stemming rules '{quoted}'".replace("'", "''")
    rows = shell_rows(
        f"CREATE VIRTUAL TABLE t USING fts5(body, tokenize='{tokenize}');\n"
        + _insert_documents()
        + "\nSELECT rowid FROM t WHERE t MATCH 'nyc' ORDER BY rowid;"
        + "\nSELECT count(*) FROM t WHERE t MATCH 'run';"
        + "\nSELECT count(*) FROM t WHERE t MATCH 'running';"
        + f"\nSELECT lorvane_check_tokenizer('no_stemming', 'rules', '{quoted}');")
    # nyc is rewritten to the phrase new york; without stemming run and
    # running are different words.
    assert rows == ["2", "5", "1", "1", "1"]


@needs_shell
@pytest.mark.parametrize(("query", "expected"), [
    # Documents hold the rewrites of the canonical rules at the places of the
    # words they rewrite, marked on those words.
    ('"new york pizza"', ["1|[NYC pizza] tonight.", "3|[New York pizza]."]),
    ("nyc", ["1|[NYC] pizza tonight.", "3|[New York] pizza."]),
    ("tee", ["2|A blue [T-shirt]."]),
    # A word of a rewritten run is found, and marked as the whole run.
    ("shirt", ["2|A blue [T-shirt]."]),
])
def test_canonical_rules_apply_to_documents(tmp_path, query, expected):
    rules = tmp_path / "rules.txt"
    rules.write_text("nyc -> new york;\nt-shirt -> tee;\n")
    tokenize = f"lorvane rules '{rules}'".replace("'", "''")
    rows = shell_rows(
        f"CREATE VIRTUAL TABLE t USING fts5(body, tokenize='{tokenize}');\n"
        "INSERT INTO t (body) VALUES ('NYC pizza tonight.'), ('A blue T-shirt.'), "
        "('New York pizza.');\n"
        f"SELECT rowid, highlight(t, 0, '[', ']') FROM t WHERE t MATCH lorvane_query('{query}', "
        f"'{rules}') ORDER BY rowid;")
    assert rows == expected


# ---------------------------------------------------------------------------
# The same results as SqliteIndex

RULES = ("nyc -> new york;\ntv => television;\nlaptop ~> notebook computer;\n"
         "running shoes ~> athletic footwear;\nt-shirt -> tee;\npathmod -> os.path;\n")

# Compound terms, both apostrophes, command-line options and a spaced dash.
SEARCH_DOCUMENTS = [*DOCUMENTS,
    "Call os.path.join with --force to join the paths of capture_output.",
    "It doesn’t matter: PEP 492 - Coroutines with async and await syntax.",
    "The parser doesn't wait for tesseract-ocr; pass -ff and -O2 to it.",
    "Running shoes and athletic footwear, a blue t-shirt and a tee.",
    "NYC pizza, New York pizza and a T-shirt.",
    "Race conditions with -exec in find, with -print and -print0 of names.",
    "Find the distutils.dep_util module beside os.path, not os.sep.",
    "Read it with logging.handlers' own handler.",
]

# Hits in the same order as SqliteIndex's.
QUERIES = [
    "run", "sea water", "+york", "+york -play", '"new york"', "nyc", "tv", "-tv york",
    "+tv -play", "laptop", '"tell the truth"', "wi-fi", "cafe café", "+computer +notebook",
    "agreed", "never", "+new +york city",
    "doesn't", "doesn’t matter", "PEP 492 - Coroutines", "-ff", "-O2 wait", "tesseract-ocr",
    '"tesseract-ocr"', "+tesseract-ocr", "-tv parser", "running shoes", "-running -shoes wait",
    "t-shirt", "tee", "blue t-shirt", '"nyc pizza"', '"new york pizza"', "york pizza",
    # A dashed word after a stop word is an option name, after another word
    # an exclusion.
    "race conditions with -exec", "with -print and -print0", "find -exec", "+names -tv",
]

# The same hits as SqliteIndex: the parts of compound terms are colocated
# with them in the FTS5 column, where SqliteIndex holds them in a column of
# their own, so bm25 weighs them otherwise.
# A compound in a plain or + clause is searched by its parts (os.path finds
# os.path.join), quoted or excluded it is the whole term.
PART_QUERIES = ["path join", "os.path.join", "capture output", "--force join", "os",
                "os.path", "+os.path", "dep_util", "capture_output", '"os.path"',
                "join -os.path", "+find -os.path", "pathmod",
                "handler", "logging handlers", "logging.handlers"]

# Run by Debian's python3 with the documents, queries and paths as JSON on
# standard input; prints the rowids of each query's hits, best first.
_DEBIAN_SCRIPT = textwrap.dedent("""
    import json, sqlite3, sys
    job = json.load(sys.stdin)
    connection = sqlite3.connect(":memory:")
    connection.enable_load_extension(True)
    connection.load_extension(job["extension"])
    connection.execute(f"CREATE VIRTUAL TABLE t USING fts5(body, tokenize={job['tokenize']})")
    connection.executemany("INSERT INTO t (body) VALUES (?)", [(d,) for d in job["documents"]])
    results = []
    for query in job["queries"]:
        expression = connection.execute(
            "SELECT lorvane_query(?, ?)", (query, job["rules"])).fetchone()[0]
        rows = [] if expression is None else connection.execute(
            "SELECT rowid FROM t WHERE t MATCH ? ORDER BY bm25(t), rowid", (expression,))
        results.append([row[0] for row in rows])
    print(json.dumps(results))
""")


@pytest.mark.skipif(not Path(DEBIAN_PYTHON).exists(), reason="Debian's python3 is not installed")
@pytest.mark.parametrize("rules_in_index", [False, True])
def test_results_equal_sqlite_index(tmp_path, rules_in_index):
    rules_file = tmp_path / "rules.txt"
    rules_file.write_text(RULES)
    tokenize = f"lorvane rules '{rules_file}'" if rules_in_index else "lorvane"
    job = {"extension": extension_path(), "documents": SEARCH_DOCUMENTS,
           "queries": QUERIES + PART_QUERIES, "rules": str(rules_file),
           "tokenize": "'{}'".format(tokenize.replace("'", "''"))}
    result = subprocess.run([DEBIAN_PYTHON, "-c", _DEBIAN_SCRIPT], input=json.dumps(job),
                            capture_output=True, text=True, check=False)
    assert result.returncode == 0, result.stderr
    found = json.loads(result.stdout)

    rules = RewriteLoader().parse(RULES)
    # With rules in both, documents are indexed with their rewrites: the same
    # hits, ranked otherwise (SqliteIndex holds the rewritten terms apart
    # from the document's own, the tokenizer colocates them).
    with SqliteIndex(tmp_path / "index.db", rules=rules if rules_in_index else None) as index:
        index.add_documents(SEARCH_DOCUMENTS)
        searched_with = () if rules_in_index else rules
        for query, rowids in zip(QUERIES + PART_QUERIES, found, strict=True):
            tree = index.query_tree(query, searched_with)
            hits = [hit.doc_id for hit in index.search(query, limit=100, rules=searched_with)]
            assert hits, query  # every query of the table finds something
            if (rules_in_index or query in PART_QUERIES or tree.ranking_only
                    or any(s.weight != 1.0 for s in tree.positive_sequences())):
                # FTS5 ranks by the selecting expression only: plain clauses
                # beside + clauses and half-weight expansions change the
                # order in SqliteIndex, not the hits.
                assert sorted(rowids) == sorted(hits), query
            else:
                assert rowids == hits, query
