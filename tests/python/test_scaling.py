"""lorvane objects through the tools that send them to other processes:
multiprocessing (spawn and forkserver), scikit-learn with joblib, and Dask
on a distributed LocalCluster. Small corpora: these tests show that the
objects travel and give the serial results, not speed."""

from __future__ import annotations

import multiprocessing
import pickle
from collections.abc import Iterator
from pathlib import Path

import pytest
from conftest import query_analyzer

import lorvane
from lorvane import EnglishAnalyzer, EnglishAnalyzerOptions
from lorvane.query import QueryAnalyzer

CORPUS = [
    "The cat's toys are running around the garden",
    "Dogs chase cats; cats chase mice",
    "Café owners love running their cafés",
    "Search engines index running text",
    "A dog is not a cat",
    "Mice and dogs and cats",
    "NYC has many cafés and dogs",
    "",
] * 4
LABELS = [index % 2 for index in range(len(CORPUS))]
QUERIES = ['+nyc -"tv shows"', "running cats", "tv", "colour television", ""] * 3


def custom_analyzer() -> EnglishAnalyzer:
    options = EnglishAnalyzerOptions()
    options.ascii_folding = True
    options.stem_exclusion_set = {"running"}
    return EnglishAnalyzer(options)


def scaling_query_analyzer() -> QueryAnalyzer:
    return query_analyzer("nyc -> new york; tv => television; colour -> color",
                          analyzer=custom_analyzer())


def query_terms(result: lorvane.query.AnalyzedQuery) -> list[tuple[list[str], list[list[str]]]]:
    return [(clause.terms, [alternative.terms for alternative in clause.alternatives])
            for clause in result.clauses]


# ---------------------------------------------------------------------------
# multiprocessing

@pytest.mark.parametrize("method", ["spawn", "forkserver"])
def test_multiprocessing_workers_get_analyzers_and_query_analyzers(method: str) -> None:
    # Workers of these start methods share no memory with the parent: the
    # objects reach them by pickle, inside the bound methods mapped.
    analyzer = custom_analyzer()
    extractor = lorvane.TermExtractor(analyzer)
    query = scaling_query_analyzer()
    with multiprocessing.get_context(method).Pool(2) as pool:
        terms = pool.map(analyzer.analyze_terms, CORPUS, chunksize=4)
        extracted = pool.map(extractor.extract_joined, CORPUS, chunksize=4)
        queries = pool.map(query.analyze, QUERIES, chunksize=4)
    assert terms == [analyzer.analyze_terms(text) for text in CORPUS]
    assert extracted == [extractor.extract_joined(text) for text in CORPUS]
    # Results come back by pickle too.
    assert [query_terms(result) for result in queries] == [
        query_terms(query.analyze(text)) for text in QUERIES]
    assert (["new", "york"], []) in query_terms(queries[0])


# ---------------------------------------------------------------------------
# scikit-learn

sklearn = pytest.importorskip("sklearn")


def test_scikit_learn_vectorizer_clones_cross_validates_and_persists(tmp_path: Path) -> None:
    import joblib
    from sklearn.base import clone
    from sklearn.feature_extraction.text import TfidfVectorizer
    from sklearn.linear_model import LogisticRegression
    from sklearn.model_selection import cross_val_score
    from sklearn.pipeline import make_pipeline

    vectorizer = TfidfVectorizer(analyzer=custom_analyzer().analyze_terms)
    matrix = vectorizer.fit_transform(CORPUS)
    assert "running" in vectorizer.vocabulary_  # protected from stemming

    cloned = clone(vectorizer)
    assert (cloned.fit_transform(CORPUS) != matrix).nnz == 0

    pipeline = make_pipeline(TfidfVectorizer(analyzer=custom_analyzer().analyze_terms),
                             LogisticRegression())
    scores = cross_val_score(pipeline, CORPUS, LABELS, cv=2, n_jobs=2)
    assert len(scores) == 2

    path = tmp_path / "vectorizer.joblib"
    joblib.dump(vectorizer, path)
    loaded = joblib.load(path)
    assert (loaded.transform(CORPUS) != vectorizer.transform(CORPUS)).nnz == 0
    assert pickle.loads(pickle.dumps(vectorizer)).vocabulary_ == vectorizer.vocabulary_


# ---------------------------------------------------------------------------
# Dask

distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def dask_client() -> Iterator[distributed.Client]:
    # The scheduler's HTTP server listens on a free loopback port: its default,
    # 8787, is taken when test runs go side by side, and the warning that says
    # so fails the test.
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None, silence_logs=50,
                                  scheduler_kwargs={"dashboard_address": "127.0.0.1:0"}
                                  ) as cluster, \
            distributed.Client(cluster) as client:
        yield client


def test_dask_bag_maps_bound_methods_on_worker_processes(dask_client: distributed.Client
                                                          ) -> None:
    import dask.bag as db

    analyzer = custom_analyzer()
    bag = db.from_sequence(CORPUS, npartitions=4)
    assert bag.map(analyzer.analyze_terms).compute() == [
        analyzer.analyze_terms(text) for text in CORPUS]
    query = scaling_query_analyzer()
    results = db.from_sequence(QUERIES, npartitions=3).map(query.analyze).compute()
    assert [query_terms(result) for result in results] == [
        query_terms(query.analyze(text)) for text in QUERIES]
    # The work ran in the worker processes.
    workers = dask_client.run(lambda: __import__("os").getpid())
    assert len(workers) == 2


def test_dask_partitions_run_batch_calls(dask_client: distributed.Client) -> None:
    import dask.bag as db

    analyzer = custom_analyzer()

    def analyze_partition(texts: list[str]) -> list[list[str]]:
        return list(lorvane.batch.analyze_terms(analyzer, texts, threads=1))

    bag = db.from_sequence(CORPUS, npartitions=4)
    assert bag.map_partitions(analyze_partition).compute() == [
        analyzer.analyze_terms(text) for text in CORPUS]
