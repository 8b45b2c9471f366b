# The module under test is the built one (PYTHONPATH from ctest), as is the command line
# it is compared with (VARNEL_PROGRAM).
import os
import pathlib

import pytest


@pytest.fixture
def program():
    path = os.environ.get("VARNEL_PROGRAM")
    if not path:
        pytest.skip("VARNEL_PROGRAM is not set: run these tests through ctest")
    return path


@pytest.fixture
def folder(tmp_path):
    return pathlib.Path(tmp_path)
