// Outer products of a constant vector a with an expression, on plain host
// arrays (no parameter code): every element i of an expression E combined
// with every stored entry j of a, giving element (i, j) with E's terms
// scaled by a[j] and constant ebfix[i]·a[j].  A sparse a of axis length
// dima stores its entries at the positions sub[j]; the result's flat index
// is einst[i]·dima + sub[j] (E's axes, then a's).
//
// Lengths come from the arrays themselves: na from a, nE from einst.
// Positions into the host arrays are 64-bit; flat indexes are formed in 64
// bits, except for the variable vector's (32 bits).
//
// Two orders of the result elements:
//
//     E-major (one call)   element (i, j) at i·na + j:   576
//     a-major              element (i, j) at j·nE + i:
//         pos = 0, tpos = 0
//         for j = 0 .. na-1:  pos = 578(dima, einst, eptrb, j, pos, ptrb, sub)
//                             577(a, cof, ecof, ennz, j, tpos);  tpos += ennz
//         579(a, bfix, ebfix, einst)                     (constants)
//
// The flat indexes of the result are stored over einst, in place, only
// where that replaces exactly the entry just read: when a has one entry
// (E-major) and on the first a-major call (pos = 0).  In every other case
// einst holds fewer slots than the result has elements and its entries are
// still to be read, so no flat index is stored.
//
// A vector of vsize variables times a (580) gets one term per element, on
// the variable's position with coefficient a's entry.
#include "frame/frame.hpp"

namespace fragments::products {
namespace {

// E-major outer product: result position i·na + j holds element i's terms
// scaled by a[j]; ptrb[0] is the host's.  bfix, when given, gets the
// constants.  Linear in the result.
void outer_product_element_major(CF64 a, F64 bfix, F64 cof, int dima, CF64 ebfix, CF64 ecof, I64 einst, CI64 eptrb,
                                 CI64 esubj, I64 ptrb, CI32 sub, I64 subj) {
    const i32 ne = einst.n, na = a.n;
    if (ne < 1) return;
    // One entry: element i is result position i, so its flat index goes
    // over the entry just read.
    const bool in_place = na == 1;
    i64 out = 0, t = 0;
    for (i32 i = 0; i < ne; ++i) {
        const i64 k0 = eptrb[i], k1 = eptrb[i + 1];
        const i64 nterms = sub64(k1, k0);
        if (in_place) einst[i] = add64(mul64(einst[i], dima), sub[0]);
        for (i32 j = 0; j < na; ++j, ++out) {
            ptrb[out + 1] = add64(ptrb[out], nterms);
            const f64 v = a[j];
            for (i64 s = k0; s < k1; ++s, ++t) {
                subj[t] = esubj[s];
                cof[t] = v * ecof[s];
            }
        }
    }
    if (bfix.data == nullptr) return;
    for (i32 i = 0; i < ne; ++i) {
        const f64 b = ebfix[i];
        const i64 row = i64{i} * na;
        for (i32 j = 0; j < na; ++j) bfix[row + j] = b * a[j];
    }
}

// a-major coefficients of entry j: cof[pos + s] = a[j]·ecof[s], s < ennz.
void outer_entry_coefficients(CF64 a, F64 cof, CF64 ecof, int ennz, int j, long long pos) {
    const f64 v = ennz > 0 ? a[j] : 0.0;
    for (i32 s = 0; s < ennz; ++s) cof[add64(pos, s)] = v * ecof[s];
}

// a-major element pointers of entry j, result positions pos .. pos+nE-1;
// on the first call (pos = 0) the flat indexes dima·einst[i] + sub[j] go
// over einst.  Returns pos + nE.
long long outer_entry_elements(int dima, I64 einst, CI64 eptrb, int j, long long pos, I64 ptrb, CI32 sub) {
    const i32 ne = einst.n;
    if (ne < 1) return pos;
    const bool in_place = pos == 0;
    const i64 v = in_place ? i64{sub[j]} : 0;
    for (i32 i = 0; i < ne; ++i) {
        if (in_place) einst[i] = add64(mul64(dima, einst[i]), v);
        const i64 at = add64(pos, i);
        ptrb[add64(at, 1)] = add64(ptrb[at], sub64(eptrb[i + 1], eptrb[i]));
    }
    return add64(pos, ne);
}

// a-major constants: bfix[i·nE + s] = a[i]·ebfix[s], when bfix is given.
void outer_constants_entry_major(CF64 a, F64 bfix, CF64 ebfix, CI64 einst) {
    const i32 na = a.n, ne = einst.n;
    if (bfix.data == nullptr || na < 1) return;
    for (i32 i = 0; i < na; ++i) {
        const f64 v = a[i];
        const i64 row = i64{i} * ne;
        for (i32 s = 0; s < ne; ++s) bfix[row + s] = v * ebfix[s];
    }
}

// A vector of vsize variables times a, one term per element: the variable
// on the right (vright != 0, entry-major) or on the left (variable-major).
// A sparse a (dima != na) gives a sparse result with flat indexes in inst,
// formed in 32 bits.  ptrb[e+1] = e+1; ptrb[0] is the host's.
void outer_product_variables(CF64 a, F64 cof, int dima, I64 inst, I64 ptrb, CI32 sub, I64 subj, int vright,
                             int vsize) {
    const i32 na = a.n;
    const bool sparse = dima != na;
    i64 e = 0;
    auto put = [&](i32 i, i32 j, i32 flat) {
        ptrb[e + 1] = e + 1;
        subj[e] = j;
        cof[e] = a[i];
        if (sparse) inst[e] = flat;
        ++e;
    };
    if (vright != 0) {
        for (i32 i = 0; i < na; ++i) {
            const i32 row = sparse ? mul32(sub[i], vsize) : 0;
            for (i32 j = 0; j < vsize; ++j) put(i, j, add32(row, j));
        }
    } else {
        for (i32 j = 0; j < vsize; ++j) {
            const i32 row = mul32(j, dima);
            for (i32 i = 0; i < na; ++i) put(i, j, sparse ? add32(row, sub[i]) : 0);
        }
    }
}

}  // namespace
}  // namespace fragments::products

using namespace fragments::products;

FRAGMENTS_KERNEL(576, "OOOiOOOOOOOO", outer_product_element_major,
                 a, bfix, cof, dima, ebfix, ecof, einst, eptrb, esubj, ptrb, sub, subj);
FRAGMENTS_KERNEL(577, "OOOiiL", outer_entry_coefficients, a, cof, ecof, ennz, j, pos);
FRAGMENTS_KERNEL(578, "iOOiLOO", outer_entry_elements, dima, einst, eptrb, j, pos, ptrb, sub);
FRAGMENTS_KERNEL(579, "OOOO", outer_constants_entry_major, a, bfix, ebfix, einst);
FRAGMENTS_KERNEL(580, "OOiOOOOii", outer_product_variables, a, cof, dima, inst, ptrb, sub, subj, vright, vsize);
