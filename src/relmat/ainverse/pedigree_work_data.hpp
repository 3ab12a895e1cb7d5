// The work data of the pedigree step of a model job: one record, owned by one
// call of the pedigree driver and shared with the routines it calls (the
// set-up from the pedigree file, the structure report, the inverse-forming
// methods, the registration and the reduction of the inverse).
// Holds PEDIGREE_MAXIND.
#pragma once

#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "data/identifiers/identifier_codes.hpp"

namespace miv {

// PEDSTAT values besides 0 (no failure) and an entry number.
inline constexpr i8 PEDSTAT_VERBYLA_ORDER = 99;  // pedigree order error of the dominance method
inline constexpr i8 PEDSTAT_CONFLICTED = 300;    // conflicted or out of order

// Budget of the identifier work arrays, in words.
inline constexpr i8 PEDIGREE_WORD_BUDGET = 10'000'000;

// The first capacity of the identifier work arrays for an identifier mode.
constexpr i8 PEDIGREE_MAXIND(i8 idwidth) noexcept { return PEDIGREE_WORD_BUDGET / (2 * idwidth + 10); }

// Rows of PED.
inline constexpr i8 PED_RETAIN = 1;  // +1 "!RETAIN", -1 another "!RE" mark, 0 none
inline constexpr i8 PED_SIRE = 2;    // first parent
inline constexpr i8 PED_DAM = 3;     // second parent (maternal grandsire under mgs)

struct PEDIGREE_WORK_DATA {
  i8 NAN_COUNT = 0;  // NAN, the entries, genetic groups first (<cmath> takes the plain name)
  i8 NGROUPS = 0;   // genetic groups
  // 3 per entry, column by column: retain mark, first parent, second parent
  // (0 missing, 1 ... NGROUPS a group, parents before their progeny).
  // Holds at least 3 NAN_COUNT elements; the set-up grows it by doubling.
  fvector<i8> PED;
  i8 IDWIDTH = 1;   // identifier mode
  i8 MAXIND = 0;    // capacity of PEDIDX and the identifier store
  fvector<i8> PEDIDX;       // entries in ascending order of their identifiers' keys
  fvector<i8> identifiers;  // the identifier store
  i8 words_used = 0;        // words of packed names in the store
  AIPACK_INDEX identifier_index;  // look-ups while the store is built
  std::vector<wp> FINB;     // 0 ... NAN_COUNT: inbreeding of entry k at k; 0 the missing parent
  SPARSE_MTX_LLIST AINVLL;  // the inverse being built, rows 1 ... NAN_COUNT
  i8 PEDSTAT = 0;
  i8 LPED = 0;              // entries counted by the set-up
  std::vector<i4> SEXCODE;  // under xlink, 1 ... NAN_COUNT: 1 male, 2 female, 0 unknown, 4 group or conflicting roles
  wp LOGDET = 0.0;          // of the relationship matrix itself
  i8 NNZ = 0;               // stored elements of the inverse
  // The fgen field of each entry's own line, 1 ... NAN_COUNT; an entry
  // without a value (a parent without a line, a missing field) has the fgen
  // option's value when it has no parents and 0 otherwise.  What the methods
  // read as the entries' selfing levels.  Empty when the lines carry no fgen
  // field.
  fvector<wp> entry_fgen;

  i8& ped(i8 row, i8 entry) { return PED(3 * (entry - 1) + row); }
  i8 ped(i8 row, i8 entry) const { return PED(3 * (entry - 1) + row); }
};

}  // namespace miv
