// Output IDs that name items of the output store, answered as JSON text.
// Holds OTST_ANSWER_JSON_ID, OTST_OUTPUT_JSON.
#include "core/base/ftext.hpp"
#include "core/containers/split_string.hpp"
#include "output/forms/output_table_json.hpp"
#include "output/registry/output_table_store_type.hpp"
#include "output/tables/titles_footnotes.hpp"

namespace miv {
namespace {

// These words are compared before any name is looked up, with an exact, case-sensitive match, so
// an ID has to arrive in upper case to hit them.
constexpr std::string_view kOptional = "OPTIONAL";
constexpr std::string_view kAvailable = "AVAILABLE_OUTPUT";
constexpr std::string_view kAvailableFull = "AVAILABLE_OUTPUT_FULL";
constexpr std::string_view kTitles = "TITLES";
constexpr std::string_view kFootnotes = "FOOTNOTES";

// AVAILABLE_OUTPUT[_FULL] followed by n - 1 further parts from position k + 1.
i8 answer_available(const OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh, const STRING_ARRAY& parts, i8 k,
                    i8 n, bool full, bool optional, std::string& text) {
  // The keyword stands alone, so the whole catalogue is the answer and one part is used up.
  if (n == 1) {
    text = OTST_TO_JSTR(store, eh, full);
    return 1;
  }
  const std::string_view item = parts.element(k + 1).view();
  // A failed look-up gives position 0, which store.table turns into null, so control falls through
  // to the scalars. Where a table and a scalar share a name, the table wins.
  if (const OUTPUT_TABLE* t = store.table(OTST_FIND_TABLE(store, item))) {
    if (n == 2) {
      text = OTT_TO_JSTR(*t, eh, {.full = full});
      return 2;
    }
    if (n == 3) {
      text = OTT_TO_JSTR(*t, eh, {.full = full, .tag = std::string(parts.element(k + 2).view()),
                                  .optional = optional});
      return 3;
    }
    return 0;
  }
  if (const OUTPUT_SCALAR* s = store.scalar(OTST_FIND_SCALAR(store, item))) {
    text = OST_TO_JSTR(*s, eh, full);
    // A scalar has no sub-items, so 2 is returned even when n is 3; OTST_OUTPUT_JSON then sees 2 <
    // 3 and rejects the ID.
    return 2;
  }
  return 0;
}

// A table or scalar named by part k, with a sub-item of a table in part k + 1.
i8 answer_item(const OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh, const STRING_ARRAY& parts, i8 k, i8 n,
               std::string& text) {
  const std::string_view item = parts.element(k).view();
  if (const OUTPUT_TABLE* t = store.table(OTST_FIND_TABLE(store, item))) {
    if (n == 1) {
      text = OTT_TO_JSTR(*t, eh);
      return 1;
    }
    const std::string_view sub = parts.element(k + 1).view();
    // Both words are tested before the column tags, so a column tagged FOOTNOTES or TITLES cannot
    // be reached through this form.
    if (text_eq(sub, kFootnotes)) {
      text = OTT_FOOTNOTES_TO_JSTR(*t, eh);
      return 2;
    }
    if (text_eq(sub, kTitles)) {
      text = OTT_TITLES_TO_JSTR(*t, eh);
      return 2;
    }
    if (const i8 column = CIT_FIND_COLUMN(t->cinfo, sub); column > 0) {
      text = OTT_TABLE_COLUMN_TO_JSTR(*t, eh, column);
      return 2;
    }
    return 0;
  }
  if (const OUTPUT_SCALAR* s = store.scalar(OTST_FIND_SCALAR(store, item))) {
    text = OST_VALUE_TO_JSTR(*s, eh);
    return 1;
  }
  return 0;
}

}  // namespace

i8 OTST_ANSWER_JSON_ID(const OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh, const STRING_ARRAY& parts, i8 k,
                       bool optional, std::string& text) {
  MIV_ROUTINE(eh, "OTST_ANSWER_JSON_ID");
  text.clear();
  // With OPTIONAL:T:TAG, k is 2 and the size 3, so n is 2: the leading mark is not counted.
  const i8 n = parts.SAT_SIZE() - k + 1;  // significant parts from the keyword on
  if (k < 1 || n < 1) return 0;
  const std::string_view key = parts.element(k).view();
  if (text_eq(key, kAvailable) || text_eq(key, kAvailableFull))
    return answer_available(store, eh, parts, k, n, text_eq(key, kAvailableFull), optional, text);
  return answer_item(store, eh, parts, k, n, text);
}

std::string OTST_OUTPUT_JSON(const OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh, std::string_view id) {
  MIV_ROUTINE(eh, "OTST_OUTPUT_JSON");
  std::string text;
  STRING_ARRAY parts;
  SPLIT_STRING(parts, id, {.delimiters = ":", .clean = false});
  if (parts.SAT_SIZE() < 1) return text;
  const bool optional = text_eq(parts.element(1).view(), kOptional);
  const i8 k = optional ? 2 : 1;
  const i8 n = parts.SAT_SIZE() - k + 1;
  const i8 answered = n >= 1 ? OTST_ANSWER_JSON_ID(store, eh, parts, k, optional, text) : 0;
  // A terminated handler already holds its message, so no second one is added and whatever text
  // was built is dropped.
  if (eh.terminate) return {};
  // Every part must be answered. T:TAG:X answers 2 of 3 parts, so the column text is thrown away
  // and the ID reported. OPTIONAL alone has n = 0 and answered = 0, which passes and returns the
  // empty text.
  if (answered < n) {
    text.clear();
    if (!optional)
      EHT_ADD_MESSAGE(eh, {.message = "the output information with ID " + trim(id) + " can not be output via JSON",
                           .ecode = ehc_invalid_input});
  }
  return text;
}

}  // namespace miv
