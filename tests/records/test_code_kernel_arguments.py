"""Argument order of the parameter code, simplifier, transfer and dropping
kernels: an array of the wrong type (or dimension count) in any one array
slot is reported under that slot's own name."""
from __future__ import annotations

import numpy as np
import pytest

from support.stacks import k

# kernel: its arguments in order, arrays marked with their element type
SIGNATURES = {
    320: "hassp nd nelem nidxs:i32 rcconst rcode rcodeptr rcof rf64:f64 ri32:i32 ri64:i64 rnidxs rptr rshape rsp "
         "shape:i32 sp:i64",
    337: "cconst code cof ncodeatom nnz params ptrcode rcconst rcode rcodeptr rf64:f64 ri32:i32 rnelem wf64:f64 "
         "wi32:i32 xi32:i32",
    338: "cconst code cof ncodeatom nidxs nnz param ptr ptrcode rcconst rcode rcodeptr rcof rf64:f64 rhassp "
         "ri32:i32 ri64:i64 rnd rnelem rnidxs rnnz rptr rshape rsp shape sp wf64:f64 wi32:i32 wi64:i64",
    380: "childlist childptr code:i32 code_base code_consts:f64 code_consts_base end error fixterm:f64 "
         "fixterm_base nnz ptr:i32 ptr_base stack stackdepth target_code:i32 target_code_base target_const:f64 "
         "target_const_base target_ptr:i32 target_ptr_base treeconst treeop treesize xf64:f64 xi32:i32",
    384: "cof nnz rcof rf64:f64 wf64:f64",
    385: "hassp nelem ri64:i64 rsp sp wi64:i64",
    386: "cof nelem ptr rncodeatom rnelem rnnz wf64:f64 wi32:i32 xcode xcodeptr xi32:i32",
    387: "nd ok prodmax shape wi32:i32",
    388: "nd ri32:i32 rshape shape wi32:i32",
    389: "cof hassp nelem nidxs nnz ptr rcof rf64:f64 ri32:i32 ri64:i64 rnidxs rptr rsp sp wf64:f64 wi64:i64",
    390: "atoms cof elems nelem nidxs nterms ptr rcconst rcode rcodeptr rcof rf64:f64 rhassp ri32:i32 ri64:i64 "
         "rnidxs rptr rsp sp wf64:f64 wi32:i32 wi64:i64 xcconst xcode xcodeptr xf64:f64 xi32:i32",
}
DTYPES = {"i32": np.int32, "i64": np.int64, "f64": np.float64}
WRONG = {"i32": np.float64, "i64": np.int32, "f64": np.int64}


def slots(number):
    return [tuple(a.split(":")) if ":" in a else (a, None) for a in SIGNATURES[number].split()]


CASES = [(n, name) for n in SIGNATURES for name, kind in slots(n) if kind]


def arguments(number, bad=None, two_d=False):
    args = []
    for name, kind in slots(number):
        if kind is None:
            args.append(0)
        elif name == bad:
            args.append(np.zeros((2, 2), DTYPES[kind]) if two_d else np.zeros(4, WRONG[kind]))
        else:
            args.append(np.zeros(4, DTYPES[kind]))
    return args


@pytest.mark.parametrize("number,name", CASES)
def test_wrong_element_type_names_the_argument(number, name):
    with pytest.raises(ValueError) as err:
        k(number)(*arguments(number, name))
    assert str(err.value) == f"Invalid array shape or type for argument '{name}'"


@pytest.mark.parametrize("number,name", [(380, "target_const"), (390, "xi32"), (320, "sp"), (338, "wi64")])
def test_two_dimensional_array_names_the_argument(number, name):
    with pytest.raises(ValueError, match=f"^Invalid array shape or type for argument '{name}'$"):
        k(number)(*arguments(number, name, two_d=True))

