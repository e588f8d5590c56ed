"""The cases of the C suites, exported by export_fixtures into the directory
--plimvard-fixtures names, with the version of the build's version header."""
from pathlib import Path

import pytest


def pytest_addoption(parser):
    parser.addoption("--plimvard-fixtures", required=True, type=Path,
                     help="the directory export_fixtures wrote")


def _fixture_cases(directory):
    cases = []
    for line in (directory / "manifest.txt").read_text().splitlines():
        kind, name, *numbers = line.split()
        cases.append(pytest.param((kind, [int(n) for n in numbers], directory / name), id=line))
    if not cases:
        raise pytest.UsageError(f"{directory}/manifest.txt lists no case")
    return cases


def pytest_generate_tests(metafunc):
    if "fixture_case" in metafunc.fixturenames:
        metafunc.parametrize("fixture_case", _fixture_cases(metafunc.config.getoption("plimvard_fixtures")))


@pytest.fixture
def header_version(request):
    """The version the build's version header gives."""
    return (request.config.getoption("plimvard_fixtures") / "version.txt").read_text().strip()
