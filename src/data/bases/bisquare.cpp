// Holds BISQUARE, BISQUBASISFUN (declared in data/bases/bisquare.hpp).

#include "data/bases/bisquare.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/fileio/units.hpp"
#include "core/text/edit_format.hpp"

namespace miv {

namespace {

constexpr i4 RES_LISTING_UNIT = 11;

// Rounds the quotient up, for a not negative and b positive: 13 points in steps of 3 give (13 + 2)
// / 3 = 5.
i8 ceil_div(i8 a, i8 b) { return (a + b - 1) / b; }

// Origin and count of the grid along one coordinate (minimum, mean, maximum).
void axis(wp lo, wp mean, wp hi, wp w, wp& origin, i8& count, i8& align) {
  // The mean falls on the grid, and index 1 lies at origin + w. With lo 0, mean 5, hi 10 and w 1,
  // rounding -5 - 2 puts the origin at -2, so the points start at -1.
  origin = mean + static_cast<wp>(std::llround((lo - mean) / w - 2.0)) * w;
  // Rounding can leave the first point more than one spacing below lo; one step up brings it back
  // between lo - w and lo.
  if (origin + w < lo - w) origin += w;
  // Counts up to the first point beyond hi: (10 + 2) / 1 + 2 = 14, and as -2 + 13 is already above
  // 10, the next line drops it to 13, whose point is 11.
  count = static_cast<i8>((hi - origin) / w + 2.0);
  if (origin + static_cast<wp>(count - 1) * w > hi) count -= 1;
  // Shares the spacings left over by the step-9 grid between both ends: 12 % 9 = 3 gives 8 - 1 =
  // 7, so the coarse points are 2 and 11. The result stays within 4 to 8.
  align = 8 - (((count - 1) % 9) / 2);
}

void print_axis(std::string_view name, wp lo, wp mean, wp hi, wp origin, i8 count, i8 align, wp w) {
  UNIT_WRITE(RES_LISTING_UNIT, " Bisquare design grid Min Mean Max of " + std::string(name) +
                                   format_text("(3F12.5)", {lo, mean, hi}));
  UNIT_WRITE(RES_LISTING_UNIT, format_text("(I4,A,2F12.5,A,F12.5)", {count, std::string_view(" points: "), origin + w,
                                                                      origin + 2.0 * w, std::string_view(" ... "),
                                                                      origin + static_cast<wp>(count) * w}));
  // 9 - align is the lowest index that gives a multiple of 9, and so of 3, once align is added.
  UNIT_WRITE(RES_LISTING_UNIT,
             format_text("(A,I4)", {std::string_view(" Step 3 and Step 9 grids coincide at base grid point"), 9 - align}));
}

// Rows 1 to 3 of column c, or false when the column is not there.
bool summary(const fmatrix<wp>& s, i8 c, wp& lo, wp& mean, wp& hi) {
  // The column numbers come from INTER, so they are checked against the table's bounds before any
  // element is read.
  if (!s.allocated() || s.rows() < 3 || c < s.clbound() || c > s.cubound()) return false;
  const i8 r = s.rlbound();
  lo = s(r, c);
  mean = s(r + 1, c);
  hi = s(r + 2, c);
  return true;
}

// The grid indices within `reach` spacings of coordinate t, in 1 ... n (one
// more on each side, the exact distance test deciding).
bool index_range(wp t, wp origin, wp w, wp reach, i8 n, i8& first, i8& last) {
  const wp c = (t - origin) / w;
  // A coordinate that is not finite reaches no grid point, and casting it to an integer would be
  // undefined.
  if (!std::isfinite(c)) return false;
  // Clamped as reals before the casts, since a point far off the grid could exceed the range of
  // i8. With c = 5.2, reach 1.5 and n = 13 the indices are 2 to 8.
  const wp lo = std::max(std::floor(c - reach) - 1.0, 1.0);
  const wp hi = std::min(std::ceil(c + reach) + 1.0, static_cast<wp>(n));
  if (lo > hi) return false;
  first = static_cast<i8>(lo);
  last = static_cast<i8>(hi);
  return true;
}

// The first index from `first` with (index + align) divisible by `step`.
i8 first_aligned(i8 first, i8 align, i8 step) {
  // With first 4, align 7 and step 3, 11 % 3 = 2, so the answer is 5.
  const i8 r = (first + align) % step;
  return r == 0 ? first : first + (step - r);
}

}  // namespace

// grid and total are assigned only after every check has passed; an error return leaves both as
// the caller had them.
void BISQUARE(ERROR_HANDLER& eh, bool print, std::string_view term_name, i8& total, const fmatrix<i8>& INTER,
              i8 k, const fmatrix<wp>& summaries, BISQUARE_GRID& grid) {
  MIV_ROUTINE(eh, "BISQUARE");
  if (print) {
    UNIT_WRITE(RES_LISTING_UNIT, "");
    UNIT_WRITE(RES_LISTING_UNIT, " Setup for model term " + std::string(term_name));
  }
  const i8 u = INTER(2, k), xcol = INTER(3, k) + 1, ycol = INTER(4, k);
  if (ycol < 1) {
    EHT_ADD_MESSAGE(eh, {.message = "Need X and Y coords for BISQUARE function", .etype = ETYPE_ERROR,
                         .ecode = ehc_invalid_input, .terminate = true});
    return;
  }
  wp mx = 0.0, ux = 0.0, Mx = 0.0, my = 0.0, uy = 0.0, My = 0.0;
  if (!summary(summaries, xcol, mx, ux, Mx) || !summary(summaries, ycol, my, uy, My)) {
    EHT_ADD_MESSAGE(eh, {.message = "Need X and Y coords for BISQUARE function", .etype = ETYPE_ERROR,
                         .ecode = ehc_invalid_input, .terminate = true});
    return;
  }
  wp v = static_cast<wp>(u);
  // Large counts come down by tens, 250 to 25; a count below 5, zero and negative ones included,
  // is replaced by 15.
  if (u >= 101)
    while (v > 100.0) v /= 10.0;
  if (v < 5.0) v = 15.0;
  // The ranges are added, so one spacing serves both axes and a single constant coordinate is
  // still accepted: ranges 10 and 10 with v = 20 give w = 1.
  const wp w = ((Mx - mx) + (My - my)) / v;
  // Written as a negation so that a NaN is refused as well.
  if (!(w > 0.0) || !std::isfinite(w)) {
    EHT_ADD_MESSAGE(eh, {.message = "X and Y coords of BISQUARE function do not vary", .etype = ETYPE_ERROR,
                         .ecode = ehc_invalid_input, .terminate = true});
    return;
  }
  BISQUARE_GRID g;
  g.w = w;
  axis(mx, ux, Mx, w, g.x0, g.nx, g.ax);
  axis(my, uy, My, w, g.y0, g.ny, g.ay);
  g.R1sq = (1.5 * w) * (1.5 * w);
  g.R2sq = (4.5 * w) * (4.5 * w);
  g.R3sq = (13.5 * w) * (13.5 * w);
  // Running totals, so c1 and c2 also serve as the offsets of levels 2 and 3: a 13 by 13 grid
  // gives 169, 194 and 198.
  g.c1 = g.nx * g.ny;
  g.c2 = g.c1 + ceil_div(g.nx, 3) * ceil_div(g.ny, 3);
  g.c3 = g.c2 + ceil_div(g.nx, 9) * ceil_div(g.ny, 9);
  grid = g;
  total = g.c3;
  if (!print) return;
  print_axis("X", mx, ux, Mx, g.x0, g.nx, g.ax, w);
  print_axis("Y", my, uy, My, g.y0, g.ny, g.ay, w);
  const auto sv = [](const char* t) { return std::string_view(t); };
  UNIT_WRITE(RES_LISTING_UNIT, format_text("(A,I4,A,I0,A,I0,A)", {sv(" There are therefore"), g.c1,
                                                                   sv(" Level 1 basis functions ("), g.nx, sv("x"),
                                                                   g.ny, sv(")")}));
  UNIT_WRITE(RES_LISTING_UNIT, format_text("(I26,A,I0,A,I0,A)", {g.c2 - g.c1, sv(" Level 2 basis functions ("),
                                                                  ceil_div(g.nx, 3), sv("x"), ceil_div(g.ny, 3),
                                                                  sv(")")}));
  UNIT_WRITE(RES_LISTING_UNIT, format_text("(I26,A,I0,A,I0,A,I5)", {g.c3 - g.c2, sv(" Level 3 basis functions ("),
                                                                     ceil_div(g.nx, 9), sv("x"), ceil_div(g.ny, 9),
                                                                     sv("); Total"), g.c3}));
}

void BISQUBASISFUN(ERROR_HANDLER& eh, wp x, wp y, BISQUARE_VALUES& out, const BISQUARE_GRID& g) {
  MIV_ROUTINE(eh, "BISQUBASISFUN");
  if (!out.values.allocated() || out.values.size() != g.c3 || out.values.lbound() != 1) {
    // The old positions must go with the old array: the new one starts at zero and may be shorter.
    out.written.clear();
    REALLOCATE_REAL_WP_1D(eh, out.values, {.new_size = g.c3, .fill = 0.0});
    if (eh.terminate) return;
  } else {
    // Only entries set by the last call can be nonzero, which holds as long as the caller changes
    // neither member between calls.
    for (const i8 p : out.written) out.values(p) = 0.0;
    out.written.clear();
  }
  if (g.c3 < 1 || !(g.w > 0.0)) return;

  struct LEVEL {
    wp reach, Rsq;
    i8 step, base, per_row;
  };
  const LEVEL levels[3] = {
      {1.5, g.R1sq, 1, 0, g.ny},
      {4.5, g.R2sq, 3, g.c1, ceil_div(g.ny, 3)},
      {13.5, g.R3sq, 9, g.c2, ceil_div(g.ny, 9)},
  };
  for (const LEVEL& L : levels) {
    i8 i1 = 0, i2 = 0, j1 = 0, j2 = 0;
    // Only this level is passed over, as the wider radius of a later one may still cover the
    // point.
    if (!index_range(x, g.x0, g.w, L.reach, g.nx, i1, i2) || !index_range(y, g.y0, g.w, L.reach, g.ny, j1, j2))
      continue;
    const i8 ax = L.step == 1 ? 0 : g.ax, ay = L.step == 1 ? 0 : g.ay;
    for (i8 i = first_aligned(i1, ax, L.step); i <= i2; i += L.step) {
      const wp dx = x - (g.x0 + static_cast<wp>(i) * g.w);
      for (i8 j = first_aligned(j1, ay, L.step); j <= j2; j += L.step) {
        const wp dy = y - (g.y0 + static_cast<wp>(j) * g.w);
        const wp D = dx * dx + dy * dy;
        // Drops the extra candidates that index_range lets through, and points exactly on the
        // radius, whose value would be 0 anyway.
        if (!(D < L.Rsq)) continue;
        const wp t = 1.0 - D / L.Rsq;
        // Aligned indices lie step apart, so the divisions number them consecutively, with y
        // running fastest. On the 13 by 13 grid, level 2 point (5, 8) gets 169 + 1 * 5 + 3 = 177.
        const i8 p = L.base + ((i - 1) / L.step) * L.per_row + ceil_div(j, L.step);
        // At level 1 with w = 1, D = 1 gives (1 - 1 / 2.25)^2, about 0.309.
        out.values(p) = t * t;
        out.written.push_back(p);
      }
    }
  }
}

}  // namespace miv
