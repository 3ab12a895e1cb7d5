// Holds OTT_ADD_TITLE, OTT_ADD_FOOTNOTE, TF_RESIZE, TFT_COPY, TFT_PRINT, OTT_PRINT_FOOTNOTES,
//   TFT_TYPE_NAME, TFT_TYPE_FROM_NAME, TFT_DUMP, TFT_ADD_TO_JPTR, TFT_SET_FROM_JPTR,
//   OTT_ADD_TITLE_FOOTNOTES_TO_JPTR, OTT_SET_TITLE_FOOTNOTES_FROM_JPTR, OTT_TITLES_TO_JSTR,
//   OTT_FOOTNOTES_TO_JSTR (declared in output/tables/titles_footnotes.hpp).

#include "output/tables/titles_footnotes.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

#include "core/base/alloc_point.hpp"
#include "core/base/ftext.hpp"
#include "core/debug/debug_dumps.hpp"
#include "core/fileio/units.hpp"
#include "core/text/value_to_text.hpp"
#include "json/json_errors.hpp"
#include "output/tables/output_lists.hpp"
#include "output/tables/output_scalar_type.hpp"

namespace miv {
namespace {

// Grows an existing list to n entries in place; the storage behind it grows
// geometrically, so appending lines one at a time costs amortised constant
// time while the list's length stays exactly n.  False, with the list as it
// was, when the memory cannot be had.
bool grow_list(std::vector<TITLE_FOOTNOTE>& list, i8 n) {
  const auto want = static_cast<std::size_t>(n);
  // A negative n would have become a huge unsigned value in the cast above and is refused here.
  if (want > list.max_size()) return false;
  if (want > list.capacity()) {
    // With capacity 10, n = 11 reserves 20, while n = 50 reserves exactly 50 because doubling
    // would not reach it.
    const std::size_t cap = std::max(want, 2 * list.capacity());
    if (!allocation_permitted(cap * sizeof(TITLE_FOOTNOTE))) return false;
    try {
      list.reserve(cap);
    } catch (const std::bad_alloc&) {
      return false;
    } catch (const std::length_error&) {
      // Reached when the doubled capacity is more than the vector allows, although n itself passed
      // the first test.
      return false;
    }
  }
  // Stays within the reserved capacity, so no entry moves. Added entries have no text, kind
  // tft_unknown and location 0.
  list.resize(want);
  return true;
}

// One line appended to a list with its count; shared by titles and footnotes.
void add_line(OUTPUT_TABLE& t, ERROR_HANDLER& eh, i8& count, TITLE_FOOTNOTE_LIST& list,
              std::string_view text, std::optional<i8> kind, std::optional<i4> location) {
  // count and list refer to members of t, so the reset has to come before the count is read;
  // otherwise the line would be placed by a stale number.
  if (!t.populated) OTT_RESET(t);
  const i8 old = count;
  // Asks for one entry more than are in use and keeps only those in use. When room was reserved
  // beforehand the list is long enough and nothing is allocated.
  TF_RESIZE(eh, list, old + 1, old);
  // A failed growth, or an error recorded earlier, stores nothing.
  if (eh.terminate) return;
  // Bound only after the resize, since growth can move the entries and leave an earlier reference
  // dangling.
  TITLE_FOOTNOTE& line = (*list)[static_cast<std::size_t>(old)];
  line.txt.emplace(text);
  line.type = kind.value_or(tft_unknown);
  // A new record starts with location 0, which would tie the line to unit 0, so "no unit" has to
  // be set explicitly.
  line.sa_location = location.value_or(-1);
  count = old + 1;
  t.populated = true;
}

void add_lines_member(ERROR_HANDLER& eh, JSON_CORE& json, JPTR parent, i8 count,
                      const TITLE_FOOTNOTE_LIST& list, std::string_view member_name) {
  if (count <= 0 || !list) return;
  JPTR array = json.add_array(parent, member_name);
  // Protects the index should the count exceed the list's length, and leaves out reserved entries
  // past the count.
  const i8 n = std::min(count, static_cast<i8>(list->size()));
  for (i8 i = 1; i <= n; ++i)
    TFT_ADD_TO_JPTR((*list)[static_cast<std::size_t>(i - 1)], eh, json, array);
}

std::string lines_to_jstr(ERROR_HANDLER& eh, i8 count, const TITLE_FOOTNOTE_LIST& list,
                          std::string_view member_name) {
  JSON_CORE json;
  // The root is made before the lines are looked at, which is why a table without lines still
  // yields an empty object. The text is returned by value and does not depend on the local JSON
  // data.
  JSON_OWNED root = json.create_object("TOP_LEVEL");
  OTT_ADD_TITLE_FOOTNOTES_TO_JPTR(eh, json, root.get(), count, list, member_name);
  return json.print_to_string(root.get());
}

}  // namespace

// ---------------------------------------------------------------------------

void OTT_ADD_TITLE(OUTPUT_TABLE& t, ERROR_HANDLER& eh, std::string_view text, std::optional<i8> kind,
                   std::optional<i4> location) {
  MIV_ROUTINE(eh, "OTT_ADD_TITLE");
  // Count and list must belong together, since add_line uses the count as the index into the list.
  add_line(t, eh, t.ntitles, t.titles, text, kind, location);
}

void OTT_ADD_FOOTNOTE(OUTPUT_TABLE& t, ERROR_HANDLER& eh, std::string_view text, std::optional<i8> kind,
                      std::optional<i4> location) {
  MIV_ROUTINE(eh, "OTT_ADD_FOOTNOTE");
  add_line(t, eh, t.nfootnotes, t.footnotes, text, kind, location);
}

void TF_RESIZE(ERROR_HANDLER& eh, TITLE_FOOTNOTE_LIST& list, i8 required, std::optional<i8> keep) {
  MIV_ROUTINE(eh, "TF_RESIZE");
  if (!list) {
    std::vector<TITLE_FOOTNOTE> fresh;
    if (!make_output_list(fresh, required)) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = required});
      return;
    }
    list = std::move(fresh);
    return;
  }
  const i8 present = static_cast<i8>(list->size());
  // This return comes before keep is used, so keep has an effect only when the list really grows.
  if (present >= required) return;  // a list never shrinks
  if (!grow_list(*list, required)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = required});
    return;
  }
  // Entries after the kept ones become new records.
  const i8 kept = std::clamp<i8>(keep.value_or(present), 0, present);
  // With 5 present, 8 required and keep = 3, indices 3 and 4 are cleared here and 5 to 7 are new
  // from the resize. The clamp above turns a negative keep into 0 and one beyond the present
  // length into that length.
  for (i8 i = kept; i < present; ++i) (*list)[static_cast<std::size_t>(i)] = TITLE_FOOTNOTE{};
}

void TFT_COPY(TITLE_FOOTNOTE& destination, const TITLE_FOOTNOTE& source) {
  // Copies the optional itself, so a source without text also removes the destination's text.
  destination.txt = source.txt;
  destination.type = source.type;
  destination.sa_location = source.sa_location;
}

// ---------------------------------------------------------------------------

void TFT_PRINT(const TITLE_FOOTNOTE& line, i4 unit, bool prefix, std::optional<bool> placed_only) {
  const bool placed_here = line.sa_location == unit;
  // A line tied to unit 6 appears on unit 6 only, whatever placed_only says; the flag decides just
  // about lines with location -1.
  const bool unplaced = line.sa_location == -1 && !placed_only.value_or(false);
  if (!placed_here && !unplaced) return;
  std::string out;
  // A kind without a prefix gives an empty one, so its text starts in column 1 even when prefixes
  // are asked for.
  if (prefix) out.assign(TFT_PREFIX(line.type));
  out += line.txt.value_or("");
  UNIT_WRITE(unit, out);
}

void OTT_PRINT_FOOTNOTES(const OUTPUT_TABLE& t, i4 unit, std::optional<bool> placed_only) {
  if (!t.footnotes) return;
  // The default is true here but false in TFT_PRINT, so the resolved value is handed on
  // explicitly. Passing an empty option through would print the untied lines as well.
  const bool placed = placed_only.value_or(true);
  const i8 n = std::min(t.nfootnotes, static_cast<i8>(t.footnotes->size()));
  for (i8 i = 0; i < n; ++i) TFT_PRINT((*t.footnotes)[static_cast<std::size_t>(i)], unit, true, placed);
}

// ---------------------------------------------------------------------------

std::string TFT_TYPE_NAME(i8 kind, std::optional<bool> with_code) {
  std::string r(UNKNOWN_NAME);
  // The range is tested before the lookup, so a code outside the table keeps the placeholder name.
  // The code is still appended below: kind 9 gives "<UNKNOWN> (9)".
  if (kind >= 0 && kind < static_cast<i8>(TFT_NAMES.size())) r.assign(TFT_NAMES[static_cast<std::size_t>(kind)]);
  if (with_code.value_or(true)) r += " (" + INTEGER_I8B_TO_STRING(kind) + ")";
  return r;
}

i8 TFT_TYPE_FROM_NAME(std::string_view name) {
  // Code 0 is skipped because it is the fallback result anyway. The whole name must match:
  // "tft_warning" gives 5, but "tft_warning (5)" gives 0.
  for (i8 k = tft_info; k < static_cast<i8>(TFT_NAMES.size()); ++k)
    if (text_eq(name, TFT_NAMES[static_cast<std::size_t>(k)])) return k;
  return tft_unknown;
}

void TFT_DUMP(const TITLE_FOOTNOTE& line, std::optional<i8> indent) {
  pp_dump_string_scalar_alloc("TXT", line.txt, indent);
  pp_dump_string_scalar("TYPE", TFT_TYPE_NAME(line.type), indent);
  pp_dump_integer_scalar("SA_LOCATION", line.sa_location, indent);
}

// ---------------------------------------------------------------------------

JPTR TFT_ADD_TO_JPTR(const TITLE_FOOTNOTE& line, ERROR_HANDLER& eh, JSON_CORE& json, JPTR parent,
                     std::optional<std::string_view> member_name) {
  MIV_ROUTINE(eh, "TFT_ADD_TO_JPTR");
  JPTR obj = json.add_object(parent, member_name.value_or("TEMP"));
  if (obj != nullptr) {
    // Absent text is written as an empty string because the reader requires the member; it
    // therefore reads back as present but empty.
    json.add_string(obj, "text", line.txt.value_or(""));
    // The bare name is needed here, as TFT_TYPE_FROM_NAME does not recognise a name followed by
    // its code. A code outside the table is written as the placeholder and comes back as 0.
    json.add_string(obj, "type", TFT_TYPE_NAME(line.type, false));
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
  return obj;
}

void TFT_SET_FROM_JPTR(TITLE_FOOTNOTE& line, ERROR_HANDLER& eh, JSON_CORE& json, JPTR node) {
  MIV_ROUTINE(eh, "TFT_SET_FROM_JPTR");
  // Reading into a fresh string means the line's earlier text cannot survive, whatever the node
  // holds.
  std::string text;
  json.get_string(node, "text", text);
  line.txt = std::move(text);
  std::string kind;
  json.get_string(node, "type", kind);
  line.type = TFT_TYPE_FROM_NAME(kind);
  line.sa_location = -1;
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void OTT_ADD_TITLE_FOOTNOTES_TO_JPTR(ERROR_HANDLER& eh, JSON_CORE& json, JPTR parent, i8 count,
                                     const TITLE_FOOTNOTE_LIST& list, std::string_view member_name) {
  MIV_ROUTINE(eh, "OTT_ADD_TITLE_FOOTNOTES_TO_JPTR");
  add_lines_member(eh, json, parent, count, list, member_name);
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void OTT_SET_TITLE_FOOTNOTES_FROM_JPTR(ERROR_HANDLER& eh, JSON_CORE& json, JPTR node, i8& count,
                                       TITLE_FOOTNOTE_LIST& list, std::string_view member_name) {
  MIV_ROUTINE(eh, "OTT_SET_TITLE_FOOTNOTES_FROM_JPTR");
  // Cleared before the lookup, so a missing member or a failed allocation cannot leave old lines
  // behind.
  list.reset();
  count = 0;
  bool found = false;
  JPTR member = json.get(node, member_name, found);
  if (found && member != nullptr) {
    const i8 n = json.count(member);
    std::vector<TITLE_FOOTNOTE> lines;
    if (!make_output_list(lines, n)) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n});
    } else {
      list = std::move(lines);
      count = n;
      // Children are numbered from 1. Only the first is fetched by position; the loop then steps
      // from sibling to sibling.
      JPTR child = n > 0 ? json.child_at(member, 1) : nullptr;
      // Ends at the count or at the end of the chain, whichever comes first, so a null child is
      // never read.
      for (i8 i = 1; i <= n && child != nullptr; ++i, child = json.next(child))
        TFT_SET_FROM_JPTR((*list)[static_cast<std::size_t>(i - 1)], eh, json, child);
    }
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

std::string OTT_TITLES_TO_JSTR(const OUTPUT_TABLE& t, ERROR_HANDLER& eh) {
  MIV_ROUTINE(eh, "OTT_TITLES_TO_JSTR");
  return lines_to_jstr(eh, t.ntitles, t.titles, "titles");
}

std::string OTT_FOOTNOTES_TO_JSTR(const OUTPUT_TABLE& t, ERROR_HANDLER& eh) {
  MIV_ROUTINE(eh, "OTT_FOOTNOTES_TO_JSTR");
  return lines_to_jstr(eh, t.nfootnotes, t.footnotes, "footnotes");
}

}  // namespace miv
