// The covariate file of a basis-function (mbf) statement: for each key a row
// of covariate values, read into a known-matrix entry.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "job/statement_model.hpp"

namespace miv {

// Reads the file that the statement `text` names (its qualifiers read and
// blanked) for the factor `name` whose INTER column is `inter` (elements 1
// and 4 read and changed): the table of keys and values into `values`, the
// entry's index array into `index`, the values per key into nval and the
// keys into nrec; `failed` becomes 1 when the file cannot be read.  `brief`
// 0 writes the summary note.
//
// Not built yet: records the terminating "the covariate file of an mbf
// statement is not available in this build"; `failed` stays 0 (the terminate
// flag tells the caller).
void GETMBF(ERROR_HANDLER& eh, STATEMENT_MODEL& m, fvector<wp>& values, fvector<i8>& index, std::string_view name,
            std::span<i8> inter, std::string& text, i8& nval, i8& nrec, i8 brief, i8& failed);

}  // namespace miv
