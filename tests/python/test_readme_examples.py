"""Every Python example of the README, saved as a script and run as one in a
folder of its own, as a reader who copies it would.

The folder holds the files the examples name (a word list, a router state,
a corpus, a folder of messages as Parquet, a crawl of text files), made by
the small generator below; what an example must leave behind is checked
afterwards. An example that imports an optional dependency (pyarrow, dask)
is skipped with the reason when that is not installed.
"""

import ast
import importlib.util
import re
import subprocess
import sys

import pytest
from module_support import NEW_WORDS, REPO_ROOT, SAMPLE_TEXT

README = REPO_ROOT / "README.md"

# The section an example is in -> the paths it must leave in its folder.
# Every example of the README has an entry, so a new one is not left untested.
EXPECTED_OUTPUTS = {
    "Python API": ["router_stateless_v4.json"],
    "Errors about data": [],
    "Stream formats": ["times.txt.brx"],
    "Files and containers: `.brx`": ["notes.txt.brx"],
    "Flushing": ["service.log.brx"],
    "Progress of long calls": [],
    "Your own kind of text": ["tickets.brxe"],
    "Many texts at once": [],
    "Apache Arrow": [],
    "On a Dask cluster": ["messages-packed", "crawl-brx/a.txt.brx", "crawl-brx/deep/b.txt.brx",
                          "crawl-restored/a.txt", "crawl-restored/deep/b.txt"],
}


def readme_examples():
    """(section, code) of every ```python block, in the README's order."""
    section = None
    examples = []
    lines = README.read_text(encoding="utf-8").splitlines(keepends=True)
    block = None
    for line in lines:
        if block is not None:
            if line.startswith("```"):
                examples.append((section, "".join(block)))
                block = None
            else:
                block.append(line)
        elif line.startswith("```python"):
            block = []
        elif re.match(r"#{2,4} ", line):
            section = line.lstrip("#").strip()
    return examples


EXAMPLES = readme_examples()


def imported_modules(code):
    """The top-level modules that a script imports."""
    names = set()
    for node in ast.walk(ast.parse(code)):
        if isinstance(node, ast.Import):
            names.update(alias.name.partition(".")[0] for alias in node.names)
        elif isinstance(node, ast.ImportFrom) and node.level == 0:
            names.add(node.module.partition(".")[0])
    return names


def missing_modules(code):
    return sorted(name for name in imported_modules(code) - {"brevix"}
                  if importlib.util.find_spec(name) is None)


def make_example_files(folder):
    """The files the examples name: what a reader running them would have."""
    (folder / "words.txt").write_text("\n".join(NEW_WORDS) + "\n", encoding="ascii")
    (folder / "corpus.txt").write_text(SAMPLE_TEXT * 200, encoding="utf-8")
    subprocess.run([sys.executable, "-c",
                    "import brevix, sys; brevix.train(sys.argv[1], 'router.json', quiet=True)",
                    str(folder / "corpus.txt")], cwd=folder, check=True, capture_output=True, timeout=300)
    for name, text in {"crawl/a.txt": SAMPLE_TEXT * 40, "crawl/deep/b.txt": "Deep text.\n" * 300,
                       "crawl/notes.html": "<p>not a .txt file</p>"}.items():
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (folder / name).write_text(text, encoding="utf-8")
    if importlib.util.find_spec("pandas") and importlib.util.find_spec("pyarrow"):
        import pandas as pd

        (folder / "messages").mkdir()
        bodies = [f"{SAMPLE_TEXT[: 20 + n % 90]} (message {n})" for n in range(400)]
        frame = pd.DataFrame({"id": range(len(bodies)), "body": bodies})
        for part in range(2):
            frame.iloc[part * 200:(part + 1) * 200].to_parquet(folder / "messages" / f"part.{part}.parquet")


def test_every_example_has_its_expected_outputs_listed():
    assert EXAMPLES, "no ```python block found in the README"
    assert {section for section, _ in EXAMPLES} == set(EXPECTED_OUTPUTS)


@pytest.mark.parametrize("section, code", EXAMPLES, ids=[section for section, _ in EXAMPLES])
def test_readme_example_runs_as_a_script(section, code, tmp_path):
    missing = missing_modules(code)
    if missing:
        pytest.skip(f"{', '.join(missing)} not installed (`make setup-extras` installs it)")
    make_example_files(tmp_path)
    script = tmp_path / "example.py"
    script.write_text(code, encoding="utf-8")
    result = subprocess.run([sys.executable, str(script)], cwd=tmp_path, capture_output=True, text=True,
                            timeout=600)
    assert result.returncode == 0, f"{section}:\n{result.stdout}\n{result.stderr}"
    for path in EXPECTED_OUTPUTS[section]:
        assert (tmp_path / path).exists(), f"{section}: {path} was not written"
