// JSON_CORE: the settings object through which every JSON tree operation
// runs, and the holder of the one pending JSON error.
//
// Error state.  An operation that fails (text that does not parse, a path
// that does not resolve, a value of the wrong kind, an edit that would break
// the tree) raises an error in the core it was called on.  Only the first
// error is kept.  While an error is pending, every operation does nothing:
// look-ups find nothing, reads give empty values (0, 0.0, false, ""), info
// reports json_unknown with no name and no children, creations give no node,
// edits change nothing and serialising writes nothing.  One check after a
// group of calls (PARSE_ANY_JSON_ERRORS in json_errors.hpp) therefore
// catches a failure anywhere in the group and clears it.
//
// Look-ups that take a `found` flag report a miss through it and raise
// nothing; the same look-up without the flag raises an error on a miss.
//
// Positions of children count from 1.  Child by position and next sibling
// cost O(1); a member by name costs O(1) on average for objects with many
// members (an index is built on demand) and a short scan otherwise.
//
// Nodes do not belong to a core; a core holds no nodes.  Cores are cheap:
// make one per task.
#pragma once

#include <string>
#include <string_view>

#include "core/base/kinds.hpp"
#include "json/json_value.hpp"

namespace miv {

// The deepest nesting of arrays and objects that parse() accepts; deeper
// texts are refused whole, so that a hostile text cannot make the parser and
// every later walk over the tree run away with memory or stack.
inline constexpr i8 JSON_MAX_DEPTH = 1000;

// Serialisation settings.  The defaults are the engine's standard layout:
// one member or element per line, indented by two blanks per level.
struct JSON_CORE_SETTINGS {
  bool compact = false;  // true: no whitespace at all
};

class JSON_CORE {
 public:
  JSON_CORE() = default;
  explicit JSON_CORE(const JSON_CORE_SETTINGS& settings) : settings_(settings) {}

  // Sets the settings anew and clears any pending error.
  void initialize(const JSON_CORE_SETTINGS& settings = {});
  const JSON_CORE_SETTINGS& settings() const noexcept { return settings_; }

  // ---------------------------------------------------------------------
  // Error state
  bool failed() const noexcept { return failed_; }
  // status_ok is false while an error is pending; error_msg is its text ("" when none).
  void check_for_errors(bool& status_ok, std::string& error_msg) const;
  const std::string& error_message() const noexcept { return error_msg_; }
  void clear_exceptions() noexcept;
  // Raises an error with the given text unless one is already pending.
  void raise_error(std::string_view msg);
  // The pending error is parse() refusing a text as a whole (not UTF-8, or
  // nested too deep) rather than a fault of its syntax.
  bool text_refused() const noexcept { return failed_ && text_refused_; }

  // ---------------------------------------------------------------------
  // Text
  // The tree held in the text; null after a parse error, whose text carries
  // the parser's message and the offset, line and column of the fault.  A
  // text that is not valid UTF-8 or that nests deeper than JSON_MAX_DEPTH is
  // refused.
  // Integers that fit in 8 bytes stay integers, larger ones become reals;
  // duplicate member names are kept as separate members.
  JSON_OWNED parse(std::string_view text);
  // parse() on the contents of a file.
  JSON_OWNED load_file(const std::string& path);
  // The node and its subtree as JSON text (the node's own name is not
  // written, nor are the names of array elements).  Reals are written so
  // that they read back to the same double and always carry "." or an
  // exponent; NaN and infinities, which JSON cannot hold, are written as
  // null.  Bytes of names and strings that are not valid UTF-8 are written
  // as U+FFFD, so the text always reads as UTF-8.  A null node raises an
  // error and gives "".
  std::string print_to_string(JPTR node);
  // print_to_string() into a file (replaced).
  void print_to_file(JPTR node, const std::string& path);

  // ---------------------------------------------------------------------
  // Creating detached nodes.  The caller owns the result until it is added
  // to a tree.
  JSON_OWNED create_object(std::string_view name = {});
  JSON_OWNED create_array(std::string_view name = {});
  JSON_OWNED create_null(std::string_view name = {});
  JSON_OWNED create_integer(std::string_view name, i8 value);
  JSON_OWNED create_real(std::string_view name, wp value);
  JSON_OWNED create_logical(std::string_view name, bool value);
  JSON_OWNED create_string(std::string_view name, std::string_view value);
  // A deep copy of the node and its subtree, name included, detached.
  JSON_OWNED clone(JPTR node);

  // ---------------------------------------------------------------------
  // Editing.  Functions that take a JSON_OWNED&& move from it only when they
  // succeed; on failure the caller's owner still holds the node.
  //
  // Adds the node as the last child of parent (an object or an array).
  // Refused when parent lies inside the node's own subtree.
  JPTR add(JPTR parent, JSON_OWNED&& child);
  // Create-and-add in one step; they return the new child.
  JPTR add_object(JPTR parent, std::string_view name);
  JPTR add_array(JPTR parent, std::string_view name);
  JPTR add_null(JPTR parent, std::string_view name);
  JPTR add_integer(JPTR parent, std::string_view name, i8 value);
  JPTR add_real(JPTR parent, std::string_view name, wp value);
  JPTR add_logical(JPTR parent, std::string_view name, bool value);
  JPTR add_string(JPTR parent, std::string_view name, std::string_view value);
  // Puts the node into sibling's parent directly after sibling.
  JPTR insert_after(JPTR sibling, JSON_OWNED&& node);
  // Takes the node out of its parent and hands it over, subtree and
  // identity intact ("remove, keeping the node").  A root has no parent to
  // leave and raises an error.
  JSON_OWNED detach(JPTR node);
  // Takes the node out of its parent and destroys it with its subtree.
  void remove(JPTR node);
  // Destroys a whole tree through its owner.
  void destroy(JSON_OWNED& root) noexcept { root.reset(); }
  // Puts the node where old stands and destroys old.  Returns the node.
  JPTR replace(JPTR old, JSON_OWNED&& node);
  // Moves an attached node (with its subtree and identity) to the end of
  // new_parent, or directly after sibling.  Moving a node under itself or
  // under one of its descendants is refused and changes nothing.
  JPTR move_to(JPTR node, JPTR new_parent);
  JPTR move_after(JPTR node, JPTR sibling);
  void rename(JPTR node, std::string_view name);
  // Turns a node that is not an object or array into a value of the given
  // kind (objects and arrays are refused: their children would be lost).
  void set_null(JPTR node);
  void set_integer(JPTR node, i8 value);
  void set_real(JPTR node, wp value);
  void set_logical(JPTR node, bool value);
  void set_string(JPTR node, std::string_view value);
  // Sets the first member of parent called name to the value, or adds the
  // member when there is none.  found (when given) tells which happened.
  void update_integer(JPTR parent, std::string_view name, i8 value, bool* found = nullptr);
  void update_real(JPTR parent, std::string_view name, wp value, bool* found = nullptr);
  void update_logical(JPTR parent, std::string_view name, bool value, bool* found = nullptr);
  void update_string(JPTR parent, std::string_view name, std::string_view value,
                     bool* found = nullptr);

  // ---------------------------------------------------------------------
  // Information and navigation (no error for a null node)
  JSON_KIND kind(JPTR node) const noexcept;
  i8 count(JPTR node) const noexcept;  // number of children
  std::string name(JPTR node) const;
  void info(JPTR node, JSON_KIND* kind, i8* n_children = nullptr, std::string* name = nullptr) const;
  JPTR parent(JPTR node) const noexcept;
  JPTR next(JPTR node) const noexcept;      // next sibling, null after the last
  JPTR previous(JPTR node) const noexcept;  // previous sibling, null before the first
  JPTR root(JPTR node) const noexcept;      // the top of the node's tree

  // Child at a 1-based position.  Without found, a position outside
  // 1..count raises an error.
  JPTR child_at(JPTR node, i8 idx);
  JPTR child_at(JPTR node, i8 idx, bool& found);
  // First member of an object with exactly this name.  Array elements are
  // reached by position only.
  JPTR child_named(JPTR node, std::string_view name);
  JPTR child_named(JPTR node, std::string_view name, bool& found);

  // Node at a path below node.  A path is a list of steps separated by ".":
  // a member name, optionally followed by one or more 1-based positions in
  // brackets ("variables[3].name", "[2]").  A leading "$" starts at the root
  // of node's tree; "" and "@" mean node itself.  Without found, a path that
  // does not resolve raises "Unable to resolve path: " and the path.
  JPTR get(JPTR node, std::string_view path);
  JPTR get(JPTR node, std::string_view path, bool& found);
  bool valid_path(JPTR node, std::string_view path);

  // ---------------------------------------------------------------------
  // Typed reads.  The value is set to its empty value first.  Conversions:
  //   integer: from an integer; a real with an integral value in range; a
  //            logical (1/0); a string holding a decimal integer.
  //   real:    from a real; an integer; a logical (1.0/0.0); a string
  //            holding a finite number.
  //   logical: from a logical; an integer or a real (true when not 0); the
  //            strings "true" and "false".
  //   string:  from a string; an integer (decimal); a real (as written by
  //            print_to_string); a logical ("true"/"false"); null ("null").
  // Anything else raises an error.
  void get_integer(JPTR node, i8& value);
  void get_real(JPTR node, wp& value);
  void get_logical(JPTR node, bool& value);
  void get_string(JPTR node, std::string& value);
  // The same at a path below node; without found a missing path raises an
  // error, with it a miss sets found false and raises nothing.
  void get_integer(JPTR node, std::string_view path, i8& value, bool* found = nullptr);
  void get_real(JPTR node, std::string_view path, wp& value, bool* found = nullptr);
  void get_logical(JPTR node, std::string_view path, bool& value, bool* found = nullptr);
  void get_string(JPTR node, std::string_view path, std::string& value, bool* found = nullptr);

  // The text of a real as print_to_string writes it ("null" for NaN and
  // infinities).
  static std::string real_to_text(wp value);

 private:
  JPTR walk(JPTR node, std::string_view path, bool& resolved);
  bool check_attach(JPTR parent, const JSON_VALUE* child, const char* what);
  bool check_settable(JPTR node, const char* what);
  JPTR update_member(JPTR parent, std::string_view name, bool* found);

  JSON_CORE_SETTINGS settings_{};
  bool failed_ = false;
  bool text_refused_ = false;
  std::string error_msg_;
};

}  // namespace miv
