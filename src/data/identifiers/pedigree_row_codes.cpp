// Holds PDCODE (declared in data/identifiers/pedigree_row_codes.hpp).

#include "data/identifiers/pedigree_row_codes.hpp"

#include <cmath>
#include <string>

#include "core/text/value_to_text.hpp"
#include "data/identifiers/identifier_codes.hpp"

namespace miv {

i8 PDCODE(ERROR_HANDLER& eh, wp value, fvector<i8>& lookup, i8 mode, i8 pedigree_count, fvector<i8>& codes,
          bool& not_found, i8& not_found_count) {
  MIV_ROUTINE(eh, "PDCODE");
  not_found = true;
  if (value == MISSING_VALUE) {
    not_found = false;
    return 0;
  }
  if (!(std::fabs(value) <= 1e8)) return 0;
  std::string text = INTEGER_I4B_TO_STRING(static_cast<i4>(value), 15);
  text.resize(256, ' ');
  // A look-up in the closed table: its mode and count stay as they are.
  i8 words_used = 0, key_mode = mode, count = pedigree_count, row = 0;
  bool is_new = false;
  AIPACK(eh, text, codes, words_used, key_mode, row, pedigree_count, lookup, count, is_new, not_found_count);
  not_found = row == 0;
  return row;
}

}  // namespace miv
