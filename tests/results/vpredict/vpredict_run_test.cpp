/*
 * Runs NEW_HANDLE_VPREDICT from a parsed job through to the finished TABLE_PVC and checks rows,
 * echoed lines, messages and the job.pvc file. A driver object fills the store with the two report
 * tables the handler reads, either of which can be withheld, then runs the handler and reads back
 * what it left. Parameters take the first four rows, and results of the job's lines follow, so
 * expected entry numbers depend on the order of the lines. The cases go from jobs that ask for
 * nothing, through missing tables, to mixed valid and rejected lines.
 */
#include "results/vpredict/vpredict_run.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "output/tables/output_scalar_type.hpp"
#include "output/tables/output_table_fill.hpp"
#include "output/tables/title_footnote_type.hpp"
#include "vpredict_fixture.hpp"

namespace miv {
namespace {

// TABLE_VARCOMP of four parameters (a 2 x 2 sire matrix packed by rows and
// a residual) and TABLE_VARVAR with a diagonally dominant matrix.
const std::vector<std::string> kLabels = {"sire US_V 1", "sire US_C 2", "sire US_V 3", "units"};
const std::vector<wp> kSigma = {0.4, 0.1, 0.5, 2.0};
// Each value is the estimate divided by its standard error, so 0.4 with 2.0 means a standard error
// of 0.2. The variance matrix below has 0.01 for the same entry, whose root is 0.1, so a test can
// tell which source was used.
const std::vector<wp> kZ = {2.0, 1.0, 2.5, 10.0};

// The lower triangle is packed by rows and starts 0.01, 0.003, 0.02, 0.004, giving the 10 values
// that four parameters need.
std::vector<wp> varvar() {
  std::vector<wp> v;
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= i; ++j) v.push_back(i == j ? 0.01 * i : 0.001 * (i + j));
  return v;
}

struct Driver {
  OUTPUT_TABLE_STORE store;
  ERROR_HANDLER eh;
  COMMUNICATION comm;
  JSON_CORE json;
  JSON_OWNED root;

  // Leaving out a table means it is never registered, so the handler's lookup by name fails, as
  // opposed to finding an empty table.
  explicit Driver(const std::string& job, bool with_varcomp = true, bool with_varvar = true) {
    root = json.parse(job);
    if (with_varcomp) {
      OUTPUT_TABLE& t = *store.table(OTST_REGISTER_TABLE(store, eh));
      OTT_INITIALISE(t, eh, "TABLE_VARCOMP", {.nrows = 4});
      OTT_ADD_COLUMN(t, eh, ot_col_type_string, "LABEL");
      OTT_ADD_COLUMN(t, eh, ot_col_type_real, "SIGMA");
      OTT_ADD_COLUMN(t, eh, ot_col_type_real, "ZRATIO");
      for (std::size_t i = 0; i < 4; ++i) {
        OTT_NEXT_ROW(t, eh);
        OTT_SET_STRING_VALUES(t, eh, kLabels[i]);
        OTT_SET_REAL_VALUES(t, eh, kSigma[i], kZ[i]);
      }
    }
    if (with_varvar) {
      OUTPUT_TABLE& t = *store.table(OTST_REGISTER_TABLE(store, eh));
      OTT_INITIALISE(t, eh, "TABLE_VARVAR", {.nrows = 10});
      OTT_ADD_COLUMN(t, eh, ot_col_type_real, "VALUES");
      for (const wp v : varvar()) {
        OTT_NEXT_ROW(t, eh);
        OTT_SET_REAL_VALUES(t, eh, v);
      }
    }
  }
  // The "job" argument is the base name from which the output file job.pvc gets its name.
  void run() { NEW_HANDLE_VPREDICT(eh, comm, store, json, root.get(), "", "job", "ASIS"); }

  // Returns null when the handler made no table. The readers of columns and inserts below
  // dereference the result directly, so a test must know the table exists before calling them.
  const OUTPUT_TABLE* pvc() const {
    const i8 k = OTST_FIND_TABLE(store, "TABLE_PVC");
    return k > 0 ? store.table(k) : nullptr;
  }
  // Column and row numbers are 1-based. A row that lies beyond the stored texts, or was not set,
  // comes back as an empty string, so the result has one element per table row.
  std::vector<std::string> column(i8 c) const {
    std::vector<std::string> out;
    const auto& col = (*pvc()->string_col)[static_cast<std::size_t>(c - 1)];
    for (i8 r = 1; r <= pvc()->nrows; ++r) out.push_back(r <= col.SAT_SIZE() && col.is_set(r) ? trim(col.text(r)) : "");
    return out;
  }
  std::vector<std::string> inserts() const {
    std::vector<std::string> out;
    for (i8 k = 1; k <= pvc()->line_inserts.n_inserts; ++k)
      out.push_back((*pvc()->line_inserts.inserts)[static_cast<std::size_t>(k - 1)].p->txt);
    return out;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (i8 k = 1; k <= eh.n_messages; ++k) out.push_back(eh.message(k).message);
    return out;
  }
};

// A job whose vpredict array holds a comment and the given lines.
std::string job_with(const std::vector<std::string>& lines) {
  // The first array element is never read as a statement, so a placeholder goes there to keep the
  // first real line from being lost.
  std::string j = R"({"vpredict": ["comment")";
  for (const std::string& l : lines) {
    j += ", \"";
    // Only double quotes are escaped; a line containing a backslash would need more than this to
    // stay valid JSON.
    for (const char c : l) j += c == '"' ? std::string("\\\"") : std::string(1, c);
    j += "\"";
  }
  return j + "]}";
}

// A missing, empty or non-array "vpredict" leaves the store with just its two input tables and
// gives no message, even when the value is a string that looks like a statement.
TEST(NewHandleVpredict, NothingAskedNothingDone) {
  for (const char* job : {R"({"model": {}})", R"({"vpredict": []})", R"({"vpredict": "F lab 1"})",
                          R"({"vpredict": 5})", R"({"vpredict": {}})"}) {
    Driver d(job);
    d.run();
    EXPECT_EQ(d.pvc(), nullptr) << job;
    EXPECT_EQ(d.eh.n_messages, 0) << job;
    EXPECT_EQ(d.store.ntables, 2) << job;
  }
}

TEST(NewHandleVpredict, ParameterRowsFootnoteAndFile) {
  // The folder object stays in scope for both drivers, because job.pvc is written and read by a
  // relative name.
  vptest::InFolder here("vpredict_driver");
  // The sole element counts as the comment, so no line is evaluated and just the four parameter
  // rows remain.
  Driver d(R"({"vpredict": ["F lab 1 + 2"]})");
  d.comm.OUTPUT_TO_FILE = true;
  d.run();
  ASSERT_NE(d.pvc(), nullptr);
  EXPECT_EQ(d.eh.n_messages, 0);
  ASSERT_EQ(d.pvc()->nrows, 4);
  EXPECT_EQ(d.column(1), (std::vector<std::string>{"1", "2", "3", "4"}));
  // The labels are shortened for display: "US_V" becomes "V", and "US_C" disappears altogether.
  EXPECT_EQ(d.column(2), (std::vector<std::string>{"sire V 1", "sire 2", "sire V 3", "units"}));
  for (i8 r = 1; r <= 4; ++r) {
    EXPECT_EQ(d.pvc()->real_col(1, r), kSigma[static_cast<std::size_t>(r - 1)]);
    // The standard error is recovered as estimate over ratio, for example 2.0 / 10.0 = 0.2 for the
    // residual.
    EXPECT_DOUBLE_EQ(d.pvc()->real_col(2, r), kSigma[static_cast<std::size_t>(r - 1)] / kZ[static_cast<std::size_t>(r - 1)]);
  }
  EXPECT_EQ(d.pvc()->nfootnotes, 1);
  EXPECT_TRUE(std::filesystem::exists("job.pvc"));
  EXPECT_NE(vptest::file_text("job.pvc").find("sire V 3"), std::string::npos);

  // With a line: its echo and its row reach the file too.
  Driver f(job_with({"F total 1 + 2"}));
  f.comm.OUTPUT_TO_FILE = true;
  f.run();
  const std::string pvc = vptest::file_text("job.pvc");
  EXPECT_NE(pvc.find("F total 1 + 2"), std::string::npos) << pvc;
  // Different first and last positions prove that the word occurs at least twice, once in the echo
  // and once in the result row.
  EXPECT_NE(pvc.find("total"), pvc.rfind("total")) << pvc;
}

TEST(NewHandleVpredict, MissingReportTables) {
  {
    Driver d(job_with({"F lab 1 + 2"}), false, true);
    d.run();
    EXPECT_EQ(d.messages(), std::vector<std::string>{"TABLE_VARCOMP not found"});
    EXPECT_EQ(d.eh.message(1).etype, ETYPE_INTERNAL);
    EXPECT_EQ(d.pvc(), nullptr);
  }
  {
    Driver d(job_with({"F lab 1 + 2"}), true, false);
    d.run();
    EXPECT_EQ(d.messages(), std::vector<std::string>{"could not find TABLE_VARVAR"});
    ASSERT_NE(d.pvc(), nullptr);
    // The parameter rows are written before the variance matrix is looked up, so they survive its
    // absence, while no line is echoed.
    EXPECT_EQ(d.pvc()->nrows, 4);
    EXPECT_EQ(d.pvc()->line_inserts.n_inserts, 0);
  }
}

TEST(NewHandleVpredict, ReadingTheLines) {
  // The length is 1 + 72 + 2 = 75 characters, which puts the ending exactly in the last two
  // columns.
  std::string row = "X" + std::string(72, 'r') + " P";  // columns 74-75 " P"
  const std::string notice =
      "VPREDICT line format is: [C|D|F|K|M|S|V|X|R|H] in position 1, a label starting in position 3 and an "
      "expression depending of line type";
  // The order matters: the two accepted F lines raise the count from 4 to 6, which allows seven
  // component rows and makes the eighth an error. The K lines must come before the M line that
  // refers to them as 1:2.
  Driver d(job_with({"F,one 1", "Flab 1", "Glab", "Hlab", "f two 2", "Ilab", "", row, row, row, row, row, row, row, row,
                     "K kv 1 1", "K kw 1 -1", "M quad 1:2 1:3 !DI 2", "F bad Nothing", "Jlab", "  "}));
  d.run();
  // Echoes: statements as typed, component rows numbered 1 .. ncomp + 1
  // (ncomp is 6 by then), the description of the quadratic forms.
  const std::vector<std::string> inserts = d.inserts();
  // Statements that fail to parse or resolve are still echoed, as the empty ones and "F bad
  // Nothing" show, whereas unrecognised lines and the surplus component row are not.
  const std::vector<std::string> want_inserts = {
      "F,one 1", "f two 2", "", "1" + row, "2" + row, "3" + row, "4" + row, "5" + row, "6" + row, "7" + row,
      "K kv 1 1", "K kw 1 -1", "M quad 1:2 1:3 !DI 2",
      "Calculating k_m S k_m'  for 2 row vectors (k, kv...) and matrix S (sire V 1)", "F bad Nothing", ""};
  ASSERT_EQ(inserts.size(), want_inserts.size());
  for (std::size_t k = 0; k < inserts.size(); ++k) EXPECT_EQ(trim(inserts[k]), want_inserts[k]) << k;
  // Functions: entry 5 = x1, entry 6 = x2; the M statement with !DI 2 gives
  // two diagonal forms over the sire block.
  EXPECT_EQ(d.column(1), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
  EXPECT_EQ(d.column(2)[4], "one");
  EXPECT_EQ(d.column(2)[6], "quad m = 1");
  EXPECT_EQ(d.column(2)[7], "quad m = 2");
  // The vectors are (1, 1) and (1, -1) over the block with 0.4 and 0.5 on its diagonal and 0.1 off
  // it, giving 1.1 here and 0.7 below.
  EXPECT_DOUBLE_EQ(d.pvc()->real_col(1, 7), 0.4 + 2 * 0.1 + 0.5);
  EXPECT_DOUBLE_EQ(d.pvc()->real_col(1, 8), 0.4 - 2 * 0.1 + 0.5);
  // Messages: one notice per block of unrecognised lines, the parse error of
  // the empty statement, the eighth component row, the name no label holds
  // (a rejected statement starts no block, but the block began before it).
  const std::vector<std::string> want = {notice,
                                         "skipping line: Flab 1",
                                         notice,
                                         "skipping line: Ilab",
                                         "failed to parse VPREDICT statement: ",
                                         notice,
                                         "skipping line: " + row,
                                         "failed to locate model term which matches: Nothing",
                                         "use the names as given here; some may be truncated",
                                         notice,
                                         "skipping line: F bad Nothing",
                                         notice,
                                         "skipping line: Jlab",
                                         "failed to parse VPREDICT statement: "};
  // The exact sequence is compared, so it also shows that a block names only its first line:
  // "Glab" and "Hlab" follow "Flab 1" without messages of their own.
  EXPECT_EQ(d.messages(), want);
  EXPECT_FALSE(d.eh.terminate);
}

TEST(NewHandleVpredict, StructuredChildrenAndNames) {
  Driver d(R"({"vpredict": ["c", [1, 2], {"a": "b"}, "H h2 sire[2] units", "R rg sire[1:3]", "F v sire[3]"]})");
  d.run();
  // An array in place of a string is reported as compact JSON text. The object after it belongs to
  // the same block and adds nothing, which leaves two messages in total.
  EXPECT_EQ(d.messages()[1], R"(skipping line: [1,2])");
  ASSERT_EQ(d.messages().size(), 2u);
  // "sire" is the exact label text of entry 1: offsets from it.
  const std::vector<std::string> labels = d.column(2);
  ASSERT_EQ(labels.size(), 7u);
  // Each operand is shown as its shortened label followed by its entry number, so "sire 2 2" is
  // the label "sire 2" and entry 2.
  EXPECT_EQ(labels[4], "h2 = sire 2 2/units 4=");
  EXPECT_EQ(labels[5], "rg 2 1 = sire 2 2/SQR[sire V 1 1*sire V 3 3]=");
  EXPECT_EQ(labels[6], "v");
  EXPECT_DOUBLE_EQ(d.pvc()->real_col(1, 5), 0.1 / 2.0);
  // Entries 1 to 3 are read as a packed 2 x 2 matrix, so the covariance is entry 2 and the
  // variances are entries 1 and 3.
  EXPECT_DOUBLE_EQ(d.pvc()->real_col(1, 6), 0.1 / std::sqrt(0.4 * 0.5));
  EXPECT_DOUBLE_EQ(d.pvc()->real_col(1, 7), 0.5);
}

}  // namespace
}  // namespace miv
