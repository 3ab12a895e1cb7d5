// The factor tables beyond the data variables: the model-factor table INTER
// and FACONST of the data variables, growing every table together when a
// factor is appended, and moving the term of the mv factor last.
// Holds FACTOR_TABLES_OF, INITIALISE_INTER_FACONST, REALLOCATE_FACTOR_INFORMTAION,
//   GROW_AND_CLEAR_FACTOR_INFORMATION, L_GROW_FACTOR_TABLES, PREPARE_TENTATIVE_FACTOR_ENTRY,
//   MOVE_TERM_LAST.
#pragma once

#include <optional>
#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "run/data_variable_table.hpp"

namespace miv {

// Kinds of factor entries that the model readers make (INTER(1, f); most
// also stand in FLEVEL until the data summary sizes the entry).  An
// interaction holds its left part (a positive entry number) in INTER(1).
inline constexpr i8 KIND_DERIVED_FACTOR = -3;    // takes its data from a source entry
inline constexpr i8 KIND_MV_FACTOR = -4;         // "mv_estimates"
inline constexpr i8 KIND_MOVING_AVERAGE = -6;    // "Moving Average"
inline constexpr i8 KIND_TRAIT_FACTOR = -8;      // the trait factor and the intercept
inline constexpr i8 KIND_UNITS_FACTOR = -9;      // "units"
inline constexpr i8 KIND_OUTLIER_TERM = -28;     // out(n[,m])
inline constexpr i8 KIND_ZERO_TERM = -39;        // zero(n)
inline constexpr i8 KIND_STRUCTURE_TERM = -40;   // a variance-structure term: INTER(2) its code

// The factor list of a model as the handlers and parsers extend it: NFACT
// entries numbered from 1, held in the owner's tables (the core data's
// NFACT and its data-variable table).  GMCSTR is the seventh table of the
// JSON model path.
struct FACTOR_TABLES {
  i8& NFACT;
  fixed_text_vector& FACTOR;
  fvector<i8>& FLEVEL;
  fvector<i8>& NLEV;
  fmatrix<i8>& INTER;
  fvector<wp>& FACONST;
  fvector<i8>& GMCSTR;
};

inline FACTOR_TABLES FACTOR_TABLES_OF(i8& nfact, DATA_VARIABLE_TABLE& t) {
  return {nfact, t.FACTOR, t.FLEVEL, t.NLEV, t.INTER, t.FACONST, t.GMCSTR};
}

// Makes INTER (4 x nvar) and FACONST (nvar) for the data variables: row 1 the
// level count, row 2 0, row 3 the offset of the variable's first field (the
// sum of the spans before it), row 4 0.  A pedigree factor (levels -1) has -1
// in row 2 and, spread over one field, takes npedigree as its levels (FLEVEL)
// and 1 in row 4.  A level count that the fields of a spread variable do not
// share evenly is the terminating Error "invalid definition for <name>"; the
// columns from there on stay 0.
void INITIALISE_INTER_FACONST(ERROR_HANDLER& eh, i8 nvar, i8 npedigree, fvector<i8>& FLEVEL, const fvector<i8>& NLEV,
                              fmatrix<i8>& INTER, fvector<wp>& FACONST, const fixed_text_vector& FACTOR);

// Makes every table hold at least n entries.  Nothing changes when all hold
// the same number, at least n; otherwise S = max(n, the largest) and each of
// FLEVEL, FACTOR, NLEV, INTER (4 rows) and FACONST grows to S, FACMARK to n,
// contents kept: a table that already holds the request is not touched, a
// shorter one grows to the larger of the request and twice its size, an
// unallocated one to exactly the request.  New names read "NA NA ... " (48
// characters), new numbers 0.  The optional tables are left alone when not
// passed.
void REALLOCATE_FACTOR_INFORMTAION(ERROR_HANDLER& eh, i8 n, fvector<i8>& FLEVEL, fixed_text_vector& FACTOR,
                                   fvector<i8>& NLEV, fmatrix<i8>& INTER, fvector<wp>* FACONST = nullptr,
                                   fvector<i8>* FACMARK = nullptr);

// REALLOCATE_FACTOR_INFORMTAION with NFACT (taken as 0 when negative) and
// all seven tables, then every slot after NFACT up to each table's allocated
// end cleared: levels, spans, INTER, FACONST and GMCSTR 0, names blank.
// Entries 1 ... NFACT keep their contents.
void GROW_AND_CLEAR_FACTOR_INFORMATION(ERROR_HANDLER& eh, FACTOR_TABLES& f);

// Grows NLEV, FLEVEL, FACTOR_FLAG, FACONST, FACTOR (new names blank) and
// INTER (4 rows) to hold at least n entries each, contents kept, by the
// growth rule of the reallocation routines.  NFACT is not changed and new
// entries are not cleared; a table already long enough is not touched.
void L_GROW_FACTOR_TABLES(ERROR_HANDLER& eh, i8 n, fvector<i8>& NLEV, fixed_text_vector& FACTOR, fvector<i8>& FLEVEL,
                          fmatrix<i8>& INTER, fvector<i8>& FACTOR_FLAG, fvector<wp>& FACONST);

// Prepares entry NFACT + 1 while a term is parsed, before it is counted:
// the tables grown to hold it, its INTER column and FACONST 0, FACTOR_FLAG 1
// and, when a name is given (a model function), its name.  NFACT stays; a
// failed parse leaves the entry beyond NFACT for the next one to overwrite.
void PREPARE_TENTATIVE_FACTOR_ENTRY(ERROR_HANDLER& eh, i8 NFACT, fvector<i8>& NLEV, fixed_text_vector& FACTOR,
                                    fvector<i8>& FLEVEL, fmatrix<i8>& INTER, fvector<i8>& FACTOR_FLAG,
                                    fvector<wp>& FACONST, std::optional<std::string_view> name = std::nullopt);

// Moves the first of terms 1 ... m-1 whose factor has kind -4 to position m,
// the terms after it one place down, in NEWORD and its three parallel arrays.
void MOVE_TERM_LAST(i8 m, const fmatrix<i8>& INTER, fvector<i8>& NEWORD, fvector<i8>& marks, fvector<i8>& second,
                    fvector<wp>& reals);

}  // namespace miv
