"""What processes started by the tests run. A spawned process imports the
function it runs by its module's name, which a test module (imported by
pytest under a package path) does not have; this module is on the tests'
path under its own name."""

from __future__ import annotations

from typing import Any

from lorvane.sqlite import SqliteIndex


def create_and_add(path: str, worker: int, ready: Any) -> None:
    """Opens (or creates) the index at ``path`` when every worker is ready
    and adds 200 keyed documents of its own, 20 to a transaction."""
    ready.wait()
    with SqliteIndex(path) as index:
        index.add_documents([(f"cat {worker} {n}", f"w{worker}:{n}") for n in range(200)],
                            batch_size=20)
