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
#include <vector>

#include "core/base/kinds.hpp"

namespace miv {

struct MARKER_DATA {
  // Word (i, j) (1-based) of the code array is codes[(j - 1) * code_rows + i - 1]:
  // column by column, one column per genotype.
  std::vector<i8> codes;
  i8 code_rows = 0;  // extent of the first index
  i8 ids = 0;        // number of columns: the extent of the second index

  i8 word(i8 i, i8 j) const noexcept { return codes[static_cast<std::size_t>((j - 1) * code_rows + (i - 1))]; }
};

// The single-precision value held in word (i, j), as an 8-byte real.  No
// bounds check: the caller keeps i and j within the array.
inline wp MDT_GET_VALUE(const MARKER_DATA& md, i8 i, i8 j) noexcept {
  const auto bits = static_cast<std::uint32_t>(static_cast<std::uint64_t>(md.word(i, j)));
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
