// The restart file and the equation-order file.
#include "model/parameter_files/restart_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/fileio/units.hpp"
#include "job/vocabulary/constraint_codes.hpp"

namespace miv {
namespace {

namespace fs = std::filesystem;
using LINES = std::vector<std::string>;

TEST(ConstraintCodes, LettersAndCodes) {
  // Only the first character counts and its case matters: "Positive" gives 1 and "ZP" gives 2,
  // while "p" and " P" give 0.
  const struct {
    const char* text;
    i8 code;
  } letters[] = {{"P", 1}, {"p", 0}, {" P", 0}, {"", 0}, {"Positive", 1}, {"ZP", 2}, {"Unbounded", 3},
                 {"F", 4}, {"C", 5}, {"S", 6},  {"B", 7}, {"H", 8},        {"X", 0},  {"7", 0}};
  for (const auto& c : letters) EXPECT_EQ(CONSTRAINT_LETTER_TO_CODE(c.text), c.code) << c.text;
  // Codes below 1 become '.', and codes above 8 become 'H', so only 1 to 8 survive the round trip
  // tested next.
  for (const auto& [code, letter] : {std::pair<i8, char>{0, '.'}, {-3, '.'}, {8, 'H'}, {9, 'H'}, {77, 'H'}})
    EXPECT_EQ(CONSTRAINT_CODE_TO_LETTER(code), letter) << code;
  for (i8 code = 1; code <= 8; ++code)
    EXPECT_EQ(CONSTRAINT_LETTER_TO_CODE(std::string(1, CONSTRAINT_CODE_TO_LETTER(code))), code);
}

// A model of one residual section with one structure, a term with three
// structures, two scale terms and a term without parameters.
struct MODEL {
  // Values are stored column by column, one column per structure. The first three values are
  // printed on its STRUCTURE line, and the fourth is the number of its first parameter: 2, 3, 4
  // and 6, so the third structure owns parameters 4 and 5.
  fmatrix<i8> struc{std::vector<i8>{5, 1, 1, 2, 3, 1, 0, 3, 2, 2, 6, 4, 4, 1, -1, 6}, 4, 4};
  fmatrix<i8> nrsect{std::vector<i8>{0, 1, 1}, 3, 1};
  // 30002 stands for three structures beginning with structure 2, that is 3 * 10000 + 2. The small
  // values 7 and 8 are the parameter numbers of scale terms, and 0 marks a term without
  // parameters, which gets no line in the file.
  std::vector<i8> tyfact{30002, 7, 8, 0};
  std::vector<wp> gammas{1.0, 0.5, 0.5, 2.0, 0.25, 3.0, 1.5, 0.25};
  std::vector<i8> types{3, 2, 2, 5, 12, 1, 4, 2};
  // Codes above 8 occur too: the 14 of parameter 4 prints as F, like code 4, and the 10 of
  // parameter 5 prints as a.
  std::vector<i8> codes{1, 4, 1, 14, 10, 3, 2, 5};
  std::vector<i8> gn{0, 0, 0, 0, 0, 0, 0, 7};
  std::vector<wp> scale{0, 0, 0, 0, 0, 0, 0, 0.5};
  std::vector<i8> flevel{3, 4, 12};
  std::vector<i8> term_labels{1, 2, 3, 4};
  // term_labels and response hold 1-based positions in this list, so response 5 is "yield". The
  // first label has 35 characters, to show that the layout cuts it to 32.
  std::vector<std::string> labels{"Site:Variety:Block:and:several:more", "units", "at(Site):Variety", "mu", "yield"};
  std::vector<i8> response{5};
  fmatrix<i8> order{std::vector<i8>(40, 0), 2, 20};

  // The content points at struc, nrsect and order in this object, so the MODEL must outlive it.
  RSV_FILE_CONTENT content() const {
    return {.neq = 20, .nfact = 4, .tyfact = tyfact, .nstruc = 4, .struc = &struc, .nsect = 1, .nrsect = &nrsect,
            .nspat = 1, .ngamma = 8, .gammas = gammas, .type_codes = types, .constraint_codes = codes,
            .rp_gn = gn, .rp_scale = scale, .nfactors = 3, .flevel = flevel, .term_labels = term_labels,
            .labels = labels, .label_length = 40, .response = response, .equation_order = &order};
  }
};

class RestartFiles : public ::testing::Test {
 protected:
  // The tests use relative names such as run.rsv and EQNORD.BIN, so each runs inside its own fresh
  // folder. The process id and test name keep parallel runs apart, and closing the units drops any
  // connection left by an earlier test.
  void SetUp() override {
    home_ = fs::current_path();
    dir_ = fs::path(::testing::TempDir()) / ("restart_" + std::to_string(::getpid()) + "_" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
    UNIT_CLOSE(RSV_UNIT);
    UNIT_CLOSE(VEO_UNIT);
  }
  // The units are closed and the old working directory restored before the folder is removed, so
  // nothing still uses it.
  void TearDown() override {
    UNIT_CLOSE(RSV_UNIT);
    UNIT_CLOSE(VEO_UNIT);
    fs::current_path(home_);
    fs::remove_all(dir_);
  }
  static LINES file_lines(const std::string& path) {
    LINES lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  fs::path home_, dir_;
};

TEST_F(RestartFiles, RsvLayoutLineForLine) {
  ASSERT_EQ(UNIT_OPEN(RSV_UNIT, {.file = "run.rsv", .status = "replace"}), IOSTAT_OK);
  // This line must be gone afterwards, which shows that the writer starts again at the top of the
  // file.
  UNIT_WRITE(RSV_UNIT, "an earlier run's line");
  MODEL m;
  ERROR_HANDLER eh;
  i8 aiopt27 = 0;
  WRITE_RSV_FILE(eh, true, m.content(), aiopt27);
  EXPECT_EQ(eh.n_messages, 0);
  // file_lines reads through a stream of its own, so buffered output must reach the file first.
  UNIT_FLUSH(RSV_UNIT);
  const std::string b4 = "    ";
  // The second line begins with neq 20 and ngamma 8. All eight values then stand in one block and
  // come again one per line, under the section, structure or term that owns them. Relation and
  // scale are 0 except for parameter 8, which carries 7 and 0.5.
  const LINES expected{
      "Response yield" + std::string(35, ' '),
      " 20 8 0",
      "# This .rsv file holds parameter values between runs of Mivern and",
      "# is not normally modified by the User.  The current values of the",
      "# the variance parameters are listed as a block on the following lines.",
      "# They are then listed again with identifying information",
      "# in a form that the user may edit.",
      "   1.000000" + b4 + "  0.5000000" + b4 + "  0.5000000" + b4 + "   2.000000" + b4 + "  0.2500000" + b4 +
          "   3.000000" + b4 + "   1.500000" + b4 + "  0.2500000" + b4,
      "RSTRUCTURE               1    1    3",
      " VARIANCE                1    1    0",
      "   1, R, P,    1.0000000       0   0",
      " STRUCTURE               5    1    1",
      "   2, G, F,   0.50000000       0   0",
      "Site:Variety:Block:and:several:m      3    0",
      " STRUCTURE               3    1    0",
      "   3, G, P,   0.50000000       0   0",
      " STRUCTURE               2    2    6",
      "   4, P, F,    2.0000000       0   0",
      "   5, a, a,   0.25000000       0   0",
      " STRUCTURE               4    1   -1",
      "   6, V, U,    3.0000000       0   0",
      "units                                 1    1",
      "   7, C, Z,    1.5000000       0   0",
      "at(Site):Variety                      1    1",
      "   8, G, C,   0.25000000       7 0.500000    ",
  };
  EXPECT_EQ(file_lines("run.rsv"), expected);

  // A later pass with fewer lines leaves nothing of this one.
  m.tyfact = {0, 0, 0, 0};
  WRITE_RSV_FILE(eh, true, m.content(), aiopt27);
  UNIT_FLUSH(RSV_UNIT);
  // With no term owning parameters, the 8 heading lines and the 5 lines of the residual section
  // remain.
  EXPECT_EQ(file_lines("run.rsv"), LINES(expected.begin(), expected.begin() + 13));

  // Without files in use nothing is touched.
  m.tyfact = {30002, 7, 8, 0};
  // The terms are back in the model, so a write would bring the file to 25 lines again; a count of
  // 13 shows that none took place.
  WRITE_RSV_FILE(eh, false, m.content(), aiopt27);
  UNIT_FLUSH(RSV_UNIT);
  EXPECT_EQ(file_lines("run.rsv").size(), 13u);
}

// Fields that would touch, or numbers that do not fit, are set apart by one
// blank, so that a free-form reader gets every number back.
TEST_F(RestartFiles, ParameterLinesReadBackFreeForm) {
  ASSERT_EQ(UNIT_OPEN(RSV_UNIT, {.file = "lines.rsv", .status = "replace"}), IOSTAT_OK);
  // 12000 parameters give a number with more digits than its four-character column holds, and the
  // relation 1000 does the same for its own column.
  const std::size_t n = 12000;
  std::vector<i8> types(n, 2), codes(n, 1), gn(n, 0);
  std::vector<wp> gammas(n, 0.0), scale(n, 0.0);
  gammas[11999] = 0.05;
  gn[11999] = 1000;
  scale[11999] = -0.5;
  gammas[0] = 0.05;
  gn[0] = 12;
  scale[0] = -0.5;
  EXPECT_EQ(WRITE_RSV_PARAMETER_LINES(RSV_UNIT, 1, 1, types, codes, gammas, gn, scale), 0);
  // The second argument is the 1-based number of the first parameter and the third is the count,
  // so this writes the values at index 11999.
  EXPECT_EQ(WRITE_RSV_PARAMETER_LINES(RSV_UNIT, 12000, 1, types, codes, gammas, gn, scale), 0);
  UNIT_FLUSH(RSV_UNIT);
  const LINES lines = file_lines("lines.rsv");
  ASSERT_EQ(lines.size(), 2u);
  // Where a blank separates the fields the columns stay.
  EXPECT_EQ(lines[0], "   1, G, P,   0.50000000E-01  12 -0.500000");
  for (const auto& [line, number, relation] : {std::tuple<std::string, double, double>{lines[0], 1, 12},
                                               {lines[1], 12000, 1000}}) {
    // Commas become blanks so that stream extraction can split the line. Without a blank between
    // them, 0.50000000E-01 and 1000 would run together into one number with a different exponent.
    std::string free = line;
    for (char& ch : free)
      if (ch == ',') ch = ' ';
    std::istringstream in(free);
    double g = 0, value = 0, rel = 0, sc = 0;
    std::string type, letter;
    in >> g >> type >> letter >> value >> rel >> sc;
    ASSERT_FALSE(in.fail()) << line;
    EXPECT_EQ(g, number);
    EXPECT_EQ(value, 0.05);
    EXPECT_EQ(rel, relation);
    EXPECT_EQ(sc, -0.5);
  }
}

TEST_F(RestartFiles, WriteFailureWarnsWithoutTerminating) {
  // On Linux, /dev/full can be opened but refuses every write for lack of space, so the failure
  // arises while writing and not at the open.
  ASSERT_EQ(UNIT_OPEN(RSV_UNIT, {.file = "/dev/full", .action = "write"}), IOSTAT_OK);
  MODEL m;
  ERROR_HANDLER eh;
  i8 aiopt27 = 0;
  WRITE_RSV_FILE(eh, true, m.content(), aiopt27);
  EXPECT_FALSE(eh.terminate);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).etype, ETYPE_WARNING);
  // rfind with position 0 tests for a prefix, so the rest of the message may vary.
  EXPECT_EQ(eh.message(1).message.rfind("the restart file /dev/full could not be written completely", 0), 0u)
      << eh.message(1).message;
}

// The payload lengths of the records of an unformatted file.
std::vector<i8> record_lengths(const std::string& path) {
  i4 unit = 0;
  EXPECT_EQ(UNIT_OPEN_NEW(unit, {.file = path, .form = "unformatted", .action = "read", .status = "old"}), IOSTAT_OK);
  std::vector<i8> lengths;
  std::vector<char> payload;
  while (UNIT_READ_RECORD_ALL(unit, payload) == 0) lengths.push_back(static_cast<i8>(payload.size()));
  UNIT_CLOSE(unit);
  return lengths;
}

// Opens the order file at its start, creating it if needed. A failed ASSERT leaves only this
// helper, and the calling test goes on.
void open_veo(const char* action) {
  ASSERT_EQ(UNIT_OPEN(VEO_UNIT, {.file = "run.veo", .form = "unformatted", .action = action, .status = "unknown",
                                 .position = "rewind"}),
            IOSTAT_OK);
}

TEST_F(RestartFiles, EquationOrderWrittenOnceAndReadBack) {
  // A leftover file of this name must be gone once the order has been written.
  std::ofstream("EQNORD.BIN") << "old";
  MODEL m;
  const i8 neq = 2500;
  m.order = fmatrix<i8>(std::vector<i8>(2 * neq, 0), 2, neq);
  // The order is reversed, 2500 down to 1, so an order merely filled in as 1, 2, 3 would not pass.
  for (i8 e = 1; e <= neq; ++e) m.order(2, e) = neq + 1 - e;
  RSV_FILE_CONTENT c = m.content();
  c.neq = neq;
  m.gn.assign(8, 3);
  c.rp_gn = m.gn;
  open_veo("readwrite");
  i8 aiopt27 = 0;
  EXPECT_EQ(WRITE_EQUATION_ORDER_FILE(c, aiopt27), 0);
  // The marker becomes neq once the order is on file.
  EXPECT_EQ(aiopt27, neq);
  EXPECT_FALSE(UNIT_IS_OPEN(VEO_UNIT));
  EXPECT_FALSE(fs::exists("EQNORD.BIN"));
  // Each value takes 8 bytes: 7 header values, 3 factor levels, 4 term labels and four structure
  // columns of 4. The 2500 order values are split into records of at most 1024, giving 1024, 1024
  // and 452, and 452 * 8 is 3616.
  EXPECT_EQ(record_lengths("run.veo"), (std::vector<i8>{56, 24, 32, 32, 32, 32, 32, 8192, 8192, 3616}));
  // Written once: a second call finds the marker set.
  open_veo("readwrite");
  EXPECT_EQ(WRITE_EQUATION_ORDER_FILE(c, aiopt27), 0);
  UNIT_CLOSE(VEO_UNIT);
  EXPECT_EQ(record_lengths("run.veo").size(), 10u);
  // No EQNORD.BIN to begin with: still none afterwards.
  fs::remove("run.veo");
  open_veo("readwrite");
  // Clearing the marker makes the next call write again.
  aiopt27 = 0;
  WRITE_EQUATION_ORDER_FILE(c, aiopt27);
  EXPECT_FALSE(fs::exists("EQNORD.BIN"));

  // Read back by a continued job.
  open_veo("readwrite");
  ERROR_HANDLER eh;
  fmatrix<i8> restored(std::vector<i8>(2 * neq, -1), 2, neq);
  // The counts add up to neq - 1: the first equation belongs to no term, and the other 2499 belong
  // to term 1.
  std::vector<i8> counts{2499, 0, 0, 0};
  aiopt27 = 0;
  RETRIEVE_EQUATION_ORDER(eh, neq, 8, c, counts, restored, aiopt27);
  EXPECT_EQ(aiopt27, neq);
  EXPECT_FALSE(UNIT_IS_OPEN(VEO_UNIT));
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, "Equation order retrieved from .veo file.");
  EXPECT_EQ(eh.message(1).etype, ETYPE_NOTICE);
  for (i8 e = 1; e <= neq; ++e) EXPECT_EQ(restored(2, e), neq + 1 - e);
  EXPECT_EQ(restored(1, 1), 0);
  EXPECT_EQ(restored(1, neq), 1);
}

TEST_F(RestartFiles, RowOneFromTheEquationCounts) {
  MODEL m;
  // The values are pairs of row 1 and row 2. Row 1 is all zero here, so the term numbers expected
  // below cannot come from the saved matrix and must be rebuilt from the counts.
  m.order = fmatrix<i8>(std::vector<i8>{0, 3, 0, 1, 0, 2, 0, 7, 0, 4, 0, 5, 0, 6}, 2, 7);
  m.gn.assign(8, 0);
  RSV_FILE_CONTENT c = m.content();
  c.neq = 7;
  c.nfact = 3;
  open_veo("readwrite");
  i8 aiopt27 = 0;
  WRITE_EQUATION_ORDER_FILE(c, aiopt27);
  // The writer closed the unit, so it is opened again at the start for reading.
  open_veo("readwrite");
  ERROR_HANDLER eh;
  fmatrix<i8> restored(std::vector<i8>(14, -1), 2, 7);
  // Equation 1 gets 0, the next two get term 1, term 2 has no equations, and the last four get
  // term 3, giving 0, 1, 1, 3, 3, 3, 3.
  const std::vector<i8> counts{2, 0, 4};
  aiopt27 = 0;
  RETRIEVE_EQUATION_ORDER(eh, 7, 8, c, counts, restored, aiopt27);
  ASSERT_EQ(aiopt27, 7);
  std::vector<i8> row1, row2;
  for (i8 e = 1; e <= 7; ++e) {
    row1.push_back(restored(1, e));
    row2.push_back(restored(2, e));
  }
  EXPECT_EQ(row1, (std::vector<i8>{0, 1, 1, 3, 3, 3, 3}));
  EXPECT_EQ(row2, (std::vector<i8>{3, 1, 2, 7, 4, 5, 6}));
}

// A file that does not match the model, or holds no proper order, is left
// for the fit to replace: the unit is rewound, the marker 0, no message.
TEST_F(RestartFiles, MismatchesFallBackSilently) {
  // Builds the file by hand in the writer's record order: header, factor levels, term labels, four
  // structure columns, then the order. The arguments replace single parts, so a case can differ
  // from a matching file in one place.
  const auto write = [](i8 tag, const std::vector<i8>& struc1, i8 label1, const std::vector<std::vector<i8>>& orders) {
    open_veo("readwrite");
    const auto rec = [](const std::vector<i8>& v) { UNIT_WRITE_RECORD(VEO_UNIT, v.data(), v.size() * sizeof(i8)); };
    rec({7, 8, 0, 3, 4, 4, tag});
    rec({3, 4, 12});
    rec({label1, 2, 3, 4});
    rec(struc1);
    rec({3, 1, 0, 3});
    rec({2, 2, 6, 4});
    rec({4, 1, -1, 6});
    for (const auto& o : orders) rec(o);
    UNIT_CLOSE(VEO_UNIT);
  };
  // This equals the first column of struc in MODEL, and the other three columns are written as
  // they stand there.
  const std::vector<i8> good_struc{5, 1, 1, 2};
  const std::vector<i8> good_order{3, 1, 2, 7, 4, 5, 6};
  // The first three cases disagree with the model in the header tag, a structure value or a label.
  // The last three match it but hold no permutation of 1 to 7: six values only, 5 twice with 6
  // absent, and 8 beyond neq.
  const struct {
    const char* what;
    i8 tag;
    std::vector<i8> struc1;
    i8 label1;
    std::vector<std::vector<i8>> orders;
  } cases[] = {
      {"tag 2024", 2024, good_struc, 1, {good_order}},
      {"one structure value changed", 2023, {5, 1, 2, 2}, 1, {good_order}},
      {"a term label changed", 2023, good_struc, 9, {good_order}},
      {"a short order record", 2023, good_struc, 1, {{3, 1, 2, 7, 4, 5}}},
      {"a repeated equation", 2023, good_struc, 1, {{3, 1, 2, 7, 4, 5, 5}}},
      {"an equation out of range", 2023, good_struc, 1, {{3, 1, 2, 8, 4, 5, 6}}},
  };
  MODEL m;
  m.gn.assign(8, 0);
  RSV_FILE_CONTENT c = m.content();
  c.neq = 7;
  const std::vector<i8> counts{2, 0, 4, 0};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    write(k.tag, k.struc1, k.label1, k.orders);
    open_veo("readwrite");
    ERROR_HANDLER eh;
    fmatrix<i8> restored(std::vector<i8>(14, 0), 2, 7);
    // Starting from 5 shows that a refused file sets the marker to 0 and does not just leave it
    // alone.
    i8 aiopt27 = 5;
    RETRIEVE_EQUATION_ORDER(eh, 7, 8, c, counts, restored, aiopt27);
    EXPECT_EQ(aiopt27, 0);
    EXPECT_EQ(eh.n_messages, 0);
    // The unit stays connected after a refusal, whereas a successful retrieval closes it, so the
    // test closes it before the next case writes its file.
    EXPECT_TRUE(UNIT_IS_OPEN(VEO_UNIT));
    UNIT_CLOSE(VEO_UNIT);
  }
  // The good file is taken, to show the cases above differ in one point only.
  write(2023, good_struc, 1, {good_order});
  open_veo("readwrite");
  ERROR_HANDLER eh;
  fmatrix<i8> restored(std::vector<i8>(14, 0), 2, 7);
  i8 aiopt27 = 0;
  RETRIEVE_EQUATION_ORDER(eh, 7, 8, c, counts, restored, aiopt27);
  EXPECT_EQ(aiopt27, 7);
  // A header of the .rsv file that does not match leaves everything alone.
  i8 untouched = 3;
  // The 6 equations passed here disagree with the 7 in the content. The marker keeps its 3, unlike
  // the refusals above, which set it to 0.
  RETRIEVE_EQUATION_ORDER(eh, 6, 8, c, counts, restored, untouched);
  EXPECT_EQ(untouched, 3);
}

}  // namespace
}  // namespace miv
