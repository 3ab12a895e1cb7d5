/*
 * Checks the catalogue of model functions and the function and argument records it fills.
 * info_of() looks a name up with a fresh error handler, and the catalogue and placement tests read
 * their records through it, first in a sweep for consistency and then as chosen rows with exact
 * values. The remaining tests drive the records directly: checking a JSON value against an
 * argument's type and dimension, setting defaults, linking paired arguments and coping with a
 * failed allocation. Argument positions count from 1, and 0 means none.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "job/model_functions/model_function_info.hpp"
#include "job/model_functions/model_function_catalogue.hpp"
#include "core/base/alloc_point.hpp"
#include "../job_test_support.hpp"

namespace miv {
namespace {

using job_test::DOC;
using job_test::messages;
using job_test::model_settings;
using TEXTS = std::vector<std::string>;

MODEL_FUN_INFO info_of(std::string_view name) {
  ERROR_HANDLER eh;
  MODEL_FUN_INFO info;
  // An unknown name is no error here: the lookup stays silent and gives an empty record,
  // recognisable by its empty NAME.
  GET_MODEL_FUNCTION_INFO(eh, name, info);
  EXPECT_EQ(eh.n_messages, 0) << name;
  EXPECT_EQ(eh.stack.size, 0);
  return info;
}

TEXTS arg_names(const MODEL_FUN_INFO& info) {
  TEXTS t;
  for (const auto& a : info.ARGS) t.push_back(a.NAME);
  return t;
}

TEST(ModelFunctionCatalogue, EveryEntryBuildsWithMutualPairs) {
  std::set<std::string> seen;
  for (int k = 1; k <= MODEL_FUNCTION_COUNT; ++k) {
    const std::string name(MODEL_FUNCTION_NAME(k));
    // Fatal, because an empty name has no entry to look up and the checks below would mean
    // nothing.
    ASSERT_FALSE(name.empty()) << k;
    EXPECT_TRUE(seen.insert(name).second) << name;
    const MODEL_FUN_INFO info = info_of(name);
    EXPECT_EQ(info.NAME, name);
    EXPECT_EQ(info.NARGS, static_cast<i8>(info.ARGS.size()));
    i8 required = 0;
    for (i8 i = 1; i <= info.NARGS; ++i) {
      const MODEL_ARG_INFO& a = info.arg(i);
      required += a.REQUIRED ? 1 : 0;
      // Pairs must point at each other both by position and by name. In sph, x at position 1 holds
      // 2 and y at position 2 holds 1, so following the link twice leads back to i.
      if (a.PAIR_POSITION != 0) {
        EXPECT_EQ(info.arg(a.PAIR_POSITION).PAIR_POSITION, i) << name;
        EXPECT_EQ(info.arg(a.PAIR_POSITION).PAIRED_WITH, a.NAME) << name;
      }
      // a default given is always one of the argument's own type
      const bool any_default = !a.RVAL.empty() || !a.IVAL.empty() || !a.LVAL.empty() || a.SVAL.SAT_SIZE() > 0;
      EXPECT_EQ(a.HAS_DEFAULT, any_default) << name << " " << a.NAME;
    }
    EXPECT_EQ(info.NARGS_REQUIRED, required) << name;
  }
  // These literals pin the size of the catalogue and the places of its last entries, so adding or
  // moving an entry means changing them. 107 is one past the end and must give an empty name.
  EXPECT_EQ(seen.size(), 106u);
  EXPECT_EQ(MODEL_FUNCTION_NAME(104), "own");
  EXPECT_EQ(MODEL_FUNCTION_NAME(105), "mbf");
  EXPECT_EQ(MODEL_FUNCTION_NAME(106), "fam");
  EXPECT_TRUE(MODEL_FUNCTION_NAME(107).empty());
}

// Names are matched by case, so ID and AT are unknown although id and at exist, but trailing
// blanks are ignored. An unknown name leaves IN_FUN and IN_INTER true, which keeps the rules on
// calls and interactions from firing for it.
TEST(ModelFunctionCatalogue, Rows) {
  for (const char* unknown : {"ID", "Vm", "AT", "nosuch"}) {
    const MODEL_FUN_INFO info = info_of(unknown);
    EXPECT_EQ(info.NAME, "") << unknown;
    EXPECT_EQ(info.NARGS, 0);
    EXPECT_TRUE(info.ARGS.empty());
    EXPECT_EQ(info.WHERE.SAT_SIZE(), 0);
    EXPECT_TRUE(info.IN_FUN && info.IN_INTER);
  }
  EXPECT_EQ(arg_names(info_of("id")), TEXTS{"variable_name"});
  EXPECT_EQ(arg_names(info_of("idv")), (TEXTS{"variable_name", "init"}));
  EXPECT_EQ(arg_names(info_of("ide")), (TEXTS{"variable_name", "source"}));
  EXPECT_EQ(info_of("vm  ").NAME, "vm");
  // Being required and having a default are separate properties: vm counts five required arguments
  // although its third to fifth carry defaults, while exp requires one of its three.
  struct REQ {
    const char* name;
    i8 nargs, required;
  } req[] = {{"mtrn", 7, 6}, {"mtrnv", 8, 7}, {"mtrnh", 8, 7}, {"vm", 5, 5}, {"exp", 3, 1}, {"gauh", 3, 1},
             {"dsum", 3, 2}, {"ric", 4, 4},   {"zero", 1, 1}};
  for (const auto& r : req) {
    const MODEL_FUN_INFO info = info_of(r.name);
    EXPECT_EQ(info.NARGS, r.nargs) << r.name;
    EXPECT_EQ(info.NARGS_REQUIRED, r.required) << r.name;
  }
  const MODEL_FUN_INFO sph = info_of("sph");
  EXPECT_EQ(sph.arg(1).PAIRED_WITH, "y");
  EXPECT_EQ(sph.arg(1).PAIR_POSITION, 2);
  EXPECT_EQ(sph.arg(2).PAIRED_WITH, "x");
  EXPECT_EQ(sph.arg(2).PAIR_POSITION, 1);

  const MODEL_FUN_INFO vm = info_of("vm");
  EXPECT_EQ(vm.arg(3).SVAL.text(1), "PD");
  EXPECT_EQ(vm.arg(4).LVAL, std::vector<bool>{false});
  EXPECT_EQ(vm.arg(5).RVAL, std::vector<wp>{0.0});
  EXPECT_EQ(info_of("ric").arg(4).RVAL, (std::vector<wp>{0.2, 0.1}));
  EXPECT_EQ(info_of("mtrnv").arg(8).RVAL, std::vector<wp>{0.1});
  EXPECT_TRUE(info_of("exp").arg(3).DROP_FROM_FACNAME);
  // Type 0 is the loose case: MAT_VALIDATE lets an object through for it, even with a dimension
  // that it rejects for type 2.
  EXPECT_EQ(info_of("fa").arg(2).TYPE, 0);
  EXPECT_EQ(info_of("sfa").arg(2).IVAL, std::vector<i8>{1});
  EXPECT_EQ(arg_names(info_of("own")), (TEXTS{"variable_name", "k", "init"}));
  EXPECT_EQ(info_of("own").arg(2).IVAL, std::vector<i8>{1});
  // the column count of a covariate-file term may be left out
  const MODEL_FUN_INFO mbf = info_of("mbf");
  EXPECT_EQ(arg_names(mbf), (TEXTS{"variable_name", "k"}));
  EXPECT_EQ(mbf.NARGS_REQUIRED, 1);
  EXPECT_EQ(mbf.arg(2).TYPE, 1);
  EXPECT_EQ(arg_names(info_of("fam")), (TEXTS{"variable_name"}));

  // a second call leaves nothing of the first
  ERROR_HANDLER eh;
  MODEL_FUN_INFO info;
  // mtrnv has eight arguments and offset has one, so anything kept from the first fill would show
  // up in ARGS or WHERE.
  GET_MODEL_FUNCTION_INFO(eh, "mtrnv", info);
  GET_MODEL_FUNCTION_INFO(eh, "offset", info);
  EXPECT_EQ(info.NARGS, 1);
  EXPECT_EQ(info.ARGS.size(), 1u);
  EXPECT_EQ(info.WHERE.SAT_SIZE(), 1);
  EXPECT_EQ(info.WHERE.text(1), "fixed");
  EXPECT_FALSE(info.IN_FUN || info.IN_INTER);
}

// MFT_VALIDATE checks the part, use inside a call and use in an interaction without stopping at
// the first failure, so offset in the response collects three messages. Its last argument is the
// label that starts the text, which is why the messages say vm whatever function is looked up.
// Part names are matched by case, so Fixed counts as unknown.
TEST(ModelFunctionCatalogue, Placement) {
  struct CASE {
    const char* function;
    const char* part;
    bool in_function, in_interaction;
    TEXTS messages;
  } cases[] = {
      {"vm", "fixed", false, false, {"L: vm is not valid in the fixed part of the model"}},
      {"vm", "random", true, true, {}},
      {"at", "response", false, false, {}},
      {"id", "residual", true, true, {}},
      {"id", "response", false, false, {"L: vm is not valid in the response part of the model"}},
      {"offset", "response", true, true,
       {"L: vm is not valid in the response part of the model", "L: vm can not be used as an argument to a function call",
        "L: vm can not be used as part of an interaction"}},
      {"vm", "Fixed", false, false, {"L: vm is not valid in the <UNKNOWN:Fixed> part of the model"}},
      {"foo", "fixed", true, true, {"L: vm is not a recognised model function"}},
  };
  for (const auto& c : cases) {
    ERROR_HANDLER eh;
    info_of(c.function).MFT_VALIDATE(eh, c.part, c.in_function, c.in_interaction, "L: vm");
    EXPECT_EQ(messages(eh), c.messages) << c.function << " in " << c.part;
    if (eh.n_messages > 0) {
      EXPECT_EQ(eh.message(1).ecode, ehc_invalid_syntax);
    }
  }
  // A known part name comes back as it is, while an unknown one is wrapped after its trailing
  // blanks are cut off.
  EXPECT_EQ(MODEL_PART_NAME("sparse"), "sparse");
  EXPECT_EQ(MODEL_PART_NAME("x  "), "<UNKNOWN:x>");
}

// Type 1 asks for an integer, 2 for a real, 3 for a formula and 4 for a logical. The written form
// counts, so 2.0 fails as an integer, while 3 passes as a real. Text given for a real is taken as
// a variable name: abc passes and 1x does not. A dimension of 1 also accepts a bare number or an
// empty vector, and a named argument is judged by its value member.
TEST(ModelFunctionInfo, ArgumentValues) {
  const COMMUNICATION ct = model_settings();
  struct CASE {
    i8 type, ndim;
    const char* value;
    TEXTS messages;
  } cases[] = {
      {1, 0, "2.0", {"L: expected an integer scalar for argument \"p\""}},
      {1, 0, "2", {}},
      {1, 0, R"({"name":"p","value":2})", {}},
      {1, 0, R"({"name":"p","value":true})", {"L: expected an integer scalar for argument \"p\""}},
      {2, 0, "3", {}},
      {2, 0, "\"abc\"", {}},
      {2, 0, "\"1x\"", {"L: an invalid variable name was supplied for argument \"p\""}},
      {2, 0, "[1.5]", {"L: expected a real scalar for argument \"p\""}},
      {2, 1, "1.5", {}},
      {2, 1, "[]", {}},
      {2, 1, "[1,2.5]", {}},
      {2, 1, "[1,true]", {"L: expected a vector of reals for argument \"p\""}},
      // a text inside a vector names nothing
      {2, 1, "[1,\"x\"]", {"L: an invalid variable name was supplied for argument \"p\""}},
      {3, 0, R"({"terms":["a"]})", {}},
      {2, 0, R"({"terms":["a"]})", {"L: an invalid formula was supplied for argument \"p\""}},
      {4, 0, "false", {}},
      {4, 0, "1", {"L: expected a logical scalar for argument \"p\""}},
      {2, 2, "1", {"L: triggered an unexpected value for ndim, NDIM = 2"}},
      {0, 2, "{}", {}},
  };
  for (const auto& c : cases) {
    MODEL_ARG_INFO a;
    ERROR_HANDLER eh;
    a.MAT_SET(eh, "p", {.ndim = c.ndim, .type = c.type});
    // The value hangs under a member v so that it has a path, which the message for a missing
    // value further down prints.
    DOC d(std::string("{\"v\":") + c.value + "}");
    a.MAT_VALIDATE(eh, ct, d.json, d.at("v"), "L: ");
    EXPECT_EQ(messages(eh), c.messages) << c.type << " " << c.ndim << " " << c.value;
    EXPECT_EQ(eh.stack.size, 0);
  }
  MODEL_ARG_INFO a;
  ERROR_HANDLER eh;
  a.MAT_SET(eh, "p", {.type = 2});
  DOC d(R"({"v":{"name":"p"}})");
  // A named argument that lacks its value member is malformed rather than of the wrong type, and
  // this has to set terminate.
  a.MAT_VALIDATE(eh, ct, d.json, d.at("v"), "L: ");
  EXPECT_EQ(messages(eh), TEXTS{"something went wrong processing v.value"});
  EXPECT_TRUE(eh.terminate);
}

TEST(ModelFunctionInfo, SettingAndPairing) {
  ERROR_HANDLER eh;
  MODEL_ARG_INFO a;
  a.MAT_SET(eh, "singG", {.type = 3, .rval = std::vector<wp>{1.0}, .svalue = "PD", .required = false,
                          .paired_with = "x", .drop_from_facname = true});
  EXPECT_TRUE(a.HAS_DEFAULT);
  EXPECT_EQ(a.RVAL, std::vector<wp>{1.0});
  EXPECT_FALSE(a.REQUIRED);
  EXPECT_EQ(a.PAIRED_WITH, "x");
  // Setting the same record again must wipe what the earlier call left: REQUIRED goes back to true
  // and the pairing with x is dropped.
  a.MAT_SET(eh, "t", {.type = 1, .rval = std::vector<wp>{1.0}});
  EXPECT_FALSE(a.HAS_DEFAULT);  // a real default for an integer argument
  EXPECT_TRUE(a.REQUIRED);
  EXPECT_TRUE(a.PAIRED_WITH.empty());

  // Here a takes k as its partner first. b then claims k too, which is reported, yet the later
  // claim wins and k ends up linked to b at position 3. The partner named by c does not exist, so
  // that is reported and the name cleared. Since b is optional, three of the four arguments are
  // required.
  MODEL_FUN_INFO f;
  f.MFT_SET(eh, "f", 4);
  f.arg(1).MAT_SET(eh, "k");
  f.arg(2).MAT_SET(eh, "a", {.paired_with = "k"});
  f.arg(3).MAT_SET(eh, "b", {.required = false, .paired_with = "k"});
  f.arg(4).MAT_SET(eh, "c", {.paired_with = "none"});
  f.MFT_FINALISE(eh);
  EXPECT_EQ(messages(eh), (TEXTS{"k is already paired to  a", "could not find argument none"}));
  EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
  EXPECT_EQ(f.arg(1).PAIR_POSITION, 3);
  EXPECT_EQ(f.arg(1).PAIRED_WITH, "b");
  EXPECT_TRUE(f.arg(4).PAIRED_WITH.empty());
  EXPECT_EQ(f.NARGS_REQUIRED, 3);
  // Trailing blanks in the name searched for do not count, and a result of 0 means not found.
  EXPECT_EQ(f.MFT_FIND("k  "), 1);
  EXPECT_EQ(f.MFT_FIND("z"), 0);

  ERROR_HANDLER e2;
  EHT_INITIALISE(e2);
  MODEL_FUN_INFO g;
  // Makes the next allocation fail. The record must then stay unset, with no name and no
  // arguments, and the size in the message is the number of arguments asked for. The injection is
  // turned off before the checks, which may allocate memory themselves.
  inject_allocation_failure(1);
  g.MFT_SET(e2, "g", 3);
  inject_allocation_failure(0);
  EXPECT_EQ(g.NAME, "");
  EXPECT_EQ(g.NARGS, 0);
  EXPECT_EQ(e2.message(1).message, "Memory allocation failure, failed to allocate memory of size 3");
}

}  // namespace
}  // namespace miv
