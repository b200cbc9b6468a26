"""Every array argument of the index set kernels is checked under its own
name and in its own position: a wrong element type (or dimension count)
raises ValueError naming exactly that argument."""
from support.signatures import wrong_array_test

# kernel: (format, argument names with element types: i32 / i64 / f64 /
# i32x2 for arrays, "-" for scalars)
SIGNATURES = {
    167: "nativeidxs:i64 res:f64 sparsity:i64 spread_res:f64",
    168: "nativeidxs:i64 res:f64 sparsity:i64 spread_res:f64",
    169: "idxs:i64 nativeidxs:i64 shape:i32 sp:i64 sparsity:i64",
    187: "nativeidxs:i64 nativepos:i sparsity:i64 sparsitypos:i thisnidxs:i64",
    188: "nativeidxs:i64 nindex:i64 nindexpos:i",
    190: "count:i nindex:i64 nindexpos:i",
    191: "nativeidxs:i64 nindex:i64 nindexpos:i sparsity:i64",
    193: "idxs:i64 nativeidxs:i64 sparsity:i64",
    194: "idxs:i64 nativeidxs:i64 sparsity:i64",
    195: "idxs:i64 nativeidxs:i64 sparsity:i64",
    201: "nativeidxs:i32 r:i64",
    170: "index:i32 midx:i32x2",
    171: "i0:i32 i1:i32 i2:i32 midxs:i32x2",
    172: "i0:i32 i1:i32 midxs:i32x2",
    173: "invalid:i midxs:i32x2 shape:i32",
    174: "nd:i shape:i32 strides:i64",
    175: "idxs:i64 midxs:i32x2 nativeidxs:i64 nd:i strides:i64",
    176: "elem:i init:L midxs:i32x2 nd:i strides:i64",
    177: "elem:i init:L midxs:i32x2 nd:i strides:i64",
    178: "idxs:i32 invalid:i shape:i32",
    179: "nd:i shape:i32 strides:i64",
    180: "firstidx:i32 init:L step:i32 strides:i64",
    181: "step:i32 stepinit:L strides:i64",
    182: "nativeidxs:i64 nelem:i residxs:i64 slicefirst:L slicestep:L",
    183: "first:i32 last:i32 nd:i size:i",
    184: "first:i32 key:i32 last:i32 nd:i ninside:i shape:i32 sparsity:i64",
    185: "first:i32 idxpos:i idxs:i64 key:i32 last:i32 nativeidxs:i64 nd:i shape:i32 sliceshape:i32 sp:i64 "
    "sparsity:i64",
    186: "first:i32 last:i32 nativeidxs:i64 nd:i shape:i32 sliceidxs:i64 slicesize:i",
    226: "init:i nd:i rshape:i32",
    227: "nd:i rshape:i32 s:i64",
    228: "curperm:i32 rnelem:i",
    229: "d:i ptr:i32 rshape:i32",
    230: "d:i ptr:i32 rnelem:i rshape:i32 rsp:i64 s:i64",
    231: "d:i ptr:i32 rshape:i32",
    232: "curperm:i32 d:i ptr:i32 rnelem:i rshape:i32 rsp:i64 s:i64 tgtperm:i32",
    246: "curperm:i32 rnelem:i",
    248: "init:i nd:i rshape:i32",
    249: "nd:i rshape:i32 s:i64",
    250: "d:i ptr:i32 rshape:i32",
    251: "d:i ptr:i32 rnelem:i rshape:i32 rsp:i64 s:i64",
    252: "d:i ptr:i32 rshape:i32",
    253: "curperm:i32 d:i ptr:i32 rnelem:i rshape:i32 rsp:i64 s:i64 tgtperm:i32",
    309: "init:i nd:i rshape:i32",
    310: "nd:i rshape:i32 rstrides:i64",
    311: "perm:i32 rnelem:i",
    312: "nbucket:i ptr:i32",
    313: "d:i ptr:i32 rnelem:i rshape:i32 rstrides:i64 sp:i64",
    314: "nbucket:i ptr:i32",
    315: "d:i perm:i32 perm2:i32 ptr:i32 rnelem:i rshape:i32 rstrides:i64 sp:i64",
}

# The other array arguments are passed as None (absent).
test_wrong_element_type_names_the_argument = wrong_array_test(SIGNATURES, absent=True)


def test_every_kernel_of_the_family_is_listed():
    assert len(SIGNATURES) == 49
    for kernel in SIGNATURES:
        assert hasattr(__import__("fragments"), f"_c_closure_{kernel}")
