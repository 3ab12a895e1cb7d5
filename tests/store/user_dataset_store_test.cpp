/*
 * Checks a store of datasets whose matrices belong to the host program. UDST_ADD takes a JSON
 * description with the address and size of a matrix and checks them against each other; a refused
 * matrix still leaves a numbered dataset, but one without data that lookups pass over.
 * UDST_FIND_VAR turns a name into dataset and variable numbers, and the getters convert what they
 * find there into reals, integers or blocks. The test fixture holds the error handler, the store
 * and the matrices, and tests replace the handler with a fresh one to forget earlier messages.
 */
#include "store/user_dataset_store_type.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"

namespace miv {
namespace {

using TEXTS = std::vector<std::string>;

TEXTS texts(const ERROR_HANDLER& eh) {
  TEXTS t;
  for (i8 i = 1; i <= eh.n_messages; ++i) t.push_back(eh.message(i).message);
  return t;
}

// A description of nvar variables called prefix1, prefix2, ... (no names when
// prefix is empty).
std::string description(const std::string& name, i8 nobs, i8 nvar, const std::string& prefix,
                        const std::string& order = "so_column_major") {
  // The name goes into the JSON text without escaping, so it must not contain quotes or
  // backslashes.
  std::string s = R"({"name":")" + name + R"(","number_of_observations":)" + std::to_string(nobs) +
                  R"(,"storage_order":")" + order + "\"";
  if (prefix.empty()) return s + R"(,"number_of_variables":)" + std::to_string(nvar) + "}";
  s += R"(,"variables":[)";
  for (i8 k = 1; k <= nvar; ++k) s += (k > 1 ? "," : "") + (R"({"name":")" + prefix + std::to_string(k) + "\"}");
  return s + "]}";
}

// A host matrix of rows x cols whose element (i, j) is 100 i + j, in a buffer
// of exactly that size.
std::unique_ptr<wp[]> host_matrix(i8 rows, i8 cols) {
  // Because the buffer has no spare elements, a read past the described block leaves the
  // allocation instead of meeting harmless padding.
  auto m = std::make_unique<wp[]>(static_cast<std::size_t>(rows * cols));
  // Elements are laid out column by column. In a 3 x 2 matrix, element (3, 2) is at index (2 - 1)
  // * 3 + 3 - 1 = 5 and holds 302, so a value tells which row and column it came from.
  for (i8 j = 1; j <= cols; ++j)
    for (i8 i = 1; i <= rows; ++i) m[static_cast<std::size_t>((j - 1) * rows + i - 1)] = static_cast<wp>(100 * i + j);
  return m;
}

class Store : public ::testing::Test {
 protected:
  ERROR_HANDLER eh;
  USER_DATASET_STORE store;
  // Keeps the matrices alive until the test is over, since the store is given only their
  // addresses. When the vector grows it moves the pointers and not the arrays, so addresses handed
  // over earlier stay valid.
  std::vector<std::unique_ptr<wp[]>> buffers;

  // Hands the store a matrix filled by host_matrix and returns the number given to the dataset.
  // The result starts at -1, which is no dataset number, so a call that left it unwritten would
  // show.
  i8 add(const std::string& text, i8 rows, i8 cols) {
    buffers.push_back(host_matrix(rows, cols));
    i8 index = -1;
    store.UDST_ADD(eh, text, buffers.back().get(), rows, cols, &index);
    return index;
  }
  // Runs after each test of the fixture. Where a test has replaced eh on the way, only the calls
  // since then are covered.
  void TearDown() override { EXPECT_EQ(eh.stack.size, 0) << "routine names left on the stack"; }
};

TEST_F(Store, MatrixSmallerThanItsDescriptionIsRefusedAndTheDatasetCounts) {
  const i8 index = add(description("d", 10, 3, "x"), 10, 2);
  // The dataset gets its number although its matrix is refused: the description stays defined, and
  // only the data is missing.
  EXPECT_EQ(index, 1);
  EXPECT_EQ(texts(eh), TEXTS{"supplied data is too small, it is (10 x 2), was expecting at least (10 x 3)"});
  EXPECT_EQ(eh.message(1).ecode, ehc_too_small);
  EXPECT_EQ(eh.message(1).routine, "UDST_ADD");
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(store.UDST_NUMBER_OF_DATASETS(), 1);
  EXPECT_TRUE(store.dataset(1).info.is_defined);
  EXPECT_FALSE(store.dataset(1).has_data());

  // Row-major needs the transposed size.
  eh = ERROR_HANDLER{};
  // In row-major order the variables are the rows, so 3 variables of 10 observations need 3 x 10.
  // The 10 x 3 matrix has rows enough but falls short in columns.
  EXPECT_EQ(add(description("r", 10, 3, "y", "so_row_major"), 10, 3), 2);
  EXPECT_EQ(texts(eh), TEXTS{"supplied data is too small, it is (10 x 3), was expecting at least (3 x 10)"});
}

TEST_F(Store, WhatTheHostHandsOverIsCheckedBeforeUse) {
  const std::string text = description("d", 2, 2, "x");
  struct CASE {
    bool null;
    i8 rows, cols;
    std::string message;
  };
  // Each size is valid on its own, but big times 3 exceeds the largest i8, so this case reaches
  // the check on the number of elements.
  const i8 big = std::numeric_limits<i8>::max() / 2;
  const CASE cases[] = {
      {true, 2, 2, "no data supplied, the address of the matrix is null"},
      {false, 0, 2, "invalid size of the supplied data (0 x 2), the numbers of rows and columns must be >= 1"},
      {false, 2, -1, "invalid size of the supplied data (2 x -1), the numbers of rows and columns must be >= 1"},
      {false, big, 3,
       "invalid size of the supplied data (" + std::to_string(big) + " x 3), it holds more elements than can be counted"},
  };
  // A single element is enough for all the cases, because each is refused on its address or size
  // before any value is needed.
  wp cell = 1.0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    eh = ERROR_HANDLER{};
    store.UDST_ADD(eh, text, c.null ? nullptr : &cell, c.rows, c.cols);
    EXPECT_EQ(texts(eh), TEXTS{c.message});
    EXPECT_EQ(eh.message(1).ecode, ehc_invalid_input);
    // The refused dataset is the latest one, so the current count is also its number.
    EXPECT_FALSE(store.dataset(store.UDST_NUMBER_OF_DATASETS()).has_data());
  }
  // None of them can be found.
  eh = ERROR_HANDLER{};
  // Starting from 9 shows that a failed lookup writes 0 instead of leaving d alone. The false
  // passed below makes an unknown name an ordinary result without an error.
  i8 d = 9, v = 9;
  store.UDST_FIND_VAR(eh, "x1", d, v, false);
  EXPECT_EQ(d, 0);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST_F(Store, RowMajorMatrixLargerThanNeededIsReadOnlyInsideTheDescribedBlock) {
  // 3 variables of 10 observations in a 12 x 15 matrix; everything outside
  // rows 1-3 and columns 1-10 is NaN.
  const i8 rows = 12, cols = 15;
  auto m = std::make_unique<wp[]>(rows * cols);
  for (i8 j = 1; j <= cols; ++j)
    for (i8 i = 1; i <= rows; ++i)
      m[(j - 1) * rows + i - 1] = (i <= 3 && j <= 10) ? static_cast<wp>(100 * i + j) : std::nan("");
  // Neighbouring observations of a variable are 12 elements apart, the row count of the host's
  // matrix, not 3. Observation o of v3 is at index (o - 1) * 12 + 2. NaN equals nothing, so a
  // value taken from outside the block fails the comparison.
  store.UDST_ADD(eh, description("d", 10, 3, "v", "so_row_major"), m.get(), rows, cols);
  ASSERT_EQ(eh.n_messages, 0);

  std::vector<wp> v3;
  store.UDST_GET_VALUE_REAL_1D(eh, "v3", v3, nullptr, std::nullopt);
  ASSERT_EQ(v3.size(), 10u);
  for (i8 o = 1; o <= 10; ++o) EXPECT_EQ(v3[o - 1], 300 + o);

  fmatrix<wp> block;
  // Blocks come back with observations as rows whatever the storage order, so block(o, k) is the
  // host's element (k, o), here 100 k + o.
  store.UDST_GET_VALUE_REAL_2D(eh, "d", block);
  ASSERT_EQ(block.rows(), 10);
  ASSERT_EQ(block.columns(), 3);
  for (i8 o = 1; o <= 10; ++o)
    for (i8 k = 1; k <= 3; ++k) EXPECT_EQ(block(o, k), 100 * k + o);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST_F(Store, BlockFromAVariableToTheLastOfItsDataset) {
  // Row-major: 4 variables, 6 observations.
  add(description("r", 6, 4, "v", "so_row_major"), 4, 6);
  // Column-major: 6 observations of 4 variables.
  add(description("c", 6, 4, "w"), 6, 4);
  ASSERT_EQ(eh.n_messages, 0);

  fmatrix<wp> b;
  bool found = false;
  // Starting at v2 leaves variables 2 to 4, so column k of the result is variable k + 1 of the
  // dataset.
  store.UDST_GET_VALUE_REAL_2D(eh, "v2", b, &found);
  EXPECT_TRUE(found);
  ASSERT_EQ(b.rows(), 6);
  ASSERT_EQ(b.columns(), 3);
  for (i8 o = 1; o <= 6; ++o)
    for (i8 k = 1; k <= 3; ++k) EXPECT_EQ(b(o, k), 100 * (k + 1) + o) << o << "," << k;

  // In the column-major dataset the observation is the host's row. Column k is variable k + 2, and
  // the expected value has its two parts the other way round.
  store.UDST_GET_VALUE_REAL_2D(eh, "w3", b);
  ASSERT_EQ(b.rows(), 6);
  ASSERT_EQ(b.columns(), 2);
  for (i8 o = 1; o <= 6; ++o)
    for (i8 k = 1; k <= 2; ++k) EXPECT_EQ(b(o, k), 100 * o + k + 2);

  // The last variable: the last element of the host's buffer is read.
  std::vector<wp> last;
  // Observation 6 of variable 4 is element (4, 6), the last of the 24 in the buffer; its value is
  // 406.
  store.UDST_GET_VALUE_REAL_1D(eh, "v4", last, nullptr, std::nullopt);
  ASSERT_EQ(last.size(), 6u);
  EXPECT_EQ(last.back(), 406);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST_F(Store, DatasetNameGivesItsFirstVariableAndTheWholeMatrix) {
  add(description("trial", 3, 2, "x"), 3, 2);
  add(description("plain", 3, 2, ""), 3, 2);
  ASSERT_EQ(eh.n_messages, 0);
  wp r = 0;
  // The dataset name stands for its first variable, and a scalar getter takes the first
  // observation, which is element (1, 1) = 101.
  store.UDST_GET_VALUE_REAL(eh, "trial", r, nullptr, std::nullopt);
  EXPECT_EQ(r, 101);
  fmatrix<wp> b;
  store.UDST_GET_VALUE_REAL_2D(eh, "trial", b);
  EXPECT_EQ(b.rows(), 3);
  EXPECT_EQ(b.columns(), 2);
  EXPECT_EQ(b(3, 2), 302);

  // Variables described by a count alone have no names.
  i8 d = 0, v = 0;
  bool found = true;
  // With no variable names to match, the dataset's own name is the way in and leads to variable 1
  // of dataset 2.
  store.UDST_FIND_VAR(eh, "plain", d, v, std::nullopt, &found);
  EXPECT_EQ(d, 2);
  EXPECT_EQ(v, 1);
  EXPECT_TRUE(found);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST_F(Store, NameInTwoDatasetsWarnsAndTakesTheFirst) {
  add(description("one", 2, 2, "x"), 2, 2);   // x1, x2
  add(description("two", 2, 1, "y"), 2, 1);   // y1
  add(description("three", 2, 3, "x"), 2, 3); // x1, x2, x3
  add(description("four", 2, 2, "x"), 2, 2);
  ASSERT_EQ(eh.n_messages, 0);

  i8 d = 0, v = 0;
  store.UDST_FIND_VAR(eh, "x2", d, v);
  EXPECT_EQ(d, 1);
  EXPECT_EQ(v, 2);
  // Dataset four also has an x2, but the message names only the first two datasets that hold it.
  // One warning is issued, and the other two lines continue it.
  EXPECT_EQ(texts(eh), (TEXTS{"the variable x2 is not unique", "it appears in datasets one and three",
                              "the variable from one will be used"}));
  EXPECT_EQ(eh.message(1).etype, ETYPE_WARNING);
  EXPECT_EQ(eh.message(2).etype, ETYPE_CONTINUATION);
  EXPECT_EQ(eh.message(3).etype, ETYPE_CONTINUATION);
  EXPECT_FALSE(eh.terminate);

  eh = ERROR_HANDLER{};
  // The last argument turns off the warning about repeated names; the choice of the first dataset
  // stays the same.
  store.UDST_FIND_VAR(eh, "x2", d, v, std::nullopt, nullptr, false);
  EXPECT_EQ(d, 1);
  EXPECT_EQ(eh.n_messages, 0);

  // Only in the third dataset: no warning.
  store.UDST_FIND_VAR(eh, "x3", d, v);
  EXPECT_EQ(d, 3);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(eh.n_messages, 0);

  // The getters warn too, and still read the first dataset.
  wp r = 0;
  store.UDST_GET_VALUE_REAL(eh, "x1", r, nullptr, std::nullopt);
  EXPECT_EQ(r, 101);
  // The three messages are the warning and its two continuations, this time issued through a
  // getter.
  EXPECT_EQ(eh.n_messages, 3);
}

TEST_F(Store, UnknownNamesAndTheEmptyStore) {
  i8 d = 5, v = 5;
  bool found = true;
  store.UDST_FIND_VAR(eh, "yield", d, v, std::nullopt, &found);
  EXPECT_EQ(d, 0);
  EXPECT_EQ(v, 0);
  EXPECT_FALSE(found);
  EXPECT_EQ(texts(eh), TEXTS{"the variable yield is unknown"});
  EXPECT_EQ(eh.message(1).etype, ETYPE_ERROR);
  EXPECT_TRUE(eh.terminate);

  eh = ERROR_HANDLER{};
  add(description("d", 2, 1, "x"), 2, 1);
  std::vector<wp> values = {1.0, 2.0};
  wp r = 7;
  // Lookup is case-sensitive, so X1 does not match x1. When nothing is found, the vector getter
  // empties its result, while the scalar getter leaves the caller's 7 as it was.
  store.UDST_GET_VALUE_REAL_1D(eh, "X1", values, &found, false);
  store.UDST_GET_VALUE_REAL(eh, "X1", r, &found, false);
  EXPECT_FALSE(found);
  EXPECT_TRUE(values.empty());
  EXPECT_EQ(r, 7);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST_F(Store, IntegersRoundHalfAwayFromZeroInsideTheFourByteRange) {
  // The range is tested after rounding: 2147483647.4 rounds down to the largest four-byte integer
  // and passes, while 2147483647.5 below rounds up to 2147483648 and is refused. Halves go away
  // from zero, so -2.5 gives -3 and -0.5 gives -1.
  std::vector<wp> m = {2.5, -2.5, 2.4999, -0.5, 2147483647.4, -2147483648.0};
  store.UDST_ADD(eh, R"({"number_of_observations":6,"variables":[{"name":"k"}]})", m.data(), 6, 1);
  ASSERT_EQ(eh.n_messages, 0);
  std::vector<i8> ints;
  store.UDST_GET_VALUE_INTEGER_1D(eh, "k", ints, nullptr, std::nullopt);
  EXPECT_EQ(ints, (std::vector<i8>{3, -3, 2, -1, 2147483647, -2147483648}));
  i8 one = 0;
  store.UDST_GET_VALUE_INTEGER(eh, "k", one, nullptr, std::nullopt);
  EXPECT_EQ(one, 3);
  EXPECT_EQ(eh.n_messages, 0);

  // Values whose rounding leaves the range, and NaN, are not integers.
  std::vector<wp> bad = {1.0, 2147483647.5, 3e9};
  std::vector<wp> nan = {std::nan("")};
  store.UDST_ADD(eh, R"({"number_of_observations":3,"variables":[{"name":"b"}]})", bad.data(), 3, 1);
  store.UDST_ADD(eh, R"({"number_of_observations":1,"variables":[{"name":"n"}]})", nan.data(), 1, 1);
  ASSERT_EQ(eh.n_messages, 0);
  store.UDST_GET_VALUE_INTEGER_1D(eh, "b", ints, nullptr, std::nullopt);
  // One unusable value empties the whole result, even though observation 1 was fine. Only the
  // first offender is reported: observation 3, also out of range, gets no message.
  EXPECT_TRUE(ints.empty());
  EXPECT_EQ(texts(eh), TEXTS{"the value of observation 2 of the variable b is not an integer in the range "
                             "-2147483648 to 2147483647"});
  EXPECT_EQ(eh.message(1).ecode, ehc_invalid_input);
  EXPECT_TRUE(eh.terminate);

  eh = ERROR_HANDLER{};
  i8 kept = 42;
  store.UDST_GET_VALUE_INTEGER(eh, "n", kept, nullptr, std::nullopt);
  // Unlike the vector form, the scalar getter leaves the caller's value alone when the conversion
  // fails.
  EXPECT_EQ(kept, 42);
  EXPECT_EQ(texts(eh), TEXTS{"the value of observation 1 of the variable n is not an integer in the range "
                             "-2147483648 to 2147483647"});
}

TEST_F(Store, LogicalValuesNeverComeFromDatasets) {
  add(description("d", 2, 1, "x"), 2, 1);
  bool value = true;
  bool found = false;
  // The variable exists, so found is true, but no conversion to a logical value is offered: the
  // result is set to false and the error ehc_not_implemented is raised.
  store.UDST_GET_VALUE_LOGICAL(eh, "x1", value, &found, std::nullopt);
  EXPECT_FALSE(value);
  EXPECT_TRUE(found);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, "");
  EXPECT_EQ(eh.message(1).ecode, ehc_not_implemented);
  EXPECT_TRUE(eh.terminate);

  eh = ERROR_HANDLER{};
  value = true;
  // The name is looked up first. An unknown one ends the call before the refusal, with no message
  // and the caller's value unchanged.
  store.UDST_GET_VALUE_LOGICAL(eh, "nothing", value, &found, false);
  EXPECT_TRUE(value);
  EXPECT_FALSE(found);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST_F(Store, RefusedDatasetsAreNeverReadAndAFixedOneIsFoundAlone) {
  // This dataset stays in the list as number 1, without data. The second attempt is therefore
  // number 2, and x2 is found there without a warning about a repeated name.
  add(description("d", 4, 2, "x"), 4, 1);  // too small: refused
  eh = ERROR_HANDLER{};
  add(description("d", 4, 2, "x"), 4, 2);
  ASSERT_EQ(eh.n_messages, 0);
  i8 d = 0, v = 0;
  store.UDST_FIND_VAR(eh, "x2", d, v);
  EXPECT_EQ(d, 2);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(eh.n_messages, 0);

  // A description that failed leaves a dataset without data.
  add(R"({"number_of_observations":0,"variables":[{"name":"z"}]})", 1, 1);
  EXPECT_EQ(store.UDST_NUMBER_OF_DATASETS(), 3);
  eh = ERROR_HANDLER{};
  // The description was refused for its 0 observations, so z cannot be found although the text
  // names it.
  store.UDST_FIND_VAR(eh, "z", d, v, false);
  EXPECT_EQ(d, 0);
}

TEST_F(Store, AllocationFailureLeavesTheStoreAsItWas) {
  add(description("d", 2, 1, "x"), 2, 1);
  // Each add fails at its first request for memory: for the list of datasets
  // when it is full (the count asked for is carried), else for the dataset.
  std::vector<i8> counts_reported;
  // Ten rounds let the list be met both full and with room to spare, so the failure strikes at
  // either of the two requests.
  for (int step = 0; step < 10; ++step) {
    eh = ERROR_HANDLER{};
    EHT_INITIALISE(eh);  // the handler's own lists are not what is tested
    const i8 before = store.UDST_NUMBER_OF_DATASETS();
    inject_allocation_failure(1);
    i8 index = 0;
    wp cell = 0;
    store.UDST_ADD(eh, description("f", 1, 1, "z"), &cell, 1, 1, &index);
    inject_allocation_failure(0);
    // The index is already set to the number the dataset would have had, although the add fails
    // and the count does not change. A caller has to look at the handler, not at the index.
    EXPECT_EQ(index, before + 1);
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
    EXPECT_TRUE(eh.message(1).iv == 0 || eh.message(1).iv == before + 1) << eh.message(1).iv;
    counts_reported.push_back(eh.message(1).iv);
    EXPECT_EQ(store.UDST_NUMBER_OF_DATASETS(), before);
    wp r = 0;
    eh = ERROR_HANDLER{};
    // The dataset added before the failures must still be readable, even when the failed request
    // was for a larger list.
    store.UDST_GET_VALUE_REAL(eh, "x1", r, nullptr, std::nullopt);
    EXPECT_EQ(r, 101);
    EXPECT_EQ(eh.n_messages, 0);
    add(description("e", 1, 1, "q"), 1, 1);  // the list grows by one
  }
  // Both kinds of failure have to occur among the rounds: 0 when the dataset itself could not be
  // allocated, a positive count when the list could not grow.
  EXPECT_NE(std::count(counts_reported.begin(), counts_reported.end(), 0), 0);
  EXPECT_NE(std::count_if(counts_reported.begin(), counts_reported.end(), [](i8 c) { return c > 0; }), 0);
}

TEST_F(Store, ResetEmptiesTheStore) {
  add(description("d", 2, 1, "x"), 2, 1);
  store.UDST_RESET();
  EXPECT_EQ(store.UDST_NUMBER_OF_DATASETS(), 0);
  i8 d = 0, v = 0;
  store.UDST_FIND_VAR(eh, "x1", d, v, false);
  EXPECT_EQ(d, 0);
  EXPECT_EQ(buffers.back()[0], 101);  // the host's buffer is untouched
}

TEST_F(Store, DumpShowsTheFirstAndLastObservations) {
  std::vector<wp> m(12);
  for (int i = 0; i < 12; ++i) m[i] = 1.5 * (i + 1);
  // A small negative last value brings a minus sign and a negative exponent into the printed
  // column.
  m[11] = -2.5e-4;
  store.UDST_ADD(eh, R"({"name":"d","number_of_observations":12,"variables":[{"name":"a"}]})", m.data(), 12, 1);
  // A matrix of 0 columns is refused, which gives the dump a second dataset with a description but
  // no data.
  add(description("e", 1, 1, "q"), 1, 0);  // refused: no data
  testing::internal::CaptureStdout();
  // With a limit of 4 rows, the 12 observations are shown as the first two and the last two, with
  // a truncation line between them.
  store.UDST_DUMP("USER SUPPLIED DATA", {.row_limit = 4});
  const std::string out = testing::internal::GetCapturedStdout();
  // Position 0 means that the output begins with the title, not merely that it contains it.
  EXPECT_EQ(out.find("USER SUPPLIED DATA ...\n"), 0u) << out;
  EXPECT_NE(out.find("Number of dataset : 2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Dataset 1 ...\n"), std::string::npos);
  EXPECT_NE(out.find("       1  0.1500E+01\n       2  0.3000E+01\n ... <truncated> ...\n      11  0.1650E+02\n"
                     "      12 -0.2500E-03\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("       3 "), std::string::npos);
  EXPECT_NE(out.find("DAT             : <not associated>\n"), std::string::npos) << out;
  EXPECT_NE(out.find("... USER SUPPLIED DATA\n"), std::string::npos);
}

}  // namespace
}  // namespace miv
