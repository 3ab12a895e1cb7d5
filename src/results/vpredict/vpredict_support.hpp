// Support routines of the VPREDICT statement evaluator: the readers of index
// ranges and coefficient lists, the square root, copy and added product of
// single entries, and the expansions of XFA and CORUH parameter blocks into
// the covariance matrices they imply.
//
// They share one context record with the evaluator while it processes a
// statement: the handler, the statement text, its 40-character label, the
// range I..II it names, the working state and TABLE_PVC.  Entries, values and
// the packed variance matrix follow VPREDICT_STATE (results/vpredict/vpredict_state.hpp);
// every appended entry gets its first-order variance and its covariances with
// every earlier entry.
// Support routines of the VPREDICT evaluator: L_READ_INDEX_RANGE, READ_KCOEFF_VALUES, L_XFA_COVARIANCE
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "output/tables/output_table_type.hpp"
#include "run/communication_type.hpp"

namespace miv {

// Length of a statement label.
inline constexpr i8 VPREDICT_STATEMENT_LABEL_LENGTH = 40;

// The evaluator's state while it processes one statement.
struct VPREDICT_CONTEXT {
  ERROR_HANDLER& eh;
  const COMMUNICATION& comm;
  std::string& line;   // the statement, columns 1..length (blank beyond the string)
  i8 length = 0;
  std::string label;   // the statement label, 40 characters
  i8 first = 0;        // the range I..II of the statement
  i8 last = 0;
  i8& ncomp;
  fixed_text_vector& labels;
  fvector<wp>& values;
  fvector<wp>& varmat;
  OUTPUT_TABLE& pvc;
  // The kind codes of the entries taken from the fit (8 characters each,
  // from VPREDICT_KIND_CODES); an entry beyond them, or with a blank code,
  // has its code in columns 41..48 of its label.
  const std::vector<std::string>* kinds = nullptr;

  // The 8-character kind code of entry i.
  std::string kind(i8 i) const;

  // Column k of the statement (a blank outside 1..length).
  char at(i8 k) const {
    return k >= 1 && k <= length && k <= static_cast<i8>(line.size()) ? line[static_cast<std::size_t>(k - 1)] : ' ';
  }
  // Whether the `count` columns from k are all blank.
  bool blank_from(i8 k, i8 count) const;
};

// One integer read with the field reader from column `pos` (the position
// left where the reader leaves it).
i8 VPREDICT_READ_INTEGER(VPREDICT_CONTEXT& ctx, i8& pos);

// Reads I or I:II from `pos` (II = I without a colon); blanks may stand on
// both sides of the colon, which is looked for only while the twelve columns
// ahead are not all blank.
void L_READ_INDEX_RANGE(VPREDICT_CONTEXT& ctx, i8& pos, i8& first, i8& last);

// Reads the coefficients of a K statement into values(1..) (capacity m =
// values.size()): the name after the blank at `pos` is blanked first; a:b is
// stored as a, -b; the list ends at "!", where the eleven columns ahead are
// blank, at a column that starts no number, or after m - 1 numbers.  The
// element after the last number is set to 0; `count` is the numbers read.
void READ_KCOEFF_VALUES(ERROR_HANDLER& eh, const COMMUNICATION& comm, std::string& line, i8& pos,
                        std::span<wp> values, i8& count, i8 length);

// Appends sqrt|v(s)| in slot t (> s) and sets ncomp to t; slots between the
// old count and t are zeroed.  v(s) <= 0 is the error "SQRT(<v> f13.4) is
// invalid,  sign is ignored"; with v(s) = 0 the new entry is 0 with a zero
// row of the variance matrix.
void L_SQRT_COMPONENT(VPREDICT_CONTEXT& ctx, i8 t, i8 s);

// Slot a becomes a copy of entry b (b < a): its value, covariances and
// variance.  ncomp does not change.
void L_COPY_COMPONENT(VPREDICT_CONTEXT& ctx, i8 a, i8 b);

// Entry i += v(j) v(k) with its variance row updated; slot a (beyond i, j, k)
// holds the product's row as scratch.  i differs from j and k.
void L_ADD_PRODUCT(VPREDICT_CONTEXT& ctx, i8 i, i8 j, i8 k, i8 a);

// Expands the XFA block in entries first..last (specific variances, then the
// loadings factor by factor) into the lower triangle of its covariance
// matrix, appended by rows with a TABLE_PVC row each.  The block is
// recognised by "V  0  1 " in columns 41-48 of the first label and "L k p"
// in columns 41-48 of the last with (k + 1) p entries; otherwise the error
// "components<I>:<II> [<a>:<b>] are not recognised as a complete XFA
// structure!" and status 2.
void L_XFA_COVARIANCE(VPREDICT_CONTEXT& ctx, i8& status);

// Expands the CORUH block in entries first..last (a correlation, then p
// variances) into the lower triangle of its covariance matrix, appended by
// rows with a TABLE_PVC row each.  Status 0.
void L_CORUH_COVARIANCE(VPREDICT_CONTEXT& ctx, i8& status);

// The row of entry `id` in TABLE_PVC: ID, `label` trimmed, `flag`, the value
// and the signed square root of its variance.
void VPREDICT_ENTRY_ROW(VPREDICT_CONTEXT& ctx, i8 id, std::string_view label, std::string_view flag = "");

// -sqrt|x| for a negative x, else sqrt(x).
wp VPREDICT_SIGNED_SQRT(wp x) noexcept;

// The error "failed to parse VPREDICT statement: " + the statement trimmed
// (not terminating).
void VPREDICT_PARSE_ERROR(VPREDICT_CONTEXT& ctx);

// Grows labels to at least n entries (new ones blank), contents kept.
void VPREDICT_GROW_LABELS(VPREDICT_CONTEXT& ctx, i8 n);

}  // namespace miv
