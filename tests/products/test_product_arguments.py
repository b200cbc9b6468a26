"""Every array argument of the product kernels is checked under its own
name, in its own position."""
import numpy as np
import pytest

from support.signatures import arguments, parse, wrong_array_test
from support.stacks import k

SIGNATURES = {
    339: "colcount colptr xi32:i32",
    347: "colcount colptr xi32:i32",
    364: "colcount colptr xi32:i32",
    340: "colcount colptr count sp wi64:i64 xi32:i32",
    348: "pcols pnnz pptr psp xi32:i32 xi64:i64",
    365: "pcols pnnz pptr psp xi32:i32 xi64:i64",
    341: "colcount colptr xi32:i32",
    366: "colcount colptr xi32:i32",
    349: "nslot pptr xi32:i32",
    342: "colcount colperm colptr count sp wi64:i64 xi32:i32",
    350: "pcols pnnz pperm pptr psp xi32:i32 xi64:i64",
    367: "pcols pnnz pperm pptr psp xi32:i32 xi64:i64",
    375: "nelem shape sp wi32:i32 wi64:i64 xi32:i32 xperm xptr",
    468: "clearcount clearpos colptr mdim1 mnnz mslot msubj:i32 xi32:i32",
    487: "colcount colprefix colptr msubj:i32 nnz perm wi32:i32",
    478: "colcount colperm colptr nelem sp wi64:i64 xi32:i32",
    473: "n xi32:i32 xptr",
    467: "badindex badorder mdim0 mdim1 mnnz msubi:i32 msubj:i32",
    484: "badindex badorder mdim0 mdim1 mnnz msubi:i32 msubj:i32",
    476: "badindex mdim0 mdim1 mnnz msubi:i32 msubj:i32",
    477: "badorder mnnz msubi:i32 msubj:i32",
    466: "cconst code codepos codeptr cof mdim1 mnnz msubi:i32 msubj:i32 mval:f64 ncodeatom nidxs nnz nnzpos "
         "rcconst rcode rcodeptr rcof rf64:f64 ri32:i32 ri64:i64 rnidxs rptr rsp wf64:f64 wi32:i32 wi64:i64",
    469: "codeptr dim1 mnnz morder msubi:i32 msubj:i32 mval:f64 ncodeatom nelem ptr rncodeatom rnelem rnnz:L sp "
         "wi32:i32 wi64:i64 xi32:i32",
    470: "cconst code codepos codeptr cof dim1 elempos epos mdim1 mnnz morder msubi:i32 msubj:i32 mval:f64 "
         "ncodeatom nelem nidxs nnzpos ptr rcconst rcode rcodeptr rcof rf64:f64 ri32:i32 ri64:i64 rnidxs rptr rsp "
         "sp wf64:f64 wi32:i32 wi64:i64 xi32:i32",
    471: "codeptr dim0 dim1 mcolptr mdim1 morder msubi:i32 ncodeatom ptr rncodeatom rnnz wi32:i32 xi32:i32",
    472: "cconst code codepos codeptr cof dim0 dim1 mcolptr mdim1 morder msubi:i32 mval:f64 nidxs nnzpos ptr "
         "rcconst rcode rcodeptr rcof relempos rf64:f64 ri32:i32 ri64:i64 rncodeatom rnidxs rptr rsp wf64:f64 "
         "wi32:i32 wi64:i64 xi32:i32",
    479: "codeptr dim1 eorder eptr mdim0 mhassp mnnz msubi:i32 msubj:i32 ncodeatom nnz ptr rncodeatom rnelem "
         "rnnz:L sp wi32:i32 wi64:i64 xi32:i32",
    480: "codeptr dim1 mdim0 mhassp mnnz msubi:i32 msubj:i32 ncodeatom nnz ptr rncodeatom rnelem rnnz:L wi32:i32",
    481: "cconst code codeptr cof dim1 eorder eptr mnnz msubi:i32 msubj:i32 mval:f64 nidxs ptr rcconst rcode "
         "rcodeptr rcof rf64:f64 ri32:i32 ri64:i64 rncodeatom rnidxs rptr rsp sp wf64:f64 wi32:i32 wi64:i64 "
         "xi32:i32",
    483: "cconst code codepos codeptr cof dim1 elempos mnnz mpos msubi:i32 msubj:i32 mval:f64 nidxs nnzpos ptr "
         "rcconst rcode rcodeptr rcof rf64:f64 ri32:i32 ri64:i64 rncodeatom rnidxs rptr rsp wf64:f64 wi32:i32 "
         "wi64:i64",
}


test_wrong_array_type_names_the_argument = wrong_array_test(SIGNATURES)


@pytest.mark.parametrize(
    "number, signature, name",
    [(n, sig, name) for n, sig in SIGNATURES.items() for name, kind in parse(sig) if kind == "i"],
)
def test_an_int_argument_refuses_values_beyond_32_bits(number, signature, name):
    """Pins the int arguments apart from the long long ones: only a 32-bit
    value parses (the call fails before any body runs)."""
    args = arguments(signature, n=2)
    args[[n for n, _ in parse(signature)].index(name)] = 2**31
    with pytest.raises(OverflowError):
        k(number)(*args)


def test_a_long_long_counter_takes_values_beyond_32_bits():
    """rnnz of the sparse-E size passes and of the left products is a 64-bit counter."""
    z32, z64 = np.zeros(1, np.int32), np.zeros(1, np.int64)
    big = 2**40 + 3
    assert k(469)(0, 1, 0, 0, z32, z32, np.zeros(1), 0, 0, 0, 0, 0, big, 0, z32, z64, z32) == (0, 0, big)
    assert k(479)(0, 1, 0, 0, 0, 1, 0, z32, z32, 0, 0, 0, 0, 0, big, 0, z32, z64, z32) == (0, 0, big)
    assert k(480)(0, 1, 0, 1, 0, z32, z32, 0, 0, 0, 0, 0, big, z32) == (0, 0, big)
