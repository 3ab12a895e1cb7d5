#include "api/object_type.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "json/json_errors.hpp"

namespace miv {
namespace {

void test_monitor(std::int32_t* /*code*/, const char* /*text*/, std::int32_t /*length*/) {}

std::unique_ptr<MIV_OBJECT> new_object() {
  ERROR_HANDLER eh;
  auto obj = ALLOCATE_MIV_OBJECT(eh);
  EXPECT_EQ(eh.n_messages, 0);
  return obj;
}

void expect_default_options(const MIV_OPTIONS& o) {
  EXPECT_TRUE(o.clean_up_sa_files);
  EXPECT_EQ(o.debug_level, 0);
  EXPECT_EQ(o.tmp_file_root, "TEMP_SOMETHING");
  EXPECT_FALSE(o.output_to_file);
}

std::vector<std::string> stored_texts(const MIV_OBJECT& obj) {
  std::vector<std::string> out;
  for (i8 i = 1; i <= obj.n_stored_jstr; ++i) out.emplace_back(obj.stored_jstr.text(i));
  return out;
}

// The members of a parsed text as name=value pairs, in order, with nested
// objects written as name{...}.
std::string shape(JSON_CORE& json, JPTR node) {
  std::string out;
  bool any = false;
  for (JPTR c = json.child_at(node, 1, any); c != nullptr; c = json.next(c)) {
    if (!out.empty()) out += ",";
    out += json.name(c);
    if (json.kind(c) == json_object) {
      out += "{" + shape(json, c) + "}";
    } else {
      std::string v;
      json.get_string(c, v);
      out += "=" + v;
    }
  }
  return out;
}

std::string shape_of_text(const std::string& text) {
  JSON_CORE json;
  JSON_OWNED root = json.parse(text);
  EXPECT_FALSE(json.failed()) << json.error_message();
  return shape(json, root.get());
}

TEST(MivObject, NewObjectHasItsDefaults) {
  auto obj = new_object();
  ASSERT_NE(obj, nullptr);
  expect_default_options(obj->options);
  EXPECT_EQ(obj->error_handler.n_messages, 0);
  EXPECT_EQ(obj->n_stored_jstr, 0);
  EXPECT_EQ(obj->stored_jstr.SAT_SIZE(), 0);
  EXPECT_FALSE(obj->communication.SA_LIKE);
  EXPECT_FALSE(obj->communication.OUTPUT_TO_FILE);
  EXPECT_EQ(obj->communication.INTERACTION_SYMBOL, ":");
  EXPECT_EQ(obj->communication.ADD_TERM_SYMBOL, "+");
  EXPECT_EQ(obj->communication.MONFN, nullptr);
  // The core data as its full set-up leaves it, under the API interface.
  EXPECT_EQ(obj->core_data.interface_kind(), INTERFACE_KIND_API);
  EXPECT_EQ(obj->core_data.MAXIT(), -999);
  EXPECT_EQ(obj->core_data.NTHREADS(), 16);
  EXPECT_EQ(obj->core_data.preset_text(), "1.0");
  EXPECT_EQ(obj->core_data.user_datasets.UDST_NUMBER_OF_DATASETS(), 0);
  EXPECT_EQ(obj->output_store.ntables, 0);
  EXPECT_EQ(obj->output_store.nscalars, 0);
}

TEST(MivObject, FailedAllocationGivesNoObject) {
  ERROR_HANDLER eh;
  EHT_PUSH_ROUTINE(eh, "CALLER");  // the handler's own storage is in place
  inject_allocation_failure(1);
  auto obj = ALLOCATE_MIV_OBJECT(eh);
  inject_allocation_failure(0);
  EXPECT_EQ(obj, nullptr);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
  EXPECT_EQ(eh.message(1).message.rfind("Memory allocation failure", 0), 0u);
  EXPECT_EQ(eh.message(1).routine, "ALLOCATE_MIV_OBJECT");
  EXPECT_TRUE(eh.terminate);
}

TEST(MivObject, StoredTextsKeepOrderBytesAndCapacity) {
  auto obj = new_object();
  const std::vector<std::string> texts = {
      R"({"model": "y ~ x"})", "", "  {\"a\": 1}   ", std::string("x\0y", 3), "{}", "sixth", "seventh  "};
  const i8 capacity_after[] = {5, 5, 5, 5, 5, 6, 7};
  ERROR_HANDLER eh;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    MIV_MT_STORE_JSTR(*obj, eh, texts[i]);
    EXPECT_EQ(obj->n_stored_jstr, static_cast<i8>(i + 1));
    EXPECT_EQ(obj->stored_jstr.SAT_SIZE(), capacity_after[i]) << "after store " << i + 1;
  }
  EXPECT_EQ(eh.n_messages, 0);
  EXPECT_EQ(stored_texts(*obj), texts);
  EXPECT_TRUE(obj->stored_jstr.is_set(2));  // the empty text is an element of length 0
}

TEST(MivObject, TextThatCannotBeStoredLeavesTheList) {
  auto obj = new_object();
  ERROR_HANDLER eh;
  for (int i = 0; i < 5; ++i) MIV_MT_STORE_JSTR(*obj, eh, "t" + std::to_string(i + 1));
  inject_allocation_failure(1);
  MIV_MT_STORE_JSTR(*obj, eh, "sixth");
  inject_allocation_failure(0);
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(eh.n_messages).ecode, ehc_alloc_fail);
  EXPECT_EQ(obj->n_stored_jstr, 5);
  EXPECT_EQ(obj->stored_jstr.SAT_SIZE(), 5);
  EXPECT_EQ(stored_texts(*obj), (std::vector<std::string>{"t1", "t2", "t3", "t4", "t5"}));
}

// An object with two texts, options, a callback, a message, a dataset and a
// result, to see what each emptying operation keeps.
std::unique_ptr<MIV_OBJECT> filled_object() {
  auto obj = new_object();
  ERROR_HANDLER eh;
  MIV_MT_STORE_JSTR(*obj, eh, "{}");
  MIV_MT_STORE_JSTR(*obj, eh, "{\"b\": 2}");
  obj->options.debug_level = 16;
  MOT_REGISTER_FUNCTION(*obj, eh, test_monitor, "MONITOR_FUNCTION");
  OTST_SAVE_SCALAR_INTEGER(obj->output_store, eh, "SCALAR_N", 3);
  EXPECT_EQ(eh.n_messages, 0);
  ERROR_HANDLER refused;  // a refused dataset is still one of the store's
  obj->core_data.user_datasets.UDST_ADD(refused, "not a description", nullptr, 0, 0);
  EXPECT_EQ(obj->core_data.user_datasets.UDST_NUMBER_OF_DATASETS(), 1);
  EHT_ADD_MESSAGE(obj->error_handler, {.message = "kept", .etype = ETYPE_NOTE});
  return obj;
}

TEST(MivObject, ResetEmptiesTextsAndCoreData) {
  auto obj = filled_object();
  MOT_RESET_FLAGGED(*obj);
  MOT_RESET(*obj, true);
  EXPECT_EQ(obj->n_stored_jstr, 2);
  EXPECT_EQ(obj->stored_jstr.SAT_SIZE(), 5);
  EXPECT_EQ(obj->core_data.user_datasets.UDST_NUMBER_OF_DATASETS(), 1);
  EXPECT_EQ(obj->core_data.interface_kind(), INTERFACE_KIND_API);

  // Texts and core data (datasets included) go; options, callback, messages
  // and results stay.
  MOT_RESET(*obj);
  EXPECT_EQ(obj->n_stored_jstr, 0);
  EXPECT_EQ(obj->stored_jstr.SAT_SIZE(), 0);
  EXPECT_EQ(obj->core_data.user_datasets.UDST_NUMBER_OF_DATASETS(), 0);
  EXPECT_EQ(obj->core_data.interface_kind(), 0);
  EXPECT_EQ(obj->options.debug_level, 16);
  EXPECT_EQ(obj->communication.MONFN, test_monitor);
  EXPECT_EQ(obj->error_handler.n_messages, 1);
  EXPECT_EQ(obj->output_store.nscalars, 1);

  // Storing after a reset starts again with room for five.
  ERROR_HANDLER eh;
  MIV_MT_STORE_JSTR(*obj, eh, "again");
  EXPECT_EQ(stored_texts(*obj), std::vector<std::string>{"again"});
  EXPECT_EQ(obj->stored_jstr.SAT_SIZE(), 5);
}

TEST(MivObject, ClearEmptiesMessagesOptionsResultsAndTexts) {
  auto obj = filled_object();
  MOT_CLEAR(*obj);
  EXPECT_EQ(obj->error_handler.n_messages, 0);
  expect_default_options(obj->options);
  EXPECT_EQ(obj->n_stored_jstr, 0);
  EXPECT_EQ(obj->output_store.nscalars, 0);
  EXPECT_FALSE(OTST_HAS_CONTENT(obj->output_store));
  // Communication and core data are not touched.
  EXPECT_EQ(obj->communication.MONFN, test_monitor);
  EXPECT_EQ(obj->core_data.user_datasets.UDST_NUMBER_OF_DATASETS(), 1);
  EXPECT_EQ(obj->core_data.interface_kind(), INTERFACE_KIND_API);
}

TEST(MivObject, RegisteringAnUnknownFunctionChangesNothing) {
  auto obj = new_object();
  ERROR_HANDLER eh;
  MOT_REGISTER_FUNCTION(*obj, eh, test_monitor, "MONITOR_FUNCTION");
  ERROR_HANDLER bad;
  MOT_REGISTER_FUNCTION(*obj, bad, nullptr, "MONITOR");
  ASSERT_EQ(bad.n_messages, 1);
  EXPECT_EQ(bad.message(1).message, "MONITOR is an unknown function type");
  EXPECT_TRUE(bad.terminate);
  EXPECT_EQ(obj->communication.MONFN, test_monitor);
}

// ---------------------------------------------------------------------------
// API options

TEST(MivOptions, JsonFormAndPrint) {
  MIV_OPTIONS o;
  ERROR_HANDLER eh;
  EXPECT_EQ(shape_of_text(MOPT_TO_JSTR(o, eh)),
            "options{clean_up_sa_files=true,debug_level=0,tmp_file_root=TEMP_SOMETHING,output_to_file=false}");
  o = {.clean_up_sa_files = false, .debug_level = 16, .tmp_file_root = "run \"1\"", .output_to_file = true};
  const std::string text = MOPT_TO_JSTR(o, eh);
  EXPECT_EQ(eh.n_messages, 0);

  // The text read back through an input check gives the same options.
  auto obj = new_object();
  std::string input = text;
  MOT_CHECK_FOR_API_OPTIONS_FROM_JSTR(*obj, eh, input);
  EXPECT_EQ(eh.n_messages, 0);
  EXPECT_FALSE(obj->options.clean_up_sa_files);
  EXPECT_EQ(obj->options.debug_level, 16);
  EXPECT_EQ(obj->options.tmp_file_root, "run \"1\"");
  EXPECT_TRUE(obj->options.output_to_file);
  EXPECT_EQ(shape_of_text(input),
            "api_options{clean_up_sa_files=false,debug_level=16,tmp_file_root=run \"1\",output_to_file=true}");

  MOPT_RESET(o);
  expect_default_options(o);
  testing::internal::CaptureStdout();
  MOPT_PRINT(o, false, 1);
  MOPT_PRINT(o);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "   options :\n"
            "      debug_level     : 0\n"
            "      clean_up_sa_files : T\n"
            "      tmp_file_root   : TEMP_SOMETHING\n"
            "      output_to_file  : F\n"
            "   debug_level     : 0\n"
            "   clean_up_sa_files : T\n"
            "   tmp_file_root   : TEMP_SOMETHING\n"
            "   output_to_file  : F\n");
}

TEST(MivOptions, ReadingAndMovingFromInputTexts) {
  struct {
    const char* text;
    bool rewritten;
    const char* shape_after;  // members of the text afterwards
    bool clean_up;
    i8 debug_level;
    const char* root;
  } cases[] = {
      // Neither member: nothing read, the text untouched.
      {R"({"model": "y ~ x", "predict": {"debug_level": 4}})", false, nullptr, true, 0, "TEMP_SOMETHING"},
      // Under api_options: read, not moved.
      {R"({"api_options": {"debug_level": 16}})", false, nullptr, true, 16, "TEMP_SOMETHING"},
      // An options object holding only an API option is replaced by api_options.
      {R"({"model": "m", "options": {"tmp_file_root": "job1"}})", true, "model=m,api_options{tmp_file_root=job1}",
       true, 0, "job1"},
      // Job options stay where they are; the new api_options goes last.
      {R"({"options": {"debug_level": 3, "maxit": 20}, "model": "m"})", true,
       "options{maxit=20},model=m,api_options{debug_level=3}", true, 3, "TEMP_SOMETHING"},
      // Empty options, options that is no object, options without API options.
      {R"({"options": {}})", false, nullptr, true, 0, "TEMP_SOMETHING"},
      {R"({"options": 7})", false, nullptr, true, 0, "TEMP_SOMETHING"},
      {R"({"options": {"maxit": 20}})", false, nullptr, true, 0, "TEMP_SOMETHING"},
      // Only members of the root are looked at.
      {R"({"part": {"api_options": {"debug_level": 9}, "options": {"debug_level": 8}}})", false, nullptr, true, 0,
       "TEMP_SOMETHING"},
      // The other forms the getters accept.
      {R"({"api_options": {"clean_up_sa_files": 0, "debug_level": 5.0}})", false, nullptr, false, 5,
       "TEMP_SOMETHING"},
      {R"({"api_options": {"debug_level": "17", "tmp_file_root": 12}})", false, nullptr, true, 17, "12"},
      {R"({"api_options": {"debug_level": true}})", false, nullptr, true, 1, "TEMP_SOMETHING"},
      // A blank text holds no options.
      {"   ", false, nullptr, true, 0, "TEMP_SOMETHING"},
  };
  for (const auto& c : cases) {
    auto obj = new_object();
    ERROR_HANDLER eh;
    std::string text = c.text;
    MOT_CHECK_FOR_API_OPTIONS_FROM_JSTR(*obj, eh, text);
    EXPECT_EQ(eh.n_messages, 0) << c.text;
    if (c.rewritten) {
      EXPECT_EQ(shape_of_text(text), c.shape_after) << c.text;
    } else {
      EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(obj->options.clean_up_sa_files, c.clean_up) << c.text;
    EXPECT_EQ(obj->options.debug_level, c.debug_level) << c.text;
    EXPECT_EQ(obj->options.tmp_file_root, c.root) << c.text;
  }
}

// A value under options overrides the same option under api_options, and the
// tree it leaves behind must say the same thing to every later reading: the
// input check, the same check run again on the stored text, and processing.
TEST(MivOptions, MovedValueReplacesTheSameOptionInApiOptions) {
  auto obj = new_object();
  ERROR_HANDLER eh;
  std::string text = R"({"api_options": {"debug_level": 1, "tmp_file_root": "a"},
                         "options": {"debug_level": 2, "maxit": 5}})";
  MOT_CHECK_FOR_API_OPTIONS_FROM_JSTR(*obj, eh, text);
  EXPECT_EQ(eh.n_messages, 0);
  EXPECT_EQ(obj->options.debug_level, 2);
  EXPECT_EQ(shape_of_text(text), "api_options{debug_level=2,tmp_file_root=a},options{maxit=5}");
  MIV_MT_STORE_JSTR(*obj, eh, text);

  // Read again from the stored text: the value in force at input.
  MOPT_RESET(obj->options);
  std::string again{obj->stored_jstr.text(1)};
  MOT_CHECK_FOR_API_OPTIONS_FROM_JSTR(*obj, eh, again);
  EXPECT_EQ(obj->options.debug_level, 2);
  EXPECT_EQ(obj->options.tmp_file_root, "a");
  EXPECT_EQ(again, obj->stored_jstr.text(1));  // nothing more to move

  // Several members of that name in api_options leave one behind.
  std::string doubled = R"({"api_options": {"debug_level": 1, "debug_level": 4}, "options": {"debug_level": 6}})";
  MOT_CHECK_FOR_API_OPTIONS_FROM_JSTR(*obj, eh, doubled);
  EXPECT_EQ(obj->options.debug_level, 6);
  EXPECT_EQ(shape_of_text(doubled), "api_options{debug_level=6}");
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(MivOptions, CheckOnAJobTree) {
  auto obj = new_object();
  JSON_CORE json;
  JSON_OWNED root = json.parse(R"({"options": {"maxit": 20}, "model": "m"})");
  ERROR_HANDLER eh;
  bool changed = true;
  MOT_CHECK_FOR_API_OPTIONS_FROM_JPTR(*obj, eh, json, root.get(), &changed);
  EXPECT_FALSE(changed);
  EXPECT_EQ(eh.n_messages, 0);
  // Nothing moved, but the tree has an (empty) api_options at its end now.
  EXPECT_EQ(shape(json, root.get()), "options{maxit=20},model=m,api_options{}");

  root = json.parse(R"({"options": {"clean_up_sa_files": false}})");
  MOT_CHECK_FOR_API_OPTIONS_FROM_JPTR(*obj, eh, json, root.get(), &changed);
  EXPECT_TRUE(changed);
  EXPECT_FALSE(obj->options.clean_up_sa_files);
  EXPECT_EQ(shape(json, root.get()), "api_options{clean_up_sa_files=false}");

  // A node without members is not read; reading without move leaves it.
  MOPT_FROM_JPTR(obj->options, eh, json, nullptr, true, &changed);
  EXPECT_FALSE(changed);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(MivOptions, InvalidValuesStopTheReading) {
  struct {
    const char* text;
    const char* message;
    bool clean_up;  // clean_up_sa_files afterwards
    i8 debug_level;
  } cases[] = {
      // clean_up_sa_files is read first and keeps its new value.
      {R"({"options": {"clean_up_sa_files": false, "debug_level": "abc", "tmp_file_root": "r"}})",
       "invalid value supplied, was expecting an integer scalar", false, 0},
      {R"({"api_options": {"clean_up_sa_files": "yes", "debug_level": 3}})",
       "invalid value supplied, was expecting a logical scalar", true, 0},
      {R"({"api_options": {"tmp_file_root": {"a": 1}}, "options": {"debug_level": 3}})",
       "invalid value supplied, was expecting a string scalar", true, 0},
  };
  for (const auto& c : cases) {
    auto obj = new_object();
    ERROR_HANDLER eh;
    std::string text = c.text;
    MOT_CHECK_FOR_API_OPTIONS_FROM_JSTR(*obj, eh, text);
    EXPECT_TRUE(eh.terminate) << c.text;
    ASSERT_GE(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).message.rfind(c.message, 0), 0u) << eh.message(1).message;
    EXPECT_EQ(text, c.text);  // not rewritten
    EXPECT_EQ(obj->options.clean_up_sa_files, c.clean_up) << c.text;
    EXPECT_EQ(obj->options.debug_level, c.debug_level) << c.text;
    EXPECT_EQ(obj->options.tmp_file_root, "TEMP_SOMETHING") << c.text;
  }

  // A text that is not JSON: the library's error, options and text unchanged.
  auto obj = new_object();
  ERROR_HANDLER eh;
  std::string text = R"({"api_options": {"debug_level": 4})";
  MOT_CHECK_FOR_API_OPTIONS_FROM_JSTR(*obj, eh, text);
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(1).message, "the following error was thrown by the JSON library");
  EXPECT_EQ(obj->options.debug_level, 0);
  EXPECT_EQ(text, R"({"api_options": {"debug_level": 4})");
}

}  // namespace
}  // namespace miv
