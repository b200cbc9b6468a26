"""The code simplifier (_c_closure_380): folding, node numbering, output
order, moved fixed parts, error positions, counters and room."""
from __future__ import annotations

import math
import os
import random
import textwrap

import numpy as np
import pytest

from support.child import UNDER_ASAN, last_line, run_child
from support.simplifier_programs import (
    ADD, CONST, MUL, NEG, PARAM, RECIP, SUM, ZERO,
    ProgramGenerator, SimplifierCall, evaluate, failing_atom, model_term, simplified_form_problems,
)
from support.stacks import F64_FILL, I32_FILL

NAN = math.nan
P0, P1 = (PARAM, 0.0), (PARAM, 1.0)


def run_one(program, cof=0.0, **kw):
    call = SimplifierCall([program], [cof], **kw)
    end, error, depth, size = call.run()
    return call, end, error, depth, size


def same_atoms(got, want):
    """Atoms equal, constants compared where want gives one (None: unspecified)."""
    assert [op for op, _ in got] == [op for op, _ in want]
    for (_, g), (_, w) in zip(got, want):
        if w is not None:
            assert g == w or (math.isnan(g) and math.isnan(w)), (got, want)
            assert math.copysign(1, g) == math.copysign(1, w) or math.isnan(w), (got, want)


# ------------------------------------------------------ written terms

WRITTEN = [
    # program, cof, output, cof after, returned stackdepth, treesize
    ([(CONST, 3.0)], 1.0, [(ZERO, 0.0)], 4.0, 1, 1),
    ([P0], 2.5, [P0, (CONST, 2.5), (ADD, None)], 0.0, 0, 1),
    ([(CONST, 2.0), (CONST, 3.0), (MUL, 0.0), (PARAM, 4.0), (MUL, 0.0)], 0.0,
     [(CONST, 6.0), (PARAM, 4.0), (MUL, 0.0)], 0.0, 0, 5),
    ([P0, (CONST, 0.0), (ADD, 0.0)], 0.0, [P0], 0.0, 0, 3),
    ([P0, (CONST, 1.0), (MUL, 0.0)], 0.0, [P0], 0.0, 0, 3),
    ([P0, (CONST, 0.0), (MUL, 0.0)], 1.5, [(ZERO, 0.0)], 1.5, 1, 3),
    ([P0, (CONST, 1.0), P1, (CONST, 2.0), (SUM, 4.0)], 0.0,
     [(CONST, 3.0), P1, P0, (SUM, 3.0)], 0.0, 0, 6),
    ([P0, P1, (SUM, 2.0)], 0.0, [P1, P0, (SUM, 2.0)], 0.0, 0, 3),
    ([(PARAM, 5.0), (SUM, 1.0)], 0.0, [(PARAM, 5.0)], 0.0, 0, 1),
    ([(CONST, 1.0), (CONST, 2.0), (SUM, 2.0)], 0.5, [(ZERO, 0.0)], 3.5, 1, 3),
    ([P0], NAN, [P0], NAN, 0, 1),
    # a zero of either sign is not moved in, and stays as it was
    ([P0], -0.0, [P0], -0.0, 0, 1),
    # the atom constant of an add or multiply node is written back
    ([P0, P1, (ADD, 7.5), (PARAM, 2.0), (MUL, -3.0)], 0.0,
     [P0, P1, (ADD, 7.5), (PARAM, 2.0), (MUL, -3.0)], 0.0, 0, 5),
    # (L, R) operand order: the value below the top comes first
    ([P1, P0, (ADD, 0.0), (CONST, 2.0), (MUL, 0.0)], 0.0,
     [P1, P0, (ADD, 0.0), (CONST, 2.0), (MUL, 0.0)], 0.0, 0, 5),
    ([(CONST, 2.0), P0, (MUL, 0.0)], 0.0, [(CONST, 2.0), P0, (MUL, 0.0)], 0.0, 0, 3),
    # exact comparisons: -0.0 counts as 0, NaN as neither 0 nor 1
    ([P0, (CONST, -0.0), (ADD, 0.0)], 0.0, [P0], 0.0, 0, 3),
    ([(CONST, -0.0), P0, (MUL, 0.0)], 0.0, [(ZERO, 0.0)], 0.0, 1, 3),
    ([P0, (CONST, NAN), (ADD, 0.0)], 0.0, [P0, (CONST, NAN), (ADD, 0.0)], 0.0, 0, 3),
    ([P0, (CONST, NAN), (MUL, 0.0)], 0.0, [P0, (CONST, NAN), (MUL, 0.0)], 0.0, 0, 3),
    ([P0, (CONST, 1.0 + 2**-52), (MUL, 0.0)], 0.0, [P0, (CONST, 1.0 + 2**-52), (MUL, 0.0)], 0.0, 0, 3),
    # multiplying by 0 beats multiplying by 1; 1 * x keeps x
    ([(CONST, 1.0), P0, (MUL, 0.0)], 0.0, [P0], 0.0, 0, 3),
    ([(CONST, 0.0), (CONST, NAN), (MUL, 0.0)], 2.0, [(ZERO, 0.0)], NAN, 1, 3),
    # negate and reciprocal fold constants and wrap the rest
    ([(CONST, 2.0), (NEG, 0.0), (RECIP, 0.0), P0, (MUL, 0.0)], 0.0,
     [(CONST, -0.5), P0, (MUL, 0.0)], 0.0, 0, 5),
    ([P0, (NEG, 0.0), (RECIP, 0.0)], 0.0, [P0, (NEG, None), (RECIP, None)], 0.0, 0, 3),
    ([(CONST, 0.0), (NEG, 0.0)], 1.0, [(ZERO, 0.0)], 1.0, 1, 2),
    ([(CONST, 0.0), (RECIP, 0.0)], 1.0, [(ZERO, 0.0)], math.inf, 1, 2),
    # sum counts are truncated; 0 pushes a constant 0.0, 1 changes nothing
    ([P0, P1, (SUM, 2.9)], 0.0, [P1, P0, (SUM, 2.0)], 0.0, 0, 3),
    ([P0, (SUM, -0.5), (ADD, 0.0)], 0.0, [P0], 0.0, 0, 3),
    ([(SUM, 0.0)], 4.0, [(ZERO, 0.0)], 4.0, 1, 1),
    # a folded sum starts from +0.0
    ([(CONST, -0.0), (CONST, -0.0), (SUM, 2.0)], -0.0, [(ZERO, 0.0)], 0.0, 1, 3),
    ([(CONST, -0.0), (CONST, -0.0), P0, (SUM, 3.0)], 0.0, [(CONST, 0.0), P0, (SUM, 2.0)], 0.0, 0, 5),
    # a single constant among the operands stays where the scan puts it
    ([(CONST, 5.0), P0, P1, (SUM, 3.0)], 0.0, [(CONST, 5.0), P0, P1, (SUM, 3.0)], 0.0, 0, 4),
    ([P0, (CONST, 5.0), P1, (SUM, 3.0)], 0.0, [(CONST, 5.0), P1, P0, (SUM, 3.0)], 0.0, 0, 4),
    # the scan exchanges the front non-constant with the last constant found
    ([(CONST, 1.0), (PARAM, 2.0), (CONST, 2.0), P1, P0, (CONST, 4.0), (SUM, 6.0)], 0.0,
     [(CONST, 7.0), P1, (PARAM, 2.0), P0, (SUM, 4.0)], 0.0, 0, 8),
    # no-ops use no node number
    ([(0, 3.0), P0, (0, 1.0), (CONST, 2.0), (ADD, 0.0)], 0.0, [P0, (CONST, 2.0), (ADD, 0.0)], 0.0, 0, 3),
    # a constant 0 as first operand keeps the other side of an add
    ([(CONST, 0.0), P0, (ADD, 0.0), (CONST, 1.0), (ADD, 0.0)], -1.0,
     [P0, (CONST, 1.0), (ADD, 0.0), (CONST, -1.0), (ADD, None)], 0.0, 0, 5),
]


@pytest.mark.parametrize("shared", [True, False], ids=["targets-on-x", "separate-targets"])
@pytest.mark.parametrize("program,cof,output,cof_after,depth,size", WRITTEN)
def test_written_term(program, cof, output, cof_after, depth, size, shared):
    call, end, error, got_depth, got_size = run_one(program, cof, shared=shared, end=2)
    assert error == -1
    assert end == 2 + len(output)
    same_atoms(call.output(2, end), output)
    got_cof = call.cof(0)
    if math.isnan(cof_after):
        assert math.isnan(got_cof)
    else:
        assert got_cof == cof_after and math.copysign(1, got_cof) == math.copysign(1, cof_after)
    assert (got_depth, got_size) == (depth, size)
    assert call.target_ptr_entry(1) == end
    assert call.target_ptr_entry(0) == I32_FILL  # slot 0 is the host's
    assert call.gaps_untouched()


def test_node_graph_of_a_sum_with_folded_constants():
    # P0 C1 P1 C2 (8, 4): nodes 0..3 from the pushes, 4 the folded constant
    # 3.0, 5 the sum over (4, P1, P0).
    call, end, error, depth, size = run_one([P0, (CONST, 1.0), P1, (CONST, 2.0), (SUM, 4.0)])
    nodes = call.node_areas()
    F = I32_FILL
    assert nodes["treeop"] == [1, 2, 1, 2, 2, 8, F, F, F, F]
    assert nodes["childptr"] == [0, 0, 0, 0, 0, 0, 3, F, F, F, F]
    assert nodes["childlist"][:4] == [4, 2, 0, F]
    assert nodes["treeconst"][:7] == [0.0, 1.0, 1.0, 2.0, 3.0, 3.0, F64_FILL]


def test_node_graph_keeps_use_a_number_and_no_node():
    # P0 C0 (3): the add keeps P0 and uses number 2 without writing it; the
    # preset -9999 covers the A = 3 first opcode slots.
    call, *_ = run_one([P0, (CONST, 0.0), (ADD, 0.0)])
    nodes = call.node_areas()
    F = I32_FILL
    assert nodes["treeop"] == [1, 2, -9999, F, F, F]
    assert nodes["childptr"] == [0, 0, 0, 0, F, F, F]
    assert nodes["treeconst"][:3] == [0.0, 0.0, F64_FILL]


def test_node_graph_children_in_operand_order():
    call, *_ = run_one([P1, P0, (ADD, 2.5), (NEG, 0.0)])
    nodes = call.node_areas()
    assert nodes["treeop"][:4] == [1, 1, 3, 4]
    assert nodes["childptr"][:5] == [0, 0, 0, 2, 3]
    assert nodes["childlist"][:3] == [0, 1, 2]
    assert nodes["treeconst"][:3] == [1.0, 0.0, 2.5]
    assert nodes["treeconst"][3] == F64_FILL  # a negate node has no value


# ------------------------------------------------------------ failures

FAILING = [
    # program, error (term-relative position; None: the final treesize), treesize
    ([(NEG, 0.0)], 0, 0),
    ([(ZERO, 0.0)], 0, 0),
    ([(7, 1.0)], 0, 0),
    ([(9, 1.0)], 0, 0),
    ([(-1, 1.0)], 0, 0),
    ([(11, 1.0)], 0, 0),
    ([(ADD, 0.0), (CONST, 1.0)], 0, 1),
    ([P0, (MUL, 0.0)], 1, 1),
    ([(RECIP, 0.0), P0], 0, 1),
    ([P0, (SUM, 2.0)], 1, 1),
    ([P0, (SUM, -1.0)], 1, 1),
    ([P0, (SUM, NAN)], 1, 1),
    ([P0, (SUM, 3e9)], 1, 1),
    # the last failing atom of the term wins, later atoms are still folded
    ([(ADD, 0.0), P0, (7, 0.0), P1, (ADD, 0.0)], 2, 3),
    ([(CONST, 1.0), (CONST, 2.0)], "size", 2),
    ([P0, P1, P0, (SUM, 2.0)], "size", 4),
    ([], "size", 0),
    ([(0, 0.0)], "size", 0),
]


@pytest.mark.parametrize("program,error,size", FAILING)
def test_failing_term(program, error, size):
    call, end, got_error, depth, got_size = run_one(program, 2.0, end=5)
    base = call.first_atom
    assert got_error == (size if error == "size" else base + error)
    assert got_size == size
    assert end == 5
    assert call.cof(0) == 2.0
    assert call.target_ptr_entry(1) == I32_FILL
    assert call.output(0, call.areas.nout) == [(I32_FILL, F64_FILL)] * call.areas.nout


def test_three_terms_second_fails():
    programs = [[P0, (CONST, 2.0), (MUL, 0.0)], [P0, (3, 0.0)], [(CONST, 1.0)]]
    call = SimplifierCall(programs, [1.0, 2.0, 3.0], end=0)
    end, error, depth, size = call.run()
    assert error == call.positions[1][1]
    assert end == 5
    same_atoms(call.output(0, 5), [P0, (CONST, 2.0), (MUL, 0.0), (CONST, 1.0), (ADD, None)])
    assert call.target_ptr_entry(1) == 5
    assert [call.target_ptr_entry(t) for t in (2, 3)] == [I32_FILL, I32_FILL]
    assert [call.cof(t) for t in range(3)] == [0.0, 2.0, 3.0]
    assert call.output(5, call.areas.nout) == [(I32_FILL, F64_FILL)] * (call.areas.nout - 5)
    assert (depth, size) == (1, 1)  # as the failing term left them


def test_error_on_entry_changes_nothing():
    call = SimplifierCall([[P0], [(CONST, 1.0)]], [1.0, 2.0], error=3, end=4, stackdepth=-2, treesize=11)
    assert call.run() == (4, 3, -2, 11)
    assert np.array_equal(call.x.i32, call.xi32_before)
    assert np.array_equal(call.x.f64, call.xf64_before)
    assert [call.cof(0), call.cof(1)] == [1.0, 2.0]


@pytest.mark.parametrize("nnz", [0, -1])
def test_no_terms_returns_the_arguments(nnz):
    call = SimplifierCall([], [], end=6, stackdepth=3, treesize=8)
    call.nnz = nnz
    assert call.run() == (6, -1, 3, 8)
    assert np.array_equal(call.x.i32, call.xi32_before)


# --------------------------------------------- generated programs


PARAM_SETS = [np.array(v) for v in ([0.7, -1.3, 1.9, -0.6], [1.1, 0.55, -2.0, 1.5], [-0.8, 1.7, 0.9, -1.2])]


def check_against_evaluator(program, cof, output, cof_after):
    """Simplified value + cof equals the original value + cof."""
    for params in PARAM_SETS:
        before = evaluate(program, params)
        if not before.finite or not math.isfinite(cof):
            continue
        if output == [(ZERO, 0.0)]:
            value = 0.0  # the zero marker stands for zero
        else:
            after = evaluate(output, params)
            assert len(after.stack) == 1
            value = after.stack[0]
        want = before.stack[0] + cof
        got = value + cof_after
        scale = 1.0 + max(before.largest, abs(cof))
        assert abs(got - want) <= 1e-9 * scale, (program, output, params)


@pytest.mark.parametrize("seed", range(8))
def test_generated_programs_keep_their_value(seed):
    gen = ProgramGenerator(seed)
    rng = random.Random(1000 + seed)
    for _ in range(60):
        program = gen.valid(rng.randint(1, 7))
        cof = rng.choice([0.0, -0.0, 1.0, -2.5, 0.125, NAN])
        call, end, error, depth, size = run_one(program, cof, end=1, shared=rng.random() < 0.7)
        want = model_term(program, cof, call.positions[0])
        assert error == -1, program
        out = call.output(1, end)
        # the independent check: the opcode table's evaluation
        check_against_evaluator(program, cof, out, call.cof(0))
        assert not simplified_form_problems(out, call.cof(0), cof), (program, out)
        assert len(out) <= len(program) + 2
        # the exact form: output, counters, node graph
        same_atoms(out, want.output)
        assert (depth, size) == (want.stackdepth, want.treesize)
        assert call.target_ptr_entry(1) == end
        assert call.gaps_untouched()


@pytest.mark.parametrize("seed", range(4))
def test_generated_node_graphs(seed):
    gen = ProgramGenerator(50 + seed)
    for _ in range(40):
        program = gen.valid(5)
        call, *_ = run_one(program, 0.0)
        g = model_term(program, 0.0, call.positions[0]).graph
        nodes = call.node_areas()
        A = len(program)
        for n, op in enumerate(g.op):
            slot = nodes["treeop"][n]
            assert slot == (op if op is not None else -9999 if n < A else I32_FILL)
            if g.value[n] is not None:
                v = nodes["treeconst"][n]
                assert v == g.value[n] or (math.isnan(v) and math.isnan(g.value[n]))
        assert all(s == -9999 for s in nodes["treeop"][len(g.op):A])
        ptrs = [0]
        for ch in g.children:
            ptrs.append(ptrs[-1] + len(ch))
        assert nodes["childptr"][: len(ptrs)] == ptrs
        assert nodes["childlist"][: ptrs[-1]] == [c for ch in g.children for c in ch]


@pytest.mark.parametrize("seed", range(6))
def test_generated_invalid_programs_report_their_position(seed):
    gen = ProgramGenerator(200 + seed)
    rng = random.Random(seed)
    for _ in range(80):
        program = gen.soup(rng.randint(0, 9))
        call, end, error, depth, size = run_one(program, 1.0)
        bad, final_depth = failing_atom(program, call.positions[0])
        model = model_term(program, 1.0, call.positions[0])
        assert depth == model.stackdepth
        assert size == model.treesize
        if bad is not None:
            assert error == bad, program
        elif final_depth != 1:
            assert error == size, program
        else:
            assert error == -1
            check_against_evaluator(program, 1.0, call.output(0, end), call.cof(0))
            continue
        assert end == 0 and call.cof(0) == 1.0 and call.target_ptr_entry(1) == I32_FILL


@pytest.mark.parametrize("seed", range(4))
def test_many_terms_in_one_call(seed):
    gen = ProgramGenerator(300 + seed)
    rng = random.Random(seed)
    programs = [gen.valid(rng.randint(1, 6)) for _ in range(12)]
    cofs = [rng.choice([0.0, 1.0, -3.0, 0.5]) for _ in programs]
    call = SimplifierCall(programs, cofs, end=3)
    end, error, depth, size = call.run()
    assert error == -1
    pos = 3
    for t, (program, cof) in enumerate(zip(programs, cofs)):
        want = model_term(program, cof, call.positions[t])
        nxt = call.target_ptr_entry(t + 1)
        out = call.output(pos, nxt)
        same_atoms(out, want.output)
        assert call.cof(t) == want.cof
        check_against_evaluator(program, cof, out, call.cof(t))
        pos = nxt
    assert end == pos
    assert (depth, size) == (want.stackdepth, want.treesize)
    assert call.target_ptr_entry(0) == I32_FILL



def reversed_view(a):
    """The same entries seen through a view of stride -1."""
    return a[::-1].copy()[::-1]


@pytest.mark.parametrize("seed", range(3))
def test_strided_views_give_the_same_simplification(seed):
    # every array passed as a reversed (negative-stride) view: the kernel
    # addresses each entry through the stride, never from the raw buffer
    gen = ProgramGenerator(700 + seed)
    programs = [gen.valid(5) for _ in range(6)]
    cofs = [1.0, 0.0, -2.0, 0.5, 0.0, 3.0]
    plain = SimplifierCall(programs, cofs, end=2)
    want = plain.run()
    call = SimplifierCall(programs, cofs, end=2)
    for name in ("code", "code_consts", "ptr", "fixterm"):
        setattr(call, name, reversed_view(getattr(call, name)))
    call.x.i32 = reversed_view(call.x.i32)
    call.x.f64 = reversed_view(call.x.f64)
    call.target_code = call.target_ptr = call.x.i32
    call.target_const = call.x.f64
    assert call.x.i32.strides[0] < 0
    assert call.run() == want
    assert want[1] == -1
    np.testing.assert_array_equal(call.x.i32, plain.x.i32)
    np.testing.assert_array_equal(call.x.f64, plain.x.f64)
    np.testing.assert_array_equal(call.fixterm, plain.fixterm)


def right_deep(n):
    return [(PARAM, float(i % 4)) for i in range(n)] + [(ADD, 0.0)] * (n - 1)


def left_deep(n):
    return [P0] + [a for i in range(n - 1) for a in ((PARAM, float(i % 4)), (MUL, 0.0))]


def nested_sums(n):
    prog = [P0]
    for i in range(n):
        prog = [(CONST, 1.0), (CONST, float(i))] + prog + [P1, (SUM, 4.0)]
    return prog


def wide_sum(n):
    return [(PARAM, float(i % 4)) if i % 3 else (CONST, 0.5) for i in range(n)] + [(SUM, float(n))]


def alternating(n):
    prog = [P0]
    for i in range(n):
        prog = prog + [P1, (ADD, 0.0)] if i % 2 else [P1] + prog + [(MUL, 0.0), (NEG, 0.0)]
    return prog


@pytest.mark.parametrize("shape", [right_deep, left_deep, nested_sums, wide_sum, alternating])
@pytest.mark.parametrize("n", [1, 2, 40])
def test_room_the_host_reserves_is_enough(shape, n):
    # 2A node slots, 2A + 1 child pointers, A stack entries and A + 2 output
    # atoms, with filler right behind each area
    program = shape(n)
    call, end, error, depth, size = run_one(program, 0.75)
    assert error == -1
    assert call.gaps_untouched()
    out = call.output(0, end)
    same_atoms(out, model_term(program, 0.75, call.positions[0]).output)
    check_against_evaluator(program, 0.75, out, call.cof(0))

# ------------------------------------------------------ scratch memory

def resident_bytes() -> int:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def sum_buffer_growth() -> int:
    """Resident growth over many calls with many sums each, on the written,
    the failing-atom and the wrong-depth paths; a buffer kept per sum would
    add megabytes."""
    chain = [P0, P1] + [P0, (CONST, 1.0), (SUM, 3.0)] * 300 + [(SUM, 2.0)]
    wide = [(PARAM, float(i % 4)) for i in range(3000)] + [(CONST, 1.0), (CONST, 2.0), (SUM, 3002.0)]
    failing = chain + [(9, 0.0)]
    leftover = wide + [P0]
    calls = [SimplifierCall([p], [1.0]) for p in (chain, wide, failing, leftover)]
    results = [c.run() for c in calls]
    assert [r[1] for r in results] == [-1, -1, calls[2].positions[0][-1], results[3][3]]

    def loop(n):
        for _ in range(n):
            for c in calls:
                c.fixterm[c.areas.fixterm_base] = 1.0
                c.run()

    loop(20)
    before = resident_bytes()
    loop(400)
    return resident_bytes() - before


def test_sum_buffers_are_freed_on_every_path():
    if not UNDER_ASAN:
        assert sum_buffer_growth() < 1 << 20
        return
    # the sanitizer's quarantine keeps freed blocks resident: measure in a
    # process without it
    code = "import test_code_simplifier as t; print(t.sum_buffer_growth())"
    proc = run_child(code, asan_options=dict(quarantine_size_mb=0, thread_local_quarantine_size_kb=0),
                     paths=[os.path.dirname(os.path.abspath(__file__))])
    assert proc.returncode == 0, proc.stderr
    assert int(proc.stdout) < 1 << 20


MEMORY_CHILD = textwrap.dedent(
    """
    import mmap, os, resource, sys
    import numpy as np
    import fragments

    n = 2_000_000  # one sum over n parameters: an 8 MB operand buffer

    def block(count, dtype):
        # outside the allocator, so the limit below spares the arrays
        return np.frombuffer(mmap.mmap(-1, count * np.dtype(dtype).itemsize), dtype)

    code = block(n + 1, np.int32)
    code[:n] = 1
    code[n] = 8
    consts = block(n + 1, np.float64)
    consts[:n] = 0.0
    consts[n] = n
    ptr = np.array([0, n + 1], np.int32)
    fixterm = np.zeros(1)
    xi32 = block(5 * n + 8, np.int32)
    xf64 = block(2 * n + 4, np.float64)
    treeop, childptr, childlist, stack, tcode, tptr = 0, n + 1, 2 * n + 3, 3 * n + 3, 4 * n + 3, 5 * n + 5
    treeconst, tconst = 0, n + 1
    kernel = getattr(fragments, "_c_closure_380")
    args = (childlist, childptr, code, 0, consts, 0, 0, -1, fixterm, 0, 1, ptr, 0, stack, 0,
            xi32, tcode, xf64, tconst, xi32, tptr, treeconst, treeop, 0, xf64, xi32)
    arrays = [code, consts, ptr, fixterm, xi32, xf64]
    refs = [sys.getrefcount(a) for a in arrays]

    if sys.argv[1] == "rlimit":
        with open("/proc/self/statm") as f:
            size = int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, (size + (3 << 20), hard))
    try:
        kernel(*args)
        print("no error")
        sys.exit(1)
    except MemoryError:
        pass
    if sys.argv[1] == "rlimit":
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    assert [sys.getrefcount(a) for a in arrays] == refs, "views kept"
    if sys.argv[1] == "rlimit":
        # with memory to spare the same call goes through
        assert kernel(*args) == (n + 1, -1, 0, n + 1)
        assert xi32[tcode + n] == 8 and xi32[tptr + 1] == n + 1
    print("ok")
    """
)


@pytest.mark.slow  # a fresh interpreter
def test_sum_buffer_failure_raises_memory_error():
    # an 8 MB buffer that cannot be had: under the sanitizer no allocation
    # may exceed 4 MB, otherwise the address space is capped just above use
    mode = "asan" if UNDER_ASAN else "rlimit"
    options = dict(allocator_may_return_null=1, max_allocation_size_mb=4)
    assert last_line(MEMORY_CHILD, mode, asan_options=options) == "ok"
