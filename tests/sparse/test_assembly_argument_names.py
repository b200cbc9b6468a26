"""The assembly, index utility, triplet merge and bound union kernels refuse
each wrong array under its own name: a wrong element type (or dimension
count) raises the ValueError naming exactly that argument, which pins down
the positional order of the arguments against the signature table."""
import pytest

from support.kernel_signatures import SIGNATURES, kernel
from support.signatures import wrong_array_test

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

