"""Hooks that every pytest run in the repository shares.

With BREVIX_SKIPPED_TESTS naming a file, the node id of every test that was
skipped (a module skipped as a whole while it was collected counts as its
file) is appended to that file, one a line, so that once what they lacked is
installed exactly those tests can run again with `pytest @FILE` (.ci/run does
this after installing the optional integrations' dependencies).
"""

import os


def _record_skipped(nodeid):
    path = os.environ.get("BREVIX_SKIPPED_TESTS")
    if path:
        with open(path, "a", encoding="utf-8") as f:
            f.write(nodeid + "\n")


def pytest_collectreport(report):
    if report.skipped:
        _record_skipped(report.nodeid)


def pytest_runtest_logreport(report):
    if report.skipped and not hasattr(report, "wasxfail"):
        _record_skipped(report.nodeid)
