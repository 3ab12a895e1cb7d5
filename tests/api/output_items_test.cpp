/*
 * Checks how text answers are read from a job tree and which identifiers the JSON output call
 * answers, rejects or hands on as parts. The fixture parses one fixed job, splits an identifier at
 * its colons and passes the parts to MOT_INPUT_JSON_FROM_TREE, so the path rules are tried without
 * a host. The tests on MOT_OUTPUT_JSON cover the deciding step on an empty store. The last test
 * uses the exported calls, where a handle has to be initialised and given a job before output is
 * asked for.
 */
#include "api/output_items.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "core/containers/split_string.hpp"
#include "output/registry/output_table_store_type.hpp"
#include "mivern_api.h"

namespace miv {
namespace {

STRING_ARRAY split(std::string_view id) {
  STRING_ARRAY parts;
  SPLIT_STRING(parts, id, {.delimiters = ":", .clean = false});
  return parts;
}

// A job tree as standardisation leaves it, and the answers read from it.
class InputJsonFromTree : public ::testing::Test {
 protected:
  void SetUp() override {
    job_ = json_.parse(R"({"model": {"fixed": ["mu", "variety"], "response": "yield"}, "Upper": 1, "n": 3})");
    ASSERT_FALSE(json_.failed());
  }
  std::optional<std::string> answer(std::string_view id) {
    // A fresh handler per call keeps the messages of one identifier from being counted against the
    // next.
    ERROR_HANDLER eh;
    std::optional<std::string> text;
    MOT_INPUT_JSON_FROM_TREE(eh, json_, job_.get(), split(id), text);
    // Messages count from 1. A call without messages resets the text, so no test sees an earlier
    // error.
    last_error_ = eh.n_messages > 0 ? eh.message(1).message : "";
    // Holds in both directions: a message without terminate fails, and so does terminate without a
    // message.
    EXPECT_EQ(eh.terminate, eh.n_messages > 0) << id;
    return text;
  }
  JSON_CORE json_;
  JSON_OWNED job_;
  std::string last_error_;
};

TEST_F(InputJsonFromTree, PathsWalkMembersInLowerCaseAndElementsByPosition) {
  EXPECT_EQ(answer("INPUT_JSON"), json_.print_to_string(job_.get()));
  EXPECT_EQ(answer("INPUT_JSON:MODEL"), json_.print_to_string(json_.child_named(job_.get(), "model")));
  EXPECT_EQ(answer("INPUT_JSON:MODEL:FIXED:2"), "\"variety\"");
  // A position may be written as a real number if its value is whole: 2.0 selects element 2, while
  // 1.5 is refused in the next test.
  EXPECT_EQ(answer("INPUT_JSON:MODEL:FIXED:2.0"), "\"variety\"");
  EXPECT_EQ(answer("OPTIONAL:INPUT_JSON:N"), "3");
  EXPECT_EQ(last_error_, "");
}

TEST_F(InputJsonFromTree, PathsThatNameNothing) {
  const char* paths[] = {
      "INPUT_JSON:MODEL:FIXED:3",         // beyond the array
      "INPUT_JSON:MODEL:FIXED:0",         // positions count from 1
      "INPUT_JSON:MODEL:FIXED:SECOND",    // not a number
      "INPUT_JSON:MODEL:FIXED:1.5",       // not a whole number
      "INPUT_JSON:MODEL:RESPONSE:X",      // below a text value
      "INPUT_JSON:N:1",                   // below a number
      "INPUT_JSON:UPPER",                 // members with capitals are out of reach
      "INPUT_JSON:DATASET",
  };
  for (const char* id : paths) {
    EXPECT_EQ(answer(id), std::nullopt) << id;
    EXPECT_EQ(last_error_, "the output information with ID " + std::string(id) + " can not be output via JSON");
    // The prefix turns the same miss into an empty text without a message; no value at all is kept
    // for the error case.
    EXPECT_EQ(answer(std::string("OPTIONAL:") + id), "") << id;
    EXPECT_EQ(last_error_, "") << id;
  }
}

TEST(MotOutputJson, InputJsonIsHandedOnOnlyWithAListOfParts) {
  OUTPUT_TABLE_STORE store;
  ERROR_HANDLER object_eh;
  // The prefix counts as a part of its own, so OPTIONAL:INPUT_JSON gives 2 parts.
  struct {
    const char* id;
    i8 nparts;
    bool optional;
  } cases[] = {{"INPUT_JSON:MODEL:FIXED", 3, false}, {"OPTIONAL:INPUT_JSON", 2, true}};
  for (const auto& c : cases) {
    ERROR_HANDLER eh;
    // Starting from a value shows that the call itself clears the text.
    std::optional<std::string> text = "stale";
    STRING_ARRAY parts;
    MOT_OUTPUT_JSON(eh, c.id, text, store, object_eh, nullptr, &parts);
    EXPECT_EQ(eh.n_messages, 0);
    EXPECT_FALSE(text.has_value());
    ASSERT_EQ(parts.SAT_SIZE(), c.nparts);
    EXPECT_EQ(parts.text(1), c.optional ? "OPTIONAL" : "INPUT_JSON");

    // Without a list (a pedigree-inverse object) the job is no item.
    ERROR_HANDLER e2;
    MOT_OUTPUT_JSON(e2, c.id, text, store, object_eh);
    if (c.optional) {
      EXPECT_EQ(text, "");
      EXPECT_EQ(e2.n_messages, 0);
    } else {
      EXPECT_FALSE(text.has_value());
      ASSERT_EQ(e2.n_messages, 1);
      EXPECT_EQ(e2.message(1).message,
                "the output information with ID " + std::string(c.id) + " can not be output via JSON");
      EXPECT_EQ(e2.message(1).ecode, ehc_invalid_input);
    }
  }
}

TEST(MotOutputJson, BlankIdentifierReturnsNothing) {
  OUTPUT_TABLE_STORE store;
  ERROR_HANDLER object_eh;
  // The lone colon has only blank parts, and is treated like an empty identifier rather than an
  // unknown one.
  for (const char* id : {"", "   ", ":"}) {
    ERROR_HANDLER eh;
    std::optional<std::string> text = "stale";
    MOT_OUTPUT_JSON(eh, id, text, store, object_eh);
    EXPECT_FALSE(text.has_value()) << '"' << id << '"';
    EXPECT_EQ(eh.n_messages, 0);
  }
}

// The job as the host has stored it so far, through the exported calls: a job
// that standardisation refuses reaches the host as that failure, even for an
// optional item.
TEST(InputJsonThroughExports, FailuresOfBuildingTheJobReachTheHost) {
  void* h = nullptr;
  std::int32_t status = -77;
  cmiv_initialise(&status, &h, "MIV", 3);
  ASSERT_EQ(status, 0);
  // The formula ends in a plus with no term after it. Storing the job still succeeds; the failure
  // appears only when output is requested.
  const std::string job = R"({"model": {"response": "yield", "fixed": "a+"}})";
  cmiv_input_info(&status, &h, job.data(), static_cast<std::int32_t>(job.size()));
  ASSERT_EQ(status, 0);

  char buf[4096];
  for (const char* id : {"INPUT_JSON", "OPTIONAL:INPUT_JSON:MODEL"}) {
    std::int32_t length = 100;
    cmiv_output_json(&status, &h, id, static_cast<std::int32_t>(std::strlen(id)), buf, &length);
    EXPECT_EQ(status, 4) << id;
    EXPECT_EQ(length, 100) << id;
    // The length is the room in the buffer on entry, so it is raised from 100 to fit the messages.
    length = sizeof buf;
    cmiv_output_json(&status, &h, "ERROR_INFORMATION", 17, buf, &length);
    EXPECT_NE(std::string(buf).find("incomplete term in the model statement"),
              std::string::npos)
        << buf;
  }
  cmiv_cleanup(&h);
}

}  // namespace
}  // namespace miv
