"""Argument order of the parameter code, simplifier, transfer and dropping
kernels: an array of the wrong type (or dimension count) in any one array
slot is reported under that slot's own name."""
from __future__ import annotations

from support.signatures import wrong_array_test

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


test_wrong_element_type_names_the_argument = wrong_array_test(SIGNATURES)
