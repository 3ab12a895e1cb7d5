// Score matrices and trace steps over direct products, and score entries from them: W7KSCE, W7KSCA, W7KSCB

#include "engine/scores/score_steps.hpp"

#include <algorithm>
#include <functional>
#include <numeric>
#include <utility>

#include "model/structure_evaluation/structure_rows.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {

namespace {

// Weighted sums over the inverse coefficient matrix are formed here and turned into score entries.
// COMPONENT_COLUMNS reads the matrix of one direct product component column by column, weight_of
// wraps it as a lookup, and partial_trace multiplies such lookups over the stored lower triangle
// cells of a term. W7KSCA sums everything into one number, while W7KSCB and W7KSCF keep the
// indices of one component and so leave a packed matrix S. W7KSCM can then transform such a
// matrix, and W7KSCE reads one to add to the scores, moving the caller's running position and
// parameter along. After a fetch that returns false the columns are incomplete, so the callers
// return at once.
inline std::size_t z(i8 i) { return static_cast<std::size_t>(i); }

std::span<i8, 3> second_triple(fmatrix<i8>& records, i8 column) {
  return std::span<i8, 3>(records.column(column) + 3, 3);
}

}  // namespace

// All columns of one component matrix as W7KVRW supplies them, each with its
// listed positions in ascending order.
struct COMPONENT_COLUMNS {
  i8 n = 0;
  // Column c occupies the 0-based places start[c-1] up to but not including start[c] of pos and
  // val, while pos itself holds 1-based positions. Columns with two and one listed entries give
  // start = 0, 2, 3.
  std::vector<i8> start, pos;
  std::vector<wp> val;

  // Asks W7KVRW for columns 1 to n in turn, passing m - 1 as the running index. On termination it
  // returns false with start shorter than n + 1, so find and at must not be used then.
  bool fetch(ERROR_HANDLER& eh, const SCORE_STRUCTURES& s, i8 column, std::span<i8, 3> record, i8 selector) {
    n = s.STRUC(1, column);
    start.assign(1, 0);
    pos.clear();
    val.clear();
    std::vector<wp> d(z(n), 0.0);
    std::vector<i8> cols(z(n + 1), 0), work;
    const std::span<const i8> desc(s.STRUC.column(column), z(s.STRUC.rows()));
    std::vector<std::pair<i8, wp>> entries;
    for (i8 m = 1; m <= n; ++m) {
      // Values come back scattered, the one for position p in d[p-1]. Clearing keeps a value of
      // the previous column from showing up under this one.
      std::fill(d.begin(), d.end(), 0.0);
      SPARSE_ROW row{d, cols};
      i8 k = m - 1;
      W7KVRW(eh, row, k, n, record, desc, s.structures, selector, s.STRUC(3, column), s.known, work);
      if (eh.terminate) return false;
      entries.clear();
      for (i8 l = 0; l < row.count; ++l) entries.emplace_back(cols[z(l)], d[z(cols[z(l)] - 1)]);
      // find does a binary search within the column, which would miss entries if the positions
      // were not ascending.
      std::sort(entries.begin(), entries.end());
      for (const auto& [p, v] : entries) {
        pos.push_back(p);
        val.push_back(v);
      }
      start.push_back(static_cast<i8>(pos.size()));
    }
    return true;
  }
  // Entry r of column c: its place in pos/val, or -1 when not listed.
  i8 find(i8 r, i8 c) const {
    // The end of column c is the start of column c + 1, which is why start carries one element
    // more than there are columns.
    const auto b = pos.begin() + start[z(c - 1)], e = pos.begin() + start[z(c)];
    const auto it = std::lower_bound(b, e, r);
    return it != e && *it == r ? static_cast<i8>(it - pos.begin()) : -1;
  }
  wp at(i8 r, i8 c) const {
    const i8 k = find(r, c);
    return k < 0 ? 0.0 : val[z(k)];
  }
};

namespace {

using WEIGHT = std::function<wp(i8, i8)>;

// One component of a term's direct product: its order and, unless it is the
// kept component, the weight of a pair of its indices.
struct FACTOR {
  i8 order = 1;
  WEIGHT weight;  // empty for the kept component
};

// S (packed, order of the kept factor or 1) += the sum over every pair of the
// term's equations (r, c) of prod_m weight_m(r_m, c_m) C^-1(r, c), placed at
// the kept indices (r_k, c_k): one pass over the stored lower-triangle cells
// of the term's rows, each cell standing for itself and its mirror.
void partial_trace(const std::vector<FACTOR>& factors, i8 offset, const INVERSE_BLOCKS& inv, std::span<wp> S,
                   const std::function<bool(i8, i8)>& allowed = {}) {
  // With no kept factor, u and v stay 1 and the whole sum lands in S[0]. S is added to and not
  // cleared, so the caller supplies the starting values.
  const i8 ns = static_cast<i8>(factors.size());
  i8 kept = -1, N = 1;
  for (i8 m = 0; m < ns; ++m) {
    N *= factors[z(m)].order;
    if (!factors[z(m)].weight) kept = m;
  }
  std::vector<i8> stride(z(ns), 1);
  // The last component varies fastest. Orders 2 and 3 give strides 3 and 1, so equation 5 of the
  // term has q = 4 and splits into indices 2 and 2.
  for (i8 m = ns - 2; m >= 0; --m) stride[z(m)] = stride[z(m + 1)] * factors[z(m + 1)].order;
  std::vector<i8> ir(z(ns)), ic(z(ns));
  const auto split = [&](i8 e, std::vector<i8>& idx) {
    i8 q = e - 1;
    for (i8 m = 0; m < ns; ++m) {
      idx[z(m)] = q / stride[z(m)] + 1;
      q %= stride[z(m)];
    }
  };
  // Equation R of the term is offset + 1 + R overall. Cells in columns before this one couple the
  // term with earlier equations and are skipped.
  const i8 first = offset + 2;
  const auto cell = [&](i8 R, i8 col, wp x) {
    if (x == 0.0 || col < first) return;
    const i8 C = col - offset - 1;
    split(C, ic);
    wp w = 1.0;
    for (i8 m = 0; m < ns && w != 0.0; ++m)
      if (m != kept) w *= factors[z(m)].weight(ir[z(m)], ic[z(m)]);
    if (w == 0.0) return;
    const i8 u = kept >= 0 ? ir[z(kept)] : 1, v = kept >= 0 ? ic[z(kept)] : 1;
    if (allowed && !allowed(u, v)) return;
    // The mirror of an off-diagonal cell falls on the same diagonal element when u equals v, hence
    // the factor 2. When u and v differ, the packed position already folds (u, v) and (v, u) into
    // one element, so the cell counts once. This relies on symmetric weights.
    S[z(PACKED_LOWER_POSITION(u, v) - 1)] += w * x * (u == v && C != R ? 2.0 : 1.0);
  };
  // The first equation decides for the whole term, so a term is read either entirely from the
  // dense triangle or entirely from the sparse rows.
  const bool dense = first <= inv.NDENSE;
  for (i8 R = 1; R <= N; ++R) {
    const i8 eq = offset + 1 + R;
    split(R, ir);
    if (dense) {
      for (i8 col = first; col <= eq; ++col) cell(R, col, inv.dense(PACKED_LOWER_POSITION(eq, col)));
    } else {
      const i8 lo = inv.pointers(eq - 1), hi = inv.pointers(eq);
      // Columns fall as the position rises, so walking backwards visits them in ascending order
      // and the first one past the diagonal ends the row.
      for (i8 k = hi; k > lo; --k) {
        const i8 col = inv.sparse.IX(1, k);
        if (col > eq) break;
        cell(R, col, inv.sparse.X(k));
      }
    }
  }
}

// The lookup keeps a reference, so the columns must outlive it and must not move. The callers size
// their vectors before taking any.
WEIGHT weight_of(const COMPONENT_COLUMNS& c) {
  return [&c](i8 r, i8 q) { return c.at(r, q); };
}

}  // namespace

// The index only moves forward between resets, so wanted has to ascend from call to call. With
// list 2, 5 and count 2, wanted 1, 2, 3, 5, 6 returns 0, 1, 0, 1, -1, and the index ends at 3.
i8 NEXT_STORED_COLUMN(i8 wanted, std::span<const i8> list, i8 count, i8& index) {
  if (wanted == 1) index = 1;
  while (index <= count && list[z(index - 1)] < wanted) ++index;
  if (index > count) return -1;
  if (list[z(index - 1)] != wanted) return 0;
  index = std::min(index + 1, count);
  return 1;
}

// The hint never moves forward, so calls that share it must ask for ascending Q, which matches
// columns that fall with the position. A hint of 0 adds nothing.
void ADD_TO_SPARSE_CELL(std::span<wp> acc, const SPARSE_MTX_LLIST& cells, i8& hint, i8 Q, wp value) {
  while (hint > 1 && cells.IX(1, hint) < Q) --hint;
  if (hint >= 1 && cells.IX(1, hint) == Q) acc[z(hint - 1)] += value;
}

wp W7KSCA(ERROR_HANDLER& eh, i8 f, i8 ns, i8 offset, i8 first, std::span<i8, 3> derivative, i8 selector,
          const SCORE_STRUCTURES& s, const INVERSE_BLOCKS& c) {
  MIV_ROUTINE(eh, "W7KSCA");
  std::vector<COMPONENT_COLUMNS> cols(z(ns));
  std::vector<FACTOR> factors(z(ns));
  for (i8 j = 1; j <= ns; ++j) {
    const i8 col = first + j - 1;
    // Component f alone takes the caller's derivative record and selector; the others are read
    // through their second triple with selector 0.
    const bool ok = j == f ? cols[z(j - 1)].fetch(eh, s, col, derivative, selector)
                           : cols[z(j - 1)].fetch(eh, s, col, second_triple(s.structure_records, col), 0);
    if (!ok) return 0.0;
    factors[z(j - 1)] = {s.STRUC(1, col), weight_of(cols[z(j - 1)])};
  }
  wp t = 0.0;
  partial_trace(factors, offset, c, std::span<wp>(&t, 1));
  return 0.5 * t;
}

void W7KSCB(ERROR_HANDLER& eh, i8 f, i8 ns, i8 offset, fvector<wp>& S, i8 first, const SCORE_STRUCTURES& s,
            const INVERSE_BLOCKS& c) {
  MIV_ROUTINE(eh, "W7KSCB");
  const i8 nf = s.STRUC(1, first + f - 1);
  S.release();
  std::vector<wp> fresh;
  // S is already released here, so a failed allocation leaves it without elements. Order 3 needs 6
  // packed elements.
  if (!try_allocate_elements(fresh, nf * (nf + 1) / 2)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = nf * (nf + 1) / 2});
    return;
  }
  S.adopt(std::move(fresh), 1);
  std::vector<COMPONENT_COLUMNS> cols(z(ns));
  std::vector<FACTOR> factors(z(ns));
  for (i8 j = 1; j <= ns; ++j) {
    const i8 col = first + j - 1;
    // Code 9 needs no pattern of its own, so nothing is fetched and the empty weight marks the
    // component as kept.
    if (j == f && s.STRUC(3, col) == 9) {
      factors[z(j - 1)] = {nf, {}};
      continue;
    }
    if (!cols[z(j - 1)].fetch(eh, s, col, second_triple(s.structure_records, col), 0)) return;
    // For other codes f is still the kept component. Its fetched columns serve only as the pattern
    // below, never as weights.
    factors[z(j - 1)] = {s.STRUC(1, col), j == f ? WEIGHT{} : weight_of(cols[z(j - 1)])};
  }
  std::function<bool(i8, i8)> allowed;
  if (s.STRUC(3, first + f - 1) != 9) {
    const COMPONENT_COLUMNS& own = cols[z(f - 1)];
    // This tests whether the pair is listed, not its value, so a listed zero is still formed.
    // Either index can be the larger one when f is not the first component.
    allowed = [&own](i8 l, i8 k) { return own.find(k, l) >= 0; };
  }
  partial_trace(factors, offset, c, S.span(), allowed);
}

namespace {

// The rows of a known matrix's inverse by storage kind, identity rows beyond
// its order.
struct KNOWN_ROWS {
  const AINV_MTX* e = nullptr;
  i8 kind = 0, offset = 0, order = 0;
  wp value(i8 k) const { return e->AINV(e->AINV.lbound() + offset + k - 1); }
  wp operator()(i8 i, i8 j) const {
    // With order 3, (4, 4) gives 1 and (4, 2) gives 0.
    if (i > order || j > order) return i == j ? 1.0 : 0.0;
    const i8 hi = std::max(i, j), lo = std::min(i, j);
    if (kind == storage_diagonal) return i == j ? value(i) : 0.0;
    if (kind == storage_dense) return value(hi * (hi - 1) / 2 + lo);
    // sparse: row starts, then the column numbers row by row
    const i8* L = e->LAINV.data();
    const i8 nnz = e->LAINV.size() - order;
    const i8 b = L[hi - 1], t = hi < order ? L[hi] : nnz;
    const i8* cols = L + order;
    const i8* it = std::lower_bound(cols + b, cols + t, lo);
    return it != cols + t && *it == lo ? value(static_cast<i8>(it - cols) + 1) : 0.0;
  }
};

}  // namespace

void W7KSCF(ERROR_HANDLER& eh, i8 p, i8 a, i8 nK, i8 c, i8 offset, std::span<wp> S, wp& z_scale, i8 k_column,
            i8 a_code, const SCORE_STRUCTURES& s, const INVERSE_BLOCKS& inv) {
  MIV_ROUTINE(eh, "W7KSCF");
  // Clearing comes before the checks, so an error return leaves S at zero.
  std::fill(S.begin(), S.begin() + a * c * (a * c + 1) / 2, 0.0);
  KNOWN_ROWS known;
  COMPONENT_COLUMNS kcols;
  WEIGHT weight;
  if (p < 0) {
    i8 target = 0;
    if (AMTXS_RESOLVE_ID(s.known, -p, target) == 0) {
      EHT_ADD_MESSAGE(eh, {.message = "unknown storage type when forming G scores", .etype = ETYPE_INTERNAL,
                           .iv = 3124});
      return;
    }
    known.e = &s.known.entry(target);
    // Storage above 10 is the same kind as the number less 10, with nrow values ahead of the
    // matrix that the offset skips.
    known.kind = known.e->storage > 10 ? known.e->storage - 10 : known.e->storage;
    known.offset = known.e->storage > 10 ? known.e->nrow : 0;
    known.order = known.e->nrow;
    if (known.kind != storage_sparse && known.kind != storage_diagonal && known.kind != storage_dense) {
      EHT_ADD_MESSAGE(eh, {.message = "unknown storage type when forming G scores", .etype = ETYPE_INTERNAL,
                           .iv = 3124});
      return;
    }
    if (nK < known.order) {
      EHT_ADD_MESSAGE(eh, {.message = "GRM/NRM matrix does not match structure dimension!", .etype = ETYPE_ERROR,
                           .terminate = true});
      return;
    }
    weight = [&known](i8 i, i8 j) { return known(i, j); };
  } else if (p == 0) {
    const wp zz = z_scale;
    weight = [zz](i8 i, i8 j) { return i == j ? zz : 0.0; };
  } else {
    if (!kcols.fetch(eh, s, k_column, second_triple(s.structure_records, k_column), 0)) return;
    weight = weight_of(kcols);
  }
  // The order of the factors must follow the order of the equations, A before K and K before B.
  // Only one factor can be kept, so c has to be 1 when a exceeds 1.
  std::vector<FACTOR> factors;
  if (a > 1) factors.push_back({a, {}});
  factors.push_back({nK, weight});
  if (a <= 1) factors.push_back({c, {}});
  std::function<bool(i8, i8)> allowed;
  const bool sparse_term = offset + 2 > inv.NDENSE;
  // W7KSCE reads only diagonal elements of S for codes 0 and 8.
  if (c == 1 && sparse_term && p < 0 && (a_code == 0 || a_code == 8)) allowed = [](i8 u, i8 v) { return u == v; };
  if (a <= 1 && c <= 1) factors.erase(factors.end() - 1);  // nothing kept: a 1 x 1 sum
  partial_trace(factors, offset, inv, S, allowed);
}

void W7KSCM(ERROR_HANDLER& eh, std::span<const wp> S, i8 n, std::span<i8, 3> record, i8 column,
            const SCORE_STRUCTURES& s, wp& t, std::span<wp> T) {
  MIV_ROUTINE(eh, "W7KSCM");
  COMPONENT_COLUMNS M;
  if (!M.fetch(eh, s, column, record, 0)) return;
  std::vector<wp> v;
  if (!try_allocate_elements(v, n)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n});
    return;
  }
  const auto Sx = [&](i8 i, i8 j) { return S[z(PACKED_LOWER_POSITION(i, j) - 1)]; };
  // t restarts at zero, but T is added to, so the caller clears T if it wants the product alone.
  // Neither is touched when the fetch or the allocation fails.
  t = 0.0;
  for (i8 i = 1; i <= n; ++i) {
    // v = S M_i
    for (i8 m = 1; m <= n; ++m) {
      wp sum = 0.0;
      for (i8 k = M.start[z(i - 1)]; k < M.start[z(i)]; ++k) sum += Sx(m, M.pos[z(k)]) * M.val[z(k)];
      v[z(m - 1)] = sum;
    }
    // v is column i of S M, so its element i is the diagonal term of the trace.
    t += v[z(i - 1)];
    for (i8 j = 1; j <= i; ++j) {
      wp sum = 0.0;
      for (i8 k = M.start[z(j - 1)]; k < M.start[z(j)]; ++k) sum += v[z(M.pos[z(k)] - 1)] * M.val[z(k)];
      T[z(PACKED_LOWER_POSITION(i, j) - 1)] += sum;
    }
  }
  // With n = 3, T(2,2) = 0 and T(3,3) not 0, T(3,2) takes S(3,2), while T(2,1) keeps its value.
  for (i8 j = 1; j <= n; ++j) {
    if (T[z(j * (j + 1) / 2 - 1)] != 0.0) continue;
    for (i8 k = j + 1; k <= n; ++k)
      if (T[z(k * (k + 1) / 2 - 1)] != 0.0) T[z(PACKED_LOWER_POSITION(k, j) - 1)] = Sx(k, j);
  }
}

void W7KSCE(ERROR_HANDLER& eh, const W7KSCE_ARGS& x, const SCORE_STRUCTURES& s) {
  MIV_ROUTINE(eh, "W7KSCE");
  if (x.position < 1) return;
  const i8 n = x.n, k = x.k, code = x.code;
  const i8 od = std::max<i8>(s.STRUC(15, k), 1);
  const auto S = [&](i8 i, i8 j) -> wp& { return x.S[z(PACKED_LOWER_POSITION(i, j) - 1)]; };
  const auto L = [&](i8 g) { return x.LOGDET_DERIVATIVES(g); };
  // Adds v to the score of parameter g and advances the running positions.
  const auto add = [&](i8 g, wp v) {
    // A parameter mapped to no score is skipped, yet the running positions still advance, so later
    // parameters stay aligned.
    if (const i8 p = x.PARAMETER_MAP(1, g); p >= 1 && p <= x.SCORES.size()) x.SCORES(p) += v;
    ++x.position;
    ++x.parameter;
  };
  // Only the lower right half of S is scored, without a log-determinant term. For n = 4, code 9
  // visits (3,3), (4,3), (4,4) and code 8 visits (3,3), (4,4).
  if (od == 2 && (code == 9 || code == 8)) {
    const i8 h = n / 2;
    for (i8 i = h + 1; i <= n; ++i)
      for (i8 j = code == 9 ? h + 1 : i; j <= i; ++j) add(x.parameter, S(i, j));
    return;
  }
  const wp half_N = 0.5 * static_cast<wp>(x.N);
  if (code == 9) {
    for (i8 kk = 1; kk <= n * (n + 1) / 2; ++kk) add(x.parameter, x.S[z(kk - 1)] - half_N * L(x.parameter));
    return;
  }
  if (code == 8) {
    for (i8 i = 1; i <= n; ++i) add(x.parameter, S(i, i) - half_N * L(x.parameter));
    return;
  }
  if (code == 0) {
    wp tr = 0.0;
    for (i8 i = 1; i <= n; ++i) tr += S(i, i);
    add(x.parameter, tr - half_N * L(x.parameter));
    return;
  }
  // Sum over the lower triangle of the columns of M (first `cols` of them)
  // of M_ij S_ij.
  const auto lower_sum = [&](const COMPONENT_COLUMNS& M, i8 cols) {
    // Because the diagonal of S arrives halved, the lower triangle alone gives half the trace of M
    // S for symmetric M.
    wp P = 0.0;
    for (i8 i = 1; i <= cols; ++i)
      for (i8 q = M.start[z(i - 1)]; q < M.start[z(i)]; ++q)
        if (const i8 j = M.pos[z(q)]; j <= i && M.val[z(q)] != 0.0) P += M.val[z(q)] * S(i, j);
    return P;
  };
  if (code < 0) {
    const i8 comp = x.other;
    if (s.STRUC(1, comp) != n && s.STRUC(3, comp) != code) {
      EHT_ADD_MESSAGE(eh, {.message = "out of kilter", .etype = ETYPE_INTERNAL});
      return;
    }
    if (s.STRUC(2, comp) < 1) return;
    COMPONENT_COLUMNS K;
    if (!K.fetch(eh, s, comp, second_triple(s.structure_records, comp), 0)) return;
    wp b = 0.0;
    i8 target = 0, offset = 0;
    if (AMTXS_RESOLVE_ID(s.structures, s.structure_records(6, k), target, &offset) != 0) {
      const AINV_MTX& e = s.structures.entry(target);
      b = e.AINV(e.AINV.lbound() + offset);
    }
    // The score goes straight to the partner's parameter, and the running positions do not move.
    // With n = 2, N = 3, b = 2 and P = 10 it adds (-3 + 5) / 2 = 1.
    const wp P = lower_sum(K, s.STRUC(1, comp));
    if (const i8 p = x.PARAMETER_MAP(1, s.STRUC(4, comp)); p >= 1 && p <= x.SCORES.size())
      x.SCORES(p) += (-0.5 * static_cast<wp>(n) * static_cast<wp>(x.N) + P / b) / b;
    return;
  }
  if (x.mode < 2) {
    // A component that names itself is paired with the next column, and the bound check covers k
    // being the last one. This step has to run before S is rearranged below, since it sums over
    // the full order.
    const i8 partner = x.other == k ? k + 1 : x.other;
    if (partner >= 1 && partner <= s.STRUC.cubound() && s.STRUC(1, partner) == x.N && s.STRUC(2, partner) == 1) {
      COMPONENT_COLUMNS M;
      if (!M.fetch(eh, s, k, second_triple(s.structure_records, k), 0)) return;
      const wp P = lower_sum(M, s.STRUC(1, k));
      if (const i8 p = x.PARAMETER_MAP(1, s.STRUC(4, partner)); p >= 1 && p <= x.SCORES.size())
        x.SCORES(p) += (-0.5 * static_cast<wp>(x.N) * static_cast<wp>(n) + P / x.sigma) / x.sigma;
    }
  }
  if (od == 2) {
    // The lower right half moves to the upper left before its rows are cleared. For n = 4, S(3,3),
    // S(4,3), S(4,4) become S(1,1), S(2,1), S(2,2). The caller's S is overwritten.
    const i8 h = n / 2;
    for (i8 i = 1; i <= h; ++i)
      for (i8 j = 1; j <= i; ++j) S(i, j) = S(i + h, j + h);
    for (i8 i = h + 1; i <= n; ++i)
      for (i8 j = 1; j <= i; ++j) S(i, j) = 0.0;
  }
  for (i8 q = 1; q <= s.STRUC(2, k); ++q) {
    // Parameters up to STRUC(5, k) use selector 0 and later ones count from 1. With STRUC(5, k) =
    // 2, q = 3 gives 1, or -1 in mode 4.
    i8 selector = std::max<i8>(q - s.STRUC(5, k), 0);
    if (x.mode >= 4) selector = -selector;
    const i8 g = x.parameter;
    COMPONENT_COLUMNS D;
    // Mode 1 reads words 1 to 3 of the parameter record and mode 4 reads words 4 to 6.
    if (!D.fetch(eh, s, k, std::span<i8, 3>(s.parameter_records.column(g) + (x.mode - 1), 3), selector)) return;
    const wp P = lower_sum(D, s.STRUC(1, k) / od);
    add(g, P / x.sigma - half_N * L(g));
  }
}

void SCORE_TRACE_TERM(std::span<const wp> S, i8 N, i8 n, const AINV_MTXS& structures, std::span<const i8, 3> record,
                      wp& score, wp s) {
  // b stays 0 when the id does not resolve, which leaves only the -N s / 2 part. With b = 2, trace
  // 3, N = 4 and s = 1 the score grows by 0.5 (12 - 4) = 4.
  wp b = 0.0;
  i8 target = 0, offset = 0;
  if (AMTXS_RESOLVE_ID(structures, record[2], target, &offset) != 0) {
    const AINV_MTX& e = structures.entry(target);
    b = e.AINV(e.AINV.lbound() + offset);
  }
  wp tr = 0.0;
  for (i8 i = 1; i <= n; ++i) tr += S[z(i * (i + 1) / 2 - 1)];
  score += 0.5 * (b * b * tr - static_cast<wp>(N) * s);
}

}  // namespace miv
