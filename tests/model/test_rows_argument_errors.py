"""Argument order and types of the map, row and solution kernels: every array
argument given the wrong element type or dimension count is reported under
its own name."""
import pytest

from support.signatures import arguments, wrong_array_test
from support.stacks import k

# kernel: arguments in positional order; arrays as name:type, scalars bare.
SIGNATURES = {
    0: "natbarvarmap_num:i32 natbarvarmap_ptr:i32 res:i32 var",
    1: "natbarvar_dim:i32 natbarvar_ptr:i64 natbarvarmap_num:i32 natbarvarmap_ptr:i32 res:i64 var",
    2: "d n natbarvar_dim:i32 start",
    3: "barlen d firstmat n natbarvar_i:i32 natbarvar_idx:i32 natbarvar_j:i32 natbarvar_ptr:i64 start",
    4: "natvarmap_idx:i32 slotend slotstart",
    5: "natconmap_idx:i32 slotend slotstart",
    41: "natconmap_blockid:i32 natconmap_coderowptrb:i32 natconmap_coderowptre:i32 natconmap_idx:i32 "
        "natconmap_nlive natconmap_slackidx:i64 nidxs:i32 num",
    42: "natvarmap_blockid:i32 natvarmap_idx:i32 nvar",
    45: "nativeidxs:i32 natvarmap_idx:i32 num owner",
    50: "n nativeidxs:i32 natvarmap_idx:i32 owner",
    59: "nativeidxs:i32 natvarmap_idx:i32 num owner",
    62: "barvaridx:i32 groups groupsize natbarvar_ptr:i64 nativeidxs:i64 nentry",
    69: "idxval natconmap_idx:i32 natconmap_slackidx:i64 nativeidxs:i32 num",
    97: "n natvarmap_idx:i32 owner slackidxs:i32",
    99: "blockid n natconmap_blockid:i32 natconmap_idx:i32 natconmap_slackidx:i64 nativeidxs:i32 slackidxs:i32",
    107: "idxval n natconmap_idx:i32 natconmap_slackidx:i64 nativeidxs:i32",
    19: "conidxs:i32 natconmap_slackidx:i64 nelem nslack",
    20: "conidxs:i32 natconmap_slackidx:i64 nelem nidxs ptr rptrb:i64 wi32:i32 wi64:i64",
    21: "nelem rptrb:i64",
    22: "cof conidxs:i32 count natconmap_slackidx:i64 nelem nidxs ptr rcof:f64 rsubj:i32 wf64:f64 wi32:i32 "
        "wi64:i64",
    26: "cof:f64 cofpos count nelem nidxs ptr varidxs:i32 wf64:f64 wi32:i32 wi64:i64",
    31: "cof:f64 cofpos count nelem nidxs ptr varidxs:i32 wf64:f64 wi32:i32 wi64:i64",
    36: "lnnz nidxs nnz nsym ri64:i64",
    37: "cof:f64 cofpos nidxs nnz rf64:f64 ri64:i64 subj:i32",
    38: "cof natbarvar_i:i32 natbarvar_idx:i32 natbarvar_j:i32 nidxs nnz rf64:f64 ri64:i64 subj:i32 subk:i32 "
        "subl:i32 val:f64",
    74: "barnum lnnz natbarvar_idx:i32 nelem nidxs ptr ri32:i32 ri64:i64 symnnz",
    75: "cof:f64 cofpos nelem nidxs ptr ptrb:i64 rf64:f64 ri32:i32 ri64:i64 slack:i32 subj:i32",
    76: "barnnz barnum barsubj:i32 cof matcof:f64 matdim:i32 matnnz:i64 matsubi:i32 matsubj:i32 "
        "natbarvar_dim:i32 natbarvar_i:i32 natbarvar_idx:i32 natbarvar_j:i32 nidxs nrows ptr:i64 ptrpos "
        "rf64:f64 ri32:i32 ri64:i64",
    10: "bars:f64 flag n natconmap_slackidx:i64 nativeidxs:i32 off res:f64 slc:f64 slx:f64 suc:f64 sux:f64",
    11: "barx:f64 n natconmap_slackidx:i64 nativeidxs:i32 off res:f64 xc:f64 xx:f64",
    12: "n nativeidxs:i64 off res:f64 xx:f64",
    13: "n nativeidxs:i64 off res:f64 xx:f64",
    14: "barx:f64 n nativeidxs:i64 off res:f64 xx:f64",
    109: "idxs:i32 param_value:f64 res:f64",
    110: "idxs:i32 param_value:f64 vals:f64",
    138: "end slx:f64 start sux:f64 xx:f64 yx:f64",
    139: "end slx:f64 start sux:f64 xx:f64",
    140: "end slc:f64 start suc:f64 xc:f64 y:f64",
    141: "end slc:f64 start suc:f64 xc:f64 y:f64",
    142: "end snx:f64 start",
    143: "end snx:f64 start",
}


@pytest.mark.parametrize("number", sorted(SIGNATURES))
def test_accepts_its_argument_kinds(number):
    k(number)(*arguments(SIGNATURES[number]))


test_wrong_element_type_names_the_argument = wrong_array_test(SIGNATURES)
