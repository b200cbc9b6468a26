// Runs given by a pointer piece: entry k of a piece of pointers owns the
// positions [pointers[k], pointers[k + 1]) -- an element its terms, a term
// its atoms, a node its children.  Every family reads a run's bounds here.
#pragma once

#include "frame/array.hpp"

namespace fragments::common {

// The positions [first, last) of one run.
struct Run {
    i32 first, last;
};

// The run of entry k: pointers[k] then pointers[k + 1], read in that order.
template <class T>
inline Run run_of(Piece<T> pointers, i32 k) noexcept {
    return {pointers[k], pointers[add32(k, 1)]};
}

}  // namespace fragments::common
