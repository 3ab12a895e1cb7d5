// The pedigree-inverse object: a pedigree in JSON in, the inverse relationship
// matrix with inbreeding coefficients and the sorted pedigree out.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors/error_handler_type.hpp"
#include "output/output_table_store_type.hpp"

namespace miv {

struct AINV_OBJECT {
  ERROR_HANDLER error_handler;
  std::optional<std::string> pedigree_jstr;  // the JSON the host gave, last one counts
  OUTPUT_TABLE_STORE output_store;           // the tables and scalars the host reads back
};

// A new object in its initial state; NULL (allocation failure recorded) when
// it cannot be made.
std::unique_ptr<AINV_OBJECT> ALLOCATE_AINV_OBJECT(ERROR_HANDLER& eh);

// Removes the object's messages, frees its pedigree data and empties its
// output store.
void AINVT_RESET(AINV_OBJECT& obj);

// Records an error (not terminating) when no pedigree has been supplied.
void AINV_CHECK(ERROR_HANDLER& eh, AINV_OBJECT& obj);

// Prints the object on standard output between two section lines carrying
// the label [MIV object]: the stored pedigree JSON under "JSON file" when one
// that is not blank is stored, then the output store in full under "ALL
// OUTPUT", or the line "no information available" while it holds nothing.
void AINVT_DUMP(const AINV_OBJECT& obj, std::optional<std::string_view> label = std::nullopt);

// Checks the object, then forms the inverse relationship matrix and its tables.
void AINV_PROCESS(ERROR_HANDLER& eh, AINV_OBJECT& obj);

}  // namespace miv
