// Echoing arrays of the job JSON to the user: as lines on an output unit
// (the job's free-text comments into the listing) or as Notes in the error
// handler (each macro variable of the job).
//
//   OUTPUT_JSON_ARRAY_VALUES        the values of one array, one per line or
//                                   one per message line;
//   OUTPUT_JSON_OBJECT_WITH_ARRAYS  each member of an object through the
//                                   former, labelled with its name.
//
// Without a unit the first value (or the heading, when given) becomes a Note
// and every further line a continuation line under it.  With a unit the
// heading, when given, is written before the first value; every line is
// written without trailing blanks.  An empty array lists nothing, not even
// its heading.
//
// Elements must be integers, reals or strings.  A node that is not an array
// (or, for the object form, not an object) and an element of another kind
// are reported as the non-terminating Error "something went wrong processing
// <path>" (code 1003); listing stops at such an element, and the object form
// goes on with its next member.  A path that is not found lists nothing and
// reports nothing.  A line the unit refuses is reported as an Error (code
// ehc_io) that does not terminate, and listing stops.
//
//   OUTPUT_JSON_ARRAY_VALUES(eh, json, job, {.path = "comments", .unit = UNIT_LISTING});
//   OUTPUT_JSON_OBJECT_WITH_ARRAYS(eh, json, job, {.path = "macro_variables",
//                                                  .heading = "macro variable"});
#pragma once

#include <optional>
#include <string>

#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

struct JSON_LISTING_ARGS {
  std::optional<std::string> path;     // list the node at this path below jptr instead of jptr
  std::optional<std::string> heading;  // the line or Note before the values
  std::optional<i4> unit;              // an open output unit; absent: messages
};

void OUTPUT_JSON_ARRAY_VALUES(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr,
                              const JSON_LISTING_ARGS& a = {});

// Each member is listed with the label "<heading> <name> :" (the name alone
// without a heading).
void OUTPUT_JSON_OBJECT_WITH_ARRAYS(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr,
                                    const JSON_LISTING_ARGS& a = {});

}  // namespace miv
