"""Every array argument of the weighted-sum kernels is checked under its own
name, in its own position (the argument lists are not in name order)."""
import numpy as np
import pytest

from support.signatures import wrong_array_test
from support.stacks import k

SIGNATURES = {
    503: "ri32:i32 n rstart start wi32:i32",
    505: "ri32:i32 n rstart start wi32:i32",
    509: "ri32:i32 n rstart start wi32:i32",
    507: "n start init:L wi32:i32",
    508: "anelem bnelem rnelem asp bsp wi64:i64",
    504: "acconst bcconst acode bcode rncodeatom acodeptr bcodeptr acof bcof rnnz alpha:d beta:d ancodeatom "
         "bncodeatom anidxs bnidxs aptr bptr rcconst rcode rcodeptr rcof rf64:f64 ri32:i32 ri64:i64 rcoded rnelem "
         "rnidxs rptr wf64:f64 wi32:i32 wi64:i64",
    506: "acconst bcconst acode bcode rncodeatom acodeptr bcodeptr acof bcof rnelem apos bpos alpha:d beta:d "
         "ancodeatom bncodeatom anelem bnelem anidxs bnidxs rnnz aptr bptr rcconst rcode rcodeptr rcof rf64:f64 "
         "ri32:i32 ri64:i64 rcoded rnidxs rptr bsp wf64:f64 wi32:i32 wi64:i64",
    510: "acconst bcconst acode bcode acodeptr bcodeptr acof bcof alpha:d beta:d ancodeatom bncodeatom anelem "
         "bnelem anidxs bnidxs aptr bptr rcconst rcode rcodeptr rcof rf64:f64 ri32:i32 ri64:i64 rcoded rnidxs rptr "
         "rsp asp bsp wf64:f64 wi32:i32 wi64:i64",
}


test_wrong_array_type_names_the_argument = wrong_array_test(SIGNATURES)


def test_shape_product_start_is_a_64_bit_integer():
    ws = np.array([3, 5], np.int32)
    assert k(507)(2, 0, 2**40, ws) == 15 * 2**40
    with pytest.raises(TypeError):
        k(507)(2, 0, 1.5, ws)
