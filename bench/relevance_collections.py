"""Known-item collections for bench/relevance_bench.py, built from text that
Debian packages ship.

Each collection is a list of documents and a list of queries; every query
has exactly one right document (its index in the documents). Queries are
sampled with a fixed seed, so that a collection is the same on every run of
the same machine. A query whose text occurs in its document verbatim (case
and runs of white space aside) is left out: such a query would be a copy of
the document rather than something a person would type.

* ``debian``: package descriptions from apt's English translation lists
  (``Translation-en``): the one-line summary is the query, the long
  description the document. Packages whose long description is shared with
  another package are left out, so that each query has one right document.
  The lists are fetched by ``apt-get -o Acquire::Languages=en update``.
* ``info``: the nodes of the info manuals in ``/usr/share/info`` (the
  Python manual aside, which is ``pydoc`` in another form): the node's
  name is the query, its text (without the header line and the title
  underlined below it) the document. Names given to more than one node are
  left out.
* ``pydoc``: the sections of the Python documentation's HTML (Debian
  package ``python3.11-doc``): the heading is the query, the section's own
  text (without its heading and without its subsections) the document.
  Headings given to more than one section are left out.
"""

from __future__ import annotations

import glob
import gzip
import html.parser
import os
import random
import re
import subprocess
from dataclasses import dataclass

APT_LISTS = "/var/lib/apt/lists"
INFO_DIR = "/usr/share/info"
PYDOC_DIR = "/usr/share/doc/python3.11/html"

_SPACE = re.compile(r"\s+")


@dataclass
class Collection:
    name: str
    documents: list[str]
    queries: list[tuple[str, int]]  # (query text, index of the right document)
    note: str = ""


def _normal(text: str) -> str:
    return _SPACE.sub(" ", text).strip().lower()


def _sample(name: str, documents: list[str], candidates: list[tuple[str, int]],
            queries: int, max_documents: int, seed: int) -> Collection:
    """Keeps fair candidates, samples ``queries`` of them and at most
    ``max_documents`` documents (the right documents of the sampled queries
    always among them)."""
    fair = [(query, target) for query, target in candidates
            if query.strip() and _normal(query) not in _normal(documents[target])]
    rng = random.Random(seed)
    rng.shuffle(fair)
    chosen = fair[:queries]
    keep = {target for _, target in chosen}
    others = [index for index in range(len(documents)) if index not in keep]
    rng.shuffle(others)
    keep.update(others[:max(0, max_documents - len(keep))])
    order = sorted(keep)
    renumber = {old: new for new, old in enumerate(order)}
    return Collection(
        name, [documents[index] for index in order],
        [(query, renumber[target]) for query, target in chosen],
        f"{len(fair)} fair candidates of {len(candidates)}")


# -- Debian package descriptions


def _translation_text() -> str | None:
    paths = sorted(glob.glob(os.path.join(APT_LISTS, "*_main_i18n_Translation-en*")))
    # The main archive's list is by far the largest: it holds the packages of
    # the release, the others only updates of some.
    paths.sort(key=os.path.getsize, reverse=True)
    if not paths:
        return None
    result = subprocess.run(["/usr/lib/apt/apt-helper", "cat-file", paths[0]],
                            capture_output=True, check=True)
    return result.stdout.decode("utf-8", "replace")


def debian(queries: int, max_documents: int, seed: int) -> Collection | None:
    text = _translation_text()
    if text is None:
        return None
    by_text: dict[str, list[str]] = {}
    for record in text.split("\n\n"):
        match = re.search(r"^Description-en: (.*)\n((?: .*\n?)*)", record, re.MULTILINE)
        if match is None:
            continue
        summary = match.group(1).strip()
        lines = []
        for line in match.group(2).splitlines():
            line = line[1:]
            lines.append("" if line == "." else line)
        body = "\n".join(lines).strip()
        if len(body.split()) < 5:
            continue
        by_text.setdefault(body, []).append(summary)
    documents = []
    candidates = []
    for body, summaries in by_text.items():
        documents.append(body)
        if len(summaries) == 1:
            candidates.append((summaries[0], len(documents) - 1))
    return _sample("debian", documents, candidates, queries, max_documents, seed)


# -- Info manuals

_INFO_HEADER = re.compile(r"^File: [^,]*,\s+Node: ([^,\n]*)")
_UNDERLINE = re.compile(r"^[*=\-.]{3,}\s*$")


def info(queries: int, max_documents: int, seed: int) -> Collection | None:
    # The Python manual is the pydoc collection's text in another form.
    paths = sorted(path for path in glob.glob(os.path.join(INFO_DIR, "*.info*"))
                   if not os.path.basename(path).startswith("python"))
    if not paths:
        return None
    nodes: list[tuple[str, str]] = []
    for path in paths:
        opener = gzip.open if path.endswith(".gz") else open
        with opener(path, "rt", encoding="utf-8", errors="replace") as stream:
            content = stream.read()
        for piece in content.split("\x1f\n"):
            match = _INFO_HEADER.match(piece)
            if match is None:
                continue
            lines = piece.splitlines()[1:]
            # The title and its underline right below the header.
            while lines and not lines[0].strip():
                lines.pop(0)
            if len(lines) > 1 and _UNDERLINE.match(lines[1]):
                lines = lines[2:]
            body = "\n".join(lines).strip()
            if len(body.split()) >= 5:
                nodes.append((match.group(1).strip(), body))
    counts: dict[str, int] = {}
    for name, _ in nodes:
        counts[name.lower()] = counts.get(name.lower(), 0) + 1
    documents = [body for _, body in nodes]
    candidates = [(name, index) for index, (name, _) in enumerate(nodes)
                  if counts[name.lower()] == 1 and name != "Top"]
    return _sample("info", documents, candidates, queries, max_documents, seed)


# -- Python documentation


class _Sections(html.parser.HTMLParser):
    """The sections of a Sphinx page's body: (heading, own text) pairs."""

    _SKIP = {"script", "style"}

    def __init__(self) -> None:
        super().__init__(convert_charrefs=True)
        self.sections: list[tuple[str, str]] = []
        self._stack: list[list[list[str]]] = []  # [heading parts, text parts]
        self._heading = False
        self._skip = 0
        self._headerlink = 0

    def handle_starttag(self, tag: str, attrs: list[tuple[str, str | None]]) -> None:
        classes = dict(attrs).get("class") or ""
        if tag == "section":
            self._stack.append([[], []])
        elif tag in self._SKIP:
            self._skip += 1
        elif tag in ("h1", "h2", "h3", "h4", "h5", "h6") and self._stack:
            self._heading = True
        elif tag == "a" and "headerlink" in classes:
            self._headerlink += 1
        elif tag in ("p", "li", "dt", "dd", "pre", "div", "br", "tr") and self._stack:
            self._stack[-1][1].append("\n")

    def handle_endtag(self, tag: str) -> None:
        if tag == "section" and self._stack:
            heading, text = self._stack.pop()
            self.sections.append((" ".join("".join(heading).split()), "".join(text)))
        elif tag in self._SKIP and self._skip:
            self._skip -= 1
        elif tag in ("h1", "h2", "h3", "h4", "h5", "h6"):
            self._heading = False
        elif tag == "a" and self._headerlink:
            self._headerlink -= 1

    def handle_data(self, data: str) -> None:
        if self._skip or self._headerlink or not self._stack:
            return
        self._stack[-1][0 if self._heading else 1].append(data)


def pydoc(queries: int, max_documents: int, seed: int) -> Collection | None:
    paths = sorted(glob.glob(os.path.join(PYDOC_DIR, "**", "*.html"), recursive=True))
    paths = [path for path in paths
             if "/_" not in path[len(PYDOC_DIR):] and not path.endswith(
                 ("genindex.html", "search.html", "py-modindex.html"))]
    if not paths:
        return None
    sections: list[tuple[str, str]] = []
    for path in paths:
        parser = _Sections()
        with open(path, encoding="utf-8", errors="replace") as stream:
            parser.feed(stream.read())
        for heading, text in parser.sections:
            text = re.sub(r"\n\s*\n+", "\n\n", text).strip()
            if heading and len(text.split()) >= 5:
                sections.append((heading, text))
    counts: dict[str, int] = {}
    for heading, _ in sections:
        counts[heading.lower()] = counts.get(heading.lower(), 0) + 1
    documents = [text for _, text in sections]
    candidates = [(heading, index) for index, (heading, _) in enumerate(sections)
                  if counts[heading.lower()] == 1]
    return _sample("pydoc", documents, candidates, queries, max_documents, seed)


BUILDERS = {"debian": debian, "info": info, "pydoc": pydoc}
