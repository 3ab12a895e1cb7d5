// Holds OTST_RESET, OTST_HAS_CONTENT, OTST_REGISTER_TABLE, OTST_REGISTER_SCALAR, OTST_FIND_TABLE,
//   OTST_FIND_SCALAR, OTST_FIND_TABLE_COLUMN, OTST_RESIZE_TABLE, OTST_SAVE_SCALAR_STRING,
//   OTST_SAVE_SCALAR_INTEGER, OTST_SAVE_SCALAR_REAL_WP, OTST_SAVE_SCALAR_LOGICAL, OTST_SAVE_JSON,
//   OTST_OUTPUT_SCALAR, OTST_SQUASH_TABLE_DATA_I4B, OTST_SQUASH_TABLE_DATA_I8B, OTST_ADD_TO_JPTR,
//   OTST_TO_JSTR, OTST_ANSWER_JSON_ID, OTST_OUTPUT_JSON.

#include "output/registry/output_table_store_type.hpp"

#include <algorithm>
#include <memory>
#include <new>

#include "core/base/alloc_point.hpp"
#include "core/base/ftext.hpp"
#include "core/containers/split_string.hpp"
#include "json/json_errors.hpp"
#include "output/forms/output_table_flatten.hpp"
#include "output/forms/output_table_json.hpp"

namespace miv {
namespace {

// Shared by the four accessors of the store. The object type is taken from the entry's pointer
// member, and since a const smart pointer still hands out a plain pointer, one template serves
// const and non-const stores; the const accessors add the const in their return type.
template <class P>
auto* entry_object(const std::optional<std::vector<P>>& list, i8 count, i8 pos) noexcept {
  using T = typename decltype(P::p)::element_type;
  // A typed null is needed because both return statements must deduce the same pointer type.
  T* none = nullptr;
  // Position 0, the "none" of the look-ups, ends here as null, so a find result can be passed
  // straight to table() or scalar(). The position is checked against both the count and the list's
  // real length before it is used as an index.
  if (!list || pos < 1 || pos > count || pos > static_cast<i8>(list->size())) return none;
  return (*list)[static_cast<std::size_t>(pos - 1)].p.get();
}

// Position of the first entry whose object carries the name; 0 when none.
template <class P>
i8 find_by_name(const std::optional<std::vector<P>>& list, i8 count, std::string_view name) noexcept {
  if (!list) return 0;
  const i8 n = std::min(count, static_cast<i8>(list->size()));
  for (i8 k = 1; k <= n; ++k) {
    const auto* obj = (*list)[static_cast<std::size_t>(k - 1)].p.get();
    // Entries that have no object or no name yet are passed over. The scan is linear and stops at
    // the first match, so of two equal names the earlier registration is found.
    if (obj != nullptr && obj->name && text_eq(*obj->name, name)) return k;
  }
  return 0;
}

// Appends one entry holding a new object to the list.  Memory comes first
// for the list, then for the object; a failure records code -999 with the
// id of the step that failed and leaves list and count as they were.
template <class P>
i8 append_entry(std::optional<std::vector<P>>& list, i8& count, ERROR_HANDLER& eh) {
  using T = typename decltype(P::p)::element_type;
  const bool first = !list.has_value();
  // The id tells the reader of the message which step failed: 1 for creating the list, 2 for
  // growing it. The object itself uses 3.
  const i4 list_id = first ? 1 : 2;
  const std::size_t n = static_cast<std::size_t>(count) + 1;
  if (!allocation_permitted(n * sizeof(P))) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = 1, .id = list_id});
    return 0;
  }
  try {
    if (first) list.emplace();
    // Room for the new entry is secured before the object is made, so the final push_back needs no
    // memory. Growing moves only the entries, not the objects they point to, so a table or scalar
    // pointer held by a producer stays valid.
    list->reserve(n);
  } catch (const std::bad_alloc&) {
    // A list made in this call is removed again, since OTST_HAS_CONTENT goes by the list's
    // existence and not by the counts.
    if (first) list.reset();
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = 1, .id = list_id});
    return 0;
  }
  std::unique_ptr<T> obj;
  // A refused permission and a failed allocation both leave obj null, so the one check below
  // handles them alike.
  if (allocation_permitted(sizeof(T))) {
    try {
      obj = std::make_unique<T>();
    } catch (const std::bad_alloc&) {
      obj.reset();
    }
  }
  if (!obj) {
    if (first) list.reset();
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = 1, .id = 3});
    return 0;
  }
  list->push_back(P{std::move(obj)});  // room was reserved: cannot fail
  // The raised count is also the new entry's position: the first entry gets 1, which keeps 0 free
  // to mean failure.
  return ++count;
}

void missing_item(ERROR_HANDLER& eh, std::string_view id) {
  EHT_ADD_MESSAGE(eh, {.message = "the output information with ID " + trim(id) + " does not exist",
                       .ecode = ehc_invalid_input});
}

void wrong_type(ERROR_HANDLER& eh, std::string_view id) {
  EHT_ADD_MESSAGE(eh, {.message = "the output information with ID " + trim(id) +
                                  " can not be output via this call due to its type",
                       .ecode = ehc_invalid_input});
}

// Registers the name and sets the scalar unless the handler is terminated.
template <class SET>
void save_scalar(OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh, std::string_view name, SET&& set) {
  // A new scalar comes back without a name; it gets one only when set runs OST_SET. An existing
  // scalar of that name is returned instead and overwritten in place.
  const i8 pos = OTST_REGISTER_SCALAR(store, eh, name);
  if (eh.terminate) return;
  if (OUTPUT_SCALAR* s = store.scalar(pos)) set(*s);
}

}  // namespace

OUTPUT_TABLE* OUTPUT_TABLE_STORE::table(i8 pos) noexcept { return entry_object(tables, ntables, pos); }
const OUTPUT_TABLE* OUTPUT_TABLE_STORE::table(i8 pos) const noexcept {
  return entry_object(tables, ntables, pos);
}
OUTPUT_SCALAR* OUTPUT_TABLE_STORE::scalar(i8 pos) noexcept { return entry_object(scalars, nscalars, pos); }
const OUTPUT_SCALAR* OUTPUT_TABLE_STORE::scalar(i8 pos) const noexcept {
  return entry_object(scalars, nscalars, pos);
}

// Lists and counts are cleared together, because the positions handed out are derived from the
// counts. Pointers and positions obtained earlier must not be used after this call.
void OTST_RESET(OUTPUT_TABLE_STORE& store) noexcept {
  store.tables.reset();
  store.scalars.reset();
  store.ntables = 0;
  store.nscalars = 0;
}

bool OTST_HAS_CONTENT(const OUTPUT_TABLE_STORE& store) noexcept {
  return store.tables.has_value() || store.scalars.has_value();
}

i8 OTST_REGISTER_TABLE(OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh, std::optional<std::string_view> name) {
  MIV_ROUTINE(eh, "OTST_REGISTER_TABLE");
  // With neither list present the counts are forced to 0, so that numbering starts at 1.
  if (!OTST_HAS_CONTENT(store)) OTST_RESET(store);
  if (store.tables && name) {
    if (const i8 pos = OTST_FIND_TABLE(store, *name); pos > 0) return pos;
  }
  // The name given served only for the search and is not stored in the new table. Until the caller
  // names it with OTT_INITIALISE, a second call with the same name does not find it and appends
  // another.
  return append_entry(store.tables, store.ntables, eh);
}

i8 OTST_REGISTER_SCALAR(OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh, std::optional<std::string_view> name) {
  MIV_ROUTINE(eh, "OTST_REGISTER_SCALAR");
  if (!OTST_HAS_CONTENT(store)) OTST_RESET(store);
  if (store.scalars && name) {
    if (const i8 pos = OTST_FIND_SCALAR(store, *name); pos > 0) return pos;
  }
  // As with tables, the new entry is nameless; save_scalar names it right after registration.
  return append_entry(store.scalars, store.nscalars, eh);
}

i8 OTST_FIND_TABLE(const OUTPUT_TABLE_STORE& store, std::string_view name) noexcept {
  return find_by_name(store.tables, store.ntables, name);
}

i8 OTST_FIND_SCALAR(const OUTPUT_TABLE_STORE& store, std::string_view name) noexcept {
  return find_by_name(store.scalars, store.nscalars, name);
}

OTST_TABLE_COLUMN OTST_FIND_TABLE_COLUMN(const OUTPUT_TABLE_STORE& store, std::string_view id) {
  OTST_TABLE_COLUMN r;
  if (!store.tables) return r;
  STRING_ARRAY parts;
  SPLIT_STRING(parts, id, {.delimiters = ":", .clean = false});
  const i8 n = parts.SAT_SIZE();
  if (n < 1 || n > 2) return r;
  r.table = OTST_FIND_TABLE(store, parts.element(1).view());
  if (n == 2 && r.table > 0) {
    // The table pointer can be used without a null check: OTST_FIND_TABLE returns a positive
    // position only for an entry that holds an object.
    r.column = CIT_FIND_COLUMN(store.table(r.table)->cinfo, parts.element(2).view());
    // An unknown tag also clears the table, so callers can test the table alone. T gives (t, 0)
    // for the whole table, T:TAG gives (t, c), and T with an unknown tag gives (0, 0).
    if (r.column == 0) r.table = 0;
  }
  return r;
}

void OTST_RESIZE_TABLE(OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh, std::string_view name) {
  MIV_ROUTINE(eh, "OTST_RESIZE_TABLE");
  // An unknown name yields position 0 and then null, so the call does nothing and records nothing.
  if (OUTPUT_TABLE* t = store.table(OTST_FIND_TABLE(store, name))) OTT_RESIZE(*t, eh);
}

// ---------------------------------------------------------------------------

void OTST_SAVE_SCALAR_STRING(OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh, std::string_view name,
                             std::string_view value) {
  MIV_ROUTINE(eh, "OTST_SAVE_SCALAR_STRING");
  // OST_SET takes the real, the integer and the text in that order; the nullopt arguments mark the
  // kinds not supplied. The lambda holds references only, which is enough because save_scalar runs
  // it before returning.
  save_scalar(store, eh, name, [&](OUTPUT_SCALAR& s) { OST_SET(s, name, std::nullopt, std::nullopt, value); });
}

void OTST_SAVE_SCALAR_INTEGER(OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh, std::string_view name,
                              i8 value) {
  MIV_ROUTINE(eh, "OTST_SAVE_SCALAR_INTEGER");
  save_scalar(store, eh, name, [&](OUTPUT_SCALAR& s) { OST_SET(s, name, std::nullopt, value); });
}

void OTST_SAVE_SCALAR_REAL_WP(OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh, std::string_view name,
                              wp value) {
  MIV_ROUTINE(eh, "OTST_SAVE_SCALAR_REAL_WP");
  save_scalar(store, eh, name, [&](OUTPUT_SCALAR& s) { OST_SET(s, name, value); });
}

void OTST_SAVE_SCALAR_LOGICAL(OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh, std::string_view name,
                              bool value) {
  MIV_ROUTINE(eh, "OTST_SAVE_SCALAR_LOGICAL");
  // No separate logical type is stored, so the host reads the value back through the integer
  // argument of OTST_OUTPUT_SCALAR.
  save_scalar(store, eh, name,
              [&](OUTPUT_SCALAR& s) { OST_SET(s, name, std::nullopt, i8{value ? 1 : 0}); });
}

void OTST_SAVE_JSON(OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh, std::string_view name, JSON_CORE& json,
                    JPTR node) {
  MIV_ROUTINE(eh, "OTST_SAVE_JSON");
  if (node == nullptr) {
    // No node: the scalar is registered with an empty text, and the failure
    // to write the node is reported as the library's error.
    save_scalar(store, eh, name, [&](OUTPUT_SCALAR& s) {
      OST_SET(s, name, std::nullopt, std::nullopt, std::string(), ot_col_type_json);
    });
    json.print_to_string(node);
    PARSE_ANY_JSON_ERRORS(eh, json);
    return;
  }
  // A wrapper object holding a copy of the node as its one member, so that
  // the text is a whole JSON object whatever the node is, and the member's
  // name is written (escaped) by the library.
  std::string text;
  {
    JSON_OWNED wrapper = json.create_object("TOP_LEVEL");
    JSON_OWNED copy = json.clone(node);
    // Work is done on a copy so that the caller's node keeps its own name and place in its tree.
    // Only a nameless node takes the scalar's name: saving a node called "response" as SCALAR_X
    // still gives the member "response".
    if (copy && json.name(copy.get()).empty()) json.rename(copy.get(), name);
    // Adding moves the copy into the wrapper, which then owns it; copy must not be used after this
    // line.
    if (wrapper && copy) json.add(wrapper.get(), std::move(copy));
    if (wrapper) text = json.print_to_string(wrapper.get());
  }
  // The failure state is tested before anything is registered, so a failed build leaves the store
  // unchanged. The errors are turned into messages afterwards, at the end of the routine.
  if (!json.failed()) {
    save_scalar(store, eh, name, [&](OUTPUT_SCALAR& s) {
      OST_SET(s, name, std::nullopt, std::nullopt, text, ot_col_type_json);
    });
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void OTST_OUTPUT_SCALAR(const OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh, std::string_view id, wp* rval,
                        i8* ival) {
  MIV_ROUTINE(eh, "OTST_OUTPUT_SCALAR");
  const OUTPUT_SCALAR* s = store.scalar(OTST_FIND_SCALAR(store, id));
  if (s == nullptr) {
    missing_item(eh, id);
    return;
  }
  // An integer target takes precedence: with both pointers given the scalar must be an integer and
  // rval is left alone. With neither, the wanted type is unknown, so a scalar holding a value is
  // refused as the wrong type.
  const i8 wanted = ival != nullptr ? ot_col_type_integer
                    : rval != nullptr ? ot_col_type_real
                                      : ot_col_type_unknown;
  // No conversion is made between integer and real. The test comes before the copy, so the outputs
  // keep their old values on a mismatch.
  if (s->type != wanted) {
    wrong_type(eh, id);
    return;
  }
  if (ival != nullptr) {
    *ival = s->ival;
  } else if (rval != nullptr) {
    *rval = s->rval;
  }
}

// ---------------------------------------------------------------------------

void OTST_SQUASH_TABLE_DATA_I4B(const OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh, wp* reals,
                                i4& nreal_capacity, i4* integers, i4& ninteger_capacity, std::string& text,
                                i4& ntext_capacity, std::string_view id, std::optional<bool> row_order) {
  MIV_ROUTINE(eh, "OTST_SQUASH_TABLE_DATA_I4B");
  text.clear();
  const OTST_TABLE_COLUMN tc = OTST_FIND_TABLE_COLUMN(store, id);
  const OUTPUT_TABLE* t = store.table(tc.table);
  // One null test covers an unknown table, an unknown column and a malformed ID, as each of them
  // resolves to table 0.
  if (t == nullptr) {
    missing_item(eh, id);
    return;
  }
  // A column of 0 asks for the whole table. The ID is passed along with the resolved position, and
  // the capacities go by reference, so the flattening routine can change the caller's values.
  OTT_SQUASH_TABLE_DATA_I4B(*t, eh, reals, nreal_capacity, integers, ninteger_capacity, text, ntext_capacity,
                            {.row_order = row_order, .id = id, .column = tc.column});
}

void OTST_SQUASH_TABLE_DATA_I8B(const OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh, wp* reals,
                                i8& nreal_capacity, i8* integers, i8& ninteger_capacity, std::string& text,
                                i8& ntext_capacity, std::string_view id, std::optional<bool> row_order) {
  MIV_ROUTINE(eh, "OTST_SQUASH_TABLE_DATA_I8B");
  text.clear();
  // Resolves the ID in the same way as the 4-byte form; a change to the look-up or its error
  // belongs in both routines.
  const OTST_TABLE_COLUMN tc = OTST_FIND_TABLE_COLUMN(store, id);
  const OUTPUT_TABLE* t = store.table(tc.table);
  if (t == nullptr) {
    missing_item(eh, id);
    return;
  }
  OTT_SQUASH_TABLE_DATA_I8B(*t, eh, reals, nreal_capacity, integers, ninteger_capacity, text, ntext_capacity,
                            {.row_order = row_order, .id = id, .column = tc.column});
}

// ---------------------------------------------------------------------------

void OTST_ADD_TO_JPTR(const OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh, JSON_CORE& json, JPTR node,
                      std::optional<bool> full) {
  MIV_ROUTINE(eh, "OTST_ADD_TO_JPTR");
  // One flag spans both loops, so a handler terminated while adding tables also keeps the scalars
  // out. It is refreshed after each position, which means an entry is finished before the stop
  // takes effect.
  bool stopped = false;
  for (i8 k = 1; k <= store.ntables && !stopped; ++k) {
    if (const OUTPUT_TABLE* t = store.table(k)) OTT_ADD_TO_JPTR(*t, eh, json, node, full);
    stopped = eh.terminate;
  }
  for (i8 k = 1; k <= store.nscalars && !stopped; ++k) {
    // The full option is not passed on here, so it changes the table descriptions only.
    if (const OUTPUT_SCALAR* s = store.scalar(k)) OST_ADD_TO_JPTR(*s, eh, json, node);
    stopped = eh.terminate;
  }
  // Runs after an early stop as well, so that errors held by the JSON library still reach the
  // handler.
  PARSE_ANY_JSON_ERRORS(eh, json);
}

std::string OTST_TO_JSTR(const OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh, std::optional<bool> full) {
  MIV_ROUTINE(eh, "OTST_TO_JSTR");
  // The core is declared before the root node so that it outlives it: locals are destroyed in
  // reverse order, and the node goes first.
  JSON_CORE json;
  JSON_OWNED root = json.create_object("TOP_LEVEL");
  OTST_ADD_TO_JPTR(store, eh, json, root.get(), full);
  // The text is produced while the tree still exists and returned by value. With nothing in the
  // store no member was added, and the root prints as an empty object.
  return json.print_to_string(root.get());
}

}  // namespace miv
