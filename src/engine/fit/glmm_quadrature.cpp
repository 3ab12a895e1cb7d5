// The data checks and quadrature transformation of a GLMM: AIQUAD

#include "engine/fit/glmm_quadrature.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "core/text/value_to_text.hpp"
#include "engine/fit/fit_state.hpp"
#include "engine/glm/glm_response_setup.hpp"
#include "engine/pass/reml_iteration.hpp"
#include "engine/equations/sparse_row_product.hpp"
#include "numeric/special_functions/normal_tail_probability.hpp"

namespace miv {

namespace {

constexpr wp L_START = 0.12999999523162842;        // 0.13 at single precision
constexpr wp NORMAL_DENSITY = 0.3989422917366028;  // 1/sqrt(2 pi) at single precision
constexpr i8 MAX_D = 3;

std::string R0(wp v) { return REAL_WP_TO_STRING(v); }
std::string I0(i8 v) { return INTEGER_I8B_TO_STRING(v); }

// Row and column of element m of the packed lower triangle of L.
constexpr i8 ROW_OF[] = {0, 1, 2, 2, 3, 3, 3};
constexpr i8 COL_OF[] = {0, 1, 1, 2, 1, 2, 3};

class QUAD {
 public:
  QUAD(ERROR_HANDLER& eh, AIQUAD_ARGS& a) : eh_(eh), a_(a) {}
  void run();

 private:
  enum class MODE { LIKELIHOOD, WORKING };
  wp mean_of(i8 field) const {
    const fmatrix<wp>& s = *a_.summary;
    return field >= 1 && field <= s.columns() && s.rows() >= 2 ? s(2, field) : 1.0;
  }
  wp& value(i8 position) { return (*a_.values)(position); }
  i8 start(i8 row) const { return a_.starts[static_cast<std::size_t>(row - 1)]; }
  wp& weight(i8 row) { return (*a_.weights)(row); }
  wp& cross(i8 i, i8 j) { return (*a_.cross)(i * (i + 1) / 2 + j + 1); }  // variables 0 (z), 1 ... c (q)
  wp field(i8 f) const { return buf_[static_cast<std::size_t>(f)]; }
  i8 record_of(i8 n) const;
  bool read(i8 n);
  bool pass();
  bool end_group();
  void point(i8 n, i8 k, MODE mode);

  ERROR_HANDLER& eh_;
  AIQUAD_ARGS& a_;
  i8 c_ = 1;
  std::vector<wp> buf_, lik_, pi_;
  std::vector<i8> link_;
  wp eta0_start_ = 0.0;
  wp L_[7] = {};
  i8 invalid_ = 0;
  // The group.
  wp group_value_ = 0.0;
  i8 g_ = 0, first_ = 0, t_ = 0;
  // The frame of one record at one point.
  wp eta0_ = 0, y_ = 0, N_ = 0, eta_ = 0, mu_ = 0, dmu_ = 1, r_ = 0, W_ = 0, z_ = 0, mu0_ = 0;
};

// The data record of design row n: records whose response was missing
// have no design row, so later rows belong to later records.
i8 QUAD::record_of(i8 n) const {
  return a_.row_records.empty() ? n : a_.row_records[static_cast<std::size_t>(n - 1)];
}

bool QUAD::read(i8 n) {
  const std::span<wp> record(buf_.data() + 1, buf_.size() - 1);
  const GLM_RECORD_READING& in = a_.reading;
  DST_READ_ROW(*in.records, eh_, in.level_table, record, record_of(n), in.n_entries, in.factor_table,
               in.translation_mode, in.nfields);
  return !eh_.terminate;
}

// Record n at point k: its linear predictor, mean and either its working
// values or its likelihood factor.
void QUAD::point(i8 n, i8 k, MODE mode) {
  const fmatrix<wp>& P = *a_.P;
  const fmatrix<wp>& Z = *a_.Z;
  eta_ = eta0_;
  for (i8 i = 1; i <= a_.d; ++i) {
    wp u = 0.0;
    for (i8 j = 1; j <= i; ++j) u += L_[i * (i - 1) / 2 + j] * P(k, j);
    eta_ += Z(n, i) * u;
  }
  switch (a_.distribution) {
    case FAMILY_GAUSSIAN:
      EHT_ADD_MESSAGE(eh_,
                      {.message = "LogNormal Quadrature not enabled", .etype = ETYPE_INTERNAL, .routine = "AIQUAD"});
      return;
    case FAMILY_GAMMA:
      EHT_ADD_MESSAGE(
          eh_, {.message = "Gamma Quadrature not enabled", .etype = ETYPE_ERROR, .terminate = true, .routine = ""});
      return;
    case FAMILY_NEGATIVE_BINOMIAL:
      EHT_ADD_MESSAGE(
          eh_,
          {.message = "Negative Quadrature not enabled", .etype = ETYPE_ERROR, .terminate = true, .routine = "AIQUAD"});
      return;
    case FAMILY_ORDINAL:
      EHT_ADD_MESSAGE(eh_,
                      {.message = "Threshold Quadrature not enabled", .etype = ETYPE_INTERNAL, .routine = "AIQUAD"});
      return;
    case FAMILY_BINOMIAL: {
      switch (a_.link) {
        case LINK_IDENTITY:
          mu_ = eta_;
          dmu_ = 1.0;
          break;
        case LINK_LOGIT:
          if (std::abs(eta_) > 10.0) eta_ = std::copysign(10.0, eta_);
          mu_ = std::clamp(1.0 / (1.0 + std::exp(-eta_)), 0.0001, 0.9999);
          dmu_ = mu_ * (1.0 - mu_);
          break;
        case LINK_PROBIT:
          // The response stays as read: the bounds set eta and mu only.
          if (eta_ < -5.0) {
            eta_ = -5.0;
            mu_ = 0.0001;
          } else if (eta_ > 5.0) {
            eta_ = 5.0;
            mu_ = 0.9999;
          } else {
            mu_ = std::clamp(NORMAL_TAIL_PROBABILITY(eta_, false), 0.0001, 0.9999);
          }
          dmu_ = NORMAL_DENSITY * std::exp(-eta_ * eta_ / 2.0);
          break;
        case LINK_CLOGLOG: {
          if (std::abs(eta_) > 10.0) eta_ = std::copysign(10.0, eta_);
          const wp e = std::exp(eta_);
          mu_ = 1.0 - std::exp(-e);
          dmu_ = (1.0 - mu_) * e;
          break;
        }
        default:
          break;
      }
      mu_ = std::clamp(mu_, 0.000001, 0.999999);
      if (mode == MODE::WORKING) {
        r_ = a_.counts ? y_ - mu_ * N_ : (y_ - mu_) * N_;
        dmu_ *= N_;
        W_ = dmu_ * dmu_ / ((1.0 - mu_) * mu_ * N_);
        z_ = r_ / dmu_ + eta_;
      } else {
        const wp x = a_.counts ? y_ : y_ * N_;
        lik_[static_cast<std::size_t>(k - 1)] *= std::pow(mu_, x) * std::pow(1.0 - mu_, N_ - x);
      }
      return;
    }
    case FAMILY_POISSON: {
      if (a_.link < 2) {
        mu_ = eta_;
        mu0_ = eta0_;
        dmu_ = 1.0;
      } else if (a_.link <= 5) {
        if (std::abs(eta_) > 15.0) eta_ = std::copysign(15.0, eta_);
        mu_ = std::exp(eta_);
        mu0_ = std::exp(eta0_);
        dmu_ = mu_;
      } else {
        mu_ = eta_ * eta_;
        mu0_ = eta0_ * eta0_;
        dmu_ = 2.0 * eta_;
      }
      if (mode == MODE::WORKING) {
        r_ = y_ - mu_;
        W_ = dmu_ * dmu_ / mu_;
        z_ = r_ / dmu_ + eta_;
      } else {
        lik_[static_cast<std::size_t>(k - 1)] *= std::pow(mu_ / mu0_, y_) * std::exp(-mu_);
      }
      return;
    }
    default:
      return;  // nothing is computed
  }
}

// The end of a group (level g_, transformed rows first_ ... t_).
bool QUAD::end_group() {
  const i8 NQ = a_.NQ, NEQ = a_.NEQ, d = a_.d;
  const i8 base = a_.E + g_ * (NQ + 1) + 1;
  if (a_.pass_code > 555) weight(base) = 1.0;
  if (g_ >= a_.levels) {
    EHT_ADD_MESSAGE(eh_, {.message = "Quadrature grouping factor invalid", .etype = ETYPE_ERROR, .terminate = true});
    return false;
  }
  const i8 block = start(base);
  std::fill_n(&value(block + 1), (NQ + 1) * NEQ, 0.0);
  const auto score = [&](i8 k, i8 column) -> wp& { return value(block + k * NEQ + column); };
  wp S = 0.0;
  for (i8 k = 1; k <= NQ; ++k) S += lik_[static_cast<std::size_t>(k - 1)];
  for (i8 k = 1; k <= NQ; ++k) {
    pi_[static_cast<std::size_t>(k - 1)] = lik_[static_cast<std::size_t>(k - 1)] / S;
    if (a_.pass_code > 555) weight(base + k) = -pi_[static_cast<std::size_t>(k - 1)];
  }
  const fmatrix<wp>& P = *a_.P;
  const fmatrix<wp>& Z = *a_.Z;
  for (i8 l = first_; l <= t_; l += a_.NCAT) {
    const i8 n = (l - 1) / a_.NCAT + 1;
    if (!read(n)) return false;
    y_ = field(a_.response_field);
    // A record without a response keeps working variable 0 and weight 1.
    if (y_ == MISSING_VALUE) continue;
    eta0_ = weight(l);
    N_ = field(a_.total_field);
    if (N_ == MISSING_VALUE) N_ = 0.0;
    wp sa = 0, saz = 0, saz2 = 0, A[MAX_D + 1] = {}, B[MAX_D + 1] = {}, C[7] = {};
    const i8 row = start(l);
    for (i8 k = 1; k <= NQ; ++k) {
      point(n, k, MODE::WORKING);
      if (eh_.terminate) return false;
      const wp ak = pi_[static_cast<std::size_t>(k - 1)] * W_;
      sa += ak;
      saz += ak * z_;
      saz2 += ak * z_ * z_;
      for (i8 j = 1; j <= d; ++j) {
        A[j] += ak * P(k, j);
        B[j] += ak * z_ * P(k, j);
        for (i8 i = 1; i <= j; ++i) C[j * (j - 1) / 2 + i] += ak * P(k, i) * P(k, j);
      }
      if (a_.pass_code > 555) score(k, 1) = eta_ * r_ + score(k, 2);
      for (i8 m = 1; m <= c_; ++m) score(k, 1 + m) += r_ * Z(n, ROW_OF[m]) * P(k, COL_OF[m]);
      for (i8 p = row + 2; p <= a_.columns->ubound(); ++p) {
        const i8 col = (*a_.columns)(p);
        if (col < 2) break;
        if (col > c_ + 1 && col <= NEQ) score(k, col) += r_ * value(p);
      }
    }
    const wp Wbar = sa, zbar = saz / sa;
    weight(l) = Wbar;
    value(row + 1) = zbar;
    wp q[7] = {};
    for (i8 m = 1; m <= c_; ++m) {
      q[m] = Z(n, ROW_OF[m]) * A[COL_OF[m]] / Wbar;
      value(row + 1 + m) = q[m];
    }
    cross(0, 0) += saz2 - Wbar * zbar * zbar;
    for (i8 m = 1; m <= c_; ++m) {
      cross(m, 0) += Z(n, ROW_OF[m]) * B[COL_OF[m]] - Wbar * zbar * q[m];
      for (i8 m2 = 1; m2 <= m; ++m2) {
        const i8 j1 = std::min(COL_OF[m], COL_OF[m2]), j2 = std::max(COL_OF[m], COL_OF[m2]);
        cross(m, m2) += Z(n, ROW_OF[m]) * Z(n, ROW_OF[m2]) * C[j2 * (j2 - 1) / 2 + j1] - Wbar * q[m] * q[m2];
      }
    }
  }
  wp rk2 = 0.0;
  for (i8 col = 1; col <= NEQ; ++col) {
    wp s = 0.0;
    for (i8 k = 1; k <= NQ; ++k) s += pi_[static_cast<std::size_t>(k - 1)] * score(k, col);
    value(block + col) = s;
  }
  for (i8 k = 1; k <= NQ; ++k) rk2 += pi_[static_cast<std::size_t>(k - 1)] * score(k, 1) * score(k, 1);
  cross(0, 0) += rk2 - value(block + 1) * value(block + 1);
  ++g_;
  return true;
}

// One record pass from the restart point.  False: processing stopped, or
// the pass is to start again (counts switch; `restart` tells).
bool QUAD::pass() {
  const i8 NQ = a_.NQ;
  for (bool again = true; again;) {
    again = false;
    const bool first = a_.pass_code == 1;
    for (i8 m = 1; m <= c_; ++m) {
      L_[m] = first ? L_START : (*a_.V)(1 + m);
      (*a_.V)(1 + m) = 0.0;
    }
    std::fill(a_.cross->begin(), a_.cross->end(), 0.0);
    g_ = 0;
    t_ = 1 - a_.NCAT;
    bool open = false;
    for (i8 n = 1; n <= a_.NREC; ++n) {
      if (!read(n)) return false;
      const wp gv = field(a_.group_field);
      if (open && gv != group_value_) {
        if (!end_group()) return false;
        if (!read(n)) return false;
        open = false;
      }
      t_ += a_.NCAT;
      if (!open) {
        open = true;
        group_value_ = gv;
        std::copy(a_.point_weights.begin(), a_.point_weights.begin() + NQ, lik_.begin());
        first_ = t_;
      }
      N_ = field(a_.total_field);
      if (N_ == MISSING_VALUE) N_ = 0.0;
      y_ = field(a_.response_field);
      const wp offset = a_.offset_field > 0 ? field(a_.offset_field) : 0.0;
      if (y_ == MISSING_VALUE) {
        value(start(t_) + 1) = 0.0;
        weight(t_) = 1.0;
      } else {
        if (first) {
          const i8 dist = a_.distribution;
          if ((dist == FAMILY_BINOMIAL || dist == FAMILY_ORDINAL) && !a_.counts && y_ > 1.0) {
            a_.counts = true;
            EHT_ADD_MESSAGE(eh_, {.message = "assuming binomial data expressed as counts", .etype = ETYPE_NOTE});
            again = true;
            break;
          }
          const char* what = nullptr;
          bool bad = false;
          if (dist == FAMILY_BINOMIAL || dist == FAMILY_ORDINAL) {
            if (y_ > N_ || y_ < 0.0) {
              ++invalid_;
              EHT_ADD_MESSAGE(eh_, {.message = "invalid Binomial/Threshold proportion " + R0(y_) + "/" + R0(N_) +
                                               " in record " + I0(record_of(n)),
                                    .etype = ETYPE_ERROR});
            }
          } else if (dist == FAMILY_POISSON) {
            what = "invalid Poisson count ", bad = y_ < 0.0;
          } else if (dist == FAMILY_GAMMA) {
            what = "invalid Gamma data ", bad = y_ < 0.0;
          } else if (dist == FAMILY_NEGATIVE_BINOMIAL) {
            what = "invalid Negative Binomial count ", bad = y_ < 0.0;
          }
          if (bad) {
            ++invalid_;
            EHT_ADD_MESSAGE(eh_, {.message = what + R0(y_) + " in record " + I0(record_of(n)), .etype = ETYPE_ERROR});
          }
          eta0_ = eta0_start_;
        } else {
          eta0_ = SPARSE_ROW_PRODUCT(*a_.values, *a_.columns, *a_.V, a_.NEQ, start(t_) + 1) + offset;
        }
        weight(t_) = eta0_;
        mu_ = eta0_;
        dmu_ = 1.0;
        for (i8 k = 1; k <= NQ; ++k) {
          point(n, k, MODE::LIKELIHOOD);
          if (eh_.terminate) return false;
        }
      }
      // The group of the last record is ended whatever its response.
      if (n == a_.NREC && !end_group()) return false;
    }
  }
  return true;
}

void QUAD::run() {
  const i8 d = std::clamp<i8>(a_.d, 1, MAX_D);
  c_ = d * (d + 1) / 2;
  const i8 ncat = std::max<i8>(a_.NCAT, 1);
  const std::size_t bytes =
      static_cast<std::size_t>(a_.reading.nfields + 1 + 2 * std::max<i8>(a_.NQ, 0) + ncat) * sizeof(wp);
  if (!allocation_permitted(bytes)) {
    EHT_ADD_MESSAGE(eh_,
                    {.etype = ETYPE_ERROR, .ecode = ehc_alloc_fail, .terminate = true, .iv = static_cast<i8>(bytes)});
    return;
  }
  buf_.assign(static_cast<std::size_t>(std::max<i8>(a_.reading.nfields, 0) + 1), 0.0);
  buf_[0] = 1.0;
  lik_.assign(static_cast<std::size_t>(std::max<i8>(a_.NQ, 0)), 0.0);
  pi_ = lik_;
  link_.assign(static_cast<std::size_t>(ncat), 1);

  // 1. The categories.
  const bool first = a_.pass_code == 1;
  link_[0] = a_.link;
  std::vector<wp> eta0(static_cast<std::size_t>(ncat), 0.0);
  if (first) {
    a_.out22 = 0.0;
    const wp m = mean_of(a_.response_field);
    const wp total = a_.total_field > 0 ? mean_of(a_.total_field) : 1.0;
    INIQL(eh_, a_.distribution, link_[0], 0, m, total, eta0[0], 1, a_.overdispersion, a_.phi, a_.quadrature_count,
          a_.counts, nullptr);
    if (eh_.terminate) return;
    a_.link = link_[0];
    a_.out21 = m;
    const wp step = (1.0 - m) / static_cast<wp>(ncat + 1);
    for (i8 j = 2; j <= ncat; ++j) {
      INIQL(eh_, FAMILY_GAUSSIAN, link_[static_cast<std::size_t>(j - 1)], 0, a_.out21, 1.0,
            eta0[static_cast<std::size_t>(j - 1)], j, a_.overdispersion, a_.phi, a_.NQ, a_.counts, nullptr);
      if (eh_.terminate) return;
      a_.out21 += step;
    }
  }
  eta0_start_ = eta0[0];
  a_.out21 = 0.0;
  invalid_ = 0;

  // 2. The cross-product matrix.
  const i8 size = std::max<i8>((c_ + 1) * (c_ + 2) / 2, 28);
  if (a_.cross->size() != size) {
    REALLOCATE_REAL_WP_1D(eh_, *a_.cross, {.new_size = size, .fill = 0.0});
    if (eh_.terminate) return;
  }
  if (!pass()) return;

  // 6. The counts of the pass.
  const i8 rows = t_ + ncat - 1;
  if (rows != a_.E) {
    EHT_ADD_MESSAGE(eh_,
                    {.message = I0(rows / ncat) + " records transformed; " + I0(a_.shown_count / ncat) + " expected",
                     .etype = ETYPE_ERROR,
                     .terminate = true,
                     .routine = "AIQUAD"});
    return;
  }
  if (invalid_ > 0) {
    EHT_ADD_MESSAGE(
        eh_, {.message = I0(invalid_) + " invalid data values for GLMM " + "(NB: Express binomial data as proportions)",
              .etype = ETYPE_ERROR,
              .terminate = true});
    return;
  }
  a_.out21 *= -2.0;
}

}  // namespace

void AIQUAD(ERROR_HANDLER& eh, AIQUAD_ARGS& a) {
  MIV_ROUTINE(eh, "AIQUAD");
  QUAD(eh, a).run();
}

void AIQUAD(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  W7KITR_ARGS* q = f.EQUATIONS;
  const QUADRATURE_ARRAYS* work = f.QUADRATURE;
  const auto refuse = [&](const std::string& text) {
    EHT_ADD_MESSAGE(eh, {.message = text, .etype = ETYPE_INTERNAL, .routine = "AIQUAD"});
  };
  if (q == nullptr || work == nullptr || f.RECORDS == nullptr || f.DATA_SUMMARY == nullptr ||
      !q->position.allocated() || !q->row_first.allocated()) {
    refuse("the quadrature step was called without the records of the fit");
    return;
  }
  const i8 N = q->N, d = f.QUADRATURE_DIMENSION, NQ = f.NQUAD;
  if (N < 1 || q->position.size() < N || q->row_first.size() < N || d < 1 || d > MAX_D ||
      work->nodes.rows() != d || work->nodes.columns() != NQ || work->weights.size() != NQ ||
      work->record_values.rows() != d) {
    refuse("the quadrature step found the rows or the points of the fit inconsistent");
    return;
  }
  AINV_MTXS& known = st.cx.known;
  i8 entry = 0;
  if (f.AIOPT(8) < 1 || AMTXS_RESOLVE_ID(known, f.AIOPT(8), entry) == 0) {
    refuse("the quadrature step found no weights matrix");
    return;
  }
  AINV_MTX& e = known.entry(entry);
  if (e.storage != storage_diagonal || !e.AINV.allocated() || e.AINV.size() < N) {
    refuse("the quadrature step found the weights matrix not a diagonal of one weight per row");
    return;
  }
  // Design row j (data value i with position(i) = j) starts after its
  // response entry's position less one; the transformed rows and the
  // pseudo-rows are the design rows in order.
  // Data row j belongs to the analysis record ROW_RECORDS(i): a record
  // whose response was missing has no row, so the rows after it are not
  // the records of the same number.
  const i8 E = f.QUADRATURE_ROWS, entries = q->design_values.size();
  const fvector<i8>& row_records = f.REPORT.ROW_RECORDS;
  std::vector<i8> starts(static_cast<std::size_t>(N), 0), records_of(static_cast<std::size_t>(std::max<i8>(E, 0)), 0);
  fvector<wp> weights(std::vector<wp>(static_cast<std::size_t>(N), 0.0));
  for (i8 i = 1; i <= N; ++i) {
    const i8 j = q->position(i);
    if (j < 1 || j > N || q->row_first(i) < 1) {
      refuse("the quadrature step found design row " + I0(j) + " without its response");
      return;
    }
    starts[static_cast<std::size_t>(j - 1)] = q->row_first(i) - 1;
    weights(j) = e.AINV(e.AINV.lbound() + i - 1);
    if (j <= E) records_of[static_cast<std::size_t>(j - 1)] = row_records.allocated() && i <= row_records.size() ? row_records(i) : j;
  }
  for (i8 j = 1; j <= E; ++j) {
    const i8 r = records_of[static_cast<std::size_t>(j - 1)];
    if (r < 1 || r > f.NRECORDS) {
      refuse("the quadrature step found data row " + I0(j) + " without its record");
      return;
    }
  }
  // Each level's pseudo-rows are NQ + 1 dense rows of NEQ values.
  for (i8 j = E + 1; j <= N; ++j) {
    const i8 end = j < N ? starts[static_cast<std::size_t>(j)] : entries - 1;
    if (end - starts[static_cast<std::size_t>(j - 1)] != f.NEQR) {
      refuse("the quadrature step found pseudo-row " + I0(j) + " with " + I0(end - starts[static_cast<std::size_t>(j - 1)]) +
             " values, expected " + I0(f.NEQR));
      return;
    }
  }
  // The points as rows (NQ x d) and the random-effect design by record
  // (records x d), from their set-up layout (by columns).
  const i8 records = work->record_values.columns();
  if (records < E) {
    refuse("the quadrature step found " + I0(records) + " rows of the random-effect design, expected " + I0(E));
    return;
  }
  fmatrix<wp> P(std::vector<wp>(static_cast<std::size_t>(NQ * d), 0.0), NQ, d);
  fmatrix<wp> Z(std::vector<wp>(static_cast<std::size_t>(std::max<i8>(records, 1) * d), 0.0), std::max<i8>(records, 1), d);
  for (i8 k = 1; k <= NQ; ++k)
    for (i8 m = 1; m <= d; ++m) P(k, m) = work->nodes(m, k);
  for (i8 r = 1; r <= records; ++r)
    for (i8 m = 1; m <= d; ++m) Z(r, m) = work->record_values(m, r);
  // The elements of L live at solution positions 2 ... c + 1 of the last
  // pass that formed solutions (a pass that ends after the absorption or
  // the working variables of the sections, modes 1 and 2, clears them); the
  // step reads and clears them in a copy of those solutions.
  const i8 mode = f.AIOPT(5);
  if (st.glm_pass == 0 || !(mode == 1 || mode == 2) || st.glm_solutions.size() != f.SOLUTIONS.size()) {
    REALLOCATE_REAL_WP_1D(eh, st.glm_solutions, {.new_size = f.SOLUTIONS.size(), .fill = 0.0});
    if (eh.terminate) return;
    for (i8 k = 1; k <= f.SOLUTIONS.size(); ++k) st.glm_solutions(k) = f.SOLUTIONS(k);
  }
  ++st.glm_pass;
  fvector<wp> solutions = st.glm_solutions;

  AIQUAD_ARGS a;
  a.reading.records = f.RECORDS;
  a.reading.nfields = f.RECORD_WIDTH;
  a.NREC = E;
  a.row_records = records_of;
  a.response_field = f.RESPONSE_FIELD;
  a.shown_count = f.QUADRATURE_ROWS;
  a.NCAT = 1;
  a.total_field = f.TOTAL_FIELDS[0];
  a.values = &q->design_values;
  a.columns = &q->design_eqns;
  a.starts = starts;
  a.weights = &weights;
  a.offset_field = f.OFFSET_FIELD;
  a.V = &solutions;
  a.pass_code = f.ITER + f.AIOPT(5);
  a.distribution = f.DISTRIBUTION;
  a.link = f.LINK;
  a.overdispersion = 1.0;
  a.phi = f.PHI[0];
  a.group_field = f.QUADRATURE_FIELD;
  a.levels = f.QUADRATURE_LEVELS;
  a.d = d;
  a.cross = &st.quadrature_cross;
  a.Z = &Z;
  a.P = &P;
  a.point_weights = work->weights.span();
  a.NQ = NQ;
  a.quadrature_count = NQ;
  a.E = f.QUADRATURE_ROWS;
  a.counts = f.BINOMIAL_COUNTS;
  a.summary = f.DATA_SUMMARY;
  a.NEQ = f.NEQR;
  AIQUAD(eh, a);
  f.BINOMIAL_COUNTS = a.counts;
  if (eh.terminate) return;

  // The transformed working variables and weights go to the iteration in
  // the order of its data values; the cross products become its prepared
  // dense block.
  for (i8 i = 1; i <= N; ++i) {
    const i8 j = q->position(i);
    q->data(j) = q->design_values(starts[static_cast<std::size_t>(j - 1)] + 1);
    e.AINV(e.AINV.lbound() + i - 1) = weights(j);
    if (f.WEIGHTS.allocated() && i <= f.WEIGHTS.size()) f.WEIGHTS(f.WEIGHTS.lbound() + i - 1) = weights(j);
  }
  q->prepared_dense = st.quadrature_cross;
}

}  // namespace miv
