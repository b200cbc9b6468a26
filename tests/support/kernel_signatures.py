"""Every kernel's argument list, in positional order: the one table.

A row is "name:kind ..." with kinds i (int), L (long long), d (double),
I32 / I64 / F64 (one-dimensional arrays), I32x2 / F64x2 (two-dimensional)
and LIST (an array of objects whose items are int32 arrays).  The rows are
written from the kernels' own argument lists, not from the C++ declarations,
so that a wrong order or kind in a declaration shows up here.

Tests call kernels by argument name through `call`, so a reader checks a
call against its row rather than counting positions.  Adding a kernel means
adding its row (one line, kept in numeric order); tests/frame/test_signatures.py
then checks its argument count, the refusal of every wrong array and the
width of every integer argument.
"""
from __future__ import annotations

import numpy as np

import fragments

SCALAR_KINDS = ("i", "L", "d")
ARRAY_KINDS = ("I32", "I64", "F64", "I32x2", "F64x2", "LIST")

SIGNATURES: dict[int, str] = {
    0: "natbarvarmap_num:I32 natbarvarmap_ptr:I32 res:I32 var:i",
    1: "natbarvar_dim:I32 natbarvar_ptr:I64 natbarvarmap_num:I32 natbarvarmap_ptr:I32 res:I64 var:i",
    2: "d:i n:i natbarvar_dim:I32 start:i",
    3: "barlen:i d:i firstmat:i n:i natbarvar_i:I32 natbarvar_idx:I32 natbarvar_j:I32 natbarvar_ptr:I64 start:i",
    4: "natvarmap_idx:I32 slotend:i slotstart:i",
    5: "natconmap_idx:I32 slotend:i slotstart:i",
    10: "bars:F64 flag:i n:i natconmap_slackidx:I64 nativeidxs:I32 off:i res:F64 slc:F64 slx:F64 suc:F64 sux:F64",
    11: "barx:F64 n:i natconmap_slackidx:I64 nativeidxs:I32 off:i res:F64 xc:F64 xx:F64",
    12: "n:i nativeidxs:I64 off:i res:F64 xx:F64",
    13: "n:i nativeidxs:I64 off:i res:F64 xx:F64",
    14: "barx:F64 n:i nativeidxs:I64 off:i res:F64 xx:F64",
    17: "natconmap_coderowptrb:I32 natconmap_coderowptre:I32 ncon:i nent:i subi:I32",
    18: "cconst:F64 code:I32 codenidx:I64 codeptr:I32 nent:i nrows:i param_value:F64 rowptrb:I32 rowptre:I32 stackbase:i stackdepth:i subj:I32 val:F64 xf64:F64",
    19: "conidxs:I32 natconmap_slackidx:I64 nelem:i nslack:i",
    20: "conidxs:I32 natconmap_slackidx:I64 nelem:i nidxs:i ptr:i rptrb:I64 wi32:I32 wi64:I64",
    21: "nelem:i rptrb:I64",
    22: "cof:i conidxs:I32 count:i natconmap_slackidx:I64 nelem:i nidxs:i ptr:i rcof:F64 rsubj:I32 wf64:F64 wi32:I32 wi64:I64",
    23: "conidxs:I32 natconmap_coderowptrb:I32 natconmap_coderowptre:I32 natconmap_nlive:i ncon:i",
    24: "centry:i code:i codeptr:i nelem:i ptr:i rncodeatom:i wi32:I32",
    25: "cconst:i centry:i code:i codeatom:i codeptr:i conidxs:I32 natconmap_cconst:F64 natconmap_code:I32 natconmap_codenidx:I64 natconmap_codeptr:I32 natconmap_coderowptrb:I32 natconmap_coderowptre:I32 natconmap_nlive:i nelem:i nidxs:i nonneg:i ptr:i wf64:F64 wi32:I32 wi64:I64",
    26: "cof:F64 cofpos:i count:i nelem:i nidxs:i ptr:i varidxs:I32 wf64:F64 wi32:I32 wi64:I64",
    27: "conidxs:I32 natconmap_coderowptrb:I32 natconmap_coderowptre:I32 natconmap_nlive:i ncon:i",
    28: "centry:i code:i codeptr:i nelem:i ptr:i rncodeatom:i wi32:I32",
    29: "cconst:i centry:i code:i codeatom:i codeptr:i conidxs:I32 natconmap_cconst:F64 natconmap_code:I32 natconmap_codenidx:I64 natconmap_codeptr:I32 natconmap_coderowptrb:I32 natconmap_coderowptre:I32 natconmap_nlive:i nelem:i nidxs:i nonneg:i ptr:i wf64:F64 wi32:I32 wi64:I64",
    31: "cof:F64 cofpos:i count:i nelem:i nidxs:i ptr:i varidxs:I32 wf64:F64 wi32:I32 wi64:I64",
    33: "nd:i shape:I32 strides:I64",
    35: "count:i ri32:I32 rshape:i",
    36: "lnnz:i nidxs:i nnz:i nsym:i ri64:I64",
    37: "cof:F64 cofpos:i nidxs:i nnz:i rf64:F64 ri64:I64 subj:I32",
    38: "cof:i natbarvar_i:I32 natbarvar_idx:I32 natbarvar_j:I32 nidxs:i nnz:i rf64:F64 ri64:I64 subj:I32 subk:I32 subl:I32 val:F64",
    39: "centry:i code:i codeptr:i ptr:i ri32:I32 rncodeatom:i",
    40: "cconst:i code:i codeptr:i nidxs:i nonneg:i ptr:i rcconst:F64 rcode:I32 rcodenidx:I64 rcodeptr:I32 rf64:F64 ri32:I32 ri64:I64",
    41: "natconmap_blockid:I32 natconmap_coderowptrb:I32 natconmap_coderowptre:I32 natconmap_idx:I32 natconmap_nlive:i natconmap_slackidx:I64 nidxs:I32 num:i",
    42: "natvarmap_blockid:I32 natvarmap_idx:I32 nvar:i",
    43: "nd:i shape:I32 strides:I32",
    44: "init:i shape:I32",
    45: "nativeidxs:I32 natvarmap_idx:I32 num:i owner:i",
    46: "nd:i shape:I32 strides:I32",
    47: "init:i shape:I32",
    48: "count:i init:i shape:I32",
    49: "axis:i init:i limit:i shape:I32",
    50: "n:i nativeidxs:I32 natvarmap_idx:I32 owner:i",
    52: "nd:i shape:I32 strides:I32",
    53: "init:i shape:I32",
    55: "init:i nd:i shape:I32",
    56: "curperm:I32 n:i",
    59: "nativeidxs:I32 natvarmap_idx:I32 num:i owner:i",
    60: "count:i init:i shape:I32",
    61: "axis:i init:i limit:i shape:I32",
    62: "barvaridx:I32 groups:i groupsize:i natbarvar_ptr:I64 nativeidxs:I64 nentry:i",
    63: "count:i init:i shape:I32",
    64: "axis:i end:i init:i shape:I32",
    65: "axis:i end:i init:i shape:I32",
    66: "centry:i code:i codeptr:i nelem:i ptr:i ri32:I32 rncodeatom:i",
    67: "cconst:i centry:i code:i codeatom:i codeptr:i natconmap_cconst:F64 natconmap_code:I32 natconmap_codenidx:I64 natconmap_codeptr:I32 natconmap_coderowptrb:I32 natconmap_coderowptre:I32 nativeidxs:I32 nelem:i nidxs:i nonneg:i ptr:i rf64:F64 ri32:I32 ri64:I64",
    68: "count:i init:i ri32:I32 rshape:i",
    69: "idxval:i natconmap_idx:I32 natconmap_slackidx:I64 nativeidxs:I32 num:i",
    71: "centry:i natconmap_coderowptrb:I32 natconmap_coderowptre:I32 nativeidxs:I32 ncon:i",
    72: "centry:i code:i codeptr:i nelem:i ptr:i ri32:I32 rncodeatom:i",
    73: "cconst:i cdelta:i centry:i code:i codeatom:i codeptr:i natconmap_cconst:F64 natconmap_code:I32 natconmap_codenidx:I64 natconmap_codeptr:I32 natconmap_coderowptrb:I32 natconmap_coderowptre:I32 natconmap_nlive:i nativeidxs:I32 nelem:i nidxs:i nonneg:i ptr:i rf64:F64 ri32:I32 ri64:I64",
    74: "barnum:i lnnz:i natbarvar_idx:I32 nelem:i nidxs:i ptr:i ri32:I32 ri64:I64 symnnz:i",
    75: "cof:F64 cofpos:i nelem:i nidxs:i ptr:i ptrb:I64 rf64:F64 ri32:I32 ri64:I64 slack:I32 subj:I32",
    76: "barnnz:i barnum:i barsubj:I32 cof:i matcof:F64 matdim:I32 matnnz:I64 matsubi:I32 matsubj:I32 natbarvar_dim:I32 natbarvar_i:I32 natbarvar_idx:I32 natbarvar_j:I32 nidxs:i nrows:i ptr:I64 ptrpos:i rf64:F64 ri32:I32 ri64:I64",
    77: "axis1:i axis2:i count:i init:i shape:I32",
    86: "centry:i natconmap_coderowptrb:I32 natconmap_coderowptre:I32 nativeidxs:I32 ncon:i",
    87: "centry:i code:i codeptr:i nelem:i ptr:i ri32:I32 rncodeatom:i",
    88: "cconst:i centry:i code:i codeatom:i codeptr:i natconmap_cconst:F64 natconmap_code:I32 natconmap_codenidx:I64 natconmap_codeptr:I32 natconmap_coderowptrb:I32 natconmap_coderowptre:I32 nativeidxs:I32 nelem:i nidxs:i nonneg:i ptr:i rf64:F64 ri32:I32 ri64:I64",
    89: "count:i init:i shape:I32",
    90: "count:i init:i shape:I32",
    91: "axis:i init:i limit:i shape:I32",
    93: "centry:i natconmap_coderowptrb:I32 natconmap_coderowptre:I32 nativeidxs:I32 ncon:i",
    94: "centry:i code:i codeptr:i nelem:i ptr:i ri32:I32 rncodeatom:i",
    95: "cconst:i centry:i code:i codeatom:i codeptr:i natconmap_cconst:F64 natconmap_code:I32 natconmap_codenidx:I64 natconmap_codeptr:I32 natconmap_coderowptrb:I32 natconmap_coderowptre:I32 nativeidxs:I32 nelem:i nidxs:i nonneg:i ptr:i rf64:F64 ri32:I32 ri64:I64",
    96: "axis:i before:i beyond:i entire:i nd:i shape:I32",
    97: "n:i natvarmap_idx:I32 owner:i slackidxs:I32",
    99: "blockid:i n:i natconmap_blockid:I32 natconmap_idx:I32 natconmap_slackidx:I64 nativeidxs:I32 slackidxs:I32",
    100: "centry:i natconmap_coderowptrb:I32 natconmap_coderowptre:I32 nativeidxs:I32 ncon:i",
    101: "centry:i code:i codeptr:i nelem:i ptr:i ri32:I32 rncodeatom:i",
    102: "cconst:i centry:i code:i codeatom:i codeptr:i natconmap_cconst:F64 natconmap_code:I32 natconmap_codenidx:I64 natconmap_codeptr:I32 natconmap_coderowptrb:I32 natconmap_coderowptre:I32 nativeidxs:I32 nelem:i nidxs:i nonneg:i ptr:i rf64:F64 ri32:I32 ri64:I64",
    103: "init:i n:i shape:I32",
    104: "nd:i shape:I32 stride:I32",
    106: "nd:i shape:I32 stride:I32",
    107: "idxval:i n:i natconmap_idx:I32 natconmap_slackidx:I64 nativeidxs:I32",
    108: "centry:i natconmap_coderowptrb:I32 natconmap_coderowptre:I32 nativeidxs:I32 ncon:i",
    109: "idxs:I32 param_value:F64 res:F64",
    110: "idxs:I32 param_value:F64 vals:F64",
    138: "end:i slx:F64 start:i sux:F64 xx:F64 yx:F64",
    139: "end:i slx:F64 start:i sux:F64 xx:F64",
    140: "end:i slc:F64 start:i suc:F64 xc:F64 y:F64",
    141: "end:i slc:F64 start:i suc:F64 xc:F64 y:F64",
    142: "end:i snx:F64 start:i",
    143: "end:i snx:F64 start:i",
    144: "nd:i ri32:I32 shape:I32 shapepos:i",
    145: "cof:i hassp:i nativeidxs:I64 nidxs:i nnz:i ptr:i rf64:F64 ri32:I32 ri64:I64 sp:i sparsity:I64",
    146: "init:i n:i shape:I32",
    147: "init:i j:i shape:I32",
    148: "n:i rshape:I32 shape:I32",
    149: "axis:i rshape:I32 shape:I32",
    151: "n:i perm:I64",
    152: "n:i rshape:I32 shape:I32",
    153: "axis:i n:i rshape:I32 shape:I32",
    154: "axis:i rshape:I32 shape:I32",
    155: "init:i n:i shape:I32",
    156: "init:i j:i limit:i shape:I32",
    157: "init:i j:i shape:I32",
    159: "init:i n:i shape:I32",
    160: "init:i j:i limit:i shape:I32",
    161: "init:i j:i shape:I32",
    166: "shape:I32 start:L",
    167: "nativeidxs:I64 res:F64 sparsity:I64 spread_res:F64",
    168: "nativeidxs:I64 res:F64 sparsity:I64 spread_res:F64",
    169: "idxs:I64 nativeidxs:I64 shape:I32 sp:I64 sparsity:I64",
    170: "index:I32 midx:I32x2",
    171: "i0:I32 i1:I32 i2:I32 midxs:I32x2",
    172: "i0:I32 i1:I32 midxs:I32x2",
    173: "invalid:i midxs:I32x2 shape:I32",
    174: "nd:i shape:I32 strides:I64",
    175: "idxs:I64 midxs:I32x2 nativeidxs:I64 nd:i strides:I64",
    176: "elem:i init:L midxs:I32x2 nd:i strides:I64",
    177: "elem:i init:L midxs:I32x2 nd:i strides:I64",
    178: "idxs:I32 invalid:i shape:I32",
    179: "nd:i shape:I32 strides:I64",
    180: "firstidx:I32 init:L step:I32 strides:I64",
    181: "step:I32 stepinit:L strides:I64",
    182: "nativeidxs:I64 nelem:i residxs:I64 slicefirst:L slicestep:L",
    183: "first:I32 last:I32 nd:i size:i",
    184: "first:I32 key:I32 last:I32 nd:i ninside:i shape:I32 sparsity:I64",
    185: "first:I32 idxpos:i idxs:I64 key:I32 last:I32 nativeidxs:I64 nd:i shape:I32 sliceshape:I32 sp:I64 sparsity:I64",
    186: "first:I32 last:I32 nativeidxs:I64 nd:i shape:I32 sliceidxs:I64 slicesize:i",
    187: "nativeidxs:I64 nativepos:i sparsity:I64 sparsitypos:i thisnidxs:I64",
    188: "nativeidxs:I64 nindex:I64 nindexpos:i",
    189: "init:i shape:I32",
    190: "count:i nindex:I64 nindexpos:i",
    191: "nativeidxs:I64 nindex:I64 nindexpos:i sparsity:I64",
    192: "shape:I32 start:i",
    193: "idxs:I64 nativeidxs:I64 sparsity:I64",
    194: "idxs:I64 nativeidxs:I64 sparsity:I64",
    195: "idxs:I64 nativeidxs:I64 sparsity:I64",
    201: "nativeidxs:I32 r:I64",
    202: "count:i init:i shape:I32",
    203: "axis:i end:i init:i shape:I32",
    204: "axis:i init:i limit:i shape:I32",
    226: "init:i nd:i rshape:I32",
    227: "nd:i rshape:I32 s:I64",
    228: "curperm:I32 rnelem:i",
    229: "d:i ptr:I32 rshape:I32",
    230: "d:i ptr:I32 rnelem:i rshape:I32 rsp:I64 s:I64",
    231: "d:i ptr:I32 rshape:I32",
    232: "curperm:I32 d:i ptr:I32 rnelem:i rshape:I32 rsp:I64 s:I64 tgtperm:I32",
    246: "curperm:I32 rnelem:i",
    248: "init:i nd:i rshape:I32",
    249: "nd:i rshape:I32 s:I64",
    250: "d:i ptr:I32 rshape:I32",
    251: "d:i ptr:I32 rnelem:i rshape:I32 rsp:I64 s:I64",
    252: "d:i ptr:I32 rshape:I32",
    253: "curperm:I32 d:i ptr:I32 rnelem:i rshape:I32 rsp:I64 s:I64 tgtperm:I32",
    284: "shape:I32 start:L",
    285: "key:I32 prefix:L shape:I32",
    286: "dest:I32 pos:L shape:I32",
    287: "k:I32 nd:i pos:L shape:I32",
    288: "pos:L res:I32 shape:I32",
    289: "nd:i shape:I32 st:I64",
    290: "r:I32 set1:I32",
    291: "r:I32 set1:I32 set2:I32",
    292: "dims:I32 start:L",
    309: "init:i nd:i rshape:I32",
    310: "nd:i rshape:I32 rstrides:I64",
    311: "perm:I32 rnelem:i",
    312: "nbucket:i ptr:I32",
    313: "d:i ptr:I32 rnelem:i rshape:I32 rstrides:I64 sp:I64",
    314: "nbucket:i ptr:I32",
    315: "d:i perm:I32 perm2:I32 ptr:I32 rnelem:i rshape:I32 rstrides:I64 sp:I64",
    316: "indexes:I32 init:L nd:i shape:I32",
    317: "indexes:I32 init:L nd:i shape:I32",
    320: "hassp:i nd:i nelem:i nidxs:I32 rcconst:i rcode:i rcodeptr:i rcof:i rf64:F64 ri32:I32 ri64:I64 rnidxs:i rptr:i rshape:i rsp:i shape:I32 sp:I64",
    333: "rcof:i rf64:F64 rnnz:i",
    334: "nnz:i ri32:I32 rnelem:i rptr:i",
    335: "ri64:I64 rpos:i rsize:i",
    336: "nidxs:i nnz:i ri64:I64 rnelem:i rnidxs:i wi64:I64",
    337: "cconst:i code:i cof:i ncodeatom:i nnz:i params:i ptrcode:i rcconst:i rcode:i rcodeptr:i rf64:F64 ri32:I32 rnelem:i wf64:F64 wi32:I32 xi32:I32",
    338: "cconst:i code:i cof:i ncodeatom:i nidxs:i nnz:i param:i ptr:i ptrcode:i rcconst:i rcode:i rcodeptr:i rcof:i rf64:F64 rhassp:i ri32:I32 ri64:I64 rnd:i rnelem:i rnidxs:i rnnz:i rptr:i rshape:i rsp:i shape:i sp:i wf64:F64 wi32:I32 wi64:I64",
    339: "colcount:i colptr:i xi32:I32",
    340: "colcount:i colptr:i count:i sp:i wi64:I64 xi32:I32",
    341: "colcount:i colptr:i xi32:I32",
    342: "colcount:i colperm:i colptr:i count:i sp:i wi64:I64 xi32:I32",
    347: "colcount:i colptr:i xi32:I32",
    348: "pcols:i pnnz:i pptr:i psp:i xi32:I32 xi64:I64",
    349: "nslot:i pptr:i xi32:I32",
    350: "pcols:i pnnz:i pperm:i pptr:i psp:i xi32:I32 xi64:I64",
    356: "nd:i prod:L shape:i wi32:I32",
    360: "nd:i prod:L shape:i wi32:I32",
    361: "nd:i ri32:I32 rshape:i shape:i wi32:I32",
    364: "colcount:i colptr:i xi32:I32",
    365: "pcols:i pnnz:i pptr:i psp:i xi32:I32 xi64:I64",
    366: "colcount:i colptr:i xi32:I32",
    367: "pcols:i pnnz:i pperm:i pptr:i psp:i xi32:I32 xi64:I64",
    373: "rcof:i rf64:F64 rnnz:i",
    375: "nelem:i shape:i sp:i wi32:I32 wi64:I64 xi32:I32 xperm:i xptr:i",
    377: "ri32:I32 rlen:i rpos:i",
    378: "rcof:i rf64:F64 rnnz:i",
    380: "childlist:i childptr:i code:I32 code_base:i code_consts:F64 code_consts_base:i end:i error:i fixterm:F64 fixterm_base:i nnz:i ptr:I32 ptr_base:i stack:i stackdepth:i target_code:I32 target_code_base:i target_const:F64 target_const_base:i target_ptr:I32 target_ptr_base:i treeconst:i treeop:i treesize:i xf64:F64 xi32:I32",
    381: "nelem:i ptr:i ri32:I32 rptr:i wi32:I32",
    382: "nd:i ri32:I32 rshape:i shape:i wi32:I32",
    383: "nidxs:i nnz:i ri64:I64 rnidxs:i wi64:I64",
    384: "cof:i nnz:i rcof:i rf64:F64 wf64:F64",
    385: "hassp:i nelem:i ri64:I64 rsp:i sp:i wi64:I64",
    386: "cof:i nelem:i ptr:i rncodeatom:i rnelem:i rnnz:i wf64:F64 wi32:I32 xcode:i xcodeptr:i xi32:I32",
    387: "nd:i ok:i prodmax:i shape:i wi32:I32",
    388: "nd:i ri32:I32 rshape:i shape:i wi32:I32",
    389: "cof:i hassp:i nelem:i nidxs:i nnz:i ptr:i rcof:i rf64:F64 ri32:I32 ri64:I64 rnidxs:i rptr:i rsp:i sp:i wf64:F64 wi64:I64",
    390: "atoms:i cof:i elems:i nelem:i nidxs:i nterms:i ptr:i rcconst:i rcode:i rcodeptr:i rcof:i rf64:F64 rhassp:i ri32:I32 ri64:I64 rnidxs:i rptr:i rsp:i sp:i wf64:F64 wi32:I32 wi64:I64 xcconst:i xcode:i xcodeptr:i xf64:F64 xi32:I32",
    391: "maxlen:i nelem:i ptr:i wi32:I32",
    392: "nelem:i nidxs:i perm:i ptr:i wi32:I32 wi64:I64 xbuf:i xi32:I32",
    393: "nelem:i nidxs:i nnz:i perm:i permbuf:i ptr:i wi32:I32 wi64:I64",
    394: "issorted:i nelem:i nidxs:i ptr:i wi32:I32 wi64:I64",
    395: "cconst:i code:i codeptr:i cof:i eps:d isbig:i ncodeatom:i nnz:i wf64:F64 wi32:I32 xi32:I32",
    396: "cconst:i code:i codeptr:i cof:i hassp:i ncodeatom:i nd:i nelem:i nidxs:i nnz:i ptr:i rcconst:i rcode:i rcodeptr:i rcof:i rf64:F64 ri32:I32 ri64:I64 rnidxs:i rptr:i rshape:i rsp:i shape:i sp:i wf64:F64 wi32:I32 wi64:I64",
    397: "cof:i ncodeatom:i nelem:i nidxs:i perm:i ptr:i rncodeatom:i rnnz:i wf64:F64 wi32:I32 wi64:I64 xi32:I32",
    398: "nd:i ri32:I32 rshape:i shape:i wi32:I32",
    399: "nnz:i rcof:i rf64:F64",
    400: "hassp:i nelem:i ri64:I64 rsp:i sp:i wi64:I64",
    401: "cconst:i code:i codepos:i codeptr:i cof:i ncodeatom:i nelem:i nidxs:i nterms:i perm:i ptr:i rcconst:i rcode:i rcodeptr:i rcof:i rf64:F64 ri32:I32 ri64:I64 rncodeatom:i rnidxs:i rptr:i wf64:F64 wi32:I32 wi64:I64 xi32:I32",
    402: "bfix:F64 nnz:i",
    403: "nd:i ri32:I32 rshape:i shape:I32",
    404: "hassp:i nelem:i ri64:I64 rsp:i sparsity:I64",
    405: "bfix:F64 nelem:i nnz:i rcof:i rf64:F64 ri32:I32 ri64:I64 rnidxs:i rptr:i",
    406: "outofrange:i sparsity:I64 total:L",
    407: "idxs:I32x2 nd:i shape:I32 violated:i",
    408: "idxs:I32x2 nd:i shape:I32 this_idxs:I64",
    409: "idxs:I64 total:L violated:i",
    466: "cconst:i code:i codepos:i codeptr:i cof:i mdim1:i mnnz:i msubi:I32 msubj:I32 mval:F64 ncodeatom:i nidxs:i nnz:i nnzpos:i rcconst:i rcode:i rcodeptr:i rcof:i rf64:F64 ri32:I32 ri64:I64 rnidxs:i rptr:i rsp:i wf64:F64 wi32:I32 wi64:I64",
    467: "badindex:i badorder:i mdim0:i mdim1:i mnnz:i msubi:I32 msubj:I32",
    468: "clearcount:i clearpos:i colptr:i mdim1:i mnnz:i mslot:i msubj:I32 xi32:I32",
    469: "codeptr:i dim1:i mnnz:i morder:i msubi:I32 msubj:I32 mval:F64 ncodeatom:i nelem:i ptr:i rncodeatom:i rnelem:i rnnz:L sp:i wi32:I32 wi64:I64 xi32:I32",
    470: "cconst:i code:i codepos:i codeptr:i cof:i dim1:i elempos:i epos:i mdim1:i mnnz:i morder:i msubi:I32 msubj:I32 mval:F64 ncodeatom:i nelem:i nidxs:i nnzpos:i ptr:i rcconst:i rcode:i rcodeptr:i rcof:i rf64:F64 ri32:I32 ri64:I64 rnidxs:i rptr:i rsp:i sp:i wf64:F64 wi32:I32 wi64:I64 xi32:I32",
    471: "codeptr:i dim0:i dim1:i mcolptr:i mdim1:i morder:i msubi:I32 ncodeatom:i ptr:i rncodeatom:i rnnz:i wi32:I32 xi32:I32",
    472: "cconst:i code:i codepos:i codeptr:i cof:i dim0:i dim1:i mcolptr:i mdim1:i morder:i msubi:I32 mval:F64 nidxs:i nnzpos:i ptr:i rcconst:i rcode:i rcodeptr:i rcof:i relempos:i rf64:F64 ri32:I32 ri64:I64 rncodeatom:i rnidxs:i rptr:i rsp:i wf64:F64 wi32:I32 wi64:I64 xi32:I32",
    473: "n:i xi32:I32 xptr:i",
    476: "badindex:i mdim0:i mdim1:i mnnz:i msubi:I32 msubj:I32",
    477: "badorder:i mnnz:i msubi:I32 msubj:I32",
    478: "colcount:i colperm:i colptr:i nelem:i sp:i wi64:I64 xi32:I32",
    479: "codeptr:i dim1:i eorder:i eptr:i mdim0:i mhassp:i mnnz:i msubi:I32 msubj:I32 ncodeatom:i nnz:i ptr:i rncodeatom:i rnelem:i rnnz:L sp:i wi32:I32 wi64:I64 xi32:I32",
    480: "codeptr:i dim1:i mdim0:i mhassp:i mnnz:i msubi:I32 msubj:I32 ncodeatom:i nnz:i ptr:i rncodeatom:i rnelem:i rnnz:L wi32:I32",
    481: "cconst:i code:i codeptr:i cof:i dim1:i eorder:i eptr:i mnnz:i msubi:I32 msubj:I32 mval:F64 nidxs:i ptr:i rcconst:i rcode:i rcodeptr:i rcof:i rf64:F64 ri32:I32 ri64:I64 rncodeatom:i rnidxs:i rptr:i rsp:i sp:i wf64:F64 wi32:I32 wi64:I64 xi32:I32",
    483: "cconst:i code:i codepos:i codeptr:i cof:i dim1:i elempos:i mnnz:i mpos:i msubi:I32 msubj:I32 mval:F64 nidxs:i nnzpos:i ptr:i rcconst:i rcode:i rcodeptr:i rcof:i rf64:F64 ri32:I32 ri64:I64 rncodeatom:i rnidxs:i rptr:i rsp:i wf64:F64 wi32:I32 wi64:I64",
    484: "badindex:i badorder:i mdim0:i mdim1:i mnnz:i msubi:I32 msubj:I32",
    487: "colcount:i colprefix:i colptr:i msubj:I32 nnz:i perm:i wi32:I32",
    501: "cof:i f64:F64 hassp:i i32:I32 i64:I64 mcof:F64 mcols:i msubi:I32 msubj:I32 nelem:i nidxs:i nnz:i ptr:i sp:i vidx:L",
    502: "cof:i f64:F64 i32:I32 nd:i nelem:i nnz:i ptr:i rshape:i shape:I32",
    503: "ri32:I32 n:i rstart:i start:i wi32:I32",
    504: "acconst:i bcconst:i acode:i bcode:i rncodeatom:i acodeptr:i bcodeptr:i acof:i bcof:i rnnz:i alpha:d beta:d ancodeatom:i bncodeatom:i anidxs:i bnidxs:i aptr:i bptr:i rcconst:i rcode:i rcodeptr:i rcof:i rf64:F64 ri32:I32 ri64:I64 rcoded:i rnelem:i rnidxs:i rptr:i wf64:F64 wi32:I32 wi64:I64",
    505: "ri32:I32 n:i rstart:i start:i wi32:I32",
    506: "acconst:i bcconst:i acode:i bcode:i rncodeatom:i acodeptr:i bcodeptr:i acof:i bcof:i rnelem:i apos:i bpos:i alpha:d beta:d ancodeatom:i bncodeatom:i anelem:i bnelem:i anidxs:i bnidxs:i rnnz:i aptr:i bptr:i rcconst:i rcode:i rcodeptr:i rcof:i rf64:F64 ri32:I32 ri64:I64 rcoded:i rnidxs:i rptr:i bsp:i wf64:F64 wi32:I32 wi64:I64",
    507: "n:i start:i init:L wi32:I32",
    508: "anelem:i bnelem:i rnelem:i asp:i bsp:i wi64:I64",
    509: "ri32:I32 n:i rstart:i start:i wi32:I32",
    510: "acconst:i bcconst:i acode:i bcode:i acodeptr:i bcodeptr:i acof:i bcof:i alpha:d beta:d ancodeatom:i bncodeatom:i anelem:i bnelem:i anidxs:i bnidxs:i aptr:i bptr:i rcconst:i rcode:i rcodeptr:i rcof:i rf64:F64 ri32:I32 ri64:I64 rcoded:i rnidxs:i rptr:i rsp:i asp:i bsp:i wf64:F64 wi32:I32 wi64:I64",
    552: "cconst:i code:i codeptr:i cof:i hassp:i ncodeatom:i nd:i nelem:i nidxs:i nnz:i ptr:i rcconst:i rcode:i rcodeptr:i rcof:i rf64:F64 ri32:I32 ri64:I64 rnelem:i rnidxs:i rptr:i rshape:i shape:i sp:i wf64:F64 wi32:I32 wi64:I64",
    562: "nd:i ri32:I32 rshape:i shape:i wi32:I32",
    565: "nd:i ri32:I32 rshape:i shape:i wi32:I32",
    567: "ri32:I32 shape:I32 shapepos:i",
    568: "cof:i nelem:i nnz:i ptr:i rf64:F64 ri32:I32",
    569: "inst:I64 instok:i nelem:i ptrb:I64 ptrbok:i shapeok:i size:L thisshape:I32",
    570: "init:i vals:I32",
    571: "nd:i s:I64 shp:I32",
    572: "count:i nd:i s:I64 sp:I64 sparsity:I32x2",
    573: "nd:i s:I64 shp:I32",
    574: "count:i nd:i s:I64 sp:I64 sparsity:I32x2",
    575: "eshape:I32 init:i",
    587: "ii:I64 n:i ptrb:I64",
    588: "ptrb:I64 n:i",
    589: "idxs:I64 ii:I64 n:i ptrb:I64 subj:I64",
    590: "ptrb:I64 n:i",
    595: "bfix:F64 cof:i cof_v:F64 f64:F64 i32:I32 i64:I64 nd:i nelem:i nidxs:i ptr:i ptrb:I64 shape:I32 shapepos:i subj:I64",
    596: "nd:i shape:I32 size:L",
    597: "inst:I64 instok:i size:L",
    598: "nelem:i ptrb:I64 ptrbok:i",
    599: "i64:I64 n:i pos:i",
    600: "new_uval:F64 scale:d size:i uval:F64",
    601: "new_vval:F64 scale:d size:i vval:F64",
    602: "dims_:I32 init:L",
    603: "dims_:I32 err:i sub:I32x2",
    604: "dims_:I32 inst_:I64 sub:I32x2",
    605: "inst_:I64 ok:i",
    606: "inst_:I64 nout:i",
    607: "cof:F64 cof_:F64 inst:I64 inst_:I64 lastpos:i",
    608: "inst_:I64 nout:i perm:I64",
    609: "cof:F64 cof_:F64 inst:I64 inst_:I64 lastpos:i perm:I64",
    610: "dims_:I32 init:L",
    611: "err:i inst_:I64 n:i size:L",
    612: "inst_:I64 ok:i",
    613: "inst_:I64 nout:i",
    614: "cof:F64 cof_:F64 inst:I64 inst_:I64 lastpos:i",
    615: "inst_:I64 nout:i perm:I64",
    616: "cof:F64 cof_:F64 inst:I64 inst_:I64 lastpos:i perm:I64",
    617: "diaglen:L dstpos:L msubi:I32 offi:i offj:i subi:I32 subj:I32",
    618: "acc:i idims:I32 n:i",
    619: "acc:i jdims:I32 n:i",
    620: "data:F64x2 m:i n:i pos:i subi:I32 subj:I32 val:F64",
    621: "maxi:i maxj:i n:i subi:I32 subj:I32",
    622: "maxi:i maxj:i n:i subi:I32 subj:I32",
    623: "data:F64 m:i n:i newdata:F64 pos:i ld:i",
    624: "m:i n:i pos:i subi:I32 subj:I32",
    625: "m:i n:i nnz:L err:i subi_:I32 subj_:I32",
    626: "nnz:i val_:F64",
    627: "pos:i subi:I32 subi_:I32 subj:I32 subj_:I32 val:F64 val_:F64",
    628: "m:i nnz:L pos:L ptrb:I64 subi:I32",
    629: "ncols:i r:F64 subi:I32 subj:I32 val:F64",
}


def arguments(number: int) -> list[tuple[str, str]]:
    """(name, kind) of each argument of kernel `number`, in positional order."""
    out = []
    for word in SIGNATURES[number].split():
        name, _, kind = word.partition(":")
        assert kind in SCALAR_KINDS + ARRAY_KINDS, (number, word)
        out.append((name, kind))
    return out


def names(number: int) -> list[str]:
    return [name for name, _ in arguments(number)]


def kernel(number: int):
    return getattr(fragments, f"_c_closure_{number}")


def positional(number: int, **values) -> list:
    """The argument tuple of a call by name; every name exactly once."""
    order = names(number)
    missing = [n for n in order if n not in values]
    extra = sorted(set(values) - set(order))
    assert not missing and not extra, f"kernel {number}: missing {missing}, unknown {extra}"
    return [values[n] for n in order]


def call(number: int, **values):
    """Call kernel `number` with every argument given by name."""
    return kernel(number)(*positional(number, **values))


# ------------------------------------------------------------ well and badly typed values

_ARRAYS = {
    "I32": (np.int32, 1),
    "I64": (np.int64, 1),
    "F64": (np.float64, 1),
    "I32x2": (np.int32, 2),
    "F64x2": (np.float64, 2),
    "LIST": (object, 1),
}
ELEMENT_TYPES = (np.int32, np.int64, np.float64)


def message(name: str) -> str:
    """The frame's refusal of array argument `name`."""
    return f"Invalid array shape or type for argument '{name}'"


def is_array(kind: str) -> bool:
    return kind in ARRAY_KINDS


def good(kind: str, n: int = 1):
    """A well-typed value: 0 (0.0) for a scalar, zeros (n entries per axis)
    for an array, n one-entry int32 arrays for a list."""
    if kind == "d":
        return 0.0
    if kind in SCALAR_KINDS:
        return 0
    dtype, ndim = _ARRAYS[kind]
    if kind == "LIST":
        items = np.empty(n, dtype=object)
        for i in range(n):
            items[i] = np.zeros(1, np.int32)
        return items
    return np.zeros((n,) * ndim, dtype)


def wrong_values(kind: str, n: int = 1) -> list[tuple[str, np.ndarray]]:
    """(label, array) for every way an array argument of this kind is wrong:
    each other element type with the right dimension count, then the right
    element type with the other dimension count."""
    dtype, ndim = _ARRAYS[kind]
    out = [(np.dtype(t).name, np.zeros((n,) * ndim, t)) for t in ELEMENT_TYPES if t is not dtype]
    other = 2 if ndim == 1 else 1
    out.append((f"{other}d", np.zeros((n,) * other, dtype)))
    return out


def defaults(number: int, length: int = 1) -> dict:
    """name: a well-typed zero value, for every argument of kernel `number`;
    a call by name overrides the arguments that matter to it."""
    return {name: good(kind, length) for name, kind in arguments(number)}


def well_typed(number: int, values: dict | None = None, length: int = 1) -> list:
    """Well-typed positional arguments of kernel `number` (arrays of
    `length` entries per axis), with the named ones given `values`."""
    values = values or {}
    unknown = sorted(set(values) - set(names(number)))
    assert not unknown, f"kernel {number} has no argument {unknown}"
    return [values[name] if name in values else good(kind, length) for name, kind in arguments(number)]


def refusal(number: int, name: str, bad, length: int = 1) -> str:
    """The ValueError message kernel `number` raises when array argument
    `name` is `bad` and every other argument is well typed.  The frame checks
    every array before the body runs, so nothing is written."""
    try:
        kernel(number)(*well_typed(number, {name: bad}, length))
    except ValueError as exc:
        return str(exc)
    raise AssertionError(f"kernel {number} took {bad!r} for argument {name!r}")
