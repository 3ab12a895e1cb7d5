// The K, M, conversion and W statements of VPREDICT, each called as the
// dispatcher calls it: the statement in the line, its label in the context
// and the column after the label.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "results/vpredict/vpredict_conversions.hpp"
#include "results/vpredict/vpredict_kvectors.hpp"
#include "results/vpredict/vpredict_w_statement.hpp"
#include "vpredict_fixture.hpp"

namespace miv {
namespace {

namespace fs = std::filesystem;
using vptest::VpState;

// Puts the statement into the state's line and its label into the context;
// returns the column of the blank that ends the label.
i8 statement(VpState& s, const std::string& text) {
  // The label is taken to start at the third character, after a one-letter keyword and a blank.
  s.set_line(text);
  // The search starts one character into the label, and adding 1 turns the index into a column
  // counted from 1. In "K k1 1 -1" the blank has index 4, so end is 5 and the label is the 5 - 3 =
  // 2 characters "k1". With no blank, end becomes 0 and the label runs to the end of the text.
  const i8 end = static_cast<i8>(text.find(' ', 3)) + 1;
  s.ctx.label = fixed_length(text.substr(2, static_cast<std::size_t>(end - 3)), 40);
  // When the label ends the text, the column just past it is returned: "W gxe" gives 6.
  return end == 0 ? static_cast<i8>(text.size()) + 1 : end;
}

// Holds what the K and M statements share: vectors defined through k() stay in kset and are used
// by later calls of m(). The state is declared first because the constructor body passes its error
// handler on.
struct KmFixture {
  VpState s;
  KVECTOR_SET kset;
  fvector<wp> work;

  explicit KmFixture(i8 n) : s(values(n), spd(n)) { KVECTOR_SET_INITIALISE(s.eh, kset); }
  // Distinct starting estimates: 1.0, 1.25, 1.5 and so on.
  static std::vector<wp> values(i8 n) {
    std::vector<wp> x(static_cast<std::size_t>(n));
    for (i8 i = 0; i < n; ++i) x[static_cast<std::size_t>(i)] = 1.0 + 0.25 * static_cast<wp>(i);
    return x;
  }
  static vptest::Dense spd(i8 n) {
    // The generator is seeded with the order, so a given n yields the same matrix on each run.
    std::mt19937_64 gen(static_cast<unsigned>(n));
    return vptest::random_spd(gen, static_cast<std::size_t>(n), 0.3);
  }
  void k(const std::string& text) {
    statement(s, text);
    VCFUNC_K_STATEMENT(s.ctx, kset);
  }
  void m(const std::string& text, i8 di = 0) {
    i8 pos = statement(s, text);
    VCFUNC_M_STATEMENT(s.ctx, kset, di, pos, work);
  }
};

// Follows how a vector is stored in its column of kcoeff: the count first, then the coefficients,
// then a closing 0.
TEST(VpredictKStatement, DefinesVectors) {
  KmFixture f(3);
  f.k("K k1 1 -1");
  ASSERT_EQ(f.kset.nk, 1);
  EXPECT_EQ(trim(f.kset.klabels(1)), "k1");
  for (i8 r = 1; r <= 4; ++r) EXPECT_EQ(f.kset.kcoeff(r, 1), (std::vector<wp>{2, 1, -1, 0})[static_cast<std::size_t>(r - 1)]);
  // Defining a vector only changes the vector set. The state gains no component and the table no
  // row.
  EXPECT_EQ(f.s.rows(), 0);
  EXPECT_EQ(f.s.ncomp, 3);

  // Vectors 2..21: the 21st grows kcoeff to 21 columns and keeps the others.
  for (int v = 2; v <= 21; ++v) f.k("K v" + std::to_string(v) + " name " + std::to_string(v) + " 0.5");
  ASSERT_EQ(f.kset.nk, 21);
  ASSERT_EQ(f.kset.kcoeff.columns(), 21);
  // 49 rows are the count, up to 47 coefficients and the closing 0.
  ASSERT_EQ(f.kset.kcoeff.rows(), 49);
  EXPECT_EQ(f.kset.kcoeff(2, 1), 1.0);
  // The word "name" in each statement is passed over as it is not a number, so the count is 2 and
  // the coefficients are v and 0.5.
  for (i8 v = 2; v <= 21; ++v) {
    EXPECT_EQ(f.kset.kcoeff(1, v), 2.0);
    EXPECT_EQ(f.kset.kcoeff(2, v), static_cast<wp>(v));
    EXPECT_EQ(f.kset.kcoeff(3, v), 0.5);
    EXPECT_EQ(trim(f.kset.klabels(v)), "v" + std::to_string(v));
  }

  // More than 47 numbers keep 47 and the closing 0.
  std::string many = "K long";
  for (int v = 1; v <= 50; ++v) many += " " + std::to_string(v);
  KmFixture g(2);
  // The line is placed in the state directly here, so its length and the label in the context must
  // be set by hand to agree with it.
  g.s.line = many + std::string(80, ' ');
  g.s.ctx.length = static_cast<i8>(g.s.line.size());
  g.s.ctx.label = fixed_length("long", 40);
  VCFUNC_K_STATEMENT(g.s.ctx, g.kset);
  // Fifty numbers were given. The count is cut to 47 as well, so it still matches what is stored
  // and the last row is free for the 0.
  EXPECT_EQ(g.kset.kcoeff(1, 1), 47.0);
  EXPECT_EQ(g.kset.kcoeff(48, 1), 47.0);
  EXPECT_EQ(g.kset.kcoeff(49, 1), 0.0);
  EXPECT_EQ(g.s.eh.n_messages, 0);
}

TEST(VpredictMStatement, QuadraticFormAndItsErrors) {
  KmFixture f(6);
  f.k("K kv 2 -1");
  // Entries 3 to 5 are the lower triangle of a 2 by 2 matrix, matching the two coefficients. With
  // the values 1.5, 1.75 and 2.0 the form is 6 - 7 + 2 = 1.
  f.m("M lab 1 3:5");
  EXPECT_EQ(f.s.eh.n_messages, 0);
  ASSERT_EQ(f.s.ncomp, 7);
  // 4 S(1,1) - 4 S(2,1) + S(2,2) over entries 3, 4, 5.
  f.s.expect_delta([](const std::vector<wp>& x) { return std::vector<wp>{4 * x[2] - 4 * x[3] + x[4]}; }, 7, "M");
  EXPECT_EQ(f.s.row_label(1), "lab");

  struct Err {
    const char* text;
    bool define_vector;
    const char* message;
  };
  // In turn: a vector number above the one defined, a range that ends past entry 6, a range that
  // starts below 1, no vector at all, and a vector range that runs backwards. The last is reported
  // as a vector that is not available.
  const Err cases[] = {
      {"M lab 2 3:5", true, "VPREDICT Kcoeff error: Only 1 coefficient vectors available"},
      {"M lab 1 5:8", true, "VPREDICT Kcoeff error: Only 6 variance components defined"},
      {"M lab 1 0:2", true, "VPREDICT Kcoeff error: Only 6 variance components defined"},
      {"M lab 1 3:5", false, "VPREDICT Kcoeff error: Only 0 coefficient vectors available"},
      {"M lab 1:0 3:5", true, "VPREDICT Kcoeff error: Only 1 coefficient vectors available"},
  };
  for (const Err& c : cases) {
    KmFixture e(6);
    if (c.define_vector) e.k("K kv 2 -1");
    e.m(c.text);
    ASSERT_EQ(e.s.eh.n_messages, 1) << c.text;
    EXPECT_EQ(e.s.eh.message(1).message, c.message);
    EXPECT_EQ(e.s.eh.message(1).etype, ETYPE_ERROR);
    // A bad statement is an ordinary error: it is reported and adds nothing, and the terminate
    // flag stays clear.
    EXPECT_FALSE(e.s.eh.terminate);
    EXPECT_EQ(e.s.ncomp, 6);
    EXPECT_EQ(e.s.rows(), 0);
  }
}

// Entries 1..3: a correlation and two variances with their codes.
VpState coruh_state() {
  std::mt19937_64 gen(8);
  // The fourth entry gets no code and lies outside the block, so new components are appended from
  // entry 5 on.
  VpState s({0.3, 2.0, 3.5, 1.0}, vptest::random_spd(gen, 4, 0.05));
  s.code(1, "R    1");
  s.code(2, "V    1");
  s.code(3, "V    1");
  return s;
}

// The covariance implied by the correlation and the two variances: 0.3 * sqrt(2.0 * 3.5) is about
// 0.794.
wp coruh_offdiag(const std::vector<wp>& x) { return x[0] * std::sqrt(x[1] * x[2]); }

TEST(VpredictConversions, CoruhAndXfaStatements) {
  {  // V over a CORUH block of two variances.
    VpState s = coruh_state();
    i8 pos = statement(s, "V lab 1:3");
    // The range must be read first, from the column after the label, because the conversion
    // routines take first and last from the context.
    L_READ_INDEX_RANGE(s.ctx, pos, s.ctx.first, s.ctx.last);
    VCFUNC_V_STATEMENT(s.ctx, pos);
    EXPECT_EQ(s.eh.n_messages, 0);
    ASSERT_EQ(s.ncomp, 7);
    // The result is again a lower triangle by rows: variance, covariance, variance. The 5 is the
    // position of the first new entry.
    s.expect_delta([](const std::vector<wp>& x) { return std::vector<wp>{x[1], coruh_offdiag(x), x[2]}; }, 5, "V");
    EXPECT_EQ(s.rows(), 3);
  }
  {  // S over the same block (three entries) converts it too.
    VpState s = coruh_state();
    i8 pos = statement(s, "S lab 1:3");
    L_READ_INDEX_RANGE(s.ctx, pos, s.ctx.first, s.ctx.last);
    ASSERT_TRUE(VPREDICT_CORRELATION_CODED(s.ctx, 1));
    VCFUNC_CORUH_STATEMENT(s.ctx);
    EXPECT_EQ(s.eh.n_messages, 0);
    s.expect_delta([](const std::vector<wp>& x) { return std::vector<wp>{x[1], coruh_offdiag(x), x[2]}; }, 5, "S");
  }
  {  // S over two entries is refused; V over them converts the one variance.
    // Entries 1:2 hold the correlation and just one variance, so they cannot form a full matrix.
    VpState s = coruh_state();
    i8 pos = statement(s, "S lab 1:2");
    L_READ_INDEX_RANGE(s.ctx, pos, s.ctx.first, s.ctx.last);
    VCFUNC_CORUH_STATEMENT(s.ctx);
    ASSERT_EQ(s.eh.n_messages, 1);
    EXPECT_EQ(s.eh.message(1).message, "components 1 : 2 [" + trim(s.labels(1)) + " : " + trim(s.labels(2)) +
                                           "] are not recognised as a complete CORUH structure");
    EXPECT_EQ(s.ncomp, 4);
    // The same state is used again, so the message count stays at the 1 from the refused S
    // statement.
    pos = statement(s, "V lab 1:2");
    L_READ_INDEX_RANGE(s.ctx, pos, s.ctx.first, s.ctx.last);
    VCFUNC_V_STATEMENT(s.ctx, pos);
    EXPECT_EQ(s.eh.n_messages, 1);
    ASSERT_EQ(s.ncomp, 5);
    // Only the variance is carried over. The correlation has no second variance to be combined
    // with and is left out.
    s.expect_delta([](const std::vector<wp>& x) { return std::vector<wp>{x[1]}; }, 5, "V 1:2");
    EXPECT_FALSE(s.eh.terminate);
  }
  {  // X over a coded XFA block (p 2, k 1).
    std::mt19937_64 gen(9);
    // The first two values are specific variances and the last two are loadings. Only the first
    // and last entries get a code below.
    VpState s({0.4, 0.6, 1.1, -0.8}, vptest::random_spd(gen, 4, 0.05));
    s.code(1, "V  0  1 ");
    s.code(4, "L 1  2");
    i8 pos = statement(s, "X lab 1:4");
    L_READ_INDEX_RANGE(s.ctx, pos, s.ctx.first, s.ctx.last);
    VCFUNC_XFA_STATEMENT(s.ctx);
    EXPECT_EQ(s.eh.n_messages, 0);
    // Each diagonal term is a specific variance plus the square of its loading, and the covariance
    // is the product of the loadings: 0.4 + 1.21 = 1.61, -0.8 * 1.1 = -0.88 and 0.6 + 0.64 = 1.24.
    s.expect_delta(
        [](const std::vector<wp>& x) {
          return std::vector<wp>{x[0] + x[2] * x[2], x[3] * x[2], x[1] + x[3] * x[3]};
        },
        5, "X");
  }
}

TEST(VpredictConversions, RefusalsLeaveTheFlagClear) {
  struct Case {
    const char* text;
    char kind;  // V, X or S
    std::vector<std::string> messages;
  };
  // The first case adds neither a message nor a component. An uncoded block of four is reported
  // twice, first for the structure and then for the statement. Ranges that start at 0, run
  // backwards or pass the fourth entry give the statement message alone.
  const std::vector<Case> cases = {
      {"V lab 1:3 9", 'V', {}},
      {"X lab 1:4", 'X',
       {"components1:4 [c1:c4] are not recognised as a complete XFA structure!",
        "failed to parse VPREDICT statement: X lab 1:4"}},
      {"V lab 1:4", 'V',
       {"components1:4 [c1:c4] are not recognised as a complete XFA structure!",
        "failed to parse VPREDICT statement: V lab 1:4"}},
      {"V lab 0:2", 'V', {"failed to parse VPREDICT statement: V lab 0:2"}},
      {"X lab 3:2", 'X', {"failed to parse VPREDICT statement: X lab 3:2"}},
      {"S lab 4:7", 'S', {"failed to parse VPREDICT statement: S lab 4:7"}},
  };
  for (const Case& c : cases) {
    std::mt19937_64 gen(2);
    // No codes are set, so nothing marks these entries as part of a CORUH or XFA block.
    VpState s({1.0, 2.0, 3.0, 4.0}, vptest::random_spd(gen, 4));
    i8 pos = statement(s, c.text);
    L_READ_INDEX_RANGE(s.ctx, pos, s.ctx.first, s.ctx.last);
    if (c.kind == 'V') VCFUNC_V_STATEMENT(s.ctx, pos);
    if (c.kind == 'X') VCFUNC_XFA_STATEMENT(s.ctx);
    if (c.kind == 'S') VCFUNC_CORUH_STATEMENT(s.ctx);
    ASSERT_EQ(s.eh.n_messages, static_cast<i8>(c.messages.size())) << c.text;
    for (std::size_t m = 0; m < c.messages.size(); ++m) {
      EXPECT_EQ(s.eh.message(static_cast<i8>(m) + 1).message, c.messages[m]);
      EXPECT_EQ(s.eh.message(static_cast<i8>(m) + 1).etype, ETYPE_ERROR);
    }
    EXPECT_FALSE(s.eh.terminate) << c.text;
    EXPECT_EQ(s.ncomp, 4) << c.text;
    EXPECT_EQ(s.rows(), 0) << c.text;
  }
}

// A state of n entries: values 0.1 i, S(i, j) = 0.01 (i + j) off the
// diagonal and i on it, labels c1, c2, ...
VpState vvp_state(i8 n) {
  std::vector<wp> x;
  vptest::Dense S(static_cast<std::size_t>(n), std::vector<wp>(static_cast<std::size_t>(n)));
  for (i8 i = 1; i <= n; ++i) {
    x.push_back(0.1 * static_cast<wp>(i));
    for (i8 j = 1; j <= n; ++j)
      S[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)] =
          i == j ? static_cast<wp>(i) : 0.01 * static_cast<wp>(i + j);
  }
  return VpState(x, S);
}

// Runs a whole W statement while it is constructed. The files go to the current working directory,
// so the test's folder must already be in place.
struct VvpRun {
  VpState s;
  explicit VvpRun(i8 n, const std::string& text) : s(vvp_state(n)) {
    i8 pos = statement(s, text);
    WRITE_VVP_FILE(s.ctx, pos);
  }
};

TEST(VpredictVvpFile, ValuesAndMatrixFiles) {
  vptest::InFolder here("vpredict_vvp");
  {
    VpState s({1.5, 0.05, -2.0}, {{0.25, 0.0, 0.0}, {0.1, 0.001, 0.0}, {0.0, 1e6, 2e6}}, {"a", "b b", "c"});
    i8 pos = statement(s, "W gxe");
    WRITE_VVP_FILE(s.ctx, pos);
    // Success is reported too, as a note, so one message here does not mean a failure.
    ASSERT_EQ(s.eh.n_messages, 1);
    EXPECT_EQ(s.eh.message(1).message,
              "VVP matrix for parameters 1 to 3 written to gxe.vpv  with values and labels in gxe.vpc");
    EXPECT_EQ(s.eh.message(1).etype, ETYPE_NOTE);
    EXPECT_FALSE(s.eh.terminate);
    // A value takes 15 characters, then come a blank and the label. 0.05 is below 0.1 and
    // therefore appears in exponent form.
    EXPECT_EQ(vptest::file_text("gxe.vpc"),
              "    1.50000     a\n"
              "   0.500000E-01 b b\n"
              "   -2.00000     c\n");
    // Row k holds S(k, 1..k): the test's S is read by its lower triangle.
    EXPECT_EQ(vptest::file_text("gxe.vpv"),
              "   0.250000    \n"
              "   0.100000       0.100000E-02\n"
              "    0.00000       0.100000E+07   0.200000E+07\n");
  }
  {  // A sub-range, then the same label again: the files are rewritten.
    VvpRun r(3, "W gxe 2:3");
    EXPECT_EQ(r.s.eh.message(1).message,
              "VVP matrix for parameters 2 to 3 written to gxe.vpv  with values and labels in gxe.vpc");
    EXPECT_EQ(vptest::file_text("gxe.vpc"), "   0.200000     c2\n   0.300000     c3\n");
    // The triangle starts again at the first chosen entry: S(2,2) = 2, then S(3,2) = 0.01 * 5 =
    // 0.05 and S(3,3) = 3. S(2,1) does not appear.
    EXPECT_EQ(vptest::file_text("gxe.vpv"), "    2.00000    \n   0.500000E-01    3.00000    \n");
  }
  {
    // A range that ends past the last entry is cut to 12 and not refused, and the note gives the
    // range actually written.
    VvpRun r(12, "W big 1:50");
    EXPECT_EQ(r.s.eh.message(1).message,
              "VVP matrix for parameters 1 to 12 written to big.vpv  with values and labels in big.vpc");
    const std::string vpc = vptest::file_text("big.vpc");
    EXPECT_EQ(std::count(vpc.begin(), vpc.end(), '\n'), 12);
  }
  {
    // A backwards range counts as empty here, unlike in the conversion statements: both files are
    // created with no content and the note is still given.
    VvpRun r(6, "W none 5:4");
    EXPECT_EQ(r.s.eh.message(1).message,
              "VVP matrix for parameters 5 to 4 written to none.vpv  with values and labels in none.vpc");
    EXPECT_TRUE(fs::exists("none.vpc"));
    EXPECT_EQ(fs::file_size("none.vpc"), 0U);
    EXPECT_EQ(fs::file_size("none.vpv"), 0U);
  }
  {  // Row 10 of ten values: seven and three.
    VvpRun r(10, "W ten");
    std::vector<std::string> lines;
    std::istringstream in(vptest::file_text("ten.vpv"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // A line holds at most seven values, so rows 1 to 7 take one line each and rows 8 to 10 take
    // two, 13 in all.
    ASSERT_EQ(lines.size(), 1U + 1 + 1 + 1 + 1 + 1 + 1 + 2 + 2 + 2);
    EXPECT_EQ(lines[lines.size() - 2].size(), 105U);
    // Three fields of 15 characters remain for row 10, and the third starts at offset 30 with the
    // diagonal value 10.
    EXPECT_EQ(lines.back().size(), 45U);
    EXPECT_EQ(lines.back().substr(30), "    10.0000    ");
  }
}

TEST(VpredictVvpFile, LabelsAndRangesRefused) {
  vptest::InFolder here("vpredict_vvp_refused");
  // This path lies in the parent folder, as ../x would, so a file written by either case would
  // appear in the listing at the end.
  const std::string absolute = (here.parent() / "abs").string();
  struct Case {
    std::string text;
    std::string message;
  };
  // The first four labels are refused for a path separator or a leading dot, and the message names
  // the .vpc file. The last label is accepted and its range is refused, so that error concerns the
  // statement.
  const std::vector<Case> cases = {{"W ../x", "failed to open file ../x.vpc"},
                                   {"W " + absolute, "failed to open file " + absolute + ".vpc"},
                                   {"W .x", "failed to open file .x.vpc"},
                                   {"W a\\b", "failed to open file a\\b.vpc"},
                                   {"W zero 0:2", "failed to parse VPREDICT statement: W zero 0:2"}};
  for (const Case& c : cases) {
    VvpRun r(3, c.text);
    ASSERT_EQ(r.s.eh.n_messages, 1) << c.text;
    EXPECT_EQ(r.s.eh.message(1).message, c.message);
    EXPECT_EQ(r.s.eh.message(1).etype, ETYPE_ERROR);
    EXPECT_FALSE(r.s.eh.terminate);
  }
  // Nothing beside the working directory; the refused range left empty files.
  std::vector<std::string> outside;
  for (const auto& e : fs::directory_iterator(here.parent())) outside.push_back(e.path().filename().string());
  // The parent holds only the working folder itself.
  EXPECT_EQ(outside, std::vector<std::string>{"work"});
  EXPECT_FALSE(fs::exists(".x.vpc"));
  EXPECT_EQ(fs::file_size("zero.vpc"), 0U);
  EXPECT_EQ(fs::file_size("zero.vpv"), 0U);
}

}  // namespace
}  // namespace miv
