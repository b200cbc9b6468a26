"""The assembly, index utility, triplet merge and bound union kernels refuse
each wrong array under its own name: a wrong element type (or dimension
count) raises the ValueError naming exactly that argument, which pins down
the positional order of the arguments against the signature table; each
scalar argument has the width its row gives."""
import pytest

from support.kernel_signatures import SIGNATURES, kernel
from support.signatures import array_arguments, arguments, parse, wrong_array_test, wrong_values

NUMBERS = [*range(111, 138), *range(254, 261), *range(293, 300)]
TABLE = {number: SIGNATURES[number] for number in NUMBERS}

test_wrong_array_names_its_argument = wrong_array_test(TABLE)


@pytest.mark.parametrize("number", NUMBERS)
def test_argument_count(number):
    """One argument less or more does not parse (nothing runs)."""
    count = len(SIGNATURES[number].split())
    with pytest.raises(TypeError):
        kernel(number)(*[0] * (count - 1))
    with pytest.raises(TypeError):
        kernel(number)(*[0] * (count + 1))



SCALARS = [
    pytest.param(number, position, kind, id=f"{number}-{name}")
    for number in NUMBERS
    for position, (name, kind) in enumerate(parse(SIGNATURES[number]))
    if kind in ("i", "L")
]


@pytest.mark.parametrize("number, position, kind", SCALARS)
def test_scalar_width(number, position, kind):
    """An int argument refuses a value beyond 32 bits; a long long takes one,
    and the call then stops at a wrong first array, before any body runs."""
    sig = parse(SIGNATURES[number])
    first_array, first_name, first_kind = array_arguments(sig)[0]
    args = arguments(sig)
    args[position] = 2**40 + 1
    args[first_array] = wrong_values(first_kind)[0][1]
    if kind == "i":
        with pytest.raises(OverflowError):
            kernel(number)(*args)
    else:
        with pytest.raises(ValueError, match=f"'{first_name}'"):
            kernel(number)(*args)
