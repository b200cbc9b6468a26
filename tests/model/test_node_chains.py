"""Node chains against a Python model that keeps each chain as a list:
the same operations (link, move a run to the front, walk, write out) from
random seeds must leave next/prev exactly as the lists describe them."""
import numpy as np
import pytest

from support.cells import TOP, Cell
from support.kernel_signatures import call
from support.stacks import I32_FILL


def links_of(chains, n):
    """next/prev of the chains (lists of nodes); nodes in no chain keep the fill."""
    nxt, prv = np.full(n, I32_FILL, np.int32), np.full(n, I32_FILL, np.int32)
    for chain in chains:
        for a, b in zip(chain, chain[1:]):
            nxt[a], prv[b] = b, a
        if chain:
            prv[chain[0]], nxt[chain[-1]] = -1, -1
    return nxt, prv


CHAIN = dict(next=np.array([1, 2, 3, -1], np.int32), prev=np.array([-1, 0, 1, 2], np.int32))


# ---------------------------------------------------------------- linking


@pytest.mark.parametrize("n", [-1, 0, 1, 2, 4, 7])
def test_link_first_nodes(n):
    nxt, prv = np.full(8, I32_FILL, np.int32), np.full(8, I32_FILL, np.int32)
    call(630, n=n, next=nxt, prev=prv)
    want_n, want_p = np.full(8, I32_FILL, np.int32), np.full(8, I32_FILL, np.int32)
    for k in range(n - 1):
        want_n[k], want_p[k + 1] = k + 1, k
    np.testing.assert_array_equal(nxt, want_n)
    np.testing.assert_array_equal(prv, want_p)


@pytest.mark.parametrize("begin, end", [(2, 5), (4, 5), (5, 5), (6, 2), (0, 8), (-3, -2)])
def test_link_range_leaves_its_ends(begin, end):
    nxt, prv = np.full(8, I32_FILL, np.int32), np.full(8, I32_FILL, np.int32)
    call(636, begin=begin, end=end, next=nxt, prev=prv)
    want_n, want_p = np.full(8, I32_FILL, np.int32), np.full(8, I32_FILL, np.int32)
    for k in range(begin, end - 1):
        want_n[k], want_p[k + 1] = k + 1, k
    np.testing.assert_array_equal(nxt, want_n)
    np.testing.assert_array_equal(prv, want_p)


@pytest.mark.parametrize("number, args", [(630, dict(n=1)), (630, dict(n=-2)), (636, dict(begin=3, end=4)),
                                          (636, dict(begin=-2**31, end=-2**31 + 1))])
def test_nothing_linked_reaches_no_array(number, args):
    call(number, next=None, prev=None, **args)


# ---------------------------------------------------------------- walking


@pytest.mark.parametrize("lead, nnode, last, maxv, most", [
    (1, 2, 2, -1, 2),
    (0, 3, 2, -1, 2),
    (0, 1, 0, -1, -1),   # lead itself is not in the maximum
    (2, 0, 2, 9, 9),
    (3, -4, 3, 1, 1),
    (0, 4, 3, 5, 5),
    (1, 3, 3, 0, 3),
])
def test_run_end_and_maximum(lead, nnode, last, maxv, most):
    assert call(635, lead=lead, next=CHAIN["next"], nnode=nnode) == last
    assert call(634, lead=lead, maxv=maxv, next=CHAIN["next"], nnode=nnode) == (last, most)


@pytest.mark.parametrize("number", [632, 633])
@pytest.mark.parametrize("lead, nnode, pos, nodes, after", [
    (1, 3, 0, [1, 2, 3], -1),
    (0, 2, 2, [0, 1], 2),
    (2, 0, 1, [], 2),
    (2, -1, 1, [], 2),
])
def test_write_run(number, lead, nnode, pos, nodes, after):
    target = np.full(6, I32_FILL, np.int32)
    got = call(number, lead=lead, next=CHAIN["next"], nnode=nnode, pos=pos, target=target)
    want = np.full(6, I32_FILL, np.int32)
    want[pos:pos + len(nodes)] = nodes
    np.testing.assert_array_equal(target, want)
    assert got == (after if number == 632 else None)


# ---------------------------------------------------------------- moving


def test_move_run_in_front_of_another_chain():
    nxt = np.array([1, 2, 3, -1, I32_FILL, I32_FILL, I32_FILL, 8, -1], np.int32)
    prv = np.array([-1, 0, 1, 2, I32_FILL, I32_FILL, I32_FILL, -1, 7], np.int32)
    assert call(631, head=7, lead=1, next=nxt, nlinked=5, nnode=2, prev=prv) == (1, 7)
    want_n, want_p = links_of([[0, 3], [1, 2, 7, 8]], 9)
    np.testing.assert_array_equal(nxt, want_n)
    np.testing.assert_array_equal(prv, want_p)


@pytest.mark.parametrize("lead, nnode, source, moved", [
    (1, 2, [0, 3], [1, 2]),      # middle run
    (0, 2, [2, 3], [0, 1]),      # starts its chain: no next written for it
    (2, 2, [0, 1], [2, 3]),      # ends its chain: no prev written after it
    (0, 4, [], [0, 1, 2, 3]),    # the whole chain
    (2, 1, [0, 1, 3], [2]),
    (2, 0, [0, 1, 3], [2]),      # a count below one moves lead alone
])
def test_move_run_into_an_empty_chain(lead, nnode, source, moved):
    nxt, prv = CHAIN["next"].copy(), CHAIN["prev"].copy()
    assert call(631, head=-1, lead=lead, next=nxt, nlinked=0, nnode=nnode, prev=prv) == (lead, nnode)
    want_n, want_p = links_of([source, moved], 4)
    np.testing.assert_array_equal(nxt, want_n)
    np.testing.assert_array_equal(prv, want_p)


def test_move_count_wraps_in_32_bits():
    nxt, prv = CHAIN["next"].copy(), CHAIN["prev"].copy()
    assert call(631, head=-1, lead=3, next=nxt, nlinked=2**31 - 1, nnode=1, prev=prv) == (3, -2**31)


@pytest.mark.parametrize("seed", range(20))
def test_random_operations_against_python_lists(seed):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(4, 40))
    # Start: nodes 0 .. n-1 cut into a few chains of consecutive nodes.
    cuts = sorted(set(rng.integers(1, n, int(rng.integers(0, 4))).tolist()))
    bounds = [0] + cuts + [n]
    chains = [list(range(a, b)) for a, b in zip(bounds, bounds[1:])] + [[], []]
    nxt, prv = np.full(n, I32_FILL, np.int32), np.full(n, I32_FILL, np.int32)
    for a, b in zip(bounds, bounds[1:]):
        call(636, begin=a, end=b, next=nxt, prev=prv)
        nxt[b - 1], prv[a] = -1, -1
    for _ in range(60):
        want_n, want_p = links_of(chains, n)
        np.testing.assert_array_equal(nxt, want_n)
        np.testing.assert_array_equal(prv, want_p)
        src = [c for c in chains if c][int(rng.integers(0, len([c for c in chains if c])))]
        start = int(rng.integers(0, len(src)))
        length = int(rng.integers(1, len(src) - start + 1))
        lead, run = src[start], src[start:start + length]
        op = rng.integers(0, 3)
        if op == 0:  # walk and write out
            target = np.full(n + 2, I32_FILL, np.int32)
            pos = int(rng.integers(0, 3))
            after = src[start + length] if start + length < len(src) else -1
            assert call(632, lead=lead, next=nxt, nnode=length, pos=pos, target=target) == after
            np.testing.assert_array_equal(target[pos:pos + length], run)
            assert call(635, lead=lead, next=nxt, nnode=length) == run[-1]
            maxv = int(rng.integers(-1, n))
            assert call(634, lead=lead, maxv=maxv, next=nxt, nnode=length) == (run[-1], max([maxv] + run[1:]))
        else:  # move the run in front of another chain, possibly an empty one
            dest = [c for c in chains if c is not src][int(rng.integers(0, len(chains) - 1))]
            head = dest[0] if dest else -1
            got = call(631, head=head, lead=lead, next=nxt, nlinked=len(dest), nnode=length, prev=prv)
            assert got == (lead, len(dest) + length)
            del src[start:start + length]
            dest[:0] = run
    want_n, want_p = links_of(chains, n)
    np.testing.assert_array_equal(nxt, want_n)
    np.testing.assert_array_equal(prv, want_p)


def test_write_out_position_wraps_in_32_bits():
    target = Cell(np.int32, I32_FILL)
    assert call(632, lead=0, next=CHAIN["next"], nnode=3, pos=TOP - 1, target=target.view) == 3
    assert target.value == 2
