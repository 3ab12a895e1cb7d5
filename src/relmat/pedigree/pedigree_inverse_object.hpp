// The pedigree-inverse object: a pedigree in JSON in, the inverse relationship
// matrix with inbreeding coefficients and the sorted pedigree out.
//
// Tables and scalars a run leaves in the output store, each table only when
// the run produced its source (a sort-only run forms no inverse):
//   TABLE_AINV_INBREEDING  k + 1 rows: INBREEDING of codes 0 (the missing parent, -1) ... k
//   TABLE_AINV_GENDER      k rows: the selfing level or sex code (1 male, 2 female) of each code
//   TABLE_AINV_PEDIGREE    k rows: OFFSPRING, MALE, FEMALE codes (0 missing)
//   TABLE_AINV_A           one row per stored element of the lower triangle of the inverse:
//                          VALUES, ROWID, COLID (POS_NEXT for a record left in linked rows)
//   TABLE_AINV_UID         k rows: the identifier of each code
//   SCALAR_LOGDET          ln |A|;  SCALAR_INVERTED  1 when the inverse was formed
// Holds ALLOCATE_AINV_OBJECT, AINVT_RESET, AINV_CHECK, AINVT_DUMP, AINVT_DUMP_REQUESTED,
//   AINV_PROCESS, AINVT_POPULATE_TABLE_STORE.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors/error_handler_type.hpp"
#include "output/registry/output_table_store_type.hpp"
#include "relmat/pedigree/pedigree_record.hpp"

namespace miv {

struct AINV_OBJECT {
  ERROR_HANDLER error_handler;
  TAINVERSE pedigree_record;                 // the pedigree being processed
  std::optional<std::string> pedigree_jstr;  // the JSON the host gave, last one counts
  i8 debug_flags = 0;                        // diagnostic switches of the last run (options.debug)
  OUTPUT_TABLE_STORE output_store;           // the tables and scalars the host reads back
};

// A new object in its initial state; NULL (allocation failure recorded) when
// it cannot be made.
std::unique_ptr<AINV_OBJECT> ALLOCATE_AINV_OBJECT(ERROR_HANDLER& eh);

// Removes the object's messages, empties its pedigree record and output
// store, clears the switches and drops the stored JSON.
void AINVT_RESET(AINV_OBJECT& obj);

// Records an error (not terminating) when no pedigree has been supplied.
void AINV_CHECK(ERROR_HANDLER& eh, AINV_OBJECT& obj);

// Prints the object on standard output between two section lines carrying
// the label [MIV object]: the stored pedigree JSON under "JSON file" when one
// that is not blank is stored, else the output store in full under "ALL
// OUTPUT", else the line " no information available".
void AINVT_DUMP(const AINV_OBJECT& obj, std::optional<std::string_view> label = std::nullopt);

// Whether the named diagnostic switch is set for the object.
bool AINVT_DUMP_REQUESTED(const AINV_OBJECT& obj, std::string_view name) noexcept;

// One processing run: the check (its error alone does not stop the run), the
// store emptied, the stored JSON parsed with `options.debug` read into the
// switches, the pedigree read and inverted, and its results moved into the
// store.  Switches: INPUT_JSON (16) prints the JSON first, ALL_OUTPUT_FULL
// (32) and ALL_OUTPUT_INFO (64) dump the store afterwards.
void AINV_PROCESS(ERROR_HANDLER& eh, AINV_OBJECT& obj);

// Moves the record's results into the output store as the tables and
// scalars above, each source released once its table is filled, and resets
// the record.  A matrix in any storage but linked rows or coordinate form is
// an internal error (no scalars, no reset).
void AINVT_POPULATE_TABLE_STORE(AINV_OBJECT& obj, ERROR_HANDLER& eh);

}  // namespace miv
