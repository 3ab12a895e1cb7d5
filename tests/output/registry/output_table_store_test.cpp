/*
 * Tests the output table store, which holds tables by number and scalars by name and hands both to
 * a host program. A test fills a store by registering a table and moving a prepared one into its
 * slot, or by saving scalars, then reads it back by position, by name, as a JSON catalogue or as
 * flat arrays. Positions count from 1, and 0 means nothing was found. Errors are gathered in an
 * ERROR_HANDLER, and since one that is already terminated cuts the catalogue short, tests that
 * expect errors keep a handler apart from the one used for setup.
 */
#include "output/registry/output_table_store_type.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "output/forms/output_table_json.hpp"
#include "../output_store_fixtures.hpp"

namespace miv {
namespace {

using test::make_table;
using test::member_names;

// The armed failure lives outside the store, so a test that leaves early through a failed ASSERT
// would pass it on to the next test. The destructor runs on that path too and disarms it with 0.
struct NoInjectedFailures {
  ~NoInjectedFailures() { inject_allocation_failure(0); }
};

// Registers a new table and gives it the contents of `src`.
i8 add_table(OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh, OUTPUT_TABLE src) {
  // Registered without a name, so a new entry is made even when the name in src is already in the
  // store; the name arrives with the moved contents. Registration has to succeed here, because a
  // failure returns 0, which is no table position.
  const i8 pos = OTST_REGISTER_TABLE(store, eh);
  *store.table(pos) = std::move(src);
  return pos;
}

// The text parsed back; fails the test when it is not valid JSON.
JSON_OWNED parse_back(JSON_CORE& json, const std::string& text) {
  JSON_OWNED root = json.parse(text);
  // An ASSERT cannot be used in a function that returns a value, so callers follow up with their
  // own ASSERT_TRUE on the result before using it.
  EXPECT_TRUE(root) << text << "\n" << json.error_message();
  return root;
}

TEST(OutputTableStore, EmptyStore) {
  OUTPUT_TABLE_STORE store;
  ERROR_HANDLER eh;
  EXPECT_FALSE(OTST_HAS_CONTENT(store));
  EXPECT_EQ(OTST_FIND_TABLE(store, "T"), 0);
  EXPECT_EQ(OTST_FIND_SCALAR(store, "S"), 0);
  const OTST_TABLE_COLUMN tc = OTST_FIND_TABLE_COLUMN(store, "T:A");
  EXPECT_EQ(tc.table, 0);
  EXPECT_EQ(tc.column, 0);
  EXPECT_EQ(OTST_TO_JSTR(store, eh), "{}");
  EXPECT_EQ(OTST_TO_JSTR(store, eh, true), "{}");
  // Position 1 is the first valid one, so in an empty store it is already out of range and gives
  // null.
  EXPECT_EQ(store.table(1), nullptr);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(OutputTableStore, CatalogueListsTablesThenScalarsInRegistrationOrder) {
  OUTPUT_TABLE_STORE store;
  ERROR_HANDLER eh;
  // Scalars and tables are saved alternately, and TABLE_B comes before TABLE_A, so the expected
  // list can tell grouping by kind with registration order kept from plain registration order or
  // sorting by name.
  OTST_SAVE_SCALAR_REAL_WP(store, eh, "SCALAR_LOGLIK", -12.5);
  add_table(store, eh, make_table(eh, "TABLE_B", {{"X", ot_col_type_real}, {"N", ot_col_type_integer}}, 2));
  OTST_SAVE_SCALAR_STRING(store, eh, "SCALAR_FINAL_MESSAGE", "done \"ok\"");
  add_table(store, eh, make_table(eh, "TABLE_A", {{"L", ot_col_type_string}}, 3));
  OTST_SAVE_SCALAR_LOGICAL(store, eh, "SCALAR_CONVERGENCE_FLG", true);
  ASSERT_EQ(eh.n_messages, 0);
  EXPECT_EQ(store.ntables, 2);
  EXPECT_EQ(store.nscalars, 3);

  const std::string text = OTST_TO_JSTR(store, eh);
  EXPECT_EQ(eh.n_messages, 0);
  JSON_CORE json;
  JSON_OWNED root = parse_back(json, text);
  ASSERT_TRUE(root);
  EXPECT_EQ(member_names(json, root.get()),
            (std::vector<std::string>{"TABLE_B", "TABLE_A", "SCALAR_LOGLIK", "SCALAR_FINAL_MESSAGE",
                                      "SCALAR_CONVERGENCE_FLG"}));
  // Scalars carry their type and no value.
  std::string s;
  json.get_string(root.get(), "SCALAR_LOGLIK.type", s);
  EXPECT_EQ(s, "ot_col_type_real");
  // A logical has no type of its own in the store: it is kept as an integer.
  json.get_string(root.get(), "SCALAR_CONVERGENCE_FLG.type", s);
  EXPECT_EQ(s, "ot_col_type_integer");
  // Starts as true so that the check below passes only if the lookup itself clears it.
  bool found = true;
  json.get(root.get(), "SCALAR_LOGLIK.value", found);
  EXPECT_FALSE(found);
  // Tables carry their description.
  i8 v = 0;
  json.get_integer(root.get(), "TABLE_A.lcv", v);
  EXPECT_EQ(v, 3 + 3 * 4);  // "c1r1".."c1r3" plus a terminator each
  // One real column times two rows gives 2; the integer column N adds nothing to this length.
  json.get_integer(root.get(), "TABLE_B.lrv", v);
  EXPECT_EQ(v, 2);
  EXPECT_FALSE(json.failed()) << json.error_message();

  // The full form is the same catalogue with fuller table descriptions.
  JSON_OWNED full = parse_back(json, OTST_TO_JSTR(store, eh, true));
  ASSERT_TRUE(full);
  EXPECT_EQ(member_names(json, full.get()), member_names(json, root.get()));
  json.get_string(full.get(), "TABLE_B.columns[1].justify", s);
  EXPECT_EQ(s, "su_justify_right");
  EXPECT_FALSE(json.failed()) << json.error_message();
}

TEST(OutputTableStore, TablesWithoutRowsOrColumnsAreLeftOutOfTheCatalogue) {
  OUTPUT_TABLE_STORE store;
  ERROR_HANDLER eh;
  add_table(store, eh, make_table(eh, "NO_ROWS", {{"X", ot_col_type_real}}, 0));
  add_table(store, eh, make_table(eh, "NO_COLUMNS", {}, 2));
  OTST_REGISTER_TABLE(store, eh);  // never set up
  add_table(store, eh, make_table(eh, "KEPT", {{"X", ot_col_type_real}}, 1));
  JSON_CORE json;
  // Leaving a table out is no error, and it does not renumber the store: KEPT is at position 4
  // there but is the first member of the catalogue.
  JSON_OWNED root = parse_back(json, OTST_TO_JSTR(store, eh));
  ASSERT_TRUE(root);
  EXPECT_EQ(member_names(json, root.get()), std::vector<std::string>{"KEPT"});
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(OutputTableStore, LookupsByName) {
  OUTPUT_TABLE_STORE store;
  ERROR_HANDLER eh;
  // Registered first so that a search for TABLE_X has to pass over an entry without a name before
  // it reaches a match.
  const i8 unnamed = OTST_REGISTER_TABLE(store, eh);
  const i8 first = add_table(store, eh, make_table(eh, "TABLE_X", {{"A", ot_col_type_real}}, 1));
  const i8 second = add_table(store, eh, make_table(eh, "TABLE_X", {{"B", ot_col_type_integer}}, 2));
  OTST_SAVE_SCALAR_INTEGER(store, eh, "SCALAR_N", 4);
  EXPECT_EQ(unnamed, 1);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 3);
  // With two tables of one name the search stops at the first, so the one at position 3 can be
  // reached by position but not by name. Trailing blanks are ignored, while upper and lower case
  // differ.
  EXPECT_EQ(OTST_FIND_TABLE(store, "TABLE_X"), first);
  EXPECT_EQ(OTST_FIND_TABLE(store, "TABLE_X   "), first);
  EXPECT_EQ(OTST_FIND_TABLE(store, "table_x"), 0);
  EXPECT_EQ(OTST_FIND_TABLE(store, ""), 0);  // the unnamed entry never matches
  EXPECT_EQ(OTST_FIND_SCALAR(store, "SCALAR_N  "), 1);
  EXPECT_EQ(OTST_FIND_SCALAR(store, "Scalar_N"), 0);
  // Tables and scalars are searched separately, so a table's name is unknown among the scalars.
  EXPECT_EQ(OTST_FIND_SCALAR(store, "TABLE_X"), 0);

  // Registering with a known name gives the existing entry; without a name
  // a new one.
  EXPECT_EQ(OTST_REGISTER_TABLE(store, eh, "TABLE_X"), first);
  EXPECT_EQ(store.ntables, 3);
  // This fourth entry is never filled, which is why the catalogue below shows nothing for it.
  EXPECT_EQ(OTST_REGISTER_TABLE(store, eh), 4);

  // Both tables of the same name are in the catalogue, in order.
  JSON_CORE json;
  JSON_OWNED root = parse_back(json, OTST_TO_JSTR(store, eh));
  ASSERT_TRUE(root);
  EXPECT_EQ(member_names(json, root.get()), (std::vector<std::string>{"TABLE_X", "TABLE_X", "SCALAR_N"}));
  i8 nrows = 0;
  // child_at counts from 1, so 2 picks the second TABLE_X, the one with two rows. A lookup by name
  // could not tell the two apart.
  json.get_integer(json.child_at(root.get(), 2), "nrows", nrows);
  EXPECT_EQ(nrows, 2);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(OutputTableStore, TableAndColumnFromAnId) {
  OUTPUT_TABLE_STORE store;
  ERROR_HANDLER eh;
  add_table(store, eh, make_table(eh, "T1", {{"A", ot_col_type_real}}, 1));
  add_table(store, eh, make_table(eh, "T2", {{"A", ot_col_type_real}, {"DF", ot_col_type_integer}}, 1));
  // A table with column 0 means that the id names a whole table, and 0 for both means no match.
  // "T2:DF" splits at the colon into table 2 and its second column, giving 2 and 2. "T2:X" finds
  // the table but not the column and gives 0 and 0, since 2 and 0 would read as all of T2. More
  // than one colon matches nothing.
  struct Case {
    const char* id;
    i8 table, column;
  } const cases[] = {
      {"T2", 2, 0}, {"T2:DF", 2, 2}, {"T2:A", 2, 1},   {"T1:A", 1, 1}, {"T2:df", 0, 0},
      {"T2:X", 0, 0}, {"T3", 0, 0},  {"T3:A", 0, 0},   {"T2:DF:A", 0, 0}, {"", 0, 0},
  };
  for (const auto& c : cases) {
    const OTST_TABLE_COLUMN tc = OTST_FIND_TABLE_COLUMN(store, c.id);
    EXPECT_EQ(tc.table, c.table) << c.id;
    EXPECT_EQ(tc.column, c.column) << c.id;
  }
}

TEST(OutputTableStore, SavingAgainReusesTheEntry) {
  OUTPUT_TABLE_STORE store;
  ERROR_HANDLER eh;
  OTST_SAVE_SCALAR_STRING(store, eh, "A", "x");
  OTST_SAVE_SCALAR_REAL_WP(store, eh, "S", 2.5);
  // The second save under S turns the real into an integer in place, so the entry stays at
  // position 2 and the count stays at 2.
  OTST_SAVE_SCALAR_INTEGER(store, eh, "S", 7);
  EXPECT_EQ(store.nscalars, 2);
  const OUTPUT_SCALAR* s = store.scalar(2);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->name.value_or("?"), "S");
  EXPECT_EQ(s->type, ot_col_type_integer);
  EXPECT_EQ(s->ival, 7);
  // The string at position 1 becomes an integer holding 0, the stored form of false.
  OTST_SAVE_SCALAR_LOGICAL(store, eh, "A", false);
  EXPECT_EQ(store.scalar(1)->type, ot_col_type_integer);
  EXPECT_EQ(store.scalar(1)->ival, 0);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(OutputTableStore, ScalarsForTheHost) {
  OUTPUT_TABLE_STORE store;
  ERROR_HANDLER setup;
  OTST_SAVE_SCALAR_REAL_WP(store, setup, "SCALAR_LOGLIK", -3.25);
  OTST_SAVE_SCALAR_LOGICAL(store, setup, "SCALAR_FLAG", true);
  OTST_SAVE_SCALAR_STRING(store, setup, "SCALAR_TEXT", "t");
  OTST_SAVE_SCALAR_INTEGER(store, setup, "SCALAR_N", 12);
  ASSERT_EQ(setup.n_messages, 0);

  // The id is asked for with trailing blanks further down, yet the message quotes it without them.
  const std::string missing = "the output information with ID SCALAR_NONE does not exist";
  const auto wrong = [](const std::string& id) {
    return "the output information with ID " + id + " can not be output via this call due to its type";
  };
  struct Case {
    const char* id;
    bool integer;  // the integer call, else the real call
    const char* message;  // nullptr: succeeds
    i8 ival;
    wp rval;
  };
  // The cases hold bare pointers into these strings, so the strings need names and must live as
  // long as the table of cases. Pointers taken from temporaries would dangle.
  const std::string w_loglik = wrong("SCALAR_LOGLIK"), w_flag = wrong("SCALAR_FLAG"),
                    w_text = wrong("SCALAR_TEXT"), w_n = wrong("SCALAR_N");
  const Case cases[] = {
      {"SCALAR_LOGLIK", false, nullptr, -1, -3.25},
      {"SCALAR_LOGLIK", true, w_loglik.c_str(), -1, -1.0},
      {"SCALAR_FLAG", true, nullptr, 1, -1.0},
      {"SCALAR_FLAG", false, w_flag.c_str(), -1, -1.0},
      {"SCALAR_N  ", true, nullptr, 12, -1.0},
      {"SCALAR_N", false, w_n.c_str(), -1, -1.0},
      {"SCALAR_TEXT", true, w_text.c_str(), -1, -1.0},
      {"SCALAR_TEXT", false, w_text.c_str(), -1, -1.0},
      {"SCALAR_NONE  ", true, missing.c_str(), -1, -1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // A new handler for each case makes the message count start at 0, so message 1 belongs to this
    // call.
    ERROR_HANDLER eh;
    // The -1 values show whether an output was written: after a type mismatch or an unknown id
    // both must still be there.
    i8 ival = -1;
    wp rval = -1.0;
    if (c.integer) {
      // The pointer that is passed selects the kind of call: a null real pointer with an integer
      // pointer asks for an integer, and a real pointer alone asks for a real. The stored type
      // must match, with no conversion, so SCALAR_N cannot be fetched as a real although it holds
      // 12.
      OTST_OUTPUT_SCALAR(store, eh, c.id, nullptr, &ival);
    } else {
      OTST_OUTPUT_SCALAR(store, eh, c.id, &rval);
    }
    EXPECT_EQ(ival, c.ival);
    EXPECT_EQ(rval, c.rval);
    if (c.message == nullptr) {
      EXPECT_EQ(eh.n_messages, 0);
    } else {
      ASSERT_EQ(eh.n_messages, 1);
      EXPECT_EQ(eh.message(1).message, c.message);
      EXPECT_EQ(eh.message(1).ecode, ehc_invalid_input);
      EXPECT_EQ(eh.message(1).etype, ETYPE_ERROR);
      EXPECT_TRUE(eh.terminate);
    }
  }
}

TEST(OutputTableStore, SaveJsonStoresOneWholeObject) {
  JSON_CORE json;
  JSON_OWNED job = json.parse(R"({"response": "y", "list": [1, "a"], "opts": {"a": 1, "b": [true]},
                                  "empty": {}, "odd \"name\\": 2.5})");
  ASSERT_TRUE(job);
  struct Case {
    const char* member;
    const char* expected;  // the stored text in one-line form, parsed and printed compactly
  } const cases[] = {
      {"response", R"({"response":"y"})"},
      {"list", R"({"list":[1,"a"]})"},
      {"opts", R"({"opts":{"a":1,"b":[true]}})"},
      {"empty", R"({"empty":{}})"},
      {"odd \"name\\", R"({"odd \"name\\":2.5})"},
  };
  OUTPUT_TABLE_STORE store;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    ERROR_HANDLER eh;
    JPTR node = json.child_named(job.get(), c.member);
    // Each round saves under the same scalar name, so the entry is overwritten and the count after
    // the loop is still 1. The node's own name becomes the single key of the stored object, which
    // means quotes and backslashes in it have to be escaped again.
    OTST_SAVE_JSON(store, eh, "INFO_RESPONSE", json, node);
    EXPECT_EQ(eh.n_messages, 0);
    const OUTPUT_SCALAR* s = store.scalar(OTST_FIND_SCALAR(store, "INFO_RESPONSE"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type, ot_col_type_json);
    // Parsing and printing with a compact core removes the layout of the stored text, so the
    // expected strings need not repeat its line breaks and indentation.
    JSON_CORE compact(JSON_CORE_SETTINGS{.compact = true});
    JSON_OWNED back = compact.parse(s->sval.value_or(""));
    ASSERT_TRUE(back) << s->sval.value_or("") << compact.error_message();
    EXPECT_EQ(compact.print_to_string(back.get()), c.expected);
  }
  EXPECT_EQ(store.nscalars, 1);
  // The stored text is in the layout of the given core.
  EXPECT_EQ(store.scalar(1)->sval.value_or(""), "{\n  \"odd \\\"name\\\\\": 2.5\n}");
  // The node itself is left where it was.
  EXPECT_EQ(json.count(job.get()), 5);

  // A node without a name is stored under the scalar's name.
  ERROR_HANDLER eh;
  JSON_OWNED bare = json.create_integer("", 3);
  OTST_SAVE_JSON(store, eh, "SCALAR_BARE", json, bare.get());
  EXPECT_EQ(store.scalar(OTST_FIND_SCALAR(store, "SCALAR_BARE"))->sval.value_or(""),
            "{\n  \"SCALAR_BARE\": 3\n}");
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(OutputTableStore, SaveJsonOfNoNodeSavesAnEmptyText) {
  OUTPUT_TABLE_STORE store;
  ERROR_HANDLER eh;
  JSON_CORE json;
  // With no node the failure goes to the handler and the scalar is registered all the same, so
  // finding the entry does not prove that the save worked; the handler has to be asked.
  OTST_SAVE_JSON(store, eh, "INFO_RESPONSE", json, nullptr);
  EXPECT_TRUE(eh.terminate);
  ASSERT_GE(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).ecode, ehc_invalid_json);
  EXPECT_FALSE(json.failed());  // cleared by the report
  ASSERT_EQ(store.nscalars, 1);
  const OUTPUT_SCALAR* s = store.scalar(OTST_FIND_SCALAR(store, "INFO_RESPONSE"));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->type, 5);
  // The fallback differs from the expected text, so a text that was never set would fail here.
  EXPECT_EQ(s->sval.value_or("unset"), "");
}

TEST(OutputTableStore, ResizeTableByName) {
  OUTPUT_TABLE_STORE store;
  ERROR_HANDLER eh;
  OUTPUT_TABLE t = make_table(eh, "TABLE_TRACE", {{"IT", ot_col_type_integer}, {"L", ot_col_type_real}}, 20);
  // Only 7 of the 20 allocated rows count as used, and resizing cuts the allocation down to that
  // number.
  t.nrows = 7;
  add_table(store, eh, std::move(t));
  // An unknown name changes nothing and adds no message, as the count at the end of the test
  // confirms.
  OTST_RESIZE_TABLE(store, eh, "TABLE_NONE");
  EXPECT_EQ(store.table(1)->alloc_nrows, 20);
  OTST_RESIZE_TABLE(store, eh, "TABLE_TRACE");
  EXPECT_EQ(store.table(1)->alloc_nrows, 7);
  // Table rows run along the second index of the data arrays, so trimming rows reduces columns()
  // from 20 to 7. The integer value 17 belongs to column 1, row 7, the last row kept.
  EXPECT_EQ(store.table(1)->real_col.columns(), 7);
  EXPECT_EQ(store.table(1)->integer_col(1, 7), 17);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(OutputTableStore, ResetEmptiesTheStore) {
  OUTPUT_TABLE_STORE store;
  ERROR_HANDLER eh;
  add_table(store, eh, make_table(eh, "T", {{"A", ot_col_type_real}}, 1));
  OTST_SAVE_SCALAR_INTEGER(store, eh, "S", 1);
  EXPECT_TRUE(OTST_HAS_CONTENT(store));
  OTST_RESET(store);
  EXPECT_FALSE(OTST_HAS_CONTENT(store));
  EXPECT_EQ(store.ntables, 0);
  EXPECT_EQ(store.nscalars, 0);
  EXPECT_EQ(OTST_FIND_TABLE(store, "T"), 0);
  // Numbering starts over after a reset, so positions remembered from before no longer refer to
  // the same entries.
  EXPECT_EQ(OTST_REGISTER_SCALAR(store, eh, "S"), 1);
  EXPECT_EQ(OTST_REGISTER_TABLE(store, eh), 1);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(OutputTableStore, RegistrationAllocationFailureLeavesTheStoreAsItWas) {
  NoInjectedFailures guard;
  // id 1: the first list; id 3: the table itself; id 2: growing the list.
  for (const i4 id : {1, 3, 2}) {
    SCOPED_TRACE(id);
    OUTPUT_TABLE_STORE store;
    ERROR_HANDLER eh;
    { MIV_ROUTINE(eh, "TEST"); }  // the name stack is set up before failures are injected
    // Growing needs a list that already exists. With one table registered, the next registration
    // allocates the larger list first.
    if (id == 2) OTST_REGISTER_TABLE(store, eh);
    const i8 before = store.ntables;
    // The argument says which allocation from now on fails. In an empty store the list comes first
    // and the table second, so 2 lets the list through and fails the table.
    inject_allocation_failure(id == 3 ? 2 : 1);
    EXPECT_EQ(OTST_REGISTER_TABLE(store, eh), 0);
    inject_allocation_failure(0);
    EXPECT_EQ(store.ntables, before);
    // In the id 3 case the list had already been allocated when the table failed, and it must be
    // taken away again. Only the id 2 case had a list beforehand, so only there may one remain.
    EXPECT_EQ(store.tables.has_value(), id == 2);
    if (store.tables) {
      EXPECT_EQ(static_cast<i8>(store.tables->size()), before);
    }
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
    EXPECT_EQ(eh.message(1).id, id);
    EXPECT_EQ(eh.message(1).iv, 1);
    EXPECT_TRUE(eh.terminate);
  }
  // A failed save sets nothing.
  OUTPUT_TABLE_STORE store;
  ERROR_HANDLER eh;
  { MIV_ROUTINE(eh, "TEST"); }
  inject_allocation_failure(1);
  // The entry cannot be registered, so there is no place for the value and the scalar count stays
  // at 0.
  OTST_SAVE_SCALAR_REAL_WP(store, eh, "S", 1.0);
  inject_allocation_failure(0);
  EXPECT_EQ(store.nscalars, 0);
  EXPECT_TRUE(eh.terminate);
}

TEST(OutputTableStore, CatalogueStopsWhenTheHandlerIsTerminated) {
  OUTPUT_TABLE_STORE store;
  ERROR_HANDLER setup;
  add_table(store, setup, make_table(setup, "T1", {{"A", ot_col_type_real}}, 1));
  add_table(store, setup, make_table(setup, "T2", {{"A", ot_col_type_real}}, 1));
  OTST_SAVE_SCALAR_INTEGER(store, setup, "S", 1);
  ERROR_HANDLER eh;
  // Adding this message sets the terminate flag before the catalogue is built.
  EHT_ADD_MESSAGE(eh, {.message = "earlier failure", .ecode = ehc_invalid_input});
  ASSERT_TRUE(eh.terminate);
  JSON_CORE json;
  // The first table is still written, then the builder stops: T2 and the scalar S are missing, but
  // the text is closed properly and parses.
  JSON_OWNED root = parse_back(json, OTST_TO_JSTR(store, eh));
  ASSERT_TRUE(root);
  EXPECT_EQ(member_names(json, root.get()), std::vector<std::string>{"T1"});
}


TEST(OutputTableStore, TableDataForTheHost) {
  OUTPUT_TABLE_STORE store;
  ERROR_HANDLER setup;
  add_table(store, setup,
            make_table(setup, "TABLE_A",
                       {{"X", ot_col_type_real}, {"N", ot_col_type_integer}, {"L", ot_col_type_string}}, 2));
  ASSERT_EQ(setup.n_messages, 0);
  // The expected text is built with an explicit length because it contains terminators, and a
  // plain literal would end at the first one. Two entries of four characters plus a terminator
  // each make 10.
  struct Case {
    const char* id;
    std::vector<wp> reals;
    std::vector<i4> integers;
    std::string text;
  } const cases[] = {
      {"TABLE_A", {11.5, 12.5}, {11, 12}, std::string("c1r1\0c1r2\0", 10)},
      {"TABLE_A:N", {}, {11, 12}, ""},
      {"TABLE_A:L", {}, {}, std::string("c1r1\0c1r2\0", 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ERROR_HANDLER eh;
    std::vector<wp> reals(4, -1.0);
    std::vector<i4> integers(4, -1);
    // The capacities exceed the 2 values and 10 characters needed, which leaves room to notice a
    // write past the end.
    i4 nr = 4, ni = 4, nc = 20;
    std::string text = "stale";
    OTST_SQUASH_TABLE_DATA_I4B(store, eh, reals.data(), nr, integers.data(), ni, text, nc, c.id, true);
    EXPECT_EQ(eh.n_messages, 0);
    EXPECT_EQ(std::vector<wp>(reals.begin(), reals.begin() + static_cast<long>(c.reals.size())), c.reals);
    // The element just after the expected values must still hold its marker. For TABLE_A:N no
    // reals are expected, so this is element 0 and the real array must be untouched.
    EXPECT_EQ(reals[c.reals.size()], -1.0);
    EXPECT_EQ(std::vector<i4>(integers.begin(), integers.begin() + static_cast<long>(c.integers.size())),
              c.integers);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(nr, 4);
  }
  // Capacities of 0 give back what the whole table needs.
  ERROR_HANDLER eh;
  std::string text;
  i8 nr = 0, ni = 0, nc = 0;
  // Null arrays are accepted along with capacities of 0, which makes this a size query. The needed
  // sizes come back in the capacity arguments, but the call still reports an error, once for all
  // three shortfalls.
  OTST_SQUASH_TABLE_DATA_I8B(store, eh, nullptr, nr, nullptr, ni, text, nc, "TABLE_A");
  EXPECT_EQ(nr, 2);
  EXPECT_EQ(ni, 2);
  EXPECT_EQ(nc, 10);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).ecode, ehc_too_small);
}

TEST(OutputTableStore, TableDataOfMissingItems) {
  OUTPUT_TABLE_STORE store;
  ERROR_HANDLER setup;
  add_table(store, setup, make_table(setup, "TABLE_A", {{"X", ot_col_type_real}}, 2));
  // In turn a missing column, one colon too many, a missing table and a name in the wrong case;
  // all give the same message.
  for (const char* id : {"TABLE_A:Y", "TABLE_A:X:X", "TABLE_B", "table_a"}) {
    SCOPED_TRACE(id);
    ERROR_HANDLER eh;
    wp reals[2] = {-1.0, -1.0};
    i4 integers[2] = {-1, -1};
    i4 nr = 2, ni = 2, nc = 2;
    std::string text = "stale";
    OTST_SQUASH_TABLE_DATA_I4B(store, eh, reals, nr, integers, ni, text, nc, std::string(id) + "  ");
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).message, "the output information with ID " + std::string(id) + " does not exist");
    EXPECT_EQ(eh.message(1).ecode, ehc_invalid_input);
    EXPECT_TRUE(eh.terminate);
    EXPECT_EQ(reals[0], -1.0);
    EXPECT_EQ(integers[0], -1);
    // The three capacities of 2 come back unchanged, 6 in total, so a missing item is not mistaken
    // for one of size 0. The text is cleared even so, while the arrays keep their values.
    EXPECT_EQ(nr + ni + nc, 6);
    EXPECT_EQ(text, "");
  }
}

}  // namespace
}  // namespace miv
