// Holds W7KSMIGE (declared in numeric/packed/packed_generalised_inverse.hpp).

#include "numeric/packed/packed_generalised_inverse.hpp"

#include <cblas.h>

#include <array>
#include <algorithm>
#include <cmath>
#include <utility>

#include "core/alloc/reallocate.hpp"

namespace miv {

namespace {

// Packed position of (i, j), 1-based, either order.
inline std::size_t at(i8 i, i8 j) noexcept {
  if (i > j) std::swap(i, j);
  return static_cast<std::size_t>(j * (j - 1) / 2 + i - 1);
}

// y = G x with G the leading packed block of order m.
void leading_matvec(const wp* g, const wp* x, wp* y, i8 m) {
  cblas_dspmv(CblasColMajor, CblasUpper, static_cast<int>(m), 1.0, g, x, 1, 0.0, y, 1);
}

// Rank-1 step of a 1x1 pivot d at k: every column j < k with A(j, k) != 0
// loses A(., k) A(j, k)/d over its rows 1..j.  Columns are independent and
// each reads only column k, so the loop over them splits among threads by
// a static schedule once the work outweighs the start-up of a team.
void SMIGE_COLUMN_UPDATES(wp* a, i8 k, wp d) {
  const wp* ck = a + at(1, k);
#pragma omp parallel for schedule(static) if (k >= 100)
  for (i8 j = 1; j < k; ++j) {
    const wp f = ck[j - 1];
    if (f == 0.0) continue;
    const wp g = f / d;
    wp* cj = a + at(1, j);
    for (i8 i = 0; i < j; ++i) cj[i] -= ck[i] * g;
  }
}

using Block4 = std::array<std::array<wp, 4>, 4>;

struct Trial4 {
  bool accepted = false;
  wp det_s = 0.0;
  i8 negative = 0;  // negative eigenvalues of S
  Block4 inverse{};
};

// The 4x4 trial on k-3..k after the 2x2 block (k-1, k) has passed its test:
// the Schur complement S of (k-3, k-2) with respect to (k-1, k), and, when
// it is accepted, the inverse of the whole block.
Trial4 PIVOT_BLOCK_4(const wp* a, i8 k, wp det2, const std::vector<wp>& tol) {
  Trial4 t;
  const wp l11 = a[at(k - 3, k - 3)], l22 = a[at(k - 2, k - 2)];
  if (!(tol[k - 4] <= l11) || !(tol[k - 3] <= l22)) return t;
  const wp h11 = a[at(k - 1, k - 1)], h12 = a[at(k - 1, k)], h22 = a[at(k, k)];
  // B = inverse of the (k-1, k) block.
  const wp b11 = h22 / det2, b12 = -h12 / det2, b22 = h11 / det2;
  // C = the 2x2 coupling rows (k-3, k-2) x columns (k-1, k).
  const wp c11 = a[at(k - 3, k - 1)], c12 = a[at(k - 3, k)];
  const wp c21 = a[at(k - 2, k - 1)], c22 = a[at(k - 2, k)];
  // CB.
  const wp e11 = c11 * b11 + c12 * b12, e12 = c11 * b12 + c12 * b22;
  const wp e21 = c21 * b11 + c22 * b12, e22 = c21 * b12 + c22 * b22;
  const wp s11 = l11 - (e11 * c11 + e12 * c12);
  const wp s12 = a[at(k - 3, k - 2)] - (e11 * c21 + e12 * c22);
  const wp s22 = l22 - (e21 * c21 + e22 * c22);
  const wp det_s = s11 * s22 - s12 * s12;
  const wp bound = tol[k - 3] * l22;
  if (det_s < -bound) return t;
  // A numerically singular S would give an infinite inverse: the block is
  // refused and the 2x2 pivot taken instead.
  if (std::fabs(det_s) <= bound) return t;
  t.accepted = true;
  t.det_s = det_s;
  t.negative = det_s < 0.0 ? 1 : (s11 < 0.0 ? 2 : 0);
  // Inverse by blocks: [[Si, -Si CB], [-(CB)' Si, B + (CB)' Si CB]].
  const wp i11 = s22 / det_s, i12 = -s12 / det_s, i22 = s11 / det_s;
  // F = Si CB (2x2).
  const wp f11 = i11 * e11 + i12 * e21, f12 = i11 * e12 + i12 * e22;
  const wp f21 = i12 * e11 + i22 * e21, f22 = i12 * e12 + i22 * e22;
  Block4& m = t.inverse;
  m[0][0] = i11, m[0][1] = i12, m[1][0] = i12, m[1][1] = i22;
  m[0][2] = m[2][0] = -f11;
  m[0][3] = m[3][0] = -f12;
  m[1][2] = m[2][1] = -f21;
  m[1][3] = m[3][1] = -f22;
  m[2][2] = b11 + (e11 * f11 + e21 * f21);
  m[2][3] = m[3][2] = b12 + (e11 * f12 + e21 * f22);
  m[3][3] = b22 + (e12 * f12 + e22 * f22);
  return t;
}

// Phase-2 completion of the 4x4 block j-3..j: the stored multiplier
// columns m_l (rows 1..j-4), s_l = G m_l; the block becomes its inverse
// plus M'S and the columns become -s_l.
void COMPLETE_BLOCK_4(wp* a, i8 j, std::vector<wp>& s) {
  const i8 m = j - 4;
  for (int l = 0; l < 4; ++l) {
    if (m > 0) leading_matvec(a, a + at(1, j - 3 + l), s.data() + static_cast<std::size_t>(l * m), m);
  }
  for (int p = 0; p < 4; ++p)
    for (int q = p; q < 4; ++q) {
      wp add = 0.0;
      const wp* mp = a + at(1, j - 3 + p);
      const wp* sq = s.data() + static_cast<std::size_t>(q * m);
      for (i8 i = 0; i < m; ++i) add += mp[i] * sq[i];
      a[at(j - 3 + p, j - 3 + q)] += add;
    }
  for (int l = 0; l < 4; ++l) {
    wp* col = a + at(1, j - 3 + l);
    const wp* sl = s.data() + static_cast<std::size_t>(l * m);
    for (i8 i = 0; i < m; ++i) col[i] = -sl[i];
  }
}

}  // namespace

void W7KSMIGE(ERROR_HANDLER& eh, std::span<wp> a_span, wp& log_det, i8& nzero, i8 n, i8& nneg,
              std::vector<i8>* codes) {
  MIV_ROUTINE(eh, "W7KSMIGE");
  if (n < 1) {
    log_det = 0.0;
    nzero = 0;
    nneg = 0;
    if (codes != nullptr) codes->clear();
    return;
  }
  const i8 np = n * (n + 1) / 2;
  std::vector<wp> tol, work;
  std::vector<i8> code;
  if (!try_allocate_elements(tol, n) || !try_allocate_elements(work, 4 * n) || !try_allocate_elements(code, n)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = np, .routine = "W7KSMIGE"});
    return;
  }
  wp* a = a_span.data();
  auto A = [a](i8 i, i8 j) -> wp& { return a[at(i, j)]; };
  for (i8 i = 1; i <= n; ++i) {
    code[i - 1] = 1;
    tol[i - 1] = std::max(1.0e-10 * std::fabs(A(i, i)), 1.0e-12);
  }
  log_det = 0.0;
  nzero = 0;
  nneg = 0;

  // Phase 1: elimination from the last index down.
  for (i8 k = n; k >= 2; --k) {
    if (code[k - 1] >= 2) continue;
    const wp d = A(k, k);
    const wp tk = tol[k - 1];
    if (std::fabs(d) < tk) {
      ++nzero;
      code[k - 1] = 0;
      for (i8 i = 1; i <= k; ++i) A(i, k) = 0.0;
      for (i8 j = k + 1; j <= n; ++j) A(k, j) = 0.0;
      continue;
    }
    bool one = true;
    wp det2 = 0.0;
    if (d < tk) {
      ++nneg;
      code[k - 1] = -1;
    } else if (k >= 10) {
      det2 = A(k - 1, k - 1) * d - A(k - 1, k) * A(k - 1, k);
      one = det2 < tk * d;
    }
    if (one) {
      log_det += std::log(std::fabs(d));
      A(k, k) = 1.0 / d;
      SMIGE_COLUMN_UPDATES(a, k, d);
      continue;
    }
    const Trial4 t = PIVOT_BLOCK_4(a, k, det2, tol);
    if (t.accepted) {
      log_det += std::log(std::fabs(det2 * t.det_s));
      nneg += t.negative;
      for (i8 i = 1; i <= k - 4; ++i) {
        std::array<wp, 4> e{}, m{};
        for (int q = 0; q < 4; ++q) e[q] = A(i, k - 3 + q);
        for (int p = 0; p < 4; ++p) {
          wp v = 0.0;
          for (int q = 0; q < 4; ++q) v += t.inverse[p][q] * e[q];
          m[p] = v;
        }
        for (int q = 0; q < 4; ++q) A(i, k - 3 + q) = m[q];
        // Rows l < i of the block columns already hold their multipliers.
        wp* ci = a + at(1, i);
        for (i8 l = 1; l <= i; ++l) {
          wp v = 0.0;
          for (int q = 0; q < 4; ++q) v += A(l, k - 3 + q) * e[q];
          ci[l - 1] -= v;
        }
      }
      for (int p = 0; p < 4; ++p)
        for (int q = p; q < 4; ++q) A(k - 3 + p, k - 3 + q) = t.inverse[p][q];
      code[k - 4] = code[k - 3] = code[k - 2] = 3;
      code[k - 1] = 4;
      continue;
    }
    // 2x2 pivot on (k-1, k).
    log_det += std::log(std::fabs(det2));
    const wp h11 = A(k - 1, k - 1), h12 = A(k - 1, k);
    const wp b11 = d / det2, b12 = -h12 / det2, b22 = h11 / det2;
    A(k - 1, k - 1) = b11;
    A(k - 1, k) = b12;
    A(k, k) = b22;
    wp* c1 = a + at(1, k - 1);
    wp* c2 = a + at(1, k);
    for (i8 j = k - 2; j >= 1; --j) {
      const wp x = c1[j - 1], y = c2[j - 1];
      const wp m1 = b11 * x + b12 * y, m2 = b12 * x + b22 * y;
      if (m1 != 0.0 || m2 != 0.0) {
        wp* cj = a + at(1, j);
        for (i8 i = 0; i < j; ++i) cj[i] -= c1[i] * m1 + c2[i] * m2;
      }
      c1[j - 1] = -m1;
      c2[j - 1] = -m2;
    }
    code[k - 2] = 2;
  }
  if (code[0] < 2) {
    const wp d = A(1, 1);
    if (std::fabs(d) >= tol[0]) {
      log_det += std::log(std::fabs(d));
      A(1, 1) = 1.0 / d;
      if (d < 0.0) {
        code[0] = -1;
        ++nneg;
      }
    } else {
      A(1, 1) = 0.0;
      code[0] = 0;
      ++nzero;
    }
  }

  // Phase 2: completion of the inverse from the first index up; G, the
  // completed inverse of 1..j-1, is the leading packed block.
  wp* s1 = work.data();
  wp* s2 = work.data() + n;
  for (i8 j = 2; j <= n; ++j) {
    const i8 c = code[j - 1];
    if (c == 0 || c == 3 || code[j - 2] == 2) continue;
    wp* cj = a + at(1, j);
    if (c == 1 || c == -1) {
      const wp djj = A(j, j);
      for (i8 i = 0; i < j - 1; ++i) s2[i] = cj[i] * djj;
      leading_matvec(a, s2, s1, j - 1);
      wp add = 0.0;
      for (i8 i = 0; i < j - 1; ++i) add += s2[i] * s1[i];
      A(j, j) += add;
      for (i8 i = 0; i < j - 1; ++i) cj[i] = -s1[i];
    } else if (c == 2) {
      wp* cn = a + at(1, j + 1);
      leading_matvec(a, cj, s1, j - 1);
      leading_matvec(a, cn, s2, j - 1);
      wp p11 = 0.0, p12 = 0.0, p22 = 0.0;
      for (i8 i = 0; i < j - 1; ++i) {
        p11 += cj[i] * s1[i];
        p12 += cj[i] * s2[i];
        p22 += cn[i] * s2[i];
      }
      A(j, j) += p11;
      A(j, j + 1) += p12;
      A(j + 1, j + 1) += p22;
      for (i8 i = 0; i < j - 1; ++i) {
        cj[i] = s1[i];
        cn[i] = s2[i];
      }
    } else if (c == 4) {
      COMPLETE_BLOCK_4(a, j, work);
    }
  }
  if (codes != nullptr) *codes = std::move(code);
}

}  // namespace miv
