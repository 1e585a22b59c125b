"""The optional integrations without their dependencies: the import error
names the extra of brevix-text that installs them, and stays an ImportError.

Each case runs in a fresh interpreter in which the dependency is made
unimportable (a None entry in sys.modules), whether or not it is installed.
"""

import pytest

# case -> (modules made unimportable, statement, module the error names,
# extra it names, what must be installed for the case to reach that module)
CASES = {
    "import brevix.dask without dask": (["dask"], "import brevix.dask", "dask", "brevix-text[dask]", None),
    "import brevix.dask without dask.bag": (
        ["dask.bag"], "import brevix.dask", "dask.bag", "brevix-text[dask]", "dask"),
    "Arrow paths without pyarrow": (
        ["pyarrow"], "import brevix._arrow; brevix._arrow.compress_array(None)", "pyarrow",
        "brevix-text[arrow]", None),
    "Dask data frames without pandas": (
        ["pandas"], "import brevix.dask; brevix.dask._pandas_arrow()", "pandas", "brevix-text[dask]", "dask"),
}

CODE = """
import sys
for name in sys.argv[1].split(","):
    sys.modules[name] = None
try:
    exec(sys.argv[2])
except ModuleNotFoundError as e:
    print(type(e).__name__, e.name, isinstance(e, ImportError), e, sep="\\n")
else:
    print("imported")
"""


@pytest.mark.parametrize("case", CASES)
def test_missing_dependency_names_the_extra_to_install(case, run_python):
    blocked, statement, missing, extra, needs = CASES[case]
    if needs:
        pytest.importorskip(needs, reason=f"{needs} is not installed, so {missing} is not the first one missing")
    result = run_python(CODE, ",".join(blocked), statement)
    assert result.returncode == 0, result.stderr
    kind, name, is_import_error, message = result.stdout.splitlines()
    assert (kind, name, is_import_error) == ("ModuleNotFoundError", missing, "True")
    assert f"pip install '{extra}'" in message and missing.partition(".")[0] in message
