// Scores of the residual (R) parameters: W7KSCR, W7KSCR_UNI, W7KSCR_MULT, W7KSCR_UNI_SCORES

#include "engine/scores/r_scores.hpp"

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "core/base/alloc_point.hpp"

#include "engine/equations/r_structure_rows.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {

namespace {

inline std::size_t z(i8 i) { return static_cast<std::size_t>(i); }

constexpr wp kMissing = -1e-37;

// How many holders ahead record_weighted_trace asks for a record's row.
constexpr i8 kHolderLookahead = 4;

// Positions first ... last of record r's design row (first: the response).
struct Row {
  i8 first = 0, last = 0;
};
Row design_row(const DESIGN_ROWS& d, i8 r) {
  Row w;
  w.first = d.record_row(r) + 1;
  w.last = w.first;
  while (w.last + 1 <= d.eqn.ubound() && d.eqn(w.last + 1) > d.eqn(w.last)) ++w.last;
  return w;
}

// A product x K(Q) that falls on sparse row L of the accumulator M (left
// uninitialised by its stores, which write every product they hold).
struct CELL_PRODUCT {
  i8 L, Q;
  wp v;
};

// Room for n products in `v` without clearing it first; false when the
// memory cannot be had.
bool reserve_products(std::vector<CELL_PRODUCT>& v, i8 n) {
  if (static_cast<i8>(v.capacity()) >= n) return true;
  if (!allocation_permitted(static_cast<std::size_t>(n) * sizeof(CELL_PRODUCT))) return false;
  try {
    v.reserve(static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

// C(a, b), a >= b, of the inverse coefficient matrix (0 when not stored).
wp inverse_at(const INVERSE_BLOCKS& c, i8 a, i8 b) {
  if (a <= c.NDENSE) return c.dense(PACKED_LOWER_POSITION(a, b));
  for (i8 k = c.pointers(a); k > c.pointers(a - 1); --k) {
    const i8 col = c.sparse.IX(1, k);
    if (col == b) return c.sparse.X(k);
    if (col > b) break;
  }
  return 0.0;
}

wp known_value(const AINV_MTXS& known, i8 id, i8 k) {
  i8 target = 0, offset = 0;
  if (AMTXS_RESOLVE_ID(known, id, target, &offset) == 0) return 1.0;
  const AINV_MTX& e = known.entry(target);
  return e.AINV(e.AINV.lbound() + offset + k - 1);
}

// The ascending equation list of a block (unit) with its coefficients, and
// V = C x on the listed equations.
struct BlockList {
  std::vector<i8> eq;
  std::vector<wp> coef;
  void clear() {
    eq.clear();
    coef.clear();
  }
  // Sets the coefficient of e (inserted in order when absent, V(e) = 0).
  void set(i8 e, wp x, std::vector<wp>& V) {
    const auto it = std::lower_bound(eq.begin(), eq.end(), e);
    const auto k = it - eq.begin();
    if (it == eq.end() || *it != e) {
      eq.insert(it, e);
      coef.insert(coef.begin() + k, 0.0);
      V[z(e - 1)] = 0.0;
    }
    coef[z(k)] = x;
  }
  void reset(std::vector<wp>& V) {
    for (std::size_t k = 0; k < eq.size(); ++k) {
      coef[k] = 0.0;
      V[z(eq[k] - 1)] = 0.0;
    }
  }
  void multiply(const INVERSE_BLOCKS& c, std::vector<wp>& V) const {
    for (std::size_t i = 0; i < eq.size(); ++i)
      for (std::size_t k = 0; k <= i; ++k) {
        const wp cik = inverse_at(c, eq[i], eq[k]);
        V[z(eq[k] - 1)] += cik * coef[i];
        if (k != i) V[z(eq[i] - 1)] += cik * coef[k];
      }
  }
};

// S = 1/2 tr(C M) for a section whose records carry their own weights (no
// general R structure): M(L, Q) = sum over records of w x_L x_Q, x a
// record's design row, L after its response and Q up to L (the response
// included).  The dense block of M is summed record by record;
// each sparse row L of M is summed from the records that hold L, in record
// order, into K at its columns, then met with row L of C in one walk along
// its stored columns (falling from the diagonal).  Every cell so adds its
// record products in record order and S takes the cells in row order, by
// falling column within a row -- as a list of all products ordered by row
// and column would, without keeping one.  Columns the row of C does not store
// are dropped; rows whose diagonal in C is 0 take no part.  K holds NEQ zeros
// and is left so; M is overwritten; row_end has NEQ + 2 entries.  Each holder
// keeps the design cell where its record holds L, so the cell is not searched
// for again (a row's equations ascend: that cell is the record's only one of L).
bool record_weighted_trace(ERROR_HANDLER& eh, const W7KSCR_ARGS& x, i8 o, i8 nrec, i8 cls, wp f1, wp f2,
                           const std::vector<i8>& sparse_rows, std::vector<wp>& K, std::vector<wp>& M,
                           std::vector<i8>& row_end, wp& S) {
  const INVERSE_BLOCKS& C = x.inverse;
  const i8 neq = x.NEQ, nd = C.NDENSE;
  // The records that hold each sparse equation after their response, counted
  // first so that the list is filled in place: holders[row_end(L - 1) ...
  // row_end(L) - 1] for equation L once filled.
  std::fill(row_end.begin(), row_end.end(), 0);
  i8 entries = 0;
  for (i8 r = 1; r <= nrec; ++r) {
    const Row w = design_row(x.design, o + r);
    for (i8 k = w.first + 1; k <= w.last; ++k)
      if (const i8 L = x.design.eqn(k); L > nd) {
        ++row_end[z(L + 1)];
        ++entries;
      }
  }
  // A record holds sparse equation L at design cell `at`; its row starts at
  // cell `head` (its response) and it weighs `weight`: kept with the holder,
  // so that the records, met out of order, are read once each.
  struct Holder {
    i8 head, at;
    wp weight;
  };
  std::vector<Holder> holders;
  std::vector<i8> touched;
  std::vector<unsigned char> seen;
  if (!try_allocate_elements(holders, std::max<i8>(entries, 1)) || !try_allocate_elements(touched, neq) ||
      !try_allocate_elements(seen, neq + 1)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = std::max(entries, neq)});
    return false;
  }
  for (i8 e = 1; e <= neq + 1; ++e) row_end[z(e)] += row_end[z(e - 1)];
  std::fill(M.begin(), M.end(), 0.0);
  for (i8 r = 1; r <= nrec; ++r) {
    const wp weight = cls == -1 ? f1 : known_value(x.structures.known, cls, r) * f2;
    const Row w = design_row(x.design, o + r);
    for (i8 k = w.first + 1; k <= w.last; ++k) {
      const i8 L = x.design.eqn(k);
      if (L > nd) {
        holders[z(row_end[z(L)]++)] = {w.first, k, weight};
        continue;
      }
      const wp xv = x.design.coef(k);
      for (i8 q = w.first; q <= k; ++q)
        M[z(PACKED_LOWER_POSITION(L, x.design.eqn(q)) - 1)] += xv * (x.design.coef(q) * weight);
    }
  }
  S = 0.0;
  for (i8 r = 2; r <= nd; ++r)
    for (i8 c = 1; c <= r; ++c) {
      const i8 k = PACKED_LOWER_POSITION(r, c);
      S += (c == r ? 0.5 : 1.0) * C.dense(k) * M[z(k - 1)];
    }
  for (const i8 L : sparse_rows) {
    const i8 lo = C.pointers(L - 1) + 1, hi = C.pointers(L);
    const i8 first = row_end[z(L - 1)], last = row_end[z(L)];
    if (first == last || C.sparse.X(lo) == 0.0) continue;
    i8 nt = 0;
    for (i8 t = first; t < last; ++t) {
      // The holders' records lie scattered over the design rows: the rows of
      // those a few places on are asked for while this one is summed.
      if (t + kHolderLookahead < last) {
        const Holder& next = holders[z(t + kHolderLookahead)];
        __builtin_prefetch(&x.design.eqn(next.head));
        __builtin_prefetch(&x.design.eqn(next.at));
        __builtin_prefetch(&x.design.coef(next.head));
        __builtin_prefetch(&x.design.coef(next.at));
      }
      const auto [head, at, weight] = holders[z(t)];
      const wp xv = x.design.coef(at);
      for (i8 q = head; q <= at; ++q) {
        const i8 Q = x.design.eqn(q);
        if (seen[z(Q)] == 0) {
          seen[z(Q)] = 1;
          touched[z(nt++)] = Q;
        }
        K[z(Q - 1)] += xv * (x.design.coef(q) * weight);
      }
    }
    for (i8 k = lo; k <= hi; ++k)
      if (const i8 Q = C.sparse.IX(1, k); seen[z(Q)] != 0) S += (k == lo ? 0.5 : 1.0) * C.sparse.X(k) * K[z(Q - 1)];
    for (i8 t = 0; t < nt; ++t) {
      seen[z(touched[z(t)])] = 0;
      K[z(touched[z(t)] - 1)] = 0.0;
    }
  }
  return true;
}

// The two-dimensional route of section i.
void two_dimensional(ERROR_HANDLER& eh, const W7KSCR_ARGS& x, i8 P, i8 g_s, i8 o, i8 nrec, wp sigma2) {
  const fmatrix<i8>& STRUC = x.structures.STRUC;
  const i8 nb = STRUC(1, P + 1);
  const auto takes_part = [&](i8 e) { return e >= 2 && e <= x.NEQ && x.equation_status(1, e) >= 0; };
  i8 s1 = nb * (nb + 1) / 2, s2 = 0, in_block = 0;
  for (i8 r = 1; r <= nrec; ++r) {
    if (nb == 1 || r % nb == 1) in_block = 0;
    const Row w = design_row(x.design, o + r);
    for (i8 k = w.first + 1; k <= w.last; ++k)
      if (takes_part(x.design.eqn(k))) {
        s1 = std::max(s1, x.design.eqn(k));
        ++in_block;
      }
    s2 = std::max(s2, in_block);
  }
  std::vector<wp> V, E;
  if (!try_allocate_elements(V, s1) || !try_allocate_elements(E, nb * (nb + 1) / 2)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = std::max(s1, s2)});
    return;
  }
  BlockList list;
  list.eq.reserve(z(s2));
  list.coef.reserve(z(s2));
  const auto weight = [&](i8 t) { return x.WEIGHTS_ID > 0 ? known_value(x.structures.known, x.WEIGHTS_ID, t) : 1.0; };
  i8 f = 1;
  for (i8 r = 1; r <= nrec; ++r) {
    if (nb == 1 || r % nb == 1) {
      f = r;
      list.clear();
    } else {
      list.reset(V);
    }
    const Row w = design_row(x.design, o + r);
    for (i8 k = w.first + 1; k <= w.last; ++k)
      if (const i8 e = x.design.eqn(k); takes_part(e)) list.set(e, x.design.coef(k) * weight(r), V);
    list.multiply(x.inverse, V);
    for (i8 t = f; t <= r; ++t) {
      const Row wt = design_row(x.design, o + t);
      wp sum = 0.0;
      for (i8 k = wt.first + 1; k <= wt.last; ++k)
        if (const i8 e = x.design.eqn(k); takes_part(e)) sum += V[z(e - 1)] * x.design.coef(k) * weight(t);
      E[z(PACKED_LOWER_POSITION(r - f + 1, t - f + 1) - 1)] += sum;
    }
  }
  std::fill(V.begin(), V.begin() + nb * (nb + 1) / 2, 0.0);
  wp s = 0.0;
  W7KSCM(eh, E, nb, std::span<i8, 3>(x.structures.structure_records.column(P + 1) + 3, 3), P + 1, x.structures, s,
         std::span<wp>(V.data(), z(nb * (nb + 1) / 2)));
  if (eh.terminate) return;
  const i8 m = std::max(nrec + x.RECORD_ADJUSTMENT, nrec);
  if (const i8 ps = x.PARAMETER_MAP(1, g_s); ps >= 1 && ps <= x.SCORES.size())
    x.SCORES(ps) += (s / sigma2 - static_cast<wp>(m)) * 0.5 / sigma2;
  const i8 g0 = STRUC(4, P + 1);
  if (g0 == 0) return;
  for (i8 i = 1; i <= nb; ++i) V[z(i * (i + 1) / 2 - 1)] *= 0.5;
  i8 position = x.PARAMETER_MAP(1, g0), parameter = g0;
  W7KSCE(eh, {.code = STRUC(3, P + 1), .N = m / nb, .n = nb, .PARAMETER_MAP = x.PARAMETER_MAP, .SCORES = x.SCORES,
              .k = P + 1, .other = P + 1, .sigma = sigma2, .mode = 1, .LOGDET_DERIVATIVES = x.LOGDET_DERIVATIVES,
              .position = position, .parameter = parameter, .S = std::span<wp>(V.data(), z(nb * (nb + 1) / 2))},
         x.structures);
}

}  // namespace

void W7KSCR_UNI_SCORES(ERROR_HANDLER& eh, const W7KSCR_ARGS& x, i8 i, i8 P, i8 g_s, i8 o, i8 nrec, wp sigma2,
                       fvector<i8>& marks) {
  MIV_ROUTINE(eh, "W7KSCR_UNI_SCORES");
  const fmatrix<i8>& STRUC = x.structures.STRUC;
  const INVERSE_BLOCKS& C = x.inverse;
  i8 cls = 0;
  wp f1 = 0.0, f2 = 0.0;
  GET_WT_INFO_UNI(eh, x.NSPAT, STRUC, x.structures.known, P, sigma2, x.GAMMAS, cls, f1, f2, true);
  if (eh.terminate) return;
  const i8 neq = x.NEQ, nd = C.NDENSE;
  // The list, the weighted row (vals, cols) and work_row serve only the
  // products of a general R structure (general_trace).
  const bool general = cls == -3;
  fvector<i8> list;
  if (general) REALLOCATE_INTEGER_I8B_1D(eh, list, {.new_size = std::max<i8>(2 * nrec, 1)});
  std::vector<wp> K, M, vals, work_row;
  // A general R structure: the products on sparse rows of one parameter, then
  // the same ordered by row; row_end(L) the end of row L's products (counting
  // sort by row).  Both are sized once for the section and serve every
  // parameter.  Other sections need neither (record_weighted_trace).
  std::vector<CELL_PRODUCT> products;
  std::unique_ptr<CELL_PRODUCT[]> by_row;
  i8 by_row_size = 0;
  std::vector<i8> row_end;
  std::vector<i8> cols;
  i8 largest = 1;
  for (i8 u = 1; u <= x.NSPAT; ++u) largest = std::max(largest, STRUC(1, P + u - 1));
  if (eh.terminate || !try_allocate_elements(K, neq) || !try_allocate_elements(row_end, neq + 2) ||
      !try_allocate_elements(M, nd * (nd + 1) / 2) ||
      (general && (!try_allocate_elements(vals, nrec) || !try_allocate_elements(cols, nrec + 1) ||
                   !try_allocate_elements(work_row, largest)))) {
    if (!eh.terminate) EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = std::max(neq, nrec)});
    return;
  }
  // The section's equations; its sparse ones listed at the front of marks.
  for (i8 r = 1; r <= nrec; ++r) {
    const Row w = design_row(x.design, o + r);
    for (i8 k = w.first; k <= w.last; ++k) marks(x.design.eqn(k)) = -i;
  }
  i8 ns = 0;
  for (i8 e = nd + 1; e <= neq; ++e)
    if (marks(e) == -i) marks(++ns) = e;
  const std::vector<i8> sparse_rows(marks.data(), marks.data() + ns);

  std::vector<i8> record_work;
  const STRUCTURE_PRODUCT product{.STRUC = STRUC, .r = P, .G = x.NSPAT,
                                  .structure_descriptors = x.structures.structure_records,
                                  .parameter_descriptors = x.structures.parameter_records,
                                  .links = x.structures.structures, .known = x.structures.known,
                                  .work = record_work};
  const bool single_fixed = x.NSPAT * x.NSECT == 1 && sigma2 == 1.0 && STRUC(4, 1) >= 1 &&
                            STRUC(4, 1) <= x.NGAMMA && x.CONSTRAINT_CODES(STRUC(4, 1)) >= 5;
  const auto excluded_code = [](i8 c) { return c == 4 || c > 5; };
  if (general) {
    // Room for the products of a general R structure: the pairs of the
    // section's design rows (a record of m entries gives at most
    // (m - 1)(m + 2) / 2 products; more make the list grow).
    i8 bound = 0;
    for (i8 r = 1; r <= nrec; ++r) {
      const Row w = design_row(x.design, o + r);
      const i8 m = w.last - w.first + 1;
      bound += (m - 1) * (m + 2) / 2;
    }
    if (!reserve_products(products, std::max<i8>(bound, 1024))) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = bound});
      return;
    }
  }
  const auto keep_product = [&](i8 L, i8 Q, wp v) -> bool {
    if (products.size() == products.capacity() &&
        !reserve_products(products, 2 * static_cast<i8>(products.size()) + 1024)) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = 2 * static_cast<i8>(products.size()) + 1024});
      return false;
    }
    products.push_back({L, Q, v});
    return true;
  };
  i8 count = 0;  // entries of the list
  const auto append = [&](i8 e) -> bool {
    if (count + 1 > list.size()) {
      REALLOCATE_INTEGER_I8B_1D(eh, list, {.new_size = 2 * list.size() + 2, .keep = true});
      if (eh.terminate) return false;
    }
    list(++count) = e;
    return true;
  };
  // S = 1/2 tr(C M) of parameter (u, j) of a general R structure: the
  // weighted design rows come from W7KXXR record by record, and their
  // products on sparse rows are kept in a list, ordered by row before summing.
  const auto general_trace = [&](i8 u, i8 j, wp& S) -> bool {
    std::fill(M.begin(), M.end(), 0.0);
    for (i8 r = 1; r <= nrec; ++r) {
      const Row w = design_row(x.design, o + r);
      count = 0;
      SPARSE_ROW row{vals, cols};
      W7KXXR(eh, r, product, row, sigma2, u, j, x.WEIGHTS_ID, 0, work_row);
      if (eh.terminate) return false;
      const i8 n = row.count;
      if (n == 0) continue;
      const bool dense_build = n > 1 && n >= neq / 100;
      for (i8 q = 0; q < n; ++q) {
        const i8 p = cols[z(q)];
        const wp a = vals[z(p - 1)];
        const Row wp_ = design_row(x.design, o + p);
        for (i8 k = wp_.first + 1; k <= wp_.last; ++k) {
          const i8 e = x.design.eqn(k);
          if (!dense_build && K[z(e - 1)] == 0.0) {
            // merged into the sorted list
            i8 at = count;
            if (!append(e)) return false;
            while (at >= 1 && list(at) > e) {
              list(at + 1) = list(at);
              --at;
            }
            if (at >= 1 && list(at) == e) {  // already listed with a value that cancelled to 0
              for (i8 s = at + 1; s < count; ++s) list(s) = list(s + 1);
              --count;
            } else {
              list(at + 1) = e;
            }
          }
          K[z(e - 1)] += x.design.coef(k) * a;
        }
      }
      if (dense_build) {
        count = 0;
        for (i8 e = 1; e <= neq; ++e)
          if (K[z(e - 1)] != 0.0 && !append(e)) return false;
      }
      // M(L, Q) += x K(Q) for the record's entries L after the response.
      for (i8 k = w.first + 1; k <= w.last; ++k) {
        const i8 L = x.design.eqn(k);
        const wp xv = x.design.coef(k);
        for (i8 q = 1; q <= count && list(q) <= L; ++q) {
          const i8 Q = list(q);
          const wp v = xv * K[z(Q - 1)];
          if (L > nd) {
            if (!keep_product(L, Q, v)) return false;
          } else {
            M[z(PACKED_LOWER_POSITION(L, Q) - 1)] += v;
          }
        }
      }
      for (i8 q = 1; q <= count; ++q) K[z(list(q) - 1)] = 0.0;
    }
    // S = 1/2 tr(C M): dense rows 2 ... NDENSE (the pair (2, 1) included),
    // then the section's sparse rows.  M's sparse rows are the products
    // ordered by row and, within a row, by falling column (in record order
    // within a column), so that one walk along the row's stored columns
    // (falling from its diagonal) sums each cell's products; products at a
    // column the row does not store are dropped.
    S = 0.0;
    for (i8 r = 2; r <= nd; ++r)
      for (i8 c = 1; c <= r; ++c) {
        const i8 k = PACKED_LOWER_POSITION(r, c);
        S += (c == r ? 0.5 : 1.0) * C.dense(k) * M[z(k - 1)];
      }
    const i8 nproducts = static_cast<i8>(products.size());
    if (by_row_size < nproducts) {
      const i8 want = static_cast<i8>(products.capacity());
      by_row.reset();
      if (allocation_permitted(static_cast<std::size_t>(want) * sizeof(CELL_PRODUCT)))
        by_row.reset(new (std::nothrow) CELL_PRODUCT[static_cast<std::size_t>(want)]);
      if (by_row == nullptr) {
        EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = want});
        return false;
      }
      by_row_size = want;
    }
    std::fill(row_end.begin(), row_end.end(), 0);
    for (i8 t = 0; t < nproducts; ++t) ++row_end[z(products[z(t)].L + 1)];
    for (i8 e = 1; e <= neq + 1; ++e) row_end[z(e)] += row_end[z(e - 1)];
    for (i8 t = 0; t < nproducts; ++t) by_row[z(row_end[z(products[z(t)].L)]++)] = products[z(t)];
    products.clear();
    for (const i8 L : sparse_rows) {
      const i8 lo = C.pointers(L - 1) + 1, hi = C.pointers(L);
      CELL_PRODUCT* const first = by_row.get() + row_end[z(L - 1)];
      CELL_PRODUCT* const last = by_row.get() + row_end[z(L)];
      if (C.sparse.X(lo) == 0.0 || first == last) continue;
      std::stable_sort(first, last, [](const CELL_PRODUCT& a, const CELL_PRODUCT& b) { return a.Q > b.Q; });
      i8 k = lo;
      for (auto it = first; it != last;) {
        const i8 Q = it->Q;
        wp sum = 0.0;
        for (; it != last && it->Q == Q; ++it) sum += it->v;
        while (k <= hi && C.sparse.IX(1, k) > Q) ++k;
        if (k > hi) break;
        if (C.sparse.IX(1, k) == Q) S += (k == lo ? 0.5 : 1.0) * C.sparse.X(k) * sum;
      }
    }
    return true;
  };
  bool have_weighted_trace = false;
  wp weighted_trace = 0.0;
  for (i8 u = 0; u <= x.NSPAT; ++u) {
    const i8 H = P + u - 1;
    if (u == 0 && excluded_code(x.CONSTRAINT_CODES(g_s))) continue;
    if (u >= 1 && STRUC(4, H) == 0) continue;
    const i8 jmax = u == 0 ? 1 : STRUC(2, H);
    for (i8 j = 0; j < jmax; ++j) {
      if (single_fixed) continue;
      if (j > 0 && excluded_code(x.CONSTRAINT_CODES(STRUC(4, H) + j))) continue;
      wp S = 0.0;
      if (cls != -3) {
        // The records' weights do not depend on the parameter: one trace
        // serves them all.
        if (!have_weighted_trace) {
          if (!record_weighted_trace(eh, x, o, nrec, cls, f1, f2, sparse_rows, K, M, row_end, weighted_trace))
            return;
          have_weighted_trace = true;
        }
        S = weighted_trace;
      } else if (!general_trace(u, j, S)) {
        return;
      }
      if (u >= 1) {
        const i8 N = x.PARAMETER_MAP(1, STRUC(4, H) + j);
        if (N < 1 || N > x.SCORES.size()) continue;
        const i8 gp = x.PARAMETER_MAP(2, N);
        if (cls <= 0 || STRUC(4, H) <= 0) {
          x.SCORES(N) += S - 0.5 * static_cast<wp>(x.RECORD_ADJUSTMENT + nrec) * x.LOGDET_DERIVATIVES(gp) /
                                 static_cast<wp>(STRUC(1, H));
        } else {
          x.SCORES(N) += S / x.GAMMAS(STRUC(4, H)) - 0.5 * x.LOGDET_DERIVATIVES(gp);
        }
      } else {
        if (cls == -1 && STRUC(4, P) > 0) S *= x.GAMMAS(STRUC(4, P));
        if (const i8 ps = x.PARAMETER_MAP(1, g_s); ps >= 1 && ps <= x.SCORES.size())
          x.SCORES(ps) += (S - 0.5 * static_cast<wp>(nrec)) / sigma2;
      }
    }
  }
}

void W7KSCR_UNI(ERROR_HANDLER& eh, const W7KSCR_ARGS& x) {
  MIV_ROUTINE(eh, "W7KSCR_UNI");
  fvector<i8> marks;
  {
    std::vector<i8> v;
    if (!try_allocate_elements(v, x.NEQ)) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = x.NEQ});
      return;
    }
    marks.adopt(std::move(v), 1);
  }
  const fmatrix<i8>& STRUC = x.structures.STRUC;
  i8 o = 0;
  for (i8 i = 1; i <= x.NSECT; ++i) {
    const i8 nrec = x.NRSECT(1, i), g_s = x.NRSECT(2, i), P = x.NRSECT(3, i);
    const wp sigma2 = x.GAMMAS(g_s);
    if (x.NSPAT == 2 && STRUC(2, P) == 0 && STRUC(3, P) == 0 && STRUC(1, P) > STRUC(1, P + 1)) {
      two_dimensional(eh, x, P, g_s, o, nrec, sigma2);
    } else {
      W7KSCR_UNI_SCORES(eh, x, i, P, g_s, o, nrec, sigma2, marks);
    }
    if (eh.terminate) return;
    o += nrec;
  }
}

void W7KSCR_MULT(ERROR_HANDLER& eh, const W7KSCR_ARGS& x) {
  MIV_ROUTINE(eh, "W7KSCR_MULT");
  const fmatrix<i8>& STRUC = x.structures.STRUC;
  const i8 nt = std::max<i8>(x.NTRT, 1), T = nt * (nt + 1) / 2;
  const auto takes_part = [&](i8 e) { return e >= 2 && e <= x.NEQ && x.equation_status(1, e) >= 0; };
  // Sizes over all sections.
  i8 u = 0, h = 0, in_unit = 0, total_records = 0;
  for (i8 s = 1; s <= x.NSECT; ++s) total_records += x.NRSECT(1, s);
  for (i8 R = 1; R <= total_records; ++R) {
    if ((R - 1) % nt == 0) in_unit = 0;
    const Row w = design_row(x.design, R);
    for (i8 k = w.first + 1; k <= w.last; ++k)
      if (takes_part(x.design.eqn(k))) {
        h = std::max(h, x.design.eqn(k));
        ++in_unit;
      }
    u = std::max(u, in_unit);
  }
  std::vector<wp> V, E;
  if (!try_allocate_elements(V, std::max({x.NEQ, h, T})) || !try_allocate_elements(E, x.NECODE * T)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail});
    return;
  }
  BlockList list;
  list.eq.reserve(z(u));
  list.coef.reserve(z(u));
  const auto missing = [&](i8 R) {
    const Row w = design_row(x.design, R);
    return w.last == w.first || x.design.coef(w.first) == kMissing;
  };

  // First pass: the pattern matrices E_q.  The weighting is decided afresh
  // for every section.
  i8 o = 0;
  for (i8 s = 1; s <= x.NSECT; ++s) {
    const i8 nrec = x.NRSECT(1, s), P = x.NRSECT(3, s);
    const wp sigma2 = x.GAMMAS(x.NRSECT(2, s));
    wp w0 = 1.0;
    if (sigma2 != 1.0) w0 /= sigma2;
    // A known diagonal matrix over the section's units holds one value per
    // unit of the section, counted from the section's first unit.
    bool unit_weights = false;
    if (STRUC(3, P) < 0) {
      i8 target = 0;
      unit_weights = AMTXS_RESOLVE_ID(x.structures.known, -STRUC(3, P), target) != 0 &&
                     x.structures.known.entry(target).storage == storage_diagonal;
    }
    if (STRUC(4, P) == 1) w0 /= x.GAMMAS(1);
    const bool weighted = STRUC(3, P) < 0 || sigma2 != 1.0 || x.WEIGHTS_ID > 0 || STRUC(4, P) == 1;
    for (i8 r = 1; r <= nrec; ++r) {
      const i8 R = o + r, unit = (R - 1) / nt + 1, a = (R - 1) % nt + 1;
      if (a == 1) {
        list.clear();
      } else {
        list.reset(V);
      }
      if (missing(R)) continue;
      const Row w = design_row(x.design, R);
      for (i8 k = w.first + 1; k <= w.last; ++k)
        if (const i8 e = x.design.eqn(k); takes_part(e)) list.set(e, x.design.coef(k), V);
      list.multiply(x.inverse, V);
      if (weighted) {
        wp f = w0;
        if (unit_weights) {
          f *= known_value(x.structures.known, -STRUC(3, P), (r - 1) / nt + 1);
        } else if (x.WEIGHTS_ID > 0) {
          const wp d = known_value(x.structures.known, x.WEIGHTS_ID, R);
          f *= d * d;
        }
        for (const i8 e : list.eq) V[z(e - 1)] *= f;
      }
      const i8 q = x.UNIT_PATTERN(unit);
      for (i8 t = R - a + 1; t <= R; ++t) {
        if (missing(t)) continue;
        const i8 b = (t - 1) % nt + 1;
        const Row wt = design_row(x.design, t);
        wp sum = 0.0;
        for (i8 k = wt.first + 1; k <= wt.last; ++k)
          if (const i8 e = x.design.eqn(k); takes_part(e)) sum += V[z(e - 1)] * x.design.coef(k);
        E[z((q - 1) * T + PACKED_LOWER_POSITION(a, b) - 1)] += sum;
      }
    }
    o += nrec;
  }

  // Second pass: the patterns of each section in order.
  i8 q = 1;
  for (i8 s = 1; s <= x.NSECT; ++s) {
    const i8 P = x.NRSECT(3, s), nrec = x.NRSECT(1, s);
    const wp sigma2 = x.GAMMAS(x.NRSECT(2, s));
    const i8 g0 = STRUC(4, P + 1);
    std::vector<wp> W(z(T), 0.0);
    wp total = 0.0;
    while (q <= x.NECODE && x.PATTERN_TABLE != nullptr && (*x.PATTERN_TABLE)(2, q) / 100000000 == P + 1) {
      wp sq = 0.0;
      W7KSCM(eh, std::span<const wp>(E.data() + (q - 1) * T, z(T)), nt,
             std::span<i8, 3>(x.PATTERN_TABLE->column(q) + 2, 3), P + 1, x.structures, sq, W);
      if (eh.terminate) return;
      total += sq;
      ++q;
    }
    for (i8 i = 1; i <= nt; ++i) W[z(i * (i + 1) / 2 - 1)] *= 0.5;
    if (g0 >= 1) {
      const i8 p0 = x.PARAMETER_MAP(1, g0);
      for (i8 k = 0; k < T && p0 >= 1; ++k)
        if (p0 + k <= x.SCORES.size()) x.SCORES(p0 + k) += (W[z(k)] - 0.5 * x.LOGDET_DERIVATIVES(g0 + k)) / sigma2;
    }
    const wp N = x.DF_OFFSET != 0.0 ? x.DF_OFFSET + static_cast<wp>(nt) * x.DF_FACTOR : static_cast<wp>(nrec);
    if (const i8 ps = x.PARAMETER_MAP(1, x.NRSECT(2, s)); ps >= 1 && ps <= x.SCORES.size())
      x.SCORES(ps) += 0.5 * (total - N) / sigma2;
  }
}

void W7KSCR(ERROR_HANDLER& eh, const W7KSCR_ARGS& x) {
  MIV_ROUTINE(eh, "W7KSCR");
  if (x.NECODE <= 0) {
    W7KSCR_UNI(eh, x);
  } else {
    W7KSCR_MULT(eh, x);
  }
}

}  // namespace miv
