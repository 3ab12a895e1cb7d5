// Numeric kinds and the special codes that run through the whole engine.
#pragma once

#include <cstdint>

namespace miv {

using i4 = std::int32_t;  // 4-byte integer
using i8 = std::int64_t;  // 8-byte integer
using wp = double;        // working precision real
using sp = float;         // single precision, for some binary files and marker matrices

// An integer that is not defined.
inline constexpr i8 I8_NOT_DEFINED = -987654;
// A kind that is not recognised.
inline constexpr i8 KIND_NOT_RECOGNISED = -999;
// A missing datum, and an unset real value.
inline constexpr wp MISSING_VALUE = -1e-37;

}  // namespace miv
