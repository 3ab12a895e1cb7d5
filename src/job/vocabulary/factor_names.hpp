// User-facing factor names: the one text by which a term of the standardised
// job is known to the user and compared across the system.
// Holds GET_FACNAME_FROM_JPTR, JOIN_INTERACTION_NAME.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

struct COMMUNICATION;

// The text that stands for an unnameable node.
inline constexpr std::string_view FACNAME_ERROR = "<ERROR>";

// The user-facing name of a term node, by the first rule that applies:
//   linked       str(a,b)
//   function     at(Site,3): arguments marked "drop_from_facname" left out
//                unless include_dropped [false] (this node's own arguments
//                only), empty names left out; a stored name "dsum" names the
//                term <arg1>_<arg2>!
//   interaction  Site:Variety (no ":" after a name ending in "!")
//   named value  k=3; nothing when "supplied" is false
//   term list    a+b ("+" whatever the add symbol)
//   otherwise    the "term_name" member or the node itself: a text, a number
//                (whole reals as integers) or a vector [1,2,[3,4]]
// A stored "user_facing_factor_name" wins (on a plain term it is looked for
// on its "term_name" member).  "<ERROR>" when nothing names the node; an
// object that would name itself records an internal message.  naming_node,
// when given, receives the node whose members gave the name (the function
// object, the "term_name" member, the node) or null.
void GET_FACNAME_FROM_JPTR(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR node,
                           std::string& name, JPTR* naming_node = nullptr,
                           std::optional<bool> include_dropped = std::nullopt);

// term + INTERACTION_SYMBOL + factor, or term + factor when the term ends with
// VAR_SEP_SYMBOL.
std::string JOIN_INTERACTION_NAME(const COMMUNICATION& ct, std::string_view term, std::string_view factor);

}  // namespace miv
