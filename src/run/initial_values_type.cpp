/*
 * Keeps the table as a vector whose size is the capacity, with COUNT marking how many leading
 * slots are in use. IT_ADD makes or grows the storage and fills the next slot, after which
 * IT_ENTRY_IS_SET and IT_POP act on that newest entry by default. Slots beyond COUNT may hold old
 * data, so readers must stop at COUNT and not at the vector's size.
 */
#include "run/initial_values_type.hpp"

#include <algorithm>
#include <utility>

#include "core/base/alloc_point.hpp"
#include "core/base/ftext.hpp"
#include "core/debug/debug_utilities.hpp"
#include "core/text/value_to_text.hpp"

namespace miv {

std::optional<i8> INITIAL_VALUES::IT_ADD(ERROR_HANDLER& eh, std::string_view term_name,
                                         std::string_view partial_term_name) {
  MIV_ROUTINE(eh, "IT_ADD");
  if (!allocated) {
    if (!allocation_permitted(static_cast<std::size_t>(IT_INITIAL_CAPACITY) * sizeof(IVALUE_DATA))) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = IT_INITIAL_CAPACITY});
      return std::nullopt;
    }
    ENTRIES.assign(static_cast<std::size_t>(IT_INITIAL_CAPACITY), IVALUE_DATA{});
    allocated = true;
    COUNT = 0;
  } else if (COUNT >= static_cast<i8>(ENTRIES.size())) {
    // A full table of 10 entries grows to 20; the floor of 1 covers an empty vector, where
    // doubling would stay at 0.
    const i8 capacity = std::max<i8>(2 * COUNT, 1);
    if (!allocation_permitted(static_cast<std::size_t>(capacity) * sizeof(IVALUE_DATA))) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = 2 * COUNT});
      return std::nullopt;
    }
    // Growing replaces the storage, so a reference to an entry does not survive a later IT_ADD,
    // while its position does.
    std::vector<IVALUE_DATA> grown(static_cast<std::size_t>(capacity));
    std::move(ENTRIES.begin(), ENTRIES.begin() + COUNT, grown.begin());
    ENTRIES = std::move(grown);
  }
  // Raised only once a slot is certain, so the failure returns above leave the table as it was.
  ++COUNT;
  // The slot may hold an entry of an earlier job (the table is emptied with
  // its storage kept): the new entry starts from its initial state.
  IVALUE_DATA& e = ENTRIES[static_cast<std::size_t>(COUNT - 1)];
  e = IVALUE_DATA{};
  e.TERM_NAME = std::string(term_name);
  e.PARTIAL_TERM_NAME = std::string(partial_term_name);
  return COUNT;
}

i8 INITIAL_VALUES::IT_COUNT() const noexcept {
  if (!allocated) return 0;
  return std::min<i8>(COUNT, static_cast<i8>(ENTRIES.size()));
}

void INITIAL_VALUES::IT_CLEAR(std::optional<bool> release) {
  // Without release the old entries stay in their slots until IT_ADD overwrites them, which saves
  // a new allocation for the next job.
  COUNT = 0;
  if (release.value_or(false)) {
    ENTRIES.clear();
    ENTRIES.shrink_to_fit();
    allocated = false;
  }
}

i8 INITIAL_VALUES::IT_POP(std::optional<i8> index) {
  const i8 idx = index.value_or(COUNT);
  // Also catches the default index on an empty table, before COUNT - 1 could become a negative
  // subscript.
  if (idx <= 0) return idx;
  // Only the last entry can go, so positions of the others never shift: with COUNT 3, index 3
  // returns 2 and index 2 returns 3.
  if (idx != COUNT) return COUNT;
  ENTRIES[static_cast<std::size_t>(COUNT - 1)] = IVALUE_DATA{};
  --COUNT;
  return COUNT;
}

bool INITIAL_VALUES::IT_ENTRY_IS_SET(std::optional<i8> index) const {
  const i8 idx = index.value_or(COUNT);
  if (idx < 1 || idx > COUNT) return false;
  const IVALUE_DATA& e = ENTRIES[static_cast<std::size_t>(idx - 1)];
  // The two names do not count as content, so an entry fresh from IT_ADD is reported as not set.
  if (!e.VALUES.empty() || !e.COORD.empty() || !e.FORM_VALUES.empty()) return true;
  if (!is_blank(e.USE_AS_SAME) || !is_blank(e.PS_CONSTRAINTS) || !is_blank(e.EQ_CONSTRAINTS) ||
      !is_blank(e.SUBSECTION)) {
    return true;
  }
  return e.SING;
}

void INITIAL_VALUES::IT_DUMP(std::string_view title) const {
  const bool framed = !title.empty();
  const auto out = [](const std::string& line) { pp_write(PP_DEFAULT_UNIT, line + "\n"); };
  if (framed) out(std::string(title) + "...");
  if (IT_COUNT() == 0) {
    out(" no values");
  } else {
    // one field width for all values and one for all coordinates: the
    // widest text among them
    std::size_t wv = 1, wc = 1;
    for (i8 i = 0; i < COUNT; ++i) {
      for (wp v : ENTRIES[static_cast<std::size_t>(i)].VALUES) wv = std::max(wv, REAL_WP_TO_STRING(v).size());
      for (wp v : ENTRIES[static_cast<std::size_t>(i)].COORD) wc = std::max(wc, REAL_WP_TO_STRING(v).size());
    }
    const auto row = [&](const std::vector<wp>& values, std::size_t width) {
      std::string line;
      for (wp v : values) {
        const std::string t = REAL_WP_TO_STRING(v);
        // The width is the largest size among these same texts, so the subtraction cannot wrap
        // below zero; at width 5 a text of 3 characters gets the separating blank and 2 more.
        line += ' ' + std::string(width - t.size(), ' ') + t;
      }
      out(line);
    };
    const auto text_line = [&](const char* label, const std::string& text) {
      if (!is_blank(text)) out(std::string(" ") + label + " " + trim(text));
    };
    for (i8 i = 0; i < COUNT; ++i) {
      const IVALUE_DATA& e = ENTRIES[static_cast<std::size_t>(i)];
      out(" " + std::to_string(i + 1) + " " + e.TERM_NAME + " " + e.PARTIAL_TERM_NAME);
      // An entry without values still prints an empty line here, unlike the coordinates below.
      row(e.VALUES, wv);
      if (!e.COORD.empty()) {
        out(" COORD ...");
        row(e.COORD, wc);
        out(" ... COORD");
      }
      text_line("USE_AS_SAME    :", e.USE_AS_SAME);
      text_line("PS_CONSTRAINTS :", e.PS_CONSTRAINTS);
      text_line("EQ_CONSTRAINTS :", e.EQ_CONSTRAINTS);
      text_line("SUBSECTION     :", e.SUBSECTION);
      if (e.SING) out(" SING           : T");
    }
  }
  if (framed) out("..." + std::string(title));
  pp_flush_unit();
}

}  // namespace miv
