"""scripts/build-dist.sh run once per Python version into one directory
keeps the wheels of every version. The build and auditwheel are stood in for
by a fake interpreter that writes empty files with the names they would."""

from __future__ import annotations

import os
import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]

# The fake interpreter: answers the script's -c questions (its version tag
# from FAKE_TAG, the directory of its scripts) and makes the files that
# `-m build` and `-m auditwheel repair` would.
FAKE_PYTHON = r"""#!/usr/bin/env bash
set -euo pipefail
case "$1 $2" in
  "-c "*version_info*) echo "$FAKE_TAG" ;;
  "-c "*sysconfig*) dirname "$0" ;;
  "-m build")
    touch "$4/lorvane-0.1.0.tar.gz" "$4/lorvane-0.1.0-$FAKE_TAG-$FAKE_TAG-linux_x86_64.whl" ;;
  "-m auditwheel")
    if [[ $3 == repair ]]; then
      mkdir -p "$5"
      for wheel in "${@:6}"; do
        name=$(basename "$wheel")
        touch "$5/${name%linux_x86_64.whl}manylinux_2_28_x86_64.whl"
      done
    fi ;;
  *) echo "fake python: unexpected $*" >&2; exit 2 ;;
esac
"""


def build(tmp_path: Path, tag: str) -> None:
    subprocess.run(["bash", str(ROOT / "scripts" / "build-dist.sh")], check=True,
                   env={**os.environ, "PYTHON": str(tmp_path / "bin" / "python"),
                        "FAKE_TAG": tag, "DIST_DIR": str(tmp_path / "dist")},
                   capture_output=True, text=True)


def test_each_run_replaces_its_own_wheels_only(tmp_path: Path) -> None:
    (tmp_path / "bin").mkdir()
    for name, text in (("python", FAKE_PYTHON), ("patchelf", "#!/bin/sh\n")):
        (tmp_path / "bin" / name).write_text(text)
        (tmp_path / "bin" / name).chmod(0o755)
    dist = tmp_path / "dist"
    dist.mkdir()
    (dist / "lorvane-0.0.9-cp311-cp311-linux_x86_64.whl").touch()  # an older build
    for tag in ("cp311", "cp312", "cp311"):
        build(tmp_path, tag)
    found = sorted(str(path.relative_to(dist)) for path in dist.rglob("*"))
    assert found == [
        "lorvane-0.1.0-cp311-cp311-linux_x86_64.whl",
        "lorvane-0.1.0-cp312-cp312-linux_x86_64.whl",
        "lorvane-0.1.0.tar.gz",
        "wheelhouse",
        "wheelhouse/lorvane-0.1.0-cp311-cp311-manylinux_2_28_x86_64.whl",
        "wheelhouse/lorvane-0.1.0-cp312-cp312-manylinux_2_28_x86_64.whl",
    ]
