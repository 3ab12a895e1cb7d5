// Repeated and cancelled terms of a model part or a predict statement.
// Holds API_DROP_DUPLICATE_TERMS.
#pragma once

#include <optional>
#include <string_view>

#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

struct COMMUNICATION;

// Compares the terms of part (its "terms" array, or part itself when it is
// an array) by user-facing name and removes, in place:
//   repeats of an ordinary term (the first stays; the others are listed in
//   the warning "duplicate terms were dropped from the <part> part of the
//   model" / "... from the predict <name> statement", with the continuation
//   "terms dropped: <names, last first>");
//   every dropped intercept;
//   ordinary terms cancelled by a dropped twin, silently.  With
//   remove_cancelled [false] the dropped twin stays; with it true it goes too,
//   as does every dropped term.
// Removing every term records the internal message "should not have been
// able to remove all the terms".  Part without terms: nothing happens.
void API_DROP_DUPLICATE_TERMS(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR part,
                              std::string_view name, std::optional<bool> remove_cancelled = std::nullopt);

}  // namespace miv
