// The getters handed the real user-dataset store: a text value names a
// dataset variable whose values are taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json_getters.hpp"
#include "store/user_dataset_store_type.hpp"

namespace miv {
namespace {

using TEXTS = std::vector<std::string>;

// Every test starts with an empty handler and two datasets in the store: trial with yield and
// block, and an unnamed one with big.
class GettersWithDatasets : public ::testing::Test {
 protected:
  JSON_CORE json;
  ERROR_HANDLER eh;
  JSON_OWNED root;
  USER_DATASET_STORE store;
  // Observations of yield, block (column-major) and of big.
  std::vector<wp> trial = {3.5, 4.5, 2.5, 1.0, 2.0, 3.0};
  // One row and two columns hold one variable of two observations only when read row by row; SetUp
  // tries both readings.
  std::vector<wp> other = {5e9, 7.0};

  void SetUp() override {
    store.UDST_ADD(eh, R"({"name":"trial","number_of_observations":3,"variables":[{"name":"yield"},{"name":"block"}]})",
                   trial.data(), 3, 2);
    store.UDST_ADD(eh, R"({"name":"other","number_of_observations":2,"variables":[{"name":"big"},{"name":"yield"}]})",
                   other.data(), 1, 2);  // row-major not given: refused as too small
    ASSERT_EQ(eh.n_messages, 1);
    // The expected refusal left a message behind, and the tests count messages from zero.
    eh = ERROR_HANDLER{};
    store.UDST_ADD(eh, R"({"number_of_observations":2,"storage_order":"so_row_major","variables":[{"name":"big"}]})",
                   other.data(), 1, 2);
    ASSERT_EQ(eh.n_messages, 0);
  }
  JPTR value_node(const std::string& value) {
    // root has to hold the tree for as long as the returned node is used; the next call replaces
    // it.
    root = json.parse("{\"v\":" + value + "}");
    return json.get(root.get(), "v");
  }
  TEXTS texts() const {
    TEXTS t;
    // Messages are numbered from 1.
    for (i8 i = 1; i <= eh.n_messages; ++i) t.push_back(eh.message(i).message);
    return t;
  }
  void TearDown() override {
    // This is checked after refused values too, so a getter has to take its routine name off the
    // stack on its error paths as well.
    EXPECT_EQ(eh.stack.size, 0);
    EXPECT_FALSE(json.failed());
  }
};

TEST_F(GettersWithDatasets, NumbersComeFromTheFirstObservation) {
  wp r = 0;
  // strict does not turn the text away here: with a store given, text is a variable name and not a
  // value of the wrong kind.
  GET_VALUE_FROM_JPTR_REAL_WP(eh, json, value_node(R"("yield")"), r, {.udst = &store, .strict = true});
  EXPECT_EQ(r, 3.5);
  i8 n = 0;
  GET_VALUE_FROM_JPTR_INTEGER(eh, json, value_node(R"("yield")"), n, {.udst = &store});
  EXPECT_EQ(n, 4);  // 3.5 rounds away from zero
  i4 n4 = 0;
  // No variable is called trial, but the dataset is, and the first observation of its first
  // variable is 3.5, which rounds to 4.
  GET_VALUE_FROM_JPTR_INTEGER_I4B(eh, json, value_node(R"("trial")"), n4, {.udst = &store});
  EXPECT_EQ(n4, 4);
  // Trailing blanks do not count as part of the name.
  GET_VALUE_FROM_JPTR_REAL_WP(eh, json, value_node(R"("block  ")"), r, {.udst = &store});
  EXPECT_EQ(r, 1.0);
  EXPECT_EQ(eh.n_messages, 0);

  JPTR top = (root = json.parse(R"({"k":"block"})")).get();
  GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, top, "k", n, {.udst = &store});
  EXPECT_EQ(n, 1);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST_F(GettersWithDatasets, UnknownNamesNumbersAsTextAndTheNoValueWordAreUnknownVariables) {
  // Names are matched with their case, numeric text is not converted, and the no-value word does
  // not select the default: r stays 9 and does not become 1.0.
  for (const char* name : {"Yield", "2.5", "NoValueSupplied"}) {
    SCOPED_TRACE(name);
    eh = ERROR_HANDLER{};
    wp r = 9;
    GET_VALUE_FROM_JPTR_REAL_WP(eh, json, value_node(std::string("\"") + name + "\""), r, {.default_value = 1.0, .udst = &store});
    EXPECT_EQ(r, 9);
    EXPECT_EQ(texts(), TEXTS{std::string("the variable ") + name + " is unknown"});
    EXPECT_EQ(eh.message(1).routine, "UDST_FIND_VAR");
    EXPECT_TRUE(eh.terminate);
  }
  // Without the store the same texts are read as they always are.
  eh = ERROR_HANDLER{};
  wp r = 9;
  GET_VALUE_FROM_JPTR_REAL_WP(eh, json, value_node(R"("2.5")"), r);
  EXPECT_EQ(r, 2.5);
}

TEST_F(GettersWithDatasets, ValuesThatAreNoIntegersAndLogicals) {
  i8 n = 9;
  // 5e9 is beyond 2147483647, so the store refuses it although n has 8 bytes, and the getter adds
  // no message of its own.
  GET_VALUE_FROM_JPTR_INTEGER(eh, json, value_node(R"("big")"), n, {.udst = &store});
  EXPECT_EQ(n, 9);
  EXPECT_EQ(texts(), TEXTS{"the value of observation 1 of the variable big is not an integer in the range "
                           "-2147483648 to 2147483647"});
  EXPECT_TRUE(eh.terminate);

  eh = ERROR_HANDLER{};
  bool l = true;
  GET_VALUE_FROM_JPTR_LOGICAL(eh, json, value_node(R"("yield")"), l, {.udst = &store});
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).ecode, ehc_not_implemented);
  EXPECT_TRUE(eh.terminate);
}

TEST_F(GettersWithDatasets, NameInTwoDatasetsWarnsAndReadsTheFirst) {
  // "big" is in the third dataset only (the second was refused); "yield" of
  // the refused one is never seen.  Add a dataset that repeats yield.
  std::vector<wp> more = {8.0};
  store.UDST_ADD(eh, R"({"name":"more","number_of_observations":1,"variables":[{"name":"yield"}]})", more.data(), 1, 1);
  ASSERT_EQ(eh.n_messages, 0);
  wp r = 0;
  // The three messages form one warning: terminate stays false, and the value is the 3.5 of trial,
  // added first, not the 8.0 of more.
  GET_VALUE_FROM_JPTR_REAL_WP(eh, json, value_node(R"("yield")"), r, {.udst = &store});
  EXPECT_EQ(r, 3.5);
  EXPECT_EQ(texts(), (TEXTS{"the variable yield is not unique", "it appears in datasets trial and more",
                            "the variable from trial will be used"}));
  EXPECT_FALSE(eh.terminate);
}

}  // namespace
}  // namespace miv
