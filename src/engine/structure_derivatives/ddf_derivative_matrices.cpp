// Derivative matrices for denominator df: W7KKAD

#include "engine/structure_derivatives/ddf_derivative_matrices.hpp"

#include <cblas.h>

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "engine/equations/linked_row_lists.hpp"
#include "engine/structure_derivatives/parameter_working_variables.hpp"
#include "engine/structure_derivatives/working_variable_arrays.hpp"

namespace miv {

namespace {

// Builds columns of DOTD as packed cross products over the dense equations, one per variance
// parameter taking part, and on request adds to column 0 a weighted sum over pairs of parameters.
// Kad::run copies the sparse equations into linked rows and eliminates them from the packed
// triangle, so blocks read from it afterwards have the sparse part absorbed. Terms, then residual
// sections, multiply their blocks by derivative matrices and record in table_ where each result
// lies. The pair sums read those records, so they must come last. A failed growth or W7KWVP call
// returns false up the chain and ends the run.
inline std::size_t z(i8 i) { return static_cast<std::size_t>(i); }

// The state of one call.
class Kad {
 public:
  Kad(ERROR_HANDLER& eh, const W7KKAD_ARGS& x) : eh_(eh), x_(x) {}

  void run();

 private:
  ERROR_HANDLER& eh_;
  const W7KKAD_ARGS& x_;
  std::vector<i8> inv_;       // position of each equation
  std::vector<i8> hints_;     // a node of each sparse row at or before its last column
  i8 lx_ = 0;                 // nodes in use
  fmatrix<i8> table_;         // 3 x n: offset, count, result block (-1: from the packed copy)
  // Set to 1 for at most one entry, that of the scale parameter, when no term or section has
  // claimed its column.
  std::vector<char> residual_;
  // table_ keeps start indices into this vector rather than pointers, because each resize may move
  // the storage.
  std::vector<wp> results_;   // result blocks, NEQD values per equation of their entry

  wp& A(i8 i, i8 j) const {
    // Either index order is accepted: A(3, 5) is read as row 5, column 3, at 5 * 4 / 2 + 3 = 13.
    if (i < j) std::swap(i, j);
    return x_.a(i * (i - 1) / 2 + j);
  }
  std::span<wp> column(i8 theta) const {
    return {x_.DOTD.column(theta), z(x_.NDOTD)};
  }
  // The column of DOTD of parameter g; below 1 when it has none.
  i8 column_of(i8 g) const {
    const i8 s = x_.scale_position;
    // When parameter 1 sits at the scale position, all positions move down by one. With n = 4,
    // position 3 then gives column 2, and position 6 gives 5, which exceeds n and becomes 0.
    const bool shift = s >= 1 && s <= x_.parameter_list.cubound() && x_.parameter_list(2, s) == 1;
    const i8 theta = x_.parameter_list(1, g) - (shift ? 1 : 0);
    return theta <= x_.n ? theta : 0;
  }
  bool grow(i8 size) {
    GROWLL(eh_, x_.nodes, lx_, x_.capacity, size);
    return !eh_.terminate;
  }
  // Blocks of equations e = offset + 1 ... offset + count into `X` (NEQD
  // values each, the response entry 0).
  void blocks(i8 offset, i8 count, std::vector<wp>& X) const {
    const i8 d = x_.NEQD;
    X.assign(z(d * count), 0.0);
    for (i8 k = 1; k <= count; ++k)
      for (i8 i = 2; i <= d; ++i) X[z(d * (k - 1) + i - 1)] = A(offset + k, i);
  }

  bool sparse_rows();
  bool eliminate();
  bool product(i8 offset, i8 s0, i8 m, bool section, wp gamma);
  bool apply(i8 l, std::vector<wp>& Y, std::vector<wp>& T, i8 A_l, i8 B_l);
  bool section_scale(i8 offset, i8 s0, i8 m, i8 theta);
  std::span<const wp> entry_block(i8 i, std::vector<wp>& scratch) const;
  void pairs();

  std::vector<i8> orders_;
  std::vector<i8> after_;
  std::vector<i8> before_;
};

bool Kad::sparse_rows() {
  const i8 d = x_.NEQD, N = x_.NEQ;
  for (i8 k = d + 1; k <= N; ++k) {
    const i8 p = x_.equations(2, k);
    if (p < 1 || x_.equations(1, p) <= 0) continue;
    // Equation p adds at most p - 1 cells to its own row and fewer than p mirrored ones, so 2p
    // free nodes are enough for the whole inner loop.
    if (x_.capacity < lx_ + 2 * p && !grow(lx_ + 2 * N + 2000)) return false;
    const i8 head = k - d;
    i8 h = head;
    for (i8 j = 2; j <= p; ++j) {
      const wp c = A(p, j);
      if (c == 0.0) continue;
      LINKED_ROW_ADD(x_.nodes, lx_, h, head, j, c);
      // The packed triangle holds each coupling once, so it is mirrored into the row of the other
      // equation when that one is sparse too. Rows go by position less NEQD, columns by equation
      // number.
      if (j > d && j < p && inv_[z(j - 1)] > d) {
        const i8 row = inv_[z(j - 1)] - d;
        LINKED_ROW_ADD(x_.nodes, lx_, hints_[z(row - 1)], row, p, c);
      }
    }
  }
  for (i8 p = N + 1; p <= x_.r; ++p) {
    if (x_.capacity < lx_ + N && !grow(lx_ + N * (N / 2 + 2))) return false;
    // Rows above NEQ have no linked row of their own. Their couplings are stored from the sparse
    // side as columns p > NEQ, which lets the elimination update the data rows of the triangle as
    // well.
    for (i8 j = d + 1; j <= N; ++j) {
      const wp c = A(p, j);
      if (c == 0.0 || inv_[z(j - 1)] <= d) continue;
      const i8 row = inv_[z(j - 1)] - d;
      LINKED_ROW_ADD(x_.nodes, lx_, hints_[z(row - 1)], row, p, c);
    }
  }
  return true;
}

// Absorbs the sparse positions from the last to the first. Position q subtracts the outer product
// of its row, divided by the pivot, from the packed triangle, then passes multiples of the row to
// the sparse positions it is coupled with. The descending order matters: a row must have received
// its updates from later positions before it is used.
bool Kad::eliminate() {
  const i8 d = x_.NEQD, N = x_.NEQ;
  std::vector<i8> cs;
  std::vector<wp> vs;
  for (i8 q = N; q > d; --q) {
    const i8 lo = x_.pointers(q - 1), hi = x_.pointers(q);
    if (hi <= lo) continue;
    const wp piv = x_.factor.X(lo + 1);
    // A position with no cells or a zero pivot is passed over, which also avoids a division by
    // zero.
    if (piv == 0.0) continue;
    cs.clear();
    vs.clear();
    if (x_.nodes(q - d).column != 0)
      for (i8 k = q - d; k != 0; k = x_.nodes(k).link) {
        cs.push_back(x_.nodes(k).column);
        vs.push_back(x_.nodes(k).value);
      }
    const i8 L = static_cast<i8>(cs.size());
    if (L == 0) continue;
    // Columns must ascend along the row so that cs[m2] <= cm stays in the lower triangle. With
    // columns 2 and 5, values 3 and 4 and pivot 2, a(2,2) loses 4.5, a(5,2) loses 6 and a(5,5)
    // loses 8.
    for (i8 m = 0; m < L; ++m) {
      const i8 cm = cs[z(m)];
      const wp f = vs[z(m)] / piv;
      wp* row = &x_.a(cm * (cm - 1) / 2);
      for (i8 m2 = 0; m2 <= m; ++m2) row[cs[z(m2)]] -= vs[z(m2)] * f;
    }
    for (i8 e = hi; e >= lo + 2; --e) {
      const i8 t = x_.factor.IX(1, e);
      // Only positions above NEQD have a linked row to receive the update.
      if (t <= d) continue;
      if (x_.capacity < lx_ + std::max(N, L) &&
          !grow(std::max({3 * x_.capacity / 2, lx_ + 4 * N, lx_ + L})))
        return false;
      const wp f = -x_.factor.X(e) / piv;
      const i8 head = t - d;
      i8 h = head;
      for (i8 m = 0; m < L; ++m) LINKED_ROW_ADD(x_.nodes, lx_, h, head, cs[z(m)], vs[z(m)] * f);
    }
  }
  return true;
}

// Y becomes Y times component l, read as (NEQD A_l) x n_l x B_l; T is
// scratch.  The derivative of a direct product with respect to a parameter
// of one component holds the other components themselves (words 1-3 of their
// descriptors), not their inverses.
bool Kad::apply(i8 l, std::vector<wp>& Y, std::vector<wp>& T, i8 A_l, i8 B_l) {
  const i8 n_l = x_.STRUC(1, l);
  T.assign(Y.size(), 0.0);
  W7KWVP(eh_, Y, x_.NEQD * A_l, n_l, B_l, T, std::span<i8, 3>(x_.structure_records.column(l), 3),
         std::span<const i8>(x_.STRUC.column(l), z(x_.STRUC.rows())), x_.structures, n_l - x_.STRUC(5, l), 0,
         x_.known, 0.0);
  if (eh_.terminate) return false;
  // The product is formed in T and swapped back, so the caller finds it in Y and can chain further
  // components.
  Y.swap(T);
  return true;
}

// The parameters of the m components s0 ... s0 + m - 1 of a term (or of a
// section, with its residual scale gamma) whose equations follow `offset`.
bool Kad::product(i8 offset, i8 s0, i8 m, bool section, wp gamma) {
  const i8 d = x_.NEQD;
  orders_.assign(z(m), 0);
  before_.assign(z(m), 1);
  after_.assign(z(m), 1);
  i8 P = 1;
  for (i8 k = 0; k < m; ++k) {
    orders_[z(k)] = x_.STRUC(1, s0 + k);
    P *= orders_[z(k)];
  }
  // Products of the orders before and after each component place it in the direct product, with
  // the last component varying fastest. Orders 2, 3, 4 give before_ = 1, 2, 6 and after_ = 12, 4,
  // 1.
  for (i8 k = 1; k < m; ++k) before_[z(k)] = before_[z(k - 1)] * orders_[z(k - 1)];
  for (i8 k = m - 2; k >= 0; --k) after_[z(k)] = after_[z(k + 1)] * orders_[z(k + 1)];
  // Components that are applied to the others' parameters.
  const auto applied = [&](i8 k) {
    // A section applies the components that have parameters; a term applies those with a non-zero
    // model code.
    return section ? x_.STRUC(2, s0 + k) > 0 : x_.STRUC(3, s0 + k) != 0;
  };
  i8 K = 0;
  for (i8 k = 0; k < m; ++k) K += applied(k) ? 1 : 0;

  for (i8 e = offset + 1; e <= offset + P; ++e) A(e, 1) = 0.0;
  std::vector<wp> X, Y, T;
  blocks(offset, P, X);
  for (i8 k = 0; k < m; ++k) {
    const i8 sk = s0 + k;
    if (x_.STRUC(2, sk) <= 0) continue;
    // Each component restarts from the unmultiplied block, since its own matrix must be replaced
    // by the derivative while the others are applied as they are.
    Y = X;
    if (K > 1)
      for (i8 l = 0; l < m; ++l)
        if (l != k && applied(l) && !apply(s0 + l, Y, T, after_[z(l)], before_[z(l)])) return false;
    for (i8 a = 1; a <= x_.STRUC(2, sk); ++a) {
      const i8 g = x_.STRUC(4, sk) + a - 1;
      // Parameters with constraint code 4, or 6 and above, get no column and leave their table
      // entry unset.
      const i8 code = x_.constraint_codes(g);
      if (code == 4 || code >= 6) continue;
      const i8 theta = column_of(g);
      if (theta < 1) continue;
      const i8 start = static_cast<i8>(results_.size());
      table_(1, theta) = offset;
      table_(2, theta) = P;
      table_(3, theta) = start;
      results_.resize(z(start + d * P), 0.0);
      // The span is taken after the resize; one taken earlier could point into released storage.
      const std::span<wp> R(results_.data() + start, z(d * P));
      // The derivative of the component's matrix itself (words 1-3), as the
      // single-parameter terms' X X' stands for dG/dgamma = I.
      W7KWVP(eh_, Y, d * after_[z(k)], orders_[z(k)], before_[z(k)], R,
             std::span<i8, 3>(x_.parameter_records.column(g), 3),
             std::span<const i8>(x_.STRUC.column(sk), z(x_.STRUC.rows())), x_.structures,
             a - x_.STRUC(5, sk), 0, x_.known, 0.0);
      if (eh_.terminate) return false;
      // The other factors of a section do not include its residual scale, so the derivative is
      // multiplied by gamma here.
      if (section && gamma != 1.0)
        for (wp& v : R) v *= gamma;
      PACKED_CROSS_PRODUCTS(column(theta), R, X, d, P);
    }
  }
  return true;
}

// Z = X times every component of model code other than 0, the block of the
// section's own variance.
bool Kad::section_scale(i8 offset, i8 s0, i8 m, i8 theta) {
  const i8 d = x_.NEQD;
  i8 N = 1;
  for (i8 k = 0; k < m; ++k) N *= x_.STRUC(1, s0 + k);
  std::vector<wp> X, Y, T;
  blocks(offset, N, X);
  Y = X;
  // Uses after_ and before_ as left by the latest product call, so that call must have been for
  // the same section and components.
  for (i8 l = 0; l < m; ++l)
    if (x_.STRUC(3, s0 + l) != 0 && !apply(s0 + l, Y, T, after_[z(l)], before_[z(l)])) return false;
  const i8 start = static_cast<i8>(results_.size());
  table_(3, theta) = start;
  results_.insert(results_.end(), Y.begin(), Y.end());
  PACKED_CROSS_PRODUCTS(column(theta), std::span<const wp>(results_.data() + start, z(d * N)), X, d, N);
  return true;
}

// Block of entry i: its result block, or its equations' blocks.
std::span<const wp> Kad::entry_block(i8 i, std::vector<wp>& scratch) const {
  const i8 count = table_(2, i);
  // A recorded result is returned directly; otherwise the block is rebuilt into scratch, which
  // must then outlive the span. Callers holding two blocks need two scratch vectors.
  if (table_(3, i) >= 0) return {results_.data() + table_(3, i), z(x_.NEQD * count)};
  blocks(table_(1, i), count, scratch);
  return scratch;
}

// Adds the contribution of each pair j <= i to column 0. A pair with the scale entry needs only
// the packed matrix or a finished column, while other pairs multiply their blocks through the part
// of the absorbed triangle that links their equations.
void Kad::pairs() {
  const i8 d = x_.NEQD, n = x_.n;
  const std::span<wp> D0 = column(0);
  const wp s2 = x_.sigma2, s4 = s2 * s2;
  std::vector<wp> si, sj, C, T, S;
  // Term and section offsets start at 1, so an offset of 0 marks an entry that was never filled.
  const auto used = [&](i8 i) { return table_(1, i) != 0 || residual_[z(i - 1)] != 0; };
  for (i8 i = 1; i <= n; ++i) {
    if (!used(i)) continue;
    for (i8 j = 1; j <= i; ++j) {
      if (!used(j)) continue;
      // Only j <= i is visited, so an off-diagonal weight counts twice: a stored 0.5 gives w = 1.
      const wp w = (i == j ? 1.0 : 2.0) * x_.pair_weights(i * (i - 1) / 2 + j);
      const bool ri = residual_[z(i - 1)] != 0, rj = residual_[z(j - 1)] != 0;
      if (i == j && ri) {
        for (i8 r = 2; r <= d; ++r)
          for (i8 c = 2; c <= r; ++c) D0[z(r * (r - 1) / 2 + c - 1)] += w * A(r, c) / s4;
        continue;
      }
      // Exactly one of the two is the scale entry here, because only one entry can carry the flag
      // and its pair with itself was handled above.
      if (ri || rj) {
        const std::span<wp> other = column(ri ? j : i);
        for (i8 k = 0; k < x_.NDOTD; ++k) D0[z(k)] += w * other[z(k)] / s2;
        continue;
      }
      const i8 ci = table_(2, i), cj = table_(2, j);
      if (ci < 1 || cj < 1 || d < 2) continue;
      const std::span<const wp> Xi = entry_block(i, si);
      const std::span<const wp> Xj = entry_block(j, sj);
      const i8 oi = table_(1, i), oj = table_(1, j);
      C.assign(z(cj * ci), 0.0);
      for (i8 b = 1; b <= ci; ++b)
        for (i8 a = 1; a <= cj; ++a) C[z(a - 1 + cj * (b - 1))] = A(oj + a, oi + b);
      T.assign(z(d * ci), 0.0);
      // T = (w / 2) Xj C, and the rank-2k update then forms T Xi' + Xi T'. This is the symmetric
      // part of the pair, and halving w keeps the two mirrored products from counting it twice.
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(d), static_cast<int>(ci),
                  static_cast<int>(cj), w / 2.0, Xj.data(), static_cast<int>(d), C.data(), static_cast<int>(cj),
                  0.0, T.data(), static_cast<int>(d));
      S.assign(z(d * d), 0.0);
      cblas_dsyr2k(CblasColMajor, CblasLower, CblasNoTrans, static_cast<int>(d), static_cast<int>(ci), 1.0,
                   T.data(), static_cast<int>(d), Xi.data(), static_cast<int>(d), 0.0, S.data(),
                   static_cast<int>(d));
      // Row and column 1 belong to the response and are left out.
      for (i8 r = 2; r <= d; ++r)
        for (i8 c = 2; c <= r; ++c) D0[z(r * (r - 1) / 2 + c - 1)] += S[z(r - 1 + d * (c - 1))];
    }
  }
}

// Sets up storage, absorbs the sparse equations, then walks terms and sections with a running
// equation offset. The offset starts at 1 because equation 1 is the response.
void Kad::run() {
  const i8 d = x_.NEQD, N = x_.NEQ, n = x_.n;
  i8 nmax = d;
  for (i8 k = 1; k <= N; ++k) nmax = std::max(nmax, x_.equations(2, k));
  x_.DOTD.release();
  std::vector<wp> dotd;
  if (!try_allocate_elements(dotd, x_.NDOTD * (n + 1)) || !try_allocate_elements(inv_, nmax)) {
    EHT_ADD_MESSAGE(eh_, {.ecode = ehc_alloc_fail, .iv = std::max(x_.NDOTD * n, nmax)});
    return;
  }
  x_.DOTD.adopt(std::move(dotd), x_.NDOTD, n + 1, 1, 0);
  for (i8 k = 1; k <= N; ++k)
    if (const i8 e = x_.equations(2, k); e >= 1) inv_[z(e - 1)] = k;

  // Sparse rows: one head per sparse position, empty.
  const i8 heads = x_.r - d;
  if (!grow(4 * heads)) return;
  // New cells are placed after the heads, so node h remains the head of sparse row h.
  lx_ = std::max<i8>(heads, 0);
  hints_.resize(z(lx_));
  for (i8 h = 1; h <= lx_; ++h) {
    x_.nodes(h) = LINKED_ROW_NODE{};
    hints_[z(h - 1)] = h;
  }
  if (!sparse_rows() || !eliminate()) return;

  std::vector<i8> tab;
  if (!try_allocate_elements(tab, 3 * n)) {
    EHT_ADD_MESSAGE(eh_, {.ecode = ehc_alloc_fail, .iv = 3 * n});
    return;
  }
  table_.adopt(std::move(tab), 3, n, 1, 1);
  residual_.assign(z(n), 0);

  // Terms.
  i8 offset = 1;
  std::vector<wp> X;
  for (i8 t = 1; t <= x_.NFACT; ++t) {
    const i8 c = x_.variance_codes(t), size = x_.term_sizes(t);
    if (c > 0 && (x_.status(t) <= 0 || x_.status(t) == x_.active_status)) {
      // A larger code packs two numbers: 20003 means 2 components starting at STRUC row 3.
      if (c <= 10000) {
        const i8 theta = column_of(c);
        // AIOPT43 is written before the tests below, so it can also receive a value below 1 when
        // the parameter has no column.
        x_.AIOPT43 = theta;
        if (x_.GAMMAS(c) != 0.0 && theta >= 1) {
          table_(1, theta) = offset;
          table_(2, theta) = size;
          table_(3, theta) = -1;
          blocks(offset, size, X);
          PACKED_CROSS_PRODUCTS(column(theta), X, X, d, size);
        }
      } else if (!product(offset, c % 10000, c / 10000, false, 1.0)) {
        return;
      }
    }
    // Terms that are skipped still occupy equations, so the offset advances for them too.
    offset += size;
  }

  // Residual sections.
  if (N < x_.r && x_.NSECT > 0) {
    for (i8 s = 1; s <= x_.NSECT; ++s) {
      const i8 count = x_.NRSECT(1, s), g = x_.NRSECT(2, s), s0 = x_.NRSECT(3, s);
      const wp gamma = x_.GAMMAS(g);
      const i8 theta = column_of(g);
      if (theta >= 1) {
        // The entry first points at the packed copy; section_scale later replaces that with a
        // result block when gamma differs from 1.
        table_(1, theta) = offset;
        table_(2, theta) = count;
        table_(3, theta) = -1;
      }
      if (!product(offset, s0, x_.NSPAT, true, gamma)) return;
      if (gamma != 1.0 && theta >= 1 && !section_scale(offset, s0, x_.NSPAT, theta)) return;
      offset += count;
    }
  }

  if (x_.AIOPT44 >= 1) {
    const i8 s = x_.scale_position;
    const bool scale_first = s >= 1 && s <= x_.parameter_list.cubound() && x_.parameter_list(2, s) == 1;
    // The scale entry is flagged only if its column is still unclaimed. When the scale comes
    // first, column_of has shifted it out of the columns, so no entry is made.
    if (!scale_first && s >= 1 && s <= n && table_(1, s) == 0) {
      table_(2, s) = d - 1;
      table_(3, s) = -1;
      residual_[z(s - 1)] = 1;
    }
    pairs();
  }
}

}  // namespace

void W7KKAD(ERROR_HANDLER& eh, const W7KKAD_ARGS& x) {
  MIV_ROUTINE(eh, "W7KKAD");
  Kad(eh, x).run();
}

}  // namespace miv
