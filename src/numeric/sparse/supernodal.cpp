// Holds COPY_ARRAY_DESCRIPTOR, DSMINODEABS, DSNODEBACKPASS (declared in numeric/sparse/supernodal.hpp).

#include "numeric/sparse/supernodal.hpp"

#include <cblas.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "numeric/packed/packed_block_copy.hpp"

namespace miv {

namespace {

constexpr i8 node_width = 80;

inline int I(i8 v) { return static_cast<int>(v); }

}  // namespace

void DSMINODEABS(ERROR_HANDLER& eh, i8 k0, i8& kstop, std::span<wp> A, fvector<wp>& PIVOTS, i8 s, i8& negative,
                 wp pivot_inverse_k0, wp& logdet, const fmatrix<i8>* status, std::optional<i8> block_width) {
  MIV_ROUTINE(eh, "DSMINODEABS");
  constexpr i8 W = node_width;
  kstop = k0;
  if (k0 <= W) {
    EHT_ADD_MESSAGE(eh, {.message = "a node needs more than 80 equations", .etype = ETYPE_INTERNAL, .iv = k0});
    return;
  }
  // Element (i, j) of the packed matrix, row k0 starting at A[s].
  const i8 base = s - k0 * (k0 - 1) / 2;
  wp* a0 = A.data() + base;  // a0[i(i-1)/2 + j - 1] = A(i, j)
  auto row = [&](i8 i) { return a0 + i * (i - 1) / 2; };  // row(i)[j - 1] = A(i, j)

  // 1. Work arrays: NODE_PANEL (k0 x 80, column c = equation k0 - 80 + c),
  // PIVOT_INV, the scaled-row vector and NODE_SCALED (80 x 80).
  std::vector<wp> panel, pivot_inv, w, scaled;
  if (!try_allocate_elements(panel, k0 * W) || !try_allocate_elements(pivot_inv, W) ||
      !try_allocate_elements(w, W) || !try_allocate_elements(scaled, W * W)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = std::max(W, k0) * W, .location = 1});
    return;
  }
  fmatrix<wp> node_scaled(std::move(scaled), W, W);
  auto P = [&](i8 r, i8 c) -> wp& { return panel[static_cast<std::size_t>((c - 1) * k0 + r - 1)]; };
  auto piv = [&](i8 c) -> wp& { return pivot_inv[static_cast<std::size_t>(c - 1)]; };
  std::copy(row(k0), row(k0) + (k0 - 1), &P(1, W));
  piv(W) = pivot_inverse_k0;

  // 2. The panel, equation by equation, left-looking.
  i8 c0 = 1;
  kstop = k0 - W;
  for (i8 c = W - 1; c >= 1; --c) {
    const i8 k = k0 - W + c;
    wp d = row(k)[k - 1];
    for (i8 j = c + 1; j <= W; ++j) {
      w[static_cast<std::size_t>(j - 1)] = P(k, j) * piv(j);
      d -= P(k, j) * w[static_cast<std::size_t>(j - 1)];
    }
    const bool singular = status ? ((*status)(1, k) < 0 || d < PIVOTS(k)) : std::abs(d) < PIVOTS(k);
    if (singular) {
      kstop = k;
      c0 = c + 1;
      break;
    }
    row(k)[k - 1] = d;
    logdet += std::log(std::abs(d));
    if (d < 0.0) ++negative;
    piv(c) = PIVOTS(k) = 1.0 / d;
    if (k > 1) {
      // y = A(k, 1 ... k-1) - P(1 ... k-1, c+1 ... 80) w, swept column by
      // column on this thread (a matrix-vector product too small to share).
      wp* y = row(k);
      for (i8 j = c + 1; j <= W; ++j) {
        const wp f = w[static_cast<std::size_t>(j - 1)];
        const wp* pj = &P(1, j);
        for (i8 i = 0; i < k - 1; ++i) y[i] -= pj[i] * f;
      }
      std::copy(y, y + (k - 1), &P(1, c));
    }
  }

  // 3. Rows 1 ... m receive the node: A(r, i) -= sum_j P(r, j) piv(j) P(i, j).
  const i8 m = kstop;
  const i8 na = W + 1 - c0;
  if (m < 1) return;
  const i8 b = block_width ? *block_width : (k0 <= 9999 ? 10 : (k0 < 25000 ? 20 : 80));
  const i8 top = std::min(m, m % b + b);
  const i8 blocks = (m - top) / b;
  // One parallel region for the whole update: the row pairs, then the blocks
  // of b rows, each a static share; every iteration writes only its own rows,
  // and the BLAS inside runs on the calling thread, so the result of each
  // iteration does not depend on the thread count.  Each thread has its own
  // NODE_SCALED (on its stack, the shape of the shared one) and UPDATE_BLOCK.
  const i8 threads = std::max(1, omp_get_max_threads());
  std::vector<wp> update;
  if (blocks > 0 && !try_allocate_elements(update, b * k0 * std::min(threads, blocks))) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = b * k0, .location = 2});
    return;
  }
  ARRAY_DESCRIPTOR private_shape;
  const i8 private_bytes = COPY_ARRAY_DESCRIPTOR(private_shape, node_scaled);
  if (private_bytes != static_cast<i8>(W * W * sizeof(wp))) return;  // cannot happen: the shape is fixed
  auto diagonal_update = [&](i8 r) {
    wp sum = 0.0;
    for (i8 j = c0; j <= W; ++j) sum += P(r, j) * P(r, j) * piv(j);
    row(r)[r - 1] -= sum;
  };
  i8 first = 1;
  if (top % 2 == 1) {
    diagonal_update(1);
    first = 2;
  }
  const i8 pairs = (top - first + 1) / 2;
#pragma omp parallel num_threads(static_cast<int>(threads))
  {
    std::array<wp, static_cast<std::size_t>(W * W)> own;
#pragma omp for schedule(static)
    for (i8 q = 0; q < pairs; ++q) {
      const i8 r = first + 2 * q;
      for (i8 j = c0; j <= W; ++j) {
        own[static_cast<std::size_t>(j - 1)] = piv(j) * P(r, j);
        own[static_cast<std::size_t>(W + j - 1)] = piv(j) * P(r + 1, j);
      }
      // Rows r and r + 1 of the packed storage form an r x 2 matrix with
      // leading dimension r; the diagonal of row r + 1 lies outside it.
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, I(r), 2, I(na), -1.0, &P(1, c0), I(k0),
                  &own[static_cast<std::size_t>(c0 - 1)], I(W), 1.0, row(r), I(r));
      diagonal_update(r + 1);
    }
    wp* const ub = blocks > 0 ? update.data() + static_cast<std::size_t>(omp_get_thread_num() % std::min(threads, blocks)) * static_cast<std::size_t>(b * k0) : nullptr;
#pragma omp for schedule(static)
    for (i8 q = 0; q < blocks; ++q) {
      const i8 r0 = top + 1 + q * b;
      for (i8 t = 1; t <= b; ++t)
        for (i8 j = c0; j <= W; ++j)
          own[static_cast<std::size_t>((t - 1) * W + j - 1)] = piv(j) * P(r0 + t - 1, j);
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, I(r0), I(b), I(na), -1.0, &P(1, c0), I(k0),
                  &own[static_cast<std::size_t>(c0 - 1)], I(W), 0.0, ub, I(k0));
      for (i8 t = 1; t <= b; ++t) {
        const i8 r = r0 + t - 1;
        const wp* u = ub + (t - 1) * k0;
        wp* ar = row(r);
        for (i8 i = 0; i < r0; ++i) ar[i] += u[i];
        if (t > 1)
          cblas_dgemv(CblasColMajor, CblasNoTrans, I(t - 1), I(na), -1.0, &P(r0 + 1, c0), I(k0),
                      &own[static_cast<std::size_t>((t - 1) * W + c0 - 1)], 1, 1.0, ar + r0, 1);
      }
    }
  }
}

void DSNODEBACKPASS(ERROR_HANDLER& eh, i8 lo, i8 k, i8& kend, i8 n, std::span<wp> A, std::span<wp> D) {
  MIV_ROUTINE(eh, "DSNODEBACKPASS");
  constexpr i8 W = node_width;
  auto row = [&](i8 i) { return A.data() + i * (i - 1) / 2; };  // row(i)[j - 1] = A(i, j)
  auto d = [&](i8 e) -> wp& { return D[static_cast<std::size_t>(e - 1)]; };

  // 1. The node ends before its first singular equation after k.
  kend = std::min(k + 39, n);
  for (i8 e = k + 1; e <= kend; ++e)
    if (d(e) == 0.0) {
      kend = e - 1;
      break;
    }
  const i8 nn = kend - k + 1;
  const i8 ld = kend;
  std::vector<wp> mult;
  if (!try_allocate_elements(mult, nn * ld)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = nn * kend, .location = 1});
    return;
  }
  auto M = [&](i8 i, i8 j) -> wp& { return mult[static_cast<std::size_t>((j - 1) * ld + i - 1)]; };
  for (i8 j = 1; j <= nn; ++j) {
    const i8 e = k + j - 1;
    for (i8 i = lo; i <= e - 1; ++i) M(i, j) = row(e)[i - 1] * d(e);
  }

  // 2.-3. NODE_PRODUCT = S x MULTIPLIERS over the inverse S of lo ... k-1.
  std::vector<wp> product, block;
  if (!try_allocate_elements(product, nn * ld) || !try_allocate_elements(block, W * ld)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = std::max(nn, W) * kend, .location = 2});
    return;
  }
  auto NP = [&](i8 i, i8 j) -> wp& { return product[static_cast<std::size_t>((j - 1) * ld + i - 1)]; };
  const i8 r = std::min(W + (k - 1) % W, k - 1);
  for (i8 i = lo; i <= r; ++i) {
    if (d(i) == 0.0) continue;  // the product's row stays 0
    // The lower part of row i, then its upper part into rows lo ... i-1
    // (short products, on this thread).
    const wp* ai = row(i);
    for (i8 j = 1; j <= nn; ++j) {
      const wp* mj = &M(1, j);
      wp* np = &NP(1, j);
      const wp f = mj[i - 1];
      wp sum = 0.0;
      for (i8 t = lo; t <= i - 1; ++t) {
        sum += ai[t - 1] * mj[t - 1];
        np[t - 1] += ai[t - 1] * f;
      }
      np[i - 1] = sum + ai[i - 1] * f;
    }
  }
  for (i8 c0 = r + 1; c0 + W - 1 <= k - 1; c0 += W) {
    COPY_PACKED_BLOCK(D.data(), PACKED_SOURCE_VIEW{.data = A.data(), .stride = 1},
                      DENSE_TARGET_VIEW{.data = block.data(), .rows = ld, .row_stride = 1, .column_stride = ld}, c0, W,
                      lo);
    cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, I(W), I(nn), I(c0 + W - 1), 1.0, block.data(), I(ld),
                mult.data(), I(ld), 0.0, &NP(c0, 1), I(ld));
    for (i8 t = 1; t <= W; ++t) block[static_cast<std::size_t>((t - 1) * ld + c0 + t - 2)] = 0.0;
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, I(c0 + W - 2), I(nn), I(W), 1.0, block.data(), I(ld),
                &M(c0, 1), I(ld), 1.0, product.data(), I(ld));
  }
  for (i8 i = r + 1; i <= k - 1; ++i)
    if (d(i) == 0.0)
      for (i8 j = 1; j <= nn; ++j) NP(i, j) = 0.0;

  // 4. Border the node's equations in order.
  for (i8 j = 1; j <= nn; ++j) {
    const i8 e = k + j - 1;
    wp* ae = row(e);
    wp diagonal = d(e);
    for (i8 i = lo; i <= e - 1; ++i) {
      ae[i - 1] = -NP(i, j);
      diagonal += NP(i, j) * M(i, j);
    }
    ae[e - 1] = d(e) = M(e, j) = diagonal;
    if (j == nn) break;
    // The later columns take the new row e (short products, on this thread).
    for (i8 jj = j + 1; jj <= nn; ++jj) {
      const wp f = M(e, jj);
      wp* np = &NP(1, jj);
      const wp* mj = &M(1, jj);
      wp sum = 0.0;
      for (i8 i = lo; i <= e - 1; ++i) {
        np[i - 1] += ae[i - 1] * f;
        sum += ae[i - 1] * mj[i - 1];
      }
      np[e - 1] = sum + ae[e - 1] * mj[e - 1];
    }
  }
}

}  // namespace miv
