// Spatial diagnostics of a two-dimensional section: AUTO2D

#include "results/diagnostics/spatial_diagnostics.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/ftext.hpp"
#include "core/fileio/unit_formatted.hpp"
#include "core/fileio/units.hpp"
#include "core/text/edit_format.hpp"
#include "core/text/value_to_text.hpp"
#include "engine/fit/fit_state.hpp"
#include "model/parameters/variance_structures.hpp"
#include "results/diagnostics/sample_variogram.hpp"

namespace miv {

namespace {

// Compared exactly, so a missing cell must hold this very value; one that has been scaled or
// rounded counts as present.
constexpr wp MISSING = -1e-37;
// Eleven classes from most negative to most positive; the sixth, a blank, is the class around
// zero.
constexpr std::string_view SYMBOLS = "<LOo- +xXH>";
// Most symbols a plot line holds between its bars.
constexpr i8 WIDTH = 75;
// Rounded to single precision before widening, so thresholds built from it differ slightly from
// those using a plain 3.3.
const wp OUTLIER = static_cast<wp>(3.3f);

// The residual line: " Residual [section  s, column i (of W), row j (of S)] is  v.vv SD".
std::string residual_text(i8 section, i8 i, i8 W, i8 j, i8 S, wp v) {
  static const EDIT_FORMAT format(
      "(' Residual [section',I3,', column ',I0,' (of ',I0,'), row ',I0,' (of ',I0,')] is',F6.2,' SD')");
  const std::vector<std::string> lines = format.write_lines({section, i, W, j, S, v});
  return lines.empty() ? std::string() : lines.front();
}

}  // namespace

void AUTO2D(ERROR_HANDLER& eh, const AUTO2D_ARGS& a) {
  MIV_ROUTINE(eh, "AUTO2D");
  const i8 S = a.nrows, W = a.ncols, N = S * W;
  UNIT_WRITE(a.unit, "");
  UNIT_WRITE_FORMATTED(a.unit, "(A,A,2I5)", {" Spatial diagnostic statistics of ", a.label, S, W});
  // A grid of four cells or fewer gets its title alone.
  if (N <= 4) return;
  // Every later step indexes the grid without a check, so a short one must stop here.
  if (static_cast<i8>(a.R.size()) < N) {
    EHT_ADD_MESSAGE(eh, {.message = "the residual grid holds fewer values than its rows and columns", .etype = ETYPE_INTERNAL});
    return;
  }
  // The column index i runs fastest: with W = 4, R(2, 3) is a.R[1 + 4 * 2] = a.R[9].
  auto R = [&](i8 i, i8 j) { return a.R[static_cast<std::size_t>(i - 1 + W * (j - 1))]; };
  auto present = [](wp x) { return x != MISSING; };

  // sd, or the root mean square of the present residuals for a variance of
  // exactly 1; without a positive sd nothing can be scaled.
  wp sd = a.variance > 0.0 ? std::sqrt(a.variance) : 0.0;
  if (a.variance == 1.0) {
    wp ss = 0.0;
    i8 n = 0;
    for (wp x : a.R.first(static_cast<std::size_t>(N)))
      if (present(x)) ss += x * x, ++n;
    // With no residual present sd stays 0 and the next test ends the routine.
    sd = n > 0 ? std::sqrt(ss / static_cast<wp>(n)) : 0.0;
  }
  // Written as a negation so that a NaN also stops here, before sd is used as a divisor.
  if (!(sd > 0.0) || !std::isfinite(sd)) return;

  if (std::max(S, W) <= 9999) {
    S2DSVG(eh, a.label, a.R.first(static_cast<std::size_t>(N)), S, W, sd, a.unit, a.variogram_print, a.signed_lags,
           MISSING);
    // Only a terminating error stops the diagnostics; after a lesser one the remaining tables are
    // still written.
    if (eh.terminate) return;
  }

  // Gross residuals.
  if (W >= 2 && S >= 2 && S + W <= 10000 && a.df >= S + W)
    for (i8 i = 1; i <= W; ++i)
      for (i8 j = 1; j <= S; ++j)
        if (present(R(i, j)) && std::abs(R(i, j)) / sd > 4.5)
          UNIT_WRITE(a.unit, residual_text(a.section, i, W, j, S, std::abs(R(i, j)) / sd));

  // Mean, lag ranges and the autocorrelations over present pairs.
  wp sum = 0.0;
  i8 count = 0;
  for (wp x : a.R.first(static_cast<std::size_t>(N)))
    if (present(x)) sum += x, ++count;
  const wp m = count > 0 ? sum / static_cast<wp>(count) : 0.0;
  // Number of row lags, 0 to Rl - 1: a third of the rows but at least 3, capped by S and half of
  // lag_limit. S = 30 with limit 12 gives min(10, 30, 6) = 6.
  const i8 Rl = std::min({S / 3 >= 4 ? S / 3 : 3, S, a.lag_limit / 2});
  // Number of column lags, 0 to Zc - 1, by the same rule with a cap of 10: W = 8 gives 3, W = 2
  // gives 2.
  const i8 Zc = std::min({W / 3 >= 4 ? W / 3 : 3, W, i8{10}});
  const wp se = std::sqrt(1.0 / static_cast<wp>(std::max<i8>(a.df, 1)));
  // Positions 1 to L hold row lags -(Rl - 1) to Rl - 1, with lag 0 at position Rl.
  const i8 L = 2 * Rl - 1;
  std::vector<wp> A;
  if (L < 1 || Zc < 1 || !try_allocate_elements(A, L * Zc)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = std::max<i8>(L * Zc, 0), .location = 2});
    return;
  }
  auto acf = [&](i8 position, i8 column) -> wp& { return A[static_cast<std::size_t>(position - 1 + L * (column - 1))]; };
  wp C0 = 0.0;
  // Both loops must start at 0: the first pass sets C0, by which each autocorrelation is divided.
  for (i8 c = 0; c < Zc; ++c)
    for (i8 r = 0; r < Rl; ++r) {
      // P pairs cells whose row and column lags have the same sign, Q those with opposite signs. A
      // pair counts only when both cells are present.
      wp P = 0.0, Q = 0.0;
      for (i8 i = 1; i <= W - c; ++i)
        for (i8 j = 1; j <= S - r; ++j) {
          const wp x = R(i, j), y = R(i + c, j + r);
          if (present(x) && present(y)) P += (x - m) * (y - m);
          const wp u = R(i, j + r), v = R(i + c, j);
          if (present(u) && present(v)) Q += (u - m) * (v - m);
        }
      // C0 is the sum of squared deviations from the mean. Zero means no variation or no present
      // residual, and nothing can be divided by it.
      if (c == 0 && r == 0) {
        C0 = P;
        if (C0 == 0.0) return;
      }
      // P goes to the right of position Rl and Q to the left. For r = 0 both write the same
      // position, with equal sums. The sums are not divided by their pair counts, so longer lags,
      // having fewer pairs, tend to smaller values.
      acf(Rl + r, c + 1) = P / C0;
      acf(Rl - r, c + 1) = Q / C0;
    }

  if (a.print >= 0) {
    UNIT_WRITE(a.unit, "  Residual Plot   and    Autocorrelations");
    UNIT_WRITE_FORMATTED(a.unit, "('   <LOo- +xXH>  [se',F8.3,']')", {se});
    auto symbol = [&](wp x) {
      if (!present(x)) return ' ';
      // Classes are half an sd wide: x = sd gives 8.5, so class 8, 'x'; x = -sd gives 4.5, class
      // 4, 'o'. The clamp puts larger values in the end classes. A missing cell and one near zero
      // both print as a blank.
      const i8 k = std::clamp<i8>(static_cast<i8>(2.0 * x / sd + 6.5), 1, 11);
      return SYMBOLS[static_cast<std::size_t>(k - 1)];
    };
    // Transposing puts the longer side across the page: each line is then a grid column, otherwise
    // a grid row.
    const bool transposed = S <= WIDTH && S > W;
    const i8 lines = transposed ? W : S, across = transposed ? S : W;
    const i8 w = std::min(across, WIDTH);
    // Each autocorrelation takes 7 characters. With L = 5 the table fits beside plots up to 41
    // wide; with L = 11 it never does and is printed separately below.
    const bool side = w + 7 * L < 77;
    if (S <= WIDTH) {
      static const EDIT_FORMAT beside("(A,I4,11F7.3)");
      for (i8 l = 1; l <= lines; ++l) {
        std::string text = "  |";
        for (i8 k = 1; k <= w; ++k) text += symbol(transposed ? R(l, k) : R(k, l));
        text += '|';
        // Line l carries column lag l - 1, because the printed number counts from 1.
        if (side && l <= Zc) {
          std::vector<FORMAT_VALUE> v{std::string_view(text), l};
          for (i8 p = 1; p <= L; ++p) v.emplace_back(acf(p, l));
          UNIT_WRITE_FORMATTED(a.unit, beside, v);
        } else {
          UNIT_WRITE(a.unit, text);
        }
      }
    } else if (W == 1) {
      // A single long column is folded into k + 1 lines of nearly equal length: N = 160 gives k =
      // 2 and per = 54, so lines of 54, 54 and 52 symbols.
      const i8 k = (N - 1) / WIDTH;
      const i8 per = (N + k) / (k + 1);
      for (i8 first = 1; first <= N; first += per) {
        std::string text = "  |";
        for (i8 p = first; p <= std::min(N, first + per - 1); ++p) text += symbol(R(1, p));
        UNIT_WRITE(a.unit, text + "|");
      }
    } else {
      const i8 s = std::min(W, S), g = std::max(W, S);
      // As many strips of s symbols and a bar as fit across the page: s = 10 gives 76 / 11 = 6
      // strips. With g = 100, t is then 99 / 6 + 1 = 17 lines.
      const i8 nb = (std::max(s, WIDTH) + 1) / (s + 1);
      const i8 t = (g - 1) / nb + 1;
      for (i8 l = 1; l <= t; ++l) {
        std::string text = "  |";
        // Neighbouring strips are t apart in index, so the long side reads down one strip and on
        // at the top of the next. The test on g leaves the last strip short.
        for (i8 b = 0, index = l; b < nb && index <= g; ++b, index += t) {
          for (i8 k = 1; k <= s; ++k) text += symbol(W < S ? R(k, index) : R(index, k));
          text += '|';
        }
        UNIT_WRITE(a.unit, text);
      }
    }
    if (!side) {
      static const EDIT_FORMAT separate("(I4,12F6.2)");
      // With row lag 0 alone, the column lags share one line; otherwise each column lag gets its
      // own.
      if (L == 1) {
        std::vector<FORMAT_VALUE> v{i8{1}};
        for (i8 k = 1; k <= Zc; ++k) v.emplace_back(acf(1, k));
        UNIT_WRITE_FORMATTED(a.unit, separate, v);
      } else if (W > 0) {
        for (i8 k = 1; k <= Zc; ++k) {
          std::vector<FORMAT_VALUE> v{k};
          for (i8 p = 1; p <= L; ++p) v.emplace_back(acf(p, k));
          UNIT_WRITE_FORMATTED(a.unit, separate, v);
        }
      }
    }
  }
  // Releases the autocorrelations, which are not needed past this point.
  A = {};
  if (a.print < 0) return;

  // Percentages of sigma.
  UNIT_WRITE(a.unit, "");
  UNIT_WRITE_FORMATTED(a.unit, "('   Residuals [Percentage of sigma = ',G11.4,']')", {sd});
  static const EDIT_FORMAT percentages("(1X,25I5)");
  // A missing residual prints as 0, just like a true zero.
  auto percent = [&](wp x) -> i8 { return present(x) ? std::lround(100.0 * x / sd) : 0; };
  std::vector<FORMAT_VALUE> v;
  // Prints a line per grid row when its W values fit the 25 fields of the format; otherwise a line
  // per grid column, which wraps after 25 values.
  if ((W <= 24 && S >= 26) || (S <= W && W <= 25)) {
    for (i8 j = 1; j <= S; ++j) {
      v.clear();
      for (i8 i = 1; i <= W; ++i) v.emplace_back(percent(R(i, j)));
      UNIT_WRITE_FORMATTED(a.unit, percentages, v);
    }
  } else {
    for (i8 i = 1; i <= W; ++i) {
      v.clear();
      for (i8 j = 1; j <= S; ++j) v.emplace_back(percent(R(i, j)));
      UNIT_WRITE_FORMATTED(a.unit, percentages, v);
    }
  }
  // W is passed as the row count because the column index runs fastest in R, and the profile
  // expects its grid stored column by column.
  if (N <= 9999) PRINT_GRID_PROFILE(a.R.first(static_cast<std::size_t>(N)), W, S, a.unit);

  // The outlier test over the present residuals.
  wp T = sd * OUTLIER;
  // With sd exactly 1 the threshold comes from the mean absolute non-zero residual instead. A lone
  // non-zero residual makes T its own size, so the strict test below cannot flag it.
  if (sd == 1.0) {
    wp total = 0.0;
    i8 nz = 0;
    for (wp x : a.R.first(static_cast<std::size_t>(N)))
      if (present(x)) {
        total += std::abs(x);
        if (x != 0.0) ++nz;
      }
    T = nz < 2 ? total : total / static_cast<wp>(nz) * OUTLIER;
  }
  // Few but long columns, such as W = 10 with S = 31, get a threshold of their own that replaces
  // T.
  const bool by_column = W < 20 && S > W + 20;
  i8 outliers = 0;
  std::string last;
  for (i8 i = 1; i <= W; ++i) {
    if (by_column) {
      wp total = 0.0;
      i8 n = 0;
      for (i8 j = 1; j <= S; ++j)
        if (present(R(i, j))) total += std::abs(R(i, j)), ++n;
      // This mean includes zero residuals, unlike the one above. A mean absolute residual of 0.8
      // gives a threshold of 3.3.
      T = n > 0 ? total / static_cast<wp>(n) * 4.125 : 0.0;
    }
    for (i8 j = 1; j <= S; ++j) {
      const wp x = R(i, j);
      if (!present(x) || !(std::abs(x) > T)) continue;
      // Rescaled so that the threshold reads as 3.3 whatever T is, with the sign kept: x = -2 T
      // prints as -6.60.
      const std::string text = residual_text(a.section, i, W, j, S, x / T * 3.3);
      UNIT_WRITE(a.unit, text);
      // Kept for the listing should it stay the only one.
      if (++outliers == 1) last = text;
    }
  }
  // A single outlier is repeated in full on the listing; for several, the listing gets only their
  // count and the residual file keeps the details.
  if (outliers == 1) {
    UNIT_WRITE(a.listing, last);
  } else if (outliers >= 2) {
    UNIT_WRITE_FORMATTED(a.listing, "(I10,' possible outliers: in section',I4,' (see .res file)')", {outliers, a.section});
    // The number is right-justified in 20 characters, so it is trimmed before joining the
    // sentence.
    const std::vector<std::string> value = EDIT_FORMAT("(G20.12)").write_lines({T});
    UNIT_WRITE(a.unit, INTEGER_I8B_TO_STRING(outliers) + " possible outliers in section " +
                           INTEGER_I8B_TO_STRING(a.section) + ": test value " +
                           trim(adjustl(value.empty() ? std::string() : value.front())));
  }
}

void AUTO2D(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  const AIWORK_FIT& f = st.fit;
  const AIWORK_STATE::SECTION& sec = st.section;
  const i8 cells = std::max<i8>(sec.rows * sec.columns, 0);
  const i8 available = f.RESIDUALS.allocated() ? std::max<i8>(f.RESIDUALS.rows() - sec.offset, 0) : 0;
  // Cut to the section's own cells. If fewer residuals remain the span is short, and AUTO2D
  // records its message for a grid of more than four cells.
  const std::span<const wp> R = available > 0 ? std::span<const wp>(&f.RESIDUALS(sec.offset + 1, 1),
                                                                    static_cast<std::size_t>(std::min(cells, available)))
                                              : std::span<const wp>();
  // A lag_limit of 12 keeps Rl at 6 or less and L at 11 or less, which is what the 11F7.3 and
  // 12F6.2 formats can hold on one line.
  AUTO2D(eh, {.section = sec.plot, .R = R, .variance = f.CRITERION, .nrows = sec.rows, .ncols = sec.columns,
              .lag_limit = 12, .df = f.DF, .print = 1, .label = sec.label, .unit = UNIT_RESIDUAL_LISTING,
              .listing = UNIT_LISTING});
}

}  // namespace miv
