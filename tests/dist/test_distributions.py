"""The distributions as users install them: the sdist builds and installs
into a fresh virtual environment of the newest supported Python, and the
manylinux wheel installs into a fresh one without building anything, carries
its own ICU and its extension modules load those copies rather than the
system's. Both pass tests/smoke/smoke.py there.

The distributions come from LORVANE_DIST_DIR (scripts/test.sh passes what
scripts/build-dist.sh made) or are built here with that script. Run through
`python3 -m nox -s dist`.
"""

from __future__ import annotations

import email.parser
import os
import re
import shutil
import subprocess
import sys
import tarfile
import zipfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SMOKE = ROOT / "tests" / "smoke" / "smoke.py"
ICU_LIBRARIES = ("libicuuc", "libicui18n", "libicudata")
TAG = f"cp{sys.version_info[0]}{sys.version_info[1]}"


def run(args: list[str | Path], env: dict[str, str] | None = None,
        **kwargs: object) -> subprocess.CompletedProcess[str]:
    env = {name: value for name, value in (os.environ if env is None else env).items()
           if name not in ("PYTHONPATH", "VIRTUAL_ENV", "PYTHONHOME")}
    result = subprocess.run([str(arg) for arg in args], capture_output=True, text=True,
                            env=env, timeout=1800, check=False, **kwargs)  # type: ignore[call-overload]
    assert result.returncode == 0, f"{args}\n{result.stdout}\n{result.stderr}"
    return result


@pytest.fixture(scope="module")
def dist_dir(tmp_path_factory: pytest.TempPathFactory) -> Path:
    given = os.environ.get("LORVANE_DIST_DIR")
    if given:
        return Path(given).resolve()
    out = tmp_path_factory.mktemp("dist")
    run(["bash", ROOT / "scripts" / "build-dist.sh"],
        env={**os.environ, "DIST_DIR": str(out), "PYTHON": sys.executable})
    return out


def one(paths: list[Path], what: str) -> Path:
    assert len(paths) == 1, f"expected one {what}, found {paths}"
    return paths[0]


def fresh_venv(where: Path, python: str | Path = sys.executable) -> tuple[Path, Path]:
    """Makes a virtual environment and returns its interpreter and its
    site-packages directory."""
    run([python, "-m", "venv", where])
    interpreter = where / "bin" / "python"
    site = run([interpreter, "-c", "import sysconfig; print(sysconfig.get_paths()['platlib'])"])
    return interpreter, Path(site.stdout.strip())


def icu_in_ldd(library: Path) -> dict[str, str]:
    """The ICU libraries that the dynamic loader resolves for `library`,
    by ICU library name (libicuuc, ...), with the file it would load."""
    output = run(["ldd", library]).stdout
    assert "not found" not in output, output
    found = {}
    for line in output.splitlines():
        match = re.match(r"\s*(libicu[a-z0-9]+)\S*\s+=>\s+(\S+)", line)
        if match:
            found[match.group(1)] = match.group(2)
    return found


def extension_modules(site: Path, record_dir: Path) -> list[Path]:
    """Every extension module that the installed distribution placed in
    site-packages, the vendored libraries in lorvane.libs excepted."""
    record = (record_dir / "RECORD").read_text().splitlines()
    files = [site / line.split(",")[0] for line in record]
    return [path for path in files
            if path.name.endswith(".so") and "lorvane.libs" not in path.parts]


# ---------------------------------------------------------------------------
# sdist


def test_sdist_installs_into_a_fresh_venv_of_the_newest_python(dist_dir: Path,
                                                                tmp_path: Path) -> None:
    sdist = one(sorted(dist_dir.glob("lorvane-*.tar.gz")), "sdist")
    with tarfile.open(sdist) as archive:
        names = archive.getnames()
        top = names[0].split("/")[0]
        info_file = archive.extractfile(f"{top}/PKG-INFO")
        assert info_file is not None
        info = email.parser.Parser().parsestr(info_file.read().decode("utf-8"))
    inside = {name.split("/", 1)[1] for name in names if "/" in name}
    assert {"CMakeLists.txt", "include/lorvane/lorvane.hpp", "python/module.cpp"} <= inside
    assert any(name.startswith("src/query/") for name in inside)
    assert not any(name.split("/")[0] in ("build", "dist", ".nox") for name in inside)

    # The package claims every version its classifiers list, with no upper
    # bound; the newest of them installs the sdist.
    assert info["Requires-Python"] == ">=3.11"
    versions = sorted((tuple(map(int, c.rsplit(" ", 1)[1].split(".")))
                       for c in info.get_all("Classifier", [])
                       if re.fullmatch(r"Programming Language :: Python :: 3\.\d+", c)))
    assert versions[0] == (3, 11) and len(versions) >= 3, versions
    newest = "python{}.{}".format(*versions[-1])
    interpreter_path = shutil.which(newest)
    assert interpreter_path, f"{newest} not found on PATH"

    python, _ = fresh_venv(tmp_path / "venv", interpreter_path)
    run([python, "-m", "pip", "install", "-q", "--disable-pip-version-check", sdist])
    result = run([python, SMOKE], cwd=tmp_path)
    assert result.stdout.strip() == "smoke tests passed"


# ---------------------------------------------------------------------------
# manylinux wheel


@pytest.fixture(scope="module")
def repaired_wheel(dist_dir: Path) -> Path:
    return one(sorted(dist_dir.glob(f"wheelhouse/lorvane-*-{TAG}-{TAG}-manylinux_*.whl")),
               f"repaired {TAG} wheel")


def test_repaired_wheel_is_manylinux_and_carries_icu(dist_dir: Path, repaired_wheel: Path,
                                                     tmp_path: Path) -> None:
    show = run([sys.executable, "-m", "auditwheel", "show", repaired_wheel]).stdout
    assert re.search(r'consistent with the following platform tag: "manylinux_\d+_\d+_',
                     " ".join(show.split())), show
    with zipfile.ZipFile(repaired_wheel) as archive:
        vendored = [name.split("/")[1] for name in archive.namelist()
                    if name.startswith("lorvane.libs/")]
    for library in ICU_LIBRARIES:
        assert any(name.startswith(library + "-") for name in vendored), (library, vendored)

    # The wheel before repair links the system's ICU: the loader check used
    # below tells the two apart.
    plain = one(sorted(dist_dir.glob(f"lorvane-*-{TAG}-{TAG}-linux_*.whl")), "plain wheel")
    with zipfile.ZipFile(plain) as archive:
        (module,) = [name for name in archive.namelist() if re.fullmatch(r"_lorvane\..*\.so", name)]
        extracted = Path(archive.extract(module, tmp_path))
    system = icu_in_ldd(extracted)
    assert set(system) == {"libicuuc", "libicui18n", "libicudata"}, system
    assert not any("lorvane.libs" in path for path in system.values()), system


LOADED_ICU = """
import _lorvane, lorvane
options = _lorvane.EnglishAnalyzerOptions()
options.ascii_folding = True
assert _lorvane.EnglishAnalyzer(options).analyze_terms("日本語 Café") == ["日本語", "cafe"]
with open("/proc/self/maps") as maps:
    paths = {line.split()[-1] for line in maps if "/libicu" in line}
print("\\n".join(sorted(paths)))
"""


def test_repaired_wheel_loads_its_own_icu_in_a_fresh_venv(repaired_wheel: Path,
                                                          tmp_path: Path) -> None:
    python, site = fresh_venv(tmp_path / "venv")
    # --only-binary: nothing may be built; the wheel's pure Python
    # dependencies come from the index.
    run([python, "-m", "pip", "install", "-q", "--disable-pip-version-check", "--only-binary",
         ":all:", repaired_wheel])
    vendored = (site / "lorvane.libs").resolve()

    record_dir = one(sorted(site.glob("lorvane-*.dist-info")), "dist-info")
    modules = extension_modules(site, record_dir)
    assert any(module.name.startswith("_lorvane.") for module in modules), modules
    for module in modules:
        for library, path in icu_in_ldd(module).items():
            assert Path(path).resolve().parent == vendored, (module, library, path)
    assert set(icu_in_ldd(one([m for m in modules if m.name.startswith("_lorvane.")],
                              "_lorvane module"))) == set(ICU_LIBRARIES)

    # What the running interpreter maps after using ICU, not only what ldd
    # predicts.
    loaded = run([python, "-c", LOADED_ICU], cwd=tmp_path).stdout.split()
    assert {re.sub(r"-.*", "", Path(path).name) for path in loaded} == set(ICU_LIBRARIES), loaded
    assert all(Path(path).resolve().parent == vendored for path in loaded), loaded

    result = run([python, SMOKE], cwd=tmp_path)
    assert result.stdout.strip() == "smoke tests passed"
