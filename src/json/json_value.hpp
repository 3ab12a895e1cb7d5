// The JSON document tree: one JSON_VALUE per node.
//
// A node has a kind, a name, a value, a parent link and an ordered list of
// children.  The tree keeps what a job needs and common JSON libraries drop:
//   - members stay in the order they were added, and members with the same
//     name stay separate (several "dataset" or "options" members are merged
//     later by the job assembly);
//   - array elements may carry names; the names are never written out;
//   - integers and reals are different kinds ("7" and "7.0" stay apart);
//   - a node is a heap object that never moves, so a JPTR to it stays valid
//     through renames, moves, inserts and removals of other nodes, and a
//     moved node keeps its identity.
//
// Ownership: every node is owned by its parent; a root (a node without a
// parent) is owned by a JSON_OWNED, the RAII owner of a whole tree.  A JPTR
// is a borrowed observer and never owns.
//
// Nodes do not belong to a JSON_CORE: any core may work on any tree.  All
// reading and editing goes through JSON_CORE (json_core.hpp), which keeps
// the pending error; the node itself offers no operations of its own.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/kinds.hpp"

namespace miv {

// Kinds of JSON node.  A null JPTR, and any node asked about while its core
// holds a pending error, report json_unknown.
enum JSON_KIND : i4 {
  json_unknown = 0,
  json_null = 1,
  json_object = 2,
  json_array = 3,
  json_logical = 4,
  json_integer = 5,
  json_real = 6,
  json_string = 7,
};

// The name of a kind, as used in messages: "unknown", "null", "object",
// "array", "logical", "integer", "real", "string".
const char* JSON_KIND_NAME(i4 kind) noexcept;

class JSON_VALUE;
class JSON_CORE;
struct JSON_NODE_ACCESS;

// A borrowed pointer to a node; null means "no node".
using JPTR = JSON_VALUE*;

// The owner of a root and, through it, of the whole tree below.
using JSON_OWNED = std::unique_ptr<JSON_VALUE>;

class JSON_VALUE {
 public:
  // A detached node of the given kind with empty name and zero value.
  // Callers normally use JSON_CORE::create_* instead.
  explicit JSON_VALUE(JSON_KIND kind) noexcept : kind_(kind) {}
  JSON_VALUE(const JSON_VALUE&) = delete;
  JSON_VALUE& operator=(const JSON_VALUE&) = delete;
  // Destroys the subtree without recursion, so any depth is safe.
  ~JSON_VALUE();

 private:
  friend class JSON_CORE;
  friend struct JSON_NODE_ACCESS;

  JSON_KIND kind_;
  bool lval_ = false;
  i8 ival_ = 0;
  wp rval_ = 0.0;
  std::string name_;
  std::string sval_;
  JSON_VALUE* parent_ = nullptr;
  std::size_t pos_ = 0;  // 0-based place in parent_->children_
  std::vector<JSON_OWNED> children_;
  // First child of each name, built on demand for objects with many members
  // and dropped whenever the children or their names change.
  std::unique_ptr<std::unordered_map<std::string_view, JSON_VALUE*>> by_name_;
};

}  // namespace miv
