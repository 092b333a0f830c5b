"""The top-level _lorvane module: analyzers, tokens, options, term extraction."""

import gc
import operator
import pathlib
import pickle
import subprocess
import sys
import weakref

import pytest

import _lorvane
from _lorvane import (
    Analyzer,
    EnglishAnalyzer,
    EnglishAnalyzerOptions,
    TermCharacterPolicy,
    TermExtractionOptions,
    TermExtractor,
    Token,
)


def test_module_layout():
    assert _lorvane.__doc__ == "Python bindings for the lorvane English analysis library"
    public = [name for name in vars(_lorvane) if not name.startswith("__")]
    assert public == [
        "Token", "TermCharacterPolicy", "ANY", "ALPHABETIC", "ASCII_ALPHABETIC", "Analyzer",
        "EnglishAnalyzerOptions", "EnglishAnalyzer", "TermExtractionOptions", "TermExtractor",
        "query",
    ]
    for cls in (Token, TermCharacterPolicy, Analyzer, EnglishAnalyzerOptions, EnglishAnalyzer,
                TermExtractionOptions, TermExtractor):
        assert cls.__module__ == "_lorvane"
    assert issubclass(EnglishAnalyzer, Analyzer)


@pytest.mark.parametrize("cls, name", [(Token, "_lorvane.Token"), (Analyzer, "_lorvane.Analyzer")])
def test_classes_without_constructor(cls, name):
    with pytest.raises(TypeError, match=f"^{name}: No constructor defined!$"):
        cls()


def test_analyze_tokens_and_terms():
    analyzer = EnglishAnalyzer()
    assert analyzer.analyze_terms("The cat's toys") == ["cat", "toi"]
    tokens = analyzer.analyze("The cat's toys")
    assert [(t.text, t.start_offset, t.end_offset, t.position, t.position_increment, t.keyword)
            for t in tokens] == [("cat", 4, 9, 1, 2, False), ("toi", 10, 14, 2, 1, False)]
    with pytest.raises(AttributeError):
        tokens[0].text = "dog"
    assert analyzer.analyze_term("the") is None
    assert analyzer.analyze_term("Dogs run") == "dog"
    assert analyzer.analyze_to_string("Running dogs") == "run dog"
    assert analyzer.analyze_to_string("Running dogs", separator="|") == "run|dog"
    assert analyzer.analyze_to_string(text="Running dogs", separator="") == "rundog"
    # Text-level normalisation: NFKC and lower-casing, no tokenization.
    assert analyzer.normalize("The CAT'S Ｔoys") == "the cat's toys"


def test_offsets_count_utf16_code_units():
    # U+1F600 is two UTF-16 code units; offsets index UTF-16, not code points.
    tokens = EnglishAnalyzer().analyze("\U0001F600 cafés")
    assert [(t.text, t.start_offset, t.end_offset) for t in tokens] == [("café", 3, 8)]


def test_text_arguments_accept_bytes_and_reject_other_objects():
    analyzer = EnglishAnalyzer()
    expected = analyzer.analyze_terms("cafés")
    assert analyzer.analyze_terms("cafés".encode()) == expected
    assert analyzer.analyze_terms(bytearray("cafés".encode())) == expected
    for bad in (None, pathlib.Path("cafés"), 42, ["cafés"]):
        with pytest.raises(TypeError):
            analyzer.analyze_terms(bad)


def test_results_that_are_not_utf8_raise_unicode_decode_error():
    # Bytes pass through unchecked: with normalisation and lower-casing off,
    # normalize hands them back unchanged, and they are not UTF-8.
    options = EnglishAnalyzerOptions()
    options.unicode_normalization = False
    options.lowercase = False
    analyzer = EnglishAnalyzer(options)
    assert analyzer.normalize(b"A\xc3\xa9") == "Aé"
    with pytest.raises(UnicodeDecodeError):
        analyzer.normalize(b"A\xff")
    # The tokenizer decodes leniently: the ill-formed byte becomes U+FFFD.
    assert analyzer.analyze_terms(b"ok \xff") == ["ok"]


def test_options_defaults_and_copy_semantics():
    options = EnglishAnalyzerOptions()
    assert (options.unicode_normalization, options.lowercase, options.english_possessive,
            options.stop_filter, options.stemming, options.ascii_folding,
            options.use_default_stop_words) == (True, True, True, True, True, False, True)
    assert options.stop_words == set() and options.stem_exclusion_set == set()

    options.stop_words.add("cat")  # a new set each read: no effect
    assert options.stop_words == set()
    options.stop_words = {"cat"}
    assert options.stop_words == {"cat"}
    options.use_default_stop_words = False
    options.stem_exclusion_set = frozenset({"running"})
    assert options.stem_exclusion_set == {"running"}

    analyzer = EnglishAnalyzer(options)
    options.stop_words = set()  # the analyzer took a copy
    options.stemming = False
    assert analyzer.analyze_terms("the cat running dogs") == ["the", "running", "dog"]

    with pytest.raises(TypeError):
        options.stop_words = ["cat"]  # a list is not a set
    with pytest.raises(TypeError):
        options.stemming = "yes"
    options.stemming = None  # converts to False
    assert options.stemming is False


def test_analyzer_options_change_the_chain():
    options = EnglishAnalyzerOptions()
    options.ascii_folding = True
    options.use_default_stop_words = False
    assert EnglishAnalyzer(options).analyze_terms("The Café") == ["the", "cafe"]


def test_default_stop_words_is_a_new_set_each_call():
    words = EnglishAnalyzer.default_stop_words()
    assert len(words) == 33 and "the" in words
    words.add("cat")
    assert "cat" not in EnglishAnalyzer.default_stop_words()


def test_constructor_overloads_report_type_error():
    with pytest.raises(TypeError):
        EnglishAnalyzer(42)


def test_term_extractor_end_to_end():
    extractor = TermExtractor(EnglishAnalyzer())
    assert extractor.extract("cats and dogs") == ["cat", "dog"]
    assert extractor.extract_joined("cats and dogs") == "cat dog"
    assert extractor.extract_joined(text="cats and dogs", separator=",") == "cat,dog"
    assert extractor.extract_one("the") is None
    assert extractor.extract_one("the dogs") == "dog"

    options = TermExtractionOptions()
    assert (options.min_term_length, options.keep_numeric_terms,
            options.character_policy) == (1, True, TermCharacterPolicy.ANY)
    options.min_term_length = 4
    options.keep_numeric_terms = False
    options.character_policy = _lorvane.ASCII_ALPHABETIC
    extractor = TermExtractor(analyzer=EnglishAnalyzer(), options=options)
    options.min_term_length = 1  # copied at construction
    assert extractor.extract("big 2024 elephants naïve herds") == ["eleph", "herd"]


def test_term_extraction_options_errors():
    options = TermExtractionOptions()
    with pytest.raises(TypeError):
        options.min_term_length = -1
    with pytest.raises(TypeError):
        options.min_term_length = 2**64
    with pytest.raises(TypeError):
        options.min_term_length = 1.5
    with pytest.raises(TypeError):
        options.character_policy = 1
    options.min_term_length = 2**64 - 1
    options.min_term_length = 0
    with pytest.raises(ValueError, match="^term extractor min_term_length must be greater than zero$"):
        TermExtractor(EnglishAnalyzer(), options)


def test_extractor_keeps_its_analyzer_alive():
    extractor = TermExtractor(EnglishAnalyzer())
    gc.collect()
    assert extractor.extract("running dogs") == ["run", "dog"]

    analyzer = EnglishAnalyzer()
    watcher = weakref.ref(analyzer)
    extractor = TermExtractor(analyzer)
    del analyzer
    gc.collect()
    assert watcher() is not None
    del extractor
    gc.collect()
    assert watcher() is None


def test_enumeration_behaviour():
    alphabetic = TermCharacterPolicy.ALPHABETIC
    assert _lorvane.ALPHABETIC is alphabetic
    assert alphabetic != 1 and not (alphabetic == 1)
    assert int(alphabetic) == 1 and operator.index(alphabetic) == 1
    assert (alphabetic.name, alphabetic.value) == ("ALPHABETIC", 1)
    assert hash(alphabetic) == hash(1)
    assert TermCharacterPolicy(2) == TermCharacterPolicy.ASCII_ALPHABETIC
    assert repr(TermCharacterPolicy(2)) == "<TermCharacterPolicy.ASCII_ALPHABETIC: 2>"
    assert str(TermCharacterPolicy.ANY) == "TermCharacterPolicy.ANY"
    assert TermCharacterPolicy(7).name == "???"
    assert list(TermCharacterPolicy.__members__) == ["ANY", "ALPHABETIC", "ASCII_ALPHABETIC"]
    assert pickle.loads(pickle.dumps(alphabetic)) == alphabetic
    with pytest.raises(TypeError):
        _ = alphabetic < TermCharacterPolicy.ASCII_ALPHABETIC


def run_without_lorvane(code: str) -> None:
    """Runs ``code`` in a new interpreter that imports _lorvane but not the
    lorvane package, which registers pickling for these classes and is
    imported by other tests in this process."""
    subprocess.run([sys.executable, "-c", "import _lorvane, sys\n" + code
                    + "\nassert 'lorvane' not in sys.modules"], check=True)


def test_records_have_identity_semantics():
    first, second = EnglishAnalyzerOptions(), EnglishAnalyzerOptions()
    assert first != second and first == first
    run_without_lorvane(
        "import copy, pickle\n"
        "for attempt in (lambda: pickle.dumps(_lorvane.EnglishAnalyzerOptions()),\n"
        "                lambda: copy.copy(_lorvane.TermExtractionOptions())):\n"
        "    try:\n"
        "        attempt()\n"
        "    except TypeError:\n"
        "        pass\n"
        "    else:\n"
        "        raise AssertionError('no TypeError')\n")


def test_too_long_input_raises_value_error():
    # 2**31 bytes of non-ASCII text cannot go to ICU; the check comes first.
    text = "é" * (2**30)  # 2**31 UTF-8 bytes
    with pytest.raises(ValueError):
        EnglishAnalyzer().analyze_terms(text)
