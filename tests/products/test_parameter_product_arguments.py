"""Every array argument of the products with parameter matrices and
patterns and with sparse constants is refused under its own name, in its
own position, when it has the wrong element type or dimension count."""
from support.kernel_signatures import SIGNATURES
from support.signatures import wrong_array_test

KERNELS = [343, 344, 345, 346, 351, 352, 353, 354, 355, 357, 358, 359, 362, 363, 368, 369, 370, 371, 372, 374,
           376, 379, 447, 448, 449, 450, 451, 461, 462, 463, 464, 465]

test_wrong_array_names_the_argument = wrong_array_test({n: SIGNATURES[n] for n in KERNELS}, absent=True)
