// Main effects that the model's interactions and derived factors need, and
// the LAST qualifier of pedigree terms.
// Holds AMTX_LAST_COUNT, CHECK_FOR_INTERACTION_NO_MAIN, L_SET_EQHIGH, HANDLE_HIGH.
#pragma once

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {

struct AINV_MTXS;

// The count of LAST levels (genetic groups) that the pedigree step records on
// the known matrix it makes.
inline i8 AMTX_LAST_COUNT(const AINV_MTX& a) noexcept { return AMTX_GROUP_EQUATIONS(a); }

// Appends a main-effect term for every factor that the model terms 1 ...
// nterms use without holding it as a term of their own (appended terms are
// walked too).  From each term factor the walk goes into interactions
// (NLEV 0, both INTER(1) and INTER(2) positive; the second component is
// stacked) and, when INTER(4) is not 0, from a factor derived from one
// variable (kinds -3, -5, -7, -10, -13, -27) to that variable (INTER(3) +
// 1); the variable of a covariate-file factor (kinds -24, -34, -35, whose
// INTER(4) counts its columns) is the file's key and ends the chain.  A variance structure of a factor (kind -40, as idv(f) or
// ar1(f)) is that factor's own term: its chain ends there.  A factor with
// levels (FLEVEL above 0) and one record field is appended, as the earliest
// factor reading the same data column, with mark 1, second array 0 and real
// array 0.0 (a fixed term), unless a term is that factor or a variance
// structure of it; the four arrays grow as needed.  With FACTOR given, each
// appended term is announced by the Note "main effect <factor> added to the
// model as a fixed term (<term> uses it)".  A walk that ends early ends only
// its own chain: the components still stacked for the term are walked
// before the next term.  Finally the terms marked -1 at the end of the list
// are dropped, the last first, keeping at least one term.  An allocation
// failure records code -999 and ends the pass with the terms appended so
// far.
void CHECK_FOR_INTERACTION_NO_MAIN(ERROR_HANDLER& eh, i8& nterms, const fvector<i8>& NLEV, const fvector<i8>& FLEVEL,
                                   const fmatrix<i8>& INTER, fvector<i8>& NEWORD, fvector<i8>& marks,
                                   fvector<i8>& second, fvector<wp>& reals,
                                   const fixed_text_vector* FACTOR = nullptr);

// Sets every element of EQHIGH (2 x 3, allocated when it is not) to 0.
void L_SET_EQHIGH(ERROR_HANDLER& eh, fmatrix<i8>& EQHIGH);

// Releases the high-term list and clears EQHIGH.  When matrix_count is
// positive and the known matrix at entry id2_entry (the entry of
// relationship-matrix id 2) has a LAST count above 0, the first two terms of
// pedigree factors (kind -1 with INTER(2) < 0) whose known matrix (entry
// 1 - INTER(2)) has a LAST count n above 0 go into the columns of EQHIGH
// (factor, n), each with the Note "LAST <name> <n> qualifier assumed".  Then
// SETHIGH fills the high-term list from EQHIGH.
void HANDLE_HIGH(ERROR_HANDLER& eh, const AINV_MTXS& store, i8 matrix_count, i8 id2_entry,
                 const fvector<i8>& NEWORD, const fmatrix<i8>& INTER, i8 nterms, const fixed_text_vector& FACTOR,
                 const fvector<i8>& FLEVEL, const fvector<i8>& NLEV, fvector<i8>& high_terms,
                 fmatrix<i8>& EQHIGH);

}  // namespace miv
