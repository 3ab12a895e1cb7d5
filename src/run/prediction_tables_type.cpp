/*
 * Allocates, grows, resets and releases the tables that the predict statements fill. A processing
 * call begins with PST_RELEASE, PST_ALLOCATE_STATEMENTS then makes one control column per
 * statement, and RESET_PREDICT_STATEMENT gives a column its starting values. The value arrays grow
 * on demand while statements are read, and PST_FINISH turns whatever is still unallocated into an
 * empty table. Allocation trouble is recorded in the error handler.
 */
#include "run/prediction_tables_type.hpp"

#include <string>

namespace miv {

namespace {

// An integer table of `rows` rows and `columns` columns holding 0.
bool allocate_table(ERROR_HANDLER& eh, fmatrix<i8>& a, i8 rows, i8 columns) {
  // The elements are obtained in a local vector first, so `a` changes only when the allocation
  // succeeds.
  std::vector<i8> elements;
  if (!allocate_work_elements(eh, elements, rows * columns)) return false;
  a.adopt(std::move(elements), rows, columns, 1, 1);
  return true;
}

}  // namespace

void PST_RELEASE(PREDICTION_TABLES& p) noexcept {
  p.PRDCTL.release();
  p.PRDFAC.release();
  p.PVALS.release();
  p.IVALS.release();
  p.NPRED = p.NPFAC = p.LPVALS = p.LIVALS = 0;
}

void PST_ALLOCATE_STATEMENTS(ERROR_HANDLER& eh, PREDICTION_TABLES& p, i8 npred) {
  MIV_ROUTINE(eh, "PST_ALLOCATE_STATEMENTS");
  // Table and count are cleared together before the attempt, so they still agree when it fails. A
  // negative npred counts as 0 columns.
  p.PRDCTL.release();
  p.NPRED = 0;
  if (!allocate_table(eh, p.PRDCTL, PRDCTL_ROWS, std::max<i8>(npred, 0))) return;
  p.NPRED = std::max<i8>(npred, 0);
}

void PST_FINISH(ERROR_HANDLER& eh, PREDICTION_TABLES& p) {
  MIV_ROUTINE(eh, "PST_FINISH");
  if (!p.PRDCTL.allocated()) p.PRDCTL.adopt({}, PRDCTL_ROWS, 0, 1, 1);
  if (!p.PRDFAC.allocated()) p.PRDFAC.adopt({}, PRDFAC_ROWS, 0, 1, 1);
  if (!p.PVALS.allocated()) {
    // LPVALS is the next free position, so 1 is still right for an array that holds nothing; only
    // a larger value claims stored entries.
    if (p.LPVALS > 1) {
      EHT_ADD_MESSAGE(
          eh, {.message = "expected LPVALS to be zero as PVALS is not allocated, LPVALS = " + std::to_string(p.LPVALS),
               .etype = ETYPE_INTERNAL,
               .terminate = false});
    }
    p.LPVALS = 0;
    p.PVALS.adopt({}, 1);
  }
  if (!p.IVALS.allocated()) {
    if (p.LIVALS > 1) {
      EHT_ADD_MESSAGE(
          eh, {.message = "expected LIVALS to be zero as IVALS is not allocated, LIVALS = " + std::to_string(p.LIVALS),
               .etype = ETYPE_INTERNAL,
               .terminate = false});
    }
    p.LIVALS = 0;
    p.IVALS.adopt({}, 1);
  }
}

// The column s must already exist (1 to NPRED).
void RESET_PREDICT_STATEMENT(PREDICTION_TABLES& p, i8 s, i8 link) {
  for (i8 r = 1; r <= PRDCTL_ROWS; ++r) p.PRDCTL(r, s) = 0;
  p.PRDCTL(1, s) = -1;
  p.PRDCTL(11, s) = link >= 2 ? link : 0;
  p.PRDCTL(13, s) = 1;
}

void PST_GROW_PVALS(ERROR_HANDLER& eh, PREDICTION_TABLES& p, i8 upper) {
  // An array left empty by PST_FINISH is allocated but ends at 0, so it still grows here.
  if (p.PVALS.allocated() && p.PVALS.ubound() >= upper) return;
  REALLOCATE_REAL_WP_1D(eh, p.PVALS, {.new_size = std::max<i8>(upper, 1), .keep = true, .exact = false, .fill = 0.0});
}

void PST_GROW_IVALS(ERROR_HANDLER& eh, PREDICTION_TABLES& p, i8 upper) {
  if (p.IVALS.allocated() && p.IVALS.ubound() >= upper) return;
  REALLOCATE_INTEGER_I8B_1D(eh, p.IVALS, {.new_size = std::max<i8>(upper, 1), .keep = true, .exact = false, .fill = 0});
}

void PST_STORE_VALUES(ERROR_HANDLER& eh, PREDICTION_TABLES& p, i8 at, std::span<const wp> values) {
  if (values.empty()) return;
  // Three values stored from position 5 need an upper bound of 5 + 3 - 1 = 7.
  PST_GROW_PVALS(eh, p, at + static_cast<i8>(values.size()) - 1);
  if (eh.terminate) return;
  for (std::size_t k = 0; k < values.size(); ++k) p.PVALS(at + static_cast<i8>(k)) = values[k];
}

}  // namespace miv
