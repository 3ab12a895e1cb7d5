/*
 * Follows a debug word from the job text to the single switches it turns on. TEST_DEBUG_FLAG is
 * tried first with fixed spellings and then with every name in DEBUG_SWITCH_NAMES. The later tests
 * parse a small job, let READ_DEBUG_OPTION store its option in a word, and for the run word then
 * call ADJUST_RUN_DEBUG_WORD. That call changes the word in place, so it has to come after the
 * read.
 */
#include "run/debug_switches.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/json_core.hpp"

namespace miv {
namespace {

TEST(DebugSwitches, NamesMatchInCapitalsWithTrailingBlanksOnly) {
  const i8 timings = i8{1} << 8;
  struct {
    const char* name;
    bool on;
  } cases[] = {
      {"TIMINGS", true},   {"timings", true},     {"TiMiNgS", true}, {"TIMINGS   ", true},
      {" TIMINGS", false}, {"TIMING", false},     {"TIMINGSX", false}, {"object", false},
      {"", false},         {"INTERMEDIATE_TIMINGS", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TEST_DEBUG_FLAG(timings, c.name), c.on) << '"' << c.name << '"';
}

TEST(DebugSwitches, EachBitIsItsOwnSwitchAndHigherBitsAreIgnored) {
  for (std::size_t bit = 0; bit < DEBUG_SWITCH_NAMES.size(); ++bit) {
    // The place of a name in DEBUG_SWITCH_NAMES is its bit number: data_summary is bit 9,
    // input_json bit 4.
    const i8 word = i8{1} << bit;
    for (std::size_t other = 0; other < DEBUG_SWITCH_NAMES.size(); ++other)
      EXPECT_EQ(TEST_DEBUG_FLAG(word, DEBUG_SWITCH_NAMES[other]), bit == other) << bit << " " << other;
    EXPECT_TRUE(TEST_DEBUG_FLAG(DEBUG_ALL_SWITCHES, DEBUG_SWITCH_NAMES[bit]));
    // 1024 is bit 10, one above the highest switch, as bits 0 to 9 add up to 1023.
    EXPECT_FALSE(TEST_DEBUG_FLAG(1024, DEBUG_SWITCH_NAMES[bit]));
    // -1 has every bit set, so the exclusive or clears the switch bits and leaves all higher ones,
    // the sign bit included.
    EXPECT_FALSE(TEST_DEBUG_FLAG(-1 ^ DEBUG_ALL_SWITCHES, DEBUG_SWITCH_NAMES[bit]));
  }
  EXPECT_EQ(DEBUG_SWITCH_BIT("data_summary"), 9);
  EXPECT_EQ(DEBUG_SWITCH_BIT("input_json"), 4);
  EXPECT_FALSE(DEBUG_SWITCH_BIT("ALL_OUTPUT").has_value());
}

// The run word: the job option "debug" read into the handler of the call, then
// adjusted.
TEST(DebugSwitches, RunWordFromTheJobOption) {
  // NoValueSupplied ends at the same 1023 as 9999 but with the flag false, so the word alone does
  // not tell the two apart. 9998 passes unchanged with its high bits, so the adjustment goes by
  // the exact value and not by a range.
  struct {
    const char* job;
    i8 word;
    bool fit_flag;
  } cases[] = {
      {R"({"options": {"debug": 9999}})", 1023, true},
      {R"({"options": {"debug": 10255}})", 256, true},
      {R"({"options": {"debug": 5}})", 5, false},
      {R"({"options": {"debug": "NoValueSupplied"}})", 1023, false},
      {R"({"options": {"debug": 9998}})", 9998, false},
      {R"({"options": {"maxit": 3}})", 0, false},
      {R"({"debug": 7})", 0, false},
      {R"({"options": 3})", 0, false},
  };
  for (const auto& c : cases) {
    ERROR_HANDLER eh;
    JSON_CORE json;
    JSON_OWNED doc = json.parse(c.job);
    READ_DEBUG_OPTION(eh, json, doc.get(), eh.debug_level);
    const bool flag = ADJUST_RUN_DEBUG_WORD(eh.debug_level);
    EXPECT_EQ(eh.n_messages, 0) << c.job;
    EXPECT_EQ(eh.debug_level, c.word) << c.job;
    EXPECT_EQ(flag, c.fit_flag) << c.job;
  }

  // 9999 turns every switch of the run on; 10255 leaves TIMINGS alone; 5 is
  // STANDARDISED_JSON and MODEL_STRUCTURES.
  i8 w = 9999;
  ADJUST_RUN_DEBUG_WORD(w);
  for (std::string_view name : DEBUG_SWITCH_NAMES) EXPECT_TRUE(TEST_DEBUG_FLAG(w, name)) << name;
  w = 10255;
  ADJUST_RUN_DEBUG_WORD(w);
  for (std::string_view name : DEBUG_SWITCH_NAMES) EXPECT_EQ(TEST_DEBUG_FLAG(w, name), name == "TIMINGS") << name;
  w = 5;
  ADJUST_RUN_DEBUG_WORD(w);
  for (std::string_view name : DEBUG_SWITCH_NAMES)
    EXPECT_EQ(TEST_DEBUG_FLAG(w, name), name == "STANDARDISED_JSON" || name == "MODEL_STRUCTURES") << name;
}

TEST(DebugSwitches, UnreadableDebugOptionIsAnErrorAndKeepsTheWord) {
  ERROR_HANDLER eh;
  JSON_CORE json;
  JSON_OWNED doc = json.parse(R"({"options": {"debug": "lots"}})");
  // Starts at 16 and not at 0, so that a failed read which reset the word would show.
  i8 word = 16;
  READ_DEBUG_OPTION(eh, json, doc.get(), word);
  EXPECT_TRUE(eh.terminate);
  ASSERT_GE(eh.n_messages, 1);
  EXPECT_NE(eh.message(1).message.find("was expecting an integer scalar"), std::string::npos);
  EXPECT_EQ(word, 16);
}

// The pedigree-inverse object's word is read the same way but not adjusted:
// 9999 is bits 0-3, 8, 9 (and higher bits that are no switch).
TEST(DebugSwitches, PedigreeWordIsNotAdjusted) {
  ERROR_HANDLER eh;
  JSON_CORE json;
  JSON_OWNED doc = json.parse(R"({"pedigree": [], "options": {"debug": 9999}})");
  i8 word = 0;
  READ_DEBUG_OPTION(eh, json, doc.get(), word);
  EXPECT_EQ(word, 9999);
  // 9999 is 8192 + 1024 + 512 + 256 + 15, so bit 8 is set and bit 4 is clear. Adjusted to 1023,
  // both would be set.
  EXPECT_TRUE(TEST_DEBUG_FLAG(word, "TIMINGS"));
  EXPECT_FALSE(TEST_DEBUG_FLAG(word, "INPUT_JSON"));
  EXPECT_FALSE(TEST_DEBUG_FLAG(word, "ALL_OUTPUT_FULL"));
}

}  // namespace
}  // namespace miv
