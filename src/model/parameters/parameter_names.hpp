// Labels of variance parameters: shortened term names, the API and the
// stand-alone label styles, structure tags with their type letters, index
// numbers and the suffix that makes API labels unique.
// Holds SIMPLIFY_TERM_NAME, BUILD_PARAMETER_LABEL, SET_LABEL_LEFT_PART, PARAMETER_INDEX_PAIR,
//   PLAIN_PARAMETER_TAG, SCALE_PARAMETER_TAG, STRUCTURE_PARAMETER_TAG.
#pragma once

#include <string>
#include <string_view>

#include "run/communication_type.hpp"
#include "run/core_data_type.hpp"
#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/string_array_type.hpp"

namespace miv {

// Width of a stand-alone label and of its left part.
inline constexpr std::size_t LABEL_WIDTH_STAND_ALONE = 36;
inline constexpr std::size_t LABEL_LEFT_PART = 22;

// `text` at its declared length: an at-style wrapper ("@(", "at(", "sat(")
// unwrapped, its first argument separator becoming the level separator; with
// strip >= 0 also every call of a function not on the known list replaced by
// its argument.  The result keeps the declared length.
std::string SIMPLIFY_TERM_NAME(const COMMUNICATION& ct, std::string_view text, i8 strip);

// The inputs of one label.
struct PARAMETER_LABEL_ARGS {
  std::string_view prefix;
  std::string_view name;
  std::string_view component = " ";  // blank: none
  std::string_view tag;
  bool replace = false;              // the component replaces the name
  i8 p = 0;                          // first index
  i8 q = -1;                         // -1 none, -2 one index (p), > 0 a second index
  i8 type = 0;                       // parameter-type code (no part in the text)
};

// The label in the stand-alone style (36 columns) or the API style; an API
// label equal to earlier ones in `unique` gets "@2", "@3", ... (the list
// keeps the text without the suffix).
std::string BUILD_PARAMETER_LABEL(const COMMUNICATION& ct, bool stand_alone, const PARAMETER_LABEL_ARGS& a,
                                  STRING_ARRAY& unique);

// Stand-alone style only: columns 1-22 of the label become the text.
void SET_LABEL_LEFT_PART(bool stand_alone, std::string& label, std::string_view text);

// The index pair (i, j) of parameter k of structure s; some kinds continue
// from the values given, some leave j or both unchanged.
void PARAMETER_INDEX_PAIR(const fmatrix<i8>& struc, i8 k, i8 s, i8& i, i8& j);

// Tags.  A plain parameter: "NRM_V" for a pedigree factor (INTER row 1 = -1),
// "GRM_V" for a known matrix with a positive row 4 (row 1 = -2), else "IDV_V".
std::string PLAIN_PARAMETER_TAG(i8 inter1, i8 inter4);
// A residual scale parameter: "Weight_V" with weights, "COR_R" for a
// correlation, else "SCA_V"; after the last structure always "SCA_V".
std::string SCALE_PARAMETER_TAG(i8 type, i8 weight_indicator, bool after_last_structure);
// A structure parameter: the kind's name (six characters at most; the metric
// model for kind 6) followed by "_" and the letter of the parameter type
// (none outside 1-12).
std::string STRUCTURE_PARAMETER_TAG(const STRUCTURE_NAME_TABLE& names, i8 kind, i8 option, i8 type);

}  // namespace miv
