// The input exports seen from inside: what the objects hold afterwards and
// the exact messages their error handlers keep.
#include "api/input_calls.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/handle_record.hpp"
#include "api/object_type.hpp"
#include "mivern_api.h"
#include "relmat/pedigree/pedigree_inverse_object.hpp"

namespace miv {
namespace {

// Its address is what matters here: the registration test compares it with the pointer the object
// keeps, so it needs no more than a valid signature.
void monitor(int32_t* code, const char*, int32_t) { *code = 0; }

// One object behind a handle, released at the end.
struct Handle {
  // Filled by cmiv_initialise through its address. Pass a Handle by reference, since a copy would
  // hold the same pointer and release the object a second time.
  void* h = nullptr;
  // The status starts at -77, so a call that never wrote to it could not pass for success. A
  // failed check here is recorded but does not stop the test that is constructing the handle.
  explicit Handle(const char* word) {
    std::int32_t status = -77;
    cmiv_initialise(&status, &h, word, static_cast<std::int32_t>(std::string(word).size()));
    EXPECT_EQ(status, 0);
  }
  ~Handle() { cmiv_cleanup(&h); }
  // Looks the record up afresh through the handle. Valid only for a handle opened with "MIV", as
  // the pointer is dereferenced unchecked; the reference lasts no longer than this Handle.
  MIV_OBJECT& miv() const { return *VALIDATE_HANDLE(h).record->miv; }
  // The counterpart for a handle opened with "AINV", under the same precondition.
  AINV_OBJECT& ainv() const { return *VALIDATE_HANDLE(h).record->ainv; }
};

// The length comes from the view, not from a search for a terminator, so a text with a NUL inside
// reaches the export at its full length.
std::int32_t input_info(Handle& o, std::string_view text) {
  std::int32_t status = -77;
  cmiv_input_info(&status, &o.h, text.data(), static_cast<std::int32_t>(text.size()));
  return status;
}

// Stored texts are numbered from 1 to n_stored_jstr. Each is copied into its own string, so the
// result can be compared as a whole, order included.
std::vector<std::string> stored(const MIV_OBJECT& m) {
  std::vector<std::string> out;
  for (i8 i = 1; i <= m.n_stored_jstr; ++i) out.emplace_back(m.stored_jstr.text(i));
  return out;
}

TEST(InputCalls, ModelObjectKeepsEveryTextInOrder) {
  Handle o("MIV");
  EXPECT_EQ(input_info(o, R"({"model": "y ~ x"})"), 0);
  // The length 20 is 11 characters, the NUL and 8 more. It must be given, because a view built
  // from the literal alone would already end at the NUL and the export's own cut would go
  // untested.
  EXPECT_EQ(input_info(o, std::string_view("{\"data\": 1}\0{\"x\": 2}", 20)), 0);
  EXPECT_EQ(stored(o.miv()), (std::vector<std::string>{R"({"model": "y ~ x"})", R"({"data": 1})"}));
  EXPECT_EQ(o.miv().error_handler.n_messages, 0);
}

TEST(InputCalls, ModelObjectApiOptions) {
  Handle o("MIV");
  // Moved out of the job options: the stored text is the rewritten one.
  EXPECT_EQ(input_info(o, R"({"options": {"tmp_file_root": "run1", "maxit": 5}})"), 0);
  // The option takes effect during the call itself, while maxit, which is no API option, has to
  // survive in the stored text checked below.
  EXPECT_EQ(o.miv().options.tmp_file_root, "run1");
  ASSERT_EQ(o.miv().n_stored_jstr, 1);
  const std::string text(o.miv().stored_jstr.text(1));
  EXPECT_NE(text.find("api_options"), std::string::npos) << text;
  EXPECT_NE(text.find("maxit"), std::string::npos) << text;

  // Options in error: the text is not stored and the status carries the error.
  const std::int32_t status = input_info(o, R"({"api_options": {"debug_level": "lots"}})");
  EXPECT_EQ(status, 4);
  // The count is still 1 from the accepted text, which shows that the refused one was not
  // appended.
  EXPECT_EQ(o.miv().n_stored_jstr, 1);
  const ERROR_HANDLER& eh = o.miv().error_handler;
  ASSERT_GE(eh.n_messages, 1);
  EXPECT_NE(eh.message(1).message.find("invalid value supplied, was expecting an integer scalar"),
            std::string::npos);

  // Text that does not parse is the JSON library's error; nothing stored.
  EXPECT_EQ(input_info(o, "{not json"), 4);
  EXPECT_EQ(o.miv().n_stored_jstr, 1);
  EXPECT_EQ(o.miv().error_handler.message(1).message, "the following error was thrown by the JSON library");
}

TEST(InputCalls, InputJsonSwitchPrintsTheTextOfTheSameCall) {
  Handle o("MIV");
  // The switch arrives inside the text it is meant to print, so the options have to be applied
  // before the decision to print is made.
  const std::string text = R"({"api_options": {"debug_level": 16}, "model": "y ~ 1"})";
  // Each capture must be ended by GetCapturedStdout before the next one starts, as GoogleTest
  // allows one stdout capture at a time.
  testing::internal::CaptureStdout();
  EXPECT_EQ(input_info(o, text), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(text), std::string::npos) << out;

  // Printed in its rewritten form, and also when the call failed.
  testing::internal::CaptureStdout();
  // The level is already 16 from the first call. Only the option's name is searched for below,
  // because the rewritten text need not match the input character by character.
  EXPECT_EQ(input_info(o, R"({"options": {"debug_level": 16, "clean_up_sa_files": "x"}})"), 4);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("clean_up_sa_files"), std::string::npos) << out;

  // The description of a dataset too.
  const double data[2] = {1.0, 2.0};
  const std::string d = R"({"name": "y", "number_of_observations": 2, "number_of_variables": 1})";
  std::int32_t status = -77;
  testing::internal::CaptureStdout();
  cmiv_input_real_2d(&status, &o.h, d.data(), static_cast<std::int32_t>(d.size()), data, 2, 1);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find(d), std::string::npos) << out;

  // Switched off again: nothing printed.
  testing::internal::CaptureStdout();
  // Level 0 is applied before the printing step, so even the text that switches printing off is
  // not shown.
  EXPECT_EQ(input_info(o, R"({"api_options": {"debug_level": 0}})"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Texts refused whole: nested deeper than the parser accepts, or not UTF-8.
// The call stops with the parser's reason under the JSON-library error, and
// the object keeps the texts and datasets it held.
TEST(InputCalls, TextsRefusedWholeLeaveTheObjectAsItWas) {
  // 20000 nested arrays inside an object, far beyond the 1000 levels named in the expected reason.
  const std::string deep = "{\"a\": " + std::string(20000, '[') + std::string(20000, ']') + "}";
  const std::string description = R"({"name": "y", "number_of_observations": 2, "number_of_variables": 1})";
  const double data[2] = {1.0, 2.0};
  struct {
    const char* what;
    bool dataset;  // the text is a dataset description
    std::string text;
    const char* reason;
  } const cases[] = {
      {"deep job text", false, deep, "The text nests arrays and objects deeper than 1000 levels"},
      {"deep description", true, R"({"dataset": {"name": "y", "x": )" + deep + "}}",
       "The text nests arrays and objects deeper than 1000 levels"},
      {"option value not UTF-8", false, "{\"options\": {\"tmp_file_root\": \"r\xE9sultat\"}}",
       "The text is not valid UTF-8."},
      {"variable name not UTF-8", true,
       "{\"name\": \"y\", \"number_of_observations\": 2, \"variables\": [{\"name\": \"\xFF\"}]}",
       "The text is not valid UTF-8."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new object for each case, so the counts of texts, datasets and messages below start from
    // the same state.
    Handle o("MIV");
    ASSERT_EQ(input_info(o, R"({"model": "y ~ 1"})"), 0);
    std::int32_t status = -77;
    // One text and one dataset are stored first; without them the checks that earlier input
    // survives a refusal would have nothing to look at.
    cmiv_input_real_2d(&status, &o.h, description.data(), static_cast<std::int32_t>(description.size()), data, 2, 1);
    ASSERT_EQ(status, 0);

    if (c.dataset)
      cmiv_input_real_2d(&status, &o.h, c.text.data(), static_cast<std::int32_t>(c.text.size()), data, 2, 1);
    else
      status = input_info(o, c.text);
    EXPECT_EQ(status, 4);
    const ERROR_HANDLER& eh = o.miv().error_handler;
    ASSERT_EQ(eh.n_messages, 2);
    EXPECT_EQ(eh.message(1).message, "the following error was thrown by the JSON library");
    // rfind with position 0 matches only at the start, so the parser may add details after the
    // reason.
    EXPECT_EQ(eh.message(2).message.rfind(c.reason, 0), 0u) << eh.message(2).message;
    EXPECT_EQ(stored(o.miv()), (std::vector<std::string>{R"({"model": "y ~ 1"})"}));
    // A dataset whose description was refused stays, without data.
    const USER_DATASET_STORE& datasets = o.miv().core_data.user_datasets;
    // A refused description still takes a place in the store: 2 datasets after a dataset case, 1
    // after a job text.
    ASSERT_EQ(datasets.UDST_NUMBER_OF_DATASETS(), c.dataset ? 2 : 1);
    // Compares addresses, not values: the first dataset must still point at the caller's array.
    EXPECT_EQ(datasets.dataset(1).data, data);
    if (c.dataset) {
      EXPECT_EQ(datasets.dataset(2).data, nullptr);
    }
    // Compared with a default-constructed set of options, so an option from a refused text must
    // not have been applied in part.
    EXPECT_EQ(o.miv().options.tmp_file_root, MIV_OPTIONS{}.tmp_file_root);
  }
}

TEST(InputCalls, PedigreeObjectKeepsTheLastText) {
  Handle o("AINV");
  EXPECT_EQ(input_info(o, R"({"pedigree": "first"})"), 0);
  EXPECT_EQ(input_info(o, R"({"pedigree": "second one"})"), 0);
  // Stops the test when no text is held, since the next line dereferences the optional.
  ASSERT_TRUE(o.ainv().pedigree_jstr.has_value());
  EXPECT_EQ(*o.ainv().pedigree_jstr, R"({"pedigree": "second one"})");
}

TEST(InputCalls, RealMatrices) {
  Handle o("MIV");
  const USER_DATASET_STORE& store = o.miv().core_data.user_datasets;
  // 30 values are exactly the 10 x 3 matrix described below, where the 3 comes from the length of
  // the variables list.
  const std::vector<double> m(30, 1.5);
  const std::string d = R"({"name": "trial", "number_of_observations": 10, "variables": [{"name": "a"}, {"name": "b"}, {"name": "c"}]})";
  // Every call uses the same description, so only the pointer and the two sizes decide between
  // acceptance and refusal.
  auto add = [&](const double* data, std::int32_t rows, std::int32_t cols) {
    std::int32_t status = -77;
    cmiv_input_real_2d(&status, &o.h, d.data(), static_cast<std::int32_t>(d.size()), data, rows, cols);
    return status;
  };
  EXPECT_EQ(add(m.data(), 10, 3), 0);
  ASSERT_EQ(store.UDST_NUMBER_OF_DATASETS(), 1);
  EXPECT_EQ(store.dataset(1).data, m.data());  // held by reference

  struct {
    const double* data;
    std::int32_t rows, cols;
    const char* text;
  } refused[] = {
      {m.data(), 10, 2, "supplied data is too small, it is (10 x 2), was expecting at least (10 x 3)"},
      {nullptr, 10, 3, "no data supplied, the address of the matrix is null"},
      {m.data(), -10, 3, "invalid size of the supplied data (-10 x 3), the numbers of rows and columns must be >= 1"},
      {m.data(), 10, 0, "invalid size of the supplied data (10 x 0), the numbers of rows and columns must be >= 1"},
  };
  // Starts at the one accepted dataset. Each refusal adds an entry without data, so the count runs
  // 2, 3, 4, 5 and n is also the index of the newest entry.
  i8 n = 1;
  for (const auto& c : refused) {
    EXPECT_EQ(add(c.data, c.rows, c.cols), 4) << c.text;
    // The increment has to come before has_data is asked, or the check would look at the previous
    // dataset.
    EXPECT_EQ(store.UDST_NUMBER_OF_DATASETS(), ++n);
    EXPECT_FALSE(store.dataset(n).has_data());
    // Message 1 is that of the latest call, so the messages of the refusal before it have been
    // replaced.
    EXPECT_EQ(o.miv().error_handler.message(1).message, c.text);
  }
}

TEST(InputCalls, PedigreeObjectRefusesMatricesAndFunctions) {
  Handle o("AINV");
  const double x = 1.0;
  std::int32_t status = -77;
  cmiv_input_real_2d(&status, &o.h, "{}", 2, &x, 1, 1);
  EXPECT_EQ(status, 999);
  EXPECT_EQ(o.ainv().error_handler.message(1).message, "an ainv object does not take any 2D reall arrays");

  cmiv_register_function(&status, &o.h, monitor, "MONITOR_FUNCTION", 16);
  EXPECT_EQ(status, 4);
  // Exactly one message: the one from the matrix call above is gone.
  ASSERT_EQ(o.ainv().error_handler.n_messages, 1);
  EXPECT_EQ(o.ainv().error_handler.message(1).message,
            "it is not valid to register a function to a handle holding an ainv object");
  EXPECT_EQ(o.ainv().error_handler.message(1).etype, 4);
  EXPECT_TRUE(o.ainv().error_handler.terminate);
}

TEST(InputCalls, RegisterFunction) {
  Handle o("MIV");
  std::int32_t status = -77;
  cmiv_register_function(&status, &o.h, monitor, "monitor_function", 16);
  EXPECT_EQ(status, 0);
  // The name was given in small letters, so the comparison ignores case; 16 is its length without
  // a terminator.
  EXPECT_EQ(o.miv().communication.MONFN, &monitor);

  cmiv_register_function(&status, &o.h, monitor, "Monitor", 7);
  EXPECT_EQ(status, 4);
  EXPECT_EQ(o.miv().error_handler.message(1).message, "MONITOR is an unknown function type");
  // A refused registration leaves the earlier callback in place.
  EXPECT_EQ(o.miv().communication.MONFN, &monitor);

  // A null function under the valid name is accepted and removes the callback.
  cmiv_register_function(&status, &o.h, nullptr, "MONITOR_FUNCTION", 16);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(o.miv().communication.MONFN, nullptr);
}

// Handles that lead to no object the calls serve: status 1, nothing kept.
TEST(InputCalls, HandlesNotServed) {
  Handle info("GENERAL_INFO");
  void* null_handle = nullptr;
  const double x = 1.0;
  // Three ways to lead nowhere: an object of a kind not served, a null handle, and a null address
  // of a handle. The cast gives the list a single element type.
  for (void** h : {&info.h, &null_handle, static_cast<void**>(nullptr)}) {
    std::int32_t status = -77;
    cmiv_input_info(&status, h, "{}", 2);
    EXPECT_EQ(status, 1);
    // Reset before each call, so that a 1 left by the previous call cannot satisfy the next check.
    status = -77;
    cmiv_input_real_2d(&status, h, "{}", 2, &x, 1, 1);
    EXPECT_EQ(status, 1);
    status = -77;
    cmiv_register_function(&status, h, monitor, "MONITOR_FUNCTION", 16);
    EXPECT_EQ(status, 1);
  }
  const auto* record = VALIDATE_HANDLE(info.h).record;
  EXPECT_EQ(record->info->error_handler.n_messages, 0);
  // A null status pointer is tolerated.
  cmiv_input_info(nullptr, &null_handle, "{}", 2);
}

// The dispatchers guard against pointers and kinds the exports never pass.
TEST(InputCalls, DispatchersRefuseMissingObjectsAndUnknownKinds) {
  std::string text = "{}";
  struct {
    i8 kind;
    const char* message;
  } cases[] = {
      {handle_for_miv_object, "unassociated pointer has been supplied for an miv object"},
      {handle_for_ainv_object, "unassociated pointer has been supplied for an ainv object"},
      {handle_for_general_info_object, "unknown pointer type, type = 999"},
  };
  for (const auto& c : cases) {
    // One handler for each dispatcher, so that each can be held to exactly one message.
    ERROR_HANDLER e1, e2, e3;
    // Both object pointers are null; the kind alone decides which of them is reported as missing,
    // or that the kind itself is unknown.
    XXX_INPUT_INFO(c.kind, nullptr, nullptr, e1, text);
    XXX_INPUT_REAL_2D(c.kind, nullptr, nullptr, e2, text, nullptr, 1, 1);
    XXX_REGISTER_FUNCTION(c.kind, nullptr, nullptr, e3, monitor, "MONITOR_FUNCTION");
    for (const ERROR_HANDLER* eh : {&e1, &e2, &e3}) {
      ASSERT_EQ(eh->n_messages, 1);
      EXPECT_EQ(eh->message(1).message, c.message);
      // This 999 is the error type, expected in all three cases; the 999 in the last message is
      // the kind that was passed.
      EXPECT_EQ(eh->message(1).etype, 999);
      EXPECT_EQ(eh->stack.size, 0) << "routine names popped";
    }
  }
}

}  // namespace
}  // namespace miv
