// The BLAS-3 path shared by the packed symmetric products of larger orders:
// packed matrices are unpacked into dense scratch kept per thread between
// calls (so that a warm call allocates nothing), multiplied by DSYMM / DGEMM
// and packed back.  Used only through the packed kernels.
#pragma once

#include <vector>

#include "core/base/kinds.hpp"

namespace miv::packed_detail {

// Orders from which the products go through BLAS; below it the loops are faster.
inline constexpr i8 PACKED_BLAS_MIN_ORDER = 48;

// Two dense n x n scratch matrices of the calling thread.  ensure() is false
// when the memory cannot be had; the caller then keeps to its loops.
struct PACKED_SCRATCH {
  std::vector<wp> first;
  std::vector<wp> second;
  bool ensure(i8 n) noexcept;
};
PACKED_SCRATCH& packed_scratch() noexcept;

// Af (dense, full symmetric) := A with elements below the tolerance set to 0.
void unpack_thresholded(const wp* A, i8 n, wp* Af) noexcept;
// Bf (dense, full symmetric) := B as stored.
void unpack_full(const wp* B, i8 n, wp* Bf) noexcept;

// C := A * B through BLAS for packed A and B when the order is at least
// PACKED_BLAS_MIN_ORDER and the scratch can be had; the scratch's first matrix
// then keeps A unpacked (elements below the tolerance set to 0).  False, with
// C untouched, otherwise.
bool try_blas_sym_product(wp* C, const wp* A, const wp* B, i8 n) noexcept;
// R (packed) := lower triangle of W * Af, formed block column by block
// column over the lower part only; Out is n x n scratch.
void blas_lower_product(wp* R, const wp* Af, const wp* W, i8 n, wp* Out) noexcept;

}  // namespace miv::packed_detail
