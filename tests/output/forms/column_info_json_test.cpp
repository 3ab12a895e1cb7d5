// JSON forms of column descriptions and column sets.
#include <gtest/gtest.h>

#include <string>

#include "json/json_core.hpp"
#include "output/tables/column_info_type.hpp"
#include "output/forms/json_one_line.hpp"
#include "output/tables/output_scalar_type.hpp"

namespace miv {
namespace {

// Fills each field that the full key set can carry, so the tests can take a copy and unset or
// change what they need. The blank at the end of the tag has to survive a round trip, because tags
// are compared exactly. A justify of 3 is written as su_justify_center.
INDIVIDUAL_COLUMN_INFO full_column() {
  INDIVIDUAL_COLUMN_INFO c;
  c.tag = "PVAL ";
  c.name = "P-value";
  c.type = ot_col_type_real;
  c.pos = 3;
  c.fmt = "f10.4";
  c.justify = 3;
  c.cutoff_type = cft_cut_less_than;
  c.cutoff_val = 0.001;
  c.cutoff_label = "<0.001";
  c.display_missing = true;
  return c;
}

// The texts are compared as optionals, so an unset heading and an empty one count as different.
// cutoff_val is compared exactly, so 0.001 must come back from its text as the same number.
void expect_same_column(const INDIVIDUAL_COLUMN_INFO& a, const INDIVIDUAL_COLUMN_INFO& b) {
  EXPECT_EQ(a.tag, b.tag);
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.type, b.type);
  EXPECT_EQ(a.pos, b.pos);
  EXPECT_EQ(a.fmt, b.fmt);
  EXPECT_EQ(a.justify, b.justify);
  EXPECT_EQ(a.cutoff_type, b.cutoff_type);
  EXPECT_EQ(a.cutoff_val, b.cutoff_val);
  EXPECT_EQ(a.cutoff_label, b.cutoff_label);
  EXPECT_EQ(a.display_missing, b.display_missing);
}

// Reads into a freshly constructed column, so a member the text lacks shows up as an initial value
// or as whatever the reader puts there. Messages go to the caller's handler, which lets a test
// count them. The parse check is an EXPECT because a fatal ASSERT cannot be used in a function
// that returns a value.
INDIVIDUAL_COLUMN_INFO read_back(ERROR_HANDLER& eh, const std::string& text) {
  JSON_CORE json;
  JSON_OWNED root = json.parse(text);
  EXPECT_TRUE(root) << json.error_message();
  INDIVIDUAL_COLUMN_INFO c;
  ICIT_SET_FROM_JPTR(c, eh, json, root.get());
  return c;
}

TEST(ColumnJson, FullKeySetWrittenAndReadBack) {
  ERROR_HANDLER eh;
  const INDIVIDUAL_COLUMN_INFO c = full_column();
  // The two counts become "nrows" and "size", placed between the tag and the type. The short-key
  // test passes no counts and gets neither key.
  const std::string text = ICIT_TO_JSTR(c, eh, true, 12, 12);
  JSON_CORE json;
  JSON_OWNED root = json.parse(text);
  ASSERT_TRUE(root);
  EXPECT_EQ(JSON_ONE_LINE_TEXT(json, root.get()),
            R"({"tag": "PVAL ","nrows": 12,"size": 12,"type": "ot_col_type_real","pos": 3,)"
            R"("name": "P-value","fmt": "f10.4","justify": "su_justify_center",)"
            R"("cutoff_type": "cft_cut_less_than","cutoff_val": 0.001,"cutoff_label": "<0.001",)"
            R"("display_missing": true})");
  // "nrows" and "size" have no field in the column; reading them back must not raise a message.
  expect_same_column(read_back(eh, text), c);
  EXPECT_EQ(eh.n_messages, 0);

  // Without a cut-off no cut-off members are written, and none come back.
  INDIVIDUAL_COLUMN_INFO plain = full_column();
  // All three cut-off fields are cleared together. Nothing about the cut-off is written, so a
  // value or label left here could not come back and the comparison would fail.
  plain.cutoff_type = cft_cut_none;
  plain.cutoff_val = 0.0;
  plain.cutoff_label.reset();
  const std::string t2 = ICIT_TO_JSTR(plain, eh, true);
  EXPECT_EQ(t2.find("cutoff"), std::string::npos);
  expect_same_column(read_back(eh, t2), plain);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(ColumnJson, UnsetAndBlankTextsAreLeftOut) {
  ERROR_HANDLER eh;
  INDIVIDUAL_COLUMN_INFO c = full_column();
  c.tag.reset();
  c.name.reset();
  c.fmt = "   ";
  c.cutoff_label.reset();  // written as the empty string
  JSON_CORE json;
  JSON_OWNED root;
  // Given an empty owner instead of a parent pointer, the call creates the object and leaves it in
  // root.
  ICIT_ADD_TO_JPTR(c, eh, json, root, {.full = true});
  EXPECT_EQ(JSON_ONE_LINE_TEXT(json, root.get()),
            R"({"type": "ot_col_type_real","pos": 3,"justify": "su_justify_center",)"
            R"("cutoff_type": "cft_cut_less_than","cutoff_val": 0.001,"cutoff_label": "",)"
            R"("display_missing": true})");
  EXPECT_EQ(eh.n_messages, 0);
}

// The short key set holds the tag, type and position. Reading it back is not an error for the
// heading, edit descriptor, cut-off or display flag, but a missing "justify" is reported.
TEST(ColumnJson, ShortKeySetReadBackReportsTheMissingJustification) {
  ERROR_HANDLER eh;
  const std::string text = ICIT_TO_JSTR(full_column(), eh);
  JSON_CORE json;
  JSON_OWNED root = json.parse(text);
  EXPECT_EQ(JSON_ONE_LINE_TEXT(json, root.get()), R"({"tag": "PVAL ","type": "ot_col_type_real","pos": 3})");
  const INDIVIDUAL_COLUMN_INFO c = read_back(eh, text);
  // One failure gives two messages: a general one about the JSON library, then one that names the
  // key.
  ASSERT_EQ(eh.n_messages, 2);
  EXPECT_EQ(eh.message(1).message, "the following error was thrown by the JSON library");
  EXPECT_NE(eh.message(2).message.find("justify"), std::string::npos) << eh.message(2).message;
  EXPECT_EQ(c.tag.value_or("?"), "PVAL ");
  EXPECT_EQ(c.type, ot_col_type_real);
  EXPECT_EQ(c.pos, 3);
  // The fallback "?" tells the two states apart: an unset text would give "?", while a text set to
  // nothing gives "".
  EXPECT_EQ(c.name.value_or("?"), "");  // set but empty
  EXPECT_EQ(c.fmt.value_or("?"), "");
  EXPECT_EQ(c.justify, 0);
  EXPECT_FALSE(c.display_missing);
  EXPECT_EQ(c.cutoff_type, cft_cut_none);
}

// An unknown type or justification becomes 0, and an unknown cut-off name gets its own code, all
// without a message.
TEST(ColumnJson, NamesOutsideTheTablesAreNoErrors) {
  ERROR_HANDLER eh;
  const INDIVIDUAL_COLUMN_INFO c = read_back(
      eh, R"({"type": "real", "pos": 1, "justify": "left", "cutoff_type": "below",)"
          R"( "cutoff_val": 2, "cutoff_label": "small", "display_missing": false})");
  EXPECT_EQ(eh.n_messages, 0);
  EXPECT_EQ(c.type, 0);
  EXPECT_EQ(c.justify, 0);
  EXPECT_EQ(c.cutoff_type, cft_cut_not_recognised);
  // 1.0 lies below the cut-off of 2 in the text, so a less-than cut-off would be met; an
  // unrecognised one is not.
  EXPECT_FALSE(ICIT_MEETS_CUTOFF(c, 1.0));
  // The word "below" is not kept, so writing the column again gives a placeholder name.
  const std::string back = ICIT_TO_JSTR(c, eh, true);
  EXPECT_NE(back.find(R"("cutoff_type": "<UNKNOWN>")"), std::string::npos) << back;
}

// Builds one column of each type. pos counts within a type, so it is 1 for all three, and the 3 of
// full_column() is overwritten. The three type counts add up to ncol, while the list itself is one
// entry longer.
COLUMN_INFO three_columns() {
  COLUMN_INFO ci;
  ci.columns.emplace(4);  // one spare entry, not written
  ci.ncol = 3;
  ci.nc_real = 1;
  ci.nc_integer = 1;
  ci.nc_string = 1;
  ci.column(1) = full_column();
  ci.column(1).pos = 1;
  ci.column(2).tag = "N";
  ci.column(2).type = ot_col_type_integer;
  ci.column(2).pos = 1;
  ci.column(2).justify = 2;
  ci.column(3).tag = "TERM";
  ci.column(3).name = "Term";
  ci.column(3).type = ot_col_type_string;
  ci.column(3).pos = 1;
  ci.column(3).justify = 1;
  ci.column(3).display_missing = true;
  ci.column(4).tag = "SPARE";
  return ci;
}

TEST(ColumnJson, ColumnSetRoundTrip) {
  ERROR_HANDLER eh;
  const COLUMN_INFO ci = three_columns();
  JSON_CORE json;
  // CIT_ADD_TO_JPTR adds members to an object that already exists, so the parent is made first.
  // The final true asks for the full key set of each column.
  JSON_OWNED root = json.create_object("TOP_LEVEL");
  CIT_ADD_TO_JPTR(ci, eh, json, root.get(), true);
  const std::string text = json.print_to_string(root.get());
  EXPECT_EQ(text.find("SPARE"), std::string::npos);

  JSON_OWNED parsed = json.parse(text);
  COLUMN_INFO back;
  CIT_SET_FROM_JPTR(back, eh, json, parsed.get());
  EXPECT_EQ(eh.n_messages, 0);
  EXPECT_EQ(back.ncol, 3);
  EXPECT_EQ(back.nc_real + back.nc_integer + back.nc_string, 3);
  // The list is sized from the count in the text, so it has 3 entries and not the 4 of the source.
  ASSERT_EQ(back.list_size(), 3);
  expect_same_column(back.column(1), ci.column(1));
  // Unset heading and edit descriptor are not written and come back set but
  // empty; everything else comes back as it was.
  for (i8 j = 2; j <= 3; ++j) {
    // The expected column is adjusted instead of the one read: column 2 lacks both texts, column 3
    // just the edit descriptor.
    INDIVIDUAL_COLUMN_INFO expected = ci.column(j);
    if (!expected.name) expected.name = "";
    if (!expected.fmt) expected.fmt = "";
    expect_same_column(back.column(j), expected);
  }

  // An empty set writes "ncols" alone.
  COLUMN_INFO empty;
  JSON_OWNED r2 = json.create_object("TOP_LEVEL");
  CIT_ADD_TO_JPTR(empty, eh, json, r2.get());
  EXPECT_EQ(JSON_ONE_LINE_TEXT(json, r2.get()), R"({"ncols": 0})");
}

// "ncols" decides the list size, not the array length. With a count of 1, column B is dropped;
// with a count of 2 and one element, the second entry keeps its initial values. Neither mismatch
// gives a message.
TEST(ColumnJson, ColumnsArrayLongerOrShorterThanCount) {
  ERROR_HANDLER eh;
  JSON_CORE json;
  JSON_OWNED more = json.parse(
      R"({"ncols": 1, "ncols_real": 1, "ncols_integer": 0, "ncols_string": 0, "columns": [)"
      R"({"tag": "A", "type": "ot_col_type_real", "pos": 1, "justify": "su_justify_right", "display_missing": true},)"
      R"({"tag": "B", "type": "ot_col_type_real", "pos": 2, "justify": "su_justify_right", "display_missing": true}]})");
  COLUMN_INFO a;
  CIT_SET_FROM_JPTR(a, eh, json, more.get());
  EXPECT_EQ(eh.n_messages, 0);
  ASSERT_EQ(a.list_size(), 1);
  EXPECT_EQ(a.column(1).tag.value_or("?"), "A");

  JSON_OWNED fewer = json.parse(
      R"({"ncols": 2, "columns": [)"
      R"({"tag": "A", "type": "ot_col_type_real", "pos": 1, "justify": "su_justify_right", "display_missing": true}]})");
  COLUMN_INFO b;
  CIT_SET_FROM_JPTR(b, eh, json, fewer.get());
  EXPECT_EQ(eh.n_messages, 0);
  ASSERT_EQ(b.list_size(), 2);
  EXPECT_EQ(b.column(1).justify, 2);
  EXPECT_FALSE(b.column(2).tag.has_value());  // initial values
  EXPECT_FALSE(b.column(2).display_missing);
  EXPECT_EQ(b.nc_real, 0);  // counts missing from the object stay as they were

  // A set that still has a list reads no columns.
  CIT_SET_FROM_JPTR(b, eh, json, more.get());
  // b still holds the two entries from the previous read. The existing list is kept and an
  // allocation failure is reported, so a set must have no list before its columns can be read.
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
  EXPECT_EQ(eh.message(1).routine, "CIT_SET_FROM_JPTR");
  EXPECT_EQ(b.list_size(), 2);
  EXPECT_FALSE(b.column(2).tag.has_value());
}

TEST(ColumnJson, MissingColumnsArrayIsReportedOnce) {
  ERROR_HANDLER eh;
  JSON_CORE json;
  JSON_OWNED root = json.parse(R"({"ncols": 2})");
  COLUMN_INFO ci;
  CIT_SET_FROM_JPTR(ci, eh, json, root.get());
  // Two columns are expected, yet the missing array gives one report: the general message and its
  // continuation. The absent type counts add nothing to it.
  ASSERT_EQ(eh.n_messages, 2);
  EXPECT_EQ(eh.message(1).message, "the following error was thrown by the JSON library");
  EXPECT_EQ(eh.message(2).etype, ETYPE_CONTINUATION);
  EXPECT_EQ(ci.list_size(), 2);
  // The library's error state has been cleared by now, so the same JSON_CORE can go on being used.
  EXPECT_FALSE(json.failed());
}

}  // namespace
}  // namespace miv
