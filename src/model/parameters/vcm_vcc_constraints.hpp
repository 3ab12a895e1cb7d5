// VCC and VCM constraints between variance parameters.
//
// VCC constraints: statements of linear relations between parameters given
// by number, one per "vcc_constraint" member of the job, each read by AIVCC.
//
// VCM constraints: a block of consecutive variance parameters tied to fewer
// new parameters through a model matrix X (gamma = X theta), given by the
// job row by row as entries of its initial-values list.  Reading and checking
// the entries, and the vector GVCM that the fit reads: the scale factors of
// the parameters, then the simplified matrix and X (X'X)^-1.
// Holds HANDLE_VCM, SORT_VCM_ENTRIES, DEFAULT_VCM_VECTOR, BUILD_VCM_VECTOR, L_CHECKM,
//   COMPACT_VCM_MATRIX, L_XXXXE, PRINT_VCM_MATRIX, HANDLE_VCC_CONSTRAINTS.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "run/communication_type.hpp"
#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/string_array_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"
#include "model/parameters/variance_parameter_state.hpp"

namespace miv {

// Filler of the positions of GVCM after its blocks.
inline constexpr wp VCM_FILLER = -88.88;

// Reads the VCM entries of the job ("vcm_values", else "initial_values"),
// checks them against the variance parameters (numbers FIRST_RANDOM_TERM ...
// NGAMMA, labels), marks the block in GSAME and builds GVCM, which is
// allocated on every way out (the NGAMMA scale factors alone when nothing was
// built).  Info messages (type 6, not terminating):
//   "was expecting either a name or ID number in each of the VCM entries"
//   "invalid ID supplied for a VCM entry, value = <id>, supplied values must be
//     in the range [<first>, <NGAMMA>]"
//   "the same number of values should be supplied for each of the VCM
//     entries" with the continuation "<k> values supplied for <term>,
//     expected <m> values" when the entry has a term
// Errors with code 6 (terminating):
//   "VCM constraint was supplied for the term <term>, but it is not in the model"
//   "VCM constraint not permitted on variance parameter <term or number>"
//   "at least two sets of VCM information has been supplied for <term or number>"
//   "the variance parameters entered into the VCM matrix must form a contiguous block"
// When the handling stops before the block is built, GSAME keeps its values.
void HANDLE_VCM(ERROR_HANDLER& eh, const COMMUNICATION& comm, JSON_CORE& json, JPTR job, fvector<wp>& GVCM,
                fvector<i8>& GSAME, i8 NGAMMA, fvector<wp>& GAMMAS, i8 FIRST_RANDOM_TERM, const STRING_ARRAY& labels);

// Puts the entries (parameter numbers, and the columns of X, m x count) in
// increasing parameter number when they are not already consecutive, and
// checks that they are.
void SORT_VCM_ENTRIES(ERROR_HANDLER& eh, i8 count, std::vector<i8>& params, fmatrix<wp>& X);

// GVCM of max(length, NGAMMA) values: 1.0 at i <= NGAMMA where GSAME(i) > 0,
// 0.0 elsewhere.
void DEFAULT_VCM_VECTOR(ERROR_HANDLER& eh, i8 NGAMMA, const fvector<i8>& GSAME, fvector<wp>& GVCM, i8 length);

// ---------------------------------------------------------------------------
// Simplification and projection of a collected block.  Matrices are held
// row by row (count rows of m values); `rest` is GVCM from position NGAMMA + 1
// (header, X', X'(X'X)^-1, filler) and `scale` its positions 1 ... NGAMMA.

// Builds the rest of GVCM from X (m x count, one column per row of the
// block): simplification, header count' + 1000 m', the printed block, the
// projection of the block's initial values.  `second` receives the position
// in GVCM of the second block.  A deficient X'X (or a one-column block of
// zeros) records the Error "VCM Gamma Model not positive definite, the columns
// of the VCM matrix must be linearly independent" (not terminating).
void BUILD_VCM_VECTOR(ERROR_HANDLER& eh, const COMMUNICATION& comm, i8& count, const fmatrix<wp>& X,
                      std::vector<i8>& params, std::span<wp> scale, fvector<i8>& GSAME, fvector<wp>& GAMMAS,
                      i8& second, i8& m, std::span<wp> rest);

// Replaces columns used only by rows without another nonzero value: scaled
// links within a group, or a free parameter when one row uses the column;
// m = 1 makes the whole block scaled links (m' = 0).  A group keeps
// gamma = X theta: its base is the first row b that uses the column, and
// each member g gets the factor X(g)/X(b) (the base 1) and the initial value
// factor times the base's.  `x` is count x m row by row and is compacted in
// place.  A one-column block whose first value is 0 records the Error "the
// VCM value of the first parameter of a one-column block must not be 0".
// Returns false after an error.
bool L_CHECKM(ERROR_HANDLER& eh, std::span<wp> scale, std::span<wp> x, fvector<i8>& GSAME, i8& m, i8& count,
              std::vector<i8>& params, fvector<wp>& GAMMAS);

// Keeps the columns whose state is not 0 and the rows whose nonzero count is
// positive; the kept rows' parameters get GSAME -(first kept parameter).
void COMPACT_VCM_MATRIX(std::span<wp> x, i8& m, i8 kept, i8& count, std::span<const i8> nz,
                        std::span<const i8> state, std::vector<i8>& params, fvector<i8>& GSAME);

// second := X (X'X)^-1 (count x m, row by row) and the block's initial values
// (the parameters with GSAME < 0, in order) := X (X'X)^-1 X' gamma;
// `deficiency` the number of deficient pivots of X'X.
void L_XXXXE(ERROR_HANDLER& eh, std::span<const wp> x, std::span<wp> second, i8 m, i8 count, fvector<wp>& GAMMAS,
             const fvector<i8>& GSAME, i8& deficiency);

// The block on the .res file (unit 11), only with OUTPUT_TO_FILE.
void PRINT_VCM_MATRIX(const COMMUNICATION& comm, i8 count, std::span<const i8> params, i8 m,
                      const fvector<i8>& GSAME, std::span<const wp> rest, const fvector<wp>& GAMMAS);

// ---------------------------------------------------------------------------
// VCC constraints

// The reader of one statement (AIVCC's arguments); tests put a recording
// routine in its place.
using VCC_STATEMENT_READER = std::function<void(ERROR_HANDLER&, std::string& statement, i8& vcc_offset,
                                                VARIANCE_PARAMETER_STATE&, i4& status)>;

// Sets the VCC offset to 0 and hands every top-level "vcc_constraint"
// member, in document order, to AIVCC (or `reader`) as text followed by 20
// blanks, after the Note "for setting !VCC constraints, use the variance
// parameter numbers given in .tsv file" (once).  A statement that cannot be
// read is the Error "issue reading vcc constraints" about its member (not
// terminating, the gate stops the fit); the walk stops there or when the
// handler is terminated.
void HANDLE_VCC_CONSTRAINTS(ERROR_HANDLER& eh, const COMMUNICATION& comm, JSON_CORE& json, JPTR job,
                            i8& vcc_offset, VARIANCE_PARAMETER_STATE& s, const VCC_STATEMENT_READER& reader = {});

}  // namespace miv
