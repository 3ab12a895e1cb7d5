// The marker store: markers or regressors of one marker file.  The marker
// reader fills it; the rest of the engine reads values through MDT_GET_VALUE
// and MDT_GET_ROW.  A store that holds 32-bit values keeps one single-precision
// real in the low 32 bits of each word.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"

namespace miv {

struct MARKER_DATA {
  // The code array: word codes(i, j), column by column, one column per
  // genotype.
  fmatrix<i8> codes;
  // Number of columns: the extent of the second index of `codes`.
  i8 ids = 0;
  i8 markers = 0;   // number of markers (regressors)
  // Number of code levels; a code at or above it is missing.
  i8 levels = 0;
  // Bits per stored value (2, 8, 16 or 32; 32: single-precision values).
  i8 smode = 0;
  // Values per word: marker j lives in word ceiling(j / per_word) of its
  // genotype's column, at bit (j mod per_word) * smode.
  i8 per_word = 0;
  sp step = 0.0F;   // distance between code levels: code k stands for k * step
  // Fast Bayes method: 0 none, 3 Fast Bayes, 4 or more with the weights of
  // an earlier fit; a negative value means none.  The handler of the job's
  // marker files sets it to -1 before any file is read.
  i8 method = 0;
};

// The single-precision value held in word (i, j), as an 8-byte real.  No
// bounds check: the caller keeps i and j within the array.
inline wp MDT_GET_VALUE(const MARKER_DATA& md, i8 i, i8 j) noexcept {
  const auto bits = static_cast<std::uint32_t>(static_cast<std::uint64_t>(md.codes(i, j)));
  return static_cast<wp>(std::bit_cast<float>(bits));
}

// values[j - 1] = MDT_GET_VALUE(i, j) for j = 1 to the number of columns;
// nothing when there are none.  The caller gives room for every column; a
// shorter array is filled as far as it goes.
inline void MDT_GET_ROW(const MARKER_DATA& md, i8 i, std::span<wp> values) noexcept {
  const i8 n = std::min(md.ids, static_cast<i8>(values.size()));
  for (i8 j = 1; j <= n; ++j) values[static_cast<std::size_t>(j - 1)] = MDT_GET_VALUE(md, i, j);
}

}  // namespace miv
