// Residual checks of a section: RESCHK, RESCHK_LABEL

#include "results/diagnostics/residual_checks.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/fileio/unit_formatted.hpp"
#include "core/fileio/units.hpp"
#include "core/text/edit_fields.hpp"
#include "engine/fit/fit_state.hpp"
#include "engine/pass/reml_iteration.hpp"
#include "model/parameters/variance_structures.hpp"
#include "results/diagnostics/column_histograms.hpp"

namespace miv {

namespace {

// Checks the residuals of one section, first by variable and then by record. The main RESCHK goes
// once through the variables, plotting residuals against fitted values and filling sd, b1 and b2;
// the slope lines and the listing of large residuals read those arrays, so that pass must finish
// first. The histograms in between need only the residuals. The second RESCHK builds the arguments
// from the fitting state and computes the fitted values. RESCHK_LABEL supplies the section's label
// for the plot and histogram titles.
constexpr wp MISSING = -1e-37;
constexpr i8 BANDS = 25, COLUMNS = 60, REGIONS = 8;
// Single-precision constants, widened.
const wp WIDEN = static_cast<wp>(1e-5f);
const wp SD_FACTOR = static_cast<wp>(0.8f);
const wp NOTICE_SLOPE = static_cast<wp>(0.4f);
const wp LOW_SLOPE = static_cast<wp>(0.2f);
const wp OUTLIER = static_cast<wp>(3.7f);

// A degenerate range widened by the single-precision 1e-5.
void widen(wp lo, wp hi, wp& out_lo, wp& out_hi) {
  // Also true for lo above hi, the state of a range that met no value. Otherwise hi is less than
  // 1e-5 above lo and stays inside the new range. For lo = hi = 2 the result is 1.99999 to
  // 2.00001, which gives the later divisions a width other than 0.
  if (lo > hi - WIDEN) {
    out_lo = lo - WIDEN;
    out_hi = lo + WIDEN;
  } else {
    out_lo = lo;
    out_hi = hi;
  }
}

// The sums of the slope regressions of one variable.
struct SLOPE_SUMS {
  wp S = 0.0;  // sum of |x|
  // n counts the residuals that are not near zero, m those whose logarithms were summed. The lower
  // end of the fitted range is fixed per variable, so m is either n or 0.
  i8 n = 0, m = 0;
  wp sy = 0.0, sx = 0.0, sxx = 0.0, sxy = 0.0;
  std::array<i8, REGIONS> count{};
  // Per region, the sum of the fitted values and the sum of the squared residuals.
  std::array<wp, REGIONS> fitted{}, squares{};
};

// The least-squares slope of y on x from the sums over k points (0 when x
// does not vary).
wp ls_slope(wp sx, wp sy, wp sxx, wp sxy, wp k) {
  const wp s = sxx - sx * sx / k;
  // s is the sum of squares of x about its mean. The points (0, 0) and (1, 2) give s = 1 - 1/2 =
  // 0.5 and the slope (2 - 1) / 0.5 = 2. k must not be 0.
  return s > 1e-37 ? (sxy - sx * sy / k) / s : 0.0;
}

// Lines of the values in F7.2, ten a line, after a title line.
void slope_lines(i4 unit, std::string_view title, i8 t, std::span<const wp> values) {
  UNIT_WRITE_FORMATTED(unit, "(A,I4)", {title, t});
  std::vector<FORMAT_VALUE> v(values.begin(), values.end());
  static const EDIT_FORMAT format("(10F7.2)");
  UNIT_WRITE_FORMATTED(unit, format, v);
}

// A record line: j, the data value and the values, eight on the first line
// and twelve on each further one.
void record_line(i4 unit, i8 j, wp data, std::span<const wp> values) {
  static const EDIT_FORMAT first("(' STND RES',I7,G13.5,8F10.2)"), more("(3X,12F6.2)");
  std::vector<FORMAT_VALUE> v{j, data};
  const std::size_t head = std::min<std::size_t>(values.size(), 8);
  v.insert(v.end(), values.begin(), values.begin() + static_cast<std::ptrdiff_t>(head));
  UNIT_WRITE_FORMATTED(unit, first, v);
  if (values.size() > head) {
    std::vector<FORMAT_VALUE> rest(values.begin() + static_cast<std::ptrdiff_t>(head), values.end());
    UNIT_WRITE_FORMATTED(unit, more, rest);
  }
}

}  // namespace

std::string RESCHK_LABEL(i8 t) {
  std::string label;
  // The number takes six places and two blanks make it eight; the branches then write over the
  // front. For 7 the first replacement gives "_RvE 7  " and the underscore makes it "_RvE_7  ".
  append_integer_field(label, t, 6);
  label += "  ";
  if (t == 0) {
    label = "_RvE    ";
  } else if (t >= 1 && t <= 9) {
    label.replace(0, 4, "_RvE");
    label[4] = '_';
  } else if (t >= 10 && t <= 99) {
    label.replace(0, 4, "_RvE");
  } else if (t >= 100) {
    label.replace(0, 3, "RvE");
    if (label[3] == ' ') label[3] = '_';
  }
  if (label[4] == ' ' && label[5] != ' ') label[4] = '_';
  return label;
}

void RESCHK(ERROR_HANDLER& eh, const RESCHK_ARGS& a) {
  MIV_ROUTINE(eh, "RESCHK");
  const i8 nvar = std::max<i8>(a.nvar, 0), nrec = std::max<i8>(a.nrec, 0);
  const std::size_t cells = static_cast<std::size_t>(nvar * nrec);
  // The accessor below checks no bounds, so the blocks must cover the layout before anything is
  // read. B2 and B3 are required even when their lines are not printed.
  if (a.E.size() < cells || a.F.size() < cells || a.B2.size() < cells || a.B3.size() < cells) {
    EHT_ADD_MESSAGE(eh, {.message = "the residual check was handed fewer values than its layout", .etype = ETYPE_INTERNAL});
    return;
  }
  // The work store: the plot grid, and per variable its approximate
  // standard deviation and its two slopes, kept apart.
  std::vector<wp> grid, sd, b1, b2;
  if (!try_allocate_elements(grid, BANDS * COLUMNS) || !try_allocate_elements(sd, nvar) ||
      !try_allocate_elements(b1, nvar) || !try_allocate_elements(b2, nvar)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = nvar + 1700});
    return;
  }
  std::fill(sd.begin(), sd.end(), 0.0);
  // The loop leaves a variable early in several places; these zeros then stand as its slopes.
  std::fill(b1.begin(), b1.end(), 0.0);
  std::fill(b2.begin(), b2.end(), 0.0);
  std::string label = RESCHK_LABEL(a.section);
  auto at = [&](std::span<const wp> v, i8 k, i8 j) { return v[static_cast<std::size_t>(k - 1 + nvar * (j - 1))]; };
  bool notice = false;

  for (i8 k = 1; k <= nvar; ++k) {
    const std::size_t kk = static_cast<std::size_t>(k - 1);
    // 1-3. Ranges; the residual range always holds 0.
    wp Emin = 0.0, Emax = 0.0, Fmin = 1e25, Fmax = -1e25;
    for (i8 j = 1; j <= nrec; ++j) {
      const wp x = at(a.E, k, j);
      if (x == MISSING) continue;
      const wp f = at(a.F, k, j);
      Emin = std::min(Emin, x);
      Emax = std::max(Emax, x);
      Fmin = std::min(Fmin, f);
      Fmax = std::max(Fmax, f);
    }
    std::fill(grid.begin(), grid.end(), 0.0);
    wp Flo = 0.0, Fhi = 0.0, Elo = 0.0, Ehi = 0.0;
    widen(Fmin, Fmax, Flo, Fhi);
    widen(Emin, Emax, Elo, Ehi);
    // With no residual present Fmin is still 1e25 and comes through widen, so the variable is
    // skipped here without a plot.
    if (Fhi > 1e10) continue;

    // 4-5. The plot, residual band b (1 ... 25) by fitted band c (1 ... 60).
    for (i8 j = 1; j <= nrec; ++j) {
      const wp x = at(a.E, k, j);
      if (x == MISSING) continue;
      const wp f = at(a.F, k, j);
      // 59.99 instead of 60 keeps the largest fitted value in the last band: f = Fhi gives floor
      // 59, so c = 60. In a range of 0 to 10, f = 2.5 gives 14.9975 and c = 15. The residual bands
      // use 24.99 for the same reason.
      const i8 c = static_cast<i8>(std::floor((f - Flo) * 59.99 / (Fhi - Flo))) + 1;
      const i8 b = static_cast<i8>(std::floor((x - Elo) * 24.99 / (Ehi - Elo))) + 1;
      grid[static_cast<std::size_t>((b - 1) * COLUMNS + c - 1)] += 1.0;
    }
    UNIT_WRITE(a.unit, "");
    UNIT_WRITE_FORMATTED(a.unit, "(' Plot of Residuals [',2F10.4,'] vs Fitted values [',2F10.4,'] ',A6)",
                         {Elo, Ehi, Flo, Fhi, std::string_view(label)});
    // A range symmetric about zero gives 12.5, which a rounding error could turn into 12 or 13, so
    // the middle band is set directly. From -1 to 3 the result is 25 / 4 = 6.25, so band 6. With
    // Elo = 0 it is 0, and no inner rule is drawn.
    const i8 zero = std::abs(Ehi + Elo) < 1e-10 ? 13 : std::lround(-25.0 * Elo / (Ehi - Elo));
    for (i8 i = 0; i < BANDS; ++i) {
      const i8 band = BANDS - i;
      std::string line = (i == 0 || i == BANDS - 1 || band == zero)
                             ? std::string(COLUMNS, '-')
                             : "." + std::string(COLUMNS - 2, ' ') + ".";
      for (i8 c = 1; c <= COLUMNS; ++c) {
        const wp count = grid[static_cast<std::size_t>((band - 1) * COLUMNS + c - 1)];
        if (count <= 0.0) continue;
        line[static_cast<std::size_t>(c - 1)] = count > 9.5 ? '*' : static_cast<char>('0' + std::lround(count));
      }
      UNIT_WRITE(a.unit, "     " + line);
    }

    // 7. The sums; the logarithms only when every fitted value is positive.
    SLOPE_SUMS s;
    for (i8 j = 1; j <= nrec; ++j) {
      const wp x = at(a.E, k, j);
      // Leaves out zeros, which have no logarithm, and the missing value, which is far below
      // 1e-11. The negated test also leaves out a NaN.
      if (!(std::abs(x) > 1e-11)) continue;
      s.S += std::abs(x);
      ++s.n;
      // S and n are summed before this test because the standard deviation needs no logarithms.
      if (Flo <= 0.0) continue;
      const wp f = at(a.F, k, j);
      const wp lx = std::log(std::abs(x)), lf = std::log(f);
      ++s.m;
      s.sy += lx;
      s.sx += lf;
      s.sxx += lf * lf;
      s.sxy += lf * lx;
      // Tenths of the fitted range with the ends merged: tenths 0 and 1 form region 1, tenths from
      // 8 up form region 8. A value at 0.35 of the range goes to region 3, one at 0.95 to region
      // 8.
      const i8 r = std::clamp<i8>(static_cast<i8>(std::floor((f - Flo) / (Fhi - Flo) * 10.0)), 1, REGIONS);
      const std::size_t rr = static_cast<std::size_t>(r - 1);
      ++s.count[rr];
      s.fitted[rr] += f;
      s.squares[rr] += x * x;
    }
    // 8-9. The approximate SD and the slopes.
    sd[kk] = s.S != 0.0 ? s.S / static_cast<wp>(std::max<i8>(s.n, 1)) / SD_FACTOR : 1.0;
    // A fitted range reaching 0 or below, or fewer than ten logarithms, leaves both slopes at 0.
    if (static_cast<wp>(s.m) < static_cast<wp>(s.n) - 0.05 || s.m < 10) continue;
    const wp m = static_cast<wp>(s.m);
    if (!(s.sxx - s.sx * s.sx / m > 1e-37)) continue;
    b1[kk] = ls_slope(s.sx, s.sy, s.sxx, s.sxy, m);
    if (b1[kk] > NOTICE_SLOPE) notice = true;
    wp rx = 0.0, ry = 0.0, rxx = 0.0, rxy = 0.0;
    i8 regions = 0;
    for (std::size_t r = 0; r < REGIONS; ++r) {
      if (s.count[r] <= 1) continue;
      const wp xr = std::log(s.fitted[r] / static_cast<wp>(s.count[r]));
      // Half the logarithm of the mean square is the logarithm of the root mean square, taken
      // about zero.
      const wp yr = 0.5 * std::log(s.squares[r] / static_cast<wp>(s.count[r]));
      ++regions;
      rx += xr;
      ry += yr;
      rxx += xr * xr;
      rxy += xr * yr;
    }
    if (regions >= 3) {
      b2[kk] = ls_slope(rx, ry, rxx, rxy, static_cast<wp>(regions));
    } else {
      b2[kk] = 0.0;
      // With no second slope to print, a first slope under 0.2, negative ones included, is cleared
      // too; a larger one stays.
      if (b1[kk] < LOW_SLOPE) b1[kk] = 0.0;
    }
  }

  // 3. The slope lines.
  wp total = 0.0;
  // Absolute values, so that slopes of opposite sign cannot cancel and suppress the lines.
  for (wp v : b1) total += std::abs(v);
  if (nvar >= 1 && total > 0.0) {
    slope_lines(a.unit, " SLOPES FOR LOG(ABS(RES)) on LOG(PV) for Section", a.section, b1);
    if (notice) slope_lines(a.listing, " SLOPES FOR LOG(ABS(RES)) on LOG(PV) for Section", a.section, b1);
    slope_lines(a.unit, " SLOPES FOR LOG(SDi) on LOG(PVBari) for Section", a.section, b2);
    if (notice) {
      static constexpr std::array<std::string_view, 7> lines{
          " Notice: The second [set of] slope[s] are derived after splitting",
          "the X (PV) space into 8 regions and regressing the",
          "log(StandardDeviation within region) against log(Mean PV in region)",
          "One-slope is a suggested power transformation to remove any dependence",
          "of variance on mean: i.e. 0==> OK, 0.5 ==> SQRT, 1.0 ==> log.",
          "Transformation will not reduce the slope if the heterogeneity",
          "is not mean dependent."};
      UNIT_WRITE(a.unit, lines[0]);
      for (std::size_t i = 1; i < lines.size(); ++i) UNIT_WRITE(a.unit, "         " + std::string(lines[i]));
    }
  }

  // 4. The histograms, titled from the label less a leading "_".
  if (label.front() == '_') label = label.substr(1) + " ";
  // Variables run fastest within a record, which is the row-by-row order this call expects:
  // records serve as rows, variables as columns.
  PRINT_COLUMN_HISTOGRAMS(a.E.first(cells), nrec, nvar, a.unit, true, label);

  // 5. The records with a large scaled residual at a positive fitted value.
  i8 listed = 0;
  std::vector<wp> values(static_cast<std::size_t>(nvar));
  // The comparison with 0 also accepts the driver's -1, since -1 % 2 is -1 in C++; a test for 1
  // would not.
  const bool spatial_odd = a.spatial % 2 != 0;
  for (i8 j = 1; j <= nrec; ++j) {
    bool flagged = false;
    for (i8 k = 1; k <= nvar && !flagged; ++k) {
      const wp x = std::abs(at(a.E, k, j));
      // A missing residual has the absolute value 1e-37 and fails the first test. With sd = 2 a
      // residual must pass 2 * 3.7 = 7.4.
      flagged = x > 1e-37 && at(a.F, k, j) > 0.0 && x > sd[static_cast<std::size_t>(k - 1)] * OUTLIER;
    }
    if (!flagged || !spatial_odd) continue;
    // Fitted values are data less residual, so this sum gives back the data value of variable 1.
    const wp data = at(a.E, 1, j) + at(a.F, 1, j);
    for (i8 k = 1; k <= nvar; ++k) values[static_cast<std::size_t>(k - 1)] = at(a.E, k, j) / sd[static_cast<std::size_t>(k - 1)];
    record_line(a.unit, j, data, values);
    ++listed;
    if (a.level >= 3 && a.detail) {
      for (const std::span<const wp> block : {a.B2, a.B3}) {
        // These blocks are printed unscaled. The buffer is free for reuse because the residual
        // line has already been written.
        for (i8 k = 1; k <= nvar; ++k) values[static_cast<std::size_t>(k - 1)] = at(block, k, j);
        record_line(a.unit, j, data, values);
      }
    }
  }
  if (listed > 0) {
    UNIT_WRITE(a.unit, " The preceding lines report the data record number,");
    UNIT_WRITE(a.unit, "     a data value to help identify the record, and,");
    UNIT_WRITE(a.unit, "     the scaled (by an approximate standard deviation) residual.");
    UNIT_WRITE_FORMATTED(a.listing, "(I8,' possible outliers in Section ',I0,': see .res file')", {listed, a.section});
  }
}

void RESCHK(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  const AIWORK_FIT& f = st.fit;
  const AIWORK_STATE::SECTION& sec = st.section;
  const i8 nvar = sec.check_columns, nrec = sec.check_rows;
  const i8 cells = std::max<i8>(nvar * nrec, 0);
  if (!f.RESIDUALS.allocated() || sec.offset + cells > f.RESIDUALS.rows()) {
    MIV_ROUTINE(eh, "RESCHK");
    EHT_ADD_MESSAGE(eh, {.message = "the residual check was handed fewer values than its layout", .etype = ETYPE_INTERNAL});
    return;
  }
  auto column = [&](i8 c) {
    // The clamp keeps the column number inside the matrix. With fewer than three residual columns
    // the level passed below is under 3, so the B2 and B3 lines are not printed. Without cells no
    // element address is formed.
    c = std::clamp<i8>(c, 1, f.RESIDUALS.columns());
    return cells > 0 ? std::span<const wp>(&f.RESIDUALS(sec.offset + 1, c), static_cast<std::size_t>(cells))
                     : std::span<const wp>();
  };
  const std::span<const wp> E = column(sec.check_residuals[0]);
  // The fitted values: the data value less its residual.
  std::vector<wp> F;
  if (!try_allocate_elements(F, cells)) {
    MIV_ROUTINE(eh, "RESCHK");
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = cells});
    return;
  }
  const W7KITR_ARGS* q = f.EQUATIONS;
  for (i8 i = 1; i <= cells; ++i) {
    const i8 v = sec.offset + i;  // data value
    wp y = MISSING;
    // position gives the place of a data value in data; a place below 1 or past the end leaves y
    // missing.
    if (q != nullptr && v <= q->position.size() && q->position(v) >= 1 && q->position(v) <= q->data.size())
      y = q->data(q->position(v));
    const wp e = E[static_cast<std::size_t>(i - 1)];
    // A fitted value of 0 keeps the record from being flagged through this variable, as the
    // listing asks for a positive one. Where only the data value is missing, the 0 also enters the
    // fitted range and so rules out the variable's logarithmic slopes.
    F[static_cast<std::size_t>(i - 1)] = (y == MISSING || e == MISSING) ? 0.0 : y - e;
  }
  RESCHK(eh, {.section = sec.plot, .E = E, .B2 = column(sec.check_residuals[1]), .B3 = column(sec.check_residuals[2]),
              .F = F, .nrec = nrec, .nvar = nvar, .spatial = sec.skip ? -1 : 0, .detail = f.TESTMODE,
              .level = f.RESIDUALS.columns(), .unit = UNIT_RESIDUAL_LISTING, .listing = UNIT_LISTING});
}

}  // namespace miv
