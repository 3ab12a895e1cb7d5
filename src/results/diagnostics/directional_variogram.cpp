// Directional sample variogram: DIRECTIONAL_VARIOGRAM

#include "results/diagnostics/directional_variogram.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "core/fileio/unit_formatted.hpp"
#include "core/fileio/units.hpp"
#include "engine/fit/fit_state.hpp"
#include "model/parameters/variance_structures.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

namespace {

// Sorts the pairs of present values by the distance between their points and, with two
// coordinates, by the slope of the line joining them, and sums the squared differences per cell.
// The first overload does this in the fixed arrays N and G, then turns G in place from sums into
// semivariances, which both the table and the character plot read, so that step must come before
// them. The second overload takes points and residuals from the fitting state, checks that their
// sizes agree and hands them on.
constexpr wp MISSING = -1e-37;
constexpr i8 SECTORS = 8, CLASSES = 13, LINES = 35, WIDTH = 78;

// The single-precision value of a decimal bound, widened.
constexpr wp single(double x) { return static_cast<wp>(static_cast<float>(x)); }

// Direction sector (1 ... S) of a pair with slope q.
i8 sector(i8 S, wp q) {
  // The absolute value catches steep lines of either sign; what falls through the tests is nearly
  // flat and takes the last sector. With S = 4, a slope of 1 lies between 0.42 and 2.42 and gives
  // sector 3, printed as 45 degrees.
  const wp a = std::abs(q);
  if (S == 4) {
    if (q >= single(-2.42) && q < single(-0.42)) return 1;
    if (a > single(2.42)) return 2;
    if (q > single(0.42) && q <= single(2.42)) return 3;
    return 4;
  }
  if (S == 6) {
    if (q >= -1.0 && q <= single(-0.268)) return 1;
    if (q >= single(-3.732) && q < -1.0) return 2;
    if (a > single(3.732)) return 3;
    if (q > 1.0 && q <= single(3.732)) return 4;
    if (q > single(0.268) && q <= 1.0) return 5;
    return 6;
  }
  if (q > single(-0.67) && q <= single(-0.2)) return 1;
  if (q > -1.5 && q <= single(-0.67)) return 2;
  if (q >= -5.0 && q <= -1.5) return 3;
  if (a > 5.0) return 4;
  if (q > 1.5 && q <= 5.0) return 5;
  if (q > single(0.67) && q <= 1.5) return 6;
  if (q > single(0.2) && q <= single(0.67)) return 7;
  return 8;
}

}  // namespace

void DIRECTIONAL_VARIOGRAM(i8 number, const wp* X, i8 n, i8 dim, const wp* v, i4 unit, bool /*unused*/,
                           std::string_view label, i8 direction, i8 label_length) {
  UNIT_WRITE(unit, "");
  if (number >= 1) {
    UNIT_WRITE_FORMATTED(unit, "(' Spatial variogram for section ',I3)", {number});
  } else {
    const std::size_t len = static_cast<std::size_t>(std::clamp<i8>(label_length, 0, static_cast<i8>(label.size())));
    UNIT_WRITE(unit, " Spatial variogram for " + std::string(label.substr(0, len)));
  }
  // Without two coordinates there is no direction, so one sector takes all the pairs.
  const i8 S = dim != 2 ? 1 : (direction <= 5 ? 4 : (direction <= 7 ? 6 : 8));

  // Mean square of the values present.
  wp ss = 0.0;
  i8 present = 0;
  for (i8 k = 0; k < n; ++k)
    if (v[k] != MISSING) {
      ss += v[k] * v[k];
      ++present;
    }
  // Taken about zero, not about the mean of the values.
  const wp ms = present > 0 ? ss / static_cast<wp>(present) : 0.0;

  // Counts and sums by sector and class (s - 1, c).
  std::array<std::array<i8, CLASSES>, SECTORS> N{};
  std::array<std::array<wp, CLASSES>, SECTORS> G{};
  auto x = [X, dim](i8 k, i8 d) { return X[d - 1 + dim * (k - 1)]; };
  if (n > 1 && (dim == 1 || dim == 2)) {
    wp r = 0.0;
    for (i8 d = 1; d <= dim; ++d) {
      wp lo = x(1, d), hi = x(1, d);
      for (i8 k = 2; k <= n; ++k) {
        lo = std::min(lo, x(k, d));
        hi = std::max(hi, x(k, d));
      }
      // The larger coordinate extent sets the scale, so a diagonal distance can exceed r.
      r = std::max(r, hi - lo);
    }
    // All points at one place (r = 0): no distance classes, no pair.
    if (r > 0.0) {
      // With one coordinate the longest lag gives 11.988 and lands in class 11. For r = 100 a lag
      // of 30 gives 3.596, so class 3.
      const wp f = (dim == 1 ? single(11.988) : 12.0) / r;
      for (i8 i = 1; i < n; ++i) {
        if (v[i - 1] == MISSING) continue;
        for (i8 k = i + 1; k <= n; ++k) {
          if (v[k - 1] == MISSING) continue;
          const wp dv = v[i - 1] - v[k - 1];
          i8 s = 1, c = 0;
          if (dim == 1) {
            c = static_cast<i8>(std::abs(x(i, 1) - x(k, 1)) * f);
          } else {
            const wp dx = x(i, 1) - x(k, 1), dy = x(i, 2) - x(k, 2);
            // Opposite corners of a square give about 16.97; the cap at 12 keeps the index inside
            // N and G.
            c = std::min<i8>(static_cast<i8>(std::sqrt(dx * dx + dy * dy) * f), 12);
            // Equal first coordinates would divide by zero; the slope 1000 puts such a pair in the
            // 90 degree sector whether S is 4, 6 or 8.
            s = sector(S, x(i, 1) == x(k, 1) ? 1000.0 : dy / dx);
          }
          c = std::min<i8>(c, 12);
          ++N[static_cast<std::size_t>(s - 1)][static_cast<std::size_t>(c)];
          G[static_cast<std::size_t>(s - 1)][static_cast<std::size_t>(c)] += dv * dv;
        }
      }
    }
  }

  // Semivariances, and the mark of class 0 in column 1.
  std::vector<std::string> plot(LINES, std::string(WIDTH, ' '));
  auto line_of = [](wp y) { return static_cast<i8>(std::min<wp>(std::floor(y + 1.0), LINES)); };
  for (i8 s = 1; s <= S; ++s) {
    auto& g = G[static_cast<std::size_t>(s - 1)];
    const auto& cnt = N[static_cast<std::size_t>(s - 1)];
    for (i8 c = 0; c < CLASSES; ++c) {
      const std::size_t cc = static_cast<std::size_t>(c);
      g[cc] = cnt[cc] > 0 ? 0.5 * g[cc] / static_cast<wp>(cnt[cc]) : (c == 0 ? 0.0 : -1.0);
    }
    plot[static_cast<std::size_t>(line_of(g[0] / 3.0) - 1)][0] = static_cast<char>('6' - (s - 1));
  }

  // The table.
  static constexpr std::array<i8, 4> angles4{135, 90, 45, 0};
  static constexpr std::array<i8, 6> angles6{150, 120, 90, 60, 30, 0};
  static constexpr std::array<i8, 8> angles8{157, 135, 112, 90, 68, 45, 22, 0};
  for (i8 s = 1; s <= S; ++s) {
    const std::size_t k = static_cast<std::size_t>(s - 1);
    const i8 angle = S == 4 ? angles4[k] : (S == 6 ? angles6[k] : (S == 8 ? angles8[k] : 0));
    std::vector<FORMAT_VALUE> row{angle};
    for (i8 c = 0; c < CLASSES; ++c) {
      const wp g = std::max<wp>(G[k][static_cast<std::size_t>(c)], 0.0);
      row.emplace_back(ms > 0.0 ? 100.0 * g / ms : 0.0);
    }
    UNIT_WRITE_FORMATTED(unit, EDIT_FORMAT("(I4,13F7.1)"), row);
    std::vector<FORMAT_VALUE> counts(N[k].begin(), N[k].end());
    UNIT_WRITE_FORMATTED(unit, EDIT_FORMAT("(2X,13I7)"), counts);
  }

  // The plot: digits of the sectors at their classes' columns.
  wp top = 0.0;
  for (const auto& g : G)
    for (wp y : g) top = std::max(top, y);
  const wp b = 0.03 * top;
  for (i8 s = 1; s <= S; ++s)
    for (i8 c = 0; c < CLASSES; ++c) {
      const wp g = G[static_cast<std::size_t>(s - 1)][static_cast<std::size_t>(c)];
      if (g < 0.0) continue;
      // b is 0 when no semivariance is positive; the division is then avoided and the zeros go to
      // the top line.
      const i8 line = b > 0.0 ? line_of(g / b) : LINES;
      // Index 0 is kept for the class 0 mark. Through s / 2 the sectors 2 and 3, 4 and 5, 6 and 7
      // share a column, so on the same line the later digit replaces the earlier. The furthest
      // index is 1 + 72 + 4 = 77, the last one of WIDTH.
      plot[static_cast<std::size_t>(line - 1)][static_cast<std::size_t>(1 + 6 * c + s / 2)] =
          static_cast<char>('0' + s);
    }
  bool started = false;
  for (i8 L = LINES; L >= 1; --L) {
    const std::string& text = plot[static_cast<std::size_t>(L - 1)];
    // Blank lines above the highest mark are dropped; those below it are kept so that the scale
    // stays even.
    started = started || text.find_first_not_of(' ') != std::string::npos;
    if (started) UNIT_WRITE_FORMATTED(unit, "(I5,1X,A)", {3 * L - 1, std::string_view(text)});
  }
  UNIT_WRITE(unit, S == 4   ? " Angles: 135  90  45  0"
                   : S == 6 ? " Angles:  150  120   90   60   30   0"
                            : " Angles: 157  135  112  90  68  45  22  0");
}

void DIRECTIONAL_VARIOGRAM(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  MIV_ROUTINE(eh, "DIRECTIONAL_VARIOGRAM");
  const AIWORK_STATE::SECTION& sec = st.section;
  const AINV_MTXS& known = st.cx.known;
  const fmatrix<wp>& residuals = st.fit.RESIDUALS;
  // A section without a usable coordinate entry is no error: it just gets no variogram.
  if (sec.coordinates < 1 || sec.coordinates > known.MUSED) return;
  const AINV_MTX& points = known.entry(sec.coordinates);
  const i8 n = points.nrow, dim = points.nnz;
  // The section's residuals and the entry's coordinates must cover its points.
  if (n < 1 || !residuals.allocated() || sec.offset + n > residuals.rows() || !points.AINV.allocated() ||
      points.AINV.size() < n * dim) {
    EHT_ADD_MESSAGE(eh, {.message = "the coordinates of residual section " + std::to_string(sec.s) +
                                    " do not match its residuals",
                         .etype = ETYPE_INTERNAL});
    return;
  }
  // The residuals go as a bare pointer to row offset + 1 of column 1, so the size test above is
  // what keeps the n reads inside the matrix.
  DIRECTIONAL_VARIOGRAM(sec.s, points.AINV.span().data(), n, dim, &residuals(sec.offset + 1, 1), UNIT_RESIDUAL_LISTING,
                        false, sec.label, 0, static_cast<i8>(sec.label.size()));
}

}  // namespace miv
