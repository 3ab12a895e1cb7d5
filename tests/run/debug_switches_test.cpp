#include "run/debug_switches.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "api/handle_record.hpp"
#include "api/miv_object_type.hpp"
#include "json/json_core.hpp"
#include "mivern_api.h"
#include "output/output_table_store_type.hpp"
#include "relmat/ainv_object_type.hpp"

namespace miv {
namespace {

std::string captured(const std::function<void()>& print) {
  testing::internal::CaptureStdout();
  print();
  return testing::internal::GetCapturedStdout();
}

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
    const i8 word = i8{1} << bit;
    for (std::size_t other = 0; other < DEBUG_SWITCH_NAMES.size(); ++other)
      EXPECT_EQ(TEST_DEBUG_FLAG(word, DEBUG_SWITCH_NAMES[other]), bit == other) << bit << " " << other;
    EXPECT_TRUE(TEST_DEBUG_FLAG(DEBUG_ALL_SWITCHES, DEBUG_SWITCH_NAMES[bit]));
    EXPECT_FALSE(TEST_DEBUG_FLAG(1024, DEBUG_SWITCH_NAMES[bit]));
    EXPECT_FALSE(TEST_DEBUG_FLAG(-1 ^ DEBUG_ALL_SWITCHES, DEBUG_SWITCH_NAMES[bit]));
  }
  EXPECT_EQ(DEBUG_SWITCH_BIT("data_summary"), 9);
  EXPECT_EQ(DEBUG_SWITCH_BIT("input_json"), 4);
  EXPECT_FALSE(DEBUG_SWITCH_BIT("ALL_OUTPUT").has_value());
}

// The run word: the job option "debug" read into the handler of the call, then
// adjusted.
TEST(DebugSwitches, RunWordFromTheJobOption) {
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
  EXPECT_TRUE(TEST_DEBUG_FLAG(word, "TIMINGS"));
  EXPECT_FALSE(TEST_DEBUG_FLAG(word, "INPUT_JSON"));
  EXPECT_FALSE(TEST_DEBUG_FLAG(word, "ALL_OUTPUT_FULL"));
}

// The model object's own word answers through a resolved handle only for a
// model object.
TEST(DebugSwitches, ModelObjectWordThroughAHandle) {
  ERROR_HANDLER eh;
  auto miv = ALLOCATE_MIV_OBJECT(eh);
  auto ainv = ALLOCATE_AINV_OBJECT(eh);
  ASSERT_TRUE(miv && ainv);
  EXPECT_FALSE(XXX_DUMP_REQUESTED(handle_for_miv_object, miv.get(), nullptr, "input_json"));
  miv->options.debug_level = 16;
  EXPECT_TRUE(MOT_DUMP_REQUESTED(*miv, "INPUT_JSON"));
  EXPECT_FALSE(MOT_DUMP_REQUESTED(*miv, "TIMINGS"));
  EXPECT_TRUE(XXX_DUMP_REQUESTED(handle_for_miv_object, miv.get(), nullptr, "input_json"));
  EXPECT_FALSE(XXX_DUMP_REQUESTED(handle_for_miv_object, nullptr, ainv.get(), "input_json"));
  EXPECT_FALSE(XXX_DUMP_REQUESTED(handle_for_ainv_object, miv.get(), ainv.get(), "input_json"));
  EXPECT_FALSE(XXX_DUMP_REQUESTED(handle_for_general_info_object, miv.get(), ainv.get(), "input_json"));
  EXPECT_FALSE(XXX_DUMP_REQUESTED(handle_is_null, miv.get(), ainv.get(), "input_json"));
}

TEST(DebugSwitches, ModelObjectDump) {
  ERROR_HANDLER eh;
  auto miv = ALLOCATE_MIV_OBJECT(eh);
  ASSERT_TRUE(miv);
  const std::string empty = captured([&] { MOT_DUMP(*miv); });
  const auto open = empty.find("MIV object ...");
  const auto options = empty.find("options");
  const auto root = empty.find("TEMP_SOMETHING");
  const auto none = empty.find("no JSON available");
  const auto close = empty.find("... MIV object");
  ASSERT_NE(open, std::string::npos) << empty;
  ASSERT_NE(close, std::string::npos) << empty;
  EXPECT_TRUE(open < options && options < root && root < none && none < close) << empty;
  EXPECT_NE(empty.find("debug_level"), std::string::npos);
  EXPECT_NE(empty.find("clean_up_sa_files"), std::string::npos);

  MIV_MT_STORE_JSTR(*miv, eh, R"({"first": 1})");
  MIV_MT_STORE_JSTR(*miv, eh, R"({"second": 2})");
  const std::string two = captured([&] { MOT_DUMP(*miv, "MY LABEL"); });
  const auto j1 = two.find("JSON file 1");
  const auto t1 = two.find(R"({"first": 1})");
  const auto j2 = two.find("JSON file 2");
  const auto t2 = two.find(R"({"second": 2})");
  ASSERT_NE(two.find("MY LABEL ..."), std::string::npos) << two;
  EXPECT_EQ(two.find("no JSON available"), std::string::npos);
  EXPECT_TRUE(j1 < t1 && t1 < j2 && j2 < t2 && t2 != std::string::npos) << two;
}

TEST(DebugSwitches, DumpByKind) {
  ERROR_HANDLER eh;
  auto ainv = ALLOCATE_AINV_OBJECT(eh);
  ASSERT_TRUE(ainv);
  std::string out = captured([&] { XXX_DUMP(handle_for_ainv_object, nullptr, ainv.get()); });
  EXPECT_NE(out.find("no information available"), std::string::npos) << out;
  EXPECT_EQ(out.find("JSON file"), std::string::npos) << out;
  ainv->pedigree_jstr = R"({"pedigree": "p"})";
  out = captured([&] { XXX_DUMP(handle_for_ainv_object, nullptr, ainv.get()); });
  EXPECT_LT(out.find("JSON file"), out.find(R"({"pedigree": "p"})")) << out;
  OTST_SAVE_SCALAR_INTEGER(ainv->output_store, eh, "SCALAR_NPED", 3);
  out = captured([&] { XXX_DUMP(handle_for_ainv_object, nullptr, ainv.get()); });
  EXPECT_NE(out.find("ALL OUTPUT ..."), std::string::npos) << out;
  EXPECT_NE(out.find("SCALAR_NPED"), std::string::npos) << out;
  EXPECT_EQ(out.find("no information available"), std::string::npos) << out;

  EXPECT_EQ(captured([&] { XXX_DUMP(handle_for_miv_object, nullptr, ainv.get()); }),
            "something went wrong with the pointers when trying to dump data\n");
  EXPECT_EQ(captured([&] { XXX_DUMP(handle_for_general_info_object, nullptr, nullptr); }),
            "something went wrong with the pointers when trying to dump data\n");
}

// cmiv_dump prints the object, or the handler of the call when the handle
// cannot be used; it records nothing in any object.
TEST(DebugSwitches, DumpExport) {
  void* h = nullptr;
  std::string out = captured([&] { cmiv_dump(&h); });
  EXPECT_NE(out.find("invalid handle for HND, type = -888"), std::string::npos) << out;
  EXPECT_NE(out.find("CMIV_DUMP"), std::string::npos) << out;
  out = captured([&] { cmiv_dump(nullptr); });
  EXPECT_NE(out.find("invalid handle for HND, type = -888"), std::string::npos) << out;

  std::int32_t status = -77;
  cmiv_initialise(&status, &h, "GENERAL_INFO", 12);
  ASSERT_EQ(status, 0);
  out = captured([&] { cmiv_dump(&h); });
  EXPECT_NE(out.find("invalid handle for HND, type = 999"), std::string::npos) << out;
  cmiv_cleanup(&h);

  cmiv_initialise(&status, &h, "MIV", 3);
  ASSERT_EQ(status, 0);
  out = captured([&] { cmiv_dump(&h); });
  EXPECT_NE(out.find("MIV object ..."), std::string::npos) << out;
  EXPECT_NE(out.find("no JSON available"), std::string::npos) << out;
  EXPECT_EQ(out.find("invalid handle"), std::string::npos) << out;
  cmiv_cleanup(&h);
}

}  // namespace
}  // namespace miv
