#!/usr/bin/env python3
"""Builds the "typographic" benchmark corpus: English documentation prose with
the typography of real documents (curly quotes, dashes, the odd accented
name or symbol), from the HTML manuals of Debian's python3.11-doc package.

    bench/make_typographic_corpus.py [--html-dir DIR] [--out FILE]
                                     [--min-share 0.25] [--max-share 0.33]

Every paragraph-like element of the main text of each page (p, li, dd, dt,
headings, table cells, block quotes; code blocks, navigation and the
pilcrow links of headings left out) becomes one document, its white space
collapsed to single spaces. Paragraphs that hold any non-ASCII character
("typographic" ones) are kept only up to --max-share of the result (every
k-th one, so that they come from all over the manuals), and when they are
fewer than --min-share the ASCII paragraphs are thinned instead. The
documents are written in the fortune layout the benchmarks read (documents
separated by lines holding a single '%'), in page order.

The generated file is not committed: run_all.sh builds it when it is
missing. The benchmarks read it from LORVANE_BENCH_TYPOGRAPHIC_CORPUS.
"""

import argparse
import html.parser
import re
import sys
from pathlib import Path

DEFAULT_HTML_DIR = Path("/usr/share/doc/python3.11/html")
PACKAGE = "python3.11-doc"

BLOCKS = {"p", "li", "dd", "dt", "h1", "h2", "h3", "h4", "h5", "h6", "td", "th",
          "blockquote", "caption", "figcaption"}
# Elements whose text is not prose: code blocks, scripts, and the navigation.
SKIPPED = {"pre", "script", "style"}
SKIPPED_CLASSES = {"headerlink", "related", "sphinxsidebar", "footer", "highlight"}
MIN_WORDS = 4


class ParagraphParser(html.parser.HTMLParser):
    """Collects the text of block elements inside Sphinx's main text
    (<div class="body" role="main">)."""

    VOID = {"br", "img", "hr", "meta", "link", "input", "wbr", "col", "area", "base", "source"}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.paragraphs = []
        self.stack = []            # (tag, is_main, is_skipped)
        self.main_depth = 0
        self.skip_depth = 0
        self.current = []

    def flush(self):
        text = re.sub(r"\s+", " ", "".join(self.current)).strip()
        self.current = []
        if len(text.split(" ")) >= MIN_WORDS:
            self.paragraphs.append(text)

    def handle_starttag(self, tag, attrs):
        if tag in self.VOID:
            if tag == "br":
                self.current.append(" ")
            return
        attributes = dict(attrs)
        classes = set((attributes.get("class") or "").split())
        is_main = attributes.get("role") == "main" or "body" in classes and tag == "div"
        is_skipped = tag in SKIPPED or bool(classes & SKIPPED_CLASSES)
        if tag in BLOCKS and self.main_depth and not self.skip_depth:
            self.flush()
        self.stack.append((tag, is_main, is_skipped))
        self.main_depth += is_main
        self.skip_depth += is_skipped

    def handle_endtag(self, tag):
        # Close up to the matching open tag; HTML leaves some end tags out.
        for k in range(len(self.stack) - 1, -1, -1):
            if self.stack[k][0] == tag:
                for _, is_main, is_skipped in self.stack[k:]:
                    self.main_depth -= is_main
                    self.skip_depth -= is_skipped
                del self.stack[k:]
                break
        if tag in BLOCKS and self.main_depth and not self.skip_depth:
            self.flush()

    def handle_data(self, data):
        if self.main_depth and not self.skip_depth:
            self.current.append(data)


def paragraphs_of(path):
    parser = ParagraphParser()
    parser.feed(path.read_text(encoding="utf-8", errors="replace"))
    parser.close()
    return parser.paragraphs


def thin(items, keep):
    """`keep` of `items`, spread evenly, in order."""
    if keep >= len(items):
        return list(items)
    return [items[(k * len(items)) // keep] for k in range(keep)]


def select(paragraphs, min_share, max_share):
    typographic = [i for i, p in enumerate(paragraphs) if not p.isascii()]
    plain = [i for i, p in enumerate(paragraphs) if p.isascii()]
    share = len(typographic) / max(1, len(paragraphs))
    if share > max_share:
        # t / (t + a) = max_share
        typographic = thin(typographic, int(max_share * len(plain) / (1 - max_share)))
    elif share < min_share and typographic:
        plain = thin(plain, int(len(typographic) * (1 - min_share) / min_share))
    chosen = sorted(typographic + plain)
    return [paragraphs[i] for i in chosen]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--html-dir", type=Path, default=DEFAULT_HTML_DIR)
    parser.add_argument("--out", type=Path, default=Path("build/bench/typographic_corpus.txt"))
    parser.add_argument("--min-share", type=float, default=0.25)
    parser.add_argument("--max-share", type=float, default=0.33)
    args = parser.parse_args()

    pages = sorted(p for p in args.html_dir.rglob("*.html")
                   if "_static" not in p.parts and "_sources" not in p.parts)
    if not pages:
        print(f"no HTML pages under {args.html_dir}: install the Debian package {PACKAGE}",
              file=sys.stderr)
        return 1
    paragraphs = [text for page in pages for text in paragraphs_of(page)]
    documents = select(paragraphs, args.min_share, args.max_share)
    args.out.parent.mkdir(parents=True, exist_ok=True)
    with open(args.out, "w", encoding="utf-8") as out:
        for document in documents:
            out.write(document + "\n%\n")
    typographic = sum(not d.isascii() for d in documents)
    size = sum(len(d.encode()) for d in documents)
    print(f"{args.out}: {len(documents)} paragraphs from {len(pages)} pages, {size / 2**20:.1f} MiB, "
          f"{typographic / max(1, len(documents)):.0%} with non-ASCII characters "
          f"(of all {len(paragraphs)} paragraphs: "
          f"{sum(not p.isascii() for p in paragraphs) / max(1, len(paragraphs)):.0%})",
          file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
