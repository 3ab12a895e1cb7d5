/*
 * Moves, wraps, searches and compares nodes of a JSON tree, and deletes children in two steps. A
 * node is first marked by a true logical member named JSON_DELETE_MARKER; DELETE_MARKED_JSON_NODES
 * later destroys the marked children of one parent in a single pass. Marking leaves the siblings
 * where they are, so a list can be walked and marked before it is swept. The functions that take
 * an ERROR_HANDLER end with PARSE_ANY_JSON_ERRORS, while the others have no handler to report to.
 */
#include "json/json_node_search.hpp"

#include "core/base/ftext.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"
#include "json/json_node_access.hpp"

namespace miv {

namespace {

// The node a predicate looks at: the one at path below jptr, or jptr itself.
JPTR node_at(JSON_CORE& json, JPTR jptr, std::optional<std::string_view> path) {
  if (!path) return jptr;
  bool found = false;
  JPTR node = json.get(jptr, *path, found);
  return found ? node : nullptr;
}

// The first child of a node, or null when it has none (asking for child 1
// of an empty node would raise a library error).
JPTR first_child(JSON_CORE& json, JPTR jptr) { return json.count(jptr) > 0 ? json.child_at(jptr, 1) : nullptr; }

// Logicals and nulls are not included, so JSON_SCALAR_TO_ARRAY leaves them as they are.
bool is_scalar_kind(JSON_KIND k) { return k == json_integer || k == json_real || k == json_string; }

}  // namespace

void MOVE_JSON_NODE(ERROR_HANDLER& eh, JSON_CORE& json, JPTR move, JPTR& target,
                    const MOVE_JSON_NODE_ARGS& a) {
  MIV_ROUTINE(eh, "MOVE_JSON_NODE");
  // The node is renamed only once the tree has taken the move, so a refused
  // move leaves it exactly as it was.
  if (move == nullptr) {
    EHT_ADD_MESSAGE(eh, {.message = "move is not associated", .etype = ETYPE_INTERNAL});
  } else if (a.replace.value_or(false)) {
    // Replacing a node by itself comes down to a rename; the branch below would remove the very
    // node that is to be kept.
    if (move == target) {
      if (a.new_name) json.rename(move, *a.new_name);
    } else if (json.move_after(move, target) != nullptr) {
      // move already stands right behind target, so removing target leaves it in that place. The
      // caller's pointer is then set to move, since the node it named has been removed.
      if (a.new_name) json.rename(move, *a.new_name);
      json.remove(target);
      target = move;
    }
  } else if (json.move_to(move, target) != nullptr) {
    if (a.new_name) json.rename(move, *a.new_name);
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void JSON_SCALAR_TO_ARRAY(ERROR_HANDLER& eh, JSON_CORE& json, JPTR& jptr) {
  MIV_ROUTINE(eh, "JSON_SCALAR_TO_ARRAY");
  JSON_KIND kind = json_unknown;
  std::string name;
  json.info(jptr, &kind, nullptr, &name);
  if (is_scalar_kind(kind)) {
    // The array takes the scalar's name and is inserted right behind it, so it stands in the same
    // place once the scalar has moved inside: "a": 5 becomes "a": [5].
    JPTR array = json.insert_after(jptr, json.create_array(name));
    if (array != nullptr) {
      JPTR target = array;
      MOVE_JSON_NODE(eh, json, jptr, target);
      // Only a move that took place changes the caller's pointer; after a refusal it still names
      // the scalar.
      if (json.parent(jptr) == array) jptr = array;
    }
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void FIND_NODE_IN_JPTR(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr, std::string_view key,
                       std::string_view value, const FIND_NODE_IN_JPTR_ARGS& a) {
  MIV_ROUTINE(eh, "FIND_NODE_IN_JPTR");
  // Both results are reset first, so null and 0 mean that no child matched.
  if (a.match != nullptr) *a.match = nullptr;
  if (a.position != nullptr) *a.position = 0;
  const i8 n = json.count(jptr);
  i8 candidates = 0;
  for (i8 i = 1; i <= n; ++i) {
    JPTR child = json.child_at(jptr, i);
    if (child == nullptr) break;
    if (a.name && !text_eq(json.name(child), *a.name)) continue;
    // The position counts only children that pass the name filter: among children named x, y, x, a
    // match on the last one with the filter x gives 2, and without a filter 3.
    ++candidates;
    // Declared inside the loop so that no text from an earlier child carries over to the next
    // comparison.
    std::string text;
    GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, child, key, text);
    if (text_eq(text, value)) {
      if (a.match != nullptr) *a.match = child;
      if (a.position != nullptr) *a.position = candidates;
      break;
    }
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

bool IS_NO_VALUE_SUPPLIED(JSON_CORE& json, JPTR jptr, std::optional<std::string_view> path) {
  const JPTR node = node_at(json, jptr, path);
  if (node == nullptr || json.kind(node) != json_string) return false;
  std::string text;
  json.get_string(node, text);
  return text_eq(text, JSON_NO_VALUE_SUPPLIED);
}

bool IS_JSON_LOGICAL_TRUE(JSON_CORE& json, JPTR jptr, std::optional<std::string_view> path) {
  const JPTR node = node_at(json, jptr, path);
  // Only a JSON logical counts; the string "true" or the number 1 gives false.
  if (node == nullptr || json.kind(node) != json_logical) return false;
  bool value = false;
  json.get_logical(node, value);
  return value;
}

i8 COUNT_JSON_CHILDREN_NAMED(JSON_CORE& json, JPTR jptr, std::string_view name) {
  i8 n = 0;
  for (JPTR c = first_child(json, jptr); c != nullptr; c = json.next(c))
    if (text_eq(json.name(c), name)) ++n;
  return n;
}

bool JSON_STRING_ARRAYS_EQUAL(JSON_CORE& json, JPTR first, JPTR second) {
  // With a library error pending nothing can be read, so nothing is equal.
  if (json.failed()) return false;
  const i8 n = json.count(first);
  if (n != json.count(second)) return false;
  JPTR a = first_child(json, first);
  JPTR b = first_child(json, second);
  std::string ta;
  std::string tb;
  for (i8 i = 1; i <= n; ++i, a = json.next(a), b = json.next(b)) {
    if (a == nullptr || b == nullptr) return false;
    json.get_string(a, ta);
    json.get_string(b, tb);
    // The failure test comes before the comparison, so texts from a failed read are never taken as
    // equal. Two nodes without children skip the loop and are equal.
    if (json.failed() || !text_eq(ta, tb)) return false;
  }
  return true;
}

i8 FIND_STRING_IN_JSON_ARRAY(JSON_CORE& json, JPTR jptr, std::string_view text) {
  if (json.kind(jptr) != json_array) return 0;
  std::string element;
  // Positions count from 1, which leaves 0 to mean not an array, not found or a failed read. With
  // duplicates the first position is returned.
  i8 i = 1;
  for (JPTR e = first_child(json, jptr); e != nullptr; e = json.next(e), ++i) {
    json.get_string(e, element);
    if (json.failed()) return 0;
    if (text_eq(element, text)) return i;
  }
  return 0;
}

void MARK_JSON_NODE_FOR_DELETION(JSON_CORE& json, JPTR jptr) {
  // Only objects and arrays can be recognised as marked later on; IS_JSON_NODE_MARKED_FOR_DELETION
  // returns false for other kinds.
  json.add_logical(jptr, JSON_DELETE_MARKER, true);
}

void ADD_JSON_PLACEHOLDER_FOR_DELETION(JSON_CORE& json, JPTR jptr) {
  // The placeholder is marked while it is still owned here, so it enters the tree ready for the
  // next sweep of the parent of jptr.
  JSON_OWNED placeholder = json.create_object(JSON_PLACEHOLDER_NAME);
  json.add_logical(placeholder.get(), JSON_DELETE_MARKER, true);
  json.insert_after(jptr, std::move(placeholder));
}

bool IS_JSON_NODE_MARKED_FOR_DELETION(JSON_CORE& json, JPTR jptr) {
  const JSON_KIND kind = json.kind(jptr);
  if (kind != json_object && kind != json_array) return false;
  const i8 n = json.count(jptr);
  if (n == 0) return false;
  // The marker is added last, so the search runs from the end.
  for (JPTR c = json.child_at(jptr, n); c != nullptr; c = json.previous(c)) {
    if (json.kind(c) != json_logical || !text_eq(json.name(c), JSON_DELETE_MARKER)) continue;
    bool value = false;
    json.get_logical(c, value);
    // A marker that is false does not end the search, so one true marker anywhere among the
    // children is enough.
    if (value) return true;
  }
  return false;
}

void DELETE_MARKED_JSON_NODES(JSON_CORE& json, JPTR jptr) {
  const JSON_KIND kind = json.kind(jptr);
  if (kind != json_object && kind != json_array) return;
  // Only direct children are tested, not jptr itself or deeper nodes. The predicate runs while the
  // list is being closed up and some slots are already empty, so it may look at the child and what
  // lies below it but never at its siblings. Pointers to a removed child or into its subtree are
  // invalid afterwards.
  JSON_NODE_ACCESS::remove_children_if(*jptr, [&json](JSON_VALUE& child) {
    return IS_JSON_NODE_MARKED_FOR_DELETION(json, &child);
  });
}

}  // namespace miv
