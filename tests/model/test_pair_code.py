"""Pair code (two int32 words per atom): relocation of the constant
references and evaluation of a sequence of programs on one carried stack,
against a Python evaluator of the same words."""
import numpy as np
import pytest

from support.cells import TOP, Cell
from support.kernel_signatures import call
from support.stacks import F64_FILL, I32_FILL


@np.errstate(all="ignore")  # float64 rules, as in the kernel: 1/0 is inf, inf*0 is nan
def reference(P, code, consts, ptr, stack, target, pos):
    """Runs the programs on the Python list `stack` (carried from one to
    the next), adding each top value to target[pos + i]; returns the depth."""
    for i in range(len(ptr) - 1):
        for w in range(ptr[i], ptr[i + 1], 2):
            op, arg = int(code[w]), int(code[w + 1])
            if op == 1:
                stack.append(P[arg])
            elif op == 2:
                stack.append(consts[w // 2])  # by atom number, not by argument
            elif op == 3:
                top = stack.pop()
                stack[-1] += top
            elif op == 4:
                stack[-1] = -stack[-1]
            elif op == 5:
                top = stack.pop()
                stack[-1] *= top
            elif op == 6:
                stack[-1] = np.float64(1.0) / np.float64(stack[-1])
            elif op == 8:
                if arg <= 0:
                    stack.append(0.0)
                else:
                    s = sum(stack[-arg:], 0.0)
                    del stack[-arg:]
                    stack.append(s)
        target[pos + i] += stack[-1]
    return len(stack)


def random_program(rng, nparam):
    """Atoms (op, arg) of a well-formed program: it leaves one more value.
    Push-constant arguments are arbitrary; no-op and unknown opcodes mixed in."""
    atoms, depth = [], 0
    while True:
        if depth >= 1 and (len(atoms) > 6 or rng.random() < 0.15):
            break
        choice = rng.integers(0, 10)
        if depth < 1 or choice < 3:
            atoms.append((1, int(rng.integers(0, nparam))) if rng.random() < 0.5
                         else (2, int(rng.integers(-5, 50))))
            depth += 1
        elif choice < 5 and depth >= 2:
            atoms.append((int(rng.choice([3, 5])), int(rng.integers(-3, 3))))
            depth -= 1
        elif choice < 6:
            atoms.append((int(rng.choice([4, 6])), 77))
        elif choice < 8:
            n = int(rng.integers(-1, depth + 1))
            atoms.append((8, n))
            depth = depth + 1 if n <= 0 else depth - n + 1
        else:
            atoms.append((int(rng.choice([0, 7, 9, 10, 11, -4])), int(rng.integers(-9, 9))))
    while depth > 1:
        atoms.append((3, 0))
        depth -= 1
    return atoms


def evaluate(P, code, consts, ptr, xf64, target, pos=0, stackbase=0, stackdepth=0):
    return call(301, P=P, code=code, consts=consts, pos=pos, ptr=ptr, stackbase=stackbase, stackdepth=stackdepth,
                target=target, xf64=xf64)


@pytest.mark.parametrize("seed", range(25))
def test_random_programs_against_python_evaluator(seed):
    rng = np.random.default_rng(seed)
    nparam = 5
    P = rng.uniform(0.5, 2.0, nparam) * rng.choice([-1, 1], nparam)
    nprog = int(rng.integers(0, 7))
    words, ptr = [], [0]
    for _ in range(nprog):
        for op, arg in random_program(rng, nparam):
            words += [op, arg]
        ptr.append(len(words))
    code = np.array(words, np.int32)
    consts = rng.uniform(0.5, 2.0, len(words) // 2 + 1)
    ptr = np.array(ptr, np.int32)
    # A stack already holding values, at an offset on xf64.
    stackbase, d0 = int(rng.integers(0, 4)), int(rng.integers(1, 4))
    below = list(rng.uniform(1.0, 2.0, d0))
    xf64 = np.full(stackbase + d0 + 60, F64_FILL)
    xf64[stackbase:stackbase + d0] = below
    pos = int(rng.integers(0, 3))
    start = rng.normal(size=pos + nprog + 2)
    target = start.copy()
    depth = evaluate(P, code, consts, ptr, xf64, target, pos=pos, stackbase=stackbase, stackdepth=d0)
    stack, want = list(below), start.copy()
    assert depth == reference(P, code, consts, ptr, stack, want, pos) == d0 + nprog
    np.testing.assert_allclose(target, want, rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(xf64[stackbase:stackbase + depth], stack, rtol=1e-12, atol=1e-12)
    assert (xf64[:stackbase] == F64_FILL).all()
    np.testing.assert_array_equal(target[:pos], start[:pos])
    np.testing.assert_array_equal(target[pos + nprog:], start[pos + nprog:])


def test_constants_are_taken_by_atom_number():
    code = np.array([1, 0, 1, 1, 3, 0, 2, 9], np.int32)
    consts = np.array([F64_FILL, F64_FILL, F64_FILL, 5.0, F64_FILL])
    P = np.array([1.25, 2.5])
    target = np.full(4, 10.0)
    xf64 = np.full(8, F64_FILL)
    assert evaluate(P, code, consts, np.array([0, 6, 8], np.int32), xf64, target, pos=1) == 2
    np.testing.assert_array_equal(target, [10.0, 13.75, 15.0, 10.0])
    np.testing.assert_array_equal(xf64[:2], [3.75, 5.0])


@pytest.mark.parametrize("ptr", [np.zeros(0, np.int32), np.array([0], np.int32), None])
def test_fewer_than_two_pointers_evaluate_nothing(ptr):
    assert evaluate(None, None, None, ptr, None, None, stackdepth=7) == 7


@pytest.mark.parametrize("words, stack, depth, top", [
    ([8, 0], [4.0], 2, 0.0),            # (8, 0) pushes 0.0
    ([8, -3], [4.0], 2, 0.0),
    ([8, 1], [4.0, -0.0], 2, 0.0),      # (8, 1) keeps the top, as 0.0 plus it
    ([8, 3], [1.0, 2.0, 3.0], 1, 6.0),
    ([], [1.5, 2.5], 2, 2.5),           # no atoms: the top the previous program left
    ([0, 5, 7, 1, 9, 2, 10, 3], [2.0], 1, 2.0),  # opcodes without an effect
    ([4, 0], [0.0], 1, -0.0),           # negation flips the sign of a zero
    ([6, 0], [4.0], 1, 0.25),
    ([3, 0], [1.0, 2.5], 1, 3.5),
    ([5, 0], [3.0, -2.0], 1, -6.0),
])
def test_single_program_effects(words, stack, depth, top):
    xf64 = np.full(8, F64_FILL)
    xf64[:len(stack)] = stack
    target = np.zeros(1)
    assert evaluate(np.zeros(1), np.array(words, np.int32), np.zeros(4), np.array([0, len(words)], np.int32),
                    xf64, target, stackdepth=len(stack)) == depth
    assert xf64[depth - 1] == top and np.signbit(xf64[depth - 1]) == np.signbit(top)
    assert target[0] == top


def test_target_slots_accumulate():
    code = np.array([2, 0, 2, 0], np.int32)
    consts = np.array([1.5, -2.0])
    ptr = np.array([0, 2, 4], np.int32)
    target = np.array([1.0, 1.0])
    xf64 = np.zeros(8)
    d = evaluate(None, code, consts, ptr, xf64, target)
    evaluate(None, code, consts, ptr, xf64, target, stackdepth=d)
    np.testing.assert_array_equal(target, [4.0, -3.0])


def test_stack_slots_wrap_from_the_base():
    # Slot k of the stack is xf64[stackbase + k] with the sum in 32 bits.
    xf64 = np.full(4, F64_FILL)
    target = np.zeros(1)
    evaluate(None, np.array([2, 0], np.int32), np.array([3.5]), np.array([0, 2], np.int32), xf64, target,
             stackbase=2**31 - 1, stackdepth=-(2**31 - 1) + 2)
    assert xf64[2] == 3.5 and target[0] == 3.5


# ----------------------------------------------------------------- relocation


def test_relocation_shifts_push_constant_arguments_only():
    code = np.array([2, 3, 1, 0, 2, 7, 8, 2], np.int32)
    call(300, code=code, shift=4, size=8)
    np.testing.assert_array_equal(code, [2, 7, 1, 0, 2, 11, 8, 2])


@pytest.mark.parametrize("seed", range(6))
def test_relocation_against_numpy(seed):
    rng = np.random.default_rng(seed)
    natom = int(rng.integers(0, 30))
    words = np.stack([rng.integers(0, 11, natom), rng.integers(-2**31, 2**31, natom)], 1).astype(np.int32)
    code = words.ravel().copy()
    size = 2 * int(rng.integers(0, natom + 1))
    shift = int(rng.integers(-2**31, 2**31))
    call(300, code=code, shift=shift, size=size)
    want = words.copy()
    hit = (want[:, 0] == 2) & (np.arange(natom) < size // 2)
    want[hit, 1] = ((want[hit, 1].astype(np.int64) + shift + 2**31) % 2**32 - 2**31).astype(np.int32)
    np.testing.assert_array_equal(code, want.ravel())


@pytest.mark.parametrize("size", [0, -2])
def test_relocation_of_no_words(size):
    call(300, code=None, shift=5, size=size)


def test_relocation_through_a_strided_view():
    base = np.full(16, I32_FILL, np.int32)
    code = base[::2]
    code[:] = [2, 1, 5, 1, 2, 2, 2, 3]
    call(300, code=code, shift=-1, size=6)
    np.testing.assert_array_equal(code, [2, 0, 5, 1, 2, 1, 2, 3])
    assert (base[1::2] == I32_FILL).all()


def test_target_position_wraps_in_32_bits():
    target = Cell(np.float64, 1.0)
    xf64 = np.zeros(4)
    code = np.array([2, 0, 2, 0], np.int32)
    assert evaluate(None, code, np.array([1.5, 4.0]), np.array([0, 2, 4], np.int32), xf64, target.view,
                    pos=TOP) == 2
    assert target.value == 1.0 + 1.5 + 4.0  # both slots are the one cell
