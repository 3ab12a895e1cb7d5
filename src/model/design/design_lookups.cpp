// Holds GET_MARKER_VALUE, FIELD_LEVEL_NUMBER, FIND_REAL_IN_SORTED_LIST, AIHELM.

#include "model/design/design_lookups.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace miv {

namespace {
constexpr wp LIST_TOLERANCE = 1e-7;
}

wp GET_MARKER_VALUE(i8 i, i8 j, const MARKER_DATA& md) {
  if (i < 1 || i > md.ids || j < 1 || j > md.markers) return MISSING_VALUE;
  if (md.smode == 32) {
    if (j > md.codes.rows() || i > md.codes.columns()) return MISSING_VALUE;
    return MDT_GET_VALUE(md, j, i);
  }
  const i8 d = md.per_word, b = md.smode;
  if (d < 1 || b < 1 || b > 64) return MISSING_VALUE;
  const i8 w = (j + d - 1) / d;
  if (w > md.codes.rows() || i > md.codes.columns()) return MISSING_VALUE;
  const i8 shift = (j % d) * b;
  if (shift >= 64) return MISSING_VALUE;
  std::uint64_t code = static_cast<std::uint64_t>(md.codes(w, i)) >> shift;
  if (b < 64) code &= (std::uint64_t{1} << b) - 1;
  if (code >= static_cast<std::uint64_t>(md.levels < 0 ? 0 : md.levels)) return MISSING_VALUE;
  const sp v = static_cast<sp>(code) * md.step;
  return static_cast<wp>(v) - 1.0;
}

i8 FIELD_LEVEL_NUMBER(wp x, std::span<const wp> table, i8 n) {
  // trunc(x) lies in 1 ... n exactly when 1 <= x < n + 1.
  if (!(x >= 1.0 && x < static_cast<wp>(n) + 1.0)) return 0;
  const i8 k = static_cast<i8>(x);
  if (k > static_cast<i8>(table.size())) return 0;
  const wp v = table[static_cast<std::size_t>(k - 1)];
  if (!std::isfinite(v) || std::fabs(v) > 9.0e18) return 0;
  return static_cast<i8>(std::llround(v));
}

i8 FIND_REAL_IN_SORTED_LIST(wp x, std::span<const wp> list, i8 n) {
  if (n == 0) return 0;
  const auto at = [&](i8 i) { return list[static_cast<std::size_t>(i - 1)]; };
  const auto match = [&](i8 i) { return std::fabs(at(i) - x) < LIST_TOLERANCE; };
  if (n <= 8) {
    const i8 m = std::min<i8>(std::llabs(n), static_cast<i8>(list.size()));
    for (i8 i = 1; i <= m; ++i)
      if (match(i)) return i;
    return 0;
  }
  if (n > static_cast<i8>(list.size())) n = static_cast<i8>(list.size());
  if (x < at(1) - LIST_TOLERANCE || x > at(n) + LIST_TOLERANCE) return 0;
  if (match(n)) return n;
  // The first entry not below x by the tolerance: every entry before it is
  // below x and fails, and when it fails too it lies above x, where an upward
  // scan gives up.
  i8 lo = 1, hi = n;  // answer in lo ... hi; entry n is known to qualify
  while (lo < hi) {
    const i8 mid = lo + (hi - lo) / 2;
    if (at(mid) - x > -LIST_TOLERANCE)
      hi = mid;
    else
      lo = mid + 1;
  }
  return match(lo) ? lo : 0;
}

void AIHELM(ERROR_HANDLER& eh, DESIGN_MTX& dm, i8 c, i8 r, wp x, i8 offset) {
  MIV_ROUTINE(eh, "AIHELM");
  if (x == 0.0 || c < 1) return;
  if (c > 1) {
    DMT_ADD_VALUE(dm, eh, static_cast<wp>(c - 1) * x, c - 1, offset);
    if (eh.terminate) return;
  }
  DMT_ADD_CONSTANT_RUN(dm, eh, -x, c, r, offset);
}

}  // namespace miv
