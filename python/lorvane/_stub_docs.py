"""The documentation of the extension module's classes, from its type
stubs: for each class, its docstring and, member by member, the section
(Constructor, Methods or Properties) and the text help() shows. Written by
scripts/generate_stub_docs.py; do not edit."""

DOCS: dict[str, tuple[str, tuple[tuple[str, str, str], ...]]] = {'_lorvane.EnglishAnalyzerOptions': ('Options of an EnglishAnalyzer: a plain record; construct '
                                     'the default and assign\n'
                                     'properties.',
                                     (('__init__',
                                       'Constructor',
                                       '    EnglishAnalyzerOptions()\n'
                                       '        The default options: every stage on except ASCII '
                                       'folding, the default\n'
                                       '        stop words.'),
                                      ('unicode_normalization',
                                       'Properties',
                                       '    unicode_normalization: bool\n'
                                       '        NFKC-normalise tokens, word lists and normalize() '
                                       '(default True).'),
                                      ('lowercase',
                                       'Properties',
                                       '    lowercase: bool\n'
                                       '        Lower-case tokens, word lists and normalize() '
                                       '(default True).'),
                                      ('english_possessive',
                                       'Properties',
                                       '    english_possessive: bool\n'
                                       "        Remove a final 's from tokens and word lists "
                                       '(default True).'),
                                      ('stop_filter',
                                       'Properties',
                                       '    stop_filter: bool\n'
                                       '        Remove stop words at all (default True).'),
                                      ('stemming',
                                       'Properties',
                                       '    stemming: bool\n'
                                       '        Porter-stem tokens not marked keyword (default '
                                       'True).'),
                                      ('ascii_folding',
                                       'Properties',
                                       '    ascii_folding: bool\n'
                                       '        Fold to ASCII after stemming, also in normalize() '
                                       '(default False).'),
                                      ('use_default_stop_words',
                                       'Properties',
                                       '    use_default_stop_words: bool\n'
                                       '        With stop_filter, use the 33 default stop words '
                                       'and ignore stop_words\n'
                                       '        (default True).'),
                                      ('stop_words',
                                       'Properties',
                                       '    stop_words: Set[str]\n'
                                       '        Custom stop words, used when '
                                       'use_default_stop_words is False. A read\n'
                                       '        returns a new set (read-only here): assign a '
                                       'whole set to change it.'),
                                      ('stem_exclusion_set',
                                       'Properties',
                                       '    stem_exclusion_set: Set[str]\n'
                                       '        Words marked keyword and never stemmed. A read '
                                       'returns a new set\n'
                                       '        (read-only here): assign a whole set to change '
                                       'it.'))),
 '_lorvane.EnglishAnalyzer': ('The English analysis chain: ICU word tokenizer, NFKC, possessive '
                              'removal,\n'
                              'lower-casing, stop words, keyword marking, Porter stemming and '
                              'optional ASCII\n'
                              'folding. Immutable.',
                              (('__init__',
                                'Constructor',
                                '    EnglishAnalyzer()\n'
                                '    EnglishAnalyzer(options: EnglishAnalyzerOptions, /)\n'
                                '        An analyzer with default options, or with a copy of '
                                '`options`.'),
                               ('analyze',
                                'Methods',
                                '    analyze(text: str | bytes | bytearray, /) -> list[Token]\n'
                                '        The tokens of `text`, with offsets, positions and '
                                'keyword flags.'),
                               ('analyze_terms',
                                'Methods',
                                '    analyze_terms(text: str | bytes | bytearray, /) -> '
                                'list[str]\n'
                                '        The texts of the tokens of `text`, in order, duplicates '
                                'kept.'),
                               ('analyze_term',
                                'Methods',
                                '    analyze_term(text: str | bytes | bytearray, /) -> str | '
                                'None\n'
                                '        The text of the first token of `text`, or None when '
                                'there is none.'),
                               ('analyze_to_string',
                                'Methods',
                                '    analyze_to_string(text: str | bytes | bytearray, separator: '
                                "str | bytes | bytearray = ' ') -> str\n"
                                '        The terms of `text` joined with `separator`; "" without '
                                'terms.'),
                               ('normalize',
                                'Methods',
                                '    normalize(text: str | bytes | bytearray, /) -> str\n'
                                '        The whole text NFKC-normalised, lower-cased and folded '
                                'per the options;\n'
                                '        nothing is removed.'),
                               ('default_stop_words',
                                'Methods',
                                '    default_stop_words() -> set[str]  (static)\n'
                                '        A new set holding the 33 default English stop words.'))),
 '_lorvane.TermExtractionOptions': ('Options of a TermExtractor: a plain record; construct the '
                                    'default and assign\n'
                                    'properties.',
                                    (('__init__',
                                      'Constructor',
                                      '    TermExtractionOptions()\n'
                                      '        The default options: minimum length 1, numeric '
                                      'terms kept, character\n'
                                      '        policy ANY.'),
                                     ('min_term_length',
                                      'Properties',
                                      '    min_term_length: int\n'
                                      '        Minimum term length in code points; a '
                                      'TermExtractor refuses 0 (default\n'
                                      '        1).'),
                                     ('keep_numeric_terms',
                                      'Properties',
                                      '    keep_numeric_terms: bool\n'
                                      '        Keep terms made only of decimal digits (default '
                                      'True).'),
                                     ('character_policy',
                                      'Properties',
                                      '    character_policy: TermCharacterPolicy\n'
                                      '        The character test every term must pass (default '
                                      'ANY).'))),
 '_lorvane.TermExtractor': ("Filters an analyzer's terms by length, numeric content and character "
                            'class.\n'
                            'Keeps its analyzer alive.',
                            (('__init__',
                              'Constructor',
                              '    TermExtractor(analyzer: Analyzer, options: '
                              'TermExtractionOptions = ...)\n'
                              '        An extractor over `analyzer` with a copy of `options`; '
                              'ValueError when\n'
                              '        min_term_length is 0.'),
                             ('extract',
                              'Methods',
                              '    extract(text: str | bytes | bytearray, /) -> list[str]\n'
                              '        The analysed terms of `text` that pass the filters, in '
                              'order,\n'
                              '        duplicates kept.'),
                             ('extract_one',
                              'Methods',
                              '    extract_one(text: str | bytes | bytearray, /) -> str | None\n'
                              '        The first analysed term of `text` that passes the filters, '
                              'or None.'),
                             ('extract_joined',
                              'Methods',
                              '    extract_joined(text: str | bytes | bytearray, separator: str | '
                              "bytes | bytearray = ' ') -> str\n"
                              '        extract(text) joined with `separator`; "" without '
                              'terms.'))),
 '_lorvane.query.QueryAnalysisOptions': ('Rules and settings of a QueryAnalyzer.',
                                         (('__init__',
                                           'Constructor',
                                           '    QueryAnalysisOptions()\n'
                                           '    QueryAnalysisOptions(rewrites: '
                                           'Sequence[RewriteDefinition] = [], '
                                           'deduplicate_alternatives: bool = True)\n'
                                           '        Options with the given rules and '
                                           'deduplication setting.'),
                                          ('rewrites',
                                           'Properties',
                                           '    rewrites: Sequence[RewriteDefinition]\n'
                                           '        The rules in order. A read returns a new list '
                                           '(read-only here) whose\n'
                                           '        elements write through to these options; '
                                           'assign a whole list to replace\n'
                                           '        them.'),
                                          ('deduplicate_alternatives',
                                           'Properties',
                                           '    deduplicate_alternatives: bool\n'
                                           "        Drop alternatives equal to the clause's terms "
                                           'or to an earlier\n'
                                           '        alternative (default True).'))),
 '_lorvane.query.QueryAnalyzer': ('Analyses queries: clause terms with canonical rewrites applied '
                                  'and alternatives\n'
                                  'from equivalent and expansion rules. Keeps its analyzer alive.',
                                  (('__init__',
                                    'Constructor',
                                    '    QueryAnalyzer(analyzer: Analyzer, options: '
                                    'QueryAnalysisOptions = ...)\n'
                                    '        A query analyzer over `analyzer` with a copy of '
                                    '`options`; rules are\n'
                                    '        prepared once, here.'),
                                   ('parse',
                                    'Methods',
                                    '    parse(query: str | bytes | bytearray, /) -> ParsedQuery\n'
                                    '        The parsed clauses of `query`.'),
                                   ('analyze',
                                    'Methods',
                                    '    analyze(query: str | bytes | bytearray, /) -> '
                                    'AnalyzedQuery\n'
                                    '    analyze(query: ParsedQuery, /) -> AnalyzedQuery\n'
                                    '        The analysed query: parses a str first; a '
                                    'ParsedQuery is analysed as it\n'
                                    '        is.'),
                                   ('options',
                                    'Properties',
                                    '    options: QueryAnalysisOptions\n'
                                    '        The options the query analyzer was built with '
                                    '(changing them changes\n'
                                    '        nothing).'))),
 '_lorvane.query.RewriteLoader': ('Reads rewrite rules from rule text and rule files (with '
                                  'includes).',
                                  (('__init__',
                                    'Constructor',
                                    '    RewriteLoader()\n        A loader (it has no settings).'),
                                   ('parse',
                                    'Methods',
                                    '    parse(text: str | bytes | bytearray, /) -> '
                                    'list[RewriteDefinition]\n'
                                    '        The rules of rule text; ValueError for malformed '
                                    'text or an include\n'
                                    '        statement.'),
                                   ('load_file',
                                    'Methods',
                                    '    load_file(path: str | bytes | bytearray, /) -> '
                                    'list[RewriteDefinition]\n'
                                    '        The rules of a rule file and the files it includes; '
                                    'ValueError for\n'
                                    '        malformed rules or include cycles, RuntimeError for '
                                    'a file that cannot\n'
                                    '        be opened. Takes str or bytes, not path objects.'))),
 '_lorvane.query.RewriteValidator': ('Checks rule sets for empty, no-op, conflicting, cyclic, '
                                     'shadowed and duplicate\n'
                                     'rules. Keeps its analyzer alive.',
                                     (('__init__',
                                       'Constructor',
                                       '    RewriteValidator(analyzer: Analyzer)\n'
                                       '        A validator preparing rules with `analyzer`.'),
                                      ('validate',
                                       'Methods',
                                       '    validate(options: QueryAnalysisOptions, /) -> '
                                       'RewriteValidationResult\n'
                                       '    validate(rewrites: Sequence[RewriteDefinition], /) -> '
                                       'RewriteValidationResult\n'
                                       '        The validation report for the rules of `options` '
                                       '(honouring its\n'
                                       '        deduplication) or for a list of rules '
                                       '(deduplication on).'),
                                      ('analyzer',
                                       'Properties',
                                       '    analyzer: Analyzer\n'
                                       '        The analyzer object given to the constructor.')))}
