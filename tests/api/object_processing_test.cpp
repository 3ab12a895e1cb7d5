/*
 * Checks how the job of a MIV object is put together, run and exposed to a host. The first tests
 * build the job tree with MOT_GET_FULL_JSTR from datasets, an options text and stored texts, and
 * compare it as the compact text made by shape(). The next group runs MIV_PROCESS with recording
 * stages in place of the real ones, to see what the driver is handed and when earlier results are
 * dropped. The last group goes through the cmiv_ functions and covers nested calls, a second
 * thread and exceptions. Stages and clock are set globally, not per object, so the fixture must
 * reset them after each test.
 */
#include "api/object_processing.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/handle_record.hpp"
#include "core/text/numeric_helpers.hpp"
#include "mivern_api.h"
#include "output/registry/output_table_store_type.hpp"

namespace miv {
namespace {

// The members of a node as name=value, objects as name{...}, in order.
std::string shape(JSON_CORE& json, JPTR node) {
  // Works by recursion: {"a":1,"b":{"c":2}} becomes a=1,b{c=2}. Array elements have no name, so an
  // array of objects reads as v[{name=y},{name=x}], and a node without members gives an empty
  // text.
  std::string out;
  bool any = false;
  // Children are counted from 1.
  for (JPTR c = json.child_at(node, 1, any); c != nullptr; c = json.next(c)) {
    if (!out.empty()) out += ",";
    out += json.name(c);
    if (json.kind(c) == json_object) {
      out += "{" + shape(json, c) + "}";
    } else if (json.kind(c) == json_array) {
      out += "[" + shape(json, c) + "]";
    } else {
      // Numbers are read as text too, so 1 and "1" look the same in the result; a test that cares
      // about the type must look at the node itself.
      std::string v;
      json.get_string(c, v);
      out += "=" + v;
    }
  }
  return out;
}

// Stores the texts in the given order. Storing does not parse them: blank and even malformed texts
// pass without a message here, and a malformed one is reported only when the job is built.
std::unique_ptr<MIV_OBJECT> new_object(const std::vector<std::string>& stored = {}) {
  ERROR_HANDLER eh;
  auto obj = ALLOCATE_MIV_OBJECT(eh);
  for (const std::string& t : stored) MIV_MT_STORE_JSTR(*obj, eh, t);
  EXPECT_EQ(eh.n_messages, 0);
  return obj;
}

// Messages are counted from 1. The result, such as [first][second], serves mainly as the
// explanation of a failed check.
std::string messages(const ERROR_HANDLER& eh) {
  std::string out;
  for (i8 i = 1; i <= eh.n_messages; ++i) out += "[" + eh.message(i).message + "]";
  return out;
}

// Six values for the 3 observations of 2 variables that add_dataset announces; the three places
// must be changed together.
const wp DATA[6] = {1, 2, 3, 4, 5, 6};

// The name is pasted into the JSON text as it is, so it must not hold quotes or backslashes. A
// failed ASSERT leaves only this helper, not the test that called it.
void add_dataset(MIV_OBJECT& obj, const std::string& name) {
  ERROR_HANDLER eh;
  obj.core_data.user_datasets.UDST_ADD(
      eh, R"({"name":")" + name + R"(","number_of_observations":3,"variables":[{"name":"y"},{"name":"x"}]})", DATA,
      3, 2);
  ASSERT_EQ(eh.n_messages, 0) << messages(eh);
}

// The job tree of the object as shape().
std::string job_shape(MIV_OBJECT& obj, std::optional<std::string_view> options, ERROR_HANDLER& eh) {
  // The order of these two matters: locals are destroyed in reverse, so the tree goes before the
  // JSON_CORE that is used with it.
  JSON_CORE json;
  JSON_OWNED job;
  MOT_GET_FULL_JSTR(obj, eh, json, job, options);
  // Keeps a missing tree apart from a tree without members, which gives an empty text. After an
  // error the tree may still be there, holding what was read before the failure.
  if (!job) return "<no tree>";
  EXPECT_EQ(json.name(job.get()), "TOP_LEVEL");
  EXPECT_EQ(json.kind(job.get()), json_object);
  return shape(json, job.get());
}

TEST(MivProcess, JobTreeHoldsDatasetsThenOptionsTextThenStoredTextsInOrder) {
  // The empty text, the blanks and the {} lie between two real texts, so the exact comparison of
  // the tail below would show anything they added.
  auto obj = new_object({R"({"model":"y ~ x","title":"t1"})", "", "   ", "{}", R"({"predict":"x"})"});
  add_dataset(*obj, "first");
  add_dataset(*obj, "second");
  ERROR_HANDLER eh;
  const std::string got = job_shape(*obj, R"({"na_action":"omit"})", eh);
  EXPECT_EQ(eh.n_messages, 0) << messages(eh);
  // Each dataset member is the stored description: name first.
  EXPECT_EQ(got.substr(0, got.find(",number")), "dataset{name=first");
  EXPECT_NE(got.find("variables[{name=y},{name=x}]"), std::string::npos) << got;
  const std::size_t second = got.find("dataset{name=second");
  ASSERT_NE(second, std::string::npos) << got;
  EXPECT_EQ(got.substr(got.find("na_action")), "na_action=omit,model=y ~ x,title=t1,predict=x");
  EXPECT_LT(second, got.find("na_action"));
}

TEST(MivProcess, EmptySourcesGiveAnEmptyTopLevel) {
  // No options text, an empty one and one of blanks must all behave alike.
  for (std::optional<std::string_view> options :
       {std::optional<std::string_view>(), std::optional<std::string_view>(""),
        std::optional<std::string_view>("    ")}) {
    auto obj = new_object({"", "  ", "{}"});
    ERROR_HANDLER eh;
    EXPECT_EQ(job_shape(*obj, options, eh), "");
    EXPECT_EQ(eh.n_messages, 0) << messages(eh);
  }
}

TEST(MivProcess, SeveralOptionsMembersAreMergedIntoTheLast) {
  // The last options member stays where it is and gains the members of the others, going backwards
  // from the nearest to the first. In the second case {c=3} takes b and a from the text before it,
  // then x from the options text, giving c=3,b=2,a=1,x=0. Options with a capital letter is a
  // different name and keeps its own place.
  struct {
    std::optional<std::string> options_text;
    std::vector<std::string> stored;
    std::string job;
  } cases[] = {
      // The example of two texts: c, then b and a reversed.
      {{}, {R"({"options":{"a":1,"b":2}})", R"({"options":{"c":3}})"}, "options{c=3,b=2,a=1}"},
      // The options text takes part like any text, ahead of the stored ones;
      // the keeper keeps its place among the other members.
      {R"({"options":{"x":0}})",
       {R"({"options":{"a":1,"b":2},"model":"m"})", R"({"Options":{"z":9}})", R"({"options":{"c":3},"title":"t"})"},
       "model=m,Options{z=9},options{c=3,b=2,a=1,x=0},title=t"},
      // Repeated names stay repeated; the standardisation decides.
      {{}, {R"({"options":{"a":1}})", R"({"options":{"a":2}})"}, "options{a=2,a=1}"},
      // A single options member, and one differing only in letter case.
      {{}, {R"({"options":{"a":1},"OPTIONS":{"b":2}})"}, "options{a=1},OPTIONS{b=2}"},
      // Empty members vanish into the keeper.
      {{}, {R"({"options":{}})", R"({"options":{"a":1}})", R"({"options":{}})"}, "options{a=1}"},
  };
  for (const auto& c : cases) {
    auto obj = new_object(c.stored);
    ERROR_HANDLER eh;
    EXPECT_EQ(job_shape(*obj, c.options_text, eh), c.job);
    EXPECT_EQ(eh.n_messages, 0) << messages(eh);
  }
}

TEST(MivProcess, OptionsMembersThatAreNotObjectsAreNotMerged) {
  auto obj = new_object({R"({"options":{"a":1}})", R"({"options":"fast"})"});
  ERROR_HANDLER eh;
  job_shape(*obj, std::nullopt, eh);
  // The check must stop the test here, because message(1) below needs a message to be there.
  ASSERT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(1).message,
            "several options members were supplied and not all of them are JSON objects, so they can not be merged");
  // A single options member of another kind is left to the option readers.
  auto single = new_object({R"({"options":"fast"})"});
  ERROR_HANDLER e2;
  EXPECT_EQ(job_shape(*single, std::nullopt, e2), "options=fast");
  EXPECT_EQ(e2.n_messages, 0);
}

TEST(MivProcess, ParseErrorsNameTheirSource) {
  const std::string good = R"({"title":"ok"})";
  const std::string bad = R"({"title": )";
  struct {
    std::optional<std::string> options_text;
    std::size_t n_stored;
    // Counted from 1, like the number in the expected message, which is why 1 is taken off for the
    // index into stored.
    std::size_t bad_stored;  // 0: none
    std::string name;
  } cases[] = {
      {{}, 3, 3, "3rd stored JSON file"},    {{}, 4, 4, "4th stored JSON file"},
      {{}, 11, 11, "11th stored JSON file"}, {{}, 21, 21, "21th stored JSON file"},
      {{}, 2, 1, "1st stored JSON file"},    {{}, 2, 2, "2nd stored JSON file"},
      {bad, 2, 0, "additional JSON file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> stored(c.n_stored, good);
    if (c.bad_stored > 0) stored[c.bad_stored - 1] = bad;
    auto obj = new_object(stored);
    ERROR_HANDLER eh;
    const std::string got = job_shape(*obj, c.options_text, eh);
    ASSERT_TRUE(eh.terminate);
    // One failure gives three messages in a fixed order: the general line with the error code, the
    // words of the JSON library, and the source. The middle one is only checked for not being
    // empty, since its wording belongs to the library.
    ASSERT_EQ(eh.n_messages, 3) << messages(eh);
    EXPECT_EQ(eh.message(1).message, "the following error was thrown by the JSON library");
    EXPECT_EQ(eh.message(1).ecode, ehc_invalid_json);
    EXPECT_EQ(eh.message(2).etype, ETYPE_CONTINUATION);
    EXPECT_FALSE(eh.message(2).message.empty());
    EXPECT_EQ(eh.message(3).message, "JSON error occurred in the " + c.name);
    EXPECT_EQ(eh.message(3).etype, ETYPE_CONTINUATION);
    // No later source was read.
    const std::size_t before = c.bad_stored > 0 ? c.bad_stored - 1 : 0;
    std::string expected;
    for (std::size_t i = 0; i < before; ++i) expected += std::string(expected.empty() ? "" : ",") + "title=ok";
    EXPECT_EQ(got, expected);
  }
}

TEST(MivProcess, DatasetDescriptionThatDoesNotParseIsNamed) {
  auto obj = new_object();
  add_dataset(*obj, "first");
  add_dataset(*obj, "second");
  // A description is stored as valid JSON; spoil the second one's text.
  const_cast<USER_DATASET&>(obj->core_data.user_datasets.dataset(2)).info.jstr = "{oops";
  ERROR_HANDLER eh;
  job_shape(*obj, std::nullopt, eh);
  ASSERT_TRUE(eh.terminate);
  // The source is named last, after the report of the parser, so the final message is the one to
  // look at.
  EXPECT_EQ(eh.message(eh.n_messages).message, "JSON error occurred in the JSON file for the 2nd dataset");
}

TEST(MivProcess, TextsThatAreNotObjectsAreRefused) {
  // All three are valid JSON and parse, but they have no named members that could join the top
  // level.
  for (const char* text : {"[1,2]", "7", R"("model")"}) {
    auto obj = new_object({R"({"title":"t"})", text});
    ERROR_HANDLER eh;
    job_shape(*obj, std::nullopt, eh);
    ASSERT_TRUE(eh.terminate) << text;
    // rfind with position 0 tests for a prefix only; the kind named at the end differs between the
    // three texts.
    EXPECT_EQ(eh.message(1).message.rfind("a job text must hold a JSON object, this one holds a JSON ", 0), 0u)
        << eh.message(1).message;
    EXPECT_EQ(eh.message(eh.n_messages).message, "JSON error occurred in the 2nd stored JSON file");
  }
}

// ---------------------------------------------------------------------------
// MIV_PROCESS with stages that record what they are handed.

struct DRIVER_CALL {
  // Counted up, while the other fields are overwritten, so after several runs the record describes
  // the latest call.
  int calls = 0;
  std::string job;
  bool renew_known = false;
  // Owned copies: the driver receives most of these as string_view, which need not stay valid
  // after the call.
  std::string file_text, date_text, file_root, source_root, position, part_text, cycle_value;
  i8 version_stamp = 0, part_number = 0, append_part = -1;
  // The start value -1 keeps "the driver was not called" apart from "the store was empty", which
  // is 0.
  i8 tables_when_called = -1, scalars_when_called = -1;
};

class MivProcessStages : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both stages capture this fixture, so they must not stay installed after its end; TearDown
    // takes them out.
    SET_MIV_PROCESS_STAGES({
        .standardise =
            [this](ERROR_HANDLER& eh, COMMUNICATION&, JSON_CORE& json, JPTR job, bool full) {
              ++standardised;
              EXPECT_TRUE(full);
              // Written down as text at once, because the tree is changed between this stage and
              // the driver: API options are moved out of options.
              standardised_job = shape(json, job);
              // An added message is the way a stage reports failure; with this error code
              // processing ends before the driver.
              if (fail_standardise) EHT_ADD_MESSAGE(eh, {.message = "bad model", .ecode = ehc_invalid_input});
            },
        .driver =
            [this](ERROR_HANDLER& eh, COMMUNICATION&, JSON_CORE& json, JPTR job, CORE_DATA&,
                   OUTPUT_TABLE_STORE& store, bool renew_known, std::string_view file_text,
                   std::string_view date_text, std::string& file_root, std::string_view source_root,
                   std::string& position, std::string_view part_text, i8 version_stamp, i8 part_number,
                   i8 append_part, std::string_view cycle_value) {
              DRIVER_CALL& d = driver;
              ++d.calls;
              d.job = shape(json, job);
              d.renew_known = renew_known;
              d.file_text = file_text;
              d.date_text = date_text;
              d.file_root = file_root;
              d.source_root = source_root;
              d.position = position;
              d.part_text = part_text;
              d.version_stamp = version_stamp;
              d.part_number = part_number;
              d.append_part = append_part;
              d.cycle_value = cycle_value;
              // The counts are taken before driver_action may add results, so they show the store
              // as processing left it for the driver.
              d.tables_when_called = store.ntables;
              d.scalars_when_called = store.nscalars;
              // Runs last, so the record is complete even when the action throws.
              if (driver_action) driver_action(eh, store);
            },
    });
  }
  void TearDown() override {
    SET_MIV_PROCESS_STAGES({});
    // The clock is reset for every test, since a fixed time set by one would otherwise remain for
    // those after it.
    SET_DATE_TIME_SOURCE({});
  }

  int standardised = 0;
  std::string standardised_job;
  bool fail_standardise = false;
  DRIVER_CALL driver;
  std::function<void(ERROR_HANDLER&, OUTPUT_TABLE_STORE&)> driver_action;
};

// Leaves one scalar as the result of an earlier run, so a test can see whether and when processing
// clears the store.
void save_old_result(MIV_OBJECT& obj) {
  ERROR_HANDLER eh;
  OTST_SAVE_SCALAR_INTEGER(obj.output_store, eh, "SCALAR_OLD", 7);
  ASSERT_EQ(obj.output_store.nscalars, 1);
}

TEST_F(MivProcessStages, DriverGetsTheStandardisedJobAndTheArgumentsOfOneRun) {
  // A fixed time makes the date text predictable: day 5, month 3 and second 9 must come out as 05,
  // Mar and 09.
  SET_DATE_TIME_SOURCE([] { return LOCAL_DATE_TIME{2024, 3, 5, 14, 7, 9, 123}; });
  auto obj = new_object({R"({"model":"y ~ x","api_options":{"tmp_file_root":"run7"}})"});
  save_old_result(*obj);
  ERROR_HANDLER eh;
  // debug_level is an API option and maxit is not, so the two must part: the first ends up in
  // api_options, the second stays under options.
  MIV_PROCESS(eh, *obj, R"({"options":{"debug_level":3,"maxit":5}})");
  EXPECT_EQ(eh.n_messages, 0) << messages(eh);
  EXPECT_EQ(standardised, 1);
  EXPECT_EQ(standardised_job, "options{debug_level=3,maxit=5},model=y ~ x,api_options{tmp_file_root=run7}");
  ASSERT_EQ(driver.calls, 1);
  // The API option under "options" was moved into api_options and read.
  EXPECT_EQ(driver.job, "options{maxit=5},model=y ~ x,api_options{tmp_file_root=run7,debug_level=3}");
  EXPECT_EQ(obj->options.debug_level, 3);
  EXPECT_EQ(obj->options.tmp_file_root, "run7");
  // The earlier results were gone before the driver ran.
  EXPECT_EQ(driver.scalars_when_called, 0);
  EXPECT_EQ(driver.tables_when_called, 0);
  EXPECT_TRUE(driver.renew_known);
  EXPECT_EQ(driver.file_text, "");
  EXPECT_EQ(driver.date_text, "05 Mar 2024 14:07:09.123");
  EXPECT_EQ(driver.file_root, "run7");
  EXPECT_EQ(driver.source_root, "run7");
  EXPECT_EQ(driver.position, "ASIS");
  EXPECT_EQ(driver.part_text, "XXXX");
  EXPECT_EQ(driver.version_stamp, 420);
  EXPECT_EQ(driver.part_number, 1);
  // The first cycle of a cross-validation is told that the cycles of its
  // other folds may follow.
  EXPECT_EQ(driver.append_part, KCV_CYCLES_FOLLOW);
  EXPECT_EQ(driver.cycle_value, "");
}

TEST_F(MivProcessStages, EarlierResultsSurviveAFailureBeforeTheDriver) {
  struct {
    std::vector<std::string> stored;
    bool fail_standardise;
    std::string last_message;
    int standardised;
  } cases[] = {
      {{"{}", "{}", "{bad"}, false, "JSON error occurred in the 3rd stored JSON file", 0},
      {{R"({"model":"m"})"}, true, "bad model", 1},
      // The API options are read after the standardisation.
      {{R"({"api_options":{"debug_level":"lots"}})"}, false, "", 1},
  };
  for (const auto& c : cases) {
    auto obj = new_object(c.stored);
    save_old_result(*obj);
    // Reset by hand, as the cases share one fixture. driver.calls needs no reset because it must
    // stay 0 through all of them.
    standardised = 0;
    fail_standardise = c.fail_standardise;
    ERROR_HANDLER eh;
    MIV_PROCESS(eh, *obj, "");
    EXPECT_TRUE(eh.terminate);
    // An empty last_message means that the case only asks for a failure and leaves the wording
    // open.
    if (!c.last_message.empty()) {
      EXPECT_EQ(eh.message(eh.n_messages).message, c.last_message);
    }
    EXPECT_EQ(standardised, c.standardised);
    EXPECT_EQ(driver.calls, 0);
    // Still found in place 1, as the only scalar that was saved.
    EXPECT_EQ(OTST_FIND_SCALAR(obj->output_store, "SCALAR_OLD"), 1);
  }
}

TEST_F(MivProcessStages, ASecondProcessRebuildsFromTheStoredTextsWithTheNewOptionsText) {
  auto obj = new_object({R"({"model":"m"})"});
  // Each run leaves one scalar, so a store that was not cleared would show 1 instead of 0 when the
  // second run reaches the driver.
  driver_action = [](ERROR_HANDLER& eh, OUTPUT_TABLE_STORE& store) {
    OTST_SAVE_SCALAR_INTEGER(store, eh, "SCALAR_RUN", 1);
  };
  ERROR_HANDLER e1;
  MIV_PROCESS(e1, *obj, R"({"title":"first"})");
  EXPECT_EQ(driver.job, "title=first,model=m");
  ERROR_HANDLER e2;
  MIV_PROCESS(e2, *obj, R"({"wald":"yes"})");
  // The title came with the options text of the first run and is gone; the model comes from a
  // stored text and is used again.
  EXPECT_EQ(driver.job, "wald=yes,model=m");
  EXPECT_EQ(driver.calls, 2);
  // The second run started from an empty store and left its own result.
  EXPECT_EQ(driver.scalars_when_called, 0);
  // One scalar and not two: the result of the first run was replaced, not added to.
  EXPECT_EQ(obj->output_store.nscalars, 1);
  EXPECT_EQ(e1.n_messages + e2.n_messages, 0);
}

// The exported frame around processing: a call made from inside processing
// (as a monitor callback would make it) is refused, and exceptions become
// messages and a status.
class ExportFrame : public MivProcessStages {
 protected:
  void SetUp() override {
    // The stages are installed first, so they are in place for every call made through the handle.
    MivProcessStages::SetUp();
    std::int32_t st = -77;
    cmiv_initialise(&st, &handle, "MIV", 3);
    ASSERT_EQ(st, 0);
    // Borrowed from the record behind the handle, which owns the object; it must not be used after
    // cmiv_cleanup.
    obj = VALIDATE_HANDLE(handle).record->miv.get();
  }
  void TearDown() override {
    cmiv_cleanup(&handle);
    MivProcessStages::TearDown();
  }
  // Runs the object with an empty options text. The start value -77 is returned if the call does
  // not write a status.
  std::int32_t process() {
    std::int32_t st = -77;
    cmiv_process(&st, &handle, "", 0);
    return st;
  }
  void* handle = nullptr;
  MIV_OBJECT* obj = nullptr;
};

TEST_F(ExportFrame, NestedCallsAreRefused) {
  std::int32_t nested_status = -77;
  // Starts at 99, so the 0 expected later proves that the refused call set the length.
  std::int32_t nested_length = 99;
  void* nested_handle = nullptr;
  driver_action = [&](ERROR_HANDLER&, OUTPUT_TABLE_STORE&) {
    char buf[64];
    cmiv_check(&nested_status, &handle, buf, &nested_length);
    std::int32_t st = -77;
    cmiv_initialise(&st, &nested_handle, "MIV", 3);
    EXPECT_EQ(st, 999);
  };
  ::testing::internal::CaptureStderr();
  // The outer call still succeeds: a refused nested call does not spoil the run it was made from.
  EXPECT_EQ(process(), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(nested_status, 999);
  EXPECT_EQ(nested_length, 0);
  EXPECT_EQ(nested_handle, nullptr);
  EXPECT_NE(err.find("cmiv_check was called while another call of the library was running"), std::string::npos)
      << err;
  EXPECT_NE(err.find("cmiv_initialise was called"), std::string::npos) << err;
  // The refused calls left the library usable.
  std::int32_t st = -77;
  std::int32_t len = 0;
  cmiv_check(&st, &handle, nullptr, &len);
  EXPECT_EQ(st, 0);
}

// A release asked for from inside processing is refused like every other
// nested call, and says so: the host must not believe its handle released.
TEST_F(ExportFrame, NestedCleanupIsRefusedAndReported) {
  // The cleanup gets a copy, so the fixture's handle stays at hand for the comparison and for the
  // release in TearDown.
  void* copy = nullptr;
  driver_action = [&](ERROR_HANDLER&, OUTPUT_TABLE_STORE&) {
    copy = handle;
    cmiv_cleanup(&copy);
  };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(process(), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(copy, handle);
  EXPECT_EQ(VALIDATE_HANDLE(handle).code, handle_for_miv_object);
  EXPECT_NE(err.find("cmiv_cleanup was called while another call of the library was running"), std::string::npos)
      << err;
}

// A call from another thread waits for the running call before it touches
// any of its arguments.
TEST_F(ExportFrame, AWaitingCallLeavesItsArgumentsAlone) {
  std::int32_t other_status = -77;
  std::int32_t other_length = 99;
  // Declared outside the action because the thread outlives it. It can be joined only after
  // process() has returned: a join inside the driver would wait for a call that is itself waiting
  // for the driver to end.
  std::thread other;
  std::int32_t length_while_waiting = 0;
  driver_action = [&](ERROR_HANDLER&, OUTPUT_TABLE_STORE&) {
    other = std::thread([&] { cmiv_check(&other_status, &handle, nullptr, &other_length); });
    // Gives the other thread time to start its call and reach the point where it waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    length_while_waiting = std::atomic_ref<std::int32_t>(other_length).load();
  };
  EXPECT_EQ(process(), 0);
  other.join();
  // The length was still 99 during the run and becomes 0 only after it, once the waiting call gets
  // its turn.
  EXPECT_EQ(length_while_waiting, 99);
  EXPECT_EQ(other_status, 0);
  EXPECT_EQ(other_length, 0);
}

TEST_F(ExportFrame, ExceptionsBecomeMessagesAndAStatus) {
  struct {
    // Memory failure has its own status 4. Other exceptions give 999, with the text of what() if
    // they derive from std::exception; a thrown int has none, so the message ends without a
    // detail.
    std::function<void()> thrower;
    std::int32_t status;
    std::string message;
  } cases[] = {
      {[] { throw std::bad_alloc(); }, 4, "Memory allocation failure"},
      {[] { throw std::runtime_error("boom"); }, 999, "unexpected internal failure: boom"},
      {[] { throw 42; }, 999, "unexpected internal failure"},
  };
  for (const auto& c : cases) {
    // The action refers to the current case, so it must be replaced before anything is processed
    // after this loop.
    driver_action = [&](ERROR_HANDLER&, OUTPUT_TABLE_STORE&) { c.thrower(); };
    EXPECT_EQ(process(), c.status) << c.message;
    // The message reached the object, so the host can read it.
    ASSERT_GE(obj->error_handler.n_messages, 1);
    // Expecting the text in first place in each round also shows that no message of the round
    // before is left in front of it.
    EXPECT_EQ(obj->error_handler.message(1).message, c.message);
  }
}

TEST_F(ExportFrame, WithoutStagesProcessingSaysWhatIsMissing) {
  // Takes out the recording stages of the fixture, so processing falls back on its own.
  SET_MIV_PROCESS_STAGES({});
  // The job is standardised; the preprocessing then stops it: it has no
  // data.
  const std::string job = R"({"model": {"fixed": "x"}})";
  std::int32_t st = -77;
  cmiv_input_info(&st, &handle, job.data(), static_cast<std::int32_t>(job.size()));
  ASSERT_EQ(st, 0);
  EXPECT_EQ(process(), 4);
  EXPECT_EQ(obj->error_handler.message(1).message, "missing key TOP_LEVEL.dataset");
  // A job the standardisation refuses stops there.
  EHT_CLEAR_MESSAGES(obj->error_handler);
  // Only the driver is replaced; the standardisation stays the built-in one. The generic lambda
  // takes whatever arguments the driver gets and fails the test if it is reached at all.
  SET_MIV_PROCESS_STAGES({.driver = [](auto&&...) { ADD_FAILURE() << "the driver was reached"; }});
  const std::string second = R"({"model": {"random": "a+"}})";
  cmiv_input_info(&st, &handle, second.data(), static_cast<std::int32_t>(second.size()));
  EXPECT_EQ(process(), 4);
  SET_MIV_PROCESS_STAGES({});
}

}  // namespace
}  // namespace miv
