// The output store: the registry of named result tables and scalars that
// every model object and pedigree-inverse object owns.  Producers register a
// table (and set it up with OTT_INITIALISE under its name) or save a scalar
// by name; the host's output calls read them back by name: one scalar, one
// table or column as flat arrays, one item or the catalogue of all results
// as JSON text.
//
// Positions count from 1 in registration order and never change until
// OTST_RESET; a position is the handle a producer keeps, 0 means "none".
// Names compare exactly (case-sensitive, trailing blanks ignored); two tables
// may carry the same name, and every look-up returns the first.
//
// Typical producer:
//   const i8 it = OTST_REGISTER_TABLE(store, eh);
//   if (eh.terminate) return;
//   OUTPUT_TABLE& t = *store.table(it);
//   OTT_INITIALISE(t, eh, "TABLE_TRACE", {.nrows = 20});
//   ...
//   OTST_SAVE_SCALAR_REAL_WP(store, eh, "SCALAR_LOGLIK", loglik);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/kinds.hpp"
#include "core/containers/string_array_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"
#include "output/tables/output_scalar_type.hpp"
#include "output/tables/output_table_type.hpp"

namespace miv {

struct OUTPUT_TABLE_STORE {
  i8 ntables = 0;
  // Entries 1..ntables in registration order (tables[k-1] is position k);
  // absent in an empty store, made by the first registration.
  std::optional<std::vector<P_OUTPUT_TABLE>> tables;
  i8 nscalars = 0;
  std::optional<std::vector<P_OUTPUT_SCALAR>> scalars;

  // The table (scalar) at a position, null when there is none there.
  OUTPUT_TABLE* table(i8 pos) noexcept;
  const OUTPUT_TABLE* table(i8 pos) const noexcept;
  OUTPUT_SCALAR* scalar(i8 pos) noexcept;
  const OUTPUT_SCALAR* scalar(i8 pos) const noexcept;
};

// ---------------------------------------------------------------------------
// Registration and look-up

// Releases every table and scalar with both lists; both counts become 0.
void OTST_RESET(OUTPUT_TABLE_STORE& store) noexcept;

// True when a table list or a scalar list exists, whatever the counts.
bool OTST_HAS_CONTENT(const OUTPUT_TABLE_STORE& store) noexcept;

// The position of a new, empty table appended to the store; with a name, the
// position of the first table already carrying it (nothing is created then).
// Producers register without a name and name the table with OTT_INITIALISE.
// A failed allocation records code -999 (id 1 first list, 2 growth, 3 the
// table itself), leaves the store as it was and returns 0.
i8 OTST_REGISTER_TABLE(OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh,
                       std::optional<std::string_view> name = std::nullopt);

// The same for scalars: the position of the scalar with that name, or of a
// new scalar (empty name, type ot_col_type_unknown, zero values).
i8 OTST_REGISTER_SCALAR(OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh,
                        std::optional<std::string_view> name = std::nullopt);

// The position of the first table (scalar) with the name; 0 when none.
// Entries without an object or whose object has no name yet never match.
i8 OTST_FIND_TABLE(const OUTPUT_TABLE_STORE& store, std::string_view name) noexcept;
i8 OTST_FIND_SCALAR(const OUTPUT_TABLE_STORE& store, std::string_view name) noexcept;

// A table and one of its columns named by an output ID.
struct OTST_TABLE_COLUMN {
  i8 table = 0;   // position in the store, 0 when none
  i8 column = 0;  // position in the table's column set, 0 for the whole table
};

// Resolves "TABLE" to (table, 0) and "TABLE:TAG" to (table, column), or to
// (0, 0) when the column is not the table's; more than two parts, an empty
// ID or a store without tables give (0, 0).
OTST_TABLE_COLUMN OTST_FIND_TABLE_COLUMN(const OUTPUT_TABLE_STORE& store, std::string_view id);

// Fits the named table's stores to the rows filled (OTT_RESIZE); silently
// nothing when no table has the name.
void OTST_RESIZE_TABLE(OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh, std::string_view name);

// ---------------------------------------------------------------------------
// Saving scalars.  The scalar is registered under its name (an existing one
// is reused and overwritten whatever its earlier type) and set unless the
// handler is terminated afterwards.

void OTST_SAVE_SCALAR_STRING(OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh, std::string_view name,
                             std::string_view value);
void OTST_SAVE_SCALAR_INTEGER(OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh, std::string_view name,
                              i8 value);
void OTST_SAVE_SCALAR_REAL_WP(OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh, std::string_view name,
                              wp value);
// Saved as the integer 1 (true) or 0 (false).
void OTST_SAVE_SCALAR_LOGICAL(OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh, std::string_view name,
                              bool value);

// Saves a JSON scalar (ot_col_type_json) whose text is an object with one
// member, named after the node (after the scalar when the node has no name),
// holding a copy of the node: a string node "response" holding y gives
//   {"response": "y"}
// in the layout of the given core.  A JSON failure (a null node, a pending
// error in json) is reported through PARSE_ANY_JSON_ERRORS and saves nothing.
void OTST_SAVE_JSON(OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh, std::string_view name,
                    JSON_CORE& json, JPTR node);

// ---------------------------------------------------------------------------
// Reading scalars for the host

// Copies the scalar named id to the caller: its integer when ival is given
// (the scalar must be an integer), else its real when rval is given (it must
// be a real).  A missing scalar records "the output information with ID
// <id> does not exist", a scalar of another type "... can not be output via
// this call due to its type" (both ehc_invalid_input, terminating); the
// outputs are then untouched.
void OTST_OUTPUT_SCALAR(const OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh, std::string_view id,
                        wp* rval = nullptr, i8* ival = nullptr);

// ---------------------------------------------------------------------------
// Table data for the host

// Flattens the table named by id ("TABLE"), or one of its columns
// ("TABLE:TAG"), into the caller's arrays (OTT_SQUASH_TABLE_DATA_I4B; row
// order by default).  An ID that names no table, a column the table lacks or
// an ID of more than two parts records "the output information with ID <id>
// does not exist" (ehc_invalid_input) and touches nothing.  The text starts
// empty in every case.
void OTST_SQUASH_TABLE_DATA_I4B(const OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh, wp* reals,
                                i4& nreal_capacity, i4* integers, i4& ninteger_capacity, std::string& text,
                                i4& ntext_capacity, std::string_view id,
                                std::optional<bool> row_order = std::nullopt);
// The same with 8-byte integers.
void OTST_SQUASH_TABLE_DATA_I8B(const OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh, wp* reals,
                                i8& nreal_capacity, i8* integers, i8& ninteger_capacity, std::string& text,
                                i8& ntext_capacity, std::string_view id,
                                std::optional<bool> row_order = std::nullopt);

// ---------------------------------------------------------------------------
// JSON forms

// Adds the catalogue of the store to node: one member per table that has
// rows and columns (its description, OTT_ADD_TO_JPTR with full), then one
// member per scalar holding its type only, all in registration order.  Stops
// when the handler becomes terminated.
void OTST_ADD_TO_JPTR(const OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh, JSON_CORE& json,
                      JPTR node, std::optional<bool> full = std::nullopt);

// The catalogue as JSON text in the standard layout; an empty store gives an
// empty object.
std::string OTST_TO_JSTR(const OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh,
                         std::optional<bool> full = std::nullopt);

// ---------------------------------------------------------------------------
// Output IDs answered as JSON text.  An ID arrives upper-cased and is split
// at ":"; from the keyword position k on, its parts name
//   AVAILABLE_OUTPUT                  the catalogue (OTST_TO_JSTR)
//   AVAILABLE_OUTPUT_FULL             the catalogue with full descriptions
//   AVAILABLE_OUTPUT[_FULL]:T         table T's description (OTT_TO_JSTR)
//   AVAILABLE_OUTPUT[_FULL]:T:TAG     the description of one of its columns
//   AVAILABLE_OUTPUT[_FULL]:S         scalar S's type (with _FULL its value)
//   T                                 table T's description
//   T:FOOTNOTES, T:TITLES             its footnotes, its titles
//   T:TAG                             the values of one of its columns
//   S                                 scalar S's value under its name
// Keywords come before names: a table called like a keyword is never reached.

// Answers parts k.. of the split ID into text and returns how many of them
// were answered (0 when the first names nothing of the store).  `optional`
// passes the mark of an OPTIONAL item on, so that an unknown column after
// AVAILABLE_OUTPUT[_FULL]:T records nothing.  Callers with keywords of their
// own (the object's messages, options or job) test those first.
i8 OTST_ANSWER_JSON_ID(const OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh, const STRING_ARRAY& parts, i8 k,
                       bool optional, std::string& text);

// The whole ID: a leading part OPTIONAL makes an ID that names nothing (or
// more than can be answered) give "" without a message; otherwise such an ID
// records "the output information with ID <id> can not be output via JSON"
// (ehc_invalid_input) and gives "".  An empty ID gives "" silently.
std::string OTST_OUTPUT_JSON(const OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh, std::string_view id);

}  // namespace miv
