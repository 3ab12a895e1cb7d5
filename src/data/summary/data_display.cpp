// Holds AIDDIS, AIDDIS_BIN_SCALE (declared in data/summary/data_display.hpp).

#include "data/summary/data_display.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/fileio/unit_formatted.hpp"
#include "core/fileio/units.hpp"
#include "job/vocabulary/print_histogram.hpp"

namespace miv {

namespace {

constexpr i8 BINS = 75;                          // bins of a covariate block (slot s counts the values)
constexpr wp TENTH_SP = 0.10000000149011612;     // 0.1 in single precision
constexpr wp BIN_SHIFT_SP = 1.100000023841858;   // 1.1 in single precision
constexpr wp TINY_SS_SP = 9.999999960041972e-13;  // 1e-12 in single precision
constexpr std::size_t NAME_WIDTH = 16;

// The first n characters of a text, padded with blanks to n.
std::string pad_to(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

// The listing file, closed on every way out.
struct LISTING_FILE {
  i4 unit = -1;
  ~LISTING_FILE() {
    if (unit >= 0) UNIT_CLOSE(unit);
  }
};

// One present covariate value of the record being counted.
struct PRESENT {
  i8 number;  // covariate number
  wp x;
};

// The pair sums of the cells that the listing reads: covariate a keeps its
// cells with b = low(a) ... a (1 for a single-column entry, the entry's first
// covariate for a column of a multi-column entry), six sums each:
// n, sum x_b, sum x_b^2, sum x_a, sum x_a x_b, sum x_a^2.
struct PAIR_SUMS {
  // Two single covariates followed by a three-column entry give low = 1, 1, 3, 3, 3 and first = 0,
  // 1, 3, 4, 6: nine cells in place of the 15 of a full triangle. Cell (5, 4) is number 6 + (4 -
  // 3) = 7, so its sums start at element 42. cell() checks no range, and a pair that is not kept
  // would land on the sums of another covariate.
  std::vector<i8> low;    // per covariate (1-based; element 0 unused)
  std::vector<i8> first;  // cell number of (a, low(a)) less 1
  fvector<wp> sums;

  bool kept(i8 a, i8 b) const { return b >= low[a] && b <= a; }
  wp* cell(i8 a, i8 b) { return sums.data() + 6 * (first[a] + (b - low[a])); }
};

}  // namespace

// Finds the bins per unit of x that spread the range over 37 to 75 bins. A range of 1000 goes
// 1000, 100, 50 and gives about 0.05; a range of 3 goes 3, 30, 60 and gives 20. Halving from above
// 75 and doubling from below 37 cannot jump over the window, so the loop ends. A range that is
// zero, negative, below 1e-4 or not finite keeps scale 1.
wp AIDDIS_BIN_SCALE(wp range) {
  wp scale = 1.0;
  for (;;) {
    const wp y = range * scale;
    if (!std::isfinite(y) || y < 1e-4 || (y >= 37.0 && y <= 75.0)) break;
    if (y > 500.0)
      scale *= TENTH_SP;
    else if (y > 75.0)
      scale *= 0.5;
    else if (y < 5.0)
      scale *= 10.0;
    else
      scale *= 2.0;
  }
  return scale;
}

namespace {

// Builds the listing from one pass over the records: run opens the file, layout allots the
// counters, count fills them, and the list methods print them entry by entry. Block sizes and pair
// cells are fixed by layout, so count needs it to have finished without error. Both constructor
// arguments are held by reference and must outlive the object.
class DISPLAY {
 public:
  DISPLAY(ERROR_HANDLER& eh, const AIDDIS_ARGS& a) : eh_(eh), a_(a) {}
  void run();

 private:
  ERROR_HANDLER& eh_;
  const AIDDIS_ARGS& a_;
  LISTING_FILE file_;
  // Position table by data column (1-based; element 0 unused).
  std::vector<i8> number_, offset_, last_;  // covariate number; slot offset (-s covariate, +s factor); last slot
  std::vector<wp> scale_;
  // One array serves all counters. A factor block has code 0 at slot s and level l at s + l; a
  // covariate block has the number of values at s and bin k at s + k. Slots are numbered from 1,
  // which leaves offset 0 free to mean a column without counters.
  fvector<i8> slots_;
  PAIR_SUMS pairs_;
  std::vector<std::string> names_;  // per covariate number, 16 characters
  i8 covariates_ = 0;
  i8 single_listed_ = 0;  // single-column covariates listed so far

  i4 unit() const { return file_.unit; }
  bool takes_part(i8 j) const { return a_.NLEV(j) != 0 && a_.INTER(1, j) >= 0; }
  bool covariate_entry(i8 j) const { return a_.NLEV(j) == a_.FLEVEL(j); }
  // Rows 1, 2 and 3 are printed as minimum, mean and maximum. A column outside the array gives 0
  // for all three, so run lists it as constant.
  wp stat(i8 row, i8 c) const {
    return c >= 1 && c <= a_.statistics.columns() && row <= a_.statistics.rows() ? a_.statistics(row, c) : 0.0;
  }
  i8 zeros(i8 c) const { return c >= 1 && c <= a_.zero_counts.size() ? a_.zero_counts(c) : 0; }
  std::string name(i8 j) const { return trim(a_.FACTOR(j)); }
  void line(std::string_view format, std::initializer_list<FORMAT_VALUE> items) const {
    UNIT_WRITE_FORMATTED(unit(), EDIT_FORMAT(format), items);
  }
  void lines(const EDIT_FORMAT& format, const std::vector<FORMAT_VALUE>& items) const {
    UNIT_WRITE_FORMATTED(unit(), format, std::span<const FORMAT_VALUE>(items));
  }
  void grow_table(i8 c) {
    const std::size_t n = static_cast<std::size_t>(std::max<i8>(c, 0) + 1);
    if (number_.size() >= n) return;
    const std::size_t to = std::max(n, 2 * number_.size());
    number_.resize(to, 0);
    offset_.resize(to, 0);
    last_.resize(to, 0);
    scale_.resize(to, 1.0);
  }

  bool open();
  i8 layout();
  bool count();
  void list_constant(i8 j, i8 c);
  void list_covariate(i8 j, i8 c);
  void list_factor(i8 j, i8 c);
};

bool DISPLAY::open() {
  std::string_view root = a_.file_root;
  if (const std::size_t cut = root.find("   "); cut != std::string_view::npos) root = root.substr(0, cut);
  const std::string file = std::string(root) + ".mis";
  i4 u = -1;
  if (UNIT_OPEN_NEW(u, {.file = file, .form = "formatted", .action = "write", .status = "replace"}) != IOSTAT_OK) {
    EHT_ADD_MESSAGE(eh_, {.message = "unable to open file " + trim(file), .etype = ETYPE_ERROR, .terminate = true});
    return false;
  }
  file_.unit = u;
  UNIT_WRITE(unit(), " " + std::string(a_.title));
  return true;
}

// The counters of every entry that takes part; returns the number of slots.
i8 DISPLAY::layout() {
  // A factor of 3 levels placed first takes slots 1 to 4 and moves next to 5; a covariate column
  // after it gets offset -5 and slots 5 to 80, and next becomes 81.
  i8 next = 1;
  std::vector<i8> low(1, 0);
  for (i8 j = 1; j <= a_.NFACT; ++j) {
    if (!takes_part(j)) continue;
    const i8 c = a_.INTER(3, j) + 1;
    if (c < 1) continue;
    grow_table(c);
    if (offset_[c] != 0) break;
    if (!covariate_entry(j)) {
      offset_[c] = next;
      scale_[c] = 1.0;
      last_[c] = next + std::max<i8>(a_.FLEVEL(j), 0);
      next += std::max<i8>(a_.FLEVEL(j), 0) + 1;
      continue;
    }
    const i8 width = std::max<i8>(a_.NLEV(j), 1);
    grow_table(c + width);
    const std::string label = pad_to(name(j), NAME_WIDTH);
    const i8 entry_first = covariates_ + 1;
    for (i8 p = c; p < c + width; ++p) {
      covariates_ += 1;
      number_[p] = covariates_;
      offset_[p] = -next;
      // Row 1 leaves zeros out, so a column with zeros is scaled by its maximum alone: values from
      // 10 to 20 have range 10 and scale 4, but with zeros among them range 20 and scale 2.
      const wp range = stat(3, p) - (zeros(p) == 0 ? stat(1, p) : 0.0);
      scale_[p] = AIDDIS_BIN_SCALE(range);
      next += BINS + 1;
      low.push_back(width == 1 ? 1 : entry_first);
      names_.push_back(label);
    }
  }
  // Pair sums of the cells the listing reads.
  pairs_.low = std::move(low);
  pairs_.first.assign(static_cast<std::size_t>(covariates_ + 1), 0);
  i8 cells = 0;
  for (i8 a = 1; a <= covariates_; ++a) {
    pairs_.first[a] = cells;
    cells += a - pairs_.low[a] + 1;
  }
  REALLOCATE_INTEGER_I8B_1D(eh_, slots_, {.new_size = next, .fill = 0});
  if (eh_.terminate) return 0;
  REALLOCATE_REAL_WP_1D(eh_, pairs_.sums, {.new_size = 6 * cells, .fill = 0.0});
  if (eh_.terminate) return 0;
  return next;
}

bool DISPLAY::count() {
  const i8 R = a_.record_length;
  fvector<wp> record;
  REALLOCATE_REAL_WP_1D(eh_, record, {.new_size = std::max<i8>(R, 1), .fill = 0.0});
  if (eh_.terminate) return false;
  grow_table(R);
  std::vector<PRESENT> present;
  present.reserve(static_cast<std::size_t>(covariates_));
  for (i8 r = 1; r <= a_.records; ++r) {
    DST_READ_ROW(a_.store, eh_, a_.level_table, record.span(), r, a_.n_entries, a_.factor_table,
                 a_.translation_mode, R);
    if (eh_.terminate) return false;
    present.clear();
    for (i8 p = 1; p <= R; ++p) {
      const wp x = record(p);
      const i8 o = offset_[p];
      if (o == 0 || x == MISSING_VALUE) continue;
      if (o > 0) {
        // A level code: slot s + code, within the entry's block only.
        const wp k = std::trunc(x + static_cast<wp>(o));
        // The slot is tested as a real number before the cast, so a huge code cannot overflow or
        // count in a neighbouring block. With 3 levels at offset 1, code 3 goes to slot 4 and code
        // 4 is passed over.
        if (k >= static_cast<wp>(o) && k <= static_cast<wp>(last_[p])) slots_(static_cast<i8>(k)) += 1;
        continue;
      }
      const i8 s = -o, a = number_[p];
      // Added before the loop so that the value also pairs with itself: cell (a, a) then holds the
      // n, sum and sum of squares behind the standard deviation in list_covariate. Only values
      // present in the same record meet, so each pair has its own n.
      present.push_back({a, x});
      for (const PRESENT& q : present) {
        // The cell of the higher covariate number against the lower.
        const bool mine = q.number <= a;
        // The record is walked by column but covariates are numbered by entry, so an earlier value
        // can have the higher number. x_a belongs to the higher number in either case.
        const i8 hi = mine ? a : q.number, lo = mine ? q.number : a;
        if (!pairs_.kept(hi, lo)) continue;
        const wp xa = mine ? x : q.x, xb = mine ? q.x : x;
        wp* cell = pairs_.cell(hi, lo);
        cell[0] += 1.0;
        cell[1] += xb;
        cell[2] += xb * xb;
        cell[3] += xa;
        cell[4] += xa * xb;
        cell[5] += xa * xa;
      }
      slots_(s) += 1;
      // The value at the very top of the range counts in the last bin.
      const wp k = std::trunc((x - stat(1, p)) * scale_[p] + BIN_SHIFT_SP);
      if (k >= 1.0) slots_(s + static_cast<i8>(std::min<wp>(k, BINS))) += 1;
    }
  }
  return true;
}

// Reached when minimum and maximum agree. Because the minimum skips zeros, a column of zeros and
// one positive value also comes here, and its mean differs from that value; without zeros the mean
// is the value itself.
void DISPLAY::list_constant(i8 j, i8 c) {
  if (zeros(c) > 0)
    line("(/,' ------> ',A,' has constant value',G12.5,/,30X,'except for',I7,' zeros giving a mean of',G12.5)",
         {name(j), stat(1, c), zeros(c), stat(2, c)});
  else
    line("(/,' ------> ',A,' has constant value',G12.5)", {name(j), stat(2, c)});
}

// The correlation of cell (a, b), which then holds it in place of sum x_b.
void to_correlation(wp* cell) {
  // For a = 1, 2, 3 and b = 2, 4, 6: ssa = 14 - 36 / 3 = 2, ssb = 56 - 144 / 3 = 8, sp = 28 - 72 /
  // 3 = 4, and 4 / sqrt(16) = 1. An empty cell divides 0 by 0 here, but n > 1 then fails and the
  // result is 0. A second call on the same cell would start from a correlation, not a sum.
  const wp n = cell[0];
  const wp ssb = cell[2] - cell[1] * cell[1] / n;
  const wp ssa = cell[5] - cell[3] * cell[3] / n;
  const wp sp = cell[4] - cell[1] * cell[3] / n;
  cell[1] = n > 1.0 && ssa > TINY_SS_SP && ssb > TINY_SS_SP ? sp / std::sqrt(ssa * ssb) : 0.0;
}

void DISPLAY::list_covariate(i8 j, i8 c) {
  static const EDIT_FORMAT pairs("(5(F10.5,I6))");
  const std::string nm = name(j);
  line("(/,1X,'------> ',A)", {nm});
  if (c >= static_cast<i8>(offset_.size()) || offset_[c] >= 0) return;
  const i8 width = a_.NLEV(j);
  std::vector<i8> bins(static_cast<std::size_t>(BINS));
  std::vector<FORMAT_VALUE> items;
  for (i8 i = 1; i <= width; ++i) {
    const i8 p = c + i - 1;
    if (p >= static_cast<i8>(offset_.size()) || offset_[p] >= 0) break;
    const i8 s = -offset_[p], a = number_[p];
    if (i >= 2) line("(/,1X,'------> ',A,' [',I3,']')", {nm, i});
    for (i8 k = 1; k <= BINS; ++k) bins[static_cast<std::size_t>(k - 1)] = slots_(s + k);
    // The highest non-empty bin, 1 when bins 2 ... 75 are empty.
    i8 B = BINS;
    while (B > 1 && bins[static_cast<std::size_t>(B - 1)] == 0) --B;
    // Sparse bins are merged in runs of g.
    const i8 n = slots_(s);
    // With 300 values in bins 1, 11, 21, 31, 41 and 51 only, B = 51, empty = 45, w = 51 - 45 - 1 =
    // 5 and g = 50 / 5 = 10: five runs of ten, and bin 51 by itself, make 6 merged bins. Under 250
    // values at least half the bins, rounded down, are reckoned empty.
    const i8 empty = std::count(bins.begin(), bins.begin() + B, 0);
    const i8 e = n >= 250 ? empty : std::max(B / 2, empty);
    i8 w = B - e - 1;
    if (w < 2) w = 1;
    // w is at least 1, so this cannot divide by 0. With B = 1, g is 0, and the test g >= 2 comes
    // before any division by g.
    const i8 g = (B - 1) / w;
    if (g >= 2 && B >= 2 && bins[1] == 0) {
      std::vector<i8> merged;
      for (i8 l = 1; l <= B / g; ++l) {
        i8 sum = 0;
        for (i8 o = (l - 1) * g + 1; o <= l * g; ++o) sum += bins[static_cast<std::size_t>(o - 1)];
        merged.push_back(sum);
      }
      if (g * (B / g) < B) {
        i8 sum = 0;
        for (i8 o = g * (B / g) + 1; o <= B; ++o) sum += bins[static_cast<std::size_t>(o - 1)];
        merged.push_back(sum);
      }
      B = static_cast<i8>(merged.size());
      std::copy(merged.begin(), merged.end(), bins.begin());
    }
    PRINT_HISTOGRAM(nm, bins, B, unit(), stat(1, p), stat(3, p));
    // The summary of the covariate.
    const wp* own = pairs_.cell(a, a);
    const wp ss = own[5] - own[3] * own[3] / own[0];
    // A single value has ss = 0, so the test also avoids dividing by n - 1 = 0.
    const wp sd = ss > TINY_SS_SP ? std::sqrt(ss / (own[0] - 1.0)) : ss;
    i8 L = B;
    while (L >= 1 && bins[static_cast<std::size_t>(L - 1)] == 0) --L;
    line("(' Minimum ',G12.5,' (ignoring',I5,' zeros)')", {stat(1, p), zeros(p)});
    line("(' Mean    ',G12.5,' Standard Deviation',G12.5)", {stat(2, p), sd});
    line("(' Maximum ',G12.5,I10,' observations distributed')", {stat(3, p), static_cast<i8>(std::trunc(own[0]))});
    items.clear();
    for (i8 k = 1; k <= L; ++k) items.emplace_back(bins[static_cast<std::size_t>(k - 1)]);
    if (L > 0) lines(EDIT_FORMAT("(15I5)"), items);
    if (L % 15 == 0) UNIT_WRITE(unit(), "");
    // Correlations with the earlier covariates whose cells are kept.
    for (i8 b = pairs_.low[a]; b < a; ++b) to_correlation(pairs_.cell(a, b));
    if (width == 1 && single_listed_ >= 1 && a >= 2) {
      // Five to a line, to match the format: F10.5 and I6 together are 16 characters wide, as are
      // the padded names above them. For a = 8 the tables cover covariates 1 to 5, then 6 and 7.
      for (i8 f = 1; f <= a - 1; f += 5) {
        const i8 to = std::min(f + 4, a - 1);
        line("(/,' Correlations and counts of ',A,' with')", {nm});
        std::string heads = "  ";
        for (i8 b = f; b <= to; ++b) heads += names_[static_cast<std::size_t>(b - 1)];
        UNIT_WRITE(unit(), heads);
        items.clear();
        for (i8 b = f; b <= to; ++b) {
          const wp* cell = pairs_.cell(a, b);
          items.emplace_back(cell[1]);
          items.emplace_back(static_cast<i8>(std::lround(cell[0])));
        }
        lines(pairs, items);
      }
    }
    if (width == 1) single_listed_ += 1;
  }
  if (width >= 2) {
    // The loop above has already turned these cells into correlations. Row i sets column i against
    // columns 1 to i - 1, whose cells are kept because low is the entry's first covariate.
    const i8 first = number_[c];
    line("(/,' Correlations and counts among columns of ',A)", {nm});
    for (i8 i = 2; i <= width; ++i) {
      const i8 p = c + i - 1;
      if (p >= static_cast<i8>(offset_.size()) || offset_[p] >= 0) break;
      const i8 a = number_[p];
      items.clear();
      for (i8 b = first; b < a; ++b) {
        const wp* cell = pairs_.cell(a, b);
        items.emplace_back(cell[1]);
        items.emplace_back(static_cast<i8>(std::lround(cell[0])));
      }
      items.emplace_back(1.0);
      items.emplace_back(i - 1);
      lines(pairs, items);
    }
  }
}

void DISPLAY::list_factor(i8 j, i8 c) {
  if (c >= static_cast<i8>(offset_.size()) || offset_[c] <= 0) return;
  const i8 s = offset_[c], levels = a_.FLEVEL(j);
  line("(/,' ------> ',A,' has',I8,' levels')", {name(j), levels});
  if (slots_(s) > 0) line("(I8,' records coded ZERO')", {slots_(s)});
  const auto count_of = [&](i8 level) { return slots_(s + level); };
  if (levels >= 1 && levels <= 39) {
    std::vector<FORMAT_VALUE> lv, ct;
    for (i8 l0 = 1; l0 <= levels; l0 += 10) {
      lv.clear();
      ct.clear();
      for (i8 l = l0; l <= std::min(l0 + 9, levels); ++l) {
        lv.emplace_back(l);
        ct.emplace_back(count_of(l));
      }
      lines(EDIT_FORMAT("(1X,'Level',':',10I7)"), lv);
      lines(EDIT_FORMAT("(1X,'Count',':',10I7)"), ct);
    }
    return;
  }
  if (levels < 40) return;
  UNIT_WRITE(unit(), " Distribution of frequencies of cell counts");
  i8 K = 1;
  for (i8 l = 1; l <= levels; ++l) K = std::max(K, count_of(l));
  // F[m] is the number of levels that occur m times. Counts of 0, 2, 2 and 5 would give F = 1, 0,
  // 2, 0, 0, 1 and above = 3, 2, 2, 1, 1, 1, 0, where the extra last element stays 0 to start the
  // downward sum.
  std::vector<i8> F(static_cast<std::size_t>(K + 1), 0);
  for (i8 l = 1; l <= levels; ++l) F[static_cast<std::size_t>(count_of(l))] += 1;
  // Distinct counts that occur from k upward.
  std::vector<i8> above(static_cast<std::size_t>(K + 2), 0);
  for (i8 k = K; k >= 0; --k)
    above[static_cast<std::size_t>(k)] = above[static_cast<std::size_t>(k + 1)] + (F[static_cast<std::size_t>(k)] > 0);
  static const EDIT_FORMAT row("(I8,' level(s) with',I8,' observations',4I5)");
  i8 tally[4] = {0, 0, 0, 0};
  i8 fmax = 0;
  std::vector<FORMAT_VALUE> items;
  const auto write = [&](i8 f, i8 k, bool with_levels) {
    items.clear();
    items.emplace_back(f);
    items.emplace_back(k);
    if (with_levels)
      for (i8 l = 1; l <= levels; ++l)
        if (count_of(l) == k) items.emplace_back(l);
    lines(row, items);
  };
  // Rows for the five highest distinct counts are written in any case. Below them, counts shared
  // by 1, 2 or 3 levels get six rows for each of these numbers, with the levels named; counts
  // shared by more get ten rows, then only rows whose f reaches the largest so far. The tallies
  // include rows not written, so the closing lines give full totals.
  for (i8 k = 0; k <= K; ++k) {
    const i8 f = F[static_cast<std::size_t>(k)];
    if (f <= 0) continue;
    const i8 h = above[static_cast<std::size_t>(k)];
    if (f <= 3) {
      if (h <= 5 || tally[f] < 6) write(f, k, true);
      tally[f] += 1;
    } else {
      if (h <= 5 || tally[0] < 10 || f >= fmax) write(f, k, false);
      tally[0] += 1;
      if (h >= 6) fmax = std::max(fmax, f);
    }
  }
  for (i8 t = 1; t <= 3; ++t)
    if (tally[t] >= 5) line("(I6,' counts occurred',I6,' times')", {tally[t], t});
  if (tally[0] >= 5) line("(' Counts greater than 3 occurred',I6,' times')", {tally[0]});
}

void DISPLAY::run() {
  grow_table(std::max<i8>(a_.record_length, 2000));
  if (!open()) return;
  layout();
  if (eh_.terminate) return;
  if (!count()) return;
  for (i8 j = 1; j <= a_.NFACT; ++j) {
    if (!takes_part(j)) continue;
    const i8 c = a_.INTER(3, j) + 1;
    if (c < 1) continue;
    if (stat(1, c) == stat(3, c))
      list_constant(j, c);
    else if (covariate_entry(j))
      list_covariate(j, c);
    else
      list_factor(j, c);
  }
}

}  // namespace

void AIDDIS(ERROR_HANDLER& eh, const AIDDIS_ARGS& a) {
  MIV_ROUTINE(eh, "AIDDIS");
  DISPLAY d(eh, a);
  // A failed open, allocation or row read ends the run early, and the caller learns of it only
  // through eh.
  d.run();
}

}  // namespace miv
