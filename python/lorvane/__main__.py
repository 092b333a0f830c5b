"""``python -m lorvane``: the same command as the ``lorvane`` script."""

import sys

from .cli import main

if __name__ == "__main__":
    sys.exit(main())
