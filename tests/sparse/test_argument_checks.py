"""Each array argument of the sparse kernels is checked under its own name:
a wrong element type (or, for a two-dimensional argument, a wrong dimension
count) raises the ValueError naming exactly that argument, which also pins
down the positional order of the arguments."""
import pytest

from support.signatures import good, parse, wrong_array_test
from support.stacks import k

# Argument kinds: i int, L long long, d double; i32/i64/f64 one-dimensional
# arrays, i32x2/f64x2 two-dimensional ones.
SIGNATURES = {
    587: "ii:i64 n:i ptrb:i64",
    588: "ptrb:i64 n:i",
    589: "idxs:i64 ii:i64 n:i ptrb:i64 subj:i64",
    590: "ptrb:i64 n:i",
    600: "new_uval:f64 scale:d size:i uval:f64",
    601: "new_vval:f64 scale:d size:i vval:f64",
    602: "dims_:i32 init:L",
    603: "dims_:i32 err:i sub:i32x2",
    604: "dims_:i32 inst_:i64 sub:i32x2",
    605: "inst_:i64 ok:i",
    606: "inst_:i64 nout:i",
    607: "cof:f64 cof_:f64 inst:i64 inst_:i64 lastpos:i",
    608: "inst_:i64 nout:i perm:i64",
    609: "cof:f64 cof_:f64 inst:i64 inst_:i64 lastpos:i perm:i64",
    610: "dims_:i32 init:L",
    611: "err:i inst_:i64 n:i size:L",
    612: "inst_:i64 ok:i",
    613: "inst_:i64 nout:i",
    614: "cof:f64 cof_:f64 inst:i64 inst_:i64 lastpos:i",
    615: "inst_:i64 nout:i perm:i64",
    616: "cof:f64 cof_:f64 inst:i64 inst_:i64 lastpos:i perm:i64",
    617: "diaglen:L dstpos:L msubi:i32 offi:i offj:i subi:i32 subj:i32",
    618: "acc:i idims:i32 n:i",
    619: "acc:i jdims:i32 n:i",
    620: "data:f64x2 m:i n:i pos:i subi:i32 subj:i32 val:f64",
    621: "maxi:i maxj:i n:i subi:i32 subj:i32",
    622: "maxi:i maxj:i n:i subi:i32 subj:i32",
    623: "data:f64 m:i n:i newdata:f64 pos:i ld:i",
    624: "m:i n:i pos:i subi:i32 subj:i32",
    625: "m:i n:i nnz:L err:i subi_:i32 subj_:i32",
    626: "nnz:i val_:f64",
    627: "pos:i subi:i32 subi_:i32 subj:i32 subj_:i32 val:f64 val_:f64",
    628: "m:i nnz:L pos:L ptrb:i64 subi:i32",
    629: "ncols:i r:f64 subi:i32 subj:i32 val:f64",
}

test_wrong_array_names_its_argument = wrong_array_test(SIGNATURES)


@pytest.mark.parametrize("number", sorted(SIGNATURES))
def test_argument_count_and_kinds(number):
    """The full well-typed argument list runs (all counts and positions 0 keep
    every body inside its one-entry arrays); one argument less or more does not parse."""
    kinds = [kind for _, kind in parse(SIGNATURES[number])]
    k(number)(*[good(kind) for kind in kinds])
    with pytest.raises(TypeError):
        k(number)(*[good(kind) for kind in kinds[:-1]])
    with pytest.raises(TypeError):
        k(number)(*[good(kind) for kind in kinds], 0)


SCALAR_CASES = [
    pytest.param(number, index, kind, id=f"{number}-{name}")
    for number, sig in SIGNATURES.items()
    for index, (name, kind) in enumerate(parse(sig))
    if kind in ("i", "L")
]


@pytest.mark.parametrize("number, index, kind", SCALAR_CASES)
def test_scalar_width(number, index, kind):
    """An int argument refuses a value beyond 32 bits; a long long takes one.
    The value is negative so that, as a count or position with every other
    argument 0, the body writes nothing."""
    args = [good(kind_) for _, kind_ in parse(SIGNATURES[number])]
    args[index] = -(2**31) - 1
    if kind == "i":
        with pytest.raises(OverflowError):
            k(number)(*args)
    else:
        k(number)(*args)
