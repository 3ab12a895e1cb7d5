// Absorption of the prediction rows: W7KPRA

#include "engine/prediction_rows/prediction_rows_absorption.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <vector>

#include <cblas.h>
#include <omp.h>

#include "core/alloc/huge_pages.hpp"
#include "core/base/processor_load.hpp"
#include "engine/prediction_rows/prediction_absorption_steps.hpp"
#include "engine/pass/reml_iteration.hpp"
#include "engine/pass/pass_steps.hpp"

namespace miv {

namespace {

// The work row of one equation: (column, t) pairs, grown by the
// reallocation rule (doubling) and never shrunk.
struct WORK_ROW {
  std::vector<i8> columns;
  std::vector<wp> values;
  i8 n = 0;
};

// State shared by both branches.
struct ABSORB {
  ERROR_HANDLER& eh;
  const W7KPRA_ARGS& a;
  PRED_LINKLIST& list;
  WORK_ROW work;
  i8 free_head = 0;

  i8 row_of(i8 q) const { return a.sparse.IX(1, q); }
  wp val(i8 q) const { return a.sparse.X(q); }
  wp dense(i8 j, i8 c) const { return a.CDENSE[static_cast<std::size_t>(j * (j - 1) / 2 + c - 1)]; }

  // Room for n work entries; false after a refused allocation (recorded).
  bool reserve_work(i8 n) {
    if (n <= static_cast<i8>(work.columns.size())) return true;
    const i8 want = std::max<i8>(n, 2 * static_cast<i8>(work.columns.size()));
    std::vector<i8> columns;
    std::vector<wp> values;
    if (!try_allocate_elements(columns, want) || !try_allocate_elements(values, want)) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = want});
      return false;
    }
    std::copy_n(work.columns.begin(), work.n, columns.begin());
    std::copy_n(work.values.begin(), work.n, values.begin());
    work.columns.swap(columns);
    work.values.swap(values);
    return true;
  }
  void push(i8 k, wp t) {
    work.columns[static_cast<std::size_t>(work.n)] = k;
    work.values[static_cast<std::size_t>(work.n)] = t;
    ++work.n;
  }

  // Adds v' t into VPV(IPV(1, k) + k') for the nodes (k', v') of the row
  // (given as a visitor over its nodes) inside k's statement.
  template <class Nodes>
  void add_variances(const Nodes& nodes) {
    for (i8 w = 0; w < work.n; ++w) {
      const wp t = work.values[static_cast<std::size_t>(w)];
      if (std::fabs(t) < W7KPRA_SMALL) continue;
      const i8 k = work.columns[static_cast<std::size_t>(w)];
      const i8 first = std::abs(a.IPV(2, k));
      // An empty value (first 0) has one slot and no statement to share.
      if (first == 0) continue;
      const i8 base = a.IPV(1, k);
      nodes([&](i8 kk, wp v) {
        if (kk >= first && kk <= k) a.VPV(base + kk) += v * t;
      });
    }
  }

  void add_values(wp rhs) {
    if (rhs == 0.0) return;
    for (i8 w = 0; w < work.n; ++w)
      a.PV(work.columns[static_cast<std::size_t>(w)]) += work.values[static_cast<std::size_t>(w)] * rhs;
  }

  void mark(i8 k, wp v) {
    if (v != 0.0 && std::fabs(v) > W7KPRA_ESTIMABLE && k >= 1 && k <= a.NPVALS) a.IPV(2, k) = -std::abs(a.IPV(2, k));
  }

  std::span<const wp> work_values() const { return {work.values.data(), static_cast<std::size_t>(work.n)}; }
  std::span<const i8> work_columns() const { return {work.columns.data(), static_cast<std::size_t>(work.n)}; }
};

// Step 2: the offsets of the rows of VPV; false when the given length is too
// short (recorded).
bool set_offsets(ERROR_HANDLER& eh, const W7KPRA_ARGS& a) {
  i8 T = 0;
  for (i8 k = 1; k <= a.NPVALS; ++k) {
    const i8 f = a.IPV(2, k);
    const i8 slots = f > 0 && f < k ? k - f + 1 : 1;
    a.IPV(1, k) = T + 1 - f;
    T += slots;
  }
  if (T > a.VPV_LENGTH || T > a.VPV.size()) {
    EHT_ADD_MESSAGE(eh, {.message = "the prediction variances need " + std::to_string(T) + " values, only " +
                                    std::to_string(std::min(a.VPV_LENGTH, a.VPV.size())) + " are available",
                         .etype = ETYPE_INTERNAL,
                         .terminate = true});
    return false;
  }
  return true;
}

// Step 3: the rows of terms on XFA structures re-expressed through their
// loadings (only when the last sparse cell has row 0).
void expand_xfa_terms(ERROR_HANDLER& eh, const W7KPRA_ARGS& a) {
  i8 E = 1;
  for (i8 term = 1; term <= a.NFACTP; ++term) {
    const i8 count = a.term_equations[static_cast<std::size_t>(term - 1)];
    const i8 v = a.term_codes[static_cast<std::size_t>(term - 1)];
    if (v >= 10000) {
      const i8 n = v / 10000, g = v % 10000;
      auto kind = [&](i8 f) { return f >= 1 && f <= a.STRUC.columns() ? a.STRUC(3, f) : 0; };
      i8 position = 0, f = 0;
      if (n == 2 && kind(g) == W7KPRA_XFA_CODE) {
        position = 1;
        f = g;
      } else if (kind(g + n - 1) == W7KPRA_XFA_CODE) {
        position = 2;
        f = g + n - 1;
      }
      if (position != 0) {
        const i8 L = a.STRUC(1, f);
        const i8 Q = L > 0 ? count / L : 0;
        const i8 m = a.STRUC(6, f);
        const i8 start = a.STRUC(4, f);
        const i8 t = L - m;
        const std::size_t first = static_cast<std::size_t>(std::max<i8>(start, 1) - 1);
        const std::span<const wp> table =
            first < a.GAMMAS.size() ? a.GAMMAS.subspan(first) : std::span<const wp>{};
        if (t > 0 && static_cast<i8>(table.size()) < t * (m + 1)) {
          EHT_ADD_MESSAGE(eh, {.message = "the loadings of an XFA term lie outside the parameter vector",
                               .etype = ETYPE_INTERNAL,
                               .terminate = true});
          return;
        }
        if (position == 1) {
          W7KPRB(eh, a.list, a.LINKLIST_USED, E, L, Q, 1, m, table, t);
        } else {
          W7KPRB(eh, a.list, a.LINKLIST_USED, E, Q, L, 2, m, table, t);
        }
        if (eh.terminate) return;
      }
    }
    E += count;
  }
}

// Step 4: the row heads moved along the cycles of the equation order.
bool reorder_heads(ERROR_HANDLER& eh, const W7KPRA_ARGS& a) {
  std::vector<char> done;
  if (!try_allocate_elements(done, a.NEQ + 1)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = a.NEQ});
    return false;
  }
  done.assign(static_cast<std::size_t>(a.NEQ + 1), 0);
  for (i8 i = std::max<i8>(a.NDENSE, 1); i <= a.NEQ; ++i) {
    if (done[static_cast<std::size_t>(i)]) continue;
    // Position p receives the head of equation EQORDER(2, p): walk the cycle
    // from i, keeping the head that i loses.
    const LINKLIST_NODE saved = a.list(i);
    i8 p = i;
    for (;;) {
      done[static_cast<std::size_t>(p)] = 1;
      const i8 e = a.EQORDER(2, p);
      if (e < 1 || e > a.NEQ) {
        EHT_ADD_MESSAGE(eh, {.message = "the equation order names equation " + std::to_string(e),
                             .etype = ETYPE_INTERNAL,
                             .terminate = true});
        return false;
      }
      if (e == i) {
        a.list(p) = saved;
        break;
      }
      a.list(p) = a.list(e);
      p = e;
      if (done[static_cast<std::size_t>(p)]) {
        EHT_ADD_MESSAGE(eh, {.message = "the equation order is not a permutation",
                             .etype = ETYPE_INTERNAL,
                             .terminate = true});
        return false;
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// One predicted value: rows walked along their chains.

void absorb_one(ABSORB& s) {
  const W7KPRA_ARGS& a = s.a;
  PRED_LINKLIST& list = s.list;
  for (i8 j = a.NEQ; j >= 2; --j) {
    if (list(j).COLUMN == 0) continue;
    const wp r = a.DINV(j);
    if (r == 0.0) {
      for (i8 q = j; q != 0; q = list(q).NEXT) {
        if (list(q).COLUMN > a.NPVALS) break;
        s.mark(list(q).COLUMN, list(q).VALUE);
      }
      continue;
    }
    // The walk ends after the node of column NPVALS; a column above it met
    // first (or one that is not a value at all) means the rows are not
    // those of one value.
    s.work.n = 0;
    for (i8 q = j; q != 0; q = list(q).NEXT) {
      const i8 k = list(q).COLUMN;
      if (k > a.NPVALS || k < 1) {
        a.IPV(1, 1) = W7KPRA_STOPPED;
        return;
      }
      if (!s.reserve_work(s.work.n + 1)) return;
      s.push(k, list(q).VALUE * r);
      if (k == a.NPVALS) break;
    }
    s.add_variances([&](auto&& visit) {
      for (i8 q = j; q != 0; q = list(q).NEXT) {
        visit(list(q).COLUMN, list(q).VALUE);
        if (list(q).COLUMN == a.NPVALS) break;
      }
    });
    i8 last = j;
    while (list(last).NEXT != 0) last = list(last).NEXT;
    // The row is used up: its nodes join the free chain.
    list(last).NEXT = s.free_head;
    s.free_head = j;

    if (j > a.NDENSE) {
      const i8 p = a.COLEND(j);
      if (s.row_of(p) == 0) continue;
      s.add_values(s.val(p));
      for (i8 q = p - 1; q >= a.COLEND(j - 1) + 2; --q) {
        const wp aij = s.val(q);
        if (aij == 0.0) continue;
        W7KPRV(s.eh, list, a.LINKLIST_USED, s.free_head, s.row_of(q), -aij, s.work_values(), s.work_columns(),
               s.work.n);
        if (s.eh.terminate) return;
      }
    } else {
      s.add_values(s.dense(j, 1));
      for (i8 c = 2; c < j; ++c) {
        const wp aij = s.dense(j, c);
        if (aij == 0.0) continue;
        W7KPRV(s.eh, list, a.LINKLIST_USED, s.free_head, c, -aij, s.work_values(), s.work_columns(), s.work.n);
        if (s.eh.terminate) return;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Several predicted values: a symbolic layout of every row with all the
// columns the elimination brings into it, then a numeric step that only adds
// into existing nodes.

// Values per chunk of the row steps within a panel.
constexpr i8 W7KPRA_CHUNK = 128;

// The variances of the dense block are formed in square blocks of at most
// this many values (see panel_block).
constexpr i8 W7KPRA_VPV_BLOCK = 256;

// Node used + 1 (the caller has grown the list).
i8 next_node(const W7KPRA_ARGS& a) { return ++a.LINKLIST_USED; }

// Merges the columns of the laid-out row (nodes from..to) with value 0 into
// the old chain of row i, taking nodes from the free chain (never its last
// node) or above the used ones.  False after a refused growth.
bool merge_pattern(ABSORB& s, i8 i, i8 from, i8 to) {
  const W7KPRA_ARGS& a = s.a;
  PRED_LINKLIST& list = s.list;
  i8 e = i;
  for (i8 n = from; n <= to; ++n) {
    const i8 c = list(n).COLUMN;
    if (c == 0) continue;
    if (list(e).COLUMN == 0) {
      list(e) = {c, 0, 0.0};
      continue;
    }
    while (list(e).COLUMN < c && list(e).NEXT != 0) e = list(e).NEXT;
    if (list(e).COLUMN == c) continue;
    i8 m = 0;
    if (s.free_head != 0 && list(s.free_head).NEXT != 0) {
      m = s.free_head;
      s.free_head = list(m).NEXT;
    } else {
      if (a.LINKLIST_USED >= list.size()) {
        GROW_LINKLIST(s.eh, list, a.LINKLIST_USED + 1, a.LINKLIST_USED);
        if (s.eh.terminate) return false;
      }
      m = next_node(a);
    }
    if (c < list(e).COLUMN) {
      list(m) = list(e);
      list(e) = {c, m, 0.0};
    } else {
      list(m) = {c, 0, 0.0};
      list(e).NEXT = m;
      e = m;
    }
  }
  return true;
}

enum class DENSE_LAYOUT { done, row_by_row, failed };

// The rows of the dense block, NDENSE down to 2, at once.  Each of them
// inherits the row above it, so row j holds every column met in the own
// chains of rows j ... NDENSE and in the columns row NDENSE inherits: a
// column belongs to the rows up to the highest one that brings it.  Knowing
// that, the rows are written independently (shared among the threads) at the
// nodes the row-by-row merge would take, with the same contents, and their
// old chains then join the free chain in the same order.  Returns row_by_row
// (nothing changed) when an own chain does not strictly increase or names no
// value, when the rows are too sparse for the scan of the columns to pay, or
// when its work storage is refused.
DENSE_LAYOUT lay_out_dense_rows(ABSORB& s, std::vector<i8>& ROWSTART, i8 inherit_from, i8 inherit_to) {
  const W7KPRA_ARGS& a = s.a;
  PRED_LINKLIST& list = s.list;
  const i8 nd = std::min(a.NDENSE, a.NEQ);
  // top(k): the highest row that brings column k (nd + 1: inherited);
  // rows(r): first the columns whose top is r, then the row sizes.
  std::vector<i8> top, rows, last_own, columns;
  if (!try_allocate_elements(top, a.NPVALS + 1) || !try_allocate_elements(rows, nd + 2) ||
      !try_allocate_elements(last_own, nd + 1))
    return DENSE_LAYOUT::row_by_row;
  const auto value = [&](i8 k) { return k >= 1 && k <= a.NPVALS; };
  {
    const LINKLIST_NODE* node = list.data();
    if (inherit_from != 0)
      for (i8 h = inherit_from; h <= inherit_to; ++h) {
        const i8 k = node[h - 1].COLUMN;
        if (!value(k)) return DENSE_LAYOUT::row_by_row;
        top[static_cast<std::size_t>(k)] = nd + 1;
      }
    for (i8 j = nd; j >= 2; --j) {
      if (node[j - 1].COLUMN == 0) continue;
      i8 previous = 0;
      for (i8 q = j; q != 0; q = node[q - 1].NEXT) {
        const i8 k = node[q - 1].COLUMN;
        if (!value(k) || k <= previous) return DENSE_LAYOUT::row_by_row;
        previous = k;
        if (top[static_cast<std::size_t>(k)] == 0) top[static_cast<std::size_t>(k)] = j;
        last_own[static_cast<std::size_t>(j)] = q;
      }
    }
  }
  for (i8 k = 1; k <= a.NPVALS; ++k) ++rows[static_cast<std::size_t>(top[static_cast<std::size_t>(k)])];
  rows[0] = 0;
  for (i8 r = nd; r >= 2; --r) rows[static_cast<std::size_t>(r)] += rows[static_cast<std::size_t>(r + 1)];
  const i8 met = rows[2];
  i8 written = 0;  // nodes of the rows without their ends
  for (i8 j = 2; j <= nd; ++j) written += rows[static_cast<std::size_t>(j)];
  // Each row scans all the columns met: at most twice the nodes it writes.
  if (2 * written < (nd - 1) * met) return DENSE_LAYOUT::row_by_row;
  if (!try_allocate_elements(columns, met)) return DENSE_LAYOUT::row_by_row;
  for (i8 k = 1, n = 0; k <= a.NPVALS; ++k)
    if (top[static_cast<std::size_t>(k)] != 0) columns[static_cast<std::size_t>(n++)] = k;
  const i8 need = a.LINKLIST_USED + written + nd - 1;
  if (need > list.size()) {
    GROW_LINKLIST(s.eh, list, need, a.LINKLIST_USED);
    if (s.eh.terminate) return DENSE_LAYOUT::failed;
  }
  auto start = [&](i8 j) -> i8& { return ROWSTART[static_cast<std::size_t>(j - 1)]; };
  for (i8 j = nd, first = a.LINKLIST_USED + 1; j >= 2; --j) {
    start(j) = first;
    first += rows[static_cast<std::size_t>(j)] + 1;
  }
  LINKLIST_NODE* const node = list.data();
  const i4 th = std::max<i4>(a.threads, 1);
#pragma omp parallel for schedule(static) num_threads(th) if (th > 1 && written >= 65536)
  for (i8 j = 2; j <= nd; ++j) {
    i8 at = start(j);
    i8 q = node[j - 1].COLUMN != 0 ? j : 0;
    for (const i8 k : columns) {
      if (top[static_cast<std::size_t>(k)] < j) continue;
      wp v = 0.0;
      if (q != 0 && node[q - 1].COLUMN == k) {
        v = node[q - 1].VALUE;
        q = node[q - 1].NEXT;
      }
      node[at++ - 1] = {k, 0, v};
    }
    node[at - 1] = {0, 0, 0.0};  // the row's end
  }
  a.LINKLIST_USED = need;
  // The old chains join the free chain.
  for (i8 j = nd; j >= 2; --j) {
    const i8 last = last_own[static_cast<std::size_t>(j)];
    if (last == 0) continue;
    node[last - 1].NEXT = s.free_head;
    s.free_head = j;
  }
  return DENSE_LAYOUT::done;
}

// Lays out every row 2 ... NEQ; ROWSTART(j) is the first node of row j, the
// row ending at a node of column 0.
bool lay_out_rows(ABSORB& s, std::vector<i8>& ROWSTART) {
  const W7KPRA_ARGS& a = s.a;
  PRED_LINKLIST& list = s.list;
  auto start = [&](i8 j) -> i8& { return ROWSTART[static_cast<std::size_t>(j - 1)]; };
  start(a.NEQ + 1) = a.LINKLIST_USED + 1;
  // The laid-out row that the current row inherits (0: none).
  i8 inherit_from = 0, inherit_to = 0;
  const i8 nd = std::min(a.NDENSE, a.NEQ);
  for (i8 j = a.NEQ; j >= 2; --j) {
    if (j == nd && nd >= 3) {
      const DENSE_LAYOUT dense = lay_out_dense_rows(s, ROWSTART, inherit_from, inherit_to);
      if (dense == DENSE_LAYOUT::failed) return false;
      if (dense == DENSE_LAYOUT::done) break;
    }
    i8 own = 0;
    if (list(j).COLUMN != 0)
      for (i8 q = j; q != 0; q = list(q).NEXT) ++own;
    const i8 inherited = inherit_from != 0 ? inherit_to - inherit_from + 1 : 0;
    const i8 need = a.LINKLIST_USED + own + inherited + 1;
    if (need > list.size()) {
      GROW_LINKLIST(s.eh, list, need, a.LINKLIST_USED);
      if (s.eh.terminate) return false;
    }
    // The sorted union of the row's own chain and the inherited columns,
    // written at the nodes above the used ones (node i at node[i - 1]; the
    // count kept locally, since the nodes' integers could otherwise alias it).
    LINKLIST_NODE* const node = list.data();
    const i8 first = a.LINKLIST_USED + 1;
    i8 used = a.LINKLIST_USED;
    i8 q = own > 0 ? j : 0;
    i8 h = inherit_from;
    const i8 h_end = inherit_from != 0 ? inherit_to + 1 : 0;
    i8 last_own = 0;
    while (q != 0 && h < h_end) {
      const LINKLIST_NODE o = node[q - 1];
      const i8 c = node[h - 1].COLUMN;
      if (o.COLUMN <= c) {
        node[used++] = {o.COLUMN, 0, o.VALUE};
        last_own = q;
        q = o.NEXT;
        if (o.COLUMN == c) ++h;
      } else {
        node[used++] = {c, 0, 0.0};
        ++h;
      }
    }
    for (; q != 0; q = node[q - 1].NEXT) {
      node[used++] = {node[q - 1].COLUMN, 0, node[q - 1].VALUE};
      last_own = q;
    }
    for (; h < h_end; ++h) node[used++] = {node[h - 1].COLUMN, 0, 0.0};
    a.LINKLIST_USED = used;
    const i8 end = a.LINKLIST_USED;
    list(next_node(a)) = {0, 0, 0.0};  // the row's end
    start(j) = first;
    // The old chain joins the free chain.
    if (own > 0) {
      list(last_own).NEXT = s.free_head;
      s.free_head = j;
    }
    // Who takes row j's pattern.
    inherit_from = inherit_to = 0;
    if (end < first) continue;  // an empty row passes nothing on
    if (j > a.NDENSE && a.COLEND(j) - a.COLEND(j - 1) >= 2) {
      const i8 i = s.row_of(a.COLEND(j - 1) + 2);
      if (i >= 2 && i < j) {
        // Row i is laid out later: its old chain collects j's columns.
        if (!merge_pattern(s, i, first, end)) return false;
      }
    } else {
      inherit_from = first;
      inherit_to = end;
    }
  }
  start(1) = a.LINKLIST_USED + 1;
  return true;
}

// Adds -coefficient x the work row into the laid-out row; the statuses of
// PRED_ADD_TO_LINKED_ROW.
void record_status(ERROR_HANDLER& eh, i4 status) {
  EHT_ADD_MESSAGE(eh, {.message = status == 1 ? "predict absorb error - row is empty"
                                              : "predict absorb error - insert before",
                       .etype = ETYPE_INTERNAL,
                       .terminate = true});
}

// The work row t of a dense entry: v t-scaled by the pivot, entries below the
// small-entry bound left out (0), as the row steps form it.  The value of
// an equation's column is final when its row step runs, so t can be formed
// again from the final V at any time, to the same bits.
inline wp work_entry(wp v, wp r) {
  const wp x = v * r;
  return std::fabs(x) >= W7KPRA_SMALL ? x : 0.0;
}

// The square blocks of variances: at most this many values a side (the
// block's products are single BLAS calls).
i8 panel_block(const std::vector<std::pair<i8, i8>>& groups) {
  i8 widest = 0;
  for (const auto& [g0, g1] : groups) widest = std::max(widest, g1 - g0);
  return std::min(W7KPRA_VPV_BLOCK, widest);
}

// A work array of the dense block, its elements left unset; false when the
// storage is refused.
bool take_work(HUGE_PAGE_ARRAY<wp>& x, i8 n) {
  return try_gated_growth(static_cast<std::size_t>(std::max<i8>(n, 1)) * sizeof(wp),
                          [&] { x.allocate(static_cast<std::size_t>(std::max<i8>(n, 1))); });
}

// The work matrices of the dense block: V (nc x m, column j - 2 for
// equation j), T (the panel's work rows; in the variances the general
// product's), A (the panel's couplings to the equations below it) and G
// (one block of variances).  Taken uninitialised, in whole huge pages when
// large, so that a call does not pay for zeroing storage it overwrites.
struct DENSE_WORK {
  HUGE_PAGE_ARRAY<wp> V, T, A, G;
};

// The variances of the dense block within each statement (rows [g0, g1) of
// V): the lower triangle of T_g V_g' with T the work rows (work_entry of V).
// With every pivot non-negative the product is S S' (S = V D^1/2) less the
// terms of the few left-out entries: the triangle comes from DSYRK on the
// diagonal blocks and DGEMM below them, V overwritten by S in the
// statement's rows.  A negative pivot, or so many left-out entries that
// their terms would cost more than a small part of the product, takes the
// general product T_g V_g' in the same blocks, T formed for the statement's
// rows.  The element-wise steps share the columns (the scatter the rows)
// among the threads, so their results do not depend on the thread count.
// Returns false, with VPV untouched, when the work storage of the general
// product cannot be had.
bool panel_variances(const W7KPRA_ARGS& a, const std::vector<i8>& values,
                     const std::vector<std::pair<i8, i8>>& groups, DENSE_WORK& w, i8 nc, i8 m) {
  const auto I = [](i8 v) { return static_cast<blasint>(v); };
  const auto at = [nc](i8 i, i8 c) { return static_cast<std::size_t>(c * nc + i); };
  const i4 th = std::max<i4>(a.threads, 1);
  wp* const V = w.V.data();
  bool symmetric = true;
  for (i8 j = 2; j <= m + 1 && symmetric; ++j) symmetric = a.DINV(j) >= 0.0;
  // Per statement: the left-out entries (row, column), counted first; a
  // statement with too many takes the general product.
  const auto left_out_entry = [&](i8 i, i8 c) {
    const wp v = V[at(i, c)];
    return v != 0.0 && work_entry(v, a.DINV(c + 2)) == 0.0;
  };
  std::vector<std::vector<std::pair<i8, i8>>> left_out(groups.size());
  std::vector<char> general(groups.size(), symmetric ? 0 : 1);
  for (std::size_t g = 0; g < groups.size() && symmetric; ++g) {
    const auto [g0, g1] = groups[g];
    const i8 most = (g1 - g0) * m / 16;
    i8 count = 0;
#pragma omp parallel for schedule(static) num_threads(th) if (th > 1) reduction(+ : count)
    for (i8 c = 0; c < m; ++c)
      if (a.DINV(c + 2) != 0.0)
        for (i8 i = g0; i < g1; ++i) count += left_out_entry(i, c) ? 1 : 0;
    if (count > most || !try_allocate_elements(left_out[g], count)) {
      general[g] = 1;
      continue;
    }
    left_out[g].clear();
    if (count == 0) continue;
    for (i8 c = 0; c < m; ++c)
      if (a.DINV(c + 2) != 0.0)
        for (i8 i = g0; i < g1; ++i)
          if (left_out_entry(i, c)) left_out[g].emplace_back(i, c);
  }
  // The work rows of the statements that take the general product.
  if (std::find(general.begin(), general.end(), 1) != general.end()) {
    if (!take_work(w.T, nc * m)) return false;
    wp* const T = w.T.data();
#pragma omp parallel for schedule(static) num_threads(th) if (th > 1)
    for (i8 c = 0; c < m; ++c) {
      const wp r = a.DINV(c + 2);
      for (std::size_t g = 0; g < groups.size(); ++g) {
        if (!general[g]) continue;
        for (i8 i = groups[g].first; i < groups[g].second; ++i) T[at(i, c)] = r == 0.0 ? 0.0 : work_entry(V[at(i, c)], r);
      }
    }
  }
  // S = V D^1/2 in the rows of the other statements.
#pragma omp parallel for schedule(static) num_threads(th) if (th > 1)
  for (i8 c = 0; c < m; ++c) {
    const wp root = symmetric ? std::sqrt(a.DINV(c + 2)) : 0.0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      if (general[g]) continue;
      for (i8 i = groups[g].first; i < groups[g].second; ++i) V[at(i, c)] *= root;
    }
  }
  // Blocks of the statements' triangles, each product one BLAS call into
  // the thread's own block of G, then added into VPV (the blocks touch
  // disjoint parts of it, so the threads share them by a static schedule
  // and the BLAS calls run on the calling thread).
  const i8 B = panel_block(groups);
  struct PAIR {
    i8 g, b0, c0;
  };
  std::vector<PAIR> pairs;
  {
    i8 count = 0;
    for (const auto& [g0, g1] : groups) {
      const i8 k = (g1 - g0 + B - 1) / B;
      count += k * (k + 1) / 2;
    }
    if (!try_allocate_elements(pairs, count)) return false;
    i8 n = 0;
    for (std::size_t g = 0; g < groups.size(); ++g)
      for (i8 b0 = groups[g].first; b0 < groups[g].second; b0 += B)
        for (i8 c0 = groups[g].first; c0 <= b0; c0 += B) pairs[static_cast<std::size_t>(n++)] = {static_cast<i8>(g), b0, c0};
  }
  const i8 npairs = static_cast<i8>(pairs.size());
#pragma omp parallel for schedule(static) num_threads(th) if (th > 1 && npairs > 1)
  for (i8 p = 0; p < npairs; ++p) {
    const auto [g, b0, c0] = pairs[static_cast<std::size_t>(p)];
    const i8 g1 = groups[static_cast<std::size_t>(g)].second;
    const bool gen = general[static_cast<std::size_t>(g)] != 0;
    const wp* right = gen ? w.T.data() : V;
    wp* const G = w.G.data() + static_cast<std::size_t>(omp_get_thread_num()) * static_cast<std::size_t>(B * B);
    const i8 nb = std::min(B, g1 - b0);
    const i8 ncb = std::min(B, g1 - c0);
    // G(ii, i) = the product of row c0 + ii and row b0 + i, at
    // G[i * ncb + ii]: the terms of row b0 + i lie together.
    if (c0 == b0 && !gen)
      cblas_dsyrk(CblasColMajor, CblasUpper, CblasNoTrans, I(nb), I(m), 1.0, V + b0, I(nc), 0.0, G, I(nb));
    else
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, I(ncb), I(nb), I(m), 1.0, V + c0, I(nc), right + b0, I(nc),
                  0.0, G, I(ncb));
    for (i8 i = 0; i < nb; ++i) {
      const i8 base = a.IPV(1, values[static_cast<std::size_t>(b0 + i)]);
      const i8 top = std::min(ncb, b0 + i - c0 + 1);  // k' <= k
      const wp* terms = G + static_cast<std::size_t>(i * ncb);
      for (i8 ii = 0; ii < top; ++ii) a.VPV(base + values[static_cast<std::size_t>(c0 + ii)]) += terms[ii];
    }
  }
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const i8 g0 = groups[g].first;
    // The terms of the left-out entries: row i of the statement took
    // nothing from equation c + 2 (S S' holds s_ic s_i'c for them).
    for (const auto& [i, c] : left_out[g]) {
      const wp t = V[at(i, c)];
      const i8 base = a.IPV(1, values[static_cast<std::size_t>(i)]);
      for (i8 ii = g0; ii <= i; ++ii) a.VPV(base + values[static_cast<std::size_t>(ii)]) -= t * V[at(ii, c)];
    }
  }
  return true;
}

// The dense block (positions 2 ... NDENSE) in panels: the rows gathered into
// a dense matrix V (one column per equation, one row per value met), each
// panel eliminated row by row as the row form does (singular marking, the
// small-entry skip), its values and the rows below it updated through
// BLAS-3 from the panel's work rows, which are kept for the panel in hand
// only; the variances then from the final V.  Returns false when it did
// not run (too few values, or no memory for the work matrices: the row form
// then goes on; the marks it made are the row form's own, and PV and VPV
// are not touched).
bool absorb_dense_panels(ABSORB& s, const std::vector<i8>& ROWSTART) {
  const W7KPRA_ARGS& a = s.a;
  PRED_LINKLIST& list = s.list;
  const i8 nd = std::min(a.NDENSE, a.NEQ);
  const i8 m = nd - 1;
  if (m < 2 || a.NPVALS < a.panel_values) return false;
  std::vector<i8> where;  // value -> its row of V (-1 none)
  if (!try_allocate_elements(where, a.NPVALS + 1)) return false;
  std::fill(where.begin(), where.end(), -1);
  // Row 2 inherits every dense row above it, so its layout holds every
  // column the dense block meets (the other rows are checked as they are
  // gathered into V).
  i8 nc = 0;
  for (i8 q = ROWSTART[1]; list(q).COLUMN != 0; ++q) {
    const i8 k = list(q).COLUMN;
    if (k < 1 || k > a.NPVALS || where[static_cast<std::size_t>(k)] >= 0) return false;
    where[static_cast<std::size_t>(k)] = 0;
    ++nc;
  }
  if (nc < a.panel_values) return false;
  // The values met, ascending, and their rows.
  std::vector<i8> values;
  if (!try_allocate_elements(values, nc)) return false;
  i8 n = 0;
  for (i8 k = 1; k <= a.NPVALS; ++k)
    if (where[static_cast<std::size_t>(k)] >= 0) {
      where[static_cast<std::size_t>(k)] = n;
      values[static_cast<std::size_t>(n++)] = k;
    }
  // The statements among the values met: runs of one first value.
  std::vector<std::pair<i8, i8>> groups;  // [begin, end) rows of V
  for (i8 r = 0; r < nc;) {
    const i8 first = std::abs(a.IPV(2, values[static_cast<std::size_t>(r)]));
    i8 e = r + 1;
    while (e < nc && std::abs(a.IPV(2, values[static_cast<std::size_t>(e)])) == first) ++e;
    if (first != 0) groups.emplace_back(r, e);
    r = e;
  }
  const i8 P = std::min(W7KPRA_PANEL, m);
  const i4 th = std::max<i4>(a.threads, 1);
  // The values' rows in as many blocks as threads: each value's elimination
  // is its own (the steps mix no values), so a thread takes a block of rows
  // through every panel with no wait for the others.
  const i8 row_blocks = th > 1 ? std::min<i8>(th, (nc + W7KPRA_CHUNK - 1) / W7KPRA_CHUNK) : 1;
  // b the right-hand sides, sums the values' accumulated terms, A the
  // couplings of the block (A(j - 2, c - 2) = CDENSE(j, c), c < j).
  DENSE_WORK w;
  std::vector<wp> b, sums;
  const i8 block = std::max<i8>(panel_block(groups), 1);
  if (!take_work(w.V, nc * m) || !take_work(w.T, nc * P) || !take_work(w.A, m * m) ||
      !take_work(w.G, block * block * th) || !try_allocate_elements(b, m) || !try_allocate_elements(sums, nc))
    return false;
  wp* const V = w.V.data();
  wp* const T = w.T.data();
  wp* const A = w.A.data();
  auto col = [nc](wp* M, i8 c) { return M + static_cast<std::size_t>(c * nc); };
  // Each column of V written whole: zeros, then its row's coefficients; A's
  // column c - 2 below its diagonal.
  bool outside = false;  // a column row 2 does not hold
#pragma omp parallel for schedule(static) num_threads(th) if (th > 1) reduction(|| : outside)
  for (i8 j = 2; j <= nd; ++j) {
    wp* v = col(V, j - 2);
    std::fill(v, v + nc, 0.0);
    for (i8 q = ROWSTART[static_cast<std::size_t>(j - 1)]; list(q).COLUMN != 0; ++q) {
      const i8 k = list(q).COLUMN;
      const i8 row = k >= 1 && k <= a.NPVALS ? where[static_cast<std::size_t>(k)] : -1;
      if (row < 0)
        outside = true;
      else
        v[row] = list(q).VALUE;
    }
    for (i8 r = j + 1; r <= nd; ++r) A[static_cast<std::size_t>((j - 2) * m + (r - 2))] = s.dense(r, j);
  }
  if (outside) return false;
  for (i8 j = 2; j <= nd; ++j) b[static_cast<std::size_t>(j - 2)] = s.dense(j, 1);
  const auto I = [](i8 v) { return static_cast<blasint>(v); };

  // Rows [r0, r1) through every panel: within a panel the row steps (on
  // chunks of rows that stay in cache), then its values (T b) and the
  // rows below it (V(:, c) -= sum over the panel of CDENSE(j, c) T(:, j))
  // by BLAS.  Inside the parallel region the BLAS calls run on the calling
  // thread.
#pragma omp parallel for schedule(static) num_threads(th) if (row_blocks > 1)
  for (i8 rb = 0; rb < row_blocks; ++rb) {
    const i8 r0 = nc * rb / row_blocks, r1 = nc * (rb + 1) / row_blocks;
    for (i8 hi = nd; hi >= 2; hi -= P) {
      const i8 lo = std::max<i8>(2, hi - P + 1);
      const i8 width = hi - lo + 1;
      for (i8 i0 = r0; i0 < r1; i0 += W7KPRA_CHUNK) {
        const i8 i1 = std::min(r1, i0 + W7KPRA_CHUNK);
        for (i8 j = hi; j >= lo; --j) {
          wp* t = col(T, j - lo);
          const wp* v = col(V, j - 2);
          const wp r = a.DINV(j);
          if (r == 0.0) {
            for (i8 i = i0; i < i1; ++i) {
              s.mark(values[static_cast<std::size_t>(i)], v[i]);
              t[i] = 0.0;
            }
            continue;
          }
          bool any = false;
          for (i8 i = i0; i < i1; ++i) {
            t[i] = work_entry(v[i], r);
            any = any || t[i] != 0.0;
          }
          if (!any) continue;
          for (i8 c = lo; c < j; ++c) {
            const wp aij = s.dense(j, c);
            if (aij == 0.0) continue;
            wp* target = col(V, c - 2);
            for (i8 i = i0; i < i1; ++i) target[i] -= aij * t[i];
          }
        }
      }
      const i8 rows = r1 - r0;
      if (rows == 0) continue;
      cblas_dgemv(CblasColMajor, CblasNoTrans, I(rows), I(width), 1.0, T + r0, I(nc), b.data() + (lo - 2), 1, 1.0,
                  sums.data() + r0, 1);
      const i8 below = lo - 2;
      if (below >= 1)
        cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, I(rows), I(below), I(width), -1.0, T + r0, I(nc),
                    A + (lo - 2), I(m), 1.0, V + r0, I(nc));
    }
  }
  // The variances within each statement, then the values.
  if (!panel_variances(a, values, groups, w, nc, m)) return false;
  for (i8 i = 0; i < nc; ++i) a.PV(values[static_cast<std::size_t>(i)]) += sums[static_cast<std::size_t>(i)];
  return true;
}

void absorb_many(ABSORB& s) {
  const W7KPRA_ARGS& a = s.a;
  PRED_LINKLIST& list = s.list;
  std::vector<i8> ROWSTART;
  if (!try_allocate_elements(ROWSTART, a.NEQ + 1)) {
    EHT_ADD_MESSAGE(s.eh, {.ecode = ehc_alloc_fail, .iv = a.NEQ + 1});
    return;
  }
  ROWSTART.assign(static_cast<std::size_t>(a.NEQ + 1), 0);
  if (!lay_out_rows(s, ROWSTART)) return;

  const std::span<LINKLIST_NODE> nodes = list.span();
  const std::span<const i8> starts{ROWSTART};
  for (i8 j = a.NEQ; j >= 2; --j) {
    if (j == a.NDENSE && absorb_dense_panels(s, ROWSTART)) return;
    const i8 first = ROWSTART[static_cast<std::size_t>(j - 1)];
    if (list(first).COLUMN == 0) continue;
    const wp r = a.DINV(j);
    if (r == 0.0) {
      const bool one_position = j > a.NDENSE && a.COLEND(j) - a.COLEND(j - 1) == 1;
      const i8 e = a.EQORDER(2, j);
      const bool coded = !a.EQCODE.empty() && e >= 1 && e <= static_cast<i8>(a.EQCODE.size()) &&
                         a.EQCODE[static_cast<std::size_t>(e - 1)] == a.EQCODE_MARK;
      if (!one_position || coded)
        for (i8 q = first; list(q).COLUMN != 0; ++q) s.mark(list(q).COLUMN, list(q).VALUE);
      continue;
    }
    s.work.n = 0;
    i8 count = 0;
    for (i8 q = first; list(q).COLUMN != 0; ++q) ++count;
    if (!s.reserve_work(count)) return;
    for (i8 q = first; list(q).COLUMN != 0; ++q) {
      const wp t = list(q).VALUE * r;
      if (std::fabs(t) >= W7KPRA_SMALL) s.push(list(q).COLUMN, t);
    }
    if (s.work.n == 0) continue;
    s.add_variances([&](auto&& visit) {
      for (i8 q = first; list(q).COLUMN != 0; ++q) visit(list(q).COLUMN, list(q).VALUE);
    });
    const std::span<const wp> values = s.work_values();
    const std::span<const i8> columns = s.work_columns();
    const i8 n = s.work.n;
    i4 status = 0;
    if (j > a.NDENSE) {
      const i8 p = a.COLEND(j);
      if (s.row_of(p) == 0) continue;
      s.add_values(s.val(p));
      const i8 lo = a.COLEND(j - 1) + 2, hi = p - 1;
      if (a.COLEND(j) - a.COLEND(j - 1) > W7KPRA_PARALLEL_SPAN) {
        i8 shared = LLONG_MIN;
#pragma omp parallel num_threads(std::max<i4>(a.threads, 1)) reduction(max : shared)
        {
          i8 own = LLONG_MIN;
#pragma omp for schedule(static)
          for (i8 q = hi; q >= lo; --q) {
            if (own > 0) continue;
            const wp aij = s.val(q);
            if (aij == 0.0) continue;
            i4 st = 0;
            PRED_ADD_TO_LINKED_ROW(nodes, starts, s.row_of(q), -aij, values, columns, n, st);
            own = std::max<i8>(own, st);
          }
          shared = std::max(shared, own);
        }
        status = static_cast<i4>(std::max<i8>(shared, 0));
      } else {
        for (i8 q = hi; q >= lo && status == 0; --q) {
          const wp aij = s.val(q);
          if (aij == 0.0) continue;
          PRED_ADD_TO_LINKED_ROW(nodes, starts, s.row_of(q), -aij, values, columns, n, status);
        }
      }
    } else {
      s.add_values(s.dense(j, 1));
      for (i8 c = 2; c < j && status == 0; ++c) {
        const wp aij = s.dense(j, c);
        if (aij == 0.0) continue;
        PRED_ADD_TO_LINKED_ROW(nodes, starts, c, -aij, values, columns, n, status);
      }
    }
    if (status != 0) {
      record_status(s.eh, status);
      return;
    }
  }
}

}  // namespace

void W7KPRA(ERROR_HANDLER& eh, const W7KPRA_ARGS& args) {
  MIV_ROUTINE(eh, "W7KPRA");
  // The elimination opens a parallel region (and the BLAS share a call
  // among the runtime's thread count) for every panel and long column, so on
  // a machine whose processors other programs keep busy each region would
  // wait for its slowest thread: both counts are held to the idle
  // processors, as a pass holds its own, and the caller's comes back on
  // return.
  const LOAD_THREAD_CAP cap;
  W7KPRA_ARGS a = args;
  a.threads = static_cast<i4>(THREADS_FOR_LOAD(args.threads));
  // VPV may hold millions of values: cleared in slices shared among the
  // threads.
  {
    wp* const vpv = a.VPV.data();
    const i8 length = std::max<i8>(std::min(a.VPV_LENGTH, a.VPV.size()), 0);
    const i8 slices = std::min<i8>(a.threads, length / 65536 + 1);
#pragma omp parallel for schedule(static) num_threads(static_cast<int>(slices)) if (slices > 1)
    for (i8 k = 0; k < slices; ++k) std::fill(vpv + length * k / slices, vpv + length * (k + 1) / slices, 0.0);
  }
  std::fill(a.PV.span().begin(), a.PV.span().end(), 0.0);
  if (a.NPVALS < 1) return;
  if (!set_offsets(eh, a)) return;
  if (a.NEQ > a.NDENSE && a.sparse.IX(1, a.COLEND(a.NEQ)) == 0) {
    expand_xfa_terms(eh, a);
    if (eh.terminate) return;
  }
  if (!reorder_heads(eh, a)) return;
  // The free chain starts with one node of its own.
  if (a.LINKLIST_USED >= a.list.size()) {
    GROW_LINKLIST(eh, a.list, a.LINKLIST_USED + 1, a.LINKLIST_USED);
    if (eh.terminate) return;
  }
  ABSORB s{eh, a, a.list, {}, 0};
  s.free_head = ++a.LINKLIST_USED;
  a.list(s.free_head) = {0, 0, 0.0};
  if (!s.reserve_work(std::max<i8>(a.NEQ, 1))) return;
  if (a.NPVALS == 1) {
    absorb_one(s);
  } else {
    absorb_many(s);
  }
}

}  // namespace miv

// ---------------------------------------------------------------------------
// The step of a pass.

namespace miv {

void W7KPRA(ERROR_HANDLER& eh, W7KITR_PASS& p) {
  W7KITR_ARGS& a = p.a;
  W7KPRA_ROWS* rows = a.prediction_rows;
  if (rows == nullptr || a.absorption == nullptr || p.factor == nullptr || a.structures == nullptr) {
    W7KITR_NOT_CONNECTED(eh, "W7KPRA", "the absorption of the prediction rows");
    return;
  }
  W7KITR_ABSORPTION& x = *a.absorption;
  W7KPRA(eh, {.CDENSE = a.XSMD.span(),
              .sparse = *p.factor,
              .list = rows->list,
              .LINKLIST_USED = rows->used,
              .NPVALS = p.opt[20 - 1],
              .IPV = rows->IPV,
              .PV = a.prediction_work,
              .VPV = a.prediction_values,
              .VPV_LENGTH = p.opt[24 - 1],
              .NDENSE = a.NEQD,
              .NEQ = a.NEQ,
              .EQORDER = a.equation_list,
              .COLEND = x.factor_start,
              .DINV = x.pivots,
              .NFACTP = a.NFACT,
              .term_equations = a.RLEVEL.span(),
              .STRUC = a.STRUC,
              .term_codes = a.VCODE.span(),
              .GAMMAS = a.GAMMAS.span(),
              .EQCODE_MARK = rows->EQCODE_MARK,
              .EQCODE = rows->EQCODE,
              .threads = static_cast<i4>(std::max<i8>(p.threads, 1))});
}

}  // namespace miv
