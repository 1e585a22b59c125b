"""The optional dependencies of the Arrow and Dask integrations.

They are imported through require(), so that a missing one is reported
with the extra of brevix-text that installs it rather than as a bare
ModuleNotFoundError.
"""

import importlib

# The top-level modules each extra installs (pyproject.toml's
# optional-dependencies).
_EXTRA_MODULES = {
    "arrow": {"pyarrow"},
    "dask": {"dask", "distributed", "pandas", "pyarrow"},
}


def require(module, extra, feature):
    """Imports `module` for `feature`; when it, or a module that the extra
    installs along with it, is missing, raises ModuleNotFoundError (an
    ImportError) naming the extra to install. Other import failures pass
    through unchanged."""
    try:
        return importlib.import_module(module)
    except ModuleNotFoundError as e:
        missing = (e.name or "").partition(".")[0]
        if missing not in _EXTRA_MODULES[extra]:
            raise
        raise ModuleNotFoundError(
            f"{feature} needs {missing}, which is not installed: "
            f"pip install 'brevix-text[{extra}]'",
            name=e.name) from e
