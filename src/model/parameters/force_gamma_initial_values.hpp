// Applying what a job says about the starting point of the variance
// parameters once the structures exist: the values given with the terms'
// structures, the values by parameter name, and the qualifiers of each entry
// (equality and parameter-space constraints, subsection, a shared structure,
// coordinates, the SING option).
// Holds EXPAND_REPEAT_COUNTS, FORCE_GAMMA_INITIAL_VALUES.
#pragma once

#include <optional>
#include <string>

#include "run/communication_type.hpp"
#include "run/core_data_type.hpp"
#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/string_array_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "run/initial_values_type.hpp"
#include "json/json_core.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

// Status of EXPAND_REPEAT_COUNTS: the text is malformed, or a count would
// put more characters that take a parameter into it than the limit allows.
inline constexpr i8 REPEAT_COUNTS_MALFORMED = -1;
inline constexpr i8 REPEAT_COUNTS_TOO_MANY = -2;

// Upper-cases the text and, when it starts with "*" (dropped) or `expand` is
// true [true], replaces each run of digits and the character c after it by
// that many copies of c ("*3P2U" -> "PPPUU").  A trailing digit run, or one
// beyond an 8-byte integer, is malformed; a count before ":" gives one ":".
// With a limit, a count that would put more characters other than ":" into
// the text than the limit is refused before anything is expanded.
void EXPAND_REPEAT_COUNTS(std::string& text, i8& status, std::optional<bool> expand = std::nullopt,
                          std::optional<i8> limit = std::nullopt);

// The arguments of FORCE_GAMMA_INITIAL_VALUES, in its order; the length of
// FACTOR is its size, and the variance-code table carries its element length.
struct FORCE_GAMMA_ARGS {
  const COMMUNICATION& comm;
  JSON_CORE& json;
  JPTR job;
  i8& nstruc;
  fmatrix<i8>& struc;
  i8& ngamma;
  fvector<wp>& gammas;
  i8 nplain;                            // L
  const fixed_text_vector& factor;
  AINV_MTXS& known;
  fvector<i8>& codes;
  fvector<i8>& link;
  fvector<i8>& groups;                  // equality groups
  const fvector<i8>& flevel;
  const fvector<i8>& plain_terms;
  fvector<i8>& further;                 // NGAMMA + 1
  const INITIAL_VALUES& table;
  STRING_ARRAY& names;                  // out: the names of the parameters
  // Passed on to the naming walk.
  i8 nsect;
  i8 nspat;
  i8 nrecords;
  i8 ntrt;
  const fvector<i8>& position_counts;
  const fvector<i8>& plain_counts;
  const fmatrix<i8>& nrsect;
  fvector<i8>& types;
  const STRUCTURE_NAME_TABLE& kind_names;
  const fmatrix<i8>& inter;
  const fvector<i8>& excluded;
  i8 weight_indicator = 0;
};

void FORCE_GAMMA_INITIAL_VALUES(ERROR_HANDLER& eh, const FORCE_GAMMA_ARGS& a);

}  // namespace miv
