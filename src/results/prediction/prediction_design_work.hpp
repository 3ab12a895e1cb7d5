// The work storage of the prediction design, shared by its set-up, its
// record pass and its statements, and the routines that accumulate the
// current design row.
//
// The design keeps one PREDICTION_DESIGN_WORK for a call: the associated-
// factor tables and the present-factor records (rebuilt at every call), the
// equation tally, the current design row, the association weights, the
// abort-code list and the state of the association checks.
// Work storage of the prediction design: PDW_ALLOCATE, L_ADD_TO_DESIGN_ROW, L_FIND_IN_DESIGN_ROW
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "core/alloc/huge_pages.hpp"
#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "results/prediction/prediction_cell_walk.hpp"

namespace miv {

inline constexpr i8 ASSOCIATE_MEMBER_LIMIT = 8;  // members the associated-factor tables hold
inline constexpr i8 PRESENT_FACTOR_LIMIT = 20;   // present-factor records
inline constexpr i8 ABORT_CODE_LIMIT = 20;       // abort codes kept (the count goes on)

// The single associate list of the job.  Members are numbered 1 ...
// n in the order of the associate block (member k at index k - 1): the first
// list holds members 1 ... n_first, the second n_first + 1 ... n.
struct ASSOCIATED_FACTORS {
  i8 block = 0;  // position of the associate block in IVALS; 0: association off
  i8 n = 0, n_first = 0, n_second = 0;
  std::array<i8, ASSOCIATE_MEMBER_LIMIT> column{};  // M(k): prediction-factor column
  std::array<i8, ASSOCIATE_MEMBER_LIMIT> levels{};  // A(k)
  std::array<i8, ASSOCIATE_MEMBER_LIMIT> offset{};  // B(k): the equation before the first one
  i8 nested = 0;                                    // k*: 0 when none
  i8 saved_levels = 0, saved_offset = 0;            // A(k*), B(k*) before widening

  i8& M(i8 k) { return column[static_cast<std::size_t>(k - 1)]; }
  i8& A(i8 k) { return levels[static_cast<std::size_t>(k - 1)]; }
  i8& B(i8 k) { return offset[static_cast<std::size_t>(k - 1)]; }
  i8 M(i8 k) const { return column[static_cast<std::size_t>(k - 1)]; }
  i8 A(i8 k) const { return levels[static_cast<std::size_t>(k - 1)]; }
  i8 B(i8 k) const { return offset[static_cast<std::size_t>(k - 1)]; }
};

struct PREDICTION_DESIGN_WORK {
  i8 NEQ = 0;

  // Associated factors and the state of their checks.
  ASSOCIATED_FACTORS association;
  std::array<i8, ASSOCIATE_MEMBER_LIMIT> member_level{};  // L(k) of the record in hand, 0: none
  std::array<i8, ASSOCIATE_MEMBER_LIMIT> member_slot{};   // per member: the value compared with a term's data key
  i8 remembered_member = 0;  // member matched by the current term's last factor (0 none)
  i8 second_member = 0;     // the term's second associated member
  i8 warned_value = 0;      // predicted value at which the statement's two-factor warning arose
  i8 nesting_messages = 0;  // nesting messages of the record pass

  // Present-factor records.
  std::array<PRESENT_FACTOR, PRESENT_FACTOR_LIMIT> present{};
  i8 n_present = 0;
  bool present_flag = false;  // some statement has a present list
  i8 P = -1;                  // cells of the present table; -1 until the set-up has finished
  i8 present_low = 0;         // smallest equation offset of the records
  i8 present_high = 0;        // largest offset plus levels

  // The per-equation arrays below share one block taken at once (on a whole
  // huge page when it is large): fresh memory is dear to touch page by page,
  // and the design touches all of it.  Moving the record keeps them in place.
  HUGE_PAGE_ARRAY<std::byte> block;

  // Equation tally (NEQ x 4 by columns): tally(e, 3) design entries of
  // equation e, tally(e, 4) its association code.
  std::span<i8> tally_cells;

  // The current design row: equations strictly increasing, room for 2 NEQ entries.
  std::span<i8> row_equation;
  std::span<wp> row_value;
  i8 row_length = 0;
  i8 row_offset = 0;          // the equation before the first equation of the term in hand
  bool invalid_design = false;  // a row outgrew its room: the design cannot be formed

  // Association counts, turned into weights, one per equation; and the count
  // (S, later H) that L_ASSOCIATION_WEIGHTS leaves.
  std::span<wp> association_weights;
  wp association_total = 0.0;

  // The list's row cursors (LINKLIST_LAST, NEQ) and, in the compact mode,
  // the sum of a statement's rows (NEQ; cleared by the statement's set-up).
  std::span<i8> row_cursors;
  std::span<wp> sum_row;

  // Abort codes of the design: the first ABORT_CODE_LIMIT kept, all counted.
  std::array<i8, ABORT_CODE_LIMIT> abort_codes{};
  i8 n_abort = 0;

  i8& tally(i8 e, i8 column) { return tally_cells[static_cast<std::size_t>((column - 1) * NEQ + e - 1)]; }
  i8& code(i8 e) { return tally(e, 4); }
  i8& L(i8 k) { return member_level[static_cast<std::size_t>(k - 1)]; }
  wp& weight(i8 e) { return association_weights[static_cast<std::size_t>(e - 1)]; }
};

// Obtains the tally (NEQ x 4), the design row (2 NEQ entries) and the
// association weights (NEQ), all zero, the row cursors and the sum row (NEQ
// each, not set), and clears every other field.  A refused allocation
// records ehc_alloc_fail with the block's size in 8-byte words.
void PDW_ALLOCATE(ERROR_HANDLER& eh, PREDICTION_DESIGN_WORK& w, i8 NEQ);

// Appends an abort code (the list keeps its first ABORT_CODE_LIMIT codes).
void PDW_ADD_ABORT_CODE(PREDICTION_DESIGN_WORK& w, i8 code);

// Adds `value` to the coefficient of equation index + row_offset, keeping the
// row in increasing equation order (scanning back from the end, so that an
// append is the fast path).  A new entry beyond the row's room is not
// written: the error "invalid predict design" is recorded once and
// invalid_design set, so that the design ends.
void L_ADD_TO_DESIGN_ROW(ERROR_HANDLER& eh, PREDICTION_DESIGN_WORK& w, wp value, i8 index);
// The same value at indices 1 ... count.
void L_ADD_CONSTANT_TO_DESIGN_ROW(ERROR_HANDLER& eh, PREDICTION_DESIGN_WORK& w, wp value, i8 count);
// values(i) at index i (values 1-based, span index i - 1), zeros skipped.
void L_ADD_VECTOR_TO_DESIGN_ROW(ERROR_HANDLER& eh, PREDICTION_DESIGN_WORK& w, std::span<const wp> values, i8 count);

// Position (from 1) of equation k in the row, or where it would be inserted;
// a k above the last equation gives the last position.
i8 L_FIND_IN_DESIGN_ROW(const PREDICTION_DESIGN_WORK& w, i8 k);

}  // namespace miv
