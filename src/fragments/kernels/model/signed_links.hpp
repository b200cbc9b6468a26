// How the model's signed indexes name solver objects.
//
// A signed variable index v names native variable v when v >= 0 and flat
// entry position -v-1 of a solver matrix when v < 0.  A slack link k names
// slack variable k-1 when k > 0 and flat entry position -k-1 when k < 0.
// -v-1 is the bitwise complement, which cannot overflow.
#pragma once

#include "frame/array.hpp"

namespace fragments::model {

// The flat entry position that a negative signed variable index or slack
// link names.
constexpr i64 entry_position(i64 v) noexcept { return ~v; }

// The native slack variable that a positive slack link names.
constexpr i64 slack_variable(i64 k) noexcept { return k - 1; }

}  // namespace fragments::model
