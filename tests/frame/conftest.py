import pytest

from support.probe import build_probe


@pytest.fixture(scope="session")
def probe(tmp_path_factory):
    module = build_probe(tmp_path_factory.mktemp("probe"))
    if module is None:
        pytest.skip("no C++ compiler to build the probe module")
    return module
