// Internal to src/json: the low-level edits of a node's fields that keep the
// parent links, the positions and the name index consistent.  Other
// subsystems go through JSON_CORE.
#pragma once

#include <cstddef>
#include <string_view>

#include "json/json_value.hpp"

namespace miv {

struct JSON_NODE_ACCESS {
  static JSON_KIND kind(const JSON_VALUE& n) noexcept { return n.kind_; }
  static const std::string& name(const JSON_VALUE& n) noexcept { return n.name_; }
  static JSON_VALUE* parent(const JSON_VALUE& n) noexcept { return n.parent_; }
  static std::size_t pos(const JSON_VALUE& n) noexcept { return n.pos_; }
  static const std::vector<JSON_OWNED>& children(const JSON_VALUE& n) noexcept { return n.children_; }
  static i8 ival(const JSON_VALUE& n) noexcept { return n.ival_; }
  static wp rval(const JSON_VALUE& n) noexcept { return n.rval_; }
  static bool lval(const JSON_VALUE& n) noexcept { return n.lval_; }
  static const std::string& sval(const JSON_VALUE& n) noexcept { return n.sval_; }

  static JSON_OWNED make(JSON_KIND kind, std::string_view name) {
    auto n = std::make_unique<JSON_VALUE>(kind);
    n->name_.assign(name);
    return n;
  }
  static void set_name(JSON_VALUE& n, std::string_view name) {
    n.name_.assign(name);
    if (n.parent_ != nullptr) n.parent_->by_name_.reset();
  }
  static void set_integer(JSON_VALUE& n, i8 v) noexcept { n.kind_ = json_integer; n.ival_ = v; }
  static void set_real(JSON_VALUE& n, wp v) noexcept { n.kind_ = json_real; n.rval_ = v; }
  static void set_logical(JSON_VALUE& n, bool v) noexcept { n.kind_ = json_logical; n.lval_ = v; }
  static void set_null(JSON_VALUE& n) noexcept { n.kind_ = json_null; }
  static void set_string(JSON_VALUE& n, std::string_view v) {
    n.kind_ = json_string;
    n.sval_.assign(v);
  }
  // Only for values: the node must have no children.
  static void clear_value(JSON_VALUE& n) noexcept {
    n.ival_ = 0;
    n.rval_ = 0.0;
    n.lval_ = false;
    n.sval_.clear();
  }

  // Puts child into parent at the 0-based place pos (pos == size appends).
  static JSON_VALUE* attach(JSON_VALUE& parent, std::size_t pos, JSON_OWNED child);
  // Takes an attached node out of its parent.
  static JSON_OWNED release(JSON_VALUE& node);
  // First member of an object with this name, or null.
  static JSON_VALUE* find_named(JSON_VALUE& parent, std::string_view name);

  // Destroys every child for which drop(child) is true and closes the gaps
  // in one pass, the kept children in their order: linear in the number of
  // children, where removing them one at a time shifts the rest each time.
  template <class PRED>
  static void remove_children_if(JSON_VALUE& parent, PRED drop) {
    auto& ch = parent.children_;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < ch.size(); ++i) {
      if (drop(*ch[i])) {
        ch[i].reset();
        continue;
      }
      if (kept != i) ch[kept] = std::move(ch[i]);
      ch[kept]->pos_ = kept;
      ++kept;
    }
    if (kept == ch.size()) return;
    ch.resize(kept);
    parent.by_name_.reset();
  }
};

}  // namespace miv
