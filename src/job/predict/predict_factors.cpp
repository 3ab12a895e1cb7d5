// Holds PREDICT_SPLINE_LIKE, PREDICT_SPLINE_LIKE_NOT_DEV, PREDICT_FACTOR_WITH_KEY,
//   PREDICT_SYNTAX_ERROR, FIND_BASE_FACTORS (declared in job/predict/predict_factors.hpp).

#include "job/predict/predict_factors.hpp"

#include <algorithm>

#include "core/base/ftext.hpp"

namespace miv {

// Finds the factors that the model terms use and registers each once as a column of block 0 of
// PRDFAC, where the statement readers look them up by data key. FIND_BASE_FACTORS allocates the
// tables and hands each selected term to BASE_FACTOR_WALK, which follows refs and interactions
// down to single entries. Each entry gets a new last column that is then merged into an earlier
// one with the same base entry. IVALS is only the work stack during this walk, so it must run
// before lists are stored there.
bool PREDICT_SPLINE_LIKE(i8 kind) noexcept { return kind == -10 || PREDICT_SPLINE_LIKE_NOT_DEV(kind); }

bool PREDICT_SPLINE_LIKE_NOT_DEV(i8 kind) noexcept {
  return kind == -34 || kind == -24 || kind == -13 || kind == -7 || kind == -3;
}

// Just the first NPFAC columns are searched, so the columns of the statements never match.
i8 PREDICT_FACTOR_WITH_KEY(const PREDICTION_TABLES& p, i8 key, bool last) {
  i8 j = 0;
  for (i8 k = 1; k <= p.NPFAC; ++k) {
    if (p.PRDFAC(2, k) != key) continue;
    j = k;
    if (!last) break;
  }
  return j;
}

void PREDICT_SYNTAX_ERROR(ERROR_HANDLER& eh, const std::string& text) {
  EHT_ADD_MESSAGE(eh, {.message = text, .ecode = ehc_invalid_syntax});
}

namespace {

// The state of one walk over the model; top must be back at 0 when a term starts, which walk sees
// to itself.
struct BASE_FACTOR_WALK {
  ERROR_HANDLER& eh;
  PREDICTION_TABLES& p;
  const PREDICT_MODEL& model;
  i8 top = 0;  // entries of the work stack in IVALS

  i8& row(i8 r, i8 j) { return p.PRDFAC(r, j); }

  // Keeps an entry for later and grows IVALS first; false means that the growth failed and the
  // walk must stop.
  bool push(i8 e) {
    PST_GROW_IVALS(eh, p, top + 1);
    if (eh.terminate) return false;
    p.IVALS(++top) = e;
    return true;
  }

  // A new column NPFAC, grown when the table is full.
  bool next_column() {
    if (p.NPFAC + 1 > p.PRDFAC.columns()) {
      // The table doubles, so a full table of 12 columns goes to 24, and an empty one starts with
      // 1.
      if (!p.PRDFAC.append_columns(std::max<i8>(p.PRDFAC.columns(), 1), 0)) {
        EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = PRDFAC_ROWS * 2 * std::max<i8>(p.PRDFAC.columns(), 1)});
        return false;
      }
    }
    ++p.NPFAC;
    return true;
  }

  // A column whose base entry is already registered fills that column's
  // empty rows 3 to 6 and goes.
  void merge() {
    const i8 n = p.NPFAC;
    for (i8 k = 1; k < n; ++k) {
      if (row(1, k) != row(1, n)) continue;
      // The uses recorded first win: a factor with a fixed use in row 4 that is met again as
      // random keeps row 4 and gains row 5.
      for (i8 r = 3; r <= 6; ++r)
        if (row(r, k) == 0) row(r, k) = row(r, n);
      // The column is cleared because the next registration takes it again.
      for (i8 r = 1; r <= PRDFAC_ROWS; ++r) row(r, n) = 0;
      --p.NPFAC;
      return;
    }
  }

  // Finds the base entry of e, notes in rows 3 to 6 how the term uses it, and leaves the rest to
  // merge, which can only run once these rows are set.
  bool register_entry(i8 e, bool random) {
    if (!next_column()) return false;
    const i8 j = p.NPFAC, k = model.kind(e);
    const fmatrix<i8>& I = model.INTER;
    for (i8 r = 3; r <= 7; ++r) row(r, j) = 0;
    i8 base = e;
    if (e >= 2) {
      for (i8 i = 1; i < e; ++i) {
        const bool same = I(3, e) % 1000 == I(3, i) && model.FLEVEL(i) == 1;
        // A multi-field entry with INTER(3) = 4 and 3 fields spans the values 4, 5 and 6.
        const bool spans = k == -26 && model.FLEVEL(i) > 1 && I(3, i) <= I(3, e) && I(3, e) < I(3, i) + model.FLEVEL(i);
        if (same || spans) {
          base = i;
          break;
        }
      }
    }
    row(1, j) = base;
    row(2, j) = (I(3, base) + 1) % 1000;
    const i8 use = random ? 5 : 4;
    // The sign tells the two contents of the row apart: an entry number is positive, a field count
    // negative.
    if (model.FLEVEL(e) >= 2) {
      row(use, j) = -model.FLEVEL(e);
    } else if (PREDICT_SPLINE_LIKE_NOT_DEV(k)) {
      if (row(6, j) == 0 || k == -3) row(6, j) = e;
    } else if (k == -5) {
      row(use, j) = e;
    } else if (k != -9) {
      if (model.NLEV(e) != 1 || I(4, e) < 0) {
        row(use, j) = e;
      } else {
        row(3, j) = e;
      }
    }
    merge();
    return true;
  }

  // Works like register_entry for a -8 entry, but the key is 0 and rows 3 to 5 hold a level count
  // instead of an entry. The first -8 entry serves as the base, so that all of them merge into one
  // column.
  bool register_level_count(i8 e, bool random) {
    if (!next_column()) return false;
    const i8 j = p.NPFAC;
    for (i8 r = 2; r <= 6; ++r) row(r, j) = 0;
    i8 first = e;
    for (i8 i = 1; i <= e; ++i) {
      if (model.kind(i) == -8) {
        first = i;
        break;
      }
    }
    row(1, j) = first;
    const i8 v = model.NLEV(e);
    if (random) {
      row(5, j) = v;
    } else if (v == 1) {
      row(3, j) = 1;
    } else {
      row(4, j) = v;
    }
    merge();
    return true;
  }

  // One term from entry e; false on a failure.
  bool walk(i8 e, bool& random, bool previous_random) {
    const fmatrix<i8>& I = model.INTER;
    top = 0;
    while (true) {
      bool followed = false;  // a ref already followed for this entry
      while (true) {
        if (model.kind(e) == -40 && !followed) {
          followed = true;
          e = I(3, e);
          if (e == 0) return true;  // a ref to nothing ends the term
        }
        const i8 k = model.kind(e);
        if (k == -8) {
          if (!register_level_count(e, random)) return false;
          break;
        }
        // The second component waits on the stack while the first is followed. For (A.B).C the
        // stack takes C, then B, and the factors are registered in the order A, B, C.
        if (k > 0 && I(2, e) > 0 && model.FLEVEL(e) == 0) {
          if (!push(I(2, e))) return false;
          e = I(1, e);
          followed = false;
          continue;
        }
        if (k == -12) {
          // random refers to the caller's flag, so the inherited value is also what a following
          // -12 term inherits.
          random = previous_random;
          e = I(2, e);
          followed = false;
          continue;
        }
        if (PREDICT_SPLINE_LIKE(k)) {
          if (!register_entry(e, random)) return false;
          break;
        }
        if (k == -5) {
          // INTER(3) = 3007 puts entry 3 on the stack, while register_entry works with the
          // remainder 7.
          if (I(3, e) > 1000 && !push(I(3, e) / 1000)) return false;
          if (!register_entry(e, random)) return false;
          break;
        }
        if (model.FLEVEL(e) == 0 && I(3, e) != -1) {
          EHT_ADD_MESSAGE(eh, {.message = trim(model.name(e)) + " is ignored for prediction",
                               .etype = ETYPE_WARNING,
                               .ecode = ehc_invalid_syntax});
          break;
        }
        // The earliest entry on the same field takes over and is examined afresh, as its kind may
        // call for another branch. The index only falls here, so the step cannot repeat without
        // end.
        if (k < -3 && e > 1) {
          i8 earlier = 0;
          for (i8 i = 1; i < e && earlier == 0; ++i)
            if (I(3, i) == I(3, e)) earlier = i;
          if (earlier != 0) {
            e = earlier;
            followed = false;
            continue;
          }
        }
        if (!register_entry(e, random)) return false;
        break;
      }
      if (top == 0) return true;
      e = p.IVALS(top--);
    }
  }
};

}  // namespace

void FIND_BASE_FACTORS(ERROR_HANDLER& eh, PREDICTION_TABLES& p, const PREDICT_MODEL& model) {
  MIV_ROUTINE(eh, "FIND_BASE_FACTORS");
  const i8 n = std::max(model.NFACTP, model.NFACT);
  p.NPFAC = 0;
  p.IVALS.release();
  p.PRDFAC.release();
  std::vector<i8> stack, table;
  if (!allocate_work_elements(eh, stack, n)) return;
  if (!allocate_work_elements(eh, table, PRDFAC_ROWS * n * (p.NPRED + 1))) return;
  p.IVALS.adopt(std::move(stack), 1);
  p.PRDFAC.adopt(std::move(table), PRDFAC_ROWS, n * (p.NPRED + 1), 1, 1);

  BASE_FACTOR_WALK w{eh, p, model};
  bool last_random = false;
  for (i8 t = 1; t <= model.NFACTP; ++t) {
    // Skipped terms leave last_random alone, so a -12 term looks back to the last term walked.
    if (!(model.SUBMDS(t) < 1 || model.SUBMDS(t) == model.section)) continue;
    bool random = model.TYFACT(t) != 0;
    if (!w.walk(model.NEWORD(t), random, last_random)) return;
    last_random = random;
  }
  // Statement s uses the columns after s * NPFAC, which is known only now: NFACT = 6, NPFAC = 4
  // and NPRED = 2 ask for 14 columns, and statement 2 uses 9 to 12.
  const i8 want = model.NFACT + p.NPFAC * p.NPRED;
  if (p.PRDFAC.columns() < want && !p.PRDFAC.append_columns(want - p.PRDFAC.columns(), 0))
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = PRDFAC_ROWS * want});
}

}  // namespace miv
