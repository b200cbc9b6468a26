// Scattering a triplet matrix into row-major dense storage, shared by the
// kernels that write triplet values into dense tables.
#pragma once

#include "frame/frame.hpp"

namespace fragments::sparse {

// dense[ncols subi[k] + subj[k]] = val[k] for every entry k of subi, in
// increasing k: the later of two entries on one position stays, positions
// no entry names keep their contents, values are copied bit for bit.  The
// position is formed in 32 bits.  Linear: O(len(subi)).
inline void scatter_to_dense(int ncols, F64 dense, CI32 subi, CI32 subj, CF64 val) noexcept {
    for (i32 k = 0; k < subi.n; ++k) dense[add32(mul32(ncols, subi[k]), subj[k])] = val[k];
}

}  // namespace fragments::sparse
