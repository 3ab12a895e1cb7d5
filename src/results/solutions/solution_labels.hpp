// Labels and rows of the solutions table TABLE_SLN: the text that names each
// equation of a block of a model term (term name, separator, level) and the
// row that carries its solution and standard error.
//
// TABLE_SLN is made by its owner with the columns, in this order,
//   LABEL "Model_Term" (text), LVL "Level" (text, only when SA_LIKE is set),
//   EFFECT "Effect", SE "seEffect" and, with the extra columns, GI "GiEffect"
//   and AOM "AOMstat" (reals, "G12.4");
// NEW_CSVSLN fills one row in that order.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "output/tables/output_table_type.hpp"

namespace miv {

struct COMMUNICATION;

// The length of the label buffer: longer labels are cut.
inline constexpr std::size_t SLN_LABEL_LENGTH = 128;

// The level code that marks an undefined level.
inline constexpr i8 UNDEFINED_LEVEL_CODE = -29283745;

// Model codes of terms that label their levels in their own way.
inline constexpr i8 TERM_CODE_NAME_IS_LEVEL = -25;  // the term name is the level text
inline constexpr i8 TERM_CODE_LISTED_VALUE = -27;   // level g shows the value at position g of a list
inline constexpr i8 TERM_CODE_LIST_POSITION = -37;  // level g shows the position of the value g in a list
inline constexpr i8 TERM_CODE_UNDEFINED = -33;      // renumbering not defined: the level stays
inline constexpr i8 TERM_CODE_OFFSET_LEVELS = -15;  // levels counted from the fourth code entry

// Value lists of terms whose levels come from values: entry number `first` +
// k is entries[k]; each entry keeps its own lower bound.
struct VALUE_LISTS {
  i8 first = 1;
  std::vector<fvector<wp>> entries;

  // Entry `number`, or null when the list has no such entry.
  const fvector<wp>* entry(i8 number) const noexcept;
};

// The factor information that labels levels, built in preprocessing.
struct SOLUTION_LABEL_TABLES {
  // (factor, column): 1 offset of the factor's first label in the label list,
  // 2 number of levels, 3 level-map column, 5 coding kind (1 labelled,
  // otherwise integer level codes).
  const fmatrix<i8>* factors = nullptr;
  std::span<const std::string> labels;       // label list entry e is labels[e - 1]
  std::span<const fvector<i8>> level_codes;  // factor f's level codes are level_codes[f - 1]
  std::span<const i8> level_map;             // map(i) is level_map[i - 1]
  std::span<const i8> identifiers;           // identifier table handed to UNPACK_IDENTIFIER
  i8 identifier_kind = 1;                    // 1: identifiers stored as plain integers
  i8 identifier_count = 0;
  const VALUE_LISTS* value_lists = nullptr;
};

// What one model term contributes to a label.
struct SOLUTION_TERM {
  std::string name;
  std::vector<i8> codes;  // codes[0] the model code, codes[1] its value-list entry, codes[3] ...
  i8 factor = 0;          // the factor whose levels the term runs over, 0 when none
};

// The level number used for labelling level `level` of a term with the given
// code array: -37 the first position (1 up to the fourth code entry) of the
// term's value list whose nearest integer equals the level; -27 the nearest
// integer of the value at position `level`; -1 when that is not defined; any
// other code the level itself.
i8 TERM_LEVEL_NUMBER(i8 level, std::span<const i8> codes, const VALUE_LISTS* lists);

// The text of one level, blank-padded (or cut) to the length of `text`.
// Records "not expecting undefined factor information" (internal, not
// terminating) for an undefined level code.
void GET_LEVEL_NAME(ERROR_HANDLER& eh, std::string& text, i8 factor, std::string_view term_name, i8 offset,
                    i8 level, std::span<const i8> codes, const SOLUTION_LABEL_TABLES& tables);

// Appends to `text` (blank-padded to its length) '.' and the label of the
// level of term `term` (1-based in `terms`).
void CLASSNAME(ERROR_HANDLER& eh, std::string& text, std::span<const SOLUTION_TERM> terms, i8 term, i8 level,
               const SOLUTION_LABEL_TABLES& tables);

// Appends one row to TABLE_SLN.
void NEW_CSVSLN(ERROR_HANDLER& eh, const COMMUNICATION& settings, std::string_view name, std::string_view level,
                wp solution, wp standard_error, wp gi, wp gi_variance, bool extra_columns, OUTPUT_TABLE& table);

// One block of equations of a term handed to AIDSLN.
struct SOLUTION_BLOCK {
  i8 n = 0;                     // equations in the block
  i8 first = 0;                 // its levels are first + 1 .. first + n
  std::string_view term_name;
  i8 prefix_selector = 0;       // 0 level names; negative a label-list entry; positive a number
  i8 factor = 0;                // 0 none, positive a factor, negative identifier-coded
  const fmatrix<wp>* soln = nullptr;  // (j, 1) solution, (j, 2) GI value, (j, 3) GI variance
  std::span<const wp> se_factors;     // standard error of equation j: se_factors[j - 1] * scale
  wp scale = 1.0;
  std::span<const i8> codes;    // the term code array
  std::string_view prefix_text; // when not blank it replaces the numeric or listed prefix (selector not 0)
  bool extra_columns = false;   // fill GI and AOM
};

// Appends one TABLE_SLN row per equation of the block.  Stops once the
// handler is terminated; rows already added stay.
void AIDSLN(ERROR_HANDLER& eh, const COMMUNICATION& settings, const SOLUTION_BLOCK& block,
            const SOLUTION_LABEL_TABLES& tables, OUTPUT_TABLE& table);

// Copies s(q) values of source into target: all of them when s(p) < r, else
// only those at positions whose code equals r (the others keep theirs).
void COPY_VALUES_WHERE_CODE_MATCHES(std::span<const i8> code, std::span<const i8> s, i8 p, i8 q, i8 r,
                                    std::span<const wp> source, std::span<wp> target);

}  // namespace miv
