// The structure of a pedigree just set up: how many entries it has, how deep
// its first- and second-parent lines run among the entries that are nobody's
// parent, and how many entries serve as parents in each role.
// Holds L_PEDSTRUCT.
#pragma once

#include <span>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Records the note "<nan> identities in the pedigree," with four
// continuation lines: the generation ranges on the first-parent and
// second-parent sides, and the counts of first parents, first parents of
// first parents, second parents of first parents, and so on, named after the
// labels (trailing blanks removed).  `ped` holds 3 per entry (mark, first
// parent, second parent); entries 1 ... ngroups are genetic groups.
void L_PEDSTRUCT(ERROR_HANDLER& eh, i8 nan, std::string_view first_label, std::string_view second_label, i8 ngroups,
                 std::span<const i8> ped);

}  // namespace miv
