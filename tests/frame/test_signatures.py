"""Every kernel against its row of the signature table.

The row gives the argument list in positional order with each argument's
kind.  From it, for every registered kernel: one argument too few or too
many does not parse; each array argument refuses every wrong element type
and the other dimension count with the message naming that argument (which
pins down its position, since the frame checks the arrays in order); each
int refuses a value beyond 32 bits and each long long one beyond 64 bits,
while a long long takes a value beyond 32 bits.  None of these reaches a
body: the frame fails the call before it runs.

Rows of kernels not registered yet are skipped; a registered kernel without
a row fails.
"""
from __future__ import annotations

import pytest

import fragments
from support.kernel_signatures import (
    SIGNATURES,
    arguments,
    call,
    good,
    is_array,
    kernel,
    message,
    names,
    refusal,
    well_typed,
    wrong_values,
)

REGISTERED = sorted(int(n[len("_c_closure_"):]) for n in dir(fragments) if n.startswith("_c_closure_"))

# Kernels whose body is known to run harmlessly on one-entry zero arrays
# with every scalar 0 (all counts empty): they also take the whole call.
RUNS_ON_ZEROS = (
    0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 19, 20, 21, 22, 26, 31, 36, 37, 38, 41, 42, 45, 50, 59, 62,
    69, 74, 75, 76, 97, 99, 107, 109, 110, 138, 139, 140, 141, 142, 143,
    *range(587, 591), *range(600, 630),
)


def registered(number: int):
    if not hasattr(fragments, f"_c_closure_{number}"):
        pytest.skip(f"kernel {number} is not registered yet")
    return kernel(number)


def test_every_registered_kernel_has_a_row():
    assert [n for n in REGISTERED if n not in SIGNATURES] == []


def test_every_row_names_each_argument_once():
    for number in SIGNATURES:
        order = names(number)
        assert len(order) == len(set(order)), number


@pytest.mark.parametrize("number", sorted(SIGNATURES))
def test_one_argument_too_few_or_too_many_does_not_parse(number):
    k = registered(number)
    args = well_typed(number)
    with pytest.raises(TypeError):
        k(*args[:-1])
    with pytest.raises(TypeError):
        k(*args, 0)


def wrong_arrays(number):
    for name, kind in arguments(number):
        if is_array(kind):
            for label, bad in wrong_values(kind):
                yield name, label, bad


@pytest.mark.parametrize("number", sorted(SIGNATURES))
def test_a_wrong_array_is_refused_under_its_own_name(number):
    registered(number)
    wrong = [(name, label, got) for name, label, bad in wrong_arrays(number)
             if (got := refusal(number, name, bad)) != message(name)]
    assert wrong == []


def integer_widths(number):
    for name, kind in arguments(number):
        if kind == "i":
            yield name, 2**31
            yield name, -(2**31) - 1
        elif kind == "L":
            yield name, 2**63
            yield name, -(2**63) - 1


def overflows(number, values) -> bool:
    try:
        kernel(number)(*well_typed(number, values))
    except OverflowError:
        return True
    return False


@pytest.mark.parametrize("number", sorted(SIGNATURES))
def test_an_integer_beyond_its_width_is_refused(number):
    registered(number)
    taken = [(name, value) for name, value in integer_widths(number) if not overflows(number, {name: value})]
    assert taken == []


def last_array(number):
    """(name, kind) of the last array argument, None when there is none."""
    found = [(name, kind) for name, kind in arguments(number) if is_array(kind)]
    return found[-1] if found else None


@pytest.mark.parametrize("number", sorted(n for n in SIGNATURES if "L" in dict(arguments(n)).values()))
def test_a_long_long_takes_a_value_beyond_32_bits(number):
    # A wrong last array stops the call after parsing: its refusal shows
    # that the value was parsed, without running the body on it.
    registered(number)
    last, kind = last_array(number)
    bad = wrong_values(kind)[0][1]
    for name in [name for name, kind in arguments(number) if kind == "L"]:
        assert refusal(number, last, bad) == message(last)
        with pytest.raises(ValueError, match=f"'{last}'"):
            kernel(number)(*well_typed(number, {name: 2**40, last: bad}))


def scalar_values(number):
    """In-range values of every scalar kind that are not 0."""
    value = {"i": 2**31 - 1, "L": 2**40, "d": 0.5}
    return {name: value[kind] for name, kind in arguments(number) if not is_array(kind)}


@pytest.mark.parametrize("number", sorted(SIGNATURES))
def test_accepts_its_argument_kinds(number):
    """Every argument of its own kind parses and every array but the last
    passes its check, so the refusal names the last array; a kernel that runs
    harmlessly on zeros takes the whole call."""
    registered(number)
    last = last_array(number)
    if last is not None:
        name, kind = last
        for label, bad in wrong_values(kind):
            with pytest.raises(ValueError) as refused:
                kernel(number)(*well_typed(number, {**scalar_values(number), name: bad}))
            assert str(refused.value) == message(name), label
    if number in RUNS_ON_ZEROS:
        values = {name: good(kind) for name, kind in arguments(number)}
        result = call(number, **values)
        assert result is None or isinstance(result, (bool, int, tuple)), result
    elif last is None:
        pytest.fail(f"kernel {number} has no array argument to stop the call at")
