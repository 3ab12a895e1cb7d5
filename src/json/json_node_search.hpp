// Small operations on the JSON tree used to restructure and query the job:
// moving nodes, wrapping a scalar into an array, finding and counting
// children, comparing text arrays, two predicates on single nodes, and the
// deletion marker.
//
// The deletion marker lets a routine walk the children of a node by
// position while it drops or moves some of them, without shifting the
// positions of the rest:
//
//   const i8 n = json.count(parent);
//   for (i8 i = 1; i <= n; ++i) {
//     JPTR child = json.child_at(parent, i);
//     if (IS_JSON_NODE_MARKED_FOR_DELETION(json, child)) continue;
//     if (drop)  MARK_JSON_NODE_FOR_DELETION(json, child);
//     if (move) {
//       ADD_JSON_PLACEHOLDER_FOR_DELETION(json, child);  // keeps position i taken
//       MOVE_JSON_NODE(eh, json, child, elsewhere);
//       if (eh.terminate) return;
//     }
//   }
//   DELETE_MARKED_JSON_NODES(json, parent);
//   PARSE_ANY_JSON_ERRORS(eh, json);
//
// A node is marked when it has a child named DELETE_THIS_ARG that is the
// logical true (any other value means unmarked).  Objects and arrays can
// carry the marker; a scalar cannot hold one (the library raises an error):
// to drop a scalar in such a walk, give it a placeholder and remove it.
// The placeholder is an object named TEMP holding only the marker.  A marker
// is never cleared other than by deleting its node.
//
// Routines with an error handler end with PARSE_ANY_JSON_ERRORS, so a
// library failure inside them becomes a terminating Error.  The others take
// no handler and record nothing: a library error they raise (an element that
// cannot be read as text, a marker on a scalar) stays pending for the
// caller's next PARSE_ANY_JSON_ERRORS.
//
// Names and texts compare exactly and case-sensitively, trailing blanks
// ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

inline constexpr std::string_view JSON_DELETE_MARKER = "DELETE_THIS_ARG";
inline constexpr std::string_view JSON_PLACEHOLDER_NAME = "TEMP";

struct MOVE_JSON_NODE_ARGS {
  std::optional<std::string> new_name;  // the moved node's new name
  std::optional<bool> replace;          // [false] take target's place instead of joining it
};

// Moves the node `move` (with its subtree) to the end of the children of
// `target`, or, with replace, into target's place: target is destroyed and
// the caller's target then refers to the moved node.  The moved node keeps
// its name unless new_name is given.
//
// No node to move: the internal message "move is not associated"
// (terminating).  A move the tree cannot take (no target, a target that
// cannot hold children or lies inside the moved subtree, a node without a
// parent) is reported as a library error and changes nothing: the node stays
// where it was, under its old name.  Replacing a node by itself only renames
// it.
void MOVE_JSON_NODE(ERROR_HANDLER& eh, JSON_CORE& json, JPTR move, JPTR& target,
                    const MOVE_JSON_NODE_ARGS& a = {});

// An integer, real or string member becomes an array of the same name at the
// same place, holding the old node (its name kept) as its single element;
// jptr then refers to the array.  Logicals, nulls, objects and arrays are
// left as they are.
void JSON_SCALAR_TO_ARRAY(ERROR_HANDLER& eh, JSON_CORE& json, JPTR& jptr);

struct FIND_NODE_IN_JPTR_ARGS {
  JPTR* match = nullptr;             // the first matching child, null when none
  std::optional<std::string> name;   // only children of this name are candidates
  i8* position = nullptr;            // the match's ordinal among the candidates, 0 when none
};

// The first child of jptr (among those named `name`, when given) whose
// member `key`, read as text, equals `value`; a child without the member
// counts as having the empty text.
void FIND_NODE_IN_JPTR(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr, std::string_view key,
                       std::string_view value, const FIND_NODE_IN_JPTR_ARGS& a = {});

// The node (at path below jptr, when given) is the string "NoValueSupplied".
// A missing node is false.
bool IS_NO_VALUE_SUPPLIED(JSON_CORE& json, JPTR jptr,
                          std::optional<std::string_view> path = std::nullopt);
// The node (at path below jptr, when given) is the logical true.
bool IS_JSON_LOGICAL_TRUE(JSON_CORE& json, JPTR jptr,
                          std::optional<std::string_view> path = std::nullopt);

// The number of children of jptr named `name`.
i8 COUNT_JSON_CHILDREN_NAMED(JSON_CORE& json, JPTR jptr, std::string_view name);

// Same number of elements and pairwise equal texts; two empty arrays are
// equal.  Elements that cannot be read as text make the arrays unequal (and
// leave the library's error pending).
bool JSON_STRING_ARRAYS_EQUAL(JSON_CORE& json, JPTR first, JPTR second);

// The position (from 1) of the first element of the array jptr whose text
// equals `text`; 0 when none or when jptr is not an array.
i8 FIND_STRING_IN_JSON_ARRAY(JSON_CORE& json, JPTR jptr, std::string_view text);

// Adds the marker DELETE_THIS_ARG = true to jptr.
void MARK_JSON_NODE_FOR_DELETION(JSON_CORE& json, JPTR jptr);
// Inserts the placeholder TEMP {DELETE_THIS_ARG: true} directly after jptr.
void ADD_JSON_PLACEHOLDER_FOR_DELETION(JSON_CORE& json, JPTR jptr);
bool IS_JSON_NODE_MARKED_FOR_DELETION(JSON_CORE& json, JPTR jptr);
// Removes and destroys every marked direct child of jptr; marked nodes
// deeper in the tree stay.
void DELETE_MARKED_JSON_NODES(JSON_CORE& json, JPTR jptr);

}  // namespace miv
