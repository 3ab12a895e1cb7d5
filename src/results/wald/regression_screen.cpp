// Regression screen of the dense terms: every sub-model as an OLS fit, TABLE_AISCREEN: AISCRN, AISCREEN

#include "results/wald/regression_screen.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "numeric/packed/packed_utilities.hpp"
#include "numeric/packed/regression_screen_steps.hpp"
#include "numeric/packed/packed_symmetric_inverse.hpp"
#include "output/tables/indexed_name.hpp"
#include "output/tables/output_scalar_type.hpp"
#include "output/tables/output_table_fill.hpp"
#include "output/tables/spanning_labels.hpp"
#include "output/tables/titles_footnotes.hpp"

namespace miv {

namespace {

// 0-based index of element (r, c) of a packed symmetric matrix, either order.
inline std::size_t pk(i8 r, i8 c) { return static_cast<std::size_t>(packed_position(r, c) - 1); }

inline i8 at(std::span<const i8> v, i8 p) { return v[static_cast<std::size_t>(p - 1)]; }

// Entry t of a model-term vector, 0 outside it.
inline i8 term_value(const fvector<i8>& v, i8 t) { return t >= v.lbound() && t <= v.ubound() ? v(t) : 0; }

// Work vectors of the requested sizes, or the allocation failure recorded.
template <typename T>
bool allocate(ERROR_HANDLER& eh, std::vector<T>& v, i8 count) {
  if (try_allocate_elements(v, count)) return true;
  EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = count});
  return false;
}

// The working inverse W of the current sub-model and its bookkeeping.
class Screen {
 public:
  Screen(ERROR_HANDLER& eh, OUTPUT_TABLE& table, const AISCREEN_ARGS& a) : eh_(eh), t_(table), a_(a) {}
  void run();

 private:
  bool set_up_table();
  bool start();
  void write_row();
  bool drop(i8 d);
  bool add(i8 e);
  // 1 + the kept counts of the included positions before p.
  i8 rows_before(i8 p) const {
    i8 s = 1;
    for (i8 q = 1; q < p; ++q)
      if (in_[static_cast<std::size_t>(q - 1)] != 0) s += at(a_.kept, q);
    return s;
  }
  // Row of R of the j-th kept equation of position p.
  i8 r_row(i8 p, i8 j) const { return first_[static_cast<std::size_t>(p - 1)] + j; }
  bool swap(i8 order, std::initializer_list<i8> sizes) {
    const std::vector<i8> s(sizes);
    i8 status = 0;
    SCREEN_SWAP_TERMS(W_, 1, 2, s, order, status);
    if (status == SCREEN_SWAP_DONE) return true;
    EHT_ADD_MESSAGE(eh_, {.message = "the working inverse of the screen could not be rearranged",
                          .etype = ETYPE_INTERNAL, .iv = status});
    return false;
  }

  ERROR_HANDLER& eh_;
  OUTPUT_TABLE& t_;
  const AISCREEN_ARGS& a_;
  std::vector<wp> W_;
  std::vector<i8> in_, first_;  // inclusion list (p or 0); R row before position p's rows
  i8 f_ = 1, nu_res_ = 0, line_ = 0;
  wp T_ = 0.0, best_ = -1.0;
};

bool Screen::set_up_table() {
  const i8 K = a_.K;
  OTT_INITIALISE(t_, eh_, "TABLE_AISCREEN", {.nrows = 900});
  if (eh_.terminate) return false;
  struct Column {
    const char* label;
    i8 type;
    const char* key;
    const char* heading;
    const char* fmt;
  };
  static const Column columns[] = {
      {"LINE", ot_col_type_integer, "LINENO", "NO", "i5"},
      {"REGRESSION", ot_col_type_integer, "REG_DF", "DF", "i5"},
      {"RESIDUAL", ot_col_type_real, "REG_SS", "SUM OF SQUARES", "d15.7"},
      {"ADJUSTED", ot_col_type_integer, "ADJ_DF", "DF", "i7"},
      {nullptr, ot_col_type_real, "ADJ_MS", "MEAN SQUARE", "d15.7"},
      {nullptr, ot_col_type_real, "ADJ_RS", "R-SQUARED", "f10.5"},
      {"FACTORS", ot_col_type_real, "FAC_RS", "R-SQUARED", "f10.5"},
  };
  i8 c = 0;
  for (const Column& col : columns) {
    ++c;
    if (col.label != nullptr) {
      const i8 to = c == 4 ? 6 : c;
      OTT_ADD_SPANNING_LABEL(t_, eh_, col.label, {.from_col = c, .to_col = to});
      if (eh_.terminate) return false;
    }
    OTT_ADD_COLUMN(t_, eh_, col.type, col.key, {.name = col.heading, .fmt = col.fmt});
    if (eh_.terminate) return false;
  }
  OTT_ADD_SPANNING_LABEL(t_, eh_, "INCLUDED", {.from_col = 8});
  if (eh_.terminate) return false;
  for (i8 p = 1; p <= K; ++p) {
    OTT_ADD_COLUMN(t_, eh_, ot_col_type_integer, INDEXED_NAME("INCLUDED", p),
                   {.name = std::to_string(at(a_.term, p)), .fmt = "i3"});
    if (eh_.terminate) return false;
  }
  return true;
}

// Sub-model 1 .. X0 and the inverse of its part of R.
bool Screen::start() {
  const i8 K = a_.K;
  in_.assign(static_cast<std::size_t>(K), 0);
  first_.assign(static_cast<std::size_t>(K), 0);
  i8 r = 1, largest = 1;
  for (i8 p = 1; p <= K; ++p) {
    first_[static_cast<std::size_t>(p - 1)] = r;
    r += at(a_.kept, p);
  }
  // Order of the largest sub-model: the response and the M largest counts.
  std::vector<i8> counts(a_.kept.begin(), a_.kept.begin() + K);
  std::sort(counts.begin(), counts.end(), std::greater<>());
  for (i8 p = 1; p <= std::min(std::max(a_.largest, a_.smallest), K); ++p) largest += counts[static_cast<std::size_t>(p - 1)];
  if (!allocate(eh_, W_, largest * (largest + 1) / 2)) return false;

  T_ = a_.R[0];
  f_ = 1;
  nu_res_ = a_.nu_tot;
  for (i8 p = 1; p <= a_.smallest; ++p) {
    in_[static_cast<std::size_t>(p - 1)] = p;
    f_ += at(a_.kept, p);
    nu_res_ -= at(a_.kept, p);
  }
  // The sub-model's rows are the leading rows of R.
  std::copy(a_.R.begin(), a_.R.begin() + f_ * (f_ + 1) / 2, W_.begin());
  std::vector<i8> rows, pivots;
  if (!allocate(eh_, rows, f_) || !allocate(eh_, pivots, f_)) return false;
  wp logdet = 0.0;
  i8 singular = W7KSMI_INVERSE, order = f_, negative = 0;
  W7KSMI(eh_, W_, logdet, rows, pivots, singular, f_, order, negative);
  if (eh_.terminate) return false;
  if (singular != 0) {
    EHT_ADD_MESSAGE(eh_, {.message = "singularity in initial matrix inversion", .etype = ETYPE_ERROR,
                          .terminate = true});
    return false;
  }
  return true;
}

void Screen::write_row() {
  ++line_;
  const wp rss = 1.0 / W_[0];
  const wp ratio = rss / T_;
  // No residual degrees of freedom: no mean square and no adjusted R-squared.
  const wp ms = nu_res_ != 0 ? rss * (1.0 / static_cast<wp>(nu_res_)) : MISSING_VALUE;
  const wp adjusted = nu_res_ != 0
                          ? 1.0 - ratio * static_cast<wp>(a_.nu_tot) * (1.0 / static_cast<wp>(nu_res_))
                          : MISSING_VALUE;
  OTT_NEXT_ROW(t_, eh_);
  if (eh_.terminate) return;
  OTT_SET_INTEGER_VALUES(t_, eh_, line_, a_.nu_tot - nu_res_, nu_res_);
  if (eh_.terminate) return;
  OTT_SET_REAL_VALUES(t_, eh_, (1.0 - ratio) * T_, ms, 1.0 - ratio, adjusted);
  if (eh_.terminate) return;
  for (i8 p = 1; p <= a_.K; p += 5) {
    std::optional<i8> v[5];
    for (i8 q = p; q < std::min(p + 5, a_.K + 1); ++q)
      v[q - p] = in_[static_cast<std::size_t>(q - 1)] != 0 ? at(a_.kept, q) : 0;
    OTT_SET_INTEGER_VALUES(t_, eh_, v[0], v[1], v[2], v[3], v[4]);
    if (eh_.terminate) return;
  }
  if (nu_res_ != 0 && adjusted >= best_) {
    OTT_INSERT_TEXT(t_, eh_, AISCREEN_MARKER);
    best_ = adjusted;
  }
}

// Position d leaves: its rows are moved to the front and absorbed, leaving
// the inverse of the sub-model without it; then they are cut off.
bool Screen::drop(i8 d) {
  const i8 s = at(a_.kept, d);
  const i8 before = rows_before(d);
  in_[static_cast<std::size_t>(d - 1)] = 0;
  nu_res_ += s;
  if (s == 0) return true;
  if (!swap(f_, {before, s, f_ - before - s})) return false;
  wp logdet = 0.0;
  i8 count = 0;
  SMIREV(eh_, std::span<wp>(W_.data(), static_cast<std::size_t>(f_ * (f_ + 1) / 2)), logdet, count, s, f_);
  if (eh_.terminate) return false;
  if (count != 0) {
    EHT_ADD_MESSAGE(eh_, {.message = "singularity in dropping the next factor", .etype = ETYPE_ERROR,
                          .terminate = true});
    return false;
  }
  // Element (i, j) of the remaining rows moves to (i - s, j - s); every
  // target lies before its source, so rows in increasing order are safe.
  for (i8 i = s + 1; i <= f_; ++i)
    for (i8 j = s + 1; j <= i; ++j) W_[pk(i - s, j - s)] = W_[pk(i, j)];
  f_ -= s;
  return true;
}

// Position e enters: its rows of R are appended, moved to the front, bordered
// onto the inverse and moved into position order.
bool Screen::add(i8 e) {
  const i8 s = at(a_.kept, e);
  in_[static_cast<std::size_t>(e - 1)] = e;
  nu_res_ -= s;
  if (s == 0) return true;
  const i8 n = f_ + s;
  for (i8 i = 1; i <= s; ++i) {
    const i8 ri = r_row(e, i);
    // The response, then the included positions other than e in order.
    i8 c = 1;
    W_[pk(f_ + i, c)] = a_.R[pk(ri, 1)];
    for (i8 p = 1; p <= a_.K; ++p) {
      if (p == e || in_[static_cast<std::size_t>(p - 1)] == 0) continue;
      for (i8 j = 1; j <= at(a_.kept, p); ++j) W_[pk(f_ + i, ++c)] = a_.R[pk(ri, r_row(p, j))];
    }
    for (i8 j = 1; j <= i; ++j) W_[pk(f_ + i, f_ + j)] = a_.R[pk(ri, r_row(e, j))];
  }
  if (!swap(n, {f_, s})) return false;
  wp logdet = 0.0;
  i8 count = 0;
  SMIFWD(eh_, std::span<wp>(W_.data(), static_cast<std::size_t>(n * (n + 1) / 2)), logdet, count, s, n);
  if (eh_.terminate) return false;
  if (count != 0) {
    EHT_ADD_MESSAGE(eh_, {.message = "singularity in introducing the next factor", .etype = ETYPE_ERROR,
                          .terminate = true});
    return false;
  }
  const i8 before = rows_before(e);
  f_ = n;
  return swap(n, {s, before, n - s - before});
}

void Screen::run() {
  if (!set_up_table() || !start()) return;
  const i8 K = a_.K;
  std::vector<i8> C, P, M;
  if (!allocate(eh_, C, K) || !allocate(eh_, P, K) || !allocate(eh_, M, K)) return;
  std::copy(in_.begin(), in_.end(), M.begin());
  i8 state = -1, dropped = 0, added = a_.smallest, direction = 0, minimum = a_.smallest;
  while (true) {
    write_row();
    if (eh_.terminate || line_ > 900 || state == 0) return;
    SCREEN_SUBSET_INDEX(dropped, added, direction, state, a_.largest, 0, K, C, P, M, minimum);
    if (state < 0) return;
    // The walk names one position that leaves and one that enters; the lists
    // are compared so that the inverse follows the new subset in any case.
    for (i8 p = 1; p <= K; ++p)
      if (in_[static_cast<std::size_t>(p - 1)] != 0 && M[static_cast<std::size_t>(p - 1)] == 0 && !drop(p)) return;
    for (i8 p = 1; p <= K; ++p)
      if (in_[static_cast<std::size_t>(p - 1)] == 0 && M[static_cast<std::size_t>(p - 1)] != 0 && !add(p)) return;
  }
}

}  // namespace

void AISCREEN(ERROR_HANDLER& eh, OUTPUT_TABLE& table, const AISCREEN_ARGS& a) {
  MIV_ROUTINE(eh, "AISCREEN");
  Screen(eh, table, a).run();
}

void AISCRN(ERROR_HANDLER& eh, OUTPUT_TABLE& table, const AISCRN_ARGS& a) {
  OTT_RESET(table);
  MIV_ROUTINE(eh, "AISCRN");
  auto A = [&](i8 i, i8 j) { return a.dense[pk(i, j)]; };
  const i8 N = a.n;
  if (N < 1 || static_cast<i8>(a.dense.size()) < N * (N + 1) / 2) {
    EHT_ADD_MESSAGE(eh, {.message = "the dense block of the regression screen holds fewer than " +
                                    std::to_string(N * (N + 1) / 2) + " values",
                         .etype = ETYPE_INTERNAL, .iv = static_cast<i8>(a.dense.size())});
    return;
  }

  // Dense term positions: their equations fill rows 2 .. N.
  const i8 positions = a.rlevel.ubound();
  i8 nt = 0, n = 1, z = 0;
  while (n < N && nt < positions) {
    ++nt;
    n += std::max<i8>(term_value(a.rlevel, nt), 0);
    if (term_value(a.single_factor, term_value(a.term_index, nt)) == 0) ++z;
  }
  n = std::min(n, N);

  // Kept rows: the response and every equation with an estimate.
  std::vector<i8> r;
  if (!allocate(eh, r, n)) return;
  i8 m = 0;
  for (i8 i = 1; i <= n; ++i)
    if (i == 1 || A(i, i) != 0.0) r[static_cast<std::size_t>(m++)] = i;
  std::vector<wp> P, v, w;
  if (!allocate(eh, P, m * (m + 1) / 2) || !allocate(eh, v, m) || !allocate(eh, w, m)) return;
  for (i8 k = 1; k <= m; ++k) {
    const i8 rk = r[static_cast<std::size_t>(k - 1)];
    v[static_cast<std::size_t>(k - 1)] = A(rk, 1);
    for (i8 l = 2; l <= k; ++l) P[pk(k, l)] = A(rk, r[static_cast<std::size_t>(l - 1)]);
  }
  {
    std::vector<i8> rows, pivots;
    if (!allocate(eh, rows, m) || !allocate(eh, pivots, m)) return;
    wp logdet = 0.0;
    i8 mode = W7KSMI_GENERALISED, order = m, negative = 0;
    W7KSMI(eh, P, logdet, rows, pivots, mode, m, order, negative);
    if (eh.terminate) return;
  }
  // R: C b in row 1 and T = nu s + b'C b in (1, 1).
  wp T = static_cast<wp>(a.nu) * A(1, 1);
  for (i8 k = 2; k <= m; ++k) {
    wp s = 0.0;
    for (i8 l = 2; l <= m; ++l) s += P[pk(k, l)] * v[static_cast<std::size_t>(l - 1)];
    w[static_cast<std::size_t>(k - 1)] = s;
    T += s * v[static_cast<std::size_t>(k - 1)];
  }
  for (i8 k = 2; k <= m; ++k) P[pk(k, 1)] = w[static_cast<std::size_t>(k - 1)];
  P[0] = T;

  // Screen positions 1 .. K: those up to the last with kept equations.
  i8 K = 0, sum = 0;
  while (sum < m - 1 && K < positions) {
    ++K;
    sum += std::max<i8>(term_value(a.df, K), 0);
  }
  if (sum != m - 1) {
    EHT_ADD_MESSAGE(eh, {.message = "the kept equations of the dense terms (" + std::to_string(sum) +
                                    ") do not match the estimable rows of the dense block (" +
                                    std::to_string(m - 1) + ")",
                         .etype = ETYPE_INTERNAL});
    return;
  }
  if (K - 1 >= 20) {
    EHT_ADD_MESSAGE(eh, {.message = "regression Screen was requested for " + std::to_string(K) +
                                    " terms in DENSE equations but is not performed for more than 20 are specified",
                         .etype = ETYPE_NOTICE});
    EHT_ADD_MESSAGE(eh, {.message = "use the !DENSE qualifier to move some into the sparse equations",
                         .etype = ETYPE_CONTINUATION});
    return;
  }
  std::vector<i8> kept, term;
  if (!allocate(eh, kept, K) || !allocate(eh, term, K)) return;
  for (i8 p = 1; p <= K; ++p) {
    const i8 k = std::max<i8>(term_value(a.df, p), 0);
    kept[static_cast<std::size_t>(p - 1)] = k;
    term[static_cast<std::size_t>(p - 1)] = k > 0 ? term_value(a.term_index, p) : 0;
  }
  const i8 X = a.minimum, S = a.request;
  i8 M = std::min({S, K, X + 5});
  if (M < X) M = std::min(K, X + 5);
  const i8 X0 = std::max<i8>(std::min(X, K - 1), 0);
  a.minimum = X0;
  AISCREEN(eh, table,
           {.R = P, .K = K, .smallest = X0, .largest = M, .nu_tot = sum + a.nu, .kept = kept, .term = term});
  // The footnotes also follow a failed screen; a terminated handler would
  // refuse them, so they are recorded against a handler of their own then.
  if (z < nt - 1) {
    ERROR_HANDLER own;
    ERROR_HANDLER& target = eh.terminate ? own : eh;
    OTT_ADD_FOOTNOTE(table, target, AISCREEN_FOOTNOTE_MARGINALITY);
    if (!target.terminate) OTT_ADD_FOOTNOTE(table, target, AISCREEN_FOOTNOTE_MAIN_EFFECT);
  }
}

}  // namespace miv
