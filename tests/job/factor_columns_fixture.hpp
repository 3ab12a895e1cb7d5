// Factor tables written column by column: each factor's name, record fields
// (NLEV), levels (FLEVEL) and INTER column.
#pragma once

#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/errors/error_handler_type.hpp"
#include "core/text/string_utilities.hpp"

namespace miv::job_test {

// Builds the factor tables directly from one record per factor, so that a test can set the INTER
// entries by hand. The constructor first sizes the four tables for n factors and then fills column
// j from record j - 1, as the tables count from 1.
struct FACTOR_COLUMNS {
  fvector<i8> NLEV, FLEVEL;
  fmatrix<i8> INTER;
  fixed_text_vector FACTOR{48};

  struct F {
    const char* name;
    i8 nlev, flevel, i1, i2, i3, i4;
  };
  explicit FACTOR_COLUMNS(const std::vector<F>& fs) {
    ERROR_HANDLER eh;
    const i8 n = static_cast<i8>(fs.size());
    REALLOCATE_INTEGER_I8B_1D(eh, NLEV, {.new_size = n});
    REALLOCATE_INTEGER_I8B_1D(eh, FLEVEL, {.new_size = n});
    REALLOCATE_INTEGER_I8B_2D(eh, INTER, {.new_rows = 4, .new_columns = n});
    REALLOCATE_CHARACTER_FIXED_1D_OUT(eh, FACTOR, n);
    for (i8 j = 1; j <= n; ++j) {
      const F& f = fs[static_cast<std::size_t>(j - 1)];
      NLEV(j) = f.nlev;
      FLEVEL(j) = f.flevel;
      INTER(1, j) = f.i1;
      INTER(2, j) = f.i2;
      INTER(3, j) = f.i3;
      INTER(4, j) = f.i4;
      // Names are brought to the 48 characters that FACTOR holds.
      FACTOR(j) = JUSTIFY_STRING(f.name, 48);
    }
  }
};

}  // namespace miv::job_test
