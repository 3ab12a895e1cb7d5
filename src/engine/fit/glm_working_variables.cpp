// GLM step of a pass: working variables and weights: AIGLMM

#include "engine/fit/glm_working_variables.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/base/alloc_point.hpp"
#include "core/text/value_to_text.hpp"
#include "engine/glm/glm_mean_weight_deviance.hpp"
#include "engine/fit/fit_state.hpp"
#include "engine/glm/glm_response_setup.hpp"
#include "engine/equations/sparse_row_product.hpp"
#include "engine/pass/reml_iteration.hpp"
#include "job/vocabulary/glm_family.hpp"
#include "model/design/design_lookups.hpp"
#include "store/ainv_mtx_type.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

namespace {

// Turns the responses of a generalized linear model into working variables and weights that the
// linear iteration can solve. The state form of AIGLMM gathers the fit's design rows, prior
// weights and solutions into an argument record. PASS then sets up its response columns, reads the
// data record by record and writes one working variable and its weights per design row. The
// results are finally copied back to the fit in data-value order. Links, scales, starting
// predictors and Poisson floors are formed in pass 1 and kept in the memory record, so passes must
// run in order with the same memory.
constexpr wp SP_099 = 0.9900000095367432;  // 0.99 at single precision

std::string R0(wp v) { return REAL_WP_TO_STRING(v); }
std::string I0(i8 v) { return INTEGER_I8B_TO_STRING(v); }

// The per-column values one call rebuilds.
struct COLUMN {
  // Field and total are positions in buf_, which counts record fields from 1. A total of 0 means
  // that no total field is read. Level is the value that a response is compared with when it is
  // turned into a 0/1 indicator.
  i8 field = 0, total = 0, level = 0, distribution = 1;
};

// The work of one call. The column table and buffers last only for this object, while mem_ refers
// to storage that outlives it when the caller supplies the memory. set_up_columns must come before
// records, which indexes col_ and mem_ without checking them.
class PASS {
 public:
  PASS(ERROR_HANDLER& eh, AIGLMM_ARGS& a) : eh_(eh), a_(a), mem_(*a.memory) {}
  void run();

 private:
  // A field outside the summary gives a mean of 0 instead of an error, which also covers field 0.
  // The summary pointer itself must be set.
  wp mean_of(i8 field) const {
    const fmatrix<wp>& s = *a_.summary;
    return field >= 1 && field <= s.columns() && s.rows() >= 2 ? s(2, field) : 0.0;
  }
  // Row 1 holds the term code, row 3 the field less one and row 4 the level. An absent table or a
  // position outside it reads as 0.
  i8 term(i8 row, i8 t) const {
    const fmatrix<i8>* T = a_.terms;
    return T != nullptr && t >= 1 && t <= T->columns() && row <= T->rows() ? (*T)(row, t) : 0;
  }
  i8 column_term(i8 j) const {
    return j >= 1 && j <= static_cast<i8>(a_.column_terms.size()) ? a_.column_terms[static_cast<std::size_t>(j - 1)]
                                                                  : 0;
  }
  // The stored position is one less than the cell, as design values count from 1: a row whose
  // first cell is 41 is stored as 40 and read here at 41.
  wp& rhs(i8 row) { return (*a_.A)(a_.rhs_position[static_cast<std::size_t>(row - 1)] + 1); }
  // Each design row owns ld neighbouring weights. With ld = 2, weight 1 of row 3 is element 4 and
  // weight 2 is element 5.
  wp& weight(i8 i, i8 row) { return a_.weights[(row - 1) * a_.ld + (i - 1)]; }
  void set_up_columns();
  bool records();
  void no_response(i8 row);

  ERROR_HANDLER& eh_;
  AIGLMM_ARGS& a_;
  AIGLMM_MEMORY& mem_;
  i8 ntr_ = 1;
  std::vector<COLUMN> col_;  // index j - 1
  std::vector<wp> buf_;      // element 0 is 1
  std::vector<wp> scale_;    // column scales, all 1
  bool single_ = false, count_fields_ = false;
  i8 code_ = 0;  // term code of the response term
  GLM_BOUND_HITS hits_;
  i8 invalid_ = 0;
};

// The column table is rebuilt in each pass because it dies with the PASS object. The entries of
// mem_ are formed only when ITER is 1, and later passes rely on finding them there.
void PASS::set_up_columns() {
  const bool first = a_.ITER == 1;
  const i8 s = a_.s;
  COLUMN& c1 = col_[0];
  c1.field = a_.response_field;
  c1.total = a_.total_field;
  c1.level = term(4, a_.response_term);
  c1.distribution = a_.distribution;
  code_ = term(1, a_.response_term);
  // A zero second entry says that the columns have no terms of their own, so their fields follow
  // one another or are shared.
  const bool by_term = column_term(2) != 0;
  const i8 fields = a_.response_term >= 1 && a_.response_term <= static_cast<i8>(a_.term_fields.size())
                        ? a_.term_fields[static_cast<std::size_t>(a_.response_term - 1)]
                        : 1;
  // One field holds the category number of an ordinal response, and each column later becomes an
  // indicator of its own category.
  single_ = a_.distribution == FAMILY_ORDINAL && !by_term && fields == 1;
  count_fields_ =
      a_.distribution == FAMILY_ORDINAL && !by_term && fields > 1 && s < a_.category_fields && a_.total_field == 0;
  const bool indicator = single_ || code_ == -37 || code_ == -15;

  wp m = 0.0;
  if (first) {
    // On the first pass this replaces the flag that the caller passed in. records may still raise
    // it, and later passes take the value handed back.
    a_.counts = a_.distribution == FAMILY_ORDINAL && !single_;
    a_.M = 0.0;
    mem_.link.assign(static_cast<std::size_t>(ntr_), 1);
    mem_.phi.assign(static_cast<std::size_t>(ntr_), 1.0);
    mem_.eta0.assign(static_cast<std::size_t>(ntr_), 0.0);
    mem_.poisson_floor.assign(static_cast<std::size_t>(ntr_), 0.0);
    wp t = a_.total_field > 0 ? mean_of(a_.total_field) : 1.0;
    if (count_fields_) {
      t = 0.0;
      for (i8 k = 0; k < a_.category_fields; ++k) t += mean_of(c1.field + k);
      m = mean_of(c1.field) / t;
    } else if (indicator) {
      // Without usable means the start assumes equally frequent categories. With s = 3, column 1
      // starts at 1/4, and columns 2 and 3 get 2/4 and 3/4 in the loop below.
      m = 1.0 / static_cast<wp>(s + 1);
    } else {
      m = mean_of(c1.field);
      if (a_.distribution == FAMILY_ORDINAL) m /= t;
    }
    // The lower bound of a Poisson mean, from the column's own first-pass mean.
    if (a_.distribution == FAMILY_POISSON) mem_.poisson_floor[0] = m / static_cast<wp>(std::max<i8>(a_.rows, 1));
    mem_.link[0] = a_.link;
    INIQL(eh_, a_.distribution, mem_.link[0], c1.total, m, t, mem_.eta0[0], 1, a_.overdispersion, a_.phi, 0, a_.counts,
          a_.hglm);
    if (eh_.terminate) return;
    // Stored after INIQL has run, so that the value kept for later passes is the one in force
    // after the start-up.
    mem_.phi[0] = a_.phi;
  }
  for (i8 j = 2; j <= ntr_; ++j) {
    COLUMN& c = col_[static_cast<std::size_t>(j - 1)];
    const auto k = static_cast<std::size_t>(j - 1);
    if (single_) {
      c.field = c1.field;
      c.level = j;
    } else if (by_term && column_term(j) > 0) {
      // The term table holds the field less one, hence the + 1. Without separate terms the last
      // branch takes the field after the previous column's: a first field of 5 gives 5, 6 and 7.
      c.field = term(3, column_term(j)) + 1;
      c.level = term(4, column_term(j));
    } else {
      c.field = col_[k - 1].field + 1;
      c.level = j;
    }
    // Columns 1 to s belong to the first family and the rest to the second. With s = 1 and three
    // columns, columns 2 and 3 use the second family's codes, scale and total field.
    const bool second = j > s;
    c.distribution = second ? a_.distribution2 : a_.distribution;
    c.total = second ? a_.total_field2 : a_.total_field;
    // Later passes need just the field, level, family and total set above. Going on would
    // overwrite the starting values in mem_.
    if (!first) continue;
    mem_.link[k] = second ? a_.link2 : a_.link;
    mem_.phi[k] = second ? a_.phi2 : a_.phi;
    wp t = 1.0;
    if (second && a_.total_field2 > 0) t = mean_of(a_.total_field2);
    wp mj = 0.0;
    if (indicator) {
      mj = static_cast<wp>(j) / static_cast<wp>(s + 1);
    } else if (a_.distribution == FAMILY_ORDINAL && !second) {
      mj = m + mean_of(c.field) / t;  // the running cumulative proportion
    } else {
      mj = mean_of(c.field);
      // A binomial mean above 0.99 is read as a count: a mean of 3 with a mean total of 10 starts
      // at 0.3. A mean of 0.4 is taken as a proportion and left alone.
      if (c.distribution == FAMILY_BINOMIAL && mj > SP_099) mj /= t;
    }
    m = mj;
    if (second && c.distribution == FAMILY_POISSON)
      mem_.poisson_floor[k] = mj / static_cast<wp>(std::max<i8>(a_.rows, 1));
    else
      mem_.poisson_floor[k] = mem_.poisson_floor[0];
    // A reference, so that the columns of an ordinal fit work on the one shared scale, while other
    // fits keep a scale for each column.
    wp& phi = a_.distribution == FAMILY_ORDINAL ? a_.phi : mem_.phi[k];
    INIQL(eh_, c.distribution, mem_.link[k], c.total, mj, 1.0, mem_.eta0[k], j, a_.overdispersion, phi, 0, a_.counts,
          a_.hglm);
    if (eh_.terminate) return;
    mem_.phi[k] = phi;
  }
}

// Working variable 0 and weight 1 for a design row without a response.
void PASS::no_response(i8 row) {
  rhs(row) = 0.0;
  weight(1, row) = 1.0;
  for (i8 i = 2; i <= a_.ld; ++i) weight(i, row) = 0.0;
}

// The record loop.  False: the pass was left (terminated handler).
bool PASS::records() {
  const bool first = a_.ITER == 1;
  const i8 s = a_.s;
  // Rounds up to whole records: 12 design rows with 3 columns are 4 records.
  const i8 nrec = (a_.rows + ntr_ - 1) / ntr_;
  // The record is read in from element 1, so field f lies at buf_[f] and the constant in element 0
  // is not overwritten.
  const std::span<wp> record(buf_.data() + 1, buf_.size() - 1);
  const bool normal_second = IS_NORMAL_IDENTITY(a_.distribution2, a_.link2);
  bool restarted = false;
restart:
  for (i8 R = 1; R <= nrec; ++R) {
    const i8 aK = 1 + (R - 1) * ntr_;
    // Converts a mapped row number to its record number. With three columns, rows 7, 8 and 9 all
    // give record 3, so looking up the first row of the group is enough.
    const i8 recno = (a_.row_map[static_cast<std::size_t>(aK - 1)] + ntr_ - 1) / ntr_;
    const GLM_RECORD_READING& in = a_.reading;
    DST_READ_ROW(*in.records, eh_, in.level_table, record, recno, in.n_entries, in.factor_table, in.translation_mode,
                 in.nfields);
    if (eh_.terminate) return false;
    const GLM_WEIGHT_BLOCK W{a_.weights + (aK - 1) * a_.ld, a_.ld};
    i8 j = 1;
    while (j <= ntr_) {
      const COLUMN& c = col_[static_cast<std::size_t>(j - 1)];
      const i8 row = aK + j - 1;
      wp y = buf_[static_cast<std::size_t>(c.field)];
      wp n = 1.0;
      if (c.total > 0) {
        wp& v = buf_[static_cast<std::size_t>(c.total)];
        // A missing total becomes 0 in the buffer as well. The division by n is then skipped, and
        // with count data a positive response is rejected in the first pass.
        if (v == MISSING_VALUE) v = 0.0;
        n = v;
      } else if (count_fields_) {
        n = 0.0;
        for (i8 k = 0; k < a_.category_fields; ++k) n += buf_[static_cast<std::size_t>(col_[0].field + k)];
      }
      wp offset = 0.0;
      // The offset is stored before the test for a missing response, so a record without data
      // still has its offset on file.
      if (a_.offset_field > 0) {
        offset = buf_[static_cast<std::size_t>(a_.offset_field)];
        (*a_.offsets)(R) = offset;
      }
      // A missing response: its own row (and, for the categories of a
      // cumulative response, every later category's row) carries no data.
      if (y == MISSING_VALUE) {
        const bool chain = c.distribution == FAMILY_ORDINAL && j <= s;
        const i8 last = chain ? s : j;
        // With s = 3 and column 2 missing, rows 2 and 3 are blanked and the loop goes on at column
        // 4.
        for (i8 k = j; k <= last; ++k) no_response(aK + k - 1);
        j = last + 1;
        continue;
      }
      if (code_ == -37) {
        const i8 level = FIELD_LEVEL_NUMBER(y, a_.response_levels, term(4, a_.response_term));
        y = level == j ? 1.0 : 0.0;
      } else if (code_ == -15) {
        // The result is 1 exactly when the response equals the column's level: a response of 3 at
        // level 3 gives 1, and 2 at level 3 gives 0. The tolerance absorbs rounding in the stored
        // value.
        y = y + 1.0 - static_cast<wp>(c.level);
        if (std::abs(y - 1.0) > 1e-8) y = 0.0;
      } else if (single_) {
        y = y == static_cast<wp>(j) ? 1.0 : 0.0;
      }
      if (a_.counts && n > 0.0) y /= n;
      const auto k = static_cast<std::size_t>(j - 1);
      // The first pass has no solutions to multiply, so each record starts from its column's
      // common predictor. Later passes form the predictor from the design row and add the offset,
      // which is not part of the design.
      wp eta = first ? mem_.eta0[k]
                     : SPARSE_ROW_PRODUCT(*a_.A, *a_.IA, *a_.V, a_.N,
                                          a_.rhs_position[static_cast<std::size_t>(row - 1)] + 1) +
                           offset;
      const i8 link = mem_.link[k];
      // The data are checked in the first pass only, as later passes read the same records.
      if (first) {
        if (c.distribution == FAMILY_BINOMIAL || c.distribution == FAMILY_ORDINAL) {
          if (!a_.counts && y > 1.0) {
            a_.counts = true;
            y /= n;
            EHT_ADD_MESSAGE(eh_,
                            {.message = "assuming binomial/multinomial data expressed as counts", .etype = ETYPE_NOTE});
            // Records already handled were read as proportions, so the loop starts again with the
            // flag raised: a 1 out of 10 seen earlier now becomes 0.1. The sums are cleared to
            // avoid counting those records twice. Nothing needs restoring in the design cells,
            // because the first pass takes its predictors from eta0. At the very first response
            // there is nothing to redo.
            if (!(R == 1 && j == 1) && !restarted) {
              restarted = true;
              a_.w = 0.0;
              invalid_ = 0;
              hits_ = GLM_BOUND_HITS{};
              goto restart;
            }
          }
          // y is a proportion here (counts were divided by their totals):
          // one above 1 is a count above its total.
          if (y > 1.0 || y < 0.0 || (a_.counts && n <= 0.0 && y > 0.0)) {
            ++invalid_;
            const wp shown = a_.counts && n > 0.0 ? y * n : y;
            EHT_ADD_MESSAGE(eh_, {.message = "invalid Binomial/multinomial proportion " + R0(shown) + "/" + R0(n) +
                                             " in record " + I0(recno),
                                  .etype = ETYPE_ERROR});
          }
        } else if (!(c.distribution == FAMILY_GAUSSIAN && link == LINK_IDENTITY) && y < 0.0) {
          // Negative values count as invalid for the remaining families, and for normal data with
          // a link other than identity. A family without a text below is counted silently, yet
          // still stops the fit in run.
          ++invalid_;
          const char* what = c.distribution == FAMILY_POISSON             ? "invalid Poisson data value"
                             : c.distribution == FAMILY_GAMMA             ? "invalid Gamma data value"
                             : c.distribution == FAMILY_NEGATIVE_BINOMIAL ? "invalid Negative Binomial data value"
                                                                          : nullptr;
          if (what != nullptr)
            EHT_ADD_MESSAGE(eh_, {.message = what + R0(y) + " in record " + I0(recno), .etype = ETYPE_WARNING});
        }
      }
      const wp phi = j <= s ? a_.phi : mem_.phi[k];
      wp mu = 0.0, dmu = 1.0;
      AIGLMS(eh_, c.distribution, link, eta, W, j, s, a_.overdispersion, a_.w, phi,
             buf_[static_cast<std::size_t>(a_.censor_field)], scale_, dmu, mu, n, mem_.poisson_floor[k], hits_,
             a_.threshold, y);
      if (eh_.terminate) return false;
      // The working variable is the predictor plus the residual on the link scale. The offset is
      // taken off because the linear equations fit only the design part. With a log link, y = 3,
      // mu = dmu = 2, eta = 0.693 and no offset it is 0.5 + 0.693 = 1.193.
      rhs(row) = (y - mu) / dmu + (eta - offset);
      if (j < s) {
        ++j;
        continue;
      }
      if (j >= ntr_) break;
      if (normal_second) {
        // The normal columns keep their data; the last one takes its prior weight.
        if (j + 1 == ntr_)
          weight(1, aK + ntr_ - 1) = buf_[static_cast<std::size_t>(col_[static_cast<std::size_t>(ntr_ - 1)].total)];
        break;
      }
      ++j;
    }
  }
  return true;
}

void PASS::run() {
  ntr_ = std::max<i8>(a_.ntr, 1);
  const std::size_t bytes = static_cast<std::size_t>(ntr_) * (sizeof(COLUMN) + sizeof(wp)) +
                            static_cast<std::size_t>(std::max<i8>(a_.reading.nfields, 0) + 1) * sizeof(wp);
  // Room for the three work vectors is asked for before any is sized, so a refusal ends the call
  // with no working variable or weight altered.
  if (!allocation_permitted(bytes)) {
    EHT_ADD_MESSAGE(eh_,
                    {.etype = ETYPE_ERROR, .ecode = ehc_alloc_fail, .terminate = true, .iv = static_cast<i8>(bytes)});
    return;
  }
  col_.assign(static_cast<std::size_t>(ntr_), COLUMN{});
  scale_.assign(static_cast<std::size_t>(ntr_), 1.0);
  buf_.assign(static_cast<std::size_t>(std::max<i8>(a_.reading.nfields, 0) + 1), 0.0);
  a_.status = 0;
  set_up_columns();
  if (eh_.terminate) return;
  // Advice that every GLM fit receives: it marks no fault of the fit, so
  // it is a notice, and a sound fit ends without a warning.
  if (a_.ITER == 1)
    EHT_ADD_MESSAGE(eh_, {.message = "the LogL value is unsuitable for comparing GLM models", .etype = ETYPE_NOTICE});
  if (a_.offset_field > 0 && a_.offsets != nullptr) std::fill(a_.offsets->begin(), a_.offsets->end(), 0.0);
  a_.w = 0.0;
  invalid_ = 0;
  // Element 0 makes a field index of 0 read as 1. A last normal column without a total field
  // therefore gets a prior weight of 1.
  buf_[0] = 1.0;
  hits_ = GLM_BOUND_HITS{};
  if (!records()) return;

  // Reports how many predictions met each bound and their average. The divisor is at least 1, so a
  // bound that was not met shows 0 instead of a division by zero.
  if (hits_.lower + hits_.upper > 0) {
    EHT_ADD_MESSAGE(
        eh_, {.message = "GLM Bounds " + I0(a_.ITER) + " " + I0(hits_.lower) + " " +
                         R0(hits_.lower_sum / static_cast<wp>(std::max<i8>(hits_.lower, 1))) + " " + I0(hits_.upper) +
                         " " + R0(hits_.upper_sum / static_cast<wp>(std::max<i8>(hits_.upper, 1))),
              .etype = ETYPE_WARNING});
    // The first ten passes may touch the bounds with just a warning, since early predictors can
    // still move back. From the eleventh on, status -1 tells the caller to abandon the fit.
    if (a_.ITER >= 11) {
      EHT_ADD_MESSAGE(eh_, {.message = "aborting GLM fit because predicted values are out of bounds, try a different "
                                       "reasonable link function",
                            .etype = ETYPE_ERROR});
      a_.status = -1;
      return;
    }
  }
  // Invalid values are only counted during the record loop, so the messages cover the whole data
  // set before the fit is ended here.
  if (invalid_ > 0) {
    EHT_ADD_MESSAGE(
        eh_, {.message = I0(invalid_) + " invalid data values for GLMM", .etype = ETYPE_ERROR, .terminate = true});
    EHT_ADD_MESSAGE(eh_, {.message = "NB. Express binomial data as proportions.", .etype = ETYPE_CONTINUATION});
    return;
  }
  // Scaled once, after all records: 12.5 becomes -25. The early returns above skip this, and the
  // state form then does not use the value.
  a_.w = -2.0 * a_.w;
}

}  // namespace

void AIGLMM(ERROR_HANDLER& eh, AIGLMM_ARGS& a) {
  MIV_ROUTINE(eh, "AIGLMM");
  AIGLMM_MEMORY local;
  if (a.memory == nullptr) a.memory = &local;
  PASS(eh, a).run();
  if (a.memory == &local) a.memory = nullptr;
}

// Works with two orders: i counts data values, as the weights matrix does, and j counts design
// rows, as PASS does. The refusals come before the pass counter moves, so a refused call does not
// use up the first pass.
void AIGLMM(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  W7KITR_ARGS* q = f.EQUATIONS;
  const auto refuse = [&](const std::string& text) {
    EHT_ADD_MESSAGE(eh, {.message = text, .etype = ETYPE_INTERNAL, .routine = "AIGLMM"});
  };
  if (q == nullptr || f.RECORDS == nullptr || f.DATA_SUMMARY == nullptr || !q->position.allocated() ||
      !q->row_first.allocated()) {
    refuse("the GLM step was called without the records of the fit");
    return;
  }
  const i8 N = q->N;
  const i8 ntr = std::max<i8>(f.NTRT, 1);
  // Every record has a design row for each of its response columns.
  if (N < 1 || N % ntr != 0 || q->position.size() < N || q->row_first.size() < N) {
    refuse("the GLM step needs one design row per record and response, there are " + I0(N) + " rows for " + I0(ntr) +
           " responses");
    return;
  }
  // The weights matrix of the residual: one value per data value (a
  // cumulative response keeps two, the diagonal and the off-diagonal).
  AINV_MTXS& known = st.cx.known;
  i8 entry = 0;
  if (f.AIOPT(8) < 1 || AMTXS_RESOLVE_ID(known, f.AIOPT(8), entry) == 0) {
    refuse("the GLM step found no weights matrix");
    return;
  }
  AINV_MTX& e = known.entry(entry);
  const i8 ld = e.storage == storage_diagonal ? 1 : 2;
  if (!e.AINV.allocated() || e.AINV.size() < ld * N) {
    refuse("the GLM step found the weights matrix too small (" + I0(e.AINV.allocated() ? e.AINV.size() : 0) + ")");
    return;
  }

  // Design row j is data value i with position(i) = j; its right-hand side
  // lies at row_first(i) and its record in ROW_RECORDS(i).
  std::vector<i8> rhs(static_cast<std::size_t>(N), 0), map(static_cast<std::size_t>(N), 0);
  std::vector<wp> weights(static_cast<std::size_t>(ld * N), 0.0);
  const fvector<i8>& records = f.REPORT.ROW_RECORDS;
  for (i8 i = 1; i <= N; ++i) {
    const i8 j = q->position(i);
    if (j < 1 || j > N || q->row_first(i) < 1) {
      refuse("the GLM step found design row " + I0(j) + " without its response");
      return;
    }
    rhs[static_cast<std::size_t>(j - 1)] = q->row_first(i) - 1;
    map[static_cast<std::size_t>(j - 1)] = records.allocated() && i <= records.size() ? records(i) : j;
    // Starting from the present weights matters for columns that the pass leaves alone, such as
    // those of a normal second family: their weights return unchanged in the final loop.
    for (i8 r = 1; r <= ld; ++r)
      weights[static_cast<std::size_t>((j - 1) * ld + r - 1)] = e.AINV(e.AINV.lbound() + (i - 1) * ld + r - 1);
  }
  if (f.OFFSET_FIELD > 0 && st.glm_offsets.size() != N / ntr) {
    REALLOCATE_REAL_WP_1D(eh, st.glm_offsets, {.new_size = N / ntr, .fill = 0.0});
    if (eh.terminate) return;
  }

  // The response term: one field holding the response; the traits' fields
  // are listed when they do not follow one another.
  const bool ordinal = f.DISTRIBUTION == FAMILY_ORDINAL;
  fmatrix<i8> terms(std::vector<i8>(static_cast<std::size_t>(4 * ntr), 0), 4, ntr);
  std::vector<i8> term_fields(static_cast<std::size_t>(ntr), 1), column_terms(static_cast<std::size_t>(ntr), 0);
  bool listed = false;
  for (i8 j = 1; j <= ntr; ++j) {
    const i8 field = !ordinal && j <= f.RESPONSE_FIELDS.size() ? f.RESPONSE_FIELDS(j) : f.RESPONSE_FIELD;
    terms(3, j) = field - 1;
    terms(4, j) = j;
    column_terms[static_cast<std::size_t>(j - 1)] = j;
    // The categories of an ordinal response all read its one field.
    if (j >= 2 && !ordinal && field != terms(3, j - 1) + 2) listed = true;
  }
  // Clearing this entry switches off the lookup by term. Fields 4, 5, 6 need no list, while 4 and
  // 7 do. An ordinal response is never listed, and it must not be, or its single field would not
  // be recognised as holding the category number.
  if (!listed && ntr >= 2) column_terms[1] = 0;

  AIGLMM_ARGS a;
  a.reading.records = f.RECORDS;
  a.reading.nfields = f.RECORD_WIDTH;
  a.response_field = terms(3, 1) + 1;
  a.response_term = 1;
  a.column_terms = column_terms;
  // An ordinal response uses the first family for all its columns. Otherwise only column 1 does,
  // and further traits take the second pair of codes.
  a.s = ordinal ? ntr : 1;
  a.rows = N;
  a.ntr = ntr;
  a.total_field = f.TOTAL_FIELDS[0];
  a.total_field2 = f.TOTAL_FIELDS[1];
  a.A = &q->design_values;
  a.IA = &q->design_eqns;
  a.rhs_position = rhs;
  a.row_map = map;
  a.weights = weights.data();
  a.ld = ld;
  a.offset_field = f.OFFSET_FIELD;
  a.offsets = &st.glm_offsets;
  // A pass that ends after the absorption or after the working variables of
  // the sections (solution modes 1 and 2) clears its solutions: the linear
  // predictor stays that of the last pass that formed them.
  const i8 mode = f.AIOPT(5);
  if (st.glm_pass == 0 || !(mode == 1 || mode == 2) || st.glm_solutions.size() != f.SOLUTIONS.size()) {
    REALLOCATE_REAL_WP_1D(eh, st.glm_solutions, {.new_size = f.SOLUTIONS.size(), .fill = 0.0});
    if (eh.terminate) return;
    for (i8 e = 1; e <= f.SOLUTIONS.size(); ++e) st.glm_solutions(e) = f.SOLUTIONS(e);
  }
  a.V = &st.glm_solutions;
  // Limits the equations to the solutions that are actually held.
  a.N = std::min(f.NEQR, st.glm_solutions.size());
  // Counts calls of this step and not iterations of the fit, so the first call forms the starting
  // values whatever ITER the fit has reached.
  a.ITER = ++st.glm_pass;
  a.distribution = f.DISTRIBUTION;
  a.link = f.LINK;
  a.distribution2 = f.DISTRIBUTION2;
  a.link2 = f.LINK2;
  a.hglm = &st.hglm;
  a.M = st.glm_M;
  a.overdispersion = st.glm_overdispersion;
  a.phi = f.PHI[0];
  a.phi2 = f.PHI[1];
  a.counts = f.BINOMIAL_COUNTS;
  a.summary = f.DATA_SUMMARY;
  a.terms = &terms;
  a.term_fields = term_fields;
  a.threshold = st.glm_threshold;
  a.memory = &st.glm_memory;
  AIGLMM(eh, a);
  st.glm_M = a.M;
  st.glm_overdispersion = a.overdispersion;
  st.glm_threshold = a.threshold;
  f.PHI[0] = a.phi;
  f.BINOMIAL_COUNTS = a.counts;
  if (a.status == -1) st.glm_abort = true;
  // The settings above are handed back even from a failed pass, but the criterion, data and
  // weights keep their earlier values.
  if (eh.terminate || st.glm_abort) return;
  f.CRITERION = a.w;

  // Hand the pass's working variables and weights to the iteration, in the
  // order of its data values.
  if (!f.GLM_WEIGHTS.allocated() || f.GLM_WEIGHTS.size() != N) {
    REALLOCATE_REAL_WP_1D(eh, f.GLM_WEIGHTS, {.new_size = N, .fill = 0.0});
    if (eh.terminate) return;
  }
  // Reverses the gathering loop: working variables go to data by design row j, weights go back by
  // data value i. With ld = 1 and position(1) = 3, the first cell of the weights matrix receives
  // the weight of design row 3.
  for (i8 i = 1; i <= N; ++i) {
    const i8 j = q->position(i);
    q->data(j) = q->design_values(rhs[static_cast<std::size_t>(j - 1)] + 1);
    for (i8 r = 1; r <= ld; ++r) {
      const wp v = weights[static_cast<std::size_t>((j - 1) * ld + r - 1)];
      e.AINV(e.AINV.lbound() + (i - 1) * ld + r - 1) = v;
      if (f.WEIGHTS.allocated() && (i - 1) * ld + r <= f.WEIGHTS.size())
        f.WEIGHTS(f.WEIGHTS.lbound() + (i - 1) * ld + r - 1) = v;
    }
    // Only the first weight of each row is reported here, also when a second one is kept.
    f.GLM_WEIGHTS(i) = weights[static_cast<std::size_t>((j - 1) * ld)];
  }
}

}  // namespace miv
