// Contributions of residual sections and random terms: W7KXXS, W7KXXS_UNI, W7KXXS_MULTI, W7KXXG

#include "engine/equations/equation_contributions.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/equations/coefficient_cells.hpp"
#include "core/containers/linked_rows.hpp"
#include "engine/equations/r_structure_rows.hpp"
#include "model/structure_evaluation/structure_rows.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {

namespace {

template <class T>
T& at(std::vector<T>& v, i8 i) {
  return v[static_cast<std::size_t>(i)];
}

inline i8 packed(i8 r, i8 c) { return r * (r - 1) / 2 + c; }

// The last entry of the data row whose first entry is at `first`.
i8 data_row_last(const fvector<i8>& eqn, i8 first) {
  i8 p = first;
  const i8 ub = eqn.ubound();
  while (p < ub && eqn(p + 1) > eqn(p)) ++p;
  return p;
}

// Gives row r of the sparse rows (equation e) its diagonal cell when it has
// not received anything yet.
void start_row(ERROR_HANDLER& eh, SPARSE_MTX_LLIST& rows, i8 r, i8 e) {
  if (rows.IX(2, r) == -1) W7KLLD(eh, rows, r, e, 0.0);
}

// Values of a registry entry found by identifier: V(k) is value k from the
// entry's first value (following an entry that keeps its data elsewhere).
struct StoreValues {
  const AINV_MTX* e = nullptr;
  i8 offset = 0;
  wp operator()(i8 k) const { return e->AINV(e->AINV.lbound() + offset + k - 1); }
};

StoreValues resolve(const AINV_MTXS& store, i8 id) {
  StoreValues v;
  i8 target = 0;
  if (id != 0 && AMTXS_RESOLVE_ID(store, id, target, &v.offset) != 0) v.e = &store.entry(target);
  return v;
}

// Value k held for the structure-matrix identifier `id`; 1 when the
// identifier names nothing (as the structure rows take an absent matrix).
wp stored_value(const AINV_MTXS& store, i8 id, i8 k) {
  const StoreValues v = resolve(store, id);
  if (v.e == nullptr || v.offset + k > v.e->AINV.size()) return 1.0;
  return v(k);
}

void alloc_failure(ERROR_HANDLER& eh, i8 size) { EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = size}); }

// ---------------------------------------------------------------------------
// The residual-section steps.

// Values a batch of the sparse rows holds: four for every design entry of the
// section, at least 1024 and at most 2^18 (6 MB); a section with more is
// entered in several batches.
i8 batch_capacity(const W7KXXS_ARGS& a) {
  const i8 entries = a.design_eqns.size();
  return std::clamp<i8>(4 * std::min(entries, (i8{1} << 20)), 1024, i8{1} << 18);
}

// The values of a section for the dense columns (equations 1 ... NEQD) and
// the diagonals of the sparse rows, summed here by cell in the order they
// arise: the batch then handles a record's other sparse columns alone.  The
// batch receives only a dense column's first value (as 0, which makes the
// cell where and when the value itself would have); a diagonal has its cell
// from the row's start.  Used while the rows hold nothing but their head
// cells (column 1, value 0, no link yet) and the sums fit in
// kDenseColumnSums entries; `finish` writes them into the cells: column 1's
// into the head cell's 0 and a diagonal's into its cell's 0 (a sum s added
// to 0 is s, and 0 + v1 + v2 ... in order is s too), every other into its
// cell as its value.  Each cell thereby ends as the batch would have summed
// it.
constexpr i8 kDenseColumnSums = i8{1} << 21;

struct DenseColumnSums {
  i8 nd = 0, neqd = 0;
  std::vector<wp> value;            // row r, column c at (r - 1) nd + c - 1
  std::vector<unsigned char> held;  // a value has arrived there
  std::vector<wp> diagonal;         // row r at r - 1
  std::vector<unsigned char> diagonal_held;

  // Ready for the rows of `a` (false: the rows are not fresh, or too many
  // sums, or no memory; the batch then takes every value).
  bool start(const W7KXXS_ARGS& a) {
    const i8 rows = a.NEQ - a.NEQD;
    nd = a.NEQD;
    neqd = a.NEQD;
    if (nd < 1 || rows < 1 || rows > kDenseColumnSums / (nd + 1) || a.rows.LX < rows || !a.rows.X.allocated())
      return false;
    for (i8 r = 1; r <= rows; ++r)
      if (a.rows.IX(1, r) != 1 || a.rows.IX(2, r) != -1 || a.rows.X(r) != 0.0) return false;
    return try_allocate_elements(value, rows * nd) && try_allocate_elements(held, rows * nd) &&
           try_allocate_elements(diagonal, rows) && try_allocate_elements(diagonal_held, rows);
  }
  // v at column c <= NEQD of row r; true when the batch must make the cell.
  bool add(i8 r, i8 c, wp v) {
    const auto k = static_cast<std::size_t>((r - 1) * nd + c - 1);
    if (held[k] != 0) {
      value[k] += v;
      return false;
    }
    held[k] = 1;
    value[k] = v;
    return c != 1;
  }
  // v at the diagonal of row r (its cell made by the row's start).
  void add_diagonal(i8 r, wp v) {
    const auto k = static_cast<std::size_t>(r - 1);
    if (diagonal_held[k] != 0) {
      diagonal[k] += v;
    } else {
      diagonal_held[k] = 1;
      diagonal[k] = v;
    }
  }
  void finish(SPARSE_MTX_LLIST& rows, i8 count) const {
    for (i8 r = 1; r <= count; ++r) {
      const std::size_t base = static_cast<std::size_t>((r - 1) * nd);
      i8 k = r, last = 0;
      for (i8 steps = 0; k >= 1 && k <= rows.LX && steps <= rows.LX; k = rows.IX(2, k), ++steps) {
        last = k;
        const i8 c = rows.IX(1, k);
        if (c < 1 || c > nd || held[base + static_cast<std::size_t>(c - 1)] == 0) continue;
        const wp v = value[base + static_cast<std::size_t>(c - 1)];
        if (c == 1) {
          rows.X(k) += v;
        } else {
          rows.X(k) = v;
        }
      }
      // The chain ends at the diagonal.
      if (diagonal_held[static_cast<std::size_t>(r - 1)] != 0 && last >= 1 && rows.IX(1, last) == neqd + r)
        rows.X(last) += diagonal[static_cast<std::size_t>(r - 1)];
    }
  }
};

struct Section {
  ERROR_HANDLER& eh;
  const W7KXXS_ARGS& a;
  LinkedRowBatch& batch;  // the values bound for the sparse rows

  bool excluded(i8 e) const { return a.exclusion[static_cast<std::size_t>(e - 1)] >= 1; }
  i8 first(i8 i) const { return a.row_first[static_cast<std::size_t>(i - 1)]; }
  void ddf(i8 K, i8 c, wp v) const { (*a.ddf)(packed(K, c)) = v; }

  void sparse_row_failure() const {
    EHT_ADD_MESSAGE(eh, {.message = "Sparse matrix linked list not set up as expected",
                         .etype = ETYPE_INTERNAL,
                         .ecode = 136,
                         .routine = "W7KXXS:L_W7KXXS_STORE_SSP"});
  }

  // Adds x_i v' over the active equations of data row i, the lower triangle
  // only; `list` holds the equations where v is set, in increasing order,
  // followed by the sentinel NEQ + 1.
  void store_ssp(i8 i, const std::vector<wp>& v, const std::vector<i8>& list) const {
    const i8 p0 = first(i), p1 = data_row_last(a.design_eqns, p0);
    for (i8 p = p0; p <= p1; ++p) {
      const i8 e = a.design_eqns(p);
      if (e > a.NEQ) {
        sparse_row_failure();
        return;
      }
      if (excluded(e)) continue;
      const wp x = a.design_values(p);
      if (e > a.NEQD) {
        const i8 r = e - a.NEQD;
        start_row(eh, a.rows, r, e);
        if (eh.terminate) return;
        for (std::size_t k = 0; list[k] <= e; ++k) {
          const i8 c = list[k];
          if (!batch.add(r, c, x * v[static_cast<std::size_t>(c)])) return;
        }
      } else {
        const i8 base = packed(e, 0);
        for (std::size_t k = 0; list[k] <= e; ++k) {
          const i8 c = list[k];
          a.XSMD(base + c) += x * v[static_cast<std::size_t>(c)];
        }
      }
    }
  }

  // R^-1 diagonal: every data row adds E x x' over its active equations.
  void uni_diagonal(i8 kind, wp w, wp d, DenseColumnSums& dense, bool summed) const {
    a.empty_rows = 0;
    std::vector<wp> g;
    std::vector<i8> list;
    if (!try_allocate_elements(g, a.NEQ + 1) || !try_allocate_elements(list, a.NEQ + 1)) {
      alloc_failure(eh, std::max(a.NEQ, a.N));
      return;
    }
    StoreValues weights;
    if (kind != -1) weights = resolve(a.known, kind);
    for (i8 i = 1; i <= a.N; ++i) {
      const wp E = kind == -1 ? w : d * (weights.e != nullptr ? weights(i) : 0.0);
      if (E == 0.0) {
        ++a.empty_rows;
        continue;
      }
      const i8 K = a.NEQ + a.q + i;
      if (a.fill_ddf) ddf(K, K, E);
      std::size_t n = 0;
      const i8 p0 = first(i), p1 = data_row_last(a.design_eqns, p0);
      for (i8 p = p0; p <= p1; ++p) {
        const i8 e = a.design_eqns(p);
        if (e > a.NEQ) {  // would write past the equations
          sparse_row_failure();
          return;
        }
        if (excluded(e)) continue;
        const wp x = a.design_values(p);
        at(g, e) = x * E;
        list[n++] = e;
        if (a.fill_ddf) ddf(K, e, at(g, e));
        if (e > a.NEQD) {
          const i8 r = e - a.NEQD;
          start_row(eh, a.rows, r, e);
          if (eh.terminate) return;
          for (std::size_t k = 0; k < n; ++k) {
            const i8 c = list[k];
            const wp v = x * at(g, c);
            if (summed && c <= a.NEQD) {
              if (dense.add(r, c, v) && !batch.add(r, c, 0.0)) return;
            } else if (summed && c == e) {
              dense.add_diagonal(r, v);
            } else if (!batch.add(r, c, v)) {
              return;
            }
          }
        } else {
          const i8 base = packed(e, 0);
          for (std::size_t k = 0; k < n; ++k) a.XSMD(base + list[k]) += x * at(g, list[k]);
        }
      }
    }
  }

  // R^-1 with off-diagonal elements: row i of R^-1 X from the rows of R^-1.
  void uni_general() const {
    const i8 N = a.N, NEQ = a.NEQ;
    i8 largest = 1;
    for (i8 k = a.s; k < a.s + a.m; ++k) largest = std::max(largest, a.STRUC(1, k));
    std::vector<wp> pv, v, work_row;
    std::vector<i8> pc, next, list;
    if (!try_allocate_elements(pv, N) || !try_allocate_elements(pc, N + 1) ||
        !try_allocate_elements(work_row, largest) || !try_allocate_elements(v, NEQ + 2) ||
        !try_allocate_elements(next, NEQ + 2) || !try_allocate_elements(list, NEQ + 1)) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail});
      return;
    }
    const STRUCTURE_PRODUCT product{.STRUC = a.STRUC,
                                    .r = a.s,
                                    .G = a.m,
                                    .structure_descriptors = a.structure_table,
                                    .parameter_descriptors = a.parameter_descriptors,
                                    .links = a.structure_store,
                                    .known = a.known,
                                    .work = a.work_record};
    const i8 end = NEQ + 1;
    for (i8 i = 1; i <= N; ++i) {
      SPARSE_ROW row{pv, pc};
      W7KXXR(eh, i, product, row, a.sigma2, 0, 0, a.weights_id, a.q, work_row);
      if (eh.terminate) return;
      const i8 K = NEQ + a.q + i;
      // The ordered list of equations of v, from equation 1 (value 0).
      at(next, 1) = end;
      at(v, 1) = 0.0;
      for (i8 t = 0; t < row.count; ++t) {
        const i8 j = at(pc, t);
        const wp pj = at(pv, j - 1);
        if (a.fill_ddf && j <= i) ddf(K, NEQ + a.q + j, pj);
        i8 cur = 1;
        const i8 p0 = first(j), p1 = data_row_last(a.design_eqns, p0);
        for (i8 p = p0; p <= p1; ++p) {
          const i8 e = a.design_eqns(p);
          if (e > NEQ) {
            sparse_row_failure();
            return;
          }
          if (excluded(e)) continue;
          if (e != cur) {
            while (at(next, cur) < e) cur = at(next, cur);
            if (at(next, cur) != e) {
              at(next, e) = at(next, cur);
              at(next, cur) = e;
              at(v, e) = 0.0;
            }
            cur = e;
          }
          at(v, e) += pj * a.design_values(p);
        }
      }
      std::size_t n = 0;
      for (i8 e = 1; e != end; e = at(next, e)) {
        list[n++] = e;
        if (a.fill_ddf) ddf(K, e, at(v, e));
      }
      list[n] = end;
      store_ssp(i, v, list);
      if (eh.terminate) return;
    }
    a.empty_rows = 0;
  }
};

}  // namespace

void W7KXXS(ERROR_HANDLER& eh, const W7KXXS_ARGS& a) {
  MIV_ROUTINE(eh, "W7KXXS");
  if (a.P <= 0) {
    W7KXXS_UNI(eh, a);
  } else {
    W7KXXS_MULTI(eh, a);
  }
}

void W7KXXS_UNI(ERROR_HANDLER& eh, const W7KXXS_ARGS& a) {
  i8 kind = -3;
  wp w = 0.0, d = 0.0;
  GET_WT_INFO_UNI(eh, a.m, a.STRUC, a.known, a.s, a.sigma2, a.GAMMAS, kind, w, d);
  if (eh.terminate) return;
  for (i8 k = a.s; k < a.s + a.m; ++k)
    a.logdet += a.structure_logdets(k) * static_cast<wp>(a.N) / static_cast<wp>(a.STRUC(1, k));
  if (a.sigma2 > 1e-9) a.logdet += static_cast<wp>(a.N) * std::log(a.sigma2);
  // With the dense columns and the diagonals summed apart, the batch meets
  // about half the values or fewer: half its room.
  DenseColumnSums dense;
  const bool summed = kind != -3 && dense.start(a);
  const i8 capacity = summed ? std::max<i8>(batch_capacity(a) / 2, 1024) : batch_capacity(a);
  LinkedRowBatch batch(eh, a.rows, a.NEQ - a.NEQD, a.NEQ, capacity);
  if (!batch.ready()) return;
  const Section sec{eh, a, batch};
  if (kind == -3) {
    sec.uni_general();
    if (!eh.terminate) a.empty_rows = 0;
    if (!eh.terminate) batch.flush();
  } else {
    sec.uni_diagonal(kind, w, d, dense, summed);
    if (!eh.terminate && batch.flush() && summed) dense.finish(a.rows, a.NEQ - a.NEQD);
  }
}

void W7KXXS_MULTI(ERROR_HANDLER& eh, const W7KXXS_ARGS& a) {
  LinkedRowBatch batch(eh, a.rows, a.NEQ - a.NEQD, a.NEQ, batch_capacity(a));
  if (!batch.ready()) return;
  const Section sec{eh, a, batch};
  const i8 N = a.N, NEQ = a.NEQ, t = a.traits, s = a.s;
  std::vector<wp> work, v;
  std::vector<i8> list;
  if (!try_allocate_elements(work, N) || !try_allocate_elements(v, NEQ + 1)) {
    alloc_failure(eh, std::max(NEQ, N));
    return;
  }
  list.reserve(static_cast<std::size_t>(std::min(N, NEQ) + 1));
  a.empty_rows = 0;
  // The units' structure, then the trait structure, whose log-determinant
  // (evaluated per missing-value pattern) already sums over the units.
  for (i8 k = s; k < s + std::max<i8>(a.m, 1); ++k) a.logdet += a.structure_logdets(k);

  wp L = 1.0 / a.sigma2;
  const i8 c = a.STRUC(3, s);
  i8 kind = -3;
  bool scaling = false;
  StoreValues unit_values;
  if (c < 0) {
    const i8 k = -c;
    unit_values = resolve(a.known, k);
    const i8 storage = unit_values.e != nullptr ? unit_values.e->storage : storage_unknown;
    if (storage == storage_diagonal || storage == storage_tridiagonal) kind = k;
    if (a.STRUC(4, s) == 1) L /= a.GAMMAS(1);
    if (unit_values.e != nullptr && AMTX_BLOCK_ORDER(*unit_values.e) == 1) {
      const char* text = s <= 5    ? "Correlation structure is not positive definite"
                         : s <= 25 ? "Variance structure is not positive definite"
                                   : "Failed absorbing C matrix";
      EHT_ADD_MESSAGE(eh, {.message = text, .etype = ETYPE_ERROR, .terminate = true, .iv = s + 1000});
      return;
    }
    scaling = a.sigma2 != 1.0 || storage == storage_diagonal;
  } else if (c > 0) {
    EHT_ADD_MESSAGE(eh, {.message = "Invalid Multivariate Error Structure",
                         .etype = ETYPE_INTERNAL,
                         .ecode = s + 1000,
                         .routine = "W7KXXS_MULT"});
    return;
  } else if (a.STRUC(2, s) == 1) {
    L /= a.GAMMAS(a.STRUC(4, s));
    scaling = true;
  } else {
    scaling = a.sigma2 != 1.0;
  }
  if (scaling) a.logdet += static_cast<wp>(N) * std::log(L);

  const i8 units = t > 0 ? N / t : 0;
  const std::span<const i8> desc(a.STRUC.column(s), static_cast<std::size_t>(a.STRUC.rows()));
  for (i8 k = 1; k <= t; ++k) {
    // The weights of the section's data rows follow those of the earlier
    // sections (q rows).
    W7KXXM(eh, work, k, units, t, a.unit_patterns.first(static_cast<std::size_t>(units)), desc, a.structure_store,
           a.weights_id, a.q, a.known, a.work_record, a.pattern_table);
    if (eh.terminate) return;
    for (i8 u = 1; u <= units; ++u) {
      const i8 i = (u - 1) * t + k;
      if (a.design_values(sec.first(i)) == XXS_MISSING_RESPONSE) {
        ++a.empty_rows;
        continue;
      }
      const i8 K = NEQ + a.q + i;
      if (a.fill_ddf)
        for (i8 k2 = 1; k2 <= k; ++k2) {
          const i8 i2 = (u - 1) * t + k2;
          sec.ddf(K, NEQ + a.q + i2, at(work, i2 - 1));
        }
      for (const i8 e : list) at(v, e) = 0.0;
      list.clear();
      for (i8 k2 = 1; k2 <= t; ++k2) {
        const i8 i2 = (u - 1) * t + k2;
        const wp w = at(work, i2 - 1);
        if (w == 0.0) continue;
        const i8 p0 = sec.first(i2), p1 = data_row_last(a.design_eqns, p0);
        for (i8 p = p0; p <= p1; ++p) {
          const i8 e = a.design_eqns(p);
          if (e > NEQ) {
            sec.sparse_row_failure();
            return;
          }
          if (sec.excluded(e)) continue;
          if (at(v, e) == 0.0) list.push_back(e);
          at(v, e) += w * a.design_values(p);
        }
      }
      if (scaling) {
        const wp f = L * (kind > 0 ? unit_values(u) : 1.0);
        if (f == 0.0) ++a.empty_rows;
        for (const i8 e : list) at(v, e) *= f;
      }
      if (a.fill_ddf)
        for (const i8 e : list) sec.ddf(K, e, at(v, e));
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
      list.push_back(NEQ + 1);
      sec.store_ssp(i, v, list);
      list.pop_back();
      if (eh.terminate) return;
    }
  }
  batch.flush();
}

// ---------------------------------------------------------------------------
// The random-term step.

namespace {

// The lower triangle of a known matrix, row by row, from its own storage.
struct KnownRows {
  StoreValues values;
  const AINV_MTX* e = nullptr;
  i8 kind = 0;
  i8 n = 0;
  i8 extras = 0;  // leading values (kinds above 10)

  wp extra(i8 u) const { return values(u); }
  // Calls f(v, K(u, v)) for the stored values of row u, v <= u, ascending.
  template <class F>
  void row(i8 u, F&& f) const {
    if (kind == storage_sparse) {
      const i8 nnz = e->LAINV.size() - n;
      const i8 lb = e->LAINV.lbound();
      const i8 from = e->LAINV(lb + u - 1);
      const i8 to = u < n ? e->LAINV(lb + u) : nnz;
      for (i8 p = from; p < to; ++p) f(e->LAINV(lb + n + p), values(p + 1));
    } else if (kind == storage_diagonal) {
      f(u, values(u));
    } else {
      const i8 base = extras + (u - 1) * u / 2;
      for (i8 v = 1; v <= u; ++v)
        if (const wp x = values(base + v); x != 0.0) f(v, x);
    }
  }
  wp diagonal(i8 u) const {
    wp d = 0.0;
    row(u, [&](i8 v, wp x) {
      if (v == u) d = x;
    });
    return d;
  }
};

struct Terms {
  ERROR_HANDLER& eh;
  const W7KXXG_ARGS& a;
  std::vector<i8> cursor;  // a start cell per sparse row
  std::vector<wp> rv;      // a row of a structure inverse (by column)
  std::vector<i8> rc;      // its columns
  std::vector<wp> work_row;

  // Adds v at (e, c), c <= e; a sparse row continues from its cursor when
  // the cursor's column does not pass c, else from its head.  The cursor is
  // left on the cell that holds c: the insertion leaves its own position on
  // the cell after a new one, whose column passes the next column of an
  // ascending row, which would send every entry of a long row (a dense
  // structure inverse) back to its head.
  void enter(i8 e, i8 c, wp v) {
    if (e <= a.NEQD) {
      a.XSMD(packed(e, c)) += v;
      return;
    }
    const i8 r = e - a.NEQD;
    i8& cell = at(cursor, r);
    if (cell <= 0 || a.rows.IX(1, cell) > c) cell = r;
    // To the first cell whose column does not fall below c; a broken chain
    // is left to the insertion, which reports it.
    i8 k = cell;
    for (i8 steps = 0; a.rows.IX(1, k) < c && steps <= a.rows.LX; ++steps) {
      const i8 l = a.rows.IX(2, k);
      if (l < 1 || l > a.rows.LX) break;
      k = l;
    }
    cell = k;
    W7KLLI(eh, a.rows, cell, c, v);
    if (!eh.terminate) cell = k;
  }
  void restart(i8 e) {
    if (e > a.NEQD) at(cursor, e - a.NEQD) = e - a.NEQD;
  }
  // Heads of the equations of an empty block: column -1, link -2.
  void mark_empty(i8 e) {
    const i8 r = e - a.NEQD;
    a.rows.IX(1, r) = -1;
    a.rows.IX(2, r) = -2;
  }

  bool room(i8 size, i8 largest) {
    if (static_cast<i8>(rv.size()) >= size && static_cast<i8>(work_row.size()) >= largest) return true;
    const i8 nr = std::max<i8>(size, static_cast<i8>(rv.size()));
    const i8 nw = std::max<i8>(largest, static_cast<i8>(work_row.size()));
    if (!try_allocate_elements(rv, nr) || !try_allocate_elements(rc, nr + 1) ||
        !try_allocate_elements(work_row, nw)) {
      alloc_failure(eh, nr);
      return false;
    }
    return true;
  }

  STRUCTURE_PRODUCT product(i8 first, i8 G) const {
    return {.STRUC = a.STRUC,
            .r = first,
            .G = G,
            .structure_descriptors = a.structure_table,
            .parameter_descriptors = a.parameter_descriptors,
            .links = a.structure_store,
            .known = a.known,
            .work = a.work_record};
  }
  // Row r of the product of G structures from `first`, divided by `scale`.
  bool structure_row(i8 r, i8 first, i8 G, wp scale, SPARSE_ROW& row) {
    row = SPARSE_ROW{rv, rc};
    W7KXXR(eh, r, product(first, G), row, scale, 0, 0, 0, 0, work_row);
    return !eh.terminate;
  }
  wp value_of(i8 c) const { return rv[static_cast<std::size_t>(c - 1)]; }
  // The columns c <= limit of the row (the row lists them ascending).
  i8 cut(const SPARSE_ROW& row, i8 limit) const {
    i8 n = 0;
    while (n < row.count && rc[static_cast<std::size_t>(n)] <= limit) ++n;
    return n;
  }

  bool known_matrix(i8 id, i8 D, KnownRows& k) {
    k.values = resolve(a.known, id);
    k.e = k.values.e;
    if (k.e == nullptr) {
      EHT_ADD_MESSAGE(eh, {.message = "known matrix " + std::to_string(id) + " is not in the store",
                           .etype = ETYPE_INTERNAL});
      return false;
    }
    k.kind = k.e->storage;
    if (k.kind == 6) {
      EHT_ADD_MESSAGE(eh, {.message = "unhandled type with value 6", .etype = ETYPE_INTERNAL});
      return false;
    }
    k.n = k.e->nrow;
    k.extras = k.kind > 10 ? D : 0;
    return true;
  }

  void zero_diagonal_check(i8 e) {
    wp d = 0.0;
    if (e <= a.NEQD) {
      d = a.XSMD(packed(e, e));
    } else {
      i8 p = e - a.NEQD;
      for (i8 steps = 0; a.rows.IX(2, p) >= 1 && steps <= a.rows.LX; ++steps) p = a.rows.IX(2, p);
      d = a.rows.X(p);
    }
    if (d == 0.0)
      EHT_ADD_MESSAGE(eh, {.message = " Unexpected data when GRM diagonal element is ZERO", .etype = ETYPE_WARNING});
  }

  void scaled_identity(i8 o, i8 n, wp gamma) {
    if (gamma == 0.0) return;
    const wp g = 1.0 / gamma;
    for (i8 e = o + 1; e <= o + n; ++e) {
      if (e <= a.NEQD) {
        a.XSMD(packed(e, e)) += g;
        continue;
      }
      const i8 r = e - a.NEQD;
      if (a.rows.IX(2, r) == -1) {
        W7KLLD(eh, a.rows, r, e, g);
        if (eh.terminate) return;
      } else if (const i8 cell = LL_FIND_COLUMN(e, a.rows, a.NEQD); cell > 0) {
        a.rows.X(cell) += g;
      }
    }
  }

  // Every row of the whole product's inverse (scale 1), columns c <= r.
  void product_rows(i8 o, i8 s, i8 m, i8 size) {
    for (i8 r = 1; r <= size; ++r) {
      SPARSE_ROW row;
      if (!structure_row(r, s, m, 1.0, row)) return;
      restart(o + r);
      for (i8 k = 0; k < row.count; ++k) {
        const i8 c = at(rc, k);
        if (c > r) break;
        if (const wp x = value_of(c); x != 0.0) {
          enter(o + r, o + c, x);
          if (eh.terminate) return;
        }
      }
    }
  }

  void identity_last(i8 o, i8 s, i8 m, i8 t, i8 size) {
    const i8 D = a.STRUC(1, t), B = size / D;
    const wp scale = a.STRUC(4, t) > 1 ? stored_value(a.structure_store, a.structure_table(6, t), 2) : 1.0;
    for (i8 b = 1; b <= B; ++b) {
      SPARSE_ROW row;
      i8 n = 1;
      if (m == 1) {
        row = SPARSE_ROW{rv, rc};
        row.add(1, stored_value(a.structure_store, a.structure_table(6, s), 1));
      } else {
        if (!structure_row(b, s, 1, scale, row)) return;
        n = cut(row, b);
      }
      if (row.count == 0) {
        if (o + 1 > a.NEQD)
          for (i8 u = 1; u <= D; ++u) mark_empty(o + (b - 1) * D + u);
        continue;
      }
      for (i8 u = 1; u <= D; ++u) {
        const i8 e = o + (b - 1) * D + u;
        restart(e);
        for (i8 k = 0; k < n; ++k) {
          const i8 c = at(rc, k);
          enter(e, o + (c - 1) * D + u, value_of(c));
          if (eh.terminate) return;
        }
      }
    }
  }

  void known_last(i8 o, i8 s, i8 m, i8 t, i8 size) {
    const i8 D = a.STRUC(1, t);
    KnownRows K;
    if (!known_matrix(-a.STRUC(3, t), D, K)) return;
    if (D < K.n) EHT_ADD_MESSAGE(eh, {.message = "nrm/grm matrix is not the expected size", .etype = ETYPE_WARNING});
    if (m == 1) {
      const wp w = stored_value(a.structure_store, a.structure_table(6, s), 1);
      for (i8 u = 1; u <= D; ++u) {
        const i8 e = o + u;
        restart(e);
        if (u > K.n) {
          enter(e, e, w);
          if (eh.terminate) return;
          continue;
        }
        if (K.kind > 10) enter(e, 1, w * K.extra(u));
        K.row(u, [&](i8 v, wp x) {
          if (!eh.terminate) enter(e, o + v, w * x);
        });
        if (eh.terminate) return;
        if (a.zero_diagonal_check == 1 && K.diagonal(u) == 0.0) zero_diagonal_check(e);
      }
      return;
    }
    // The scale of the known matrix: the value its descriptor's third word names.
    const wp scale = a.STRUC(4, t) > 0 ? stored_value(a.structure_store, a.structure_table(3, t), 1) : 1.0;
    const i8 B = size / D;
    for (i8 b = 1; b <= B; ++b) {
      SPARSE_ROW row;
      if (!structure_row(b, s, 1, scale, row)) return;
      if (row.count == 0) {
        if (o + 1 > a.NEQD)
          for (i8 u = 1; u <= D; ++u) mark_empty(o + (b - 1) * D + u);
        continue;
      }
      const i8 n = cut(row, b);
      const i8 base = o + (b - 1) * D;
      for (i8 u = 1; u <= D; ++u) restart(base + u);
      if (K.kind > 10) {
        wp sum = 0.0;
        for (i8 k = 0; k < n; ++k) sum += value_of(at(rc, k));
        for (i8 u = 1; u <= D; ++u) enter(base + u, 1, K.extra(u) * sum);
        if (eh.terminate) return;
      }
      for (i8 k = 0; k < n; ++k) {
        const i8 c = at(rc, k);
        const wp g = value_of(c);
        if (g == 0.0) continue;
        const i8 cbase = o + (c - 1) * D;
        for (i8 u = 1; u <= D; ++u) {
          if (u > K.n) {
            enter(base + u, cbase + u, g);
          } else {
            K.row(u, [&](i8 v, wp x) {
              if (eh.terminate) return;
              enter(base + u, cbase + v, g * x);
              if (c != b && v < u && !eh.terminate) enter(base + v, cbase + u, g * x);
            });
          }
          if (eh.terminate) return;
        }
      }
    }
  }

  void parametric_last(i8 o, i8 s, i8 m, i8 t, i8 size) {
    const i8 d1 = a.STRUC(1, s), R = size / d1;
    const i8 c1 = a.STRUC(3, s);
    if (m != 2 || d1 <= R || c1 > 0) {
      product_rows(o, s, m, size);
      return;
    }
    // The first structure's own variance enters the inverse as its
    // reciprocal: the value of the inverse's record (the sixth field), as
    // the other paths divide by the variance.
    const wp h = a.STRUC(2, s) == 1 ? stored_value(a.structure_store, a.structure_table(6, s), 1) : 1.0;
    KnownRows K;
    if (c1 < 0 && !known_matrix(-c1, d1, K)) return;
    for (i8 r = 1; r <= R; ++r) {
      SPARSE_ROW row;
      if (!structure_row(r, t, 1, 1.0, row)) return;
      if (row.count == 1 && value_of(at(rc, 0)) == 0.0) continue;
      if (row.count == 0) {
        if (o + 1 > a.NEQD)
          for (i8 i = 1; i <= d1; ++i) mark_empty(o + (i - 1) * R + r);
        continue;
      }
      const i8 n_lower = cut(row, r);
      for (i8 i = 1; i <= d1; ++i) {
        const i8 e = o + (i - 1) * R + r;
        restart(e);
        if (c1 == 0 || i > K.n) {
          for (i8 k = 0; k < n_lower; ++k) {
            const i8 c = at(rc, k);
            enter(e, o + (i - 1) * R + c, h * value_of(c));
            if (eh.terminate) return;
          }
          continue;
        }
        K.row(i, [&](i8 j, wp x) {
          for (i8 k = 0; k < row.count && !eh.terminate; ++k) {
            const i8 c = at(rc, k);
            const i8 col = o + (j - 1) * R + c;
            if (col > e) break;
            enter(e, col, h * value_of(c) * x);
          }
        });
        if (eh.terminate) return;
      }
    }
  }

  void structured(i8 o, i8 code) {
    const i8 m = code / 10000, s = code % 10000, t = s + m - 1;
    i8 size = 1, largest = 1;
    for (i8 k = s; k <= t; ++k) {
      size *= a.STRUC(1, k);
      largest = std::max(largest, a.STRUC(1, k));
    }
    if (!room(size, largest)) return;
    for (i8 e = std::max(o + 1, a.NEQD + 1); e <= o + size; ++e) {
      start_row(eh, a.rows, e - a.NEQD, e);
      if (eh.terminate) return;
    }
    const auto xfa = [&](i8 x, i8 nest) {
      const i8 d = a.STRUC(1, x), k = a.STRUC(6, x);
      const wp* params = a.GAMMAS.data() + (a.STRUC(4, x) - a.GAMMAS.lbound());
      const i8 D1 = nest == 1 ? d : size / d, D2 = nest == 1 ? size / d : d;
      W7KXXF(eh, a.rows, a.NEQD, a.NEQ, o, params, nest, k, D1, D2, d - k, a.xfa_flag);
    };
    if (a.STRUC(3, s) == 15 && a.STRUC(7, s) > 0) {
      xfa(s, 1);
    } else if (a.STRUC(3, t) == 15) {
      xfa(t, 2);
    }
    if (eh.terminate) return;
    const auto correlation = [](i8 c) { return c >= 1 && c <= 5; };
    const bool known_product = m >= 2 && a.STRUC(3, t) < 0;
    const bool correlated = m >= 2 && (correlation(a.STRUC(3, s)) || correlation(a.STRUC(3, t)));
    if (m >= 3 || (correlated && !known_product)) {
      product_rows(o, s, m, size);
    } else if (a.STRUC(3, t) == 0) {
      identity_last(o, s, m, t, size);
    } else if (a.STRUC(3, t) < 0) {
      known_last(o, s, m, t, size);
    } else {
      parametric_last(o, s, m, t, size);
    }
  }
};

}  // namespace

void W7KXXG(ERROR_HANDLER& eh, const W7KXXG_ARGS& a) {
  MIV_ROUTINE(eh, "W7KXXG");
  Terms w{eh, a, {}, {}, {}, {}};
  if (!try_allocate_elements(w.cursor, a.NEQ - a.NEQD + 1)) {
    alloc_failure(eh, a.NEQ);
    return;
  }
  // First equation of each term: the response is equation 1.
  std::vector<i8> offset;
  if (!try_allocate_elements(offset, a.T + 1)) {
    alloc_failure(eh, a.T);
    return;
  }
  i8 o = 1;
  for (i8 f = 1; f <= a.T; ++f) {
    at(offset, f) = o;
    o += std::max<i8>(a.term_sizes(f), 0);
  }
  for (i8 f = a.T; f >= 1; --f) {
    const i8 code = a.codes(f);
    const i8 mark = a.group_marks(f);
    if (code <= 0 || (mark > 0 && mark != a.group)) continue;
    if (code <= 10000) {
      w.scaled_identity(at(offset, f), a.term_sizes(f), a.GAMMAS(code));
    } else {
      w.structured(at(offset, f), code);
    }
    if (eh.terminate) return;
  }
}

void SPARSE_ROWS_TO_PACKED(const fvector<wp>& source, const SPARSE_MTX_LLIST& rows, fvector<wp>& dest, i8 m, i8 n) {
  for (i8 k = 1; k <= m * (m + 1) / 2; ++k) dest(k) = source(k);
  for (i8 i = m + 1; i <= n; ++i) {
    const i8 base = i * (i - 1) / 2;
    for (i8 c = 1; c <= i; ++c) dest(base + c) = 0.0;
    const i8 h = i - m;
    if (rows.IX(2, h) < 1) continue;
    for (i8 p = rows.IX(2, h); p >= 1; p = rows.IX(2, p)) dest(base + rows.IX(1, p)) = rows.X(p);
  }
}

}  // namespace miv
