"""The kernel frame through the real module and the probe module: parsing,
views and their checks, the error message, release on every path, strides,
absent arrays, result kinds, object lists, scratch failure."""
import array
import ctypes
import struct
import sys

import numpy as np
import pytest

from support.stacks import i32, f64, k


def msg(name):
    return f"Invalid array shape or type for argument '{name}'"


# ------------------------------------------------------------------ parsing

@pytest.mark.parametrize(
    "call, exc",
    [
        (lambda: k(144)(3, np.zeros(4, np.int32), i32([1, 2, 3])), TypeError),  # too few
        (lambda: k(144)(3, np.zeros(4, np.int32), i32([1, 2, 3]), 0, 1), TypeError),  # too many
        (lambda: k(144)(2**31, np.zeros(4, np.int32), i32([1]), 0), OverflowError),  # 'i' overflow
        (lambda: k(144)("3", np.zeros(4, np.int32), i32([1]), 0), TypeError),  # not an int
        (lambda: k(144)(1, [1, 2, 3], i32([1]), 0), TypeError),  # no buffer interface
        (lambda: k(144)(1, object(), i32([1]), 0), TypeError),
        (lambda: k(144)(nd=1, ri32=None, shape=None, shapepos=0), TypeError),  # keywords refused
    ],
)
def test_parse_failures_leave_the_interpreters_exception(call, exc):
    with pytest.raises(exc):
        call()


def test_long_long_argument_takes_64_bit_values():
    w = i32([2, 3])
    assert k(356)(2, 2**40, 0, w) == 6 * 2**40
    with pytest.raises(OverflowError):
        k(356)(2, 2**63, 0, w)


# ------------------------------------------------------------ array checks

def ctypes_int32(n):
    # ctypes exports native int32 as "<i": a byte-order prefix the frame refuses
    buf = (ctypes.c_int32 * n)()
    assert memoryview(buf).format == "<i"
    return buf


@pytest.mark.parametrize(
    "bad, name",
    [
        (np.zeros(4, np.float64), "ri32"),
        (np.zeros(4, np.int64), "ri32"),
        (np.zeros(4, np.uint32), "ri32"),
        (np.zeros((2, 2), np.int32), "ri32"),  # 2-D where 1-D is declared
        (np.zeros((), np.int32), "ri32"),  # 0-D
        (bytearray(16), "ri32"),  # format "B"
        ("ctypes", "ri32"),  # format "<i"
    ],
)
def test_wrong_array_raises_value_error_naming_it(bad, name):
    if isinstance(bad, str):
        bad = ctypes_int32(4)
    w = i32([5, 6, 7])
    with pytest.raises(ValueError) as e:
        k(361)(3, bad, 0, 0, w)
    assert str(e.value) == msg(name)


@pytest.mark.parametrize(
    "args, name",
    [
        # each array argument of the whole-record transfer in turn
        (dict(rf64=np.zeros(4, np.int32)), "rf64"),
        (dict(ri32=np.zeros(4, np.float64)), "ri32"),
        (dict(ri64=np.zeros(4, np.int32)), "ri64"),
        (dict(wf64=np.zeros(4, np.int64)), "wf64"),
        (dict(wi32=np.zeros(4, np.int64)), "wi32"),
        (dict(wi64=np.zeros(4, np.float64)), "wi64"),
    ],
)
def test_message_names_the_failing_argument(args, name):
    arrays = dict(
        rf64=np.zeros(4), ri32=np.zeros(4, np.int32), ri64=np.zeros(4, np.int64),
        wf64=np.zeros(4), wi32=np.zeros(4, np.int32), wi64=np.zeros(4, np.int64),
    )
    arrays.update(args)
    before = {n: a.copy() for n, a in arrays.items()}
    with pytest.raises(ValueError) as e:
        k(552)(*[0] * 15, arrays["rf64"], arrays["ri32"], arrays["ri64"], *[0] * 6,
               arrays["wf64"], arrays["wi32"], arrays["wi64"])
    assert str(e.value) == msg(name)
    for n, a in arrays.items():  # nothing ran
        assert np.array_equal(a, before[n])


@pytest.mark.parametrize("code", ["l", "q"])
def test_int64_accepts_l_and_q(code):
    src = array.array(code, [11, 12, 13])
    assert memoryview(src).format == code
    r = array.array(code, [0] * 5)
    k(383)(0, 3, r, 1, src)  # nidxs, nnz, ri64, rnidxs, wi64
    assert list(r) == [0, 11, 12, 13, 0]


def test_only_first_format_character_is_examined(probe):
    ok = probe.exporter(bytearray(np.array([4, 5, 6], np.int32).tobytes()), "ixyz", 4)
    bad = probe.exporter(bytearray(12), "<i", 4)
    r = np.zeros(3, np.int32)
    k(361)(3, r, 0, 0, ok)
    assert r.tolist() == [4, 5, 6]
    with pytest.raises(ValueError) as e:
        k(361)(3, r, 0, 0, bad)
    assert str(e.value) == msg("wi32")
    assert probe.exports(ok)[0] == 0 and probe.exports(bad)[0] == 0


# ------------------------------------------------------------------ release

def test_failure_releases_earlier_views_and_never_views_later_ones(probe):
    # 552: rf64, ri32, ri64 are the 1st..3rd arrays; a wrong ri64 must release
    # rf64 and ri32 and never touch wf64, wi32, wi64.
    rf64 = array.array("d", [0.0] * 4)
    ri32 = array.array("i", [0] * 4)
    bad = np.zeros(4, np.int32)
    later = [probe.exporter(bytearray(32), "d", 8), probe.exporter(bytearray(16), "i", 4),
             probe.exporter(bytearray(32), "q", 8)]
    refs = [sys.getrefcount(x) for x in (rf64, ri32, bad)]
    with pytest.raises(ValueError):
        k(552)(*[0] * 15, rf64, ri32, bad, *[0] * 6, *later)
    # no export left: array.array refuses to resize while a view is alive
    rf64.append(1.0)
    ri32.append(1)
    assert [sys.getrefcount(x) for x in (rf64, ri32, bad)] == refs
    assert [probe.exports(x) for x in later] == [(0, 0)] * 3


def test_success_releases_every_view(probe):
    w = probe.exporter(bytearray(np.array([1, 2], np.int32).tobytes()), "i", 4)
    r = array.array("i", [0, 0, 0])
    k(361)(2, r, 1, 0, w)
    assert list(r) == [0, 1, 2]
    r.append(0)
    assert probe.exports(w) == (0, 1)


def release_order(probe, exporters):
    """The exporters sorted by when they were last released (never: left out)."""
    stamped = [(probe.released_at(e), name) for name, e in exporters.items()]
    return [name for at, name in sorted(stamped) if at]


def exporter_list(probe, items):
    # An object list the probe can watch: its bytes are the items' addresses.
    return probe.exporter(bytearray(struct.pack(f"{len(items)}P", *map(id, items))), "O", 8)


def test_views_are_released_in_reverse_argument_order(probe):
    r = probe.exporter(bytearray(16), "i", 4)
    w = probe.exporter(bytearray(np.array([7, 8], np.int32).tobytes()), "i", 4)
    k(361)(2, r, 1, 0, w)  # nd, ri32, rshape, shape, wi32
    assert release_order(probe, {"ri32": r, "wi32": w}) == ["wi32", "ri32"]


def test_failed_check_releases_the_failing_view_then_the_earlier_ones(probe):
    # 552: rf64, ri32, ri64, then six scalars and wf64, wi32, wi64
    views = {
        "rf64": probe.exporter(bytearray(32), "d", 8),
        "ri32": probe.exporter(bytearray(16), "i", 4),
        "ri64": probe.exporter(bytearray(16), "i", 4),  # wrong type
        "wf64": probe.exporter(bytearray(32), "d", 8),
    }
    with pytest.raises(ValueError) as e:
        k(552)(*[0] * 15, views["rf64"], views["ri32"], views["ri64"], *[0] * 6, views["wf64"], None, None)
    assert str(e.value) == msg("ri64")
    assert release_order(probe, views) == ["ri64", "ri32", "rf64"]
    assert probe.exports(views["wf64"]) == (0, 0)


def test_object_list_items_are_released_ascending_before_the_list(probe):
    items = [probe.exporter(bytearray(np.array([1, 2], np.int32).tobytes()), "i", 4), None,
             probe.exporter(bytearray(np.array([5], np.int32).tobytes()), "i", 4)]
    views = {"before": probe.exporter(bytearray(8), "i", 4), "item0": items[0], "item2": items[2],
             "shapes": exporter_list(probe, items), "out": probe.exporter(bytearray(24), "i", 4)}
    probe.k900(views["before"], views["shapes"], views["out"])
    assert release_order(probe, views) == ["out", "item0", "item2", "shapes", "before"]
    with memoryview(views["out"]) as out:
        assert out.tolist() == [2, 3, -1, -1, 1, 5]


def test_failing_item_releases_items_so_far_then_the_list_then_earlier_views(probe):
    items = [probe.exporter(bytearray(8), "i", 4), probe.exporter(bytearray(8), "i", 4),
             probe.exporter(bytearray(8), "d", 8),  # fails its check
             probe.exporter(bytearray(8), "i", 4)]
    views = {"before": probe.exporter(bytearray(8), "i", 4), "item0": items[0], "item1": items[1],
             "item2": items[2], "item3": items[3], "shapes": exporter_list(probe, items),
             "out": probe.exporter(bytearray(32), "i", 4)}
    with pytest.raises(ValueError) as e:
        probe.k900(views["before"], views["shapes"], views["out"])
    assert str(e.value) == msg("shapes")
    assert release_order(probe, views) == ["item0", "item1", "item2", "shapes", "before"]
    assert probe.exports(items[3]) == (0, 0) and probe.exports(views["out"]) == (0, 0)
    assert all(probe.exports(v)[0] == 0 for v in views.values())


def test_non_buffer_failure_releases_earlier_views():
    r = array.array("i", [0] * 4)
    with pytest.raises(TypeError):
        k(361)(1, r, 0, 0, [1, 2])
    r.append(0)


# ---------------------------------------------------------- strides, None

def test_strided_and_reversed_views():
    w = np.arange(20, dtype=np.int32)
    r = np.full(20, -1, np.int32)
    k(361)(5, r[::3], 1, 0, w[::-2])  # ri32 strided, wi32 reversed
    expect = np.full(20, -1, np.int32)
    expect[::3][1:6] = w[::-2][:5]
    assert np.array_equal(r, expect)


def test_reversed_view_reads_backwards_in_memory():
    nidx = np.arange(100, 110, dtype=np.int64)[::-1]
    r = np.zeros(4, np.int64)
    k(383)(2, 3, r, 0, nidx)
    assert r.tolist() == [107, 106, 105, 0]


def test_absent_arrays_are_empty():
    r = np.full(4, 9, np.int32)
    assert k(567)(r, None, 0) is None  # shape None: nothing written
    assert r.tolist() == [9, 9, 9, 9]


def test_absent_arrays_and_lists_have_null_data_stride_and_length(probe):
    assert probe.k905(None, None) == (0, 0, 0, 0, 0, 0)
    out = np.full(4, 5, np.int32)
    probe.k900(None, None, out)  # an absent list has no items
    assert out.tolist() == [5, 5, 5, 5]


def test_two_dimensional_views_use_both_strides(probe):
    m = np.zeros((3, 5)).T  # column-major 5x3
    assert probe.k905(np.zeros(10, np.int64)[::-2], m) == (5, -2, 5, 3, 1, 5)
    with pytest.raises(ValueError) as e:
        probe.k905(np.zeros(3, np.int64), np.zeros(6))
    assert str(e.value) == msg("m")


# ------------------------------------------------------------ result kinds

@pytest.mark.parametrize(
    "name, args, expect",
    [
        ("k901", (-5,), -5),
        ("k901", (2**31 - 1,), 2**31 - 1),
        ("k902", (-(2**63),), -(2**63)),
        ("k903", (7,), True),
        ("k903", (-1,), True),
        ("k903", (0,), False),
        ("k904", (-3, 2**40, 0), (-3, 2**40, False)),
    ],
)
def test_result_kinds(probe, name, args, expect):
    got = getattr(probe, name)(*args)
    assert got == expect and type(got) is type(expect)


def test_none_and_int64_results_of_real_kernels():
    w = i32([3, 4])
    assert k(144)(0, np.zeros(1, np.int32), w, 0) is None
    got = k(356)(2, 1, 0, w)
    assert got == 12 and type(got) is int


# -------------------------------------------------------------- object list

def obj(items):
    a = np.empty(len(items), dtype=object)
    a[:] = items
    return a


def test_object_list_items_and_absent_items(probe):
    items = obj([i32([1, 2, 3]), None, np.arange(10, dtype=np.int32)[::-3], i32([])])
    out = np.zeros(8, np.int32)
    probe.k900(None, items, out)
    assert out.tolist() == [3, 6, -1, -1, 4, 9 + 6 + 3 + 0, 0, 0]


def test_strided_object_list_reads_through_its_stride(probe):
    items = obj([i32([1]), "junk", i32([2, 2]), "junk", None])
    out = np.zeros(6, np.int32)
    probe.k900(None, items[::2], out)
    assert out.tolist() == [1, 1, 2, 4, -1, -1]


def test_empty_object_list(probe):
    out = np.full(2, 5, np.int32)
    probe.k900(None, obj([]), out)
    assert out.tolist() == [5, 5]


@pytest.mark.parametrize(
    "bad, exc",
    [
        (np.zeros(3), ValueError),
        (np.zeros((2, 2), np.int32), ValueError),
        (np.zeros(3, np.int64), ValueError),
        ("not a buffer", TypeError),
    ],
)
def test_object_list_bad_item_releases_everything(probe, bad, exc):
    before = array.array("i", [0, 0])
    good = [probe.exporter(bytearray(8), "i", 4) for _ in range(2)]
    late = probe.exporter(bytearray(8), "i", 4)
    items = obj([good[0], None, good[1], bad, late])
    out = array.array("i", [0] * 10)
    made = [probe.exports(g)[1] for g in good] + [probe.exports(late)[1]]
    with pytest.raises(exc) as e:
        probe.k900(before, items, out)
    if exc is ValueError:
        assert str(e.value) == msg("shapes")
    before.append(0)  # released
    out.append(0)  # never viewed: resizable
    # the good items were viewed once each and released; the last never viewed
    assert [probe.exports(g) for g in good] == [(0, made[0] + 1), (0, made[1] + 1)]
    assert probe.exports(late) == (0, made[2])


def test_object_list_argument_must_be_objects(probe):
    with pytest.raises(ValueError) as e:
        probe.k900(None, np.zeros(3, np.int64), np.zeros(2, np.int32))
    assert str(e.value) == msg("shapes")


# ------------------------------------------------------------------ scratch

def test_scratch_failure_raises_memory_error_and_releases(probe):
    keep = array.array("i", [1, 2])
    with pytest.raises(MemoryError):
        probe.k906(2**61, keep)
    keep.append(3)
    assert probe.k906(8, keep) == 0  # zero-filled


def test_refused_argument_raises_its_value_error_and_releases_every_view(probe):
    items = [bytearray(np.zeros(2, np.int32).tobytes()) for _ in range(2)]
    shapes = np.array([np.frombuffer(b, np.int32) for b in items] + [None], dtype=object)
    grow = bytearray(np.full(1, -5, np.int32).tobytes())
    out = np.frombuffer(grow, np.int32)
    with pytest.raises(ValueError) as exc:
        probe.k907(4, shapes, out)
    assert str(exc.value) == msg("shapes")
    assert out.tolist() == [-5]  # nothing written
    del shapes, out
    for b in items + [grow]:
        b.extend(b"\0" * 4)  # raises BufferError if a view was left behind
    ok = np.zeros(1, np.int32)
    assert probe.k907(1, np.array([None], dtype=object), ok) == 1 and ok[0] == 1


# ------------------------------------------------------------------ helpers

@pytest.mark.parametrize("kernel, dtype", [("k910", np.int32), ("k911", np.int64), ("k912", np.float64)])
@pytest.mark.parametrize("wide", [0, 1])
def test_arraycopy_helpers(probe, kernel, dtype, wide):
    src = np.arange(10, 20).astype(dtype)
    dst = np.zeros(6, dtype)
    getattr(probe, kernel)(src, 1, dst, 0, 3, wide)
    assert dst.tolist() == [11, 12, 13, 0, 0, 0]
    getattr(probe, kernel)(src, 5, dst, 2, 0, wide)  # n = 0 copies nothing
    assert dst.tolist() == [11, 12, 13, 0, 0, 0]
    getattr(probe, kernel)(src, 7, dst, 4, 2, wide)
    assert dst.tolist() == [11, 12, 13, 0, 17, 18]


@pytest.mark.parametrize("kernel, dtype", [("k910", np.int32), ("k911", np.int64), ("k912", np.float64)])
def test_arraycopy_32_bit_positions_are_sign_extended(probe, kernel, dtype):
    src = np.arange(10, 20).astype(dtype)
    dst = np.zeros(6, dtype)
    # the arrays start inside the buffers; positions -2 and -1 reach back
    getattr(probe, kernel)(src[5:], -2, dst[3:], -1, 3, 0)
    assert dst.tolist() == [0, 0, 13, 14, 15, 0]


@pytest.mark.parametrize("kernel, dtype", [("k914", np.int32), ("k915", np.int64), ("k916", np.float64)])
@pytest.mark.parametrize("bias", [0, 2**32 + 5, 2**33])
def test_arraycopy_64_bit_positions_are_used_in_full(probe, kernel, dtype, bias):
    # the helper sees the addresses `bias` elements early and the positions
    # `bias` later: only a full-width position lands on the same entries
    src = np.arange(10, 20).astype(dtype)
    dst = np.zeros(6, dtype)
    getattr(probe, kernel)(src, 1, dst, 2, 3, bias)
    assert dst.tolist() == [0, 0, 11, 12, 13, 0]
    getattr(probe, kernel)(src[4:], -3, dst[4:], -4, 2, bias)
    assert dst.tolist() == [11, 12, 11, 12, 13, 0]


def test_sqrt_helper(probe):
    x = f64([0.0, 2.0, 1e300, -1.0, np.inf, -0.0])
    out = np.zeros(6)
    probe.k913(x, out)
    expect = np.sqrt(np.abs(x)) * np.where(x < 0, np.nan, 1)
    np.testing.assert_array_equal(out[:3], expect[:3])
    assert np.isnan(out[3]) and out[4] == np.inf
    assert out[5] == 0.0 and np.signbit(out[5])
