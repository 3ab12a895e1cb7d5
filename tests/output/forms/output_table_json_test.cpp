/*
 * Checks the JSON text and trees written for an output table or for one of its columns, and the
 * reading of such a tree back into a table. Tables built by the helpers go through the writers,
 * the text is parsed again, and members are looked up by name or path, so the tests compare parsed
 * content and not line layout. Errors arrive by two channels: the table routines add messages to
 * an ERROR_HANDLER, while failed lookups stay pending in the JSON_CORE until checked or reported.
 * Many tests therefore take a fresh handler per case, so that message counts start from zero.
 */
#include "output/forms/output_table_json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "output/tables/output_table_fill.hpp"
#include "output/tables/spanning_labels.hpp"
#include "output/tables/titles_footnotes.hpp"
#include "../output_store_fixtures.hpp"

namespace miv {
namespace {

using test::make_table;
using test::member_names;
using test::text_cell;

// A non-fatal EXPECT is used because the fatal ASSERT macros can only stand in functions returning
// void. A failed parse therefore still returns, with a null root, and callers assert on the result
// before they look anything up in it.
JSON_OWNED parse_back(JSON_CORE& json, const std::string& text) {
  JSON_OWNED root = json.parse(text);
  EXPECT_TRUE(root) << text << "\n" << json.error_message();
  return root;
}

// 3 rows; real columns R1, R2, integer column I, text columns S1, S2 whose
// cells hold 6 characters in all.
OUTPUT_TABLE sized_table(ERROR_HANDLER& eh) {
  // The cells arrive already filled by make_table, so the text cells are overwritten or reset one
  // by one below to bring the characters down to a known six.
  OUTPUT_TABLE t = make_table(eh, "TABLE_SIZES",
                              {{"R1", ot_col_type_real},
                               {"S1", ot_col_type_string},
                               {"I", ot_col_type_integer},
                               {"R2", ot_col_type_real},
                               {"S2", ot_col_type_string}},
                              3);
  // The first index counts text columns only and the second is the row: S2 is column 5 of the
  // table but text column 2 here.
  text_cell(t, 1, 1) = "ab";
  text_cell(t, 1, 2) = "c";
  // A reset cell holds no text at all, which is a different state from holding an empty text.
  text_cell(t, 1, 3).reset();
  text_cell(t, 2, 1) = "d";
  text_cell(t, 2, 2) = "ef";
  text_cell(t, 2, 3).reset();
  return t;
}

TEST(OutputTableJson, ObjectSizesAndMemberOrder) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t = sized_table(eh);
  t.type = ott_type_full_mtx;
  JSON_CORE json;
  JSON_OWNED root = parse_back(json, OTT_TO_JSTR(t, eh));
  ASSERT_TRUE(root);
  // The comparison is of ordered lists, so moving a member in the writer fails here even when its
  // value is right.
  EXPECT_EQ(member_names(json, root.get()),
            (std::vector<std::string>{"lrv", "liv", "lcv", "type", "nrows", "ncols", "ncols_real",
                                      "ncols_integer", "ncols_string", "columns"}));
  i8 v = 0;
  // With 3 rows, two real columns give 2 * 3 = 6 for "lrv" and one integer column gives 1 * 3 = 3
  // for "liv". The 12 expected of "lcv" is more than the six characters stored, so it is not a
  // plain character count.
  json.get_integer(root.get(), "lrv", v);
  EXPECT_EQ(v, 6);
  json.get_integer(root.get(), "liv", v);
  EXPECT_EQ(v, 3);
  json.get_integer(root.get(), "lcv", v);
  EXPECT_EQ(v, 12);
  std::string s;
  json.get_string(root.get(), "type", s);
  EXPECT_EQ(s, "ott_type_full_mtx");
  // Indices in paths start at 1, so columns[5] is the last of the five columns.
  json.get_string(root.get(), "columns[5].tag", s);
  EXPECT_EQ(s, "S2");
  // A single check is enough for the lookups above, since a failed one leaves its error pending in
  // json.
  EXPECT_FALSE(json.failed()) << json.error_message();
  EXPECT_EQ(eh.n_messages, 0);

  // Added into a parent the object is a member named after the table.
  JSON_OWNED parent = json.create_object("TOP_LEVEL");
  // The returned pointer refers to the new member inside parent, so it can be printed by itself
  // and must give the same text as the stand-alone writer.
  JPTR obj = OTT_ADD_TO_JPTR(t, eh, json, parent.get());
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(json.name(obj), "TABLE_SIZES");
  EXPECT_EQ(json.print_to_string(obj), OTT_TO_JSTR(t, eh));
}

// No rows, no columns or populated being false are each enough to have nothing written. The text
// is then empty rather than "{}", and no message is added, so callers must test the result and not
// the handler.
TEST(OutputTableJson, TablesWithoutAnObject) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE no_rows = make_table(eh, "A", {{"X", ot_col_type_real}}, 0);
  OUTPUT_TABLE no_columns = make_table(eh, "B", {}, 2);
  OUTPUT_TABLE not_set_up = make_table(eh, "C", {{"X", ot_col_type_real}}, 2);
  not_set_up.populated = false;
  for (const OUTPUT_TABLE* t : {&no_rows, &no_columns, &not_set_up}) {
    EXPECT_EQ(OTT_TO_JSTR(*t, eh), "");
    JSON_CORE json;
    JSON_OWNED parent = json.create_object("TOP_LEVEL");
    EXPECT_EQ(OTT_ADD_TO_JPTR(*t, eh, json, parent.get()), nullptr);
    EXPECT_EQ(json.count(parent.get()), 0);
    // This call takes an owning root instead of a parent. The root starts null and must stay null,
    // so that a table without an object does not leave an empty one behind.
    JSON_OWNED empty;
    OTT_ADD_TO_JPTR(*t, eh, json, empty);
    EXPECT_FALSE(empty);
  }
  EXPECT_EQ(eh.n_messages, 0);
}

// Giving a tag switches the writer from the whole table to the description of one column.
TEST(OutputTableJson, ColumnDescriptionWithItsSize) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t = make_table(eh, "TABLE_D", {{"S", ot_col_type_string}, {"R", ot_col_type_real}}, 2);
  text_cell(t, 1, 1) = "ab";
  text_cell(t, 1, 2) = "c";
  struct Case {
    const char* tag;
    i8 size;
    i8 pos;
  } const cases[] = {{"S", 3 + 6 + 2, 1}, {"R  ", 2, 1}};
  // The real column has size 2, one per row, while the text column has 3 + 6 + 2 = 11 for its
  // three characters "ab" and "c". The tag "R  " shows that trailing blanks do not hinder the
  // match.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    JSON_CORE json;
    JSON_OWNED root = parse_back(json, OTT_TO_JSTR(t, eh, {.full = true, .tag = c.tag}));
    ASSERT_TRUE(root);
    EXPECT_EQ(member_names(json, root.get()),
              (std::vector<std::string>{"tag", "nrows", "size", "type", "pos", "justify", "display_missing"}));
    i8 v = 0;
    json.get_integer(root.get(), "size", v);
    EXPECT_EQ(v, c.size);
    json.get_integer(root.get(), "nrows", v);
    EXPECT_EQ(v, 2);
  }
  // Without full only the short members.
  JSON_CORE json;
  JSON_OWNED root = parse_back(json, OTT_TO_JSTR(t, eh, {.tag = "R"}));
  ASSERT_TRUE(root);
  EXPECT_EQ(member_names(json, root.get()), (std::vector<std::string>{"tag", "nrows", "size", "type", "pos"}));
  EXPECT_EQ(eh.n_messages, 0);
}

// A tag that is not found is an error that sets terminate, unless the caller passes optional, in
// which case the empty text is the only sign of it.
TEST(OutputTableJson, UnknownColumnTag) {
  ERROR_HANDLER setup;
  OUTPUT_TABLE t = make_table(setup, "TABLE_D", {{"R", ot_col_type_real}}, 2);
  {
    ERROR_HANDLER eh;
    EXPECT_EQ(OTT_TO_JSTR(t, eh, {.full = true, .tag = "NOPE"}), "");
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).message, "unable to find NOPE in table TABLE_D");
    EXPECT_EQ(eh.message(1).ecode, ehc_invalid_syntax);
    EXPECT_TRUE(eh.terminate);
  }
  {
    ERROR_HANDLER eh;
    EXPECT_EQ(OTT_TO_JSTR(t, eh, {.tag = "NOPE", .optional = true}), "");
    EXPECT_EQ(eh.n_messages, 0);
  }
  {
    ERROR_HANDLER eh;
    t.name = "";
    // Tags are matched with regard to case: "r" does not find the column tagged "R".
    OTT_TO_JSTR(t, eh, {.tag = "r"});
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).message, "unable to find r");
  }
}

// The position kept in the column's description is checked against the text store before any cell
// is used, so a bad position gives an internal error and an empty text instead of a read out of
// range.
TEST(OutputTableJson, TextColumnOutsideTheStoreIsInternal) {
  ERROR_HANDLER setup;
  OUTPUT_TABLE t = make_table(setup, "T", {{"S", ot_col_type_string}}, 2);
  // pos is the column's place in the store of its own type. The table has one text column, so 1 is
  // the only position that exists and 2 lies just past the end.
  t.cinfo.column(1).pos = 2;
  {
    ERROR_HANDLER eh;
    EXPECT_EQ(OTT_TO_JSTR(t, eh, {.tag = "S"}), "");
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).message, "pos = 2, but size(string_col) = 1");
    EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
  }
  // The position stays at 2, but the missing store is now what gets reported, so its existence is
  // tested before its size.
  t.string_col.reset();
  ERROR_HANDLER eh;
  EXPECT_EQ(OTT_TO_JSTR(t, eh, {.tag = "S"}), "");
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, "pos = 2, but string_col is not allocated");
}

TEST(OutputTableJson, ColumnValues) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t = make_table(
      eh, "T", {{"N", ot_col_type_integer}, {"X", ot_col_type_real}, {"L", ot_col_type_string}}, 3);
  // real_col is indexed by place among the real columns and then by row: X is column 2 of the
  // table but real column 1, and this sets its second value.
  t.real_col(1, 2) = -1e-37;  // the missing-value code goes out as it is
  // The reset cell must come out as "" so that the array keeps one entry per row and later values
  // keep their places.
  text_cell(t, 1, 2).reset();
  // The quote and the backslash need escaping in JSON, and the trailing blank must not be trimmed.
  text_cell(t, 1, 3) = "q\"uote\\ ";
  JSON_CORE compact(JSON_CORE_SETTINGS{.compact = true});
  struct Case {
    i8 column;
    const char* expected;
  } const cases[] = {
      {1, R"({"N":[11,12,13]})"},
      {2, R"({"X":[11.5,-1e-37,13.5]})"},
      {3, R"({"L":["c1r1","","q\"uote\\ "]})"},
  };
  for (const auto& c : cases) {
    // Columns are chosen here by their place in the table, counted from 1 over all types, unlike
    // the per-type indices used to set the cells above.
    const std::string text = OTT_TABLE_COLUMN_TO_JSTR(t, eh, c.column);
    JSON_OWNED back = compact.parse(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(compact.print_to_string(back.get()), c.expected);
  }
  EXPECT_EQ(eh.n_messages, 0);

  // Under another name, added into an existing object.
  JSON_CORE json;
  JSON_OWNED root = json.create_object("TOP_LEVEL");
  json.add_integer(root.get(), "first", 1);
  // The name passed last replaces the tag "N" as the key, and the array goes after the members
  // already present.
  OTT_ADD_TABLE_COLUMN_TO_JPTR(t, eh, json, root, 1, "counts");
  EXPECT_EQ(member_names(json, root.get()), (std::vector<std::string>{"first", "counts"}));
  EXPECT_EQ(json.count(json.child_named(root.get(), "counts")), 3);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(OutputTableJson, InvalidColumnPositions) {
  ERROR_HANDLER setup;
  OUTPUT_TABLE t = make_table(setup, "T", {{"N", ot_col_type_integer}, {"X", ot_col_type_real}}, 2);
  // With two columns the valid positions are 1 and 2, so these values try both neighbours of the
  // range and a negative one.
  for (const i8 column : {i8{0}, i8{3}, i8{-1}}) {
    ERROR_HANDLER eh;
    EXPECT_EQ(OTT_TABLE_COLUMN_TO_JSTR(t, eh, column), "");
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).message, std::to_string(column) + " is an invalid column ID");
    EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
    JSON_CORE json;
    JSON_OWNED root = json.create_object("TOP_LEVEL");
    // This call goes into the handler that already holds the first message, which is why the count
    // is asserted before it. Whatever is reported, root must gain no member.
    OTT_ADD_TABLE_COLUMN_TO_JPTR(t, eh, json, root.get(), column);
    EXPECT_EQ(json.count(root.get()), 0);
  }
}

// Unlike an invalid position, a column that exists but whose values cannot be fetched still gets
// its object, with an empty array, along with one internal error. A non-empty text is therefore no
// proof of success.
TEST(OutputTableJson, ColumnsWithoutCellsAreNotRead) {
  ERROR_HANDLER setup;
  OUTPUT_TABLE t = make_table(setup, "T", {{"N", ot_col_type_integer}, {"X", ot_col_type_real}}, 2);
  t.cinfo.column(2).pos = 0;  // as left by a failed column addition
  t.cinfo.column(1).type = ot_col_type_logical;
  for (const i8 column : {i8{1}, i8{2}}) {
    ERROR_HANDLER eh;
    JSON_CORE json;
    JSON_OWNED root = parse_back(json, OTT_TABLE_COLUMN_TO_JSTR(t, eh, column));
    ASSERT_TRUE(root);
    EXPECT_EQ(json.count(json.child_at(root.get(), 1)), 0);  // an empty array
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
  }
  ERROR_HANDLER eh;
  OTT_TABLE_COLUMN_TO_JSTR(t, eh, 1);
  EXPECT_EQ(eh.message(1).message, "unexpected column type: ot_col_type_logical (4)");
}

// A text column of a table without rows has no cells, and the text store need
// not exist yet: its values are an empty array, read from nowhere.
TEST(OutputTableJson, TextColumnOfATableWithoutRows) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t;
  OTT_INITIALISE(t, eh, "TABLE_EMPTY");
  OTT_ADD_COLUMN(t, eh, ot_col_type_string, "TERM");
  // The case depends on the store being absent, so this is asserted before the column is written.
  ASSERT_FALSE(t.string_col.has_value());
  JSON_CORE json;
  // The whole-table writer gives an empty text when there are no rows, but the column writer still
  // gives an object holding the column's tag.
  JSON_OWNED root = parse_back(json, OTT_TABLE_COLUMN_TO_JSTR(t, eh, 1));
  ASSERT_TRUE(root);
  EXPECT_EQ(member_names(json, root.get()), (std::vector<std::string>{"TERM"}));
  EXPECT_EQ(json.count(json.child_at(root.get(), 1)), 0);
  EXPECT_EQ(eh.n_messages, 0);
}


// A table with every kind of annotation.
OUTPUT_TABLE annotated_table(ERROR_HANDLER& eh) {
  OUTPUT_TABLE t = make_table(eh, "TABLE_WALD", {{"TERM", ot_col_type_string}, {"F", ot_col_type_real}}, 2);
  t.cinfo.column(1).name = "Term";
  t.cinfo.column(2).name = "F-value";
  t.cinfo.column(2).fmt = "f10.2";
  t.cinfo.column(2).cutoff_type = cft_cut_less_than;
  t.cinfo.column(2).cutoff_val = 0.001;
  t.cinfo.column(2).cutoff_label = "<0.001";
  // One title has an explicit type and the other leaves it to the default. The blank ending the
  // second title is deliberate: a later test expects it to survive.
  OTT_ADD_TITLE(t, eh, "Wald tests", tft_note);
  OTT_ADD_TITLE(t, eh, "second title ");
  OTT_ADD_SPANNING_LABEL(t, eh, "Wald F statistics", {.from_col = 2});
  OTT_INSERT_TEXT(t, eh, "before the rows");
  // The last argument is a unit number, which ties the footnote to that unit when the table is
  // printed.
  OTT_ADD_FOOTNOTE(t, eh, "a warning", tft_warning, 7);
  return t;
}

TEST(OutputTableJson, FullFormAddsTheAnnotationsInOrder) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t = annotated_table(eh);
  JSON_CORE json;
  JSON_OWNED full = parse_back(json, OTT_TO_JSTR(t, eh, {.full = true}));
  ASSERT_TRUE(full);
  EXPECT_EQ(member_names(json, full.get()),
            (std::vector<std::string>{"lrv", "liv", "lcv", "type", "nrows", "ncols", "ncols_real", "ncols_integer",
                                      "ncols_string", "columns", "titles", "spanning_labels", "line_inserts",
                                      "footnotes"}));
  std::string s;
  i8 v = 0;
  bool b = false;
  json.get_string(full.get(), "titles[2].text", s);
  EXPECT_EQ(s, "second title ");
  json.get_string(full.get(), "titles[1].type", s);
  EXPECT_EQ(s, "tft_note");
  json.get_integer(full.get(), "spanning_labels[1].from_col", v);
  EXPECT_EQ(v, 2);
  json.get_logical(full.get(), "spanning_labels[1].main_label", b);
  EXPECT_FALSE(b);
  json.get_string(full.get(), "line_inserts[1].text", s);
  EXPECT_EQ(s, "before the rows");
  json.get_string(full.get(), "footnotes[1].type", s);
  EXPECT_EQ(s, "tft_warning");
  json.get_string(full.get(), "columns[2].cutoff_label", s);
  EXPECT_EQ(s, "<0.001");
  EXPECT_FALSE(json.failed()) << json.error_message();

  // The short form has none of them.
  JSON_OWNED brief = parse_back(json, OTT_TO_JSTR(t, eh));
  ASSERT_TRUE(brief);
  // These are the 14 members of the full form less the four annotation lists.
  EXPECT_EQ(json.count(brief.get()), 10);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(OutputTableJson, LineInsertsAreWrittenWithoutSpanningLabels) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t = make_table(eh, "T", {{"X", ot_col_type_real}}, 3);
  // OTT_INSERT_TEXT places the line by the table's current row, so setting it to 2 is what makes
  // "lineno" come out as 2.
  t.current_row = 2;
  OTT_INSERT_TEXT(t, eh, "after row 2");
  JSON_CORE json;
  JSON_OWNED full = parse_back(json, OTT_TO_JSTR(t, eh, {.full = true}));
  ASSERT_TRUE(full);
  const auto names = member_names(json, full.get());
  // Annotation lists without entries are left out altogether instead of being written as empty
  // arrays. Without footnotes, the line inserts are thus the last member.
  EXPECT_EQ(names.back(), "line_inserts");
  EXPECT_EQ(std::count(names.begin(), names.end(), "spanning_labels"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "titles"), 0);
  i8 lineno = 0;
  json.get_integer(full.get(), "line_inserts[1].lineno", lineno);
  EXPECT_EQ(lineno, 2);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(OutputTableJson, ReadingTheFullFormBack) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t = annotated_table(eh);
  t.type = ott_type_packed_sym_mtx;
  const std::string text = OTT_TO_JSTR(t, eh, {.full = true});
  JSON_CORE json;
  JSON_OWNED root = parse_back(json, text);
  ASSERT_TRUE(root);
  OUTPUT_TABLE back;
  // The table's name is not among the members written, so reading the object cannot supply it.
  OTT_SET_FROM_JPTR(back, eh, json, root.get());
  EXPECT_EQ(eh.n_messages, 0);
  // Writing the table again below depends on this flag, because a table that is not populated
  // gives an empty text.
  EXPECT_TRUE(back.populated);
  EXPECT_EQ(back.nrows, 2);
  EXPECT_EQ(back.type, ott_type_packed_sym_mtx);
  // Written again, everything read comes out the same; only the cells (and
  // so "lcv") and the line inserts were not read.
  back.name = t.name;
  JSON_OWNED again = parse_back(json, OTT_TO_JSTR(back, eh, {.full = true}));
  ASSERT_TRUE(again);
  // "lrv" and "liv" can be compared although no cells were read: they must follow from the numbers
  // of rows and columns alone.
  for (const char* member : {"lrv", "liv", "type", "nrows", "ncols", "columns", "titles", "spanning_labels",
                             "footnotes"}) {
    JSON_CORE compact(JSON_CORE_SETTINGS{.compact = true});
    EXPECT_EQ(compact.print_to_string(json.child_named(again.get(), member)),
              compact.print_to_string(json.child_named(root.get(), member)))
        << member;
  }
  // Exact equality is meant: the number must pass through its decimal text without losing a bit.
  EXPECT_EQ(back.cinfo.column(2).cutoff_val, 0.001);
  ASSERT_EQ(back.nfootnotes, 1);
  EXPECT_EQ((*back.footnotes)[0].sa_location, -1);
  EXPECT_EQ(back.line_inserts.n_inserts, 0);
  EXPECT_FALSE(back.string_col.has_value());
  EXPECT_EQ(eh.n_messages, 0);
}

// The text is made once, but each case parses its own tree, because removing a member changes the
// tree.
TEST(OutputTableJson, ReadingObjectsWithMembersMissing) {
  ERROR_HANDLER setup;
  const std::string text = OTT_TO_JSTR(annotated_table(setup), setup, {.full = true});
  {
    // Without "spanning_labels" the table keeps its labels.
    ERROR_HANDLER eh;
    JSON_CORE json;
    JSON_OWNED root = parse_back(json, text);
    json.remove(json.child_named(root.get(), "spanning_labels"));
    OUTPUT_TABLE back;
    // The label is added before reading, so that the test can tell a list left alone from one that
    // was cleared.
    OTT_ADD_SPANNING_LABEL(back, eh, "kept");
    OTT_SET_FROM_JPTR(back, eh, json, root.get());
    EXPECT_EQ(eh.n_messages, 0);
    ASSERT_EQ(back.nspan_col_labels, 1);
    EXPECT_EQ((*back.span_labels)[0].label.value_or(""), "kept");
    EXPECT_EQ(back.nfootnotes, 1);
    EXPECT_EQ(back.ntitles, 2);
  }
  {
    // Without "type" the kind is 0 and the pending library error hides
    // the members read after it; it is reported once, at the end.
    ERROR_HANDLER eh;
    JSON_CORE json;
    JSON_OWNED root = parse_back(json, text);
    json.remove(json.child_named(root.get(), "type"));
    OUTPUT_TABLE back;
    // A kind other than unknown is set first, so that the check below proves the reader overwrote
    // it.
    back.type = ott_type_table;
    OTT_ADD_SPANNING_LABEL(back, eh, "kept");
    OTT_SET_FROM_JPTR(back, eh, json, root.get());
    EXPECT_EQ(back.type, ott_type_unknown);
    EXPECT_EQ(back.nspan_col_labels, 1);
    EXPECT_EQ(back.nfootnotes, 0);
    // The titles did arrive, so they are read ahead of "type", while the labels and footnotes come
    // after it and are lost. Changing the reading order changes which parts survive a missing
    // member.
    EXPECT_EQ(back.ntitles, 2);
    ASSERT_GE(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).ecode, ehc_invalid_json);
    EXPECT_TRUE(eh.terminate);
    // Reporting the error also clears it from the library object, which can then be used again.
    EXPECT_FALSE(json.failed());
  }
  {
    // A table that holds a label list cannot take the labels read.
    ERROR_HANDLER eh;
    JSON_CORE json;
    JSON_OWNED root = parse_back(json, text);
    OUTPUT_TABLE back;
    OTT_ADD_SPANNING_LABEL(back, eh, "kept");
    // The object has labels this time, so the list already held is in the way, unlike in the first
    // case where nothing was read in its place. The failure also ends the reading: the footnotes,
    // which come after the labels, stay at 0.
    OTT_SET_FROM_JPTR(back, eh, json, root.get());
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
    EXPECT_EQ(eh.message(1).iv, 1);
    EXPECT_EQ(back.nspan_col_labels, 1);
    EXPECT_EQ(back.nfootnotes, 0);
  }
}

}  // namespace
}  // namespace miv
