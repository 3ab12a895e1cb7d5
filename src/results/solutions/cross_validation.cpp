// k-fold cross-validation of effects, TABLE_KCV: CROSSVALA, CROSSVALC, RECORD_KCV_EFFECTS, REPORT_KCV_TABLE

#include "results/solutions/cross_validation.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "core/text/value_to_text.hpp"
#include "output/tables/output_table_fill.hpp"
#include "output/forms/output_table_print.hpp"
#include "output/registry/output_table_store_type.hpp"
#include "run/text_output_files.hpp"

namespace miv {
namespace {

// Marks an effect that was not recorded. It is stored and never computed with, so the exact
// comparisons in CROSSVALC find it.
constexpr wp KCV_MISSING = -1e-37;
// Conflicting records reported before the mapping pass gives up and turns the option off.
constexpr i8 MAX_MAPPING_ERRORS = 10;

// The integer part of a record value; 0 for a value no 8-byte integer holds.
i8 integer_part(wp x) { return std::abs(x) < 9.0e18 ? static_cast<i8>(x) : 0; }

// An entry outside the table, such as 0 for none, counts as having no levels, which leaves the
// loops over them empty.
i8 levels_of(const fvector<i8>& NLEV, i8 f) { return f >= 1 && f <= NLEV.size() ? NLEV(f) : 0; }

std::string name_of(const fixed_text_vector& FACTOR, i8 f) {
  return f >= 1 && f <= FACTOR.size() ? trim(FACTOR(f)) : std::string();
}

// Both lists allocated with no entries.
void make_empty(ERROR_HANDLER& eh, fvector<i8>& KCVMAP, fmatrix<wp>& KCVR) {
  // Only lists still unallocated are touched, so a mapping made just before survives; the 2 x 0
  // matrix gives later steps bounds they can read.
  if (!KCVMAP.allocated()) REALLOCATE_INTEGER_I8B_1D_OUT(eh, KCVMAP, 0);
  if (!KCVR.allocated()) REALLOCATE_REAL_WP_2D_OUT(eh, KCVR, 2, 0, 1, 1);
}

void ignore_directive(ERROR_HANDLER& eh, i8& KCV) {
  EHT_ADD_MESSAGE(eh, {.message = "kcv directive ignored because filter, exclude and cycle are not set",
                       .etype = ETYPE_WARNING});
  // With KCV at 0 REPORT_KCV_TABLE returns at once, so no table is made.
  KCV = 0;
}

// The mapping pass of cycle 1.
void map_folds(ERROR_HANDLER& eh, const CROSSVALA_ARGS& a, fvector<i8>& KCVMAP, fmatrix<wp>& KCVR, i8& KCV) {
  const i8 L = std::max<i8>(levels_of(a.NLEV, KCV), 0);
  REALLOCATE_REAL_WP_2D_OUT(eh, KCVR, 2, L, 1, 1);
  if (eh.terminate) return;
  // Both rows start as missing, so a level that no cycle records can be told from one with an
  // effect of 0.
  std::fill(KCVR.data(), KCVR.data() + 2 * L, KCV_MISSING);
  REALLOCATE_INTEGER_I8B_1D_OUT(eh, KCVMAP, L);
  if (eh.terminate) return;
  // Fold 1 is the value kept by a level that no record shows.
  for (i8 l = 1; l <= L; ++l) KCVMAP(l) = 1;
  // A level takes the fold of the first record met; the mark keeps "not yet
  // seen" apart from fold 1, so that a level met in fold 1 and later in
  // another fold is reported like any other.
  std::vector<char> seen(static_cast<std::size_t>(L), 0);
  const i8 width = std::max<i8>(a.record_length, 0);
  std::vector<wp> record(static_cast<std::size_t>(width));
  // An entry outside INTER gives field 0, which the reader below turns into the value 0.
  const auto field_of = [&](i8 f) { return f >= 1 && f <= a.INTER.columns() ? a.INTER(3, f) + 1 : 0; };
  const i8 level_field = field_of(KCV), fold_field = field_of(a.filter);
  const auto value = [&](i8 k) { return k >= 1 && k <= width ? record[static_cast<std::size_t>(k - 1)] : 0.0; };
  const std::string kfold_name = name_of(a.FACTOR, KCV), filter_name = name_of(a.FACTOR, a.filter);
  i8 errors = 0;
  for (i8 i = 1; i <= a.records; ++i) {
    DST_READ_ROW(a.store, eh, a.level_table, record, i, a.n_entries, a.factor_table, a.translation_mode, width);
    if (eh.terminate) return;
    const i8 l = integer_part(value(level_field));
    // Also drops records whose level field lies beyond the record, since that reads as level 0.
    if (l < 1 || l > L) continue;
    const i8 f = integer_part(value(fold_field));
    const auto k = static_cast<std::size_t>(l - 1);
    if (seen[k] == 0) {
      seen[k] = 1;
      // Whatever fold the record holds is stored unchecked against the number of folds; a fold
      // that matches no cycle leaves the level without a cross-validated effect.
      KCVMAP(l) = f;
      continue;
    }
    // Later records must agree with the first: folds 2, 2, 3 for one level give one conflict, at
    // the third record.
    if (KCVMAP(l) == f) continue;
    EHT_ADD_MESSAGE(eh, {.message = "invalid KCV mapping of " + kfold_name + " to " + filter_name +
                                    " at data record " + INTEGER_I8B_TO_STRING(i),
                         .etype = ETYPE_ERROR});
    EHT_ADD_MESSAGE(eh, {.message = "level " + INTEGER_I8B_TO_STRING(l) + " was previously associated with fold " +
                                    INTEGER_I8B_TO_STRING(KCVMAP(l)) + " and now fold " + INTEGER_I8B_TO_STRING(f),
                         .etype = ETYPE_CONTINUATION});
    // Counts conflicting records, not levels, so ten records of a single level are enough. The
    // lists keep what was mapped so far, but KCV = 0 disables the report.
    if (++errors == MAX_MAPPING_ERRORS) {
      KCV = 0;
      return;
    }
  }
}

}  // namespace

void CROSSVALA(ERROR_HANDLER& eh, i8 cycle, const CROSSVALA_ARGS& a, fvector<i8>& KCVMAP, fmatrix<wp>& KCVR,
               i8& KCV) {
  MIV_ROUTINE(eh, "CROSSVALA");
  // Released before KCV is looked at, so a mapping from an earlier call cannot outlive a
  // switched-off option.
  KCVR.release();
  KCVMAP.release();
  if (KCV > 0) {
    if (cycle == 0) {
      if (a.filter == 0 || a.exclude == 0) ignore_directive(eh, KCV);
    } else if (cycle == 1) {
      // A mapping pass needs the field that holds the folds.
      if (a.filter == 0) {
        ignore_directive(eh, KCV);
      } else {
        map_folds(eh, a, KCVMAP, KCVR, KCV);
      }
    } else {
      EHT_ADD_MESSAGE(eh, {.message = "unexpected value for ICYCLE", .etype = ETYPE_INTERNAL, .iv = cycle});
    }
  }
  if (eh.terminate) return;
  // Reached by every path without a terminating error, so callers then find both lists allocated.
  make_empty(eh, KCVMAP, KCVR);
}

void RECORD_KCV_EFFECTS(fmatrix<wp>& KCVR, std::span<const i8> KCVMAP, std::span<const wp> solutions,
                        const fvector<i8>& NLEV, i8 filter, i8 kfold, i8 cycle, i8 folds) {
  // The smallest of the three sizes bounds both the writes to KCVR and the reads of the solutions;
  // KCVMAP is checked by itself below because only row 1 depends on it.
  const i8 b = std::min({levels_of(NLEV, kfold), KCVR.columns(), static_cast<i8>(solutions.size())});
  if (KCVR.rows() < 2) return;
  // With 5 folds, cycles 1 to 5 fill row 1 and cycle 6 fills row 2.
  const bool standard = (folds > 0 ? folds : levels_of(NLEV, filter)) < cycle;
  for (i8 l = 1; l <= b; ++l) {
    const wp s = solutions[static_cast<std::size_t>(l - 1)];
    if (standard) {
      KCVR(2, l) = s;
    } else if (l <= static_cast<i8>(KCVMAP.size()) && KCVMAP[static_cast<std::size_t>(l - 1)] == cycle) {
      // The effect comes from the one cycle that equals the fold of the level, so each level's row
      // 1 is written in a single cycle.
      KCVR(1, l) = s;
    }
  }
}

void CROSSVALC(ERROR_HANDLER& eh, OUTPUT_TABLE& table, const fmatrix<wp>& KCVR, const fvector<i8>& KCVMAP,
               const fvector<i8>& NLEV, const fixed_text_vector& FACTOR, i8 filter, i8& KCV) {
  MIV_ROUTINE(eh, "CROSSVALC");
  // A matrix without two rows counts as having no levels, since both rows are read below.
  const i8 L = std::max<i8>(std::min({levels_of(NLEV, KCV), KCVR.rows() >= 2 ? KCVR.columns() : 0, KCVMAP.size()}), 0);
  OTT_INITIALISE(table, eh, "TABLE_KCV", {.nrows = L});
  OTT_ADD_COLUMN(table, eh, ot_col_type_integer, "FACTOR1", {.name = name_of(FACTOR, KCV)});
  OTT_ADD_COLUMN(table, eh, ot_col_type_integer, "FACTOR2", {.name = name_of(FACTOR, filter)});
  OTT_ADD_COLUMN(table, eh, ot_col_type_real, "CVEFFECT", {.name = "CVeffect", .fmt = "f12.4"});
  OTT_ADD_COLUMN(table, eh, ot_col_type_real, "STNDEFFECT", {.name = "StndEffect", .fmt = "f12.4"});
  if (eh.terminate) return;
  i8 n = 0;
  wp sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0, syy = 0.0;
  for (i8 l = 1; l <= L; ++l) {
    const wp x = KCVR(1, l), y = KCVR(2, l);
    // A level without a cross-validated effect gets no row, so the table may end up shorter than L
    // and is resized after the loop.
    if (x == KCV_MISSING) continue;
    OTT_NEXT_ROW(table, eh);
    OTT_SET_INTEGER_VALUES(table, eh, l, KCVMAP(l));
    OTT_SET_REAL_VALUES(table, eh, x, y);
    if (eh.terminate) return;
    // The row stays in the table with its missing standard effect, but the pair must not enter the
    // sums for the correlation.
    if (y == KCV_MISSING) continue;
    ++n;
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
    syy += y * y;
  }
  OTT_RESIZE(table, eh);
  if (eh.terminate) return;
  if (n > 10) {
    const wp dn = static_cast<wp>(n);
    // Sums corrected for the mean: x = 1, 2, 3 has sx = 6 and sxx = 14, so Sxx = 14 - 2 * 6 = 2.
    const wp Sxx = sxx - (sx / dn) * sx, Sxy = sxy - (sx / dn) * sy, Syy = syy - sy * sy / dn;
    // Without spread in either effect the root would divide by zero, so no correlation is
    // reported.
    if (Sxx * Syy > 1e-9) {
      const wp rho = Sxy / std::sqrt(Sxx * Syy);
      EHT_ADD_MESSAGE(eh, {.message = "k-fold Cross Validation for " + name_of(FACTOR, KCV) + ", correlation: " +
                                      REAL_WP_TO_STRING(rho, "f7.4") + " based on " + INTEGER_I8B_TO_STRING(n) +
                                      " predicted values",
                           .etype = ETYPE_NOTICE});
    }
  }
  // Cleared last, because the names and level counts above are looked up through it.
  KCV = 0;
}

void REPORT_KCV_TABLE(ERROR_HANDLER& eh, const KCV_REPORT_ARGS& a, i8& KCV) {
  MIV_ROUTINE(eh, "REPORT_KCV_TABLE");
  if (KCV <= 0 || a.cycle != a.final_cycle) return;
  // The table lives in the store and is filled in place, so it stays there for later output
  // whether or not the file is written.
  const i8 k = OTST_REGISTER_TABLE(a.store, eh);
  if (eh.terminate) return;
  OUTPUT_TABLE* table = a.store.table(k);
  if (table == nullptr) return;
  CROSSVALC(eh, *table, a.KCVR, a.KCVMAP, a.NLEV, a.FACTOR, a.filter, KCV);
  if (eh.terminate || !a.ct.OUTPUT_TO_FILE) return;
  // A negative form names no file: the plain form takes its place.
  std::string separator(4, ' ');
  i4 unit = -1;
  // The unit number comes back through the pointer and stays -1 when nothing was opened.
  OPENTXTCSV(eh, a.file_root, "kcv", std::max<i8>(a.slnform, 0), separator, "ASIS", std::nullopt, &unit);
  if (!eh.terminate) OTT_PRETTY_PRINT(*table, eh, {.unit = unit});
  // Closed even after a failure in opening or printing, as long as a unit was assigned.
  if (unit != -1) UNIT_CLOSE(unit);
}

}  // namespace miv
