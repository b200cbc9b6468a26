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


# Kernels of several families: each row builds its arguments and names the
# arrays the kernel writes and those it only reads.
def args_33():
    return dict(nd=3, shape=np.array([2, 3, 4], np.int32), strides=np.array([0, 0, 1], np.int64))


def args_167():
    return dict(nativeidxs=np.array([4, 9, 1], np.int64), res=np.array([1.5, -2.0, 3.25]),
                sparsity=np.array([3, 0, 2], np.int64), spread_res=np.zeros(5))


def args_172():
    return dict(i0=np.array([1, 2, 3], np.int32), i1=np.array([7, 8, 9], np.int32),
                midxs=np.zeros((3, 2), np.int32))


def args_173():
    return dict(invalid=0, midxs=np.array([[0, 1], [2, 5]], np.int32), shape=np.array([3, 5], np.int32))


def args_340():
    return dict(colcount=4, colptr=1, count=5, sp=2, wi64=np.array([9, 9, 0, 5, 6, 3, 7, 9], np.int64),
                xi32=np.zeros(7, np.int32))


def args_589():
    return dict(idxs=np.array([10, 11, 12, 13], np.int64), ii=np.array([1, 0, 1, 2], np.int64), n=4,
                ptrb=np.array([0, 1, 3, 4], np.int64), subj=np.full(4, -1, np.int64))


FAMILIES = [
    # kernel, arguments, written, read
    (33, args_33, ["strides"], ["shape"]),
    (167, args_167, ["spread_res"], ["nativeidxs", "res", "sparsity"]),
    (172, args_172, ["midxs"], ["i0", "i1"]),
    (173, args_173, [], ["midxs", "shape"]),
    (340, args_340, ["xi32"], ["wi64"]),
    (589, args_589, ["ptrb", "subj"], ["idxs", "ii"]),
]


def frozen(a):
    b = a.copy()
    b.flags.writeable = False
    return b


def array_values(args):
    return {k: v.copy() for k, v in args.items() if isinstance(v, np.ndarray)}


def cases(column):
    return [pytest.param(number, build, name, id=f"{number}-{name}")
            for number, build, written, read in FAMILIES
            for name in (written if column == "written" else read)]


@pytest.mark.parametrize("number,build,name", cases("written"))
def test_read_only_array_in_a_written_position_raises_before_any_write(number, build, name):
    args = build()
    args[name] = frozen(args[name])
    before = array_values(args)
    with pytest.raises(BufferError):
        call(number, **args)
    after = array_values(args)
    for k in before:
        assert np.array_equal(after[k], before[k]), k


@pytest.mark.parametrize("number,build,name", cases("read"))
def test_read_only_array_in_a_read_position_gives_the_writable_result(number, build, name):
    plain = build()
    expected = call(number, **plain)
    args = build()
    args[name] = frozen(args[name])
    got = call(number, **args)
    assert got == expected
    for k, v in array_values(plain).items():
        assert np.array_equal(args[k], v), k
