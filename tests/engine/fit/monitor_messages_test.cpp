// The einfo and trace messages of a fit: what the host receives, what
// TABLE_TRACE holds and the pass lines of the main listing.
#include "engine/fit/monitor_messages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/fileio/units.hpp"
#include "core/timing/time_utilities.hpp"
#include "engine/pass/check_for_user_abort.hpp"
#include "json/json_core.hpp"
#include "output/tables/column_info_type.hpp"
#include "output/tables/output_table_type.hpp"

namespace miv {
namespace {

using LINES = std::vector<std::string>;

// What the host's callback received, and the code it answers with.
LINES g_received;
std::int32_t g_reply = 0;
void host_monitor(std::int32_t* code, const char* text, std::int32_t length) {
  EXPECT_EQ(static_cast<std::size_t>(length), std::string(text).size() + 1);  // the NUL counted
  g_received.emplace_back(text);
  *code = g_reply;
}

class MonitorMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    g_received.clear();
    g_reply = 0;
    CT_INITIALISE(ct_, false);
    ct_.MONFN = host_monitor;
    // ctest runs the tests of this fixture side by side: one file per test.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = ::testing::TempDir() + "monitor_messages_" + test->name() + ".miv";
    UNIT_CLOSE(UNIT_LISTING);
    ASSERT_EQ(UNIT_OPEN(UNIT_LISTING, {.file = path_, .status = "replace"}), IOSTAT_OK);
  }
  void TearDown() override {
    UNIT_CLOSE(UNIT_LISTING);
    std::remove(path_.c_str());
    set_timing_clock({});
  }

  // The lines written to the main listing so far (the unit is closed).
  LINES listing() {
    UNIT_CLOSE(UNIT_LISTING);
    LINES lines;
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  void trace(i8 iteration, const HANDLE_TRACE_OPTIONS& opt, i8 max_iterations = 30) {
    HANDLE_TRACE(eh_, ct_, store_, max_iterations, iteration, -123.456, 2.5, 100, clock_, opt);
  }

  const OUTPUT_TABLE* table() const { return store_.table(OTST_FIND_TABLE(store_, "TABLE_TRACE")); }

  ERROR_HANDLER eh_;
  COMMUNICATION ct_;
  OUTPUT_TABLE_STORE store_;
  i8 clock_ = 0;
  std::string path_;
};

// A cell of TABLE_TRACE by the tag of its column.
const INDIVIDUAL_COLUMN_INFO& column_of(const OUTPUT_TABLE& t, std::string_view tag) {
  const i8 c = CIT_FIND_COLUMN(t.cinfo, tag);
  EXPECT_GT(c, 0) << tag;
  return t.cinfo.column(std::max<i8>(c, 1));
}
i8 integer_cell(const OUTPUT_TABLE& t, i8 row, std::string_view tag) {
  return t.integer_col(column_of(t, tag).pos, row);
}
wp real_cell(const OUTPUT_TABLE& t, i8 row, std::string_view tag) { return t.real_col(column_of(t, tag).pos, row); }
std::string string_cell(const OUTPUT_TABLE& t, i8 row, std::string_view tag) {
  return std::string((*t.string_col)[static_cast<std::size_t>(column_of(t, tag).pos - 1)].text(row));
}

// Members of a JSON object read by name.
std::string text_member(JSON_CORE& json, JPTR node, std::string_view name) {
  std::string v;
  json.get_string(node, name, v);
  return v;
}
i8 integer_member(JSON_CORE& json, JPTR node, std::string_view name) {
  i8 v = 0;
  json.get_integer(node, name, v);
  return v;
}
wp real_member(JSON_CORE& json, JPTR node, std::string_view name) {
  wp v = 0;
  json.get_real(node, name, v);
  return v;
}
wp real_value(JSON_CORE& json, JPTR node) {
  wp v = 0;
  json.get_real(node, v);
  return v;
}

// The names of the members of a JSON object text, in order.
LINES member_names(JSON_CORE& json, JPTR object) {
  LINES names;
  for (i8 i = 1; i <= json.count(object); ++i) names.push_back(json.name(json.child_at(object, i)));
  return names;
}

// ---------------------------------------------------------------------------
// einfo

TEST_F(MonitorMessages, EinfoIsSilentUnlessThereIsSomethingToSayAndSomeoneToHear) {
  struct {
    const char* what;
    bool terminated, sa_like, with_message, with_callback;
  } const cases[] = {
      {"terminated", true, false, true, true},
      {"stand-alone settings", false, true, true, true},
      {"no message held", false, false, false, true},
      {"no callback", false, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ERROR_HANDLER eh;
    COMMUNICATION ct;
    CT_INITIALISE(ct, c.sa_like);
    if (c.with_callback) ct.MONFN = host_monitor;
    if (c.with_message) EHT_ADD_MESSAGE(eh, {.message = "a note", .etype = ETYPE_NOTE});
    if (c.terminated) EHT_ADD_MESSAGE(eh, {.message = "stop", .etype = ETYPE_INTERNAL});
    const i8 held = eh.n_messages;
    HANDLE_EINFO(eh, ct);
    EXPECT_TRUE(g_received.empty());
    EXPECT_EQ(eh.n_messages, held);
  }
}

TEST_F(MonitorMessages, EinfoHandsOverTheHeldMessagesAndClearsThem) {
  EHT_PUSH_ROUTINE(eh_, "AIWORK");
  EHT_ADD_MESSAGE(eh_, {.message = "a note", .etype = ETYPE_NOTE});
  EHT_ADD_MESSAGE(eh_, {.message = "a warning", .etype = ETYPE_WARNING});
  HANDLE_EINFO(eh_, ct_);
  ASSERT_EQ(g_received.size(), 1u);
  JSON_CORE json;
  JSON_OWNED root = json.parse(g_received[0]);
  ASSERT_NE(root, nullptr) << g_received[0];
  EXPECT_EQ(member_names(json, root.get()), (LINES{"moninfo_type", "terminate", "messages", "stack"}));
  EXPECT_EQ(text_member(json, root.get(), "moninfo_type"), "einfo");
  bool terminate = true;
  json.get_logical(root.get(), "terminate", terminate);
  EXPECT_FALSE(terminate);
  JPTR messages = json.child_named(root.get(), "messages");
  ASSERT_EQ(json.count(messages), 2);
  EXPECT_EQ(text_member(json, json.child_at(messages, 2), "message"), "a warning");
  // Delivered: the messages go, the stack stays.
  EXPECT_EQ(eh_.n_messages, 0);
  EXPECT_EQ(EHT_GET_ROUTINE_NAME(eh_), "AIWORK");
  EHT_POP_ROUTINE(eh_, "AIWORK");
}

// The host's reply to einfo is a request of its own: it outlives the removal.
TEST_F(MonitorMessages, EinfoReplyStaysHeld) {
  struct {
    std::int32_t reply;
    bool terminates;
    i8 code;
    const char* text;
  } const cases[] = {
      {2, true, 8, "User sent an abort code, code = 2"},
      {-1, false, 9, "User sent a finish code, code = -1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    ERROR_HANDLER eh;
    EHT_ADD_MESSAGE(eh, {.message = "a note", .etype = ETYPE_NOTE});
    g_reply = c.reply;
    HANDLE_EINFO(eh, ct_);
    EXPECT_EQ(eh.terminate, c.terminates);
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).etype, ETYPE_USER);
    EXPECT_EQ(eh.message(1).message, c.text);
    i8 code = 0;
    CHECK_FOR_USER_ABORT(eh, code);
    EXPECT_EQ(code, c.code);
  }
}

// A progress line reaches the host as an einfo text holding it as one note
// and leaves the handler's messages alone; the host's abort stops the run.
TEST_F(MonitorMessages, ProgressLineGoesOutAsAnEinfoNote) {
  EHT_ADD_MESSAGE(eh_, {.message = "held", .etype = ETYPE_NOTE});
  HANDLE_PROGRESS(eh_, ct_, "AIPEDA", " Read Pedigree 100000 x 0 0");
  ASSERT_EQ(g_received.size(), 1u);
  JSON_CORE json;
  JSON_OWNED root = json.parse(g_received[0]);
  ASSERT_NE(root, nullptr) << g_received[0];
  EXPECT_EQ(text_member(json, root.get(), "moninfo_type"), "einfo");
  JPTR messages = json.child_named(root.get(), "messages");
  ASSERT_EQ(json.count(messages), 1);
  EXPECT_EQ(text_member(json, json.child_at(messages, 1), "message"), " Read Pedigree 100000 x 0 0");
  EXPECT_EQ(text_member(json, json.child_at(messages, 1), "etype"), "note");
  EXPECT_EQ(eh_.n_messages, 1);
  EXPECT_FALSE(eh_.terminate);

  g_reply = 1;
  HANDLE_PROGRESS(eh_, ct_, "AIPEDA", " Read Pedigree 200000 y 0 0");
  EXPECT_TRUE(eh_.terminate);
  // Nothing more once the run is stopped, nor without a callback.
  HANDLE_PROGRESS(eh_, ct_, "AIPEDA", "after the abort");
  ERROR_HANDLER quiet;
  COMMUNICATION none;
  CT_INITIALISE(none, false);
  HANDLE_PROGRESS(quiet, none, "AIPEDA", "no callback");
  EXPECT_EQ(g_received.size(), 2u);
}

// ---------------------------------------------------------------------------
// trace

// Twelve parameters: three beside the head, seven on the next line, two on
// the third; G11.4 writes 1.0 as "  1.000" and 10.0 as "  10.00", each
// followed by four blanks.
TEST_F(MonitorMessages, TraceLineSpreadsTheParametersOverLines) {
  const std::vector<wp> gammas{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ct_.OUTPUT_TO_FILE = true;
  trace(3, {.flag = "F", .gammas = gammas, .first = 1, .last = 12});
  const std::string b4 = "    ";
  auto g = [&](const char* fixed) { return std::string(fixed) + b4; };
  EXPECT_EQ(listing(), (LINES{
                           "   3 LogL= -123.456     S2=  2.5000          100 dfF " + g("  1.000") + g("  2.000") +
                               g("  3.000"),
                           "  " + g("  4.000") + g("  5.000") + g("  6.000") + g("  7.000") + g("  8.000") +
                               g("  9.000") + g("  10.00"),
                           "  " + g("  11.00") + g("  12.00"),
                       }));
}

TEST_F(MonitorMessages, TraceLineTails) {
  const std::string head = "   2 LogL= -123.456     S2=  2.5000          100 df";
  const std::vector<wp> gammas{0.5, 0.25};
  struct {
    const char* what;
    HANDLE_TRACE_OPTIONS opt;
    std::string line;
  } const cases[] = {
      {"restrained components", {.ncon = 2, .flag = "U", .gammas = gammas, .first = 1, .last = 2},
       head + "  :   2 components restrained"},
      {"deviance with no restraint", {.devdf = 1.25, .ncon = 0}, head + "  Dev/DF=   1.250    "},
      {"parameters", {.flag = "*", .gammas = gammas, .first = 2, .last = 2}, head + "*  0.2500    "},
      {"no parameters between first and last", {.flag = "S", .gammas = gammas, .first = 2, .last = 1},
       head + "S"},
      {"no parameters at all", {.flag = "S"}, head + "S"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ERROR_HANDLER eh;
    OUTPUT_TABLE_STORE store;
    ct_.OUTPUT_TO_FILE = true;
    UNIT_CLOSE(UNIT_LISTING);
    ASSERT_EQ(UNIT_OPEN(UNIT_LISTING, {.file = path_, .status = "replace"}), IOSTAT_OK);
    HANDLE_TRACE(eh, ct_, store, 30, 2, -123.456, 2.5, 100, clock_, c.opt);
    EXPECT_FALSE(eh.terminate);
    EXPECT_EQ(listing(), LINES{c.line});
  }
}

// Every optional value given: the columns of the table and the members of
// the message, in the same order, with the values of the pass.
TEST_F(MonitorMessages, TraceTableAndMessageCarryTheValuesInOrder) {
  const std::vector<wp> gammas{9, 0.5, 0.25, 7};
  i8 now_us = 5'000'000;
  set_timing_clock([&] { return now_us; });
  clock_ = 2'500'000;
  trace(1, {.devdf = 1.5, .ncon = 3, .flag = "B", .gammas = gammas, .first = 2, .last = 3});
  ASSERT_FALSE(eh_.terminate);
  EXPECT_EQ(clock_, now_us);  // restarted

  const OUTPUT_TABLE* t = table();
  ASSERT_NE(t, nullptr);
  struct {
    const char* tag;
    const char* heading;
    i8 type;
    const char* fmt;
  } const columns[] = {
      {"ITER", "iteration", ot_col_type_integer, "I4"},  {"LOGL", "LogL", ot_col_type_real, "G13.6"},
      {"S2", "S2", ot_col_type_real, "G12.5"},           {"DF", "DF", ot_col_type_integer, "I9"},
      {"DEVDF", "Dev/DF", ot_col_type_real, "G12.4"},    {"NCON", "nconstrained", ot_col_type_integer, "I4"},
      {"FLG", "", ot_col_type_string, "A1"},             {"GAMMAS_2", "gammas_2", ot_col_type_real, "G11.4"},
      {"GAMMAS_3", "gammas_3", ot_col_type_real, "G11.4"},
  };
  ASSERT_EQ(t->cinfo.ncol, 9);
  for (i8 c = 1; c <= 9; ++c) {
    const auto& col = t->cinfo.column(c);
    const auto& want = columns[c - 1];
    SCOPED_TRACE(want.tag);
    EXPECT_EQ(col.tag.value_or("?"), want.tag);
    EXPECT_EQ(col.name.value_or("?"), want.heading);
    EXPECT_EQ(col.type, want.type);
    EXPECT_EQ(col.fmt.value_or("?"), want.fmt);
  }
  ASSERT_EQ(t->nrows, 1);
  EXPECT_EQ(integer_cell(*t, 1, "ITER"), 1);
  EXPECT_EQ(integer_cell(*t, 1, "DF"), 100);
  EXPECT_EQ(integer_cell(*t, 1, "NCON"), 3);
  EXPECT_EQ(real_cell(*t, 1, "LOGL"), -123.456);
  EXPECT_EQ(real_cell(*t, 1, "S2"), 2.5);
  EXPECT_EQ(real_cell(*t, 1, "DEVDF"), 1.5);
  EXPECT_EQ(real_cell(*t, 1, "GAMMAS_2"), 0.5);
  EXPECT_EQ(real_cell(*t, 1, "GAMMAS_3"), 0.25);
  EXPECT_EQ(string_cell(*t, 1, "FLG"), "B");

  ASSERT_EQ(g_received.size(), 1u);
  JSON_CORE json;
  JSON_OWNED root = json.parse(g_received[0]);
  ASSERT_NE(root, nullptr);
  JPTR m = root.get();
  EXPECT_EQ(member_names(json, m), (LINES{"moninfo_type", "iteration", "logl", "sigma2", "df", "time", "conflb",
                                          "nconstrained", "flag", "gammas"}));
  EXPECT_EQ(text_member(json, m, "moninfo_type"), "trace");
  EXPECT_EQ(integer_member(json, m, "iteration"), 1);
  EXPECT_EQ(real_member(json, m, "logl"), -123.456);
  EXPECT_EQ(real_member(json, m, "sigma2"), 2.5);
  EXPECT_EQ(integer_member(json, m, "df"), 100);
  EXPECT_EQ(real_member(json, m, "time"), 2.5);
  EXPECT_EQ(real_member(json, m, "conflb"), 1.5);
  EXPECT_EQ(integer_member(json, m, "nconstrained"), 3);
  EXPECT_EQ(text_member(json, m, "flag"), "B");
  JPTR g = json.child_named(m, "gammas");
  ASSERT_EQ(json.count(g), 2);
  EXPECT_EQ(real_value(json, json.child_at(g, 1)), 0.5);
  EXPECT_EQ(real_value(json, json.child_at(g, 2)), 0.25);

  // The next pass: seconds since this one, and a clock that went backwards
  // counts as no time at all.
  now_us = 4'000'000;
  trace(2, {.devdf = 1.5, .ncon = 3, .flag = "B", .gammas = gammas, .first = 2, .last = 3});
  ASSERT_EQ(g_received.size(), 2u);
  JSON_OWNED second = json.parse(g_received[1]);
  EXPECT_EQ(real_member(json, second.get(), "time"), 0.0);
  EXPECT_EQ(table()->nrows, 2);
}

TEST_F(MonitorMessages, TraceTableRoomAndGrowth) {
  for (const auto& [max_iterations, room] : {std::pair<i8, i8>{5, 5}, {100, 20}}) {
    OUTPUT_TABLE_STORE store;
    ERROR_HANDLER eh;
    HANDLE_TRACE(eh, ct_, store, max_iterations, 1, -1.0, 1.0, 10, clock_, {});
    EXPECT_EQ(store.table(OTST_FIND_TABLE(store, "TABLE_TRACE"))->alloc_nrows, room);
  }
  for (i8 pass = 1; pass <= 21; ++pass) trace(pass, {});
  EXPECT_FALSE(eh_.terminate);
  ASSERT_EQ(table()->nrows, 21);
  EXPECT_EQ(integer_cell(*table(), 21, "ITER"), 21);
}

// A value the first pass did not give has no column: the row fails, and the
// pass sends nothing and writes no line.
TEST_F(MonitorMessages, OptionalValueWithoutAColumnStopsThePass) {
  ct_.OUTPUT_TO_FILE = true;
  trace(1, {.devdf = 2.0});
  ASSERT_FALSE(eh_.terminate);
  trace(2, {.devdf = 2.0, .ncon = 1});
  EXPECT_TRUE(eh_.terminate);
  EXPECT_EQ(g_received.size(), 1u);
  const LINES lines = listing();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, 4), "   1");
}

TEST_F(MonitorMessages, WithoutACallbackTheRowAndLineAreStillMade) {
  ct_.MONFN = nullptr;
  ct_.OUTPUT_TO_FILE = true;
  trace(1, {.flag = "F"});
  EXPECT_TRUE(g_received.empty());
  EXPECT_EQ(table()->nrows, 1);
  EXPECT_EQ(listing(), LINES{"   1 LogL= -123.456     S2=  2.5000          100 dfF"});
}

// A positive reply stops the fit before the line; a negative one lets the
// line be written and leaves the finish request for the abort check.
TEST_F(MonitorMessages, HostRepliesToTheTrace) {
  ct_.OUTPUT_TO_FILE = true;
  g_reply = 3;
  trace(1, {.flag = "F"});
  EXPECT_TRUE(eh_.terminate);
  EXPECT_TRUE(listing().empty());

  ERROR_HANDLER eh;
  ASSERT_EQ(UNIT_OPEN(UNIT_LISTING, {.file = path_, .status = "replace"}), IOSTAT_OK);
  g_reply = -1;
  HANDLE_TRACE(eh, ct_, store_, 30, 2, -123.456, 2.5, 100, clock_, {.flag = "F"});
  EXPECT_FALSE(eh.terminate);
  EXPECT_EQ(listing(), LINES{"   2 LogL= -123.456     S2=  2.5000          100 dfF"});
  i8 code = 0;
  CHECK_FOR_USER_ABORT(eh, code);
  EXPECT_EQ(code, 9);
}

// The messages of location 0 are printed above the pass line and removed;
// blank lines frame them only in the first pass.
TEST_F(MonitorMessages, HeldMessagesGoIntoTheListingAboveTheLine) {
  ct_.MONFN = nullptr;
  ct_.OUTPUT_TO_FILE = true;
  for (i8 pass : {1, 2}) {
    EHT_ADD_MESSAGE(eh_, {.message = "pass note", .etype = ETYPE_NOTE});
    EHT_ADD_MESSAGE(eh_, {.message = "kept aside", .etype = ETYPE_NOTE, .location = 4});
    trace(pass, {.flag = "F"});
  }
  const std::string line = " LogL= -123.456     S2=  2.5000          100 dfF";
  EXPECT_EQ(listing(), (LINES{"", "    Note: pass note", "", "   1" + line, "    Note: pass note", "   2" + line}));
  ASSERT_EQ(eh_.n_messages, 2);
  EXPECT_EQ(eh_.message(1).location, 4);
  EXPECT_EQ(eh_.message(2).location, 4);
}

}  // namespace
}  // namespace miv
