// Diagnostic dumps of the objects behind handles, and the model object's own
// diagnostic switch word (its API option debug_level), in which only
// INPUT_JSON is tested, by the input calls.  The switches themselves are in
// run/debug_switches.hpp.  Nothing here records a message: diagnostics never
// change the status of a call, the output store or the host's buffers.
#pragma once

#include <optional>
#include <string_view>

#include "api/object_type.hpp"
#include "core/base/kinds.hpp"
#include "relmat/pedigree/pedigree_inverse_object.hpp"

namespace miv {

// The switch asked of the model object's own word, debug_level.
bool MOT_DUMP_REQUESTED(const MIV_OBJECT& obj, std::string_view name) noexcept;

// The same asked through a resolved handle: the model object's word, or the
// pedigree-inverse object's switches of its last run; false for any other
// kind and when the object pointer of the kind is null.
bool XXX_DUMP_REQUESTED(i8 kind, const MIV_OBJECT* miv, const AINV_OBJECT* ainv,
                        std::string_view name) noexcept;

// Prints the model object on standard output between two section lines
// carrying the label [MIV object]: its API options, then each stored job text
// under "JSON file N" (or the line "no JSON available").  Datasets, callback,
// core data and output store are not printed.
void MOT_DUMP(const MIV_OBJECT& obj, std::optional<std::string_view> label = std::nullopt);

// Prints the object behind a resolved handle: MOT_DUMP for a model object,
// AINVT_DUMP for a pedigree-inverse object.  A null object pointer of the
// kind, or a kind that has no dump, prints one line saying so.
void XXX_DUMP(i8 kind, const MIV_OBJECT* miv, const AINV_OBJECT* ainv);

}  // namespace miv
