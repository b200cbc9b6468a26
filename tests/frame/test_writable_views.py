"""Views the body writes need writable buffers; views it only reads do not.

_c_closure_361 copies nd int32 entries from wi32[shape..] to ri32[rshape..]:
ri32 is written, wi32 only read.
"""
import mmap

import numpy as np
import pytest

from support.kernel_signatures import call

ND = 3


def read_only_array(values):
    a = np.array(values, dtype=np.int32)
    a.flags.writeable = False
    return a


def from_bytes(values):
    return np.frombuffer(np.array(values, dtype=np.int32).tobytes(), dtype=np.int32)


@pytest.fixture
def read_only_map(tmp_path):
    path = tmp_path / "stack.bin"
    path.write_bytes(np.array([7, 8, 9, 10], dtype=np.int32).tobytes())
    with open(path, "rb") as f:
        m = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
        yield np.frombuffer(m, dtype=np.int32)
    del m


def read_only_sources(read_only_map):
    return {
        "flag": read_only_array([7, 8, 9, 10]),
        "bytes": from_bytes([7, 8, 9, 10]),
        "mmap": read_only_map,
    }


@pytest.mark.parametrize("kind", ["flag", "bytes", "mmap"])
def test_read_only_buffer_in_a_written_position_raises_and_is_left_alone(kind, read_only_map):
    target = read_only_sources(read_only_map)[kind]
    before = target.copy()
    source = np.array([1, 2, 3], dtype=np.int32)
    with pytest.raises(BufferError):
        call(361, nd=ND, ri32=target, rshape=0, shape=0, wi32=source)
    assert np.array_equal(target, before)


@pytest.mark.parametrize("kind", ["flag", "bytes", "mmap"])
def test_read_only_buffer_in_a_read_position_is_accepted(kind, read_only_map):
    source = read_only_sources(read_only_map)[kind]
    out = np.zeros(5, dtype=np.int32)
    call(361, nd=ND, ri32=out, rshape=1, shape=1, wi32=source)
    assert out.tolist() == [0, 8, 9, 10, 0]


def test_a_refused_written_view_releases_the_views_before_it():
    # A read-only ri32 fails after nothing else was viewed; a read-only ri32
    # passed after a good one leaves the good one's buffer free to resize.
    grow = bytearray(np.zeros(4, dtype=np.int32).tobytes())
    view = np.frombuffer(grow, dtype=np.int32)
    with pytest.raises(BufferError):
        call(361, nd=ND, ri32=read_only_array([0, 0, 0]), rshape=0, shape=0, wi32=view)
    del view
    grow.extend(b"\0" * 4)  # raises BufferError if an export was left behind
    assert len(grow) == 20
