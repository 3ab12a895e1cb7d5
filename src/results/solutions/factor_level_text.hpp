// The text of one level of a classifying factor: a label, an integer level
// value, a pedigree identifier or the level number, by the factor's coding.
// The text of one level of a classifying factor: FACTOR_LEVEL_TEXT
#pragma once

#include <span>
#include <string>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"

namespace miv {

struct AINV_MTXS;

// The model's factor and labelling tables, read only.
struct FACTOR_LEVEL_TABLES {
  const fmatrix<i8>& inter;                 // 4 x factors: coding, its reference, field position p, values
  std::span<const i2> codings;              // variable coding of field p at [p]: -1 identifiers, >= 1 a label set
  const fmatrix<i8>& label_sets;            // 5 x sets: label offset (level 1 at offset + 1), -, recode offset
                                            // (negative: none), -, kind (1 labels, 2 integer values)
  std::span<const fvector<i8>> level_lists; // by label set: the integer value of each level (kind 2)
  std::span<const std::string> labels;      // the label pool
  std::span<const i8> recode;               // the recode list, entry k at [k - 1]
  const AINV_MTXS* known = nullptr;         // coding -33: matrix 1's index list; -27: matrix INTER(2, f)
  const fmatrix<i8>* links = nullptr;       // coding -33: row 2 of link INTER(2, f), the identifiers used
  std::span<const i8> identifiers;          // the packed identifier store
  i8 identifier_mode = 0;                   // its storage kind
  i8 identifier_count = 0;                  // identifiers held
};

// The text of level n of factor f, blank-padded or cut to `length`:
//  kind 1  the level's label; "NA" and "NA1NA" become "Level_" and n;
//  kind 2  the level's integer value right-aligned in 12, then 8 blanks;
//  coding -1 (no kind)  the pedigree identifier, blank after its end;
//  otherwise  the level number right-aligned in 12, then 8 blanks.
// The level number is first recoded (label set with a recode offset) and
// then mapped by the factor's coding: -33 its position among the first
// identifiers of known matrix 1, -27 the nearest whole number to the value
// of known matrix INTER(2, f).  Tables are read without checks beyond their
// bounds; a value outside them leaves the level number as it was.
std::string FACTOR_LEVEL_TEXT(i8 f, i8 n, const FACTOR_LEVEL_TABLES& t, i8 length);

}  // namespace miv
