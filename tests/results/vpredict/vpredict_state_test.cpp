/*
 * Checks how the labels, estimates and packed variance matrix of the state are read out of tables
 * made in the test, and how the parameter table built from them is filled and listed. The helpers
 * register tables with chosen columns left out. The reading routines run on them, and the tests
 * compare the results and the messages collected in the error handler. The table tests share a
 * fixture that reads the state first and then sets up TABLE_PVC, because the labels and values
 * must exist before the rows can be filled.
 */
#include "results/vpredict/vpredict_state.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/text/string_utilities.hpp"
#include "output/tables/output_scalar_type.hpp"
#include "output/tables/output_table_fill.hpp"
#include "output/registry/output_table_store_type.hpp"
#include "output/tables/title_footnote_type.hpp"
#include "results/vpredict/vpredict_pvc_table.hpp"

namespace miv {
namespace {

// One row of a TABLE_VARCOMP made in the test: an absent label leaves the
// LABEL cell unset.
struct VarcompRow {
  std::optional<std::string> label;
  // The standard error is later formed as |sigma / zratio|, and a zratio of 0 gives a standard
  // error of 0.
  wp sigma = 0.0;
  wp zratio = 0.0;
};

// Registers TABLE_VARCOMP in the store, with or without ZRATIO.  The real
// columns come first and a GAMMA column stands between them, so that the
// columns are found by name and not by place.
i8 register_varcomp(OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh, const std::vector<VarcompRow>& rows,
                    bool with_zratio = true, bool with_sigma = true) {
  // The store hands back an index, and the table is reached through it here and again by the
  // caller, who gets the same index.
  const i8 it = OTST_REGISTER_TABLE(store, eh);
  OUTPUT_TABLE& t = *store.table(it);
  OTT_INITIALISE(t, eh, "TABLE_VARCOMP", {.nrows = static_cast<i8>(rows.size())});
  OTT_ADD_COLUMN(t, eh, ot_col_type_real, "GAMMA");
  if (with_sigma) OTT_ADD_COLUMN(t, eh, ot_col_type_real, "SIGMA");
  if (with_zratio) OTT_ADD_COLUMN(t, eh, ot_col_type_real, "ZRATIO");
  OTT_ADD_COLUMN(t, eh, ot_col_type_string, "LABEL");
  for (const VarcompRow& r : rows) {
    OTT_NEXT_ROW(t, eh);
    // Values are given by position over the real columns, so the -1.0 fills GAMMA and the count
    // must match the columns added above. A sigma wrongly read from the first real column would
    // show up as -1.0.
    if (with_sigma && with_zratio) OTT_SET_REAL_VALUES(t, eh, -1.0, r.sigma, r.zratio);
    if (with_sigma && !with_zratio) OTT_SET_REAL_VALUES(t, eh, -1.0, r.sigma);
    if (!with_sigma) OTT_SET_REAL_VALUES(t, eh, -1.0, r.zratio);
    if (r.label) OTT_SET_STRING_VALUES(t, eh, *r.label);
  }
  return it;
}

// Registers TABLE_VARVAR with one value in each row: the lower triangle, row after row. The table
// does not store the matrix order, so a reader has to check the length against the order it
// expects.
i8 register_varvar(OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh, const std::vector<wp>& values) {
  const i8 it = OTST_REGISTER_TABLE(store, eh);
  OUTPUT_TABLE& t = *store.table(it);
  OTT_INITIALISE(t, eh, "TABLE_VARVAR", {.nrows = static_cast<i8>(values.size())});
  OTT_ADD_COLUMN(t, eh, ot_col_type_real, "VALUES");
  for (const wp v : values) {
    OTT_NEXT_ROW(t, eh);
    OTT_SET_REAL_VALUES(t, eh, v);
  }
  return it;
}

// Each label is paired with its shortened form. An absent label and an empty one both end as
// blanks, and neither adds a message.
TEST(VpredictState, LabelsAndEstimatesFromTheVarianceComponentsTable) {
  const std::string sixty(60, 'x');
  struct Case {
    std::optional<std::string> text;
    std::string label;
  };
  // The first word is kept. From a later word with an underscore only a V straight after it
  // survives, so B_V 3 gives V 3, XY_VZ gives V and B_C 3 gives just 3. An IDV_V word goes
  // together with its number, and of several numbers the first stays. The result is cut at 48
  // characters: 46 y's, a blank and V fill it, and the 3 is lost.
  const std::vector<Case> cases = {
      {"A", "A"},
      {"A IDV_V", "A"},
      {"A IDV_V 3", "A"},
      {"A B_V 3", "A V 3"},
      {"A XY_VZ", "A V"},
      {"A B_C", "A"},
      {"A B_C 3", "A 3"},
      {"A B_C 3 4 5", "A 3"},
      {"   A    B_V   3  ", "A V 3"},
      {std::nullopt, ""},
      {"", ""},
      {sixty, std::string(48, 'x')},
      {std::string(46, 'y') + " B_V 3", std::string(46, 'y') + " V"},
  };
  OUTPUT_TABLE_STORE store;
  ERROR_HANDLER eh;
  std::vector<VarcompRow> rows;
  // The estimates run from -1.0 in steps of 0.5, so each row has its own value and a shifted row
  // would be noticed. Halves are exact in binary, which lets the test compare with plain equality.
  for (std::size_t i = 0; i < cases.size(); ++i) rows.push_back({cases[i].text, 0.5 * static_cast<wp>(i) - 1.0, 1.0});
  const i8 it = register_varcomp(store, eh, rows);
  ASSERT_FALSE(eh.terminate);

  VPREDICT_STATE st;
  L_GET_VARCOMP_COMPONENTS(eh, *store.table(it), st.ncomp, st.values, st.labels);
  ASSERT_EQ(eh.n_messages, 0);
  const i8 n = static_cast<i8>(cases.size());
  ASSERT_EQ(st.ncomp, n);
  EXPECT_EQ(st.values.size(), n);
  EXPECT_EQ(st.labels.size(), n);
  for (i8 i = 1; i <= n; ++i) {
    SCOPED_TRACE(i);
    // Labels are held padded with blanks to 48 characters, so they are trimmed before the
    // comparison.
    EXPECT_EQ(st.labels(i).size(), 48u);
    EXPECT_EQ(trim(st.labels(i)), cases[static_cast<std::size_t>(i - 1)].label);
    EXPECT_EQ(st.values(i), rows[static_cast<std::size_t>(i - 1)].sigma);
  }
}

// The kind codes read from the labels: only the parameters of XFA and
// correlation structures carry one, and only a correlation or variance with
// a level index carries the index that marks a CORUH block.
TEST(VpredictState, KindCodesFromTheLabels) {
  // A code has eight characters: the letter, then the indices set to the right of fixed places.
  // For XFA the two indices end in columns 4 and 7, so _2_13 gives 2 and 13 there. For a
  // correlation structure the one index ends in column 6, whether it is 1 or 12. IDV_V also ends
  // in _V but gets blanks, so the last letter alone does not decide.
  const struct {
    std::optional<std::string> text;
    std::string code;
  } cases[] = {
      {"fa(time,1):subject!fa(time,1)_0_2!XFA_V", "V  0  2 "},
      {"ar1(subject):fa(time,2)!fa(time,2)_2_13!XFA_L", "L  2 13 "},
      {"subject:corh(time)!time_1!COR_R", "R    1  "},
      {"subject:corh(time)!time_12!COR_V", "V   12  "},
      {"subject:corv(time)!time!COR_V", "V       "},
      {"subject:corv(time)!time!COR_R", "R       "},
      {"fa(time,1):subject!fa_1!XFA_L", "        "},   // one index only
      {"sire!IDV_V", "        "},
      {"Residual!SCA_V", "        "},
      {std::nullopt, "        "},
  };
  OUTPUT_TABLE_STORE store;
  ERROR_HANDLER eh;
  std::vector<VarcompRow> rows;
  for (const auto& c : cases) rows.push_back({c.text, 1.0, 1.0});
  const i8 it = register_varcomp(store, eh, rows);
  ASSERT_FALSE(eh.terminate);
  const std::vector<std::string> codes = VPREDICT_KIND_CODES(*store.table(it));
  ASSERT_EQ(codes.size(), std::size(cases));
  // The codes are compared untrimmed, since the column of an index is part of the result.
  for (std::size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(codes[i], cases[i].code) << cases[i].text.value_or("unset");
}

// The two blocks tell a refused table from an empty one: the first leaves the state alone, the
// second is a valid result with no components.
TEST(VpredictState, MissingColumnsAndAnEmptyTable) {
  {
    OUTPUT_TABLE_STORE store;
    ERROR_HANDLER eh;
    const i8 it = register_varcomp(store, eh, {{"A", 1.0, 1.0}}, true, false);
    VPREDICT_STATE st;
    // A starting count of 7 cannot come from these tables, so it shows whether the reader wrote to
    // ncomp.
    st.ncomp = 7;
    L_GET_VARCOMP_COMPONENTS(eh, *store.table(it), st.ncomp, st.values, st.labels);
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).message, "TABLE_VARCOMP does not contain all the expected columns");
    EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
    EXPECT_TRUE(eh.terminate);
    // The column check comes before any output is touched: the count keeps its 7 and neither array
    // is allocated.
    EXPECT_EQ(st.ncomp, 7);
    EXPECT_FALSE(st.values.allocated());
    EXPECT_FALSE(st.labels.allocated());
  }
  {
    OUTPUT_TABLE_STORE store;
    ERROR_HANDLER eh;
    const i8 it = register_varcomp(store, eh, {});
    const i8 iv = register_varvar(store, eh, {});
    VPREDICT_STATE st;
    st.ncomp = 7;
    L_GET_VARCOMP_COMPONENTS(eh, *store.table(it), st.ncomp, st.values, st.labels);
    // The count just read is the order passed on here. With 0 components the expected length is 0
    // * 1 / 2 = 0, which the empty table meets, so no message arises.
    L_GET_VARVAR_MATRIX(eh, *store.table(iv), st.ncomp, st.varmat);
    EXPECT_EQ(eh.n_messages, 0);
    EXPECT_EQ(st.ncomp, 0);
    EXPECT_EQ(st.values.size(), 0);
    EXPECT_EQ(st.labels.size(), 0);
    EXPECT_EQ(st.varmat.size(), 0);
  }
}

TEST(VpredictState, VarianceMatrixReadByRowsAndItsLengthChecked) {
  OUTPUT_TABLE_STORE store;
  ERROR_HANDLER eh;
  const std::vector<wp> packed = {11.0, 21.0, 22.0, 31.0, 32.0, 33.0};
  const i8 good = register_varvar(store, eh, packed);
  // Only the last element is left out: order 3 needs 3 * 4 / 2 = 6 values and the table has 5.
  const i8 short_by_one = register_varvar(store, eh, {11.0, 21.0, 22.0, 31.0, 32.0});
  VPREDICT_STATE st;
  L_GET_VARVAR_MATRIX(eh, *store.table(good), 3, st.varmat);
  ASSERT_EQ(eh.n_messages, 0);
  ASSERT_EQ(st.varmat.size(), 6);
  // (i, j) at i(i-1)/2 + j: the element (i, j) holds 10 i + j.
  for (i8 i = 1; i <= 3; ++i)
    for (i8 j = 1; j <= i; ++j) EXPECT_EQ(st.varmat(i * (i - 1) / 2 + j), 10.0 * i + j);

  // The matrix still holds the values of the first read, so the zeros checked below must have been
  // written by this failing call.
  L_GET_VARVAR_MATRIX(eh, *store.table(short_by_one), 3, st.varmat);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, "TABLE_VARVAR had unexpected number of elements, expected = 6, observed = 5");
  EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
  EXPECT_TRUE(eh.terminate);
  ASSERT_EQ(st.varmat.size(), 6);
  for (i8 k = 1; k <= 6; ++k) EXPECT_EQ(st.varmat(k), 0.0);
}

// TABLE_VARCOMP of three parameters, the state read from it, TABLE_PVC set
// up in a fresh slot, all inside the driver's routine name.
struct PvcFixture {
  OUTPUT_TABLE_STORE store;
  ERROR_HANDLER eh;
  VPREDICT_STATE st;
  i8 varcomp = 0;

  // Runs the steps in the order they depend on one another. Nothing is asserted here, so a test
  // must look at eh before it relies on the table.
  explicit PvcFixture(const std::vector<VarcompRow>& rows, bool with_zratio = true) {
    varcomp = register_varcomp(store, eh, rows, with_zratio);
    // The name has to be in force before the table is set up, because TABLE_PVC records it as its
    // rname.
    MIV_ROUTINE(eh, "NEW_HANDLE_VPREDICT");
    L_GET_VARCOMP_COMPONENTS(eh, *store.table(varcomp), st.ncomp, st.values, st.labels);
    st.pvc_table = OTST_REGISTER_TABLE(store, eh);
    L_START_PVC_TABLE(eh, *store.table(varcomp), *store.table(st.pvc_table), st.labels, st.values);
  }
  const OUTPUT_TABLE& pvc() const { return *store.table(st.pvc_table); }
  // Counts string columns only, from 1: 1 is ID, 2 is LABEL and 3 is FLG. The real columns have
  // their own count, where 1 is VALUE and 2 is SE.
  std::string text(i8 col_pos, i8 row) const {
    return std::string((*pvc().string_col)[static_cast<std::size_t>(col_pos - 1)].text(row));
  }
};

// The rows cover a plain ratio, two negative numbers whose ratio is positive, and a zratio of 0
// that must not be divided by.
const std::vector<VarcompRow> kThree = {
    {"animal IDV_V", 2.5, 5.0}, {"site US_V 1", -0.75, -3.0}, {"units", 12.0, 0.0}};

TEST(VpredictPvcTable, ParameterRowsColumnsAndFootnote) {
  PvcFixture f(kThree);
  ASSERT_EQ(f.eh.n_messages, 0);
  const OUTPUT_TABLE& t = f.pvc();
  EXPECT_EQ(t.name, "TABLE_PVC");
  EXPECT_EQ(t.rname, "NEW_HANDLE_VPREDICT");
  // Six rows are allocated while only three are filled, which leaves room for rows added after the
  // parameters.
  EXPECT_EQ(t.alloc_nrows, 6);
  ASSERT_EQ(t.cinfo.ncol, 5);
  struct Col {
    const char* tag;
    i8 type, justify;
    const char* fmt;
  };
  const Col cols[] = {{"ID", ot_col_type_string, su_justify_right, ""},
                      {"LABEL", ot_col_type_string, su_justify_left, ""},
                      {"VALUE", ot_col_type_real, su_justify_right, "g16.6"},
                      {"SE", ot_col_type_real, su_justify_right, "g16.6"},
                      {"FLG", ot_col_type_string, su_justify_left, ""}};
  for (i8 c = 1; c <= 5; ++c) {
    const auto& ci = t.cinfo.column(c);
    const Col& want = cols[c - 1];
    EXPECT_EQ(ci.tag, want.tag);
    EXPECT_EQ(ci.type, want.type);
    EXPECT_EQ(ci.justify, want.justify);
    EXPECT_EQ(ci.fmt.value_or(""), want.fmt);
    EXPECT_TRUE(is_blank(ci.name.value_or("")));
  }
  ASSERT_EQ(t.nrows, 3);
  const char* labels[] = {"animal", "site V 1", "units"};
  // SE = |value / z|: 2.5/5, |-0.75/-3|, and 0 where z is 0.
  const wp se[] = {0.5, 0.25, 0.0};
  for (i8 r = 1; r <= 3; ++r) {
    EXPECT_EQ(f.text(1, r), std::to_string(r));
    EXPECT_EQ(f.text(2, r), labels[r - 1]);
    EXPECT_EQ(f.text(3, r), "");
    EXPECT_EQ(t.real_col(1, r), kThree[static_cast<std::size_t>(r - 1)].sigma);
    EXPECT_EQ(t.real_col(2, r), se[r - 1]);
  }
  ASSERT_EQ(t.nfootnotes, 1);
  EXPECT_EQ((*t.footnotes)[0].txt, "the parameter estimates are followed by their approximate standard errors");
  EXPECT_EQ((*t.footnotes)[0].type, tft_notice);
}

// A two-digit ID must be stored whole, and a missing ZRATIO must stop the set-up before it begins.
TEST(VpredictPvcTable, TwelfthParameterAndAMissingZratio) {
  std::vector<VarcompRow> rows(12, VarcompRow{"v", 1.0, 2.0});
  PvcFixture twelve(rows);
  ASSERT_EQ(twelve.pvc().nrows, 12);
  EXPECT_EQ(twelve.text(1, 12), "12");

  PvcFixture none(kThree, false);
  ASSERT_EQ(none.eh.n_messages, 1);
  EXPECT_EQ(none.eh.message(1).message, "TABLE_VARCOMP does not contain the zratio column");
  EXPECT_EQ(none.eh.message(1).etype, ETYPE_INTERNAL);
  EXPECT_TRUE(none.eh.terminate);
  // An unset name and an empty one are both accepted as a table that was never initialised.
  EXPECT_FALSE(none.pvc().name.has_value() && !none.pvc().name->empty());
  EXPECT_EQ(none.pvc().cinfo.ncol, 0);
}

// Returns the whole file as text. A file that cannot be opened gives an empty string, so a missing
// listing fails the comparison instead of stopping the test.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(VpredictPvcTable, ListingFileWrittenOnlyWithFileOutput) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(testing::TempDir()) / "vpredict_pvc";
  // A listing left by an earlier run would make the check that no file exists fail, so the folder
  // is cleared first.
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string path = (folder / "job.pvc").string();

  PvcFixture f(kThree);
  ASSERT_FALSE(f.eh.terminate);
  COMMUNICATION comm;

  comm.OUTPUT_TO_FILE = false;
  L_WRITE_PVC_FILE(f.eh, comm, f.store, f.st.pvc_table, folder.string(), "job", "asis");
  EXPECT_FALSE(fs::exists(path));

  comm.OUTPUT_TO_FILE = true;
  L_WRITE_PVC_FILE(f.eh, comm, f.store, f.st.pvc_table, folder.string(), "job", "asis");
  ASSERT_EQ(f.eh.n_messages, 0);
  // ID (width 1, right), LABEL (width 8, left), VALUE and SE through g16.6,
  // FLG (width 1), two blanks between fields; no headings.
  const std::string golden =
      "1  animal         2.50000          0.500000       \n"
      "2  site V 1     -0.750000          0.250000       \n"
      "3  units          12.0000           0.00000       \n"
      " Notice: the parameter estimates are followed by their approximate standard errors\n";
  // The comparison includes the trailing blanks of each row, which come from the padded number
  // field and the empty FLG column.
  EXPECT_EQ(read_file(path), golden);

  // Processing already ended: the file from before is left as it was.
  {
    // The stream is a temporary, so it is closed and its text is on disk before the next statement
    // runs.
    std::ofstream(path) << "earlier run\n";
  }
  EHT_ADD_MESSAGE(f.eh, {.message = "an earlier failure", .etype = ETYPE_INTERNAL});
  L_WRITE_PVC_FILE(f.eh, comm, f.store, f.st.pvc_table, folder.string(), "job", "asis");
  EXPECT_EQ(read_file(path), "earlier run\n");
  fs::remove_all(folder);
}

}  // namespace
}  // namespace miv
