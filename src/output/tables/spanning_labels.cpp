// Holds OTT_ADD_SPANNING_LABEL, SLT_ADD_TO_JPTR, SLT_SET_FROM_JPTR, SLT_DUMP, OTT_INSERT_TEXT,
//   LITS_INSERT_TEXT, LITS_ADD_TO_JPTR, LITS_DUMP (declared in output/tables/spanning_labels.hpp).

#include "output/tables/spanning_labels.hpp"

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "core/debug/debug_dumps.hpp"
#include "core/debug/debug_utilities.hpp"
#include "core/text/value_to_text.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"
#include "output/tables/output_lists.hpp"

namespace miv {
namespace {

// Grows an existing list by one entry in place.  The storage behind it grows
// geometrically, so appending one entry at a time costs amortised constant
// time while the list's length stays exactly its count.  False, with the
// list as it was, when the memory cannot be had.
template <class T>
bool grow_by_one(std::vector<T>& list) {
  const std::size_t want = list.size() + 1;
  // Checked before the doubling below, so a count the vector could never hold is refused without
  // asking for memory.
  if (want > list.max_size()) return false;
  if (want > list.capacity()) {
    // Doubling makes room for later calls: a full list of 4 asks for max(5, 8) = 8 entries. With
    // capacity 0 the doubled value is 0 too, and want = 1 wins.
    const std::size_t cap = std::max(want, 2 * list.capacity());
    // Asked only when the storage really has to grow. A refusal leaves by the same false as a
    // failed reserve, so callers need not tell them apart.
    if (!allocation_permitted(cap * sizeof(T))) return false;
    try {
      list.reserve(cap);
    } catch (const std::bad_alloc&) {
      // A reserve that throws here has not touched the list, so the entries already stored stay
      // valid.
      return false;
    } catch (const std::length_error&) {
      // The doubled capacity can pass max_size even though want did not, and reserve reports that
      // with length_error rather than bad_alloc.
      return false;
    }
  }
  // The capacity is already there, so this neither reallocates nor fails for want of list storage.
  // The new entry is value-initialised.
  list.emplace_back();
  return true;
}

// Makes sure an optional list holds more than k entries: an absent list is
// made with k + 1 new entries, a full one grows by exactly one.  Returns the
// size asked for when that fails, 0 on success.
template <class T>
i8 room_for_one_more(std::optional<std::vector<T>>& list, i8 k) {
  // k is the number of entries in use and also the zero-based index the caller writes next. With k
  // >= 0 each failure value is at least 1, so it cannot be mistaken for the 0 of success.
  if (!list) {
    std::vector<T> fresh;
    // Built aside and moved in only when complete, so a failure leaves the list absent rather than
    // present and empty.
    if (!make_output_list(fresh, k + 1)) return k + 1;
    list = std::move(fresh);
    return 0;
  }
  const i8 size = static_cast<i8>(list->size());
  // With k = 2 a list of 3 already has index 2 free and is left alone, while a list of 2 grows to
  // 3. Growing by one is enough only because the count in use never exceeds the list's size, which
  // callers must keep true.
  if (size > k) return 0;
  // Entries k + 1 .. size cannot exist here; the list grows to size + 1.
  if (!grow_by_one(*list)) return size + 1;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Spanning labels

void OTT_ADD_SPANNING_LABEL(OUTPUT_TABLE& t, ERROR_HANDLER& eh, std::string_view label,
                            const OTT_SPANNING_LABEL_ARGS& a) {
  MIV_ROUTINE(eh, "OTT_ADD_SPANNING_LABEL");
  const i8 k = t.nspan_col_labels;
  if (const i8 asked = room_for_one_more(t.span_labels, k); asked != 0) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = asked});
    return;
  }
  // Taken after the growth, which may have moved the entries. The slot may be a reserved one, so
  // all four fields are set below instead of relying on what it holds.
  SPANNING_LABEL& entry = (*t.span_labels)[static_cast<std::size_t>(k)];
  entry.label.emplace(label);
  entry.from_col = a.from_col.value_or(-1);
  entry.to_col = a.to_col.value_or(-1);
  entry.main_label = a.main_label.value_or(false);
  // Raised last, so the label counts only once it is completely filled.
  t.nspan_col_labels = k + 1;
}

JPTR SLT_ADD_TO_JPTR(const SPANNING_LABEL& label, ERROR_HANDLER& eh, JSON_CORE& json, JPTR parent,
                     std::optional<std::string_view> object_name) {
  MIV_ROUTINE(eh, "SLT_ADD_TO_JPTR");
  JPTR obj = nullptr;
  if (label.label) {
    obj = json.add_object(parent, object_name.value_or("TEMP"));
    // The members are written only into an object that was really made. The error transfer below
    // runs on every path, also for a label without text.
    if (obj != nullptr) {
      json.add_string(obj, "text", *label.label);
      json.add_integer(obj, "from_col", label.from_col);
      json.add_integer(obj, "to_col", label.to_col);
      json.add_logical(obj, "main_label", label.main_label);
    }
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
  return obj;
}

void SLT_SET_FROM_JPTR(SPANNING_LABEL& label, ERROR_HANDLER& eh, JSON_CORE& json, JPTR node) {
  MIV_ROUTINE(eh, "SLT_SET_FROM_JPTR");
  // Starts from the present text, but a separate flag decides whether it is stored back.
  std::string text = label.label.value_or("");
  bool found = false;
  GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, node, "text", text, {.found = &found});
  // Without this test an absent label would turn into a present, empty one, and SLT_ADD_TO_JPTR
  // would then write an object for it.
  if (found) label.label = std::move(text);
  GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, node, "from_col", label.from_col);
  GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, node, "to_col", label.to_col);
  GET_VALUE_FROM_JPTR_LOGICAL_BY_KEY(eh, json, node, "main_label", label.main_label);
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void SLT_DUMP(const SPANNING_LABEL& label, std::optional<i8> indent) {
  pp_dump_string_scalar_alloc("LABEL", label.label, indent);
  pp_dump_integer_i8b_scalar("FROM_COL", label.from_col, indent);
  pp_dump_integer_i8b_scalar("TO_COL", label.to_col, indent);
  pp_dump_logical_scalar("MAIN_LABEL", label.main_label, indent);
}

// ---------------------------------------------------------------------------
// Line inserts

void OTT_INSERT_TEXT(OUTPUT_TABLE& t, ERROR_HANDLER& eh, std::string_view text) {
  MIV_ROUTINE(eh, "OTT_INSERT_TEXT");
  // The row number is copied into the insert, so moving on to later rows does not shift lines
  // already added.
  LITS_INSERT_TEXT(t.line_inserts, eh, t.current_row, text);
}

void LITS_INSERT_TEXT(LINE_INSERTS& lits, ERROR_HANDLER& eh, i8 lineno, std::string_view text) {
  MIV_ROUTINE(eh, "LITS_INSERT_TEXT");
  const i8 k = lits.n_inserts;
  // Must be read before the call below, which creates an absent list; afterwards both cases would
  // look alike and the id could not tell them apart.
  const bool first = !lits.inserts.has_value();
  if (room_for_one_more(lits.inserts, k) != 0) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = k + 1, .id = first ? 1 : 2});
    return;
  }
  std::unique_ptr<LINE_INSERT> line;
  // The estimate covers the record and the characters of its text, since both are allocated in the
  // next step.
  if (allocation_permitted(sizeof(LINE_INSERT) + text.size())) {
    try {
      line = std::make_unique<LINE_INSERT>(LINE_INSERT{.lineno = lineno, .txt = std::string(text)});
    } catch (const std::bad_alloc&) {
      line.reset();
    }
  }
  // A refused and a failed allocation both arrive here as a null pointer. The list may already be
  // one entry longer, but the count is not: with k = 2 and a list grown to 3, the next call finds
  // size 3 > 2 and uses that same slot.
  if (!line) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = k + 1, .id = 3});
    return;
  }
  (*lits.inserts)[static_cast<std::size_t>(k)].p = std::move(line);
  lits.n_inserts = k + 1;
}

void LITS_ADD_TO_JPTR(const LINE_INSERTS& lits, ERROR_HANDLER& eh, JSON_CORE& json, JPTR parent,
                      std::optional<std::string_view> array_name) {
  MIV_ROUTINE(eh, "LITS_ADD_TO_JPTR");
  if (lits.n_inserts > 0 && lits.inserts) {
    JPTR array = json.add_array(parent, array_name.value_or("TOP_LEVEL"));
    // The smaller of count and size bounds the loop, so reserved entries are not written and the
    // index stays inside the list.
    const i8 n = std::min(lits.n_inserts, static_cast<i8>(lits.inserts->size()));
    for (i8 i = 0; i < n; ++i) {
      const LINE_INSERT* line = (*lits.inserts)[static_cast<std::size_t>(i)].p.get();
      // An entry owns its line through a pointer that may be null; such an entry is left out of
      // the array.
      if (line == nullptr) continue;
      JPTR obj = json.add_object(array, "TEMP");
      json.add_integer(obj, "lineno", line->lineno);
      json.add_string(obj, "text", line->txt);
    }
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void LITS_DUMP(const LINE_INSERTS& lits, std::optional<i8> indent) {
  const i8 level = indent.value_or(0);
  pp_dump_integer_i8b_scalar("N_INSERTS", lits.n_inserts, level);
  if (!lits.inserts) return;
  const i8 n = std::min(lits.n_inserts, static_cast<i8>(lits.inserts->size()));
  for (i8 i = 1; i <= n; ++i) {
    // Headings count from 1 while the vector counts from 0, hence the i - 1 below. The heading is
    // printed before the null test, so an entry without a line still shows up by its number.
    pp_print_label("INSERTS" + INTEGER_I8B_TO_STRING(i), {.indent = level, .own_line = true});
    const LINE_INSERT* line = (*lits.inserts)[static_cast<std::size_t>(i - 1)].p.get();
    if (line == nullptr) continue;
    pp_dump_integer_i8b_scalar("LINENO", line->lineno, level + 1);
    pp_dump_string_scalar("TXT", line->txt, level + 1);
  }
}

}  // namespace miv
