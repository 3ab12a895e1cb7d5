// Iterative solution of the equations of a pass: W7KSLV, W7KSLV_SETTINGS_OF, W7KSLV_PROGRESS_LINE

#include "engine/absorption/iterative_solver.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/text/edit_fields.hpp"
#include "core/text/value_to_text.hpp"
#include "engine/pass/check_for_user_abort.hpp"
#include "engine/pass/reml_iteration.hpp"
#include "engine/pass/pass_steps.hpp"

namespace miv {

W7KSLV_SETTINGS W7KSLV_SETTINGS_OF(i8 mode) {
  return {.limit = mode > 100 ? mode : W7KSLV_DEFAULT_LIMIT, .digit = mode % 10};
}

std::string W7KSLV_PROGRESS_LINE(i8 iteration, wp ratio) {
  std::string line = "Round ";
  append_integer_field(line, iteration, 6);
  append_real_field(line, ratio, {.kind = 'F', .w = 10, .d = 3});
  line.resize(static_cast<std::size_t>(W7KSLV_LINE_LENGTH), ' ');
  return line;
}

bool W7KSLV_REPORTED(bool pcg, i8 iteration) {
  if (pcg) return iteration <= 9 || iteration % 10 == 0;
  return iteration < 100 ? iteration % 10 == 0 : iteration % 100 == 0;
}

namespace {

// 0-based index of element (r, c) of a packed lower triangle by rows, r >= c.
inline std::size_t at(i8 r, i8 c) { return static_cast<std::size_t>(r * (r - 1) / 2 + c - 1); }

class Solver {
 public:
  Solver(ERROR_HANDLER& eh, const W7KSLV_ARGS& a)
      : eh_(eh), a_(a), nd_(a.ndense), n_(a.neq), P_(a.P.data()), x_(a.x.data()), w_(a.work.data()) {
    if (a.rows.IX.allocated() && a.rows.IX.size() > 0) ix_ = a.rows.IX.data();
    if (a.rows.X.allocated() && a.rows.X.size() > 0) v_ = a.rows.X.data();
  }

  void run() {
    const W7KSLV_SETTINGS s = W7KSLV_SETTINGS_OF(a_.mode);
    a_.mode = s.digit;
    if (a_.iterations != nullptr) *a_.iterations = 0;
    const i8 np = nd_ * (nd_ + 1) / 2;
    if (!allocate(copy_, std::max<i8>({3, nd_, n_, np}))) return;
    std::fill(x_, x_ + n_, 0.0);
    std::fill(w_, w_ + n_, 0.0);
    for (i8 t = 1; t <= a_.nterms; ++t) a_.ranks(t) = a_.term_equations(t);

    direct_start();
    // The fixed terms take their ranks from the degrees of freedom whether
    // or not sparse equations follow: y'Py / df is the residual variance of
    // the equations as solved either way.
    for (i8 t = 1; t <= a_.nterms; ++t) {
      if (a_.codes(t) == 0 && (a_.status(t) <= 0 || a_.status(t) == a_.status_value)) a_.df -= a_.ranks(t);
    }
    if (nd_ < n_) {
      if (a_.df >= 1) {
        notice(s.digit);
        if (s.digit == W7KSLV_PCG) {
          conjugate_gradients(s.limit);
        } else {
          gauss_seidel(s.limit, s.digit);
        }
        if (allocation_failed_) return;
      }
    }
    results();
  }

 private:
  ERROR_HANDLER& eh_;
  const W7KSLV_ARGS& a_;
  const i8 nd_, n_;
  const wp* P_;
  wp* x_;
  wp* w_;
  const i8* ix_ = nullptr;
  const wp* v_ = nullptr;
  std::vector<wp> copy_, delta_, prev_, r_, f_, p_, q_;
  bool allocation_failed_ = false;

  bool allocate(std::vector<wp>& v, i8 size) {
    if (try_allocate_elements(v, size)) return true;
    EHT_ADD_MESSAGE(eh_, {.ecode = ehc_alloc_fail, .iv = size});
    allocation_failed_ = true;
    return false;
  }

  i8 term(i8 e) const { return a_.equation_table(1, e); }
  bool active(i8 e) const { return term(e) != 0; }
  i8 column(i8 cell) const { return ix_[2 * (cell - 1)]; }
  i8 link(i8 cell) const { return ix_[2 * (cell - 1) + 1]; }
  wp value(i8 cell) const { return v_[cell - 1]; }

  // The first cell after the right-hand side of sparse equation e, 0 for an
  // empty row.
  i8 first_cell(i8 e) const {
    const i8 h = e - nd_;
    if (ix_ == nullptr || column(h) <= 0 || link(h) <= 0) return 0;
    return column(h) == 1 ? link(h) : h;
  }
  wp rhs(i8 e) const {
    if (e <= nd_) return P_[at(e, 1)];
    const i8 h = e - nd_;
    return ix_ != nullptr && v_ != nullptr && column(h) == 1 ? value(h) : 0.0;
  }
  wp diagonal(i8 e) const {
    if (e <= nd_) return P_[at(e, e)];
    for (i8 c = first_cell(e); c >= 1; c = link(c))
      if (column(c) == e) return value(c);
    return 0.0;
  }

  // Step 2: Gaussian elimination of a copy of the dense block from the last
  // equation up to equation 3, the right-hand sides (row 1) included, then
  // the solutions of the dense equations in order.
  void direct_start() {
    std::copy(P_, P_ + nd_ * (nd_ + 1) / 2, copy_.begin());
    wp* c = copy_.data();
    const auto singular = [&](i8 k) {
      const i8 t = term(k);
      if (t >= 1 && t <= a_.nterms) a_.ranks(t) -= 1;
      a_.equation_table(1, k) = 0;
    };
    for (i8 k = nd_; k >= 3; --k) {
      if (!active(k)) continue;
      const wp pivot = c[at(k, k)];
      if (std::abs(pivot) <= W7KSLV_SINGULAR_PIVOT) {
        singular(k);
        continue;
      }
      const wp* row = c + at(k, 1);
      for (i8 j = 1; j < k; ++j) {
        const wp fj = row[j - 1] / pivot;
        if (fj == 0.0) continue;
        wp* rj = c + at(j, 1);
        for (i8 i = 1; i <= j; ++i) rj[i - 1] -= row[i - 1] * fj;
      }
    }
    if (nd_ >= 2 && active(2)) {
      if (std::abs(c[at(2, 2)]) <= W7KSLV_SINGULAR_PIVOT) {
        singular(2);
      } else {
        x_[1] = c[at(2, 1)] / c[at(2, 2)];
      }
    }
    for (i8 k = 3; k <= nd_; ++k) {
      if (!active(k)) continue;
      const wp* row = c + at(k, 1);
      wp s = row[0];
      for (i8 j = 2; j < k; ++j) s -= row[j - 1] * x_[j - 1];
      x_[k - 1] = s / row[k - 1];
    }
  }

  void notice(i8 digit) {
    std::string text;
    if (digit == 0) {
      text = "solving mixed model equations by Gauss Seidel iteration";
    } else if (digit == W7KSLV_PCG) {
      text = "solving mixed model equations by PCG iteration method";
    } else {
      const float beta = 0.1F * static_cast<float>(digit);
      text = "solving mixed model equations by Gauss Seidel iteration, with relaxation factor " +
             REAL_WP_TO_STRING(1.0 + static_cast<wp>(beta), "f4.1");
    }
    EHT_ADD_MESSAGE(eh_, {.message = text, .etype = ETYPE_NOTICE});
  }

  void report(const std::string& line) { EHT_ADD_MESSAGE(eh_, {.message = line, .etype = ETYPE_CONTINUATION}); }

  // Step 5: backward Gauss-Seidel sweeps.  Each sparse row is walked twice,
  // to form w(i) from the solutions of the lower columns and to pass the new
  // x(i) on to them, so that no transpose is stored.
  void gauss_seidel(i8 limit, i8 digit) {
    if (!allocate(delta_, n_) || !allocate(prev_, n_)) return;
    // The sparse rows gathered once into contiguous runs (off-diagonal
    // columns and values, then the diagonal and the right-hand side of each
    // row), so that the sweeps walk arrays rather than links: each row is
    // still read twice per sweep, to form w(i) and to pass x(i) on.
    const i8 ns = n_ - nd_;
    i8 cells = 0;
    for (i8 e = nd_ + 1; e <= n_; ++e)
      for (i8 c = first_cell(e); c >= 1 && column(c) != e; c = link(c)) ++cells;
    std::vector<i8> row_start, row_columns;
    std::vector<wp> row_values, row_diagonal;
    if (!try_allocate_elements(row_start, ns + 1) || !try_allocate_elements(row_columns, cells)) {
      EHT_ADD_MESSAGE(eh_, {.ecode = ehc_alloc_fail, .iv = std::max(ns + 1, cells)});
      allocation_failed_ = true;
      return;
    }
    if (!allocate(row_values, cells) || !allocate(row_diagonal, ns)) return;
    {
      i8 k = 0;
      for (i8 e = nd_ + 1; e <= n_; ++e) {
        const auto r = static_cast<std::size_t>(e - nd_ - 1);
        row_start[r] = k;
        row_diagonal[r] = 0.0;
        for (i8 c = first_cell(e); c >= 1; c = link(c)) {
          if (column(c) == e) {
            row_diagonal[r] = value(c);
            break;
          }
          row_columns[static_cast<std::size_t>(k)] = column(c);
          row_values[static_cast<std::size_t>(k++)] = value(c);
        }
      }
      row_start[static_cast<std::size_t>(ns)] = k;
    }
    const wp beta = static_cast<wp>(0.1F * static_cast<float>(digit));
    wp* w = w_;
    wp* x = x_;
    wp* delta = delta_.data();
    wp* prev = prev_.data();
    for (i8 t = 1;; ++t) {
      wp sum_d = 0.0, sum_x = 0.0;
      const auto update = [&](i8 i, wp a) {
        prev[i - 1] = delta[i - 1];
        delta[i - 1] = a - x[i - 1];
        x[i - 1] = a;
        sum_d += delta[i - 1] * delta[i - 1];
        sum_x += a * a;
      };
      std::fill(w, w + n_, 0.0);
      for (i8 e = n_; e > nd_; --e) {
        const auto r = static_cast<std::size_t>(e - nd_ - 1);
        const i8 h = e - nd_;
        if (column(h) <= 0 || link(h) <= 0) continue;
        wp s = w[e - 1];
        if (column(h) == 1) s += value(h);
        const i8* cols = row_columns.data() + row_start[r];
        const wp* vals = row_values.data() + row_start[r];
        const i8 k = row_start[r + 1] - row_start[r];
        for (i8 q = 0; q < k; ++q) s -= x[cols[q] - 1] * vals[q];
        w[e - 1] = s;
        const wp d = row_diagonal[r];
        if (!active(e) || d == 0.0) continue;  // left out, singular or without diagonal: stays 0
        if (s == 0.0) {
          x[e - 1] = 0.0;
          continue;
        }
        update(e, s / d);
        const wp xe = x[e - 1];
        for (i8 q = 0; q < k; ++q) w[cols[q] - 1] -= xe * vals[q];
      }
      for (i8 i = nd_; i >= 2; --i) {
        const wp* row = P_ + at(i, 1);
        const wp d = row[i - 1];
        if (d == 0.0 || !active(i)) continue;
        wp s = w[i - 1] + row[0];
        for (i8 j = 2; j < i; ++j) s -= row[j - 1] * x[j - 1];
        update(i, s / d);
        const wp xi = x[i - 1];
        for (i8 j = 2; j < i; ++j) w[j - 1] -= row[j - 1] * xi;
      }
      if (digit != 0 && t >= 4 && n_ >= 2) {
        for (i8 i = 2; i <= n_; ++i)
          if (x[i - 1] != 0.0) x[i - 1] += beta * prev[i - 1];
      }
      if (a_.iterations != nullptr) *a_.iterations = t;
      if (TAKE_SIGNAL_FILE(ABORT_SIGNAL_FILE)) return;
      const wp v = std::log10(sum_d / sum_x);
      if (W7KSLV_REPORTED(false, t)) report(W7KSLV_PROGRESS_LINE(t, v));
      if (v > 1.0 && t >= 6) {
        EHT_ADD_MESSAGE(eh_, {.message = beta > 0.0 ? "convergence failure, try reducing the acceleration factor"
                                                    : "convergence failure",
                              .etype = ETYPE_ERROR, .terminate = true});
        return;
      }
      if (t >= limit || v <= -10.0) {
        report(W7KSLV_PROGRESS_LINE(t, v));
        return;
      }
    }
  }

  // y := C v over equations 2 ... neq (column 1 left out), each stored
  // off-diagonal value used for both of its equations.
  void product(const wp* v, wp* y) const {
    std::fill(y, y + n_, 0.0);
    for (i8 i = 2; i <= nd_; ++i) {
      const wp* row = P_ + at(i, 1);
      const wp vi = v[i - 1];
      wp s = row[i - 1] * vi;
      for (i8 j = 2; j < i; ++j) {
        s += row[j - 1] * v[j - 1];
        y[j - 1] += row[j - 1] * vi;
      }
      y[i - 1] += s;
    }
    for (i8 e = nd_ + 1; e <= n_; ++e) {
      const wp ve = v[e - 1];
      wp s = 0.0;
      for (i8 c = first_cell(e); c >= 1; c = link(c)) {
        const i8 j = column(c);
        const wp a = value(c);
        if (j == e) {
          s += a * ve;
          break;
        }
        if (j < 2) continue;
        s += a * v[j - 1];
        y[j - 1] += a * ve;
      }
      y[e - 1] += s;
    }
  }

  // Step 6: conjugate gradients preconditioned by the inverse diagonal.
  // Left-out and singular equations get no preconditioner weight, so their
  // direction and solution stay 0.
  void conjugate_gradients(i8 limit) {
    if (!allocate(r_, n_) || !allocate(f_, n_) || !allocate(p_, n_) || !allocate(q_, n_)) return;
    wp* x = x_;
    wp* r = r_.data();
    wp* f = f_.data();
    wp* p = p_.data();
    wp* q = q_.data();
    wp* z = w_;
    for (i8 i = 2; i <= n_; ++i) {
      const wp d = diagonal(i);
      f[i - 1] = !active(i) ? 0.0 : d != 0.0 ? 1.0 / d : 1.0;
    }
    product(x, q);
    wp rz = 0.0;
    for (i8 i = 2; i <= n_; ++i) {
      r[i - 1] = rhs(i) - q[i - 1];
      z[i - 1] = f[i - 1] * r[i - 1];
      p[i - 1] = z[i - 1];
      rz += r[i - 1] * z[i - 1];
    }
    if (a_.iterations != nullptr) *a_.iterations = 1;
    i8 last_t = 0;
    wp last_v = 0.0;
    for (i8 t = 2; t <= limit; ++t) {
      product(p, q);
      wp pq = 0.0;
      for (i8 i = 2; i <= n_; ++i) pq += p[i - 1] * q[i - 1];
      // An exact solution leaves no direction: a further step would divide
      // 0 by 0.
      if (!(pq > 0.0) || rz == 0.0) break;
      const wp alpha = rz / pq;
      wp rz_new = 0.0, pp = 0.0, xx = 0.0;
      for (i8 i = 2; i <= n_; ++i) {
        x[i - 1] += alpha * p[i - 1];
        r[i - 1] -= alpha * q[i - 1];
        z[i - 1] = f[i - 1] * r[i - 1];
        rz_new += r[i - 1] * z[i - 1];
        pp += p[i - 1] * p[i - 1];
        xx += x[i - 1] * x[i - 1];
      }
      const wp gamma = rz_new / rz;
      for (i8 i = 2; i <= n_; ++i) p[i - 1] = z[i - 1] + gamma * p[i - 1];
      rz = rz_new;
      if (a_.iterations != nullptr) *a_.iterations = t;
      last_t = t;
      last_v = std::log10(alpha * alpha * pp / xx);
      if (W7KSLV_REPORTED(true, t)) report(W7KSLV_PROGRESS_LINE(t, last_v));
      if (last_v <= -9.0) break;
    }
    if (last_t > 0) report(W7KSLV_PROGRESS_LINE(last_t, last_v));
  }

  // Step 7: y'Py, each term's share and y'Py / df.
  void results() {
    wp ypy = nd_ >= 1 ? P_[0] : 0.0;
    for (i8 t = 1; t <= a_.nterms; ++t) a_.term_sums(t) = 0.0;
    for (i8 i = 2; i <= n_; ++i) {
      const i8 t = term(i);
      if (t <= 0) continue;
      const wp c = x_[i - 1] * rhs(i);
      ypy -= c;
      if (t <= a_.nterms) a_.term_sums(t) += c;
    }
    if (a_.df >= 1) {
      a_.residual_variance = ypy / static_cast<wp>(a_.df);
    } else {
      a_.residual_variance = 0.0;
      EHT_ADD_MESSAGE(eh_, {.message = "the residual degrees of freedom are " + INTEGER_I8B_TO_STRING(a_.df) +
                                       ": the residual variance is set to 0",
                            .etype = ETYPE_WARNING});
    }
  }
};

}  // namespace

void W7KSLV(ERROR_HANDLER& eh, const W7KSLV_ARGS& a) {
  MIV_ROUTINE(eh, "W7KSLV");
  if (static_cast<i8>(a.x.size()) < a.neq || static_cast<i8>(a.work.size()) < a.neq || a.neq < 1 ||
      a.ndense > a.neq || static_cast<i8>(a.P.size()) < a.ndense * (a.ndense + 1) / 2 ||
      a.equation_table.columns() < a.neq || a.ranks.size() < a.nterms || a.term_sums.size() < a.nterms ||
      a.codes.size() < a.nterms || a.status.size() < a.nterms || a.term_equations.size() < a.nterms ||
      (a.neq > a.ndense && a.rows.LX < a.neq - a.ndense)) {
    EHT_ADD_MESSAGE(eh, {.message = "the equations handed to the iterative solver do not match their sizes",
                         .etype = ETYPE_INTERNAL, .terminate = true});
    return;
  }
  Solver(eh, a).run();
}

// The iterative solution of the first pass: the equations of the pass, the
// data values' degrees of freedom before the fixed terms, the term ranks
// into the counts subtracted from the degrees of freedom and y'Py / df into
// sigma^2.
void W7KSLV(ERROR_HANDLER& eh, W7KITR_PASS& p) {
  W7KITR_ARGS& a = p.a;
  const i8 n = a.NEQ;
  if (!a.SOLUTIONS.allocated() || a.SOLUTIONS.size() < n) {
    REALLOCATE_REAL_WP_1D(eh, a.SOLUTIONS, {.new_size = std::max<i8>(n, 1), .fill = 0.0});
    if (eh.terminate) return;
  }
  if (!a.df_counts.allocated() || a.df_counts.size() < a.NFACT) {
    REALLOCATE_INTEGER_I8B_1D(eh, a.df_counts, {.new_size = std::max<i8>(a.NFACT, 1), .fill = i8{0}});
    if (eh.terminate) return;
  }
  fvector<wp> local_sums;
  fvector<wp>& sums = a.absorption != nullptr ? a.absorption->reduction : local_sums;
  if (!sums.allocated() || sums.size() < a.NFACT) {
    REALLOCATE_REAL_WP_1D(eh, sums, {.new_size = std::max<i8>(a.NFACT, 1), .fill = 0.0});
    if (eh.terminate) return;
  }
  std::vector<wp> work;
  if (!try_allocate_elements(work, std::max<i8>(n, 1))) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n});
    return;
  }
  i8 df = W7KITR_DATA_DF(p);
  W7KSLV(eh, {.P = a.XSMD.span(),
              .rows = p.rows,
              .ndense = a.NEQD,
              .neq = n,
              .nterms = a.NFACT,
              .term_equations = a.RLEVEL,
              .equation_table = a.equation_list,
              .term_sums = sums,
              .ranks = a.df_counts,
              .x = a.SOLUTIONS.span(),
              .work = work,
              .residual_variance = a.SIGMA2,
              .mode = p.opt[5 - 1],
              .df = df,
              .codes = a.VCODE,
              .status = a.term_status,
              .status_value = a.active_status});
  a.DF = df;
}

}  // namespace miv
