"""Rebuilds examples/quotes.txt from Debian's fortunes package.

The sample collection for `lorvane index` and `lorvane search`: the short
fortunes (at most 300 characters) of the package's English files that are
attributed to writers who died before 1915, whose words are in the public
domain, one per line, white space collapsed, in file order. Run as
`python3 examples/make_quotes.py > examples/quotes.txt` on a machine with the
`fortunes` package (1:1.99.1-7.3 made the committed file).
"""

import pathlib
import re
import sys

DIRECTORY = pathlib.Path("/usr/share/games/fortunes")
FILES = ["art", "cookie", "definitions", "education", "food", "law", "literature",
         "love", "medicine", "men-women", "miscellaneous", "people", "pets",
         "platitudes", "politics", "science", "songs-poems", "sports", "wisdom", "work"]
# Writers who died before 1915, as the fortunes name them.
AUTHORS = ["Mark Twain", "Ambrose Bierce", "Shakespeare", "Oscar Wilde",
           "Thomas Jefferson", "Benjamin Franklin", "Abraham Lincoln", "Emerson",
           "Thoreau", "Samuel Johnson", "Jonathan Swift", "Alexander Pope",
           "Francis Bacon", "William Blake", "Lord Byron", "Lewis Carroll",
           "Samuel Butler", "Disraeli", "Robert Louis Stevenson", "Edmund Burke",
           "Thomas Paine", "Chesterfield", "Jane Austen", "John Milton",
           "Tennyson", "Longfellow", "Walt Whitman", "Edgar Allan Poe",
           "Charles Dickens", "Thackeray", "Thomas Carlyle", "Macaulay",
           "Josh Billings", "Artemus Ward", "Oliver Wendell Holmes, Sr",
           "Henry Wadsworth Longfellow", "John Keats", "Percy Bysshe Shelley",
           "Wordsworth", "Laurence Sterne", "Daniel Defoe", "Henry Fielding",
           "Ralph Waldo Emerson", "Henry David Thoreau", "George Eliot",
           "Ecclesiastes", "Proverbs"]
LIMIT = 300


def main() -> None:
    pattern = re.compile("|".join(re.escape(author) for author in AUTHORS))
    for name in FILES:
        text = (DIRECTORY / name).read_text(encoding="utf-8")
        for fortune in re.split(r"^%\n", text, flags=re.M):
            lines = fortune.strip().splitlines()
            if not lines or "--" not in lines[-1] or not pattern.search(lines[-1]):
                continue
            document = " ".join(" ".join(lines).split())
            if len(document) <= LIMIT:
                sys.stdout.write(document + "\n")


if __name__ == "__main__":
    main()
