// Fill markers: values written into room that no kernel of this module reads
// or compares afterwards.  They are left for the host, for which a slot that
// still holds one was never written by the build that owns it.
#pragma once

#include "frame/array.hpp"

namespace fragments::common {

// int32 room: the int32 fill kernel, and the simplifier's node opcode slots
// that no node takes.
inline constexpr i32 kUnsetInt32 = -9999;

// int64 room: the int64 fill kernel.
inline constexpr i64 kUnsetInt64 = -999;

}  // namespace fragments::common
