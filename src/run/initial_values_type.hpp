// INITIAL_VALUES: the initial values and constraint settings a job supplies
// for its model terms, one entry per term or part of a term.  The
// preprocessing driver empties the table at the start of every job, the model
// parser adds an entry while it reads a model function (and drops it again
// when it turned out to hold nothing), and the variance-structure set-up
// applies the entries to the variance parameters.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// One entry; the JSON key its field is read from in brackets.
struct IVALUE_DATA {
  std::string TERM_NAME;          // user-facing name of the whole model term
  std::string PARTIAL_TERM_NAME;  // the function term inside it where the values were given
  std::vector<wp> VALUES;         // ["values"] initial values of the term's parameters
  std::vector<wp> COORD;          // ["coord"] coordinates of the variance structure
  std::string USE_AS_SAME;        // ["use"] a term to use as the same
  std::string PS_CONSTRAINTS;     // ["ps_constraints"]
  std::string EQ_CONSTRAINTS;     // ["eq_constraints"]
  std::string SUBSECTION;         // ["subsection"]
  bool SING = false;              // ["sing"]
  // Values and constraint codes that the term's own call sets for the first
  // parameters of its structure (the settings of a Matern form); VALUES
  // then give the parameters after them.
  std::vector<wp> FORM_VALUES;
  std::vector<i8> FORM_CODES;
};

inline constexpr i8 IT_INITIAL_CAPACITY = 10;

struct INITIAL_VALUES {
  i8 COUNT = 0;                      // entries in use, 1 .. COUNT
  std::vector<IVALUE_DATA> ENTRIES;  // storage; its size is the capacity
  bool allocated = false;            // storage is present

  // Diagnostic dump to standard output, framed by "<title>..." and
  // "...<title>" when the title is not empty.
  void IT_DUMP(std::string_view title = {}) const;

  // Appends an entry in its initial state holding the two names and returns
  // its position.  The storage starts at 10 entries and doubles when full.
  // When storage cannot be had, the error ehc_alloc_fail with the size asked
  // for (10, or 2 x COUNT) is recorded, the table is unchanged and nothing is
  // returned.
  std::optional<i8> IT_ADD(ERROR_HANDLER& eh, std::string_view term_name, std::string_view partial_term_name);

  // Entries in use; 0 when there is no storage.
  i8 IT_COUNT() const noexcept;

  // COUNT becomes 0; with release [false] the storage goes too.
  void IT_CLEAR(std::optional<bool> release = std::nullopt);

  // Drops the last entry when index [COUNT] names it and returns the new
  // COUNT.  An index of 0 or below is returned unchanged; any other index
  // changes nothing and returns COUNT.
  i8 IT_POP(std::optional<i8> index = std::nullopt);

  // Whether entry index [COUNT] holds any value or setting: values,
  // coordinates, a text that is not blank, or SING.  False outside 1..COUNT.
  bool IT_ENTRY_IS_SET(std::optional<i8> index = std::nullopt) const;
};

}  // namespace miv
