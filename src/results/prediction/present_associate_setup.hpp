// The present-factor records and the associated-factor tables that all
// predict statements of a fit share, and the per-statement set-up of the
// present table.
// Present and associated factor tables: L_PRESENT_ASSOCIATE_SETUP, SETPRES6, L_PRESENT_VALUES_DIRECT
#pragma once

#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "results/prediction/prediction_design_work.hpp"

namespace miv {

// The model as the prediction design reads it: the factor table (names,
// level counts, INTER with 4 rows per entry) and the model terms in equation
// order (NEWORD: the factor entry of each term; TYFACT: one code per term).
struct PREDICTION_MODEL_VIEW {
  const fixed_text_vector& FACTOR;
  const fvector<i8>& NLEV;
  const fmatrix<i8>& INTER;
  const fvector<i8>& NEWORD;
  const fvector<i8>& TYFACT;
  i8 NFACTP = 0;
};

// The prediction tables as the design reads them.
struct PREDICTION_TABLES_VIEW {
  i8 NPRED = 0;
  i8 NPFAC = 0;
  fmatrix<i8>& PRDCTL;
  fmatrix<i8>& PRDFAC;
  const fvector<i8>& IVALS;
};

// Stage 1: the associated-factor tables from the associate block at
// PRDCTL(9, 1) of IVALS (count code, then member columns): each member's
// levels A(k) and equation offset B(k) by the term walk, its association
// codes cleared, the nested member k* widened to A(k*) A(k* - 1) codes after
// the other members.  A member that cannot be set up (more than 8 members
// included: the ninth fails; a member with no random term) gives abort code
// 1 and the association off; the statements marked in PRDCTL row 10 as the
// ones that gave associate members get PRDCTL(16) -1 and the warning "failed
// to set up association for predict in relation to <name>, aborting predict
// statement <s>" each; when none is marked, or all, every statement gets -1
// and the warning ends ", aborting all predict statements".
// Stage 2: at most 20 present-factor records (levels, running product,
// equation offset, column, place value 0) for the present factors of every
// statement, met in the classify orders of the statements in turn and then
// in column order, reordered, P their product, the
// equation range; a term that cannot be found gives the error "failed to
// find <name> when forming present table with factor sizes" with the
// record levels ten a line, and P = -1.  Without present lists P = 0.
void L_PRESENT_ASSOCIATE_SETUP(ERROR_HANDLER& eh, PREDICTION_DESIGN_WORK& w, const PREDICTION_TABLES_VIEW& tables,
                               const PREDICTION_MODEL_VIEW& model);

// Per statement s: place values of the present factors (from the records'
// marks, the statement's role marks) with row 7 of their columns -99 (first
// list) or -98 (second list), the error "present and parallel lists clash
// (<record>, <column>)" for a present factor with a parallel mark, the spans
// N1, N2 and N3 (N3 multiplied into the value passed in), a -111 table's
// length lowered to its last non-zero count, and row 8 put in present-table
// order.
void SETPRES6(ERROR_HANDLER& eh, std::span<PRESENT_FACTOR> records, i8 n_records, fmatrix<i8>& PRDFAC, i8 s,
              i8 NPFAC, std::span<const COUNT_PAIR> table1, i8& length1, std::span<const COUNT_PAIR> table2,
              i8& length2, i8& N1, i8& N2, i8& N3);

// Drops from a per-list count table the cells whose level of a present
// factor is not among its present values (rounded to the nearest integer,
// halves away from zero).  Direct form: outer blocks of `levels` levels of
// `inner` cells.  Sorted form: the pairs with such a level get count 0.
// marks: work of one entry per level.
void L_PRESENT_VALUES_DIRECT(std::span<COUNT_PAIR> table, i8 inner, i8 levels, i8 outer, std::span<const wp> values,
                             i8 n_values, std::span<i8> marks);
void L_PRESENT_VALUES_SORTED(std::span<COUNT_PAIR> pairs, i8 length, i8 inner, i8 levels, std::span<const wp> values,
                             i8 n_values, std::span<i8> marks);

}  // namespace miv
