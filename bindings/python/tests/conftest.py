"""The cases of the C suites, exported by export_fixtures into PLIMVARD_FIXTURES."""
import os
from pathlib import Path

import pytest


def _fixture_cases():
    directory = os.environ.get("PLIMVARD_FIXTURES")
    if not directory:
        raise pytest.UsageError("PLIMVARD_FIXTURES must name the directory export_fixtures wrote")
    cases = []
    for line in (Path(directory) / "manifest.txt").read_text().splitlines():
        kind, name, *numbers = line.split()
        cases.append(pytest.param((kind, [int(n) for n in numbers], Path(directory) / name), id=line))
    if not cases:
        raise pytest.UsageError(f"{directory}/manifest.txt lists no case")
    return cases


def pytest_generate_tests(metafunc):
    if "fixture_case" in metafunc.fixturenames:
        metafunc.parametrize("fixture_case", _fixture_cases())
