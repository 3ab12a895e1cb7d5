// Numeric absorption of the equations of a pass: W7KXXAIL, ABSORPTION_TOLERANCE

#include "engine/absorption/numeric_absorption.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/text/value_to_text.hpp"
#include "engine/absorption/absorption_fill.hpp"
#include "engine/absorption/absorption_setup.hpp"
#include "engine/absorption/matrix_export.hpp"
#include "engine/absorption/parallel_work.hpp"
#include "engine/absorption/supernodal_absorption.hpp"
#include "numeric/sparse/supernodal.hpp"
#include "engine/pass/reml_iteration.hpp"
#include "engine/pass/pass_steps.hpp"

namespace miv {

wp ABSORPTION_TOLERANCE(bool tol_42, i8 s1, i8 s2, i8 NEQ, i8 iteration) {
  const auto decades = [](i8 k) { return static_cast<wp>(std::pow(10.0F, static_cast<float>(k))); };
  wp t = decades(s1) * (tol_42 ? 1e-9 : 1e-8);
  if (NEQ > 1000000) t *= 5.0;
  if (iteration >= 2) t *= decades(s2 - 1);
  return t;
}

namespace {

class Absorption {
 public:
  Absorption(ERROR_HANDLER& eh, const W7KXXAIL_ARGS& a)
      : eh_(eh), a_(a), n_(a.NEQ), d_(a.NEQD), work_(a.FACTOR_ROWS) {}
  void run();

 private:
  wp& X(i8 r, i8 c) { return a_.XSMD(r * (r - 1) / 2 + c); }
  i8& mark_at(i8 i) { return a_.MME_ORDER(1, a_.MME_ORDER(2, i)); }
  void zero(i8 i) {
    a_.SOLUTIONS(i) = 0.0;
    a_.PIVOTS(i) = 0.0;
  }
  void singular(i8 i) {
    mark_at(i) = -std::abs(mark_at(i));
    ++a_.NSING;
    zero(i);
  }
  void count(i8 i) {
    if (mark_at(i) != 0) ++a_.ABSORBED(std::abs(mark_at(i)));
  }
  void reduce(i8 i, wp amount) {
    if (mark_at(i) != 0) a_.REDUCTION(std::abs(mark_at(i))) += amount;
  }
  // The reduction of y'R^-1y by an absorbed sparse position: its data-column
  // value at pivoting, squared, times its reciprocal pivot.
  void reduce_by_row(i8 i) {
    const i8 q = a_.FACTOR_START(i);
    if (a_.FACTOR_ROWS.IX(1, q) == 1) reduce(i, a_.FACTOR_ROWS.X(q) * a_.FACTOR_ROWS.X(q) * a_.PIVOTS(i));
  }
  bool set_up();
  void term_boundary(i8 i);
  void sparse(i8 i);
  bool by_supernodes(bool refilled);
  void absorbed_row(i8 i);
  bool chain(i8 i, wp pinv);
  void dense(i8 i);
  void dense_update(i8 i, wp pinv);
  void apply_pairs();
  void solve();
  void finish(bool reused);

  ERROR_HANDLER& eh_;
  const W7KXXAIL_ARGS& a_;
  i8 n_, d_;
  wp t_ = 0.0, cutoff_ = 1e-17;
  // The work matrix is built in the absorbed rows' own pool and each row
  // becomes its factor row in the cells it stood in (see absorption_fill.hpp):
  // the absorption needs the storage of the absorbed equations once, not
  // twice, and the pool is kept from pass to pass.
  SPARSE_MTX_LLIST& work_;
  i8 cells_ = 0;  // cells in use of the work matrix
  ABSORPTION_ROW_BUFFER buffer_;
  fmatrix<i8> position_;
  std::vector<std::pair<i8, i8>> pairs_;
  i8 p_ = 0, ell_ = 0, L_ = 0;
  bool ranks_ = false;
  i8 boundary_ = 0, term_ = 0;
  bool supernodal_ = false;      // the sparse rows were eliminated by supernodes
  std::vector<wp> reciprocal_;   // their reciprocal pivots by elimination column (0: not eliminated)
};

bool Absorption::set_up() {
  std::vector<i8> inverse;
  if (!try_allocate_elements(inverse, 2 * n_)) {
    EHT_ADD_MESSAGE(eh_, {.ecode = ehc_alloc_fail, .iv = 2 * n_, .location = 1});
    return false;
  }
  position_ = fmatrix<i8>(std::move(inverse), 2, n_);
  return true;
}

void Absorption::run() {
  if (!set_up()) return;
  t_ = ABSORPTION_TOLERANCE(a_.options.w7kxxail_tol_42, a_.TOL_OPTION[0], a_.TOL_OPTION[1], n_, a_.iteration);
  cutoff_ = a_.options.w7kxxail_tol_42 ? 1e-18 : 1e-17;

  // Ranks of the dense terms, when asked for.
  boundary_ = n_;
  term_ = a_.NFACT;
  if (a_.TERM_RANKS.allocated() && a_.TERM_RANKS.size() > 0 && a_.TERM_RANKS(1, 1) == -113) {
    while (boundary_ > d_ && term_ > 0) boundary_ -= a_.RLEVEL(term_--);
    if (term_ > 0 && a_.RLEVEL(term_) == 0) --term_;
    if (term_ > 0) {
      REALLOCATE_INTEGER_I8B_2D(eh_, a_.TERM_RANKS, {.new_rows = std::max<i8>(term_, 2), .new_columns = term_,
                                                     .keep = true});
      if (eh_.terminate) return;
      a_.TERM_RANKS(2, 1) = term_;
      ranks_ = true;
    }
  }
  for (i8 i = 2; i <= d_; ++i) a_.PIVOTS(i) = std::max(std::abs(X(i, i)) * t_, t_);

  if (a_.iteration == 1) {
    // A file cmat.rcv in the working folder asks for the text export of the
    // equations as formed; the request stays in the fit's options.
    if (a_.EXPORT[0] == 0 && std::filesystem::exists("cmat.rcv")) a_.EXPORT[0] = -1;
    if (a_.EXPORT[0] != 0) {
      CWRITE(eh_, a_.XSMD, a_.NXSMD, a_.MME_ROWS, d_, n_, a_.EXPORT);
      if (eh_.terminate) return;
    }
  }
  for (i8 i = 1; i <= n_; ++i)
    if (a_.MME_ORDER(2, i) > 0) position_(1, a_.MME_ORDER(2, i)) = i;

  bool reused = false;
  if (a_.MME_ROWS.LX >= 1 && a_.ROW_START(1) == 0) {
    reused = FILL_ABSORPTION_STRUCTURE(eh_, d_, n_, t_, a_.ROW_START, a_.MME_ORDER, a_.MME_ROWS, work_, a_.SAVED,
                                       a_.PIVOTS, position_, a_.REORDER_COUNT, a_.XSMD, a_.NXSMD, a_.PATTERN_STAMP);
  } else {
    SETUP_ABSORPTION_STRUCTURE(eh_, d_, n_, a_.REORDER_COUNT, t_, a_.ROW_START, a_.MME_ORDER, a_.XSMD, a_.NXSMD,
                               a_.MME_ROWS, work_, a_.PIVOTS, position_);
  }
  if (eh_.terminate) return;
  if (a_.iteration == 1 && a_.EXPORT[1] > 0) {
    CPWRITE(eh_, a_.name, a_.XSMD, a_.NXSMD, a_.MME_ROWS, work_, d_, n_, a_.ROW_START, a_.EXPORT[1]);
    if (eh_.terminate) return;
    if (a_.EXPORT[2] > 0) {
      WRITE_CA_EQN_ORDER(eh_, a_.name, a_.MME_ORDER, n_);
      if (eh_.terminate) return;
    }
  }

  // The factor rows take the work matrix's cells, so the pool never grows
  // during the elimination (the caller's high-water mark is not needed); a
  // model without sparse equations still gets its one cell.
  cells_ = work_.LX;
  work_.STORAGE_KIND = sm_compressed;
  work_.SPMT_RESERVE(eh_, std::max<i8>(cells_, 1), {.more = false, .with_values = true});
  if (eh_.terminate) return;
  i8 longest = 0;
  for (i8 i = d_ + 1; i <= n_; ++i) longest = std::max(longest, a_.ROW_START(i + 1) - a_.ROW_START(i));
  if (a_.INFILL != 1 && (!try_allocate_elements(buffer_.columns, 2 * longest + 2) ||
                         !try_allocate_elements(buffer_.values, 2 * longest + 2))) {
    EHT_ADD_MESSAGE(eh_, {.ecode = ehc_alloc_fail, .iv = 2 * longest + 2});
    return;
  }
  if (a_.SUPERNODES != nullptr && (reused || a_.iteration == 1)) {
    supernodal_ = by_supernodes(reused);
    if (eh_.terminate) return;
  }
  work_.LX = 0;  // from here the count of factor cells written
  a_.LOGDET = 0.0;
  for (i8 k = 1; k <= a_.NFACT; ++k) {
    a_.REDUCTION(k) = 0.0;
    a_.ABSORBED(k) = 0;
  }
  a_.ZEROED = 0;
  a_.REORDER_COUNT = 0;
  a_.NSING = 0;
  for (i8 i = 1; i <= d_; ++i) a_.FACTOR_START(i) = 0;
  p_ = cells_;
  ell_ = 0;
  L_ = n_;

  for (i8 i = n_; i >= 2 && !eh_.terminate; --i) {
    if (i > d_) {
      if (supernodal_) {
        absorbed_row(i);
      } else {
        sparse(i);
      }
    } else {
      term_boundary(i);
      if (!eh_.terminate) dense(i);
    }
  }
  if (eh_.terminate) return;

  if (a_.REORDER_COUNT > 0) {
    apply_pairs();
  } else {
    if (ranks_ && boundary_ == 1) {
      W7KKAM2(eh_, a_.XSMD.span(), a_.TERM_RANKS, boundary_, term_, a_.RLEVEL, a_.PIVOTS);
      if (eh_.terminate) return;
    }
    a_.FACTOR_START(d_) = p_;
    if (a_.iteration == 1 && a_.EXPORT[2] > 0) {
      WRITE_CA_MAT(eh_, a_.XSMD, a_.NXSMD, a_.FACTOR_ROWS, a_.SAVED, d_, n_, a_.FACTOR_START, a_.MME_ORDER);
      if (eh_.terminate) return;
    }
    solve();
    if (eh_.terminate) return;
  }
  finish(reused);
}

void Absorption::term_boundary(i8 i) {
  while (ranks_ && i == boundary_ && boundary_ > 1 && term_ >= 1) {
    const i8 before = term_;
    W7KKAM2(eh_, a_.XSMD.span(), a_.TERM_RANKS, boundary_, term_, a_.RLEVEL, a_.PIVOTS);
    if (eh_.terminate || term_ == before) return;
  }
}

void Absorption::sparse(i8 i) {
  if (ell_ > 0) {
    if (i == ell_) ell_ = 0;
    return;
  }
  SPARSE_MTX_LLIST& F = a_.FACTOR_ROWS;
  const i8 top = p_;
  a_.FACTOR_START(i) = top;
  wp di = COPY_SPARSE_ROW_ENTRIES(F, work_, p_, a_.ROW_START(i), a_.ROW_START(i + 1), i);
  const i8 copied = top - p_;
  const i8 diag = p_ + 1;
  const i8 head = F.IX(1, top);
  if (head == 0) {
    mark_at(i) = 0;
    zero(i);
    return;
  }
  if (copied <= 1) {
    ++a_.NSING;
    zero(i);
    return;
  }
  if (mark_at(i) < 0) {
    ++a_.NSING;
    zero(i);
    return;
  }
  if (head >= 2) {
    zero(i);
    return;
  }
  if (std::abs(di) < t_ && copied >= 3 && a_.iteration == 1) {
    // A partner eliminated first can give the equation a pivot.
    for (i8 q = diag + 1; q <= top; ++q) {
      const i8 c = F.IX(1, q);
      if (c <= d_) break;
      const wp v = F.X(q);
      if (std::abs(v) <= 100.0 * t_) continue;
      const wp dc = work_.X(a_.ROW_START(c + 1) - 1);
      if (std::abs(dc) < t_) continue;
      di = 2.0 * v * v / std::abs(dc);
      F.X(diag) = di;
      ++a_.REORDER_COUNT;
      pairs_.emplace_back(i, c);
      break;
    }
  }
  if (!(std::abs(di) > t_ && std::abs(di) > a_.PIVOTS(i))) {
    singular(i);
    return;
  }
  a_.LOGDET += std::log(std::abs(di));
  const wp pinv = 1.0 / di;
  count(i);
  a_.PIVOTS(i) = pinv;
  if (a_.INFILL != 1 && chain(i, pinv)) return;
  const wp r0 = a_.XSMD(1);
  ABSORB_PIVOT_ROW(eh_, work_, F, top, diag, pinv, cutoff_, a_.XSMD, a_.ROW_START, d_, i, a_.threads);
  if (eh_.terminate) return;
  reduce(i, r0 - a_.XSMD(1));
}

// The sparse rows by supernodes, when the pass is one they take: a later
// pass on the refilled pattern, or a first pass on the pattern just made
// (which gives way to the walk at a pivot the walk would look for a partner
// for), of ordinary rows.
bool Absorption::by_supernodes(bool refilled) {
  if (a_.REORDER_COUNT != 0 || n_ - d_ < 2 || !SUPERNODAL_ROWS_REGULAR(work_, a_.ROW_START, d_, n_)) return false;
  SUPERNODE_PARTITION& P = *a_.SUPERNODES;
  // A pattern refilled in its own pool has been checked against the stamp
  // already (by the refill): the checksum is not made again.
  const i8 stamp = refilled && a_.PATTERN_STAMP != nullptr && a_.SAVED.size() == 0
                       ? *a_.PATTERN_STAMP
                       : PATTERN_CHECKSUM(work_, a_.ROW_START(d_ + 1), a_.ROW_START(n_ + 1));
  const bool kept = P.valid && P.n == n_ && P.d == d_ && P.cells == a_.ROW_START(n_ + 1) && P.stamp == stamp;
  if (!kept && !MAKE_SUPERNODE_PARTITION(work_, a_.ROW_START, d_, n_, P)) return false;
  std::vector<char> skipped;
  if (!try_allocate_elements(skipped, n_ - d_)) return false;  // the walk needs no more storage
  for (i8 i = d_ + 1; i <= n_; ++i) skipped[static_cast<std::size_t>(i - d_ - 1)] = mark_at(i) < 0 ? 1 : 0;
  return SUPERNODAL_SPARSE_ABSORPTION(eh_, P, work_, a_.ROW_START, a_.XSMD, a_.PIVOTS, t_, skipped, reciprocal_,
                                      a_.threads, a_.iteration == 1, cells_) &&
         !eh_.terminate;
}

// Position i after the supernodal elimination, which has written its row,
// as it stood when it was pivoted, as its factor row (where the walk's copy
// puts it: the cells above the free cell, its diagonal lowest): the walk's
// tests and accounts are made on it (the rows below have already received
// it).
void Absorption::absorbed_row(i8 i) {
  SPARSE_MTX_LLIST& F = a_.FACTOR_ROWS;
  const i8 top = p_, cells = a_.ROW_START(i + 1) - a_.ROW_START(i);
  a_.FACTOR_START(i) = top;
  F.LX += cells;
  p_ -= cells;
  const wp di = F.X(p_ + 1);
  const wp r = reciprocal_[static_cast<std::size_t>(n_ - i)];
  if (mark_at(i) < 0) {
    ++a_.NSING;
    zero(i);
    return;
  }
  const bool pivot = std::abs(di) > t_ && std::abs(di) > a_.PIVOTS(i);
  if (pivot != (r != 0.0)) {
    EHT_ADD_MESSAGE(eh_, {.message = "supernodal absorption: pivot decision differs at position " +
                                     INTEGER_I8B_TO_STRING(i),
                          .etype = ETYPE_INTERNAL});
    return;
  }
  if (!pivot) {
    singular(i);
    return;
  }
  a_.LOGDET += std::log(std::abs(di));
  count(i);
  a_.PIVOTS(i) = r;
  reduce_by_row(i);
}

// Absorbs pivot i together with the positions chained below it.
bool Absorption::chain(i8 i, wp pinv) {
  SPARSE_MTX_LLIST& F = a_.FACTOR_ROWS;
  const i8 next = p_ + 2;
  if (next > a_.FACTOR_START(i) || F.IX(1, next) != i - 1 || i < d_ + 2 || mark_at(i - 1) < 0) return false;
  const i8 last = a_.ROW_START(i) - 1;
  // A row whose values the elimination never uses (dropped, no data column)
  // is absorbed on its own, so that the chain steps always see a live row.
  if (work_.IX(1, a_.ROW_START(i - 1)) != 1 || work_.IX(1, last) != i - 1) return false;
  const wp x = F.X(next);
  if (std::abs(work_.X(last) - pinv * x * x) < a_.PIVOTS(i - 1)) return false;
  ell_ = i - 1;
  if (last - 1 >= a_.ROW_START(i - 1) && work_.IX(1, last - 1) == i - 2 && i - 1 > d_ + 100) {
    W7KXILAAALL2(eh_, F, work_, a_.XSMD.span(), position_, p_, d_, n_, a_.ROW_START, a_.FACTOR_START, ell_, i,
                 a_.PIVOTS, a_.LOGDET, &buffer_);
    if (eh_.terminate) return true;
    if (ell_ >= i) {
      // Nothing below i was absorbed: i - 1 is taken up next on its own.
      ell_ = 0;
      reduce_by_row(i);
      return true;
    }
    for (i8 k = i; k >= ell_; --k) {
      if (k < i) count(k);
      reduce_by_row(k);
    }
    return true;
  }
  // The pair step takes every target row to be live; a dropped row among
  // them (whose fill the symbolic step does not keep) is left to the rows'
  // own elimination.
  const auto dead = [this](i8 j) { return j > d_ && work_.IX(1, a_.ROW_START(j)) != 1; };
  bool live = true;
  for (i8 c = a_.ROW_START(i - 1); c < last && live; ++c) live = !dead(work_.IX(1, c));
  for (i8 c = a_.FACTOR_START(i); c > p_ + 1 && live; --c) live = !dead(F.IX(1, c));
  if (!live) {
    ell_ = 0;
    return false;
  }
  const wp dprime = W7KXILALL(eh_, a_.XSMD.span(), F, work_, p_, d_, n_, a_.ROW_START, a_.FACTOR_START, i - 1,
                              a_.PIVOTS(i - 1), &buffer_);
  if (eh_.terminate) return true;
  reduce_by_row(i);
  if (dprime == 0.0) {
    singular(i - 1);
  } else {
    count(i - 1);
    a_.LOGDET += std::log(std::abs(dprime));
    a_.PIVOTS(i - 1) = 1.0 / dprime;
    reduce_by_row(i - 1);
  }
  return true;
}

void Absorption::dense(i8 i) {
  if (i > L_) return;
  if (mark_at(i) < 0) {
    ++a_.NSING;
    zero(i);
    return;
  }
  const wp r0 = a_.XSMD(1);
  const wp di = X(i, i), ti = a_.PIVOTS(i);
  bool accept = std::abs(di) >= ti;
  if (!accept && std::abs(di) >= 0.01 * ti) {
    bool coupled = false;
    if (i > d_ / 2)
      for (i8 j = i - 1; j >= d_ / 2 + 1 && !coupled; --j)
        coupled = std::abs(X(i, j)) > a_.PIVOTS(j) && std::abs(X(i, j)) > 0.001 && X(j, j) > t_;
    if (coupled) {
      EHT_ADD_MESSAGE(eh_, {.message = "equation " + INTEGER_I8B_TO_STRING(i) + " appears singular",
                            .etype = ETYPE_NOTICE});
      if (std::abs(di) > 0.1 * ti && t_ == 1e-8) {
        EHT_ADD_MESSAGE(eh_, {.message = "assuming it is not singular, so setting the tolerance option to -1",
                              .etype = ETYPE_CONTINUATION});
        a_.TOL_OPTION[0] = -1;
        t_ /= 10.0;
        accept = true;
      } else {
        EHT_ADD_MESSAGE(eh_, {.message = "set the tolerance option to -2 if it should not be singular",
                              .etype = ETYPE_CONTINUATION});
      }
    }
  }
  if (!accept) {
    singular(i);
    return;
  }
  a_.LOGDET += std::log(std::abs(di));
  const wp pinv = 1.0 / di;
  if (i >= 500 && std::abs(X(i - 1, i - 1) - pinv * X(i, i - 1) * X(i, i - 1)) >= a_.PIVOTS(i - 1)) {
    i8 negative = 0;
    DSMINODEABS(eh_, i, L_, a_.XSMD.span(), a_.PIVOTS, i * (i - 1) / 2, negative, pinv, a_.LOGDET, &a_.MME_ORDER);
    if (eh_.terminate) return;
    for (i8 k = i; k > L_; --k) {
      a_.PIVOTS(k) = 1.0 / X(k, k);
      if (mark_at(k) > 0) {
        ++a_.ABSORBED(mark_at(k));
        a_.REDUCTION(mark_at(k)) += a_.PIVOTS(k) * X(k, 1) * X(k, 1);
      }
    }
    return;
  }
  a_.PIVOTS(i) = pinv;
  count(i);
  dense_update(i, pinv);
  reduce(i, r0 - a_.XSMD(1));
}

// Rows 2 ... i - 1 and y'R^-1y lose the contribution of dense pivot i; the
// rows are dealt to strands when their i^2 / 2 updates are worth a region.
void Absorption::dense_update(i8 i, wp pinv) {
  const i8 ri = i * (i - 1) / 2;
  wp* A = a_.XSMD.data() - 1;  // 1-based packed elements
  A[1] -= pinv * A[ri + 1] * A[ri + 1];
  const wp t = t_;
  const auto row = [A, ri, pinv, t](i8 j) {
    const wp f = A[ri + j] * pinv;
    if (std::abs(f) <= t) return;
    const i8 rj = j * (j - 1) / 2;
    for (i8 c = 1; c <= j; ++c) A[rj + c] -= f * A[ri + c];
  };
  const int strands = static_cast<int>(PARALLEL_STRANDS(i * i / 2, a_.threads));
  if (strands > 1) {
#pragma omp parallel for num_threads(strands) schedule(static)
    for (i8 j = 2; j < i; ++j) row(j);
  } else {
    for (i8 j = 2; j < i; ++j) row(j);
  }
}

void Absorption::apply_pairs() {
  a_.ROW_START(1) = 1;  // the saved pattern no longer fits the order
  for (std::size_t k = 0; k < pairs_.size(); ++k) {
    const auto [pa, pc] = pairs_[k];
    const i8 e = a_.MME_ORDER(2, pc);
    for (i8 x = pc; x < pa; ++x) a_.MME_ORDER(2, x) = a_.MME_ORDER(2, x + 1);
    a_.MME_ORDER(2, pa) = e;
    for (std::size_t l = k + 1; l < pairs_.size(); ++l)
      for (i8* x : {&pairs_[l].first, &pairs_[l].second})
        if (*x > pc && *x < pa) --*x;
  }
}

void Absorption::solve() {
  fvector<wp>& s = a_.SOLUTIONS;
  const bool perturbed = a_.PERTURBED[0] > 0 && s.size() >= 2 * n_;
  const i8 lo = a_.PERTURBED[0], hi = a_.PERTURBED[1];
  const SPARSE_MTX_LLIST& F = a_.FACTOR_ROWS;
  // The perturbed half still holds the previous call's values, in equation
  // order; the sums below read it by position.  Equations outside the range
  // take part with no perturbation.
  if (perturbed) std::fill(s.data() + n_, s.data() + 2 * n_, 0.0);
  // A stream never seeded (seeds 0) draws 0 for ever, a pair the normal
  // generator never accepts: it is seeded from the master seed first.
  const i8 stream = a_.random.current_stream();
  if (perturbed && stream >= 1 && stream <= RANDOM_STREAMS && !a_.random.seeded(static_cast<i4>(stream))) {
    i4 used = 0;
    SET_RANDOM_SEEDS(0, static_cast<i4>(stream), used, a_.random);
  }
  for (i8 i = 2; i <= n_; ++i) {
    const wp pinv = a_.PIVOTS(i);
    if (pinv == 0.0) {
      if (i <= d_)
        for (i8 c = 1; c <= i; ++c) X(i, c) = 0.0;
      continue;
    }
    wp v = 0.0, w = 0.0;
    if (i <= d_) {
      v = X(i, 1);
      for (i8 k = 2; k < i; ++k) {
        v -= X(i, k) * s(k);
        if (perturbed) w -= X(i, k) * s(n_ + k);
      }
    } else {
      const i8 q = a_.FACTOR_START(i);
      if (q == 0) continue;
      if (F.IX(1, q) == 1) {
        v = F.X(q);
        for (i8 c = q - 1; F.IX(1, c) < i; --c) {
          v -= F.X(c) * s(F.IX(1, c));
          if (perturbed) w -= F.X(c) * s(n_ + F.IX(1, c));
        }
      }
    }
    s(i) = v * pinv;
    if (perturbed) {
      const i8 e = a_.MME_ORDER(2, i);
      if (e > lo && e <= hi) s(n_ + i) = std::sqrt(std::abs(pinv)) * RANDOM_NORMAL(a_.SIGMA2, a_.random) + pinv * w;
    }
  }
  W7KXXI(eh_, std::span<wp>(s.data(), static_cast<std::size_t>(n_)), a_.MME_ORDER, n_);
  if (eh_.terminate || !perturbed) return;
  W7KXXI(eh_, std::span<wp>(s.data() + n_, static_cast<std::size_t>(n_)), a_.MME_ORDER, n_);
}

void Absorption::finish(bool reused) {
  SPARSE_MTX_LLIST& F = a_.FACTOR_ROWS;
  F.LX = cells_;
  if (n_ <= d_) {
    if (F.LX == 0) {
      F.IX(1, 1) = 1;
      F.X(1) = 0.0;
      F.LX = 1;
    }
    a_.FACTOR_START(n_) = 1;
  }
  if (reused) return;
  if (a_.PATTERN_STAMP != nullptr) {
    // The pattern stays in the pool's second index row (see W7KXXAIL_ARGS).
    a_.SAVED.release();
    *a_.PATTERN_STAMP = n_ > d_ ? PATTERN_CHECKSUM(F, a_.ROW_START(d_ + 1), a_.ROW_START(n_ + 1)) : 0;
    return;
  }
  std::vector<i8> saved;
  if (!try_allocate_elements(saved, work_.SIZE)) {
    EHT_ADD_MESSAGE(eh_, {.ecode = ehc_alloc_fail, .iv = work_.SIZE, .location = 2});
    return;
  }
  for (i8 c = 1; c <= work_.SIZE; ++c) saved[static_cast<std::size_t>(c - 1)] = work_.IX(2, c);
  a_.SAVED = fvector<i8>(std::move(saved));
}

}  // namespace

void W7KXXAIL(ERROR_HANDLER& eh, const W7KXXAIL_ARGS& a) {
  MIV_ROUTINE(eh, "W7KXXAIL");
  Absorption(eh, a).run();
}

void W7KXXAIL(ERROR_HANDLER& eh, W7KITR_PASS& p) {
  W7KITR_ARGS& a = p.a;
  if (a.absorption == nullptr || a.fo == nullptr) {
    W7KITR_NOT_CONNECTED(eh, "W7KXXAIL", "the absorption of the mixed-model equations");
    return;
  }
  W7KITR_ABSORPTION& x = *a.absorption;
  const i8 n = a.NEQ;
  const auto sized = [&](auto& v, i8 size, auto fill) {
    if (v.allocated() && v.size() == size) return true;
    v.release();
    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, fvector<wp>>) {
      REALLOCATE_REAL_WP_1D(eh, v, {.new_size = size, .fill = fill});
    } else {
      REALLOCATE_INTEGER_I8B_1D(eh, v, {.new_size = size, .fill = fill});
    }
    return !eh.terminate;
  };
  const bool fresh = !x.row_start.allocated() || x.row_start.size() != n + 1;
  if (!sized(x.row_start, n + 1, i8{0}) || !sized(x.factor_start, std::max<i8>(n, 1), i8{0}) ||
      !sized(x.pivots, std::max<i8>(n, 1), 0.0) || !sized(x.reduction, std::max<i8>(a.NFACT, 1), 0.0) ||
      !sized(a.df_counts, std::max<i8>(a.NFACT, 1), i8{0}) || !sized(a.SOLUTIONS, 2 * n, 0.0)) {
    return;
  }
  // The saved pattern fits only the order it was made for; a dropped term
  // changes the equations.
  bool same_order = !fresh && x.ordered.allocated() && x.ordered.columns() == n;
  for (i8 i = 1; same_order && i <= n; ++i) same_order = x.ordered(2, i) == a.equation_list(2, i);
  if (!same_order || p.dropped) x.row_start(1) = -1;

  auto& opt = p.opt;
  std::array<i8, 2> perturbed{W7KITR_PERTURB_LO(), W7KITR_PERTURB_HI()};
  RANDOM_NUMBER_STATE& random = a.random != nullptr ? *a.random : x.random;
  if (perturbed[0] > 0) random.set_current_stream(1);
  std::array<i8, 2> reserve{a.sizes != nullptr ? a.sizes->SMTX_LX : 0, a.sizes != nullptr ? a.sizes->SMTX_A : 0};
  const std::span<i8> tolerance(&opt[40 - 1], 2);
  const std::span<i8> exports(&opt[65 - 1], 3);
  W7KXXAIL(eh, {.options = *a.fo,
                .XSMD = a.XSMD,
                .NXSMD = a.NEQD * (a.NEQD + 1) / 2,
                .MME_ROWS = p.rows,
                .FACTOR_ROWS = x.factor,
                .SAVED = x.saved,
                .NEQD = a.NEQD,
                .NEQ = n,
                .NFACT = a.NFACT,
                .RLEVEL = a.RLEVEL,
                .MME_ORDER = a.equation_list,
                .ROW_START = x.row_start,
                .FACTOR_START = x.factor_start,
                .LOGDET = a.LOGDET_PART,
                .REDUCTION = x.reduction,
                .ABSORBED = a.df_counts,
                .NSING = x.singular,
                .SOLUTIONS = a.SOLUTIONS,
                .PIVOTS = x.pivots,
                .SIGMA2 = a.SIGMA2,
                .PERTURBED = perturbed,
                .TERM_RANKS = x.term_ranks,
                .iteration = a.ITER,
                .TOL_OPTION = tolerance,
                .negative_pivots = opt[49 - 1],
                .threads = std::max<i8>(1, p.threads),
                .EXPORT = exports,
                .ZEROED = a.ARG45,
                .REORDER_COUNT = p.lagrangian,
                .INFILL = opt[61 - 1],
                .random = random,
                .name = a.fileroot,
                .RESERVE = reserve,
                .PATTERN_STAMP = &x.pattern_stamp,
                .SUPERNODES = &x.supernodes});
  if (eh.terminate) return;
  x.ordered = a.equation_list;
  p.factor = &x.factor;
  p.factor_pointers = &x.factor_start;
}

}  // namespace miv
