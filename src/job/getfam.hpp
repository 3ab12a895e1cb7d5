// The family code file of a family (fam) statement: one code per record.
#pragma once

#include <span>
#include <string>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Reads the file that the statement `text` names (its !SKI qualifier read
// and blanked) with INTER(4) of the family factor (`inter`) values to a
// record: the codes into `codes`, the largest code into `largest`, their
// number into `count`; `failed` becomes 1 when no file is named or it does
// not open.
//
// Not built yet: records the terminating "the family code file of a fam
// statement is not available in this build"; `failed` stays 0 (the terminate
// flag tells the caller).
void GETFAM(ERROR_HANDLER& eh, fvector<i8>& codes, std::span<const i8> inter, std::string& text, i8& largest,
            i8& count, i8& failed);

}  // namespace miv
