// Outlier statistics of the random effects: W7KGIUA

#include "engine/outliers/random_effect_outliers.hpp"

#include <algorithm>
#include <vector>

namespace miv {

namespace {

// The linked work list of one call: nodes 1 ... NEQ the heads of the rows
// (column 0 while a row is empty), further nodes from the free chain or the
// top.  Insertions do not check the capacity: the callers make room first.
struct OUTLIER_LIST {
  fvector<LINKED_ROW_NODE>& nodes;
  i8& capacity;
  i8 in_use = 0;
  i8 free_head = 0;

  LINKED_ROW_NODE& at(i8 k) { return nodes(k); }

  i8 take() {
    if (free_head != 0) {
      const i8 k = free_head;
      free_head = at(k).link;
      return k;
    }
    return ++in_use;
  }

  // Adds value at column of row `row`, walking from the hint (restarted at
  // the head when the hint lies beyond it with a larger column); the hint
  // moves to every node reached.
  void insert(i8 row, i8& hint, i8 column, wp value) {
    LINKED_ROW_NODE& head = at(row);
    if (head.column == 0) {
      head = {column, 0, value};
      hint = row;
      return;
    }
    i8 k = hint;
    if (k != row && at(k).column > column) k = row;
    for (;;) {
      hint = k;
      LINKED_ROW_NODE& node = at(k);
      if (node.column == column) {
        node.value += value;
        return;
      }
      if (node.column > column) {
        const i8 copy = take();
        at(copy) = at(k);
        at(k) = {column, copy, value};
        return;
      }
      if (node.link == 0) {
        const i8 next = take();
        at(next) = {column, 0, value};
        at(k).link = next;
        hint = next;
        return;
      }
      k = node.link;
    }
  }

  // Copies row `row` (head first) into values and columns, returns their
  // count and puts the whole chain, head included, in front of the free
  // chain.
  i8 gather(i8 row, std::vector<wp>& values, std::vector<i8>& columns) {
    i8 n = 0, k = row, last = row;
    while (k != 0) {
      values[static_cast<std::size_t>(n)] = at(k).value;
      columns[static_cast<std::size_t>(n)] = at(k).column;
      ++n;
      last = k;
      k = at(k).link;
    }
    at(last).link = free_head;
    free_head = row;
    return n;
  }

  // Room for n more nodes: grown to at least new_capacity and in use + n.
  bool room(ERROR_HANDLER& eh, i8 n, i8 new_capacity) {
    if (capacity >= in_use + n) return true;
    GROWLL(eh, nodes, in_use, capacity, std::max(new_capacity, in_use + n));
    return !eh.terminate;
  }
};

}  // namespace

void W7KGIUA(ERROR_HANDLER& eh, const W7KGIUA_ARGS& x) {
  MIV_ROUTINE(eh, "W7KGIUA");
  const ABSORBED_EQUATIONS& q = x.equations;
  const i8 NEQ = q.NEQ;
  std::vector<i8> pos, rowcols;
  std::vector<wp> values;
  if (!try_allocate_elements(pos, NEQ + 1) || !try_allocate_elements(rowcols, NEQ + 1) ||
      !try_allocate_elements(values, NEQ + 1)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = NEQ});
    return;
  }
  if (x.level < 3) return;
  pos.assign(static_cast<std::size_t>(NEQ + 1), 0);
  rowcols.assign(static_cast<std::size_t>(NEQ + 1), 0);
  values.assign(static_cast<std::size_t>(NEQ + 1), 0.0);
  fmatrix<wp>& T = x.table;
  const wp s = x.scale;
  const auto clear_columns = [&]() {
    for (i8 e = 1; e <= NEQ; ++e) T(e, 2) = T(e, 3) = 0.0;
  };
  clear_columns();
  if (x.capacity < NEQ) {
    GROWLL(eh, x.nodes, 0, x.capacity, NEQ + 100);
    if (eh.terminate) return;
  }
  for (i8 k = 1; k <= NEQ; ++k) x.nodes(k) = {};
  for (i8 j = 1; j <= NEQ; ++j) {
    const i8 e = q.MME_ORDER(2, j);
    if (e >= 1 && e <= NEQ) pos[static_cast<std::size_t>(e)] = j;
  }
  OUTLIER_LIST L{x.nodes, x.capacity, NEQ, 0};

  // 3. G^-1 into the rows of the terms' equations.
  i8 g = 100;
  i8 f = 2;
  for (i8 t = 1; t <= x.NFACT; f += x.RLEVEL(t), ++t) {
    const i8 code = x.TYFACT(t);
    if (code <= 0 || (x.TERM_GROUP(t) >= 1 && x.TERM_GROUP(t) != x.CURRENT_GROUP)) continue;
    i8 F = x.RLEVEL(t);
    for (i8 u = t + 1; u <= x.NFACT && x.TYFACT(u) < 0; ++u) F += x.RLEVEL(u);
    g = 2 * F + 100;
    if (code <= 10000) {
      const wp gamma = x.GAMMAS(code);
      if (gamma == 0.0) continue;
      const wp v = gamma * s;
      if (!L.room(eh, F, x.capacity + 2 * F + 100)) return;
      for (i8 e = f; e <= f + F - 1; ++e) {
        T(e, 2) = T(e, 1) / v;
        T(e, 3) = 1.0 / v;
        i8 hint = pos[static_cast<std::size_t>(e)];
        L.insert(hint, hint, e, 1.0 / v);
      }
      continue;
    }
    const STRUCTURE_PRODUCT product{.STRUC = x.STRUC,
                                    .r = code % 10000,
                                    .G = code / 10000,
                                    .structure_descriptors = x.structure_descriptors,
                                    .parameter_descriptors = x.parameter_descriptors,
                                    .links = x.links,
                                    .known = x.known,
                                    .work = x.work};
    std::vector<wp> row_values, row_work;
    std::vector<i8> row_cols;
    if (!try_allocate_elements(row_values, F + 1) || !try_allocate_elements(row_cols, F + 1) ||
        !try_allocate_elements(row_work, F + 1)) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = F});
      return;
    }
    row_values.resize(static_cast<std::size_t>(F + 1), 0.0);
    row_cols.resize(static_cast<std::size_t>(F + 1), 0);
    row_work.resize(static_cast<std::size_t>(F + 1), 0.0);
    for (i8 i = 1; i <= F; ++i) {
      SPARSE_ROW row{std::span<wp>(row_values.data(), static_cast<std::size_t>(F)),
                     std::span<i8>(row_cols.data(), static_cast<std::size_t>(F + 1))};
      W7KXXR(eh, i, product, row, s, 0, 0, 0, 0, row_work);
      if (eh.terminate) return;
      const i8 e = f + i - 1;
      T(e, 3) = row_values[static_cast<std::size_t>(i - 1)];
      if (x.capacity < L.in_use + row.count) {
        EHT_ADD_MESSAGE(eh, {.message = "Out of memory calculating outlier statistics.", .etype = ETYPE_NOTICE});
        EHT_ADD_MESSAGE(eh, {.message = "Increase workspace to get outlier statistics.",
                             .etype = ETYPE_CONTINUATION});
        x.level = 1;
        // Partly filled columns would stay for good: later iterations skip
        // this step.
        clear_columns();
        return;
      }
      i8 hint = pos[static_cast<std::size_t>(e)];
      const i8 head = hint;
      for (i8 k = 0; k < row.count; ++k) {
        const i8 c = row_cols[static_cast<std::size_t>(k)];
        const wp w = row_values[static_cast<std::size_t>(c - 1)];
        T(e, 2) += T(f + c - 1, 1) * w;
        L.insert(head, hint, f + c - 1, w);
      }
    }
  }

  // 4. The elimination, from the last position down to position 2.
  const SPARSE_MTX_LLIST& Fr = q.factor;
  for (i8 o = NEQ; o >= 2; --o) {
    if (x.nodes(o).column == 0) continue;
    const i8 eq = q.MME_ORDER(2, o);
    if (eq >= 1 && eq <= NEQ && q.MME_ORDER(1, eq) < 0) continue;
    const i8 n = L.gather(o, values, rowcols);
    wp p = 0.0;
    if (o > q.NDENSE) {
      const i8 diag = q.FACTOR_START(o - 1) + 1;
      p = Fr.X(diag);
      for (i8 c = q.FACTOR_START(o) - 1; c >= diag + 1; --c) {
        const i8 M = Fr.IX(1, c);
        const wp y = Fr.X(c);
        // Grown to at least what this row needs: the step of the last term
        // group alone may be shorter than a long gathered row.
        if (!L.room(eh, n, x.capacity + g)) return;
        i8 hint = M;
        for (i8 j = 0; j < n; ++j)
          L.insert(M, hint, rowcols[static_cast<std::size_t>(j)], -values[static_cast<std::size_t>(j)] * y / p);
      }
    } else {
      const i8 row = o * (o - 1) / 2;
      p = q.dense(row + o);
      for (i8 o2 = 2; o2 <= o - 1; ++o2) {
        const wp y = q.dense(row + o2);
        if (y == 0.0) continue;
        if (!L.room(eh, n, x.capacity + 2 * n + 100)) return;
        i8 hint = o2;
        for (i8 j = 0; j < n; ++j)
          L.insert(o2, hint, rowcols[static_cast<std::size_t>(j)], -values[static_cast<std::size_t>(j)] * y / p);
      }
    }
    for (i8 j = 0; j < n; ++j) {
      const wp v = values[static_cast<std::size_t>(j)];
      T(rowcols[static_cast<std::size_t>(j)], 3) -= v * v / p * s;
    }
  }
}

}  // namespace miv
