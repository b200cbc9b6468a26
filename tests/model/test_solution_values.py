"""Solution values read back, solution resets, parameter values."""
import numpy as np
import pytest

from support.kernel_signatures import call
from support.stacks import f64, i32, i64, k

FILL = -7.25


def spread(n, base):
    return base + np.arange(n, dtype=np.float64)


@pytest.fixture
def rows():
    """Rows with slack links: plain, linear slack 3 -> variable 2, matrix entry 0, matrix entry 4."""
    links = i64([0, 3, -1, -5, 0])
    return links


def test_row_activities_follow_the_slack_link(rows):
    res = np.full(7, FILL)
    xc, xx, barx = spread(5, 100.0), spread(4, 200.0), spread(6, 300.0)
    call(11, barx=barx, n=5, natconmap_slackidx=rows, nativeidxs=i32([0, 1, 2, 3, 4]), off=1, res=res, xc=xc, xx=xx)
    assert res.tolist() == [FILL, 100.0, 202.0, 300.0, 304.0, 104.0, FILL]


@pytest.mark.parametrize("flag", [0, 1, -3])
def test_row_duals_follow_the_slack_link_and_the_side(rows, flag):
    res = np.full(5, FILL)
    slc, suc = spread(5, 10.0), spread(5, 20.0)
    slx, sux = spread(4, 1.0), spread(4, 0.5) * 4
    bars = spread(6, 30.0)
    nat = i32([4, 1, 3, 2, 0])
    call(10, bars=bars, flag=flag, n=5, natconmap_slackidx=rows, nativeidxs=nat, off=0, res=res, slc=slc, slx=slx,
         suc=suc, sux=sux)
    links = rows[nat]
    entry = np.where(links < 0, ~links, 0)
    var = np.where(links > 0, links - 1, 0)
    sign = 1.0 if flag else -1.0
    row_side = slc[nat] if flag else -suc[nat]
    want = np.where(links < 0, sign * bars[entry], np.where(links > 0, slx[var] - sux[var], row_side))
    assert res.tolist() == want.tolist()


def test_plain_row_dual_reads_only_its_own_side():
    links = i64([0])
    res = np.full(1, FILL)
    # The side not asked for is absent: it must not be read.
    call(10, bars=None, flag=0, n=1, natconmap_slackidx=links, nativeidxs=i32([0]), off=0, res=res, slc=None, slx=None,
         suc=f64([4.0]), sux=None)
    assert res.tolist() == [-4.0]
    call(10, bars=None, flag=1, n=1, natconmap_slackidx=links, nativeidxs=i32([0]), off=0, res=res, slc=f64([6.0]),
         slx=None, suc=None, sux=None)
    assert res.tolist() == [6.0]


ZEROS = np.zeros(6)


@pytest.mark.parametrize(
    "number, own",
    [
        pytest.param(10, dict(bars=ZEROS, flag=1, slc=ZEROS, slx=ZEROS, suc=ZEROS, sux=ZEROS), id="10-duals"),
        pytest.param(11, dict(barx=ZEROS, xc=ZEROS, xx=ZEROS), id="11-primals"),
    ],
)
def test_row_gathers_with_no_rows(number, own, rows):
    res = np.full(2, FILL)
    call(number, **own, n=0, natconmap_slackidx=rows, nativeidxs=i32([0]), off=0, res=res)
    assert (res == FILL).all()


def test_variable_values_through_signed_indexes():
    rng = np.random.default_rng(2)
    xx = rng.normal(size=9)
    barx = rng.normal(size=7)
    view = i64([3, 0, -1, 8, -7, 1, -3])
    nat = np.where(view > 0, view, 0)
    ent = np.where(view < 0, ~view, 0)
    off = 3
    cases = {
        12: np.where(view > 0, xx[nat], 0.0),
        13: np.where(view > 0, -xx[nat], 0.0),
        14: np.where(view > 0, xx[nat], np.where(view < 0, barx[ent], 0.0)),
    }
    for number, want in cases.items():
        res = np.full(len(view) + off + 1, FILL)
        if number == 14:
            call(14, barx=barx, n=len(view), nativeidxs=view, off=off, res=res, xx=xx)
        else:
            call(number, n=len(view), nativeidxs=view, off=off, res=res, xx=xx)
        assert res[off:-1].tolist() == want.tolist(), number
        assert (res[:off] == FILL).all() and res[-1] == FILL
    # Variable 0 reads as +0.0, negated or not.
    res = np.full(1, FILL)
    call(13, n=1, nativeidxs=i64([0]), off=0, res=res, xx=xx)
    assert res[0] == 0.0 and not np.signbit(res[0])


def test_parameter_values_get_and_set():
    values = spread(6, 0.5)
    res = np.full(4, FILL)
    call(109, idxs=i32([5, 0, 5]), param_value=values, res=res)
    assert res.tolist() == [5.5, 0.5, 5.5, FILL]
    call(110, idxs=i32([4, 1, 4]), param_value=values, vals=f64([1.0, 2.0, 3.0]))
    assert values.tolist() == [0.5, 2.0, 2.5, 3.5, 3.0, 5.5]


def test_parameter_values_with_no_list():
    values = spread(3, 0.0)
    res = np.full(2, FILL)
    call(109, idxs=None, param_value=values, res=res)
    call(110, idxs=None, param_value=values, vals=None)
    assert (res == FILL).all() and values.tolist() == [0.0, 1.0, 2.0]


RESETS = [
    (138, 4, True),
    (139, 3, False),
    (140, 4, True),
    (141, 4, False),
    (142, 1, True),
    (143, 1, False),
]


@pytest.mark.parametrize("number,narrays,returns", RESETS)
@pytest.mark.parametrize("start,end", [(2, 6), (0, 8), (5, 5), (7, 5)])
def test_resets_touch_exactly_the_range(number, narrays, returns, start, end):
    arrays = [spread(8, 10.0 * (a + 1)) for a in range(narrays)]
    before = [a.copy() for a in arrays]
    # Arguments: end, first array, start, the other arrays.
    got = k(number)(end, arrays[0], start, *arrays[1:])
    assert got == (end if returns else None)
    for a, b in zip(arrays, before):
        want = b.copy()
        want[start:end] = 0.0
        assert a.tolist() == want.tolist()


def test_gathers_work_through_strided_views():
    links = i64([0, 2, -2])[::-1]  # rows 0, 1, 2 have links -2, 2, 0
    xc = np.arange(6, dtype=np.float64)[::2]  # 0, 2, 4
    xx = f64([7.0, 8.0])
    barx = f64([5.0, 6.0])
    res = np.full(8, FILL)
    call(11, barx=barx, n=3, natconmap_slackidx=links, nativeidxs=i32([2, 1, 0, 9])[:3], off=0, res=res[::2], xc=xc,
         xx=xx)
    assert res.tolist() == [4.0, FILL, 8.0, FILL, 6.0, FILL, FILL, FILL]
