// Levels named in at, sat and dsum calls: level values become level numbers,
// and a dsum call becomes one sat interaction per formula term and level.
// Holds L_ADJUST_AT, L_ADJUST_DSUM.
#pragma once

#include <string_view>

#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

struct COMMUNICATION;

// at(f, levels) and sat(f, levels): every level (a value or an array of
// them) becomes its level number; a single level that changed stores the
// call's user-facing name `facname`; the call is then marked
// "already_processed".  A call without levels is left alone.  Messages come
// after `prefix`.
void L_ADJUST_AT(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR job, JPTR node,
                 JPTR arguments, std::string_view prefix, std::string_view facname);

// dsum(terms | f, levels): for each term of the formula and each level (a
// scalar or a vector for all terms, a vector per term, or without levels the
// factor's labels), the interaction of sat(f, level) with the term, the sat
// call first, marked "already_processed" and named <f>_<label>! (or "dsum"
// without a label); the new terms stand after the call in term-then-level
// order and the call goes.  node then designates the first of them.
void L_ADJUST_DSUM(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR job, JPTR& node,
                   JPTR arguments, std::string_view prefix);

}  // namespace miv
