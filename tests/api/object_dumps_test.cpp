/*
 * Checks when a dump is wanted and what is then printed, for objects addressed by a handle code
 * and through the exported cmiv_dump. The request tests set debug numbers on two objects and ask
 * by word, showing that the handle code decides which object answers. The print tests run a dump
 * inside captured() and search the returned text, comparing positions where the order of the
 * sections matters. Objects are built anew in each test, so flags and stored texts do not carry
 * over.
 */
#include "api/object_dumps.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "api/handle_record.hpp"
#include "mivern_api.h"
#include "output/registry/output_table_store_type.hpp"

namespace miv {
namespace {

// GoogleTest holds one stdout capture at a time, so print must not call captured itself.
std::string captured(const std::function<void()>& print) {
  testing::internal::CaptureStdout();
  print();
  return testing::internal::GetCapturedStdout();
}

// The model object's own word answers through a resolved handle only for a
// model object.
TEST(ObjectDumps, ModelObjectWordThroughAHandle) {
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
  // The code picks the AINV object, whose flags are not set yet, so the debug level 16 of the
  // other object must not answer for it.
  EXPECT_FALSE(XXX_DUMP_REQUESTED(handle_for_ainv_object, miv.get(), ainv.get(), "input_json"));
  // The numbers add up: with 16 + 64 = 80 both input_json and ALL_OUTPUT_INFO are on, while
  // ALL_OUTPUT_FULL stays off.
  ainv->debug_flags = 16 + 64;
  EXPECT_TRUE(XXX_DUMP_REQUESTED(handle_for_ainv_object, nullptr, ainv.get(), "input_json"));
  EXPECT_TRUE(XXX_DUMP_REQUESTED(handle_for_ainv_object, nullptr, ainv.get(), "ALL_OUTPUT_INFO"));
  EXPECT_FALSE(XXX_DUMP_REQUESTED(handle_for_ainv_object, nullptr, ainv.get(), "ALL_OUTPUT_FULL"));
  // A matching code without an object behind it is answered with no.
  EXPECT_FALSE(XXX_DUMP_REQUESTED(handle_for_ainv_object, nullptr, nullptr, "input_json"));
  // Both objects would say yes to this word by now, so the refusal can come only from the code.
  EXPECT_FALSE(XXX_DUMP_REQUESTED(handle_for_general_info_object, miv.get(), ainv.get(), "input_json"));
  EXPECT_FALSE(XXX_DUMP_REQUESTED(handle_is_null, miv.get(), ainv.get(), "input_json"));
}

TEST(ObjectDumps, ModelObjectDump) {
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
  // A missing piece has the position npos, the largest value, so nothing can lie behind it. As
  // close was found, the chain also proves that options, root and none were found.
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
  // The check of t2 closes the chain: the earlier positions are smaller than one that was found,
  // so none of them is npos.
  EXPECT_TRUE(j1 < t1 && t1 < j2 && j2 < t2 && t2 != std::string::npos) << two;
}

TEST(ObjectDumps, DumpByKind) {
  ERROR_HANDLER eh;
  auto ainv = ALLOCATE_AINV_OBJECT(eh);
  ASSERT_TRUE(ainv);
  std::string out = captured([&] { XXX_DUMP(handle_for_ainv_object, nullptr, ainv.get()); });
  EXPECT_NE(out.find("\n no information available\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("JSON file"), std::string::npos) << out;
  // A stored text is printed alone, whatever the store holds.
  ainv->pedigree_jstr = R"({"pedigree": "p"})";
  OTST_SAVE_SCALAR_INTEGER(ainv->output_store, eh, "SCALAR_NPED", 3);
  out = captured([&] { XXX_DUMP(handle_for_ainv_object, nullptr, ainv.get()); });
  EXPECT_LT(out.find("JSON file"), out.find(R"({"pedigree": "p"})")) << out;
  EXPECT_EQ(out.find("SCALAR_NPED"), std::string::npos) << out;
  EXPECT_EQ(out.find("no information available"), std::string::npos) << out;
  // A text of blanks counts as no text, so the dump turns to the store and the scalar saved above
  // appears.
  ainv->pedigree_jstr = "  ";
  out = captured([&] { XXX_DUMP(handle_for_ainv_object, nullptr, ainv.get()); });
  EXPECT_NE(out.find("ALL OUTPUT ..."), std::string::npos) << out;
  EXPECT_NE(out.find("SCALAR_NPED"), std::string::npos) << out;
  EXPECT_EQ(out.find("no information available"), std::string::npos) << out;

  // The whole output is compared, so nothing of the AINV object passed along with the wrong code
  // may be printed beside this line.
  EXPECT_EQ(captured([&] { XXX_DUMP(handle_for_miv_object, nullptr, ainv.get()); }),
            "something went wrong with the pointers when trying to dump data\n");
  EXPECT_EQ(captured([&] { XXX_DUMP(handle_for_general_info_object, nullptr, nullptr); }),
            "something went wrong with the pointers when trying to dump data\n");
}

// cmiv_dump prints the object, or the handler of the call when the handle
// cannot be used; it records nothing in any object.
TEST(ObjectDumps, DumpExport) {
  void* h = nullptr;
  std::string out = captured([&] { cmiv_dump(&h); });
  EXPECT_NE(out.find("invalid handle for HND, type = -888"), std::string::npos) << out;
  EXPECT_NE(out.find("CMIV_DUMP"), std::string::npos) << out;
  // A null address gives the same report as the address of a null handle.
  out = captured([&] { cmiv_dump(nullptr); });
  EXPECT_NE(out.find("invalid handle for HND, type = -888"), std::string::npos) << out;

  // The odd start value shows whether the call wrote its status: left untouched, it would fail the
  // comparison with 0.
  std::int32_t status = -77;
  cmiv_initialise(&status, &h, "GENERAL_INFO", 12);
  ASSERT_EQ(status, 0);
  // This handle was initialised with success, yet its kind can not be dumped, so it is reported as
  // well, with 999 in place of -888.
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
