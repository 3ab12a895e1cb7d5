// Working-variable absorption and the inversion of the equations: W7KWVA

#include "engine/working_variables/working_variable_absorption.hpp"

#include <cblas.h>

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "core/text/value_to_text.hpp"
#include "engine/absorption/absorption_fill.hpp"
#include "engine/absorption/parallel_work.hpp"
#include "engine/absorption/supernodal_absorption.hpp"
#include "numeric/sparse/supernodal.hpp"
#include "engine/working_variables/working_variable_block.hpp"
#include "engine/working_variables/working_variable_final.hpp"
#include "engine/working_variables/working_variable_rows.hpp"

namespace miv {

namespace {

// Up to this many working variables, and when W7KWVK does not read the
// absorbed rows, every equation's row is held as a vector of them while the
// working variables are absorbed.
constexpr i8 kRowsAsVectors = 10;
// Products below this size are not added into a row (as W7KWVV leaves them).
constexpr wp kTinyProduct = 1.0e-15;

// Columns of a panel of a supernode, finished before they are carried into
// the supernode's later columns together, and of a step of a panel, finished
// one by one before they are carried into the panel's later columns.
constexpr i8 kInnerPanel = 32;
constexpr i8 kInnerStep = 8;
// Strands of the pairs of a column inverted alone at most.
constexpr i8 kColumnStrands = 8;

class WorkingVariables {
 public:
  WorkingVariables(ERROR_HANDLER& eh, const W7KWVA_ARGS& a) : eh_(eh), a_(a) {}
  void run();

 private:
  wp& P(i8 i, i8 j) { return a_.P(j * (j - 1) / 2 + i); }  // i <= j
  wp& Amat(i8 i, i8 j) { return a_.A(j * (j - 1) / 2 + i); }
  LINKED_ROW_NODE& head(i8 e) { return a_.nodes(e); }
  bool grow_to(i8 size) {
    GROWLL(eh_, a_.nodes, a_.lx, a_.mx, size);
    return !eh_.terminate;
  }
  template <class F>
  bool for_each_xfa_term(F&& f) const;
  bool xfa_rows();
  std::vector<char> xfa_eliminated() const;
  void heads_to_positions();
  bool symbolic_fill();
  bool absorb();
  bool absorb_rows();
  bool add_to_row(i8 r, wp e);
  void report_file_row();
  void invert_dense();
  void invert_sparse();
  bool column_start(i8 Y, i8 X, i8& Z);
  bool snode_start(i8 Y, i8 X, i8 Z) const;
  i8 independent_columns(i8 Y, i8& work) const;
  void invert_column(i8 Y, i8 X, i8 Z, i8 threads, std::vector<wp>& l, std::vector<wp>& part);
  bool leading_runs();
  void column_pairs(i8 X, i8 i, i8 m, i8 step, const std::vector<wp>& l, wp* part);
  i8 snode_inverse(i8 Y, i8 n, i8 Z);
  bool gather_column(const std::vector<i8>& rows, i8 a, wp* col);

  ERROR_HANDLER& eh_;
  const W7KWVA_ARGS& a_;
  std::vector<wp> w_;
  std::vector<i8> cols_;
  std::vector<i8> run_;  // per sparse column: its leading run of consecutive rows
  std::unique_ptr<wp[]> snode_space_;  // the work space of snode_inverse
  i8 snode_space_size_ = 0;
  bool list_form_ = false;
};

// Calls f(o, x, layout, levels) for every term of the working variables
// with an XFA component first (layout 1) or last (layout 2): o is the
// equation before the term's first, x the component's STRUC column and
// levels the product of the term's orders.  f returns false to stop.
template <class F>
bool WorkingVariables::for_each_xfa_term(F&& f) const {
  if (a_.STRUC == nullptr) return true;
  const fmatrix<i8>& S = *a_.STRUC;
  i8 offset = 1;
  for (i8 t = 1; t <= a_.NFACT; ++t) {
    const i8 o = offset;
    offset += a_.RLEVEL[static_cast<std::size_t>(t - 1)];
    const i8 code = a_.TERM_CODES[static_cast<std::size_t>(t - 1)];
    if (code < 10000) continue;
    const i8 s = code / 10000, first = code % 10000, last = first + s - 1;
    i8 g = 1;
    for (i8 q = first; q <= last; ++q) g *= S(1, q);
    if (s >= 2 && S(3, first) == 15) {
      if (!f(o, first, 1, g)) return false;
    } else if (S(3, last) == 15) {
      if (!f(o, last, 2, g)) return false;
    }
  }
  return true;
}

// Rows of extended factor-analytic variables whose specific variance is
// zero are added, weighted by their loadings, into the rows of the factors.
bool WorkingVariables::xfa_rows() {
  return for_each_xfa_term([this](i8 o, i8 x, i8 layout, i8 g) {
    const fmatrix<i8>& S = *a_.STRUC;
    if (layout == 1) {
      if (2 * a_.lx > a_.mx && !grow_to(a_.mx + a_.lx)) return false;
    } else {
      const i8 extra = S(1, x) * (S(6, x) + 1) * g;
      if (extra + a_.lx >= a_.mx && !grow_to(a_.mx + extra)) return false;
    }
    const i8 order = S(1, x), k = S(6, x), p = order - k;
    // p specific variances, then the p x k loadings column by column.
    const auto first = a_.GAMMAS.begin() + (S(4, x) - 1);
    const fmatrix<wp> weights(std::vector<wp>(first, first + p * (k + 1)), p, k + 1);
    if (layout == 1) {
      W7KWVB(eh_, a_.nodes, a_.lx, a_.mx, o, order, g / order, 1, k, weights, p);
    } else {
      W7KWVB(eh_, a_.nodes, a_.lx, a_.mx, o, g / order, order, 2, k, weights, p);
    }
    return !eh_.terminate;
  });
}

// Marks, by equation, the equations of XFA traits whose specific variance
// is zero (layout 1: equation o + (d - 1) q + j, layout 2: o + (j - 1)
// order + d for trait d at level j).
std::vector<char> WorkingVariables::xfa_eliminated() const {
  std::vector<char> mark(static_cast<std::size_t>(std::max<i8>(a_.neq, 0) + 1), 0);
  for_each_xfa_term([&](i8 o, i8 x, i8 layout, i8 g) {
    const fmatrix<i8>& S = *a_.STRUC;
    const i8 order = S(1, x), p = order - S(6, x), q = order > 0 ? g / order : 0;
    for (i8 d = 1; d <= p; ++d) {
      const i8 gi = S(4, x) + d - 1;
      if (gi < 1 || static_cast<std::size_t>(gi) > a_.GAMMAS.size() || a_.GAMMAS[static_cast<std::size_t>(gi - 1)] != 0.0)
        continue;
      for (i8 j = 1; j <= q; ++j) {
        const i8 e = layout == 1 ? o + (d - 1) * q + j : o + (j - 1) * order + d;
        if (e >= 1 && e <= a_.neq) mark[static_cast<std::size_t>(e)] = 1;
      }
    }
    return true;
  });
  return mark;
}

void WorkingVariables::heads_to_positions() {
  const i8 n = a_.neq;
  std::vector<char> done(static_cast<std::size_t>(n + 1), 0);
  for (i8 k = a_.ndense; k <= n; ++k) {
    if (a_.ORDER(2, k) == k || done[static_cast<std::size_t>(k)]) continue;
    const LINKED_ROW_NODE first = head(k);
    i8 cur = k;
    for (;;) {
      done[static_cast<std::size_t>(cur)] = 1;
      const i8 from = a_.ORDER(2, cur);
      if (from == k) {
        head(cur) = first;
        break;
      }
      head(cur) = head(from);
      cur = from;
    }
  }
}

// Every column of a row is made present, with value 0, in its parent's row.
bool WorkingVariables::symbolic_fill() {
  const i8 n = a_.neq, nd = a_.ndense, nwv = a_.nwv;
  for (i8 e = n; e >= 2; --e) {
    if (head(e).column == 0 || a_.D(e) == 0.0) continue;
    i8 parent = 0;
    if (e > nd) {
      const i8 second = a_.C(e - 1) + 2;
      if (second > a_.C(e)) continue;
      parent = a_.L.IX(1, second);
    } else {
      parent = 1;
      for (i8 q = e - 1; q >= 2; --q)
        if (a_.D(q) != 0.0) {
          parent = q;
          break;
        }
    }
    if (parent < 1 || parent >= e) continue;
    if (a_.mx < a_.lx + 2 * nwv && !grow_to(a_.mx + 100 * nwv)) return false;
    i8 cursor = parent;
    for (i8 c = e; c != 0; c = a_.nodes(c).link) {
      const i8 column = a_.nodes(c).column;
      if (column <= 0) break;
      const bool ok = wv_detail::merge_into_row(a_.nodes, cursor, column, 0.0, [this] {
        return wv_detail::take_from_end(eh_, a_.nodes, a_.lx, a_.mx);
      });
      if (!ok) return false;
    }
  }
  for (i8 e = 2; e <= n; ++e)
    if (head(e).column == 0 && a_.D(e) != 0.0) head(e).column = 1;
  return true;
}

// Row r of the working variables += e * (the row just absorbed).
bool WorkingVariables::add_to_row(i8 r, wp e) {
  if (list_form_) {
    W7KWVL(eh_, a_.nodes, a_.lx, a_.free_head, a_.nwvfr, a_.mx, r, e, w_.data(), cols_.data(),
           static_cast<i8>(cols_.size()));
  } else {
    W7KWVV(eh_, a_.nodes, a_.lx, a_.free_head, a_.nwvfr, a_.mx, r, e, w_.data(), a_.nwv);
  }
  if (eh_.terminate) return false;
  if (a_.nwvfr < 0) {
    EHT_ADD_MESSAGE(eh_, {.message = "unexpected value for nwvfr = " + INTEGER_I8B_TO_STRING(a_.nwvfr),
                          .etype = ETYPE_INTERNAL});
    return false;
  }
  return true;
}

// A row that the absorption finds written to a file: rows written to a file
// are not read back here.
void WorkingVariables::report_file_row() {
  const std::optional<std::string> name = a_.unit > 0 ? UNIT_FILE_NAME(static_cast<i4>(a_.unit)) : std::nullopt;
  const std::string file = name ? trim(*name) : std::string();
  EHT_ADD_MESSAGE(eh_, {.message = file.empty() ? "trying to read from a file when we were not expecting it"
                                                : "trying to read from file " + file + " when we were not expecting it",
                        .etype = ETYPE_INTERNAL});
}

// The absorption of the working variables with every equation's row held
// as a vector of nwv values: A -= d(e) w w' for each equation e from neq
// down with d(e) != 0, w its row, then d(e) w carried into the rows of the
// equations below it, as absorb does with the rows as chains of cells (the
// products below kTinyProduct left out as there).
bool WorkingVariables::absorb_rows() {
  const i8 n = a_.neq, nd = a_.ndense, nwv = a_.nwv;
  if (a_.nwvfr < 0) {
    EHT_ADD_MESSAGE(eh_, {.message = "unexpected value for nwvfr = " + INTEGER_I8B_TO_STRING(a_.nwvfr),
                          .etype = ETYPE_INTERNAL});
    return false;
  }
  std::vector<wp> rows;  // the row of equation e at e nwv ... e nwv + nwv - 1
  if (!try_allocate_elements(rows, (n + 1) * nwv)) {
    EHT_ADD_MESSAGE(eh_, {.ecode = ehc_alloc_fail, .iv = (n + 1) * nwv});
    return false;
  }
  for (i8 e = 2; e <= n; ++e) {
    if (a_.D(e) == 0.0) continue;
    wp* w = rows.data() + e * nwv;
    for (i8 c = e; c != 0; c = a_.nodes(c).link) {
      const LINKED_ROW_NODE& node = a_.nodes(c);
      if (node.column < 0) {
        report_file_row();
        return false;
      }
      if (node.column == 0) break;
      w[node.column - 1] += node.value;
    }
  }
  // Row r += f w.
  const auto carry = [&rows, nwv](i8 r, wp f, const wp* w) {
    if (std::abs(f) < kTinyProduct) return;
    wp* to = rows.data() + r * nwv;
    for (i8 i = 0; i < nwv; ++i) {
      const wp x = f * w[i];
      if (std::abs(x) <= kTinyProduct) continue;
      to[i] += x;
    }
  };
  for (i8 e = n; e >= 2; --e) {
    if (a_.D(e) == 0.0) continue;
    wp* w = rows.data() + e * nwv;
    // A -= d w w', w becoming d w.
    const wp de = a_.D(e);
    for (i8 j = 1; j <= nwv; ++j) {
      if (w[j - 1] == 0.0) continue;
      const wp old = w[j - 1];
      w[j - 1] *= de;
      for (i8 i = 1; i <= j; ++i) Amat(i, j) -= w[i - 1] * old;
    }
    if (e > nd) {
      const i8 X = a_.C(e - 1), Z = a_.C(e);
      if (Z == 0 || a_.L.IX(1, Z) == 0) continue;
      for (i8 pos = Z; pos >= X + 2; --pos) {
        const i8 r = a_.L.IX(1, pos);
        carry(r, -a_.L.X(pos), w);
        if (r >= e) break;
      }
    } else {
      for (i8 r = 2; r < e; ++r)
        if (P(r, e) != 0.0) carry(r, -P(r, e), w);
    }
  }
  return true;
}

bool WorkingVariables::absorb() {
  const i8 n = a_.neq, nd = a_.ndense, nwv = a_.nwv;
  const i8 b = std::min<i8>(81, std::max<i8>(n, 5100) / (nwv + 1));
  list_form_ = nwv > 10;
  if (!try_allocate_elements(w_, nwv) || !try_allocate_elements(cols_, nwv)) {
    EHT_ADD_MESSAGE(eh_, {.ecode = ehc_alloc_fail, .iv = nwv});
    return false;
  }
  for (i8 e = n; e >= 2; --e) {
    if (a_.D(e) == 0.0 || head(e).column == 0) continue;
    if (a_.mx < 10 * nwv + a_.lx && !grow_to(a_.mx + 100 * nwv)) return false;
    const i8 X = a_.C(e - 1), Z = a_.C(e);
    if (e > 100 && e > nd + 1 && a_.D(e - 1) != 0.0 && Z - X >= 10 && a_.L.IX(1, X + 2) >= e - 1) {
      i8 first = e;
      W7KWVABLOCK(eh_, a_.L, a_.A, a_.nodes, a_.lx, a_.mx, b, nd, nwv, a_.C, first, a_.D);
      if (eh_.terminate) return false;
      e = first;
      continue;
    }
    // The row, as a vector (nwv <= 10) or a list.
    wp* w = w_.data();
    cols_.clear();
    if (!list_form_) std::fill(w_.begin(), w_.end(), 0.0);
    for (i8 c = e; c != 0; c = a_.nodes(c).link) {
      const LINKED_ROW_NODE& node = a_.nodes(c);
      if (node.column < 0) {
        report_file_row();
        return false;
      }
      if (node.column == 0) break;
      if (list_form_) {
        if (c == e && node.value == 0.0) continue;
        if (!cols_.empty() && cols_.back() == node.column) {
          w[cols_.size() - 1] += node.value;
        } else {
          w[cols_.size()] = node.value;
          cols_.push_back(node.column);
        }
      } else {
        w[node.column - 1] += node.value;
      }
    }
    if (list_form_ && cols_.empty()) continue;
    // A -= d w w', w becoming d w.
    const wp de = a_.D(e);
    if (list_form_) {
      for (std::size_t q = 0; q < cols_.size(); ++q) {
        if (w[q] == 0.0) continue;
        const wp old = w[q];
        w[q] *= de;
        for (std::size_t p = 0; p <= q; ++p) Amat(cols_[p], cols_[q]) -= w[p] * old;
      }
    } else {
      for (i8 j = 1; j <= nwv; ++j) {
        if (w[j - 1] == 0.0) continue;
        const wp old = w[j - 1];
        w[j - 1] *= de;
        for (i8 i = 1; i <= j; ++i) Amat(i, j) -= w[i - 1] * old;
      }
    }
    // Propagation to the rows below.
    if (e > nd) {
      if (Z == 0 || a_.L.IX(1, Z) == 0) continue;
      for (i8 pos = Z; pos >= X + 2; --pos) {
        const i8 r = a_.L.IX(1, pos);
        if (!add_to_row(r, -a_.L.X(pos))) return false;
        if (r >= e) break;
      }
    } else {
      for (i8 r = 2; r < e; ++r)
        if (P(r, e) != 0.0 && !add_to_row(r, -P(r, e))) return false;
    }
  }
  return true;
}

// Bordering of the dense equations 2 ... ndense onto the inverse, singular
// rows and columns cleared; a column below 500 (and the last) shares its
// product among the threads when its k^2 / 2 updates are worth a region,
// from 500 on blocks of 40 columns.
void WorkingVariables::invert_dense() {
  const i8 nd = a_.ndense;
  if (nd < 2) return;
  std::vector<i8> cleared = {1};
  for (i8 k = 2; k <= nd; ++k) {
    if (a_.D(k) == 0.0) {
      cleared.push_back(k);
      for (i8 i = 1; i <= k; ++i) P(i, k) = 0.0;
    } else {
      for (const i8 r : cleared) P(r, k) = 0.0;
    }
  }
  P(2, 2) = a_.D(2);
  const i8 T = std::max<i8>(1, a_.threads);
  std::vector<wp> u, z, part;
  for (i8 k = 3; k <= nd; ++k) {
    const wp dk = a_.D(k);
    if (dk == 0.0) continue;
    if (k >= 500 && k < nd) {
      i8 kend = k;
      DSNODEBACKPASS(eh_, 2, k, kend, nd, a_.P.span(), a_.D.span());
      if (eh_.terminate) return;
      k = kend;
      continue;
    }
    const i8 strands = PARALLEL_STRANDS(k * k / 2, T);
    u.assign(static_cast<std::size_t>(k), 0.0);
    for (i8 r = 2; r < k; ++r) u[static_cast<std::size_t>(r)] = P(r, k);
    part.assign(static_cast<std::size_t>(k * strands), 0.0);
    // Strand t takes the rows r = t + 1 (mod strands) of the inverse so far,
    // each read once from its stored column.
    const auto strand = [&](i8 t) {
      wp* zt = part.data() + t * k;
      for (i8 r = 2; r < k; ++r) {
        if ((r - 1) % strands != t || a_.D(r) == 0.0) continue;
        const i8 base = r * (r - 1) / 2;
        wp s = 0.0;
        for (i8 i = 2; i <= r; ++i) s += a_.P(base + i) * u[static_cast<std::size_t>(i)];
        zt[r] += s;
        const wp ur = u[static_cast<std::size_t>(r)];
        for (i8 i = 2; i < r; ++i) zt[i] += a_.P(base + i) * ur;
      }
    };
    if (strands > 1) {
#pragma omp parallel for num_threads(static_cast<int>(strands)) schedule(static)
      for (i8 t = 0; t < strands; ++t) strand(t);
    } else {
      // No region at all: even one declined by its if clause costs the
      // runtime a team and a wake-up system call at its closing barrier.
      strand(0);
    }
    z.assign(static_cast<std::size_t>(k), 0.0);
    for (i8 t = 0; t < strands; ++t)
      for (i8 r = 2; r < k; ++r) z[static_cast<std::size_t>(r)] += part[static_cast<std::size_t>(t * k + r)];
    wp uz = 0.0;
    for (i8 r = 2; r < k; ++r) uz += u[static_cast<std::size_t>(r)] * z[static_cast<std::size_t>(r)];
    P(k, k) = dk * (1.0 + dk * uz);
    for (i8 r = 2; r < k; ++r) P(r, k) = -dk * z[static_cast<std::size_t>(r)];
    a_.D(k) = P(k, k);
  }
}

// The pairs of off-diagonal positions (i, j), j >= i, of the column whose
// off-diagonal positions are X + 2 ... X + 1 + m (rows falling), for i = i0,
// i0 + step, ...: part(i) -= W l(j) and part(j) -= W l(i), W the known
// inverse at rows r(j) <= r(i): from the dense block when r(i) is dense,
// else from the inverted column r(i) (its diagonal from D, a row it lacks
// giving 0).  The pairs are taken in the order of the single-column rule, so
// that one strand sums exactly as it does.
void WorkingVariables::column_pairs(i8 X, i8 i0, i8 m, i8 step, const std::vector<wp>& l, wp* part) {
  const i8 nd = a_.ndense;
  const i8* rows = &a_.L.IX(1, X + 2);  // rows of the column, 2 apart
  const auto row = [rows](i8 q) { return rows[2 * q]; };
  for (i8 i = i0; i < m; i += step) {
    const i8 ri = row(i);
    const wp li = l[static_cast<std::size_t>(i)];
    wp pi = part[i];
    if (ri <= nd) {
      const wp* Pc = &a_.P(ri * (ri - 1) / 2 + 1) - 1;  // P(r, ri) = Pc[r]
      if (const wp W = Pc[ri]; W != 0.0) {
        pi -= W * li;
        pi -= W * li;
      }
      for (i8 j = i + 1; j < m; ++j) {
        const wp W = Pc[row(j)];
        if (W == 0.0) continue;
        pi -= W * l[static_cast<std::size_t>(j)];
        part[j] -= W * li;
      }
      part[i] = pi;
      continue;
    }
    if (const wp W = a_.D(ri); W != 0.0) {
      pi -= W * li;
      pi -= W * li;
    }
    // Column r(i) in step with the rows below r(i): its leading run of
    // consecutive rows r(i) - 1, r(i) - 2, ... is indexed directly, the rest
    // searched forward from where the last row was found, in growing steps
    // (a row far down a long column costs the logarithm of the distance, a
    // run of rows in a short one a step each).
    const i8 first = a_.C(ri - 1) + 2, len = a_.C(ri) - first + 1;
    const i8* crow = len > 0 ? &a_.L.IX(1, first) : nullptr;
    const wp* cval = len > 0 ? &a_.L.X(first) : nullptr;
    const i8 run = run_[static_cast<std::size_t>(ri)];
    i8 j = i + 1;
    for (; j < m; ++j) {
      const i8 k = ri - 1 - row(j);
      if (k >= run) break;
      const wp W = cval[k];
      if (W == 0.0) continue;
      pi -= W * l[static_cast<std::size_t>(j)];
      part[j] -= W * li;
    }
    i8 q = run;
    for (; j < m && q < len; ++j) {
      const i8 rj = row(j);
      if (crow[2 * q] > rj) {
        i8 lo = q, span = 1;
        while (lo + span < len && crow[2 * (lo + span)] > rj) {
          lo += span;
          span *= 2;
        }
        i8 hi = std::min(lo + span, len);  // crow[lo] > rj; crow[hi] <= rj or hi = len
        while (hi - lo > 1) {
          const i8 mid = lo + (hi - lo) / 2;
          if (crow[2 * mid] > rj) {
            lo = mid;
          } else {
            hi = mid;
          }
        }
        q = hi;
        if (q >= len) break;
      }
      if (crow[2 * q] != rj) continue;
      const wp W = cval[q++];
      if (W == 0.0) continue;
      pi -= W * l[static_cast<std::size_t>(j)];
      part[j] -= W * li;
    }
    part[i] = pi;
  }
}

// Column a of the known inverse at the outer rows R (ascending) of a
// supernode: col[b] = Zinv(R(a), R(b)) for b <= a, from the dense block or
// from the inverted column R(a), whose rows below its leading run are walked
// from its end in step with R and whose rows in the run are found by their
// distance from R(a); a row with d = 0 gives a zero column.  Touches nothing
// else (threads gather columns side by side); false when a row is not where
// the walk expects it.
bool WorkingVariables::gather_column(const std::vector<i8>& rows, i8 a, wp* col) {
  const i8 w = rows[static_cast<std::size_t>(a)];
  if (a_.D(w) == 0.0) {
    std::fill(col, col + a + 1, 0.0);
    return true;
  }
  col[a] = a_.D(w);
  if (w <= a_.ndense) {
    for (i8 b = 0; b < a; ++b) col[b] = P(rows[static_cast<std::size_t>(b)], w);
    return true;
  }
  const i8 first = a_.C(w - 1) + 2, run = run_[static_cast<std::size_t>(w)];
  i8 pos = a_.C(w);
  i8 b = 0;
  for (; b < a; ++b) {
    const i8 r = rows[static_cast<std::size_t>(b)];
    if (w - 1 - r < run) break;
    while (pos >= first && a_.L.IX(1, pos) < r) --pos;
    if (pos < first || a_.L.IX(1, pos) != r) return false;
    col[b] = a_.L.X(pos);
    --pos;
  }
  // The rows of the column's leading run, at their distance from w.
  const wp* run_values = &a_.L.X(first);
  for (; b < a; ++b) col[b] = run_values[w - 1 - rows[static_cast<std::size_t>(b)]];
  return true;
}

// Inverts the columns Y, Y+1, ... of one supernode together: column Y with
// n positions (its data row already left out), its last position Z.  Returns
// the last column done (0 after a failure).
//
// A supernode worth it is shared among a team of threads.  Its work is cut
// into tiles fixed by the supernode's sizes alone (the gathered columns, the
// products with the known inverse by SUPERNODAL_ROW_TILE rows, the later
// panels of the block), each tile computed by the same calls whoever takes
// it and each element receiving its products in the same order, so that the
// inverse is the same bits at any team size.
i8 WorkingVariables::snode_inverse(i8 Y, i8 n, i8 Z) {
  MIV_ROUTINE(eh_, "W7KWVA_SNODE_INVERSE");
  SPARSE_MTX_LLIST& L = a_.L;
  const i8 nr = n - 1;  // outer rows
  std::vector<i8> rows;
  if (!try_allocate_elements(rows, nr)) {
    EHT_ADD_MESSAGE(eh_, {.ecode = ehc_alloc_fail, .iv = nr});
    return 0;
  }
  for (i8 q = 0; q < nr; ++q) rows[static_cast<std::size_t>(q)] = L.IX(1, Z - q);
  // The columns that join: {first off-diagonal position, last position}.
  std::vector<std::pair<i8, i8>> cols{{a_.C(Y - 1) + 2, Z}};
  std::vector<char> full{1};  // per column: it holds every row of the block before it
  const auto index_of = [&](i8 r) -> i8 {  // place of row r in R, Y, Y+1, ...; -1 when absent
    if (r >= Y) return nr + (r - Y);
    const auto it = std::lower_bound(rows.begin(), rows.end(), r);
    return it != rows.end() && *it == r ? static_cast<i8>(it - rows.begin()) : -1;
  };
  // f(pos, index_of(row at pos)) for pos = first ... last while f is true: a
  // column's rows fall along its positions, so the outer rows are met in step
  // with a cursor moving down R (a row out of that order is searched).
  const auto each_index = [&](i8 first, i8 last, auto&& f) {
    i8 cursor = nr - 1;
    for (i8 pos = first; pos <= last; ++pos) {
      const i8 r = L.IX(1, pos);
      i8 at = -1;
      if (r >= Y) {
        at = nr + (r - Y);
      } else {
        while (cursor >= 0 && rows[static_cast<std::size_t>(cursor)] > r) --cursor;
        at = cursor >= 0 && rows[static_cast<std::size_t>(cursor)] == r ? cursor : index_of(r);
      }
      if (!f(pos, at)) return;
    }
  };
  for (i8 i = 1; i < 200 && Y + i <= a_.neq; ++i) {
    const i8 c = Y + i, X = a_.C(c - 1);
    i8 last = a_.C(c);
    if (a_.D(c) == 0.0 || last - X < 2 || L.IX(1, last) == 0) break;
    const bool data_row = L.IX(1, last) == 1;
    if (data_row) --last;
    if (last - X < 2 || L.IX(1, X + 2) < L.IX(1, X + 1) - 1 || last - X - 1 > nr + i) break;
    // A column with every row of the block, Y + i - 1 down to Y and then R
    // falling, has its places in reverse order of its positions.
    bool all = last - X - 1 == nr + i;
    for (i8 q = 0; all && q < nr + i; ++q)
      all = L.IX(1, X + 2 + q) == (q < i ? Y + i - 1 - q : rows[static_cast<std::size_t>(nr - 1 - (q - i))]);
    bool aligned = all;
    if (!all) each_index(X + 2, last, [&](i8, i8 at) { return aligned = at >= 0 && at < nr + i; });
    if (!aligned) break;  // rows outside the block: the column is inverted alone
    if (data_row) L.X(last + 1) = 0.0;
    cols.emplace_back(X + 2, last);
    full.push_back(all);
  }
  const i8 m = static_cast<i8>(cols.size()), N = nr + m;
  // The outer rows' known inverse is gathered by chunks of `chunk` of its
  // columns, the first chunk making up the rest so that the others are whole.
  const i8 chunk = 200, f = n > 100 ? std::min(nr, (n - 1) % chunk + 1) : nr;
  // The panel, G (both N x m), the gathered chunk and the partial products,
  // in space kept from the supernode before when it is large enough (left
  // as it was: the team clears what is read before it is written).
  const i8 need = 2 * N * m + chunk * nr + (nr + SUPERNODAL_ROW_TILE - 1) / SUPERNODAL_ROW_TILE * std::min(nr, chunk) * m;
  if (need > snode_space_size_) {
    snode_space_.reset();
    snode_space_size_ = 0;
    if (!try_gated_growth(static_cast<std::size_t>(need) * sizeof(wp),
                          [&] { snode_space_ = std::make_unique_for_overwrite<wp[]>(static_cast<std::size_t>(need)); })) {
      EHT_ADD_MESSAGE(eh_, {.ecode = ehc_alloc_fail, .iv = need});
      return 0;
    }
    snode_space_size_ = need;
  }
  const auto I = [](i8 v) { return static_cast<blasint>(v); };
  wp* Pn = snode_space_.get();
  wp* Gp = Pn + N * m;
  wp* const zp = Gp + N * m;
  wp* const partp = zp + chunk * nr;
  const i8 panels = (m + kInnerPanel - 1) / kInnerPanel;
  std::atomic<bool> lost{false};  // a gathered row not where it was expected

  // Column i of the panel: -d x value, aligned with the rows.
  const auto fill_column = [&](i8 i) {
    const wp d = a_.D(Y + i);
    const auto [first, last] = cols[static_cast<std::size_t>(i)];
    if (full[static_cast<std::size_t>(i)]) {
      wp* to = Pn + i * N + nr + i - 1;
      for (i8 q = 0; q < nr + i; ++q) to[-q] = -d * L.X(first + q);
      return;
    }
    each_index(first, last, [&](i8 pos, i8 at) {
      Pn[i * N + at] = -d * L.X(pos);
      return true;
    });
  };
  // Column a of the chunk a0 ... a1-1 (leading dimension a1), with its values
  // in the chunk's own square also put into the chunk's earlier columns.
  const auto gather = [&](i8 a0, i8 a1, i8 a) {
    wp* col = zp + (a - a0) * a1;
    if (!gather_column(rows, a, col)) lost.store(true, std::memory_order_relaxed);
    for (i8 b = a0; b < a; ++b) zp[(b - a0) * a1 + a] = col[b];
  };
  // The known inverse at the outer rows times the panel, chunk by chunk, in
  // tiles of equal work: tile k < kt, the share of the chunk's rows of G
  // from the rows k RT ... of the gathered columns, into a partial product
  // of its own; the later tiles, the chunk's share of rows above it, a row
  // tile each (RT rows).
  constexpr i8 RT = SUPERNODAL_ROW_TILE;
  const auto k_tiles = [](i8 a1) { return (a1 + RT - 1) / RT; };
  const auto chunk_tile = [&](i8 a0, i8 a1, i8 k) {
    const i8 cs = a1 - a0, kt = k_tiles(a1);
    if (k < kt) {
      const i8 r0 = k * RT, rs = std::min(RT, a1 - r0);
      cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, I(cs), I(m), I(rs), 1.0, zp + r0, I(a1), Pn + r0,
                  I(N), 0.0, partp + k * cs * m, I(cs));
      return;
    }
    const i8 r0 = (k - kt) * RT, rs = std::min(RT, a0 - r0);
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, I(rs), I(m), I(cs), 1.0, zp + r0, I(a1), Pn + a0,
                I(N), 1.0, Gp + r0, I(N));
  };
  // Column j of the chunk's rows of G: its partial products summed in order.
  const auto sum_parts = [&](i8 a0, i8 a1, i8 j) {
    const i8 cs = a1 - a0, kt = k_tiles(a1);
    wp* to = Gp + j * N + a0;
    const wp* from = partp + j * cs;
    std::copy(from, from + cs, to);
    for (i8 k = 1; k < kt; ++k) {
      const wp* add = from + k * cs * m;
      for (i8 c = 0; c < cs; ++c) to[c] += add[c];
    }
  };
  // The finished columns i0 ... i1-1 of the block carried into its columns
  // q0 ... q1-1 (after them): their rows i0 ... i1-1 of the block, then
  // their rows above those.  The columns i0 ... i1-1 hold the known inverse
  // at every row up to the last of them (their own square complete).
  const auto carry_columns = [&](i8 i0, i8 i1, i8 q0, i8 q1) {
    const i8 w = i1 - i0, wq = q1 - q0;
    cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, I(w), I(wq), I(nr + i1), 1.0, Gp + i0 * N, I(N),
                Pn + q0 * N, I(N), 0.0, Gp + q0 * N + nr + i0, I(N));
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, I(nr + i0), I(wq), I(w), 1.0, Gp + i0 * N, I(N),
                Pn + q0 * N + nr + i0, I(N), 1.0, Gp + q0 * N, I(N));
  };
  // The square of the columns i0 ... i1-1 at their rows completed above its
  // diagonal (the slots below a column's diagonal row are otherwise unused).
  const auto complete_square = [&](i8 i0, i8 i1) {
    for (i8 c = i0; c < i1; ++c)
      for (i8 b = c + 1; b < i1; ++b) Gp[c * N + nr + b] = Gp[b * N + nr + c];
  };
  // Panel p of the block by steps of kInnerStep columns: within a step
  // column by column, each finished column carried into the step's later
  // ones, a finished step into the panel's later columns by two products;
  // then (when later columns follow) the panel's square completed.
  const auto inside_panel = [&](i8 p) {
    const i8 i0 = p * kInnerPanel, i1 = std::min(i0 + kInnerPanel, m);
    for (i8 s0 = i0; s0 < i1; s0 += kInnerStep) {
      const i8 s1 = std::min(s0 + kInnerStep, i1);
      for (i8 i = s0; i < s1; ++i) {
        const i8 ri = nr + i;
        wp* gi = Gp + i * N;
        const wp diag = a_.D(Y + i) + cblas_ddot(I(ri), Pn + i * N, 1, gi, 1);
        a_.D(Y + i) = diag;
        gi[ri] = diag;
        const i8 rest = s1 - 1 - i;
        if (rest == 0) break;
        cblas_dgemv(CblasColMajor, CblasTrans, I(ri + 1), I(rest), 1.0, Pn + (i + 1) * N, I(N), gi, 1, 0.0,
                    Gp + (i + 1) * N + ri, I(N));
        cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, I(ri), I(rest), 1, 1.0, gi, 1, Pn + (i + 1) * N + ri,
                    I(N), 1.0, Gp + (i + 1) * N, I(N));
      }
      if (s1 == i1) break;
      complete_square(s0, s1);
      carry_columns(s0, s1, s1, i1);
    }
    if (i1 < m) complete_square(i0, i1);
  };
  // Finished panel p carried into the columns of a later panel q.
  const auto carry = [&](i8 p, i8 q) {
    const i8 i0 = p * kInnerPanel, q0 = q * kInnerPanel;
    carry_columns(i0, std::min(i0 + kInnerPanel, m), q0, std::min(q0 + kInnerPanel, m));
  };
  // Member t of a team of T; sync: the team's barrier.
  const auto work = [&](i8 t, i8 T, auto&& sync) {
    for (i8 i = t; i < m; i += T) {
      std::fill(Pn + i * N, Pn + (i + 1) * N, 0.0);
      std::fill(Gp + i * N, Gp + (i + 1) * N, 0.0);
      fill_column(i);
    }
    i8 s0 = 0, s1 = 0;  // the chunk whose partial products wait to be summed
    for (i8 a0 = 0; a0 < nr; a0 = a0 == 0 ? f : a0 + chunk) {
      const i8 a1 = a0 == 0 ? f : std::min(a0 + chunk, nr);
      for (i8 j = t; s1 > s0 && j < m; j += T) sum_parts(s0, s1, j);
      for (i8 a = a0 + t; a < a1; a += T) gather(a0, a1, a);
      sync();  // the chunk gathered, the last one's rows of G summed, the panel filled
      const i8 tiles = k_tiles(a1) + (a0 + RT - 1) / RT;
      for (i8 k = t; k < tiles; k += T) chunk_tile(a0, a1, k);
      sync();  // the chunk's space free again
      s0 = a0;
      s1 = a1;
    }
    for (i8 j = t; j < m; j += T) sum_parts(s0, s1, j);
    sync();
    // Inside the block, by panels: while one member finishes the next panel
    // the others carry the last finished one into the panels after it.
    if (t == 0) inside_panel(0);
    sync();
    for (i8 p = 0; p + 1 < panels; ++p) {
      if (t == 0) {
        carry(p, p + 1);
        inside_panel(p + 1);
      }
      const i8 first = T > 1 ? t - 1 : 0, step = std::max<i8>(T - 1, 1);
      if (T == 1 || t > 0)
        for (i8 q = p + 2 + first; q < panels; q += step) carry(p, q);
      sync();
    }
    // Back into L (not after a failure: L keeps what it held).
    if (lost.load(std::memory_order_relaxed)) return;
    for (i8 i = t; i < m; i += T) {
      const auto [first, last] = cols[static_cast<std::size_t>(i)];
      if (full[static_cast<std::size_t>(i)]) {
        const wp* from = Gp + i * N + nr + i - 1;
        for (i8 q = 0; q < nr + i; ++q) L.X(first + q) = from[-q];
      } else {
        each_index(first, last, [&](i8 pos, i8 at) {
          L.X(pos) = Gp[i * N + at];
          return true;
        });
      }
      L.X(first - 1) = a_.D(Y + i);
    }
  };
  const i8 team = PARALLEL_STRANDS(nr * nr * m + N * m * m, std::max<i8>(1, a_.threads));
  if (team > 1) {
    i8 shared = 1;
#pragma omp parallel num_threads(static_cast<int>(team))
    {
      const i8 T = omp_get_num_threads();
      if (omp_get_thread_num() == 0) shared = T;
      work(omp_get_thread_num(), T, [] {
#pragma omp barrier
      });
    }
    if (shared > 1 && a_.shared_supernodes != nullptr) ++*a_.shared_supernodes;
  } else {
    const SMALL_BLAS_CALL one_thread(0);
    work(0, 1, [] {});
  }
  if (lost.load()) {
    MIV_ROUTINE(eh_, "W7KWVA_GATHER_ZBLOCK");
    EHT_ADD_MESSAGE(eh_, {.message = "unexpected issue with sparse matrix storage, not ordered as expected",
                          .etype = ETYPE_INTERNAL});
    return 0;
  }
  return Y + m - 1;
}

// Column k's off-diagonal rows fall strictly, so they are k - 1, k - 2, ...
// for a leading run of positions and below it afterwards; the run's length,
// found by bisection, lets a row of the run be found by its distance from k.
bool WorkingVariables::leading_runs() {
  const i8 nd = a_.ndense, n = a_.neq;
  if (!try_allocate_elements(run_, n + 1)) {
    EHT_ADD_MESSAGE(eh_, {.ecode = ehc_alloc_fail, .iv = n + 1});
    return false;
  }
  for (i8 k = nd + 1; k <= n; ++k) {
    const i8 first = a_.C(k - 1) + 2, len = a_.C(k) - first + 1;
    i8 lo = 0, hi = std::max<i8>(len, 0);  // positions below lo follow the run; hi and on do not
    while (lo < hi) {
      const i8 mid = lo + (hi - lo) / 2;
      if (a_.L.IX(1, first + mid) == k - 1 - mid) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    run_[static_cast<std::size_t>(k)] = lo;
  }
  return true;
}

// The steps of column Y before its inversion (its off-diagonal positions
// X + 2 ... Z): the data row's value cleared and left out of Z, a dropped
// equation's pivot set to 0, the column of a zero pivot cleared.  False: the
// column needs nothing more.
bool WorkingVariables::column_start(i8 Y, i8 X, i8& Z) {
  SPARSE_MTX_LLIST& L = a_.L;
  if (Z - X < 2) return false;
  if (L.IX(1, Z) == 1) {
    L.X(Z) = 0.0;
    --Z;
  } else if (L.IX(1, Z) == 0) {
    // A dropped equation: no part in the inverse.
    a_.D(Y) = 0.0;
  }
  if (a_.D(Y) == 0.0) {
    for (i8 q = X + 1; q <= Z; ++q) L.X(q) = 0.0;
    return false;
  }
  return true;
}

// Column Y (last position Z without its data row) starts a supernode
// inverted by snode_inverse.
bool WorkingVariables::snode_start(i8 Y, i8 X, i8 Z) const {
  const i8 n = Z - X;
  return a_.no_supernodes != 1 && n >= 20 && Y <= a_.neq - 200 && a_.D(Y + 1) != 0.0 && a_.C(Y + 1) - Z == n + 3 &&
         a_.L.IX(1, Z + 3) == Y && a_.L.IX(1, X + 2) >= Y - 1;
}

// The end of the run of columns from Y on that are inverted alone and read
// no column of the run (every row of each is below Y), and the work of
// their pairs; the column at the end is the first that is not.
i8 WorkingVariables::independent_columns(i8 Y, i8& work) const {
  const SPARSE_MTX_LLIST& L = a_.L;
  work = 0;
  i8 c = Y;
  for (; c <= a_.neq; ++c) {
    const i8 X = a_.C(c - 1);
    i8 Z = a_.C(c);
    if (Z - X < 2) continue;
    const bool dropped = L.IX(1, Z) == 0;
    if (L.IX(1, Z) == 1) --Z;
    if (dropped || a_.D(c) == 0.0) continue;
    if (snode_start(c, X, Z) || (Z >= X + 2 && L.IX(1, X + 2) >= Y)) break;
    const i8 m = Z - X - 1;
    work += m * m / 2 + m;
  }
  return c;
}

// Column Y alone, its off-diagonal positions X + 2 ... Z: its pairs shared
// among strands fixed by its size and run on up to `threads` threads, l and
// part its work space.
void WorkingVariables::invert_column(i8 Y, i8 X, i8 Z, i8 threads, std::vector<wp>& l, std::vector<wp>& part) {
  SPARSE_MTX_LLIST& L = a_.L;
  const wp dY = a_.D(Y);
  const i8 m = Z - X - 1;  // off-diagonal positions X + 2 ... Z
  l.assign(static_cast<std::size_t>(m), 0.0);
  for (i8 q = 0; q < m; ++q) {
    const i8 pos = X + 2 + q;
    l[static_cast<std::size_t>(q)] = L.X(pos) * dY;
    L.X(pos) = l[static_cast<std::size_t>(q)] * a_.D(L.IX(1, pos));
  }
  // The strands depend on the column alone, so that its sums are the same
  // on any number of threads.
  const i8 strands = PARALLEL_STRANDS(m * m / 2, kColumnStrands);
  const i8 team = std::min(strands, threads);
  part.assign(static_cast<std::size_t>(m * strands), 0.0);
  if (team > 1) {
#pragma omp parallel for num_threads(static_cast<int>(team)) schedule(static)
    for (i8 t = 0; t < strands; ++t) column_pairs(X, t, m, strands, l, part.data() + t * m);
  } else {
    // No region: see invert_dense.
    for (i8 t = 0; t < strands; ++t) column_pairs(X, t, m, strands, l, part.data() + t * m);
  }
  for (i8 t = 0; t < strands; ++t)
    for (i8 q = 0; q < m; ++q) L.X(X + 2 + q) += part[static_cast<std::size_t>(t * m + q)];
  wp s = dY;
  for (i8 q = 0; q < m; ++q) s -= l[static_cast<std::size_t>(q)] * L.X(X + 2 + q);
  if (std::abs(s) < 1e-10 * std::abs(dY)) s = 0.0;
  a_.D(Y) = s;
  L.X(X + 1) = s;
}

void WorkingVariables::invert_sparse() {
  if (!leading_runs()) return;
  const i8 nd = a_.ndense, n = a_.neq;
  const i8 T = std::max<i8>(1, a_.threads);
  SPARSE_MTX_LLIST& L = a_.L;
  std::vector<wp> l, part;
  // The rows of the equations of XFA traits with zero specific variance are
  // eliminated (last cell in column 0): they take no part in the inverse, but
  // their coefficient couplings are put back once it is formed, for the
  // scores of those traits' loadings, which rebuild the rows from the factor
  // equations.  Their diagonal and right-hand side stay 0.
  std::vector<std::pair<i8, wp>> couplings;
  {
    const std::vector<char> eliminated = xfa_eliminated();
    for (i8 Y = nd + 1; Y <= n; ++Y) {
      const i8 X = a_.C(Y - 1), Z = a_.C(Y), e = a_.ORDER(2, Y);
      if (Z - X < 3 || L.IX(1, Z) != 0 || e < 1 || e > n || !eliminated[static_cast<std::size_t>(e)]) continue;
      for (i8 q = X + 2; q < Z; ++q) couplings.emplace_back(q, L.X(q));
    }
  }
  i8 scanned = 0;  // the end of the last run looked at
  for (i8 Y = nd + 1; Y <= n; ++Y) {
    if (T > 1 && Y >= scanned) {
      // A run of columns that read only columns before it, shared among the
      // threads column by column; each column sums as on one thread.  A run
      // too small for the threads, or of too few columns to keep them all
      // busy (its columns then share their pairs), is not looked at again
      // from its later columns.
      i8 work = 0;
      const i8 end = independent_columns(Y, work);
      scanned = end;
      const i8 strands = PARALLEL_STRANDS(work, T);
      if (end - Y >= 2 * strands && strands > 1) {
#pragma omp parallel num_threads(static_cast<int>(strands))
        {
          std::vector<wp> own_l, own_part;
#pragma omp for schedule(static, 1)
          for (i8 c = Y; c < end; ++c) {
            const i8 X = a_.C(c - 1);
            i8 Z = a_.C(c);
            if (column_start(c, X, Z)) invert_column(c, X, Z, 1, own_l, own_part);
          }
        }
        Y = end - 1;
        continue;
      }
    }
    const i8 X = a_.C(Y - 1);
    i8 Z = a_.C(Y);
    if (!column_start(Y, X, Z)) continue;
    if (snode_start(Y, X, Z)) {
      Y = snode_inverse(Y, Z - X, Z);
      if (eh_.terminate) return;
      continue;
    }
    invert_column(Y, X, Z, T, l, part);
  }
  for (const auto& [q, v] : couplings) L.X(q) = v;
  snode_space_.reset();
  snode_space_size_ = 0;
}

void WorkingVariables::run() {
  a_.COMBINED.release();
  a_.INVERSE.SPMT_RESET(false);
  if (a_.solution_mode <= 0) {
    if (!xfa_rows()) return;
    heads_to_positions();
    if (a_.nwv <= kRowsAsVectors && a_.K_SWITCH <= 0) {
      if (!absorb_rows()) return;
    } else if (!symbolic_fill() || !absorb()) {
      return;
    }
    if (a_.K_SWITCH > 0) {
      W7KWVK(eh_, a_.COMBINED, a_.P, a_.nodes, a_.nwv, a_.A, a_.ndense, a_.NP);
      if (eh_.terminate) return;
    }
  }
  invert_dense();
  if (eh_.terminate) return;
  invert_sparse();
  if (eh_.terminate) return;
  W7KXXI(eh_, a_.D.span(), a_.ORDER, a_.neq);
  if (eh_.terminate) return;
  // The factor's columns (diagonal slot, then descending rows) are the
  // compressed-reverse layout that the renumbering reads and rebuilds.
  a_.L.STORAGE_KIND = sm_compressed_reverse;
  W7KWVI(eh_, a_.P, a_.INVERSE, a_.L, a_.ndense, a_.neq, a_.ORDER, a_.C, a_.SWAPS, a_.MIN_INVERSE_SIZE,
         a_.inverse_rows, a_.renumbering);
}

}  // namespace

void W7KWVA(ERROR_HANDLER& eh, const W7KWVA_ARGS& a) {
  MIV_ROUTINE(eh, "W7KWVA");
  WorkingVariables(eh, a).run();
}

}  // namespace miv
