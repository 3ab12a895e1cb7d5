/*
 * Builds, edits, searches and reads a tree of JSON nodes in which a parent owns its children and a
 * child knows its parent and position. Structural edits go through attach and release, which keep
 * the positions and the lazily built name index in step. JSON_CORE checks its arguments first and
 * keeps the first failure; until clear_exceptions is called, creating, editing, navigating and
 * reading then do nothing and give null, zero or empty results. A caller can therefore run a chain
 * of calls and ask check_for_errors once at the end. Paths are resolved by walk, and names by
 * find_named.
 */
#include "json/json_core.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "json/json_node_access.hpp"

namespace miv {

using A = JSON_NODE_ACCESS;

// ---------------------------------------------------------------------------
// JSON_VALUE and the low-level edits

const char* JSON_KIND_NAME(i4 kind) noexcept {
  switch (kind) {
    case json_null: return "null";
    case json_object: return "object";
    case json_array: return "array";
    case json_logical: return "logical";
    case json_integer: return "integer";
    case json_real: return "real";
    case json_string: return "string";
    default: return "unknown";
  }
}

JSON_VALUE::~JSON_VALUE() {
  // A node without children has nothing to unwind. The nodes emptied in the loop below end here,
  // so their destructors do not recurse.
  if (children_.empty()) return;
  // Take the subtree apart level by level so that deep trees cannot exhaust
  // the stack: every node is destroyed only once it has no children left.
  by_name_.reset();
  std::vector<JSON_OWNED> pending = std::move(children_);
  while (!pending.empty()) {
    JSON_OWNED n = std::move(pending.back());
    pending.pop_back();
    // The index holds views of the children's names and raw pointers to them, so it is dropped
    // before the children move away.
    n->by_name_.reset();
    for (auto& c : n->children_) pending.push_back(std::move(c));
    n->children_.clear();
  }
}

// Takes ownership of child and places it at index pos, counted from 0; a pos at or past the end
// appends. The child must not be null and must not have a parent already, which the callers
// ensure.
JSON_VALUE* JSON_NODE_ACCESS::attach(JSON_VALUE& parent, std::size_t pos, JSON_OWNED child) {
  JSON_VALUE* c = child.get();
  auto& ch = parent.children_;
  const bool append = pos >= ch.size();
  if (append) pos = ch.size();
  ch.insert(ch.begin() + static_cast<std::ptrdiff_t>(pos), std::move(child));
  c->parent_ = &parent;
  // Children from pos onwards have shifted by one, and next, previous and release rely on the
  // stored positions. Appending renumbers just the new child.
  for (std::size_t i = pos; i < ch.size(); ++i) ch[i]->pos_ = i;
  if (parent.by_name_) {
    // An appended member cannot come before another of its name.
    if (append)
      parent.by_name_->try_emplace(c->name_, c);
    else
      parent.by_name_.reset();
  }
  return c;
}

// Unlinks a node and hands its ownership to the caller. The node must have a parent, as that
// pointer is followed without a test.
JSON_OWNED JSON_NODE_ACCESS::release(JSON_VALUE& node) {
  JSON_VALUE& parent = *node.parent_;
  auto& ch = parent.children_;
  const std::size_t pos = node.pos_;
  JSON_OWNED owned = std::move(ch[pos]);
  ch.erase(ch.begin() + static_cast<std::ptrdiff_t>(pos));
  for (std::size_t i = pos; i < ch.size(); ++i) ch[i]->pos_ = i;
  // The index may point to the node taken out, and a later member of the same name may now be the
  // first, so it is rebuilt at the next look-up that needs it.
  parent.by_name_.reset();
  node.parent_ = nullptr;
  node.pos_ = 0;
  return owned;
}

// Gives the first member of that name in child order, or null; a node that is not an object has no
// named members.
JSON_VALUE* JSON_NODE_ACCESS::find_named(JSON_VALUE& parent, std::string_view name) {
  if (parent.kind_ != json_object) return nullptr;
  // Small objects are scanned directly. From 16 members on, an index is built at the first look-up
  // and kept until an insertion before the end or a removal drops it.
  constexpr std::size_t index_from = 16;
  if (parent.children_.size() < index_from) {
    for (const auto& c : parent.children_)
      if (c->name_ == name) return c.get();
    return nullptr;
  }
  if (!parent.by_name_) {
    auto idx = std::make_unique<std::unordered_map<std::string_view, JSON_VALUE*>>();
    idx->reserve(parent.children_.size());
    // try_emplace keeps the entry that is already there, so with duplicate names the index gives
    // the same first member as the scan.
    for (const auto& c : parent.children_) idx->try_emplace(c->name_, c.get());
    parent.by_name_ = std::move(idx);
  }
  const auto it = parent.by_name_->find(name);
  return it == parent.by_name_->end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------
// Error state

namespace {

std::string quoted(std::string_view s) {
  std::string r;
  r.reserve(s.size() + 2);
  r += '"';
  r.append(s);
  r += '"';
  return r;
}

bool is_container(JSON_KIND k) noexcept { return k == json_object || k == json_array; }

std::string_view trim_ws(std::string_view s) noexcept {
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// The whole text must be a number apart from surrounding white space: " +42 " gives 42, while
// "42x", an empty text and a number outside the range give false. from_chars does not accept a
// leading plus, so it is cut off first.
bool text_to_i8(std::string_view s, i8& v) {
  s = trim_ws(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool text_to_real(std::string_view s, wp& v) {
  s = trim_ws(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars also accepts the words inf and nan, which the last test refuses.
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(v);
}

// An integral real inside the 8-byte range.
bool real_to_i8(wp r, i8& v) {
  // An infinity equals its own truncation, so the test for finite values is needed beside it.
  if (!std::isfinite(r) || std::trunc(r) != r) return false;
  // The bounds are -2^63 and 2^63, both exact as reals. The upper one is excluded because the
  // largest 8-byte integer is 2^63 - 1, and converting a value out of range is undefined.
  if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return false;
  v = static_cast<i8>(r);
  return true;
}

}  // namespace

void JSON_CORE::initialize(const JSON_CORE_SETTINGS& settings) {
  settings_ = settings;
  // Setting up anew also discards a pending failure.
  clear_exceptions();
}

void JSON_CORE::check_for_errors(bool& status_ok, std::string& error_msg) const {
  status_ok = !failed_;
  error_msg = failed_ ? error_msg_ : std::string();
}

void JSON_CORE::clear_exceptions() noexcept {
  failed_ = false;
  text_refused_ = false;
  error_msg_.clear();
}

void JSON_CORE::raise_error(std::string_view msg) {
  // The first message wins, because later failures are often mere consequences of it.
  if (failed_) return;
  failed_ = true;
  error_msg_.assign(msg);
}

// ---------------------------------------------------------------------------
// Creating

JSON_OWNED JSON_CORE::create_object(std::string_view name) {
  // While a failure is pending the create methods give null. The add methods pass that null on
  // without a test, since add returns on the same condition before it looks at the child.
  if (failed_) return nullptr;
  return A::make(json_object, name);
}

JSON_OWNED JSON_CORE::create_array(std::string_view name) {
  if (failed_) return nullptr;
  return A::make(json_array, name);
}

JSON_OWNED JSON_CORE::create_null(std::string_view name) {
  if (failed_) return nullptr;
  return A::make(json_null, name);
}

JSON_OWNED JSON_CORE::create_integer(std::string_view name, i8 value) {
  if (failed_) return nullptr;
  auto n = A::make(json_integer, name);
  A::set_integer(*n, value);
  return n;
}

JSON_OWNED JSON_CORE::create_real(std::string_view name, wp value) {
  if (failed_) return nullptr;
  auto n = A::make(json_real, name);
  A::set_real(*n, value);
  return n;
}

JSON_OWNED JSON_CORE::create_logical(std::string_view name, bool value) {
  if (failed_) return nullptr;
  auto n = A::make(json_logical, name);
  A::set_logical(*n, value);
  return n;
}

JSON_OWNED JSON_CORE::create_string(std::string_view name, std::string_view value) {
  if (failed_) return nullptr;
  auto n = A::make(json_string, name);
  A::set_string(*n, value);
  return n;
}

namespace {
// Copies kind, name and scalar value but not the children; an object or array comes out empty, and
// clone fills it.
JSON_OWNED copy_one(const JSON_VALUE& src) {
  JSON_OWNED n = A::make(A::kind(src), A::name(src));
  switch (A::kind(src)) {
    case json_integer: A::set_integer(*n, A::ival(src)); break;
    case json_real: A::set_real(*n, A::rval(src)); break;
    case json_logical: A::set_logical(*n, A::lval(src)); break;
    case json_string: A::set_string(*n, A::sval(src)); break;
    default: break;
  }
  return n;
}
}  // namespace

JSON_OWNED JSON_CORE::clone(JPTR node) {
  if (failed_) return nullptr;
  if (node == nullptr) {
    raise_error("cannot copy a null node");
    return nullptr;
  }
  JSON_OWNED top = copy_one(*node);
  // Copy level by level, pairing each source node with its copy.
  std::vector<std::pair<const JSON_VALUE*, JSON_VALUE*>> work{{node, top.get()}};
  while (!work.empty()) {
    const auto [src, dst] = work.back();
    work.pop_back();
    for (const auto& c : A::children(*src)) {
      // Copies are appended in source order, so the children keep their order although the work
      // list is taken from its end.
      JSON_VALUE* d = A::attach(*dst, A::children(*dst).size(), copy_one(*c));
      if (!A::children(*c).empty()) work.emplace_back(c.get(), d);
    }
  }
  return top;
}

// ---------------------------------------------------------------------------
// Editing

bool JSON_CORE::check_attach(JPTR parent, const JSON_VALUE* child, const char* what) {
  // Tests that the parent exists, that there is a child, that the parent is an object or array and
  // that no cycle would arise. It changes nothing in the tree, so a refusal leaves both sides as
  // they were.
  if (parent == nullptr) {
    raise_error(std::string("cannot ") + what + ": no parent node given");
    return false;
  }
  if (child == nullptr) {
    raise_error(std::string("cannot ") + what + ": no node given");
    return false;
  }
  if (!is_container(A::kind(*parent))) {
    raise_error(std::string("cannot ") + what + ": the " + JSON_KIND_NAME(A::kind(*parent)) +
                " node " + quoted(A::name(*parent)) + " cannot hold children");
    return false;
  }
  // A node without children can only lie above the parent by being it; the
  // walk up is needed only for a node that brings a subtree along.
  const bool leaf = A::children(*child).empty();
  // Climbing from the parent to the root finds the child if it is an ancestor. Moving a into a.b.c
  // is refused this way; otherwise the subtree would own itself and hang loose from the root.
  for (const JSON_VALUE* p = parent; p != nullptr; p = leaf ? nullptr : A::parent(*p)) {
    if (p == child) {
      raise_error(std::string("cannot ") + what + ": the node " + quoted(A::name(*child)) +
                  " would be placed under itself");
      return false;
    }
  }
  return true;
}

JPTR JSON_CORE::add(JPTR parent, JSON_OWNED&& child) {
  if (failed_) return nullptr;
  // On refusal the child has not been moved from, so the caller's owner still holds it. After
  // success the tree owns the node, and the returned pointer is a mere reference to it.
  if (!check_attach(parent, child.get(), "add a node")) return nullptr;
  return A::attach(*parent, A::children(*parent).size(), std::move(child));
}

JPTR JSON_CORE::add_object(JPTR parent, std::string_view name) { return add(parent, create_object(name)); }
JPTR JSON_CORE::add_array(JPTR parent, std::string_view name) { return add(parent, create_array(name)); }
JPTR JSON_CORE::add_null(JPTR parent, std::string_view name) { return add(parent, create_null(name)); }
JPTR JSON_CORE::add_integer(JPTR parent, std::string_view name, i8 value) {
  return add(parent, create_integer(name, value));
}
JPTR JSON_CORE::add_real(JPTR parent, std::string_view name, wp value) {
  return add(parent, create_real(name, value));
}
JPTR JSON_CORE::add_logical(JPTR parent, std::string_view name, bool value) {
  return add(parent, create_logical(name, value));
}
JPTR JSON_CORE::add_string(JPTR parent, std::string_view name, std::string_view value) {
  return add(parent, create_string(name, value));
}

JPTR JSON_CORE::insert_after(JPTR sibling, JSON_OWNED&& node) {
  if (failed_) return nullptr;
  // A root has no list of siblings, so there is no place after it.
  if (sibling == nullptr || A::parent(*sibling) == nullptr) {
    raise_error(sibling == nullptr ? "cannot insert a node after a null node"
                                   : "cannot insert a node after " + quoted(A::name(*sibling)) +
                                         ": it has no parent");
    return nullptr;
  }
  JPTR parent = A::parent(*sibling);
  if (!check_attach(parent, node.get(), "insert a node")) return nullptr;
  return A::attach(*parent, A::pos(*sibling) + 1, std::move(node));
}

// The caller receives the node with its whole subtree and becomes its owner; letting the result go
// destroys it.
JSON_OWNED JSON_CORE::detach(JPTR node) {
  if (failed_) return nullptr;
  if (node == nullptr) {
    raise_error("cannot remove a null node");
    return nullptr;
  }
  if (A::parent(*node) == nullptr) {
    raise_error("cannot remove the node " + quoted(A::name(*node)) + ": it has no parent");
    return nullptr;
  }
  return A::release(*node);
}

// The returned owner is dropped at once, which destroys the subtree; pointers into it are then
// invalid.
void JSON_CORE::remove(JPTR node) { detach(node); }

JPTR JSON_CORE::replace(JPTR old, JSON_OWNED&& node) {
  if (failed_) return nullptr;
  if (old == nullptr || A::parent(*old) == nullptr) {
    raise_error(old == nullptr ? "cannot replace a null node"
                               : "cannot replace the node " + quoted(A::name(*old)) +
                                     ": it has no parent");
    return nullptr;
  }
  JPTR parent = A::parent(*old);
  if (!check_attach(parent, node.get(), "replace a node")) return nullptr;
  // The new node goes in behind the old one first, so the old position is still known. With old at
  // index 2, the new node enters at 3 and slides to 2 when old is released.
  JPTR added = A::attach(*parent, A::pos(*old) + 1, std::move(node));
  A::release(*old);  // destroyed here
  return added;
}

JPTR JSON_CORE::move_to(JPTR node, JPTR new_parent) {
  if (failed_) return nullptr;
  if (node == nullptr || A::parent(*node) == nullptr) {
    raise_error(node == nullptr ? "cannot move a null node"
                                : "cannot move the node " + quoted(A::name(*node)) +
                                      ": it has no parent");
    return nullptr;
  }
  if (!check_attach(new_parent, node, "move a node")) return nullptr;
  // The order in which the two arguments are evaluated is open. If the node moves within the same
  // parent, the size may be taken before the release and be one too high; attach treats that as an
  // append, so the result is the same.
  return A::attach(*new_parent, A::children(*new_parent).size(), A::release(*node));
}

JPTR JSON_CORE::move_after(JPTR node, JPTR sibling) {
  if (failed_) return nullptr;
  if (node == nullptr || A::parent(*node) == nullptr) {
    raise_error(node == nullptr ? "cannot move a null node"
                                : "cannot move the node " + quoted(A::name(*node)) +
                                      ": it has no parent");
    return nullptr;
  }
  if (sibling == nullptr || A::parent(*sibling) == nullptr) {
    raise_error(sibling == nullptr ? "cannot move a node after a null node"
                                   : "cannot move a node after " + quoted(A::name(*sibling)) +
                                         ": it has no parent");
    return nullptr;
  }
  // Without this return the node would be released and its own position, reset to 0, would be used
  // as the target.
  if (node == sibling) return node;
  JPTR parent = A::parent(*sibling);
  // The check must come before the release: a refusal after it would destroy the node along with
  // its owner.
  if (!check_attach(parent, node, "move a node")) return nullptr;
  JSON_OWNED owned = A::release(*node);  // may shift sibling's position
  // The sibling's position is read after the release. With the node at 0 and the sibling at 2, the
  // sibling drops to 1 and the node goes in at 2, directly behind it.
  return A::attach(*parent, A::pos(*sibling) + 1, std::move(owned));
}

void JSON_CORE::rename(JPTR node, std::string_view name) {
  if (failed_) return;
  if (node == nullptr) {
    raise_error("cannot rename a null node");
    return;
  }
  A::set_name(*node, name);
}

bool JSON_CORE::check_settable(JPTR node, const char* what) {
  if (failed_) return false;
  if (node == nullptr) {
    raise_error(std::string("cannot set ") + what + " on a null node");
    return false;
  }
  // A value cannot be set on an object or array, so a setter does not silently discard children.
  if (is_container(A::kind(*node))) {
    raise_error(std::string("cannot set ") + what + " on the " + JSON_KIND_NAME(A::kind(*node)) +
                " node " + quoted(A::name(*node)));
    return false;
  }
  // The old value is cleared here, once the checks have passed; a refused call leaves the node as
  // it was.
  A::clear_value(*node);
  return true;
}

void JSON_CORE::set_null(JPTR node) {
  if (check_settable(node, "null")) A::set_null(*node);
}
void JSON_CORE::set_integer(JPTR node, i8 value) {
  if (check_settable(node, "an integer")) A::set_integer(*node, value);
}
void JSON_CORE::set_real(JPTR node, wp value) {
  if (check_settable(node, "a real")) A::set_real(*node, value);
}
void JSON_CORE::set_logical(JPTR node, bool value) {
  if (check_settable(node, "a logical")) A::set_logical(*node, value);
}
void JSON_CORE::set_string(JPTR node, std::string_view value) {
  if (check_settable(node, "a string")) A::set_string(*node, value);
}

// The member to update, or a new null member added for it.
JPTR JSON_CORE::update_member(JPTR parent, std::string_view name, bool* found) {
  // found tells whether the member existed before the call, not whether the update succeeded: an
  // existing array member gives true, and the setter then raises an error.
  if (found != nullptr) *found = false;
  if (failed_) return nullptr;
  if (parent == nullptr || A::kind(*parent) != json_object) {
    raise_error("cannot update the member " + quoted(name) + ": " +
                (parent == nullptr ? std::string("no object given")
                                   : "the " + std::string(JSON_KIND_NAME(A::kind(*parent))) +
                                         " node " + quoted(A::name(*parent)) + " is not an object"));
    return nullptr;
  }
  JPTR m = A::find_named(*parent, name);
  if (m != nullptr) {
    if (found != nullptr) *found = true;
    return m;
  }
  // The null node is a placeholder that the calling update method overwrites at once with its
  // typed value.
  return add_null(parent, name);
}

void JSON_CORE::update_integer(JPTR parent, std::string_view name, i8 value, bool* found) {
  // A null member means that an error is pending already, so there is nothing more to report.
  if (JPTR m = update_member(parent, name, found)) set_integer(m, value);
}
void JSON_CORE::update_real(JPTR parent, std::string_view name, wp value, bool* found) {
  if (JPTR m = update_member(parent, name, found)) set_real(m, value);
}
void JSON_CORE::update_logical(JPTR parent, std::string_view name, bool value, bool* found) {
  if (JPTR m = update_member(parent, name, found)) set_logical(m, value);
}
void JSON_CORE::update_string(JPTR parent, std::string_view name, std::string_view value,
                              bool* found) {
  if (JPTR m = update_member(parent, name, found)) set_string(m, value);
}

// ---------------------------------------------------------------------------
// Information and navigation

JSON_KIND JSON_CORE::kind(JPTR node) const noexcept {
  // The queries are silent: a null node or a pending failure gives json_unknown, a count of 0, an
  // empty name or a null pointer, and raises nothing.
  if (failed_ || node == nullptr) return json_unknown;
  return A::kind(*node);
}

i8 JSON_CORE::count(JPTR node) const noexcept {
  if (failed_ || node == nullptr) return 0;
  // A scalar has no children and so counts 0, just as an empty array does.
  return static_cast<i8>(A::children(*node).size());
}

std::string JSON_CORE::name(JPTR node) const {
  if (failed_ || node == nullptr) return {};
  return A::name(*node);
}

void JSON_CORE::info(JPTR node, JSON_KIND* kind_out, i8* n_children, std::string* name_out) const {
  if (kind_out != nullptr) *kind_out = kind(node);
  if (n_children != nullptr) *n_children = count(node);
  if (name_out != nullptr) *name_out = name(node);
}

JPTR JSON_CORE::parent(JPTR node) const noexcept {
  if (failed_ || node == nullptr) return nullptr;
  return A::parent(*node);
}

JPTR JSON_CORE::next(JPTR node) const noexcept {
  if (failed_ || node == nullptr || A::parent(*node) == nullptr) return nullptr;
  const auto& sib = A::children(*A::parent(*node));
  // The stored position makes the step to a neighbour direct, without a search through the
  // siblings.
  const std::size_t i = A::pos(*node) + 1;
  return i < sib.size() ? sib[i].get() : nullptr;
}

JPTR JSON_CORE::previous(JPTR node) const noexcept {
  // The first child must be refused here, as subtracting 1 from its unsigned position 0 would
  // wrap.
  if (failed_ || node == nullptr || A::parent(*node) == nullptr || A::pos(*node) == 0) return nullptr;
  return A::children(*A::parent(*node))[A::pos(*node) - 1].get();
}

JPTR JSON_CORE::root(JPTR node) const noexcept {
  if (failed_ || node == nullptr) return nullptr;
  while (A::parent(*node) != nullptr) node = A::parent(*node);
  return node;
}

JPTR JSON_CORE::child_at(JPTR node, i8 idx, bool& found) {
  found = false;
  if (failed_ || node == nullptr) return nullptr;
  const auto& ch = A::children(*node);
  // Children are numbered from 1 for callers: in a list of 3, index 1 is the first, 3 the last,
  // and 0 or 4 is not found.
  if (idx < 1 || idx > static_cast<i8>(ch.size())) return nullptr;
  found = true;
  return ch[static_cast<std::size_t>(idx - 1)].get();
}

JPTR JSON_CORE::child_at(JPTR node, i8 idx) {
  bool found = false;
  JPTR c = child_at(node, idx, found);
  // The form without found turns a miss into an error. It is skipped when a failure is already
  // pending, because the miss is then only a result of that.
  if (!found && !failed_) {
    if (node == nullptr)
      raise_error("cannot take child " + std::to_string(idx) + " of a null node");
    else
      raise_error("child " + std::to_string(idx) + " of " + quoted(A::name(*node)) +
                  " does not exist: the " + JSON_KIND_NAME(A::kind(*node)) + " has " +
                  std::to_string(A::children(*node).size()) + " children");
  }
  return c;
}

JPTR JSON_CORE::child_named(JPTR node, std::string_view name, bool& found) {
  found = false;
  if (failed_ || node == nullptr) return nullptr;
  JPTR c = A::find_named(*node, name);
  // Any miss gives null with found false, including a look-up in an array or a scalar; no error is
  // raised.
  found = c != nullptr;
  return c;
}

JPTR JSON_CORE::child_named(JPTR node, std::string_view name) {
  bool found = false;
  JPTR c = child_named(node, name, found);
  if (!found && !failed_) {
    if (node == nullptr)
      raise_error("cannot look up the member " + quoted(name) + " of a null node");
    else
      raise_error("the " + std::string(JSON_KIND_NAME(A::kind(*node))) + " " +
                  quoted(A::name(*node)) + " has no member " + quoted(name));
  }
  return c;
}

namespace {

// Splits the trailing "[n]" positions off a path step.  A bracket that does
// not hold a plain number belongs to the name.  Positions come out in path
// order.
void split_step(std::string_view step, std::string_view& name, std::vector<i8>& positions) {
  positions.clear();
  name = step;
  // Brackets are taken from the end: "a[2][3]" gives first 3, then 2, and leaves the name a. For
  // "a[x][2]" the loop takes the 2 and stops, leaving the name a[x].
  while (!name.empty() && name.back() == ']') {
    const std::size_t open = name.rfind('[');
    if (open == std::string_view::npos) break;
    const std::string_view digits = name.substr(open + 1, name.size() - open - 2);
    // A number too large for i8 leaves v at 0 although its digits are consumed; walk then refuses
    // the position because it is below 1.
    i8 v = 0;
    if (digits.empty() ||
        std::from_chars(digits.data(), digits.data() + digits.size(), v).ptr !=
            digits.data() + digits.size() ||
        digits.front() == '-' || digits.front() == '+')
      break;
    // Later brackets are read first, so inserting at the front restores the order of the path.
    positions.insert(positions.begin(), v);
    name = name.substr(0, open);
  }
}

}  // namespace

JPTR JSON_CORE::walk(JPTR node, std::string_view path, bool& resolved) {
  // resolved stays false on each early return, so a failed step needs no clean-up of its own. The
  // walk raises no error; its callers decide whether a miss is one.
  resolved = false;
  if (failed_ || node == nullptr) return nullptr;
  JPTR cur = node;
  std::string_view rest = path;
  // The path "@" and an empty path both mean the start node itself.
  if (rest == "@") {
    resolved = true;
    return cur;
  }
  // With "$" the walk starts at the root whatever node was given, so "$.a" finds the root's member
  // a from deep inside the tree.
  if (!rest.empty() && rest.front() == '$') {
    cur = root(cur);
    rest.remove_prefix(1);
    if (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
  }
  if (rest.empty()) {
    resolved = true;
    return cur;
  }
  std::vector<i8> positions;
  while (true) {
    // Steps are cut at each dot, so a member whose name contains a dot cannot be reached by a
    // path. "a[2].b" means member a, its second child, and that child's member b.
    const std::size_t dot = rest.find('.');
    const std::string_view step = rest.substr(0, dot);
    std::string_view name;
    split_step(step, name, positions);
    // An empty step, as in "a..b" or after the last dot of "a.", leaves the path unresolved.
    if (name.empty() && positions.empty()) return nullptr;
    if (!name.empty()) {
      cur = A::find_named(*cur, name);
      if (cur == nullptr) return nullptr;
    }
    // Positions count the children of objects as well as of arrays. A step without a name, such as
    // "[2]", applies directly to the current node.
    for (const i8 p : positions) {
      const auto& ch = A::children(*cur);
      if (p < 1 || p > static_cast<i8>(ch.size())) return nullptr;
      cur = ch[static_cast<std::size_t>(p - 1)].get();
    }
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  resolved = true;
  return cur;
}

JPTR JSON_CORE::get(JPTR node, std::string_view path, bool& found) { return walk(node, path, found); }

JPTR JSON_CORE::get(JPTR node, std::string_view path) {
  bool found = false;
  JPTR p = walk(node, path, found);
  if (!found && !failed_) raise_error("Unable to resolve path: " + std::string(path));
  return p;
}

bool JSON_CORE::valid_path(JPTR node, std::string_view path) {
  // A missing path raises nothing here; while a failure is pending the answer is false even for a
  // path that exists.
  bool found = false;
  walk(node, path, found);
  return found;
}

// ---------------------------------------------------------------------------
// Typed reads

namespace {
std::string cannot_read(JPTR node, const char* as, std::string_view text = {}) {
  // The node is dereferenced without a test, so the typed reads report a null node before they
  // come here.
  std::string m = "cannot read the " + std::string(JSON_KIND_NAME(A::kind(*node))) + " node " +
                  quoted(A::name(*node)) + " as " + as;
  if (!text.empty()) m += ": " + quoted(text);
  return m;
}
}  // namespace

void JSON_CORE::get_integer(JPTR node, i8& value) {
  // The output is reset before the failure test, so a caller who ignores errors sees 0 and not an
  // old value.
  value = 0;
  if (failed_) return;
  if (node == nullptr) {
    raise_error("cannot read a null node as an integer");
    return;
  }
  bool ok = true;
  switch (A::kind(*node)) {
    case json_integer: value = A::ival(*node); break;
    case json_logical: value = A::lval(*node) ? 1 : 0; break;
    // A real is accepted only if it is whole: 3.0 gives 3, while 2.5 is an error and is not
    // rounded.
    case json_real: ok = real_to_i8(A::rval(*node), value); break;
    case json_string: ok = text_to_i8(A::sval(*node), value); break;
    default: ok = false; break;
  }
  if (!ok) {
    // A refused text may have left a partial result, as "42x" leaves 42, so the value is put back
    // to 0.
    value = 0;
    std::string shown;
    if (A::kind(*node) == json_string) shown = A::sval(*node);
    if (A::kind(*node) == json_real) shown = real_to_text(A::rval(*node));
    raise_error(cannot_read(node, "an integer", shown));
  }
}

void JSON_CORE::get_real(JPTR node, wp& value) {
  value = 0.0;
  if (failed_) return;
  if (node == nullptr) {
    raise_error("cannot read a null node as a real");
    return;
  }
  bool ok = true;
  switch (A::kind(*node)) {
    case json_real: value = A::rval(*node); break;
    // An integer beyond 2^53 in size may be rounded, as a double cannot hold each of them exactly.
    case json_integer: value = static_cast<wp>(A::ival(*node)); break;
    case json_logical: value = A::lval(*node) ? 1.0 : 0.0; break;
    case json_string: ok = text_to_real(A::sval(*node), value); break;
    default: ok = false; break;
  }
  if (!ok) {
    value = 0.0;
    raise_error(cannot_read(node, "a real",
                            A::kind(*node) == json_string ? std::string_view(A::sval(*node))
                                                          : std::string_view()));
  }
}

void JSON_CORE::get_logical(JPTR node, bool& value) {
  value = false;
  if (failed_) return;
  if (node == nullptr) {
    raise_error("cannot read a null node as a logical");
    return;
  }
  bool ok = true;
  switch (A::kind(*node)) {
    case json_logical: value = A::lval(*node); break;
    case json_integer: value = A::ival(*node) != 0; break;
    case json_real: value = A::rval(*node) != 0.0; break;
    case json_string: {
      const std::string_view t = trim_ws(A::sval(*node));
      // A text must be exactly true or false in lower case once white space is trimmed; "True" and
      // "1" are refused, although the number 1 reads as true.
      ok = t == "true" || t == "false";
      value = t == "true";
      break;
    }
    default: ok = false; break;
  }
  if (!ok) {
    value = false;
    raise_error(cannot_read(node, "a logical",
                            A::kind(*node) == json_string ? std::string_view(A::sval(*node))
                                                          : std::string_view()));
  }
}

void JSON_CORE::get_string(JPTR node, std::string& value) {
  value.clear();
  if (failed_) return;
  if (node == nullptr) {
    raise_error("cannot read a null node as a string");
    return;
  }
  switch (A::kind(*node)) {
    case json_string: value = A::sval(*node); break;
    case json_integer: value = std::to_string(A::ival(*node)); break;
    case json_real: value = real_to_text(A::rval(*node)); break;
    case json_logical: value = A::lval(*node) ? "true" : "false"; break;
    // A null node reads as the four-letter text null without an error, so a caller that must tell
    // it from a string has to ask for the kind.
    case json_null: value = "null"; break;
    default: raise_error(cannot_read(node, "a string")); break;
  }
}

namespace {
template <class T, class Read>
void read_at_path(JSON_CORE& json, JPTR node, std::string_view path, T& value, bool* found, Read read) {
  // The value is reset before the look-up, so a path that does not resolve leaves zero, false or
  // an empty text.
  value = T{};
  JPTR target = nullptr;
  if (found != nullptr) {
    target = json.get(node, path, *found);
    // A missing path is silent when found is given, but a node that exists and cannot be converted
    // still raises an error in read.
    if (!*found) return;
  } else {
    target = json.get(node, path);
    if (target == nullptr) return;
  }
  read(target, value);
}
}  // namespace

void JSON_CORE::get_integer(JPTR node, std::string_view path, i8& value, bool* found) {
  // The lambda calls the overload without a path, so reading at a path and reading a node follow
  // the same conversion rules.
  read_at_path(*this, node, path, value, found, [this](JPTR n, i8& v) { get_integer(n, v); });
}
void JSON_CORE::get_real(JPTR node, std::string_view path, wp& value, bool* found) {
  read_at_path(*this, node, path, value, found, [this](JPTR n, wp& v) { get_real(n, v); });
}
void JSON_CORE::get_logical(JPTR node, std::string_view path, bool& value, bool* found) {
  read_at_path(*this, node, path, value, found, [this](JPTR n, bool& v) { get_logical(n, v); });
}
void JSON_CORE::get_string(JPTR node, std::string_view path, std::string& value, bool* found) {
  read_at_path(*this, node, path, value, found,
               [this](JPTR n, std::string& v) { get_string(n, v); });
}

}  // namespace miv
