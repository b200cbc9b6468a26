import pytest

from support.probe import build_probe


@pytest.fixture(scope="session")
def probe(tmp_path_factory):
    module = build_probe(tmp_path_factory.mktemp("probe"))
    if module is None:
        pytest.skip("no C++ compiler to build the probe module")
    return module


def pytest_collection_modifyitems(items):
    # Building the probe module compiles C++ (a couple of seconds): every
    # test that uses it is slow.
    for item in items:
        if "probe" in getattr(item, "fixturenames", ()):
            item.add_marker(pytest.mark.slow)
