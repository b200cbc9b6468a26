// The maps that tie the model to the solver problem: the matrix variable
// tables (dimensions, the entry table and pointer chain of new solver
// matrices, the entry positions of model matrix variables and of lists of
// solver matrices), the variable map and the constraint map.
//
// The host sizes every array and passes every slot, count and value; no index
// is tested against an array's length.  Within a solver matrix of dimension d
// the lower-triangle entries are numbered column by column: (r, c), r >= c,
// lies at c*d - c(c-1)/2 + (r - c) from the matrix's first flat entry
// position.  -1 marks a free map slot.
#include "frame/frame.hpp"

namespace fragments::model {
namespace {

constexpr i32 kFree = -1;

// ------------------------------------------------------ matrix variable tables

// The solver matrices of model matrix variable var: res[k] = first + k for
// its natbarvarmap_num[var] matrices.  Linear in that count.
void solver_matrices_of(CI32 natbarvarmap_num, CI32 natbarvarmap_ptr, I32 res, int var) {
    const i32 n = natbarvarmap_num[var];
    const i32 first = natbarvarmap_ptr[var];
    for (i32 k = 0; k < n; ++k) res[k] = add32(first, k);
}

// The flat entry positions of model matrix variable var.  Its matrices are
// taken to share the first one's dimension d and to lie one after another,
// so the positions are num*d(d+1)/2 consecutive ones (a 32-bit count) from
// the first matrix's pointer.
void entry_positions_of(CI32 natbarvar_dim, CI64 natbarvar_ptr, CI32 natbarvarmap_num, CI32 natbarvarmap_ptr,
                        I64 res, int var) {
    const i32 m = natbarvarmap_ptr[var];
    const i32 d = natbarvar_dim[m];
    const i32 n = div32(mul32(mul32(natbarvarmap_num[var], d), add32(d, 1)), 2);
    const i64 first = natbarvar_ptr[m];
    for (i32 k = 0; k < n; ++k) res[k] = add64(first, k);
}

// natbarvar_dim[start + k] = d for the n new solver matrices.
void set_matrix_dimensions(int d, int n, I32 natbarvar_dim, int start) {
    for (i32 k = 0; k < n; ++k) natbarvar_dim[add32(start, k)] = d;
}

// Entry table and pointer chain of n new solver matrices of dimension d,
// barlen entries each.  The entries go from natbarvar_ptr[start]: for each
// (r, c) in column-packed order, entry (r, c) of every new matrix l at
// offset l*barlen.  The chain then runs from natbarvar_ptr[firstmat] in
// steps of barlen (also when d <= 0).  O(n d^2).
void build_entry_table(int barlen, int d, int firstmat, int n, I32 natbarvar_i, I32 natbarvar_idx,
                       I32 natbarvar_j, I64 natbarvar_ptr, int start) {
    i64 p = natbarvar_ptr[start];
    for (i32 c = 0; c < d; ++c) {
        for (i32 r = c; r < d; ++r) {
            for (i32 l = 0; l < n; ++l) {
                const i64 q = add64(p, mul64(l, barlen));
                natbarvar_idx[q] = add32(firstmat, l);
                natbarvar_i[q] = r;
                natbarvar_j[q] = c;
            }
            p = add64(p, 1);
        }
    }
    for (i32 l = 0; l < n; ++l) {
        const i32 m = add32(firstmat, l);
        natbarvar_ptr[add32(m, 1)] = add64(natbarvar_ptr[m], barlen);
    }
}

// Flat entry positions of groups x groupsize listed solver matrices, nentry
// per matrix: within a group the matrix varies fastest, then the entry
// offset, then the group.  O(groups * nentry * groupsize).
void entry_positions_of_matrices(CI32 barvaridx, int groups, int groupsize, CI64 natbarvar_ptr,
                                 I64 nativeidxs, int nentry) {
    i32 o = 0;
    for (i32 g = 0; g < groups; ++g) {
        const i32 group = mul32(g, groupsize);
        for (i32 e = 0; e < nentry; ++e) {
            for (i32 k = 0; k < groupsize; ++k) {
                nativeidxs[o] = add64(natbarvar_ptr[barvaridx[add32(group, k)]], e);
                o = add32(o, 1);
            }
        }
    }
}

// ------------------------------------------------------------- variable map

// Free the map slots [slotstart, slotend) of one map array.
void free_slots(I32 map, int slotend, int slotstart) {
    for (i32 k = slotstart; k < slotend; ++k) map[k] = kFree;
}

// Free the first nvar variable map slots, block and owner alike.
void reset_variable_map(I32 natvarmap_blockid, I32 natvarmap_idx, int nvar) {
    for (i32 k = 0; k < nvar; ++k) {
        natvarmap_blockid[k] = kFree;
        natvarmap_idx[k] = kFree;
    }
}

// natvarmap_idx[nativeidxs[k]] = owner for the num listed variables.
void assign_owner(CI32 nativeidxs, I32 natvarmap_idx, int num, int owner) {
    for (i32 k = 0; k < num; ++k) natvarmap_idx[nativeidxs[k]] = owner;
}

// ----------------------------------------------------------- constraint map

// Register the n rows nativeidxs[k] as constraint block blockid: slack link
// slackidxs[k] + 1 (widened first, so -1 gives a plain row), the block
// number, and the row's position k in the list, in three passes.
void register_block_with_slacks(int blockid, int n, I32 natconmap_blockid, I32 natconmap_idx,
                                I64 natconmap_slackidx, CI32 nativeidxs, CI32 slackidxs) {
    for (i32 k = 0; k < n; ++k) natconmap_slackidx[nativeidxs[k]] = add64(slackidxs[k], 1);
    for (i32 k = 0; k < n; ++k) natconmap_blockid[nativeidxs[k]] = blockid;
    for (i32 k = 0; k < n; ++k) natconmap_idx[nativeidxs[k]] = k;
}

// Register the num rows nativeidxs[k] as plain rows with the value idxval.
void register_plain_rows(int idxval, I32 natconmap_idx, I64 natconmap_slackidx, CI32 nativeidxs, int num) {
    for (i32 k = 0; k < num; ++k) {
        const i32 c = nativeidxs[k];
        natconmap_idx[c] = idxval;
        natconmap_slackidx[c] = 0;
    }
}

// Release the num rows nidxs[k]: free their slots, clear the slack link, and
// give up a non-empty coded run by moving its begin up to its end, lowering
// the live entry count by the run's length.  Returns the count.
int release_constraints(I32 natconmap_blockid, I32 natconmap_coderowptrb, CI32 natconmap_coderowptre,
                        I32 natconmap_idx, int natconmap_nlive, I64 natconmap_slackidx, CI32 nidxs, int num) {
    i32 live = natconmap_nlive;
    for (i32 k = 0; k < num; ++k) {
        const i32 c = nidxs[k];
        natconmap_blockid[c] = kFree;
        natconmap_idx[c] = kFree;
        natconmap_slackidx[c] = 0;
        if (natconmap_coderowptrb[c] < natconmap_coderowptre[c]) {
            live = sub32(live, sub32(natconmap_coderowptre[c], natconmap_coderowptrb[c]));
            natconmap_coderowptrb[c] = natconmap_coderowptre[c];
        }
    }
    return live;
}

}  // namespace
}  // namespace fragments::model

using namespace fragments;
using namespace fragments::model;

FRAGMENTS_KERNEL(0, "OOOi", solver_matrices_of, natbarvarmap_num, natbarvarmap_ptr, res, var);
FRAGMENTS_KERNEL(1, "OOOOOi", entry_positions_of,
                 natbarvar_dim, natbarvar_ptr, natbarvarmap_num, natbarvarmap_ptr, res, var);
FRAGMENTS_KERNEL(2, "iiOi", set_matrix_dimensions, d, n, natbarvar_dim, start);
FRAGMENTS_KERNEL(3, "iiiiOOOOi", build_entry_table,
                 barlen, d, firstmat, n, natbarvar_i, natbarvar_idx, natbarvar_j, natbarvar_ptr, start);
FRAGMENTS_KERNEL(4, "Oii", free_slots, natvarmap_idx, slotend, slotstart);
FRAGMENTS_KERNEL(5, "Oii", free_slots, natconmap_idx, slotend, slotstart);
FRAGMENTS_KERNEL(41, "OOOOiOOi", release_constraints,
                 natconmap_blockid, natconmap_coderowptrb, natconmap_coderowptre, natconmap_idx, natconmap_nlive,
                 natconmap_slackidx, nidxs, num);
FRAGMENTS_KERNEL(42, "OOi", reset_variable_map, natvarmap_blockid, natvarmap_idx, nvar);
FRAGMENTS_KERNEL(45, "OOii", assign_owner, nativeidxs, natvarmap_idx, num, owner);
FRAGMENTS_KERNEL_BIND(50, "iOOi", (int n, CI32 nativeidxs, I32 natvarmap_idx, int owner),
                      assign_owner(nativeidxs, natvarmap_idx, n, owner));
FRAGMENTS_KERNEL(59, "OOii", assign_owner, nativeidxs, natvarmap_idx, num, owner);
FRAGMENTS_KERNEL(62, "OiiOOi", entry_positions_of_matrices,
                 barvaridx, groups, groupsize, natbarvar_ptr, nativeidxs, nentry);
FRAGMENTS_KERNEL(69, "iOOOi", register_plain_rows, idxval, natconmap_idx, natconmap_slackidx, nativeidxs, num);
// The same for a list of slack variables.
FRAGMENTS_KERNEL_BIND(97, "iOiO", (int n, I32 natvarmap_idx, int owner, CI32 slackidxs),
                      assign_owner(slackidxs, natvarmap_idx, n, owner));
FRAGMENTS_KERNEL(99, "iiOOOOO", register_block_with_slacks,
                 blockid, n, natconmap_blockid, natconmap_idx, natconmap_slackidx, nativeidxs, slackidxs);
FRAGMENTS_KERNEL_BIND(107, "iiOOO", (int idxval, int n, I32 natconmap_idx, I64 natconmap_slackidx, CI32 nativeidxs),
                      register_plain_rows(idxval, natconmap_idx, natconmap_slackidx, nativeidxs, n));
