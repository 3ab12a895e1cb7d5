// Titles and footnotes of an output table: appending lines, the list growth
// behind them, printing with the kinds' prefixes, the kind names, the
// diagnostic dump and the JSON forms of one line, of a whole list and of a
// table's titles or footnotes for the host.
//
// A table's list either does not exist or holds at least its count of lines
// (OTT_INITIALISE may reserve room); entries beyond the count are new records
// and are never printed, written or read.
// Holds OTT_ADD_TITLE, OTT_ADD_FOOTNOTE, TF_RESIZE, TFT_COPY, TFT_PRINT, OTT_PRINT_FOOTNOTES,
//   TFT_TYPE_NAME, TFT_TYPE_FROM_NAME, TFT_DUMP, TFT_ADD_TO_JPTR, TFT_SET_FROM_JPTR,
//   OTT_ADD_TITLE_FOOTNOTES_TO_JPTR, OTT_SET_TITLE_FOOTNOTES_FROM_JPTR, OTT_TITLES_TO_JSTR,
//   OTT_FOOTNOTES_TO_JSTR.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"
#include "output/tables/output_table_type.hpp"
#include "output/tables/title_footnote_type.hpp"

namespace miv {

using TITLE_FOOTNOTE_LIST = std::optional<std::vector<TITLE_FOOTNOTE>>;

// ---------------------------------------------------------------------------
// Adding lines

// Appends one title (or footnote): its text at the length given, its kind
// (default tft_unknown) and the output unit it is tied to (default -1, none).
// A table never set up is reset first, so the line becomes its first.  The
// count rises only once the line is stored: when the list cannot grow, or
// the handler is already terminated, nothing is stored and populated is not
// set.
//   OTT_ADD_TITLE(t, eh, "Wald tests for fixed effects", tft_note);
void OTT_ADD_TITLE(OUTPUT_TABLE& table, ERROR_HANDLER& eh, std::string_view text,
                   std::optional<i8> kind = std::nullopt, std::optional<i4> location = std::nullopt);
void OTT_ADD_FOOTNOTE(OUTPUT_TABLE& table, ERROR_HANDLER& eh, std::string_view text,
                      std::optional<i8> kind = std::nullopt, std::optional<i4> location = std::nullopt);

// Makes the list at least `required` long (never shorter): entries 1 to keep
// (default the present length) keep their lines, later ones become new
// records.  An absent list is created with max(required, 0) new records.  A
// failed allocation records code -999 with `required` and leaves the list as
// it was.
void TF_RESIZE(ERROR_HANDLER& eh, TITLE_FOOTNOTE_LIST& list, i8 required,
               std::optional<i8> keep = std::nullopt);

// The destination becomes a copy of the source (text, kind, location).
void TFT_COPY(TITLE_FOOTNOTE& destination, const TITLE_FOOTNOTE& source);

// ---------------------------------------------------------------------------
// Printing

// Writes the line to the unit, as one line, when it is tied to that unit, or
// when it is tied to none (-1) and placed_only (default false) is false.
// With prefix, a kind that has one is preceded by its 9-character prefix.
void TFT_PRINT(const TITLE_FOOTNOTE& line, i4 unit, bool prefix,
               std::optional<bool> placed_only = std::nullopt);

// Prints footnotes 1 to nfootnotes in order with their prefixes.  With
// placed_only true (the default) only the footnotes tied to this very unit
// are printed; false also prints those tied to none.
void OTT_PRINT_FOOTNOTES(const OUTPUT_TABLE& table, i4 unit, std::optional<bool> placed_only = std::nullopt);

// ---------------------------------------------------------------------------
// Kind names

// The kind's name ("<UNKNOWN>" for a code outside 0 to 6), followed with
// with_code (default true) by " (" code ")": TFT_TYPE_NAME(5) is
// "tft_warning (5)".
std::string TFT_TYPE_NAME(i8 kind, std::optional<bool> with_code = std::nullopt);

// The code of a kind name (case-sensitive, trailing blanks ignored); 0 for
// any other text, "tft_unknown" included.
i8 TFT_TYPE_FROM_NAME(std::string_view name);

// Dumps the line to standard output: "TXT", "TYPE" (name and code),
// "SA_LOCATION".
void TFT_DUMP(const TITLE_FOOTNOTE& line, std::optional<i8> indent = std::nullopt);

// ---------------------------------------------------------------------------
// JSON forms.  One line is an object with the members "text" then "type"
// (the bare kind name); the location is not written and reads back as -1.

// Adds the line's object to the parent under the member name (default
// "TEMP"; not written inside an array).  Returns the object (null on failure).
JPTR TFT_ADD_TO_JPTR(const TITLE_FOOTNOTE& line, ERROR_HANDLER& eh, JSON_CORE& json, JPTR parent,
                     std::optional<std::string_view> member_name = std::nullopt);

// Reads a line's object; "text" and "type" are both required.
void TFT_SET_FROM_JPTR(TITLE_FOOTNOTE& line, ERROR_HANDLER& eh, JSON_CORE& json, JPTR node);

// Adds the array `member_name` holding lines 1 to count, when count > 0 and
// the list exists; an empty list writes no member at all.
void OTT_ADD_TITLE_FOOTNOTES_TO_JPTR(ERROR_HANDLER& eh, JSON_CORE& json, JPTR parent, i8 count,
                                     const TITLE_FOOTNOTE_LIST& list, std::string_view member_name);

// Replaces the list by the lines of the node's member `member_name` (no list
// and count 0 when the member is missing, which is no error).  The count is
// set once the list is made, so a failed allocation leaves count 0.
void OTT_SET_TITLE_FOOTNOTES_FROM_JPTR(ERROR_HANDLER& eh, JSON_CORE& json, JPTR node, i8& count,
                                       TITLE_FOOTNOTE_LIST& list, std::string_view member_name);

// The table's titles (footnotes) as JSON text: an object with the single
// member "titles" ("footnotes"), or an empty object when there are none.
std::string OTT_TITLES_TO_JSTR(const OUTPUT_TABLE& table, ERROR_HANDLER& eh);
std::string OTT_FOOTNOTES_TO_JSTR(const OUTPUT_TABLE& table, ERROR_HANDLER& eh);

}  // namespace miv
