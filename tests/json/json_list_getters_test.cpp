#include "json/json_list_getters.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "store/user_dataset_store_type.hpp"

namespace miv {
namespace {

using TEXTS = std::vector<std::string>;
using REALS = std::vector<wp>;
using INTS = std::vector<i8>;

// A stand-in for the user-dataset store: datasets of named variables, each
// variable a column of observations; a name is looked up among the
// variables of every dataset in order.
class FAKE_DATASETS : public USER_DATASET_LOOKUP {
 public:
  struct VARIABLE {
    std::string name;
    // Has to hold at least one observation, because the scalar look-ups take front() without
    // checking.
    REALS obs;
  };
  // The order inside a dataset matters: a matrix runs from the named variable to the last one of
  // its dataset.
  std::vector<std::vector<VARIABLE>> datasets;

  void UDST_GET_VALUE_REAL(ERROR_HANDLER& eh, std::string_view name, wp& value, bool* found,
                           std::optional<bool> report_unknown) const override {
    if (const VARIABLE* v = lookup(eh, name, found, report_unknown)) value = v->obs.front();
  }
  void UDST_GET_VALUE_INTEGER(ERROR_HANDLER& eh, std::string_view name, i8& value, bool* found,
                              std::optional<bool> report_unknown) const override {
    // llround takes halves away from zero, so 2.5 gives 3.
    if (const VARIABLE* v = lookup(eh, name, found, report_unknown)) value = std::llround(v->obs.front());
  }
  void UDST_GET_VALUE_LOGICAL(ERROR_HANDLER& eh, std::string_view name, bool& value, bool* found,
                              std::optional<bool> report_unknown) const override {
    if (lookup(eh, name, found, report_unknown) != nullptr) {
      value = false;
      EHT_ADD_MESSAGE(eh, {.message = "logical dataset values are not available", .ecode = ehc_not_implemented});
    }
  }
  void UDST_GET_VALUE_REAL_1D(ERROR_HANDLER& eh, std::string_view name, REALS& values, bool* found,
                              std::optional<bool> report_unknown) const override {
    // Cleared before the look-up, so an unknown name leaves an empty list and not the caller's old
    // values.
    values.clear();
    if (const VARIABLE* v = lookup(eh, name, found, report_unknown)) values = v->obs;
  }
  void UDST_GET_VALUE_INTEGER_1D(ERROR_HANDLER& eh, std::string_view name, INTS& values, bool* found,
                                 std::optional<bool> report_unknown) const override {
    values.clear();
    if (const VARIABLE* v = lookup(eh, name, found, report_unknown))
      for (const wp x : v->obs) values.push_back(std::llround(x));
  }
  // Gives the named variable and those after it in the same dataset, one column each. For weight
  // in the dataset of SetUp the cells are 10, 20, 30, 1, 2, 3, which makes 3 rows and 2 columns.
  // The variables of a dataset need equally many observations, as the row count is taken from the
  // named one alone.
  void UDST_GET_VALUE_REAL_2D(ERROR_HANDLER& eh, std::string_view name, fmatrix<wp>& values, bool* found,
                              std::optional<bool> report_unknown) const override {
    values.release();
    const VARIABLE* v = lookup(eh, name, found, report_unknown);
    if (v == nullptr) return;
    for (const auto& d : datasets) {
      // v points into the array of one dataset; the others are passed over, as the columns must
      // not run on into them.
      if (v < d.data() || v >= d.data() + d.size()) continue;
      REALS cells;
      // Whole variables are put one after the other, which is the column-by-column order the
      // matrix is built from.
      for (const VARIABLE* c = v; c != d.data() + d.size(); ++c) cells.insert(cells.end(), c->obs.begin(), c->obs.end());
      const i8 rows = static_cast<i8>(v->obs.size());
      values = fmatrix<wp>(std::move(cells), rows, static_cast<i8>(d.data() + d.size() - v));
    }
  }

 private:
  // Returns the first match in dataset order, without a warning when the name occurs again. The
  // pointer leads into datasets, so it holds only while these are not changed; the matrix look-up
  // relies on it to find the neighbouring variables.
  const VARIABLE* lookup(ERROR_HANDLER& eh, std::string_view name, bool* found,
                         std::optional<bool> report_unknown) const {
    for (const auto& d : datasets)
      for (const auto& v : d)
        if (v.name == name) {
          if (found != nullptr) *found = true;
          return &v;
        }
    if (found != nullptr) *found = false;
    // A report_unknown without a value counts as true.
    if (report_unknown.value_or(true))
      EHT_ADD_MESSAGE(eh, {.message = "the variable " + std::string(name) + " is unknown", .ecode = ehc_invalid_input});
    return nullptr;
  }
};

class ListGetters : public ::testing::Test {
 protected:
  JSON_CORE json;
  ERROR_HANDLER eh;
  JSON_OWNED root;
  FAKE_DATASETS udst;

  void SetUp() override {
    // plot comes last, so as a matrix it has one column, while weight has two.
    udst.datasets = {{{"yield", {1.5, 2.5, 3.5}}, {"weight", {10, 20, 30}}, {"plot", {1, 2, 3}}}};
  }
  JPTR doc(std::string_view text) {
    // The new tree replaces the one before, whose nodes must not be used any more.
    root = json.parse(text);
    EXPECT_FALSE(json.failed()) << json.error_message();
    return root.get();
  }
  // The node under key "v" of {"v": value}.
  JPTR value_node(const std::string& value) { return json.get(doc("{\"v\":" + value + "}"), "v"); }
  TEXTS texts() const {
    TEXTS t;
    for (i8 i = 1; i <= eh.n_messages; ++i) t.push_back(eh.message(i).message);
    return t;
  }
  void TearDown() override {
    // Switches off a failure that was armed but not used up, which would otherwise strike in the
    // next test.
    inject_allocation_failure(0);
    EXPECT_EQ(eh.stack.size, 0) << "routine names left on the stack";
    EXPECT_FALSE(json.failed()) << "a JSON error was left pending";
  }
};

// The path line that follows an invalid-value message for nodes made by value_node.
const std::string PATH_V = "issue occurred trying to process path: v";

TEST_F(ListGetters, SizeChecksOfJsonArraysStateBothNumbers) {
  struct CASE {
    // A size is the exact count asked for and max_size an upper limit; without a value neither is
    // checked.
    std::optional<i8> size;
    std::optional<i8> max_size;
    std::string message;  // empty: the three values are read
  };
  const std::string tail = ", the supplied array was of size 3";
  // The array has 3 elements throughout. A limit of 3 still admits it. With size 4 and max_size 5
  // the limit holds but the exact size does not, and the message names the 4.
  const CASE cases[] = {
      {3, std::nullopt, ""},
      {2, std::nullopt, "of size 2" + tail},
      {std::nullopt, 4, ""},
      {std::nullopt, 3, ""},
      {std::nullopt, 2, "of size of at most 2" + tail},
      {4, 5, "of size 4" + tail},  // the exact size is checked first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const TEXTS expected =
        c.message.empty() ? TEXTS{} : TEXTS{"invalid value supplied, was expecting a real array " + c.message, PATH_V};

    eh = ERROR_HANDLER{};
    // Starts with one old element, so that a refused size is seen to empty the list and not to
    // leave it alone.
    REALS r{99.0};
    // An integer and numeric text among the reals are converted, since the real list is not strict
    // unless asked.
    GET_VALUE_FROM_JPTR_REAL_WP_1D(eh, json, value_node("[1.5, 2, \"3.25\"]"), r,
                                   {.size = c.size, .max_size = c.max_size});
    EXPECT_EQ(r, c.message.empty() ? (REALS{1.5, 2.0, 3.25}) : REALS{});
    EXPECT_EQ(texts(), expected);
    if (!c.message.empty()) {
      EXPECT_TRUE(eh.terminate);
      EXPECT_EQ(eh.message(1).ecode, 1003);
      EXPECT_EQ(eh.message(1).id, 0);
    }

    // The same rule and wording for the integer and string lists.
    eh = ERROR_HANDLER{};
    INTS n{99};
    // Plain integers are used here because this getter is strict by default.
    GET_VALUE_FROM_JPTR_INTEGER_1D(eh, json, value_node("[4, 5, 6]"), n, {.size = c.size, .max_size = c.max_size});
    EXPECT_EQ(n, c.message.empty() ? (INTS{4, 5, 6}) : INTS{});
    if (!c.message.empty()) {
      EXPECT_EQ(texts(), (TEXTS{"invalid value supplied, was expecting an integer array " + c.message, PATH_V}));
    }

    eh = ERROR_HANDLER{};
    TEXTS s{"old"};
    GET_VALUE_FROM_JPTR_STRING_1D(eh, json, value_node(R"(["a", "b", "c"])"), s,
                                  {.size = c.size, .max_size = c.max_size});
    EXPECT_EQ(s, c.message.empty() ? (TEXTS{"a", "b", "c"}) : TEXTS{});
    if (!c.message.empty()) {
      EXPECT_EQ(texts(), (TEXTS{"invalid value supplied, was expecting a string array " + c.message, PATH_V}));
    }
  }
}

TEST_F(ListGetters, SingleValueIsAOneElementListWhateverTheSizeAsked) {
  REALS r;
  // The size is not checked for a single value, so code that needs 3 elements has to look at the
  // length itself.
  GET_VALUE_FROM_JPTR_REAL_WP_1D(eh, json, value_node("4.5"), r, {.size = 3});
  EXPECT_EQ(r, REALS{4.5});  // the caller sees one element, not three
  INTS n;
  GET_VALUE_FROM_JPTR_INTEGER_1D(eh, json, value_node("7"), n, {.size = 3});
  EXPECT_EQ(n, INTS{7});
  TEXTS s;
  GET_VALUE_FROM_JPTR_STRING_1D(eh, json, value_node("\"x\""), s, {.size = 3});
  EXPECT_EQ(s, TEXTS{"x"});
  EXPECT_EQ(eh.n_messages, 0);

  // An empty array is an empty list, without a message unless a size is asked.
  GET_VALUE_FROM_JPTR_REAL_WP_1D(eh, json, value_node("[]"), r);
  EXPECT_TRUE(r.empty());
  // A size of 0 is a real request, and the empty array meets it.
  GET_VALUE_FROM_JPTR_REAL_WP_1D(eh, json, value_node("[]"), r, {.size = 0});
  EXPECT_EQ(eh.n_messages, 0);
  GET_VALUE_FROM_JPTR_STRING_1D(eh, json, value_node("[]"), s, {.size = 1});
  EXPECT_EQ(texts(),
            (TEXTS{"invalid value supplied, was expecting a string array of size 1, the supplied array was of size 0",
                   PATH_V}));

  // The word for "no value" as the single value has no default here.
  eh = ERROR_HANDLER{};
  // The list still gets its one element, left at 0.0, so its length does not show the failure. The
  // id is the position of the element.
  GET_VALUE_FROM_JPTR_REAL_WP_1D(eh, json, value_node(R"("NoValueSupplied")"), r);
  EXPECT_EQ(texts(), TEXTS{"a value was not specified for v"});
  EXPECT_EQ(eh.message(1).id, 1);
  EXPECT_EQ(r, REALS{0.0});
}

TEST_F(ListGetters, IntegerListsAreStrictByDefault) {
  const std::string bad = "invalid value supplied, was expecting an integer array";
  INTS n;
  // Strict reading ends at the first refused element. The list already has its full length of 3 by
  // then, so the elements after the refused one are 0.
  GET_VALUE_FROM_JPTR_INTEGER_1D(eh, json, value_node("[1, 2.5, 3]"), n);
  EXPECT_EQ(texts(), (TEXTS{bad, PATH_V}));
  EXPECT_EQ(eh.message(1).id, 2);
  EXPECT_TRUE(eh.terminate);
  ASSERT_EQ(n.size(), 3U);
  EXPECT_EQ(n[0], 1);  // read before the refusal
  EXPECT_EQ(n[2], 0);  // not read after it

  eh = ERROR_HANDLER{};
  // Without strict each element is converted as by the scalar getter: 2.5 rounds to 3, the text
  // "3" gives 3 and true gives 1.
  GET_VALUE_FROM_JPTR_INTEGER_1D(eh, json, value_node("[1, 2.5, \"3\", true]"), n, {.strict = false});
  EXPECT_EQ(n, (INTS{1, 3, 3, 1}));
  EXPECT_EQ(eh.n_messages, 0);

  // Single values under the default: only a JSON integer.
  for (const char* single : {"2.5", R"("3")", "true", R"("NoValueSupplied")"}) {
    SCOPED_TRACE(single);
    eh = ERROR_HANDLER{};
    GET_VALUE_FROM_JPTR_INTEGER_1D(eh, json, value_node(single), n);
    EXPECT_EQ(texts(), (TEXTS{bad, PATH_V}));
    EXPECT_EQ(eh.message(1).id, 1);
  }

  // Strict real lists take integers and reals alike.
  eh = ERROR_HANDLER{};
  REALS r;
  // Strict is milder than in the scalar real getter, which refuses an integer node; in a list 1
  // and 2.5 may stand side by side.
  GET_VALUE_FROM_JPTR_REAL_WP_1D(eh, json, value_node("[1, 2.5]"), r, {.strict = true});
  EXPECT_EQ(r, (REALS{1.0, 2.5}));
  EXPECT_EQ(eh.n_messages, 0);
  GET_VALUE_FROM_JPTR_REAL_WP_1D(eh, json, value_node(R"([1, "2"])"), r, {.strict = true});
  EXPECT_EQ(texts(), (TEXTS{"invalid value supplied, was expecting a real array", PATH_V}));
}

TEST_F(ListGetters, EachRefusedElementIsReportedWithItsPositionAndReadingGoesOn) {
  REALS r;
  // The path through knots is left out on purpose: an object is no array, so it is taken as one
  // value and gives a single 0.0.
  GET_VALUE_FROM_JPTR_REAL_WP_1D(eh, json, doc(R"({"knots":["1.5", "abc", 4, {}]})"), r);
  // The root itself is an object, read as a single value: refused.
  EXPECT_EQ(r, REALS{0.0});
  eh = ERROR_HANDLER{};
  GET_VALUE_FROM_JPTR_REAL_WP_1D(eh, json, json.get(root.get(), "knots"), r);
  // Refused elements keep their place as 0.0, so the 4 after "abc" is still the third element.
  EXPECT_EQ(r, (REALS{1.5, 0.0, 4.0, 0.0}));
  const std::string bad = "invalid value supplied, was expecting a real scalar";
  // The elements have no names, so both errors give the path of the array; the id tells which
  // element is meant.
  EXPECT_EQ(texts(), (TEXTS{bad + ", supplied value = abc", "issue occurred trying to process path: knots", bad,
                            "issue occurred trying to process path: knots"}));
  EXPECT_EQ(eh.message(1).id, 2);
  EXPECT_EQ(eh.message(3).id, 4);

  // Elements that are arrays: the non-strict readers take their first element.
  eh = ERROR_HANDLER{};
  // The 9 is dropped without a message.
  GET_VALUE_FROM_JPTR_REAL_WP_1D(eh, json, value_node("[[2.5, 9], 1]"), r);
  EXPECT_EQ(r, (REALS{2.5, 1.0}));
  TEXTS s;
  GET_VALUE_FROM_JPTR_STRING_1D(eh, json, value_node(R"([["in"], 1, true, "abc"])"), s);
  EXPECT_EQ(s, (TEXTS{"in", "1", "true", "abc"}));
  EXPECT_EQ(eh.n_messages, 0);
  INTS n;
  // The strict default does not look inside the inner array, even though it holds an integer.
  GET_VALUE_FROM_JPTR_INTEGER_1D(eh, json, value_node("[[2]]"), n);
  EXPECT_EQ(texts(), (TEXTS{"invalid value supplied, was expecting an integer array", PATH_V}));
}

TEST_F(ListGetters, DatasetVariablesGiveTheirObservations) {
  REALS r;
  // The size of 2 is not applied, and all 3 observations arrive.
  GET_VALUE_FROM_JPTR_REAL_WP_1D(eh, json, value_node(R"("yield")"), r, {.size = 2, .udst = &udst});
  EXPECT_EQ(r, (REALS{1.5, 2.5, 3.5}));  // sizes apply to JSON arrays only
  INTS n;
  // The text passes although the getter is strict by default, because it is a name; 1.5, 2.5 and
  // 3.5 each round up.
  GET_VALUE_FROM_JPTR_INTEGER_1D(eh, json, value_node(R"("yield")"), n, {.udst = &udst});
  EXPECT_EQ(n, (INTS{2, 3, 4}));
  EXPECT_EQ(eh.n_messages, 0);

  GET_VALUE_FROM_JPTR_REAL_WP_1D(eh, json, value_node(R"("height")"), r, {.udst = &udst});
  // r held three values before the call, so the getter or the store must have emptied it.
  EXPECT_TRUE(r.empty());
  EXPECT_EQ(texts(), TEXTS{"the variable height is unknown"});
  EXPECT_TRUE(eh.terminate);

  // Without the store the text is numeric text or nothing.
  eh = ERROR_HANDLER{};
  GET_VALUE_FROM_JPTR_REAL_WP_1D(eh, json, value_node(R"("yield")"), r);
  EXPECT_EQ(texts(), (TEXTS{"invalid value supplied, was expecting a real scalar, supplied value = yield", PATH_V}));
}

TEST_F(ListGetters, MatrixComesOnlyFromADatasetVariable) {
  fmatrix<wp> m;
  // The store is a plain argument here; this getter takes no options.
  GET_VALUE_FROM_JPTR_REAL_WP_2D(eh, json, value_node(R"("weight")"), m, &udst);
  ASSERT_EQ(m.rows(), 3);
  ASSERT_EQ(m.columns(), 2);  // weight and the variables after it
  EXPECT_EQ(m(1, 1), 10.0);
  EXPECT_EQ(m(3, 2), 3.0);
  EXPECT_EQ(eh.n_messages, 0);

  const TEXTS bad = {"invalid value supplied, was expecting a variable", PATH_V};
  // An array of rows is not read as a matrix, and a number is no variable name.
  for (const char* value : {"[[1, 2], [3, 4]]", "1.5"}) {
    SCOPED_TRACE(value);
    eh = ERROR_HANDLER{};
    GET_VALUE_FROM_JPTR_REAL_WP_2D(eh, json, value_node(value), m, &udst);
    EXPECT_EQ(texts(), bad);
    EXPECT_EQ(eh.message(1).id, 1);
    // m held the weight matrix before the loop, so a refusal also releases the old contents.
    EXPECT_FALSE(m.allocated());
  }
  eh = ERROR_HANDLER{};
  // Without a store a name cannot be looked up, so it is refused just like a number.
  GET_VALUE_FROM_JPTR_REAL_WP_2D(eh, json, value_node(R"("weight")"), m);  // no store
  EXPECT_EQ(texts(), bad);
  eh = ERROR_HANDLER{};
  GET_VALUE_FROM_JPTR_REAL_WP_2D(eh, json, value_node(R"("nothing")"), m, &udst);
  EXPECT_EQ(texts(), TEXTS{"the variable nothing is unknown"});

  // By key: the member is read through the node getter; a missing key gives
  // an allocated empty matrix.
  eh = ERROR_HANDLER{};
  JPTR top = doc(R"({"a":"plot"})");
  bool found = false;
  GET_VALUE_FROM_JPTR_REAL_WP_2D_BY_KEY(eh, json, top, "a", m, {.found = &found, .udst = &udst});
  EXPECT_TRUE(found);
  EXPECT_EQ(m.columns(), 1);
  EXPECT_EQ(m(2, 1), 2.0);
  // A missing key can be told from a refused value: the matrix is allocated with 0 rows and 0
  // columns, where a refusal leaves it unallocated.
  GET_VALUE_FROM_JPTR_REAL_WP_2D_BY_KEY(eh, json, top, "b", m, {.found = &found, .udst = &udst});
  EXPECT_FALSE(found);
  EXPECT_TRUE(m.allocated());
  EXPECT_EQ(m.rows(), 0);
  EXPECT_EQ(m.columns(), 0);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST_F(ListGetters, ByKeyReadsTheMemberOrGivesTheMissingValue) {
  JPTR top = doc(R"({"knots":[1, 2], "levels":["a", "b"], "n":[5, 6, 7]})");
  REALS r{9.0};
  bool found = false;
  JPTR member = nullptr;
  GET_VALUE_FROM_JPTR_REAL_WP_1D_BY_KEY(eh, json, top, "knots", r, {.found = &found, .found_jptr = &member});
  EXPECT_EQ(r, (REALS{1.0, 2.0}));
  EXPECT_TRUE(found);
  // The caller gets the member itself and can go on reading from it.
  EXPECT_EQ(member, json.get(top, "knots"));

  GET_VALUE_FROM_JPTR_REAL_WP_1D_BY_KEY(eh, json, top, "absent", r,
                                        {.if_missing = REALS{0.5, 0.25}, .found = &found, .found_jptr = &member});
  EXPECT_EQ(r, (REALS{0.5, 0.25}));
  EXPECT_FALSE(found);
  EXPECT_EQ(member, nullptr);
  // Without if_missing the old elements are removed, whereas a scalar getter leaves the caller's
  // value as it was.
  GET_VALUE_FROM_JPTR_REAL_WP_1D_BY_KEY(eh, json, top, "absent", r);
  EXPECT_TRUE(r.empty());
  // A null parent counts as a missing key, so if_missing applies.
  GET_VALUE_FROM_JPTR_REAL_WP_1D_BY_KEY(eh, json, nullptr, "knots", r, {.if_missing = REALS{3.0}});
  EXPECT_EQ(r, REALS{3.0});

  TEXTS s;
  GET_VALUE_FROM_JPTR_STRING_1D_BY_KEY(eh, json, top, "absent", s, {.if_missing = TEXTS{"x"}});
  EXPECT_EQ(s, TEXTS{"x"});
  GET_VALUE_FROM_JPTR_STRING_1D_BY_KEY(eh, json, top, "levels", s);
  EXPECT_EQ(s, (TEXTS{"a", "b"}));
  INTS n;
  GET_VALUE_FROM_JPTR_INTEGER_1D_BY_KEY(eh, json, top, "n", n);
  EXPECT_EQ(n, (INTS{5, 6, 7}));
  EXPECT_EQ(eh.n_messages, 0);

  // The size is passed on to the node getter.
  GET_VALUE_FROM_JPTR_INTEGER_1D_BY_KEY(eh, json, top, "n", n, {.size = 2});
  EXPECT_TRUE(n.empty());
  EXPECT_EQ(texts(), (TEXTS{"invalid value supplied, was expecting an integer array of size 2, the supplied "
                            "array was of size 3",
                            "issue occurred trying to process path: n"}));
}

TEST_F(ListGetters, ByKeyInAnArrayOfObjects) {
  // The list node lies inside the tree held by root, so no other text may be parsed while it is in
  // use.
  JPTR list = json.get(doc(R"({"l":[{"k":[1]}, {"k":[2, 3]}], "e":[]})"), "l");
  REALS r;
  GET_VALUE_FROM_JPTR_REAL_WP_1D_BY_KEY(eh, json, list, "k", r);
  EXPECT_EQ(r, REALS{1.0});
  // idx counts from 1; without it the first object was searched.
  GET_VALUE_FROM_JPTR_REAL_WP_1D_BY_KEY(eh, json, list, "k", r, {.idx = 2});
  EXPECT_EQ(r, (REALS{2.0, 3.0}));
  EXPECT_EQ(eh.n_messages, 0);

  // An empty array or an idx outside it: no lookup and no missing value.
  bool found = true;
  // This differs from an absent key: if_missing is not used, and the list is emptied.
  GET_VALUE_FROM_JPTR_REAL_WP_1D_BY_KEY(eh, json, json.get(root.get(), "e"), "k", r,
                                        {.if_missing = REALS{7.0}, .found = &found});
  EXPECT_TRUE(r.empty());
  EXPECT_FALSE(found);
  EXPECT_EQ(eh.n_messages, 0);
  // The scalar getters store if_missing for an idx that is out of range, but the list getters do
  // not, so r is empty and not 7.0.
  GET_VALUE_FROM_JPTR_REAL_WP_1D_BY_KEY(eh, json, list, "k", r, {.if_missing = REALS{7.0}, .idx = 3});
  EXPECT_TRUE(r.empty());
  EXPECT_EQ(texts(), TEXTS{"invalid value for IDX = 3, 1 <= IDX <= 2"});
}

TEST_F(ListGetters, StorageThatCannotBeObtainedIsRecordedWithTheCount) {
  JPTR v = value_node("[1, 2, 3, 4]");
  REALS r;
  // A first call sets the handler up, so that the failure hits the list.
  GET_VALUE_FROM_JPTR_REAL_WP_1D(eh, json, v, r);
  ASSERT_EQ(r.size(), 4U);
  // Armed only now, because the handler's own set-up would otherwise use up the failure.
  inject_allocation_failure(1);
  GET_VALUE_FROM_JPTR_REAL_WP_1D(eh, json, v, r);
  // The four elements read before are gone, so a failed call cannot be taken for a good one.
  EXPECT_TRUE(r.empty());
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
  // The number of elements asked for, here the 4 of the array.
  EXPECT_EQ(eh.message(1).iv, 4);
  EXPECT_TRUE(eh.terminate);

  eh = ERROR_HANDLER{};
  TEXTS s;
  // The handler is new again and needs its set-up before the failure is armed; the missing key
  // leaves the list empty and calls for no storage for elements.
  GET_VALUE_FROM_JPTR_STRING_1D_BY_KEY(eh, json, nullptr, "k", s);
  inject_allocation_failure(1);
  // The list is now filled from if_missing, so copying the fallback is also covered; the count on
  // record is its 2 elements.
  GET_VALUE_FROM_JPTR_STRING_1D_BY_KEY(eh, json, nullptr, "k", s, {.if_missing = TEXTS{"a", "b"}});
  EXPECT_TRUE(s.empty());
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).iv, 2);
}

// The engine's own store answers the getters as the stand-in does.
TEST_F(ListGetters, TheUserDatasetStoreServesListsAndMatrices) {
  USER_DATASET_STORE store;
  // Each variable is ten times the one before, so a wrong column or a swapped layout shows in the
  // values.
  const wp cells[] = {1, 2, 10, 20, 100, 200};  // 2 observations of x1, x2, x3, column by column
  store.UDST_ADD(eh,
                 R"({"name":"d","number_of_observations":2,"storage_order":"so_column_major",
                     "variables":[{"name":"x1"},{"name":"x2"},{"name":"x3"}]})",
                 cells, 2, 3);
  ASSERT_EQ(eh.n_messages, 0) << eh.message(1).message;
  JPTR top = doc(R"({"l":"x2","m":"x2"})");
  REALS r;
  GET_VALUE_FROM_JPTR_REAL_WP_1D_BY_KEY(eh, json, top, "l", r, {.udst = &store});
  EXPECT_EQ(r, (REALS{10, 20}));
  fmatrix<wp> m;
  // Starting at x2 leaves x1 out: the columns are 10, 20 and 100, 200, which puts 200 in row 2 of
  // column 2.
  GET_VALUE_FROM_JPTR_REAL_WP_2D_BY_KEY(eh, json, top, "m", m, {.udst = &store});
  ASSERT_EQ(m.rows(), 2);
  ASSERT_EQ(m.columns(), 2);
  EXPECT_EQ(m(1, 1), 10.0);
  EXPECT_EQ(m(2, 2), 200.0);
  EXPECT_EQ(eh.n_messages, 0);
}

}  // namespace
}  // namespace miv
