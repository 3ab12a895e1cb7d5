/*
 * Feeds single statement texts to NEW_VCFUNC over small states with known values and variances,
 * then compares messages, entries, table rows and standard errors with what is expected. The
 * table-driven cases start from a fresh state each, so they do not depend on their order; the
 * later tests send several statements through one state, where entry numbers and row numbers build
 * on what ran before. Changes to the state are described as functions of the original values and
 * checked through the Jacobian in VpState. Quantities that only appear as table rows get their own
 * numerical gradient in check_case.
 */
#include "results/vpredict/vpredict_evaluator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "output/tables/title_footnote_type.hpp"
#include "vpredict_fixture.hpp"

namespace miv {
namespace {

using vptest::Dense;
using vptest::VpState;
using X = std::vector<wp>;
using Scalar = std::function<wp(const X&)>;

// Fixture A: four entries, S22 = 1 so that S lab 2 gives 2 with SE 0.25.
VpState fixture_a() {
  const Dense S = {{0.3, 0.1, -0.05, 0.02}, {0.1, 1.0, 0.12, -0.03}, {-0.05, 0.12, 0.5, 0.04}, {0.02, -0.03, 0.04, 0.2}};
  return VpState({1.5, 4.0, 2.5, 0.8}, S);
}

// Fixture B: six entries (entries 1..6 also a 3 x 3 covariance block with
// diagonals 1, 3, 6), x2 = 1, x5 = 4, S22 = 0.04, S55 = 0.16, S25 = 0.
// Fixture Z: the same with x5 = 0.
VpState fixture_b(bool zero5 = false) {
  // The off-diagonals depend on the product (i+1)(j+1), so the matrix is symmetric, and they stay
  // within -0.008 to 0.008, small beside the diagonal.
  Dense S(6, X(6, 0.0));
  const X diag = {0.2, 0.04, 0.3, 0.05, 0.16, 0.25};
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j)
      S[i][j] = i == j ? diag[i] : 0.004 * static_cast<wp>(((i + 1) * (j + 1)) % 5) - 0.008;
  // The formula would give -0.008 here, since 10 % 5 is 0. Clearing both halves makes entries 2
  // and 5 uncorrelated, which the hand-computed ratio standard error relies on.
  S[1][4] = S[4][1] = 0.0;
  return VpState({2.0, 1.0, 3.0, 0.5, zero5 ? 0.0 : 4.0, 2.5}, S);
}

// An empty id marks a row that reports a quantity without storing an entry; otherwise id is the
// number of the entry the row describes.
struct Row {
  std::string id, label, flag;
};

// A null state function means the entry count must stay the same. The functions in reported belong
// to rows 1, 2 and so on, so a case that uses them lists no stored-entry rows ahead of them.
struct Case {
  std::string text;
  char fixture;                       // 'A', 'B' or 'Z'
  std::vector<std::string> messages;  // in order
  std::function<X(const X&)> state;   // every entry afterwards as a function of the originals (none: unchanged)
  std::vector<Row> rows;
  std::vector<Scalar> reported;       // the reported quantities of the rows, in order
  // Set only for "C lab 2:3=4": entry 2 takes entry 4, then the next copy asks for entry 5 of 4.
  // The first copy and its row remain.
  bool terminated = false;
};

// The set is initialised with a handler of its own, so the message counts checked later come from
// the statements alone.
KVECTOR_SET empty_kvectors() {
  ERROR_HANDLER eh;
  KVECTOR_SET k;
  KVECTOR_SET_INITIALISE(eh, k);
  return k;
}

// The text gets 75 trailing blanks and the padded size is passed as the length. The line is built
// here, not in VpState, whose 120 characters could not hold the statements with 200 items.
void run(VpState& s, KVECTOR_SET& k, const std::string& text, i8 di = 0) {
  std::string line = text + std::string(75, ' ');
  NEW_VCFUNC(s.eh, s.comm, s.pvc, s.labels, k, s.values, s.varmat, s.ncomp, line, di,
             static_cast<i8>(line.size()));
}

// Expected state after a statement that appends: the old entries unchanged and in front, the new
// ones behind them.
X plus(const X& x, const X& extra) {
  X out = x;
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

const std::string kParse = "failed to parse VPREDICT statement: ";

// All items name entry 1. As a repeated entry counts once, 200 of them must give x1 and not 200
// x1, while 201 exceed the item limit.
std::string items(int n) {
  std::string t = "F lab";
  for (int i = 0; i < n; ++i) t += " 1";
  return t;
}

// Entry numbers in the texts are 1-based, the x indices 0-based. With four entries, the 9 in "1 +
// 9*2.5" acts as the constant 1, giving x1 + 2.5, and "F lab 9" alone is 1 and flagged. In "F lab
// 1:7" the last three values equal x1 to x3, which is also what the new entries 5 to 7 hold. "C
// lab 2:3=3" must leave x3 in entry 2 and x4 in entry 3; copying in the reverse order would put x4
// in both. The R ranges need a full triangle of at least 3 entries: 3 or 6 pass, 4 and 1 fail.
std::vector<Case> cases() {
  return {
      // F and P
      {"F lab 1 + 2", 'A', {}, [](const X& x) { return plus(x, {x[0] + x[1]}); }, {{"5", "lab", ""}}, {}},
      {"F lab 1 - 2", 'A', {}, [](const X& x) { return plus(x, {x[0] - x[1]}); }, {{"5", "lab", ""}}, {}},
      {"F lab 1 -2", 'A', {}, [](const X& x) { return plus(x, {x[0] - x[1]}); }, {{"5", "lab", ""}}, {}},
      {"P lab 1*0.5 + 3*2", 'A', {}, [](const X& x) { return plus(x, {0.5 * x[0] + 2 * x[2]}); }, {{"5", "lab", ""}}, {}},
      {"F lab 1:2 3:4", 'A', {}, [](const X& x) { return plus(x, {x[0] + x[2], x[1] + x[3]}); },
       {{"5", "lab", ""}, {"6", "lab", ""}}, {}},
      {"F lab 1:2 3", 'A', {}, [](const X& x) { return plus(x, {x[0] + x[2], x[1] + x[2]}); },
       {{"5", "lab", ""}, {"6", "lab", ""}}, {}},
      {"F lab {1:4}", 'A', {}, [](const X& x) { return plus(x, {x[0] + x[1] + x[2] + x[3]}); }, {{"5", "lab", ""}}, {}},
      {"F lab {1 2 3}*0.5", 'A', {}, [](const X& x) { return plus(x, {0.5 * (x[0] + x[1] + x[2])}); },
       {{"5", "lab", ""}}, {}},
      {"F lab 1 + 9*2.5", 'A', {}, [](const X& x) { return plus(x, {x[0] + 2.5}); }, {{"5", "lab", ""}}, {}},
      {"F lab 1 + 2 + 2", 'A', {}, [](const X& x) { return plus(x, {x[0] + x[1]}); }, {{"5", "lab", ""}}, {}},
      {"F lab 1,2", 'A', {}, [](const X& x) { return plus(x, {x[0] + x[1]}); }, {{"5", "lab", ""}}, {}},
      {"F lab 1 + 2x?", 'A', {}, [](const X& x) { return plus(x, {x[0] + x[1]}); }, {{"5", "lab", ""}}, {}},
      {"F lab 1 & 2", 'A', {"issue at line: F lab 1 &"}, nullptr, {}, {}},
      {"F lab 1:7", 'A', {}, [](const X& x) { return plus(x, {x[0], x[1], x[2], x[3], x[0], x[1], x[2]}); },
       {{"5", "lab", ""}, {"6", "lab", ""}, {"7", "lab", ""}, {"8", "lab", ""}, {"9", "lab", ""},
        {"10", "lab", ""}, {"11", "lab", ""}},
       {}},
      {"F lab {1:7}", 'A', {kParse + "F lab {1:7}"}, nullptr, {}, {}},
      {"F lab 9", 'A', {}, [](const X& x) { return plus(x, {1.0}); }, {{"5", "lab", "not estimable"}}, {}},
      {items(200), 'A', {}, [](const X& x) { return plus(x, {x[0]}); }, {{"5", "lab", ""}}, {}},
      {items(201), 'A', {kParse + items(201), "a VPREDICT statement may hold at most 200 items"}, nullptr, {}, {}},
      {"F a.b 1 + 2", 'A', {"the use of a dot (.) in this name (a.b) may cause problems"},
       [](const X& x) { return plus(x, {x[0] + x[1]}); }, {{"5", "a.b", ""}}, {}},
      {"F " + std::string(45, 'q') + " 3", 'A', {}, [](const X& x) { return plus(x, {x[2]}); },
       {{"5", std::string(40, 'q'), ""}}, {}},
      {"F lab", 'A', {kParse + "F lab"}, nullptr, {}, {}},
      {"F lab" + std::string(21, ' ') + "1", 'A', {kParse + "F lab" + std::string(21, ' ') + "1"}, nullptr, {}, {}},
      // C
      {"C lab 5=2", 'A', {}, [](const X& x) { return plus(x, {x[1]}); }, {{"5", "c2", ""}}, {}},
      {"C lab 2:3=3", 'A', {}, [](const X& x) { return X{x[0], x[2], x[3], x[3]}; },
       {{"2", "c3", ""}, {"3", "c4", ""}}, {}},
      {"C lab 2:3=4", 'A', {"Cannot copy parameter 5 to parameter 3: Now have 4"},
       [](const X& x) { return X{x[0], x[3], x[2], x[3]}; }, {{"2", "c4", ""}}, {}, true},
      {"C lab 2", 'A', {"expected \"C label I[:II]=J[:JJ]\" but found: C lab 2"}, nullptr, {}, {}},
      // X
      {"X lab 1:3*4", 'A', {}, [](const X& x) { return plus(x, {x[0] * x[3], x[1] * x[3], x[2] * x[3]}); },
       {{"5", "lab = c1 1 x c4 4= ", ""}, {"6", "lab = c2 2 x c4 4= ", ""}, {"7", "lab = c3 3 x c4 4= ", ""}}, {}},
      {"X lab 1:2*3:4", 'A', {}, [](const X& x) { return plus(x, {x[0] * x[2], x[1] * x[3]}); },
       {{"5", "lab = c1 1 x c3 3= ", ""}, {"6", "lab = c2 2 x c4 4= ", ""}}, {}},
      {"X lab 1:2*3  :4", 'A', {}, [](const X& x) { return plus(x, {x[0] * x[2], x[1] * x[3]}); },
       {{"5", "lab = c1 1 x c3 3= ", ""}, {"6", "lab = c2 2 x c4 4= ", ""}}, {}},
      {"X lab 1*1", 'A', {}, [](const X& x) { return plus(x, {x[0] * x[0]}); }, {{"5", "lab = c1 1 x c1 1= ", ""}}, {}},
      {"X lab 1:6*2", 'A', {"invalid range 1 : 6 extends beyond 4"}, nullptr, {}, {}},
      {"X lab 1 2", 'A', {"expected \"X label I[:II]*J[:JJ]\" but found: X lab 1 2 ", kParse + "X lab 1 2"}, nullptr,
       {}, {}},
      // S
      {"S lab 2", 'A', {}, [](const X& x) { return plus(x, {std::sqrt(x[1])}); }, {{"5", "lab = SQRT(c2 2) =", ""}}, {}},
      {"S lab 1:3", 'A', {},
       [](const X& x) { return plus(x, {std::sqrt(x[0]), std::sqrt(x[1]), std::sqrt(x[2])}); },
       {{"5", "lab = SQRT(c1 1) =", ""}, {"6", "lab = SQRT(c2 2) =", ""}, {"7", "lab = SQRT(c3 3) =", ""}}, {}},
      {"S lab 5", 'A', {kParse + "S lab 5"}, nullptr, {}, {}},
      // H
      {"H lab 2 5", 'B', {}, nullptr, {{"", "lab = c2 2/c5 5= ", ""}}, {[](const X& x) { return x[1] / x[4]; }}},
      {"H lab 2 2", 'B', {kParse + "H lab 2 2"}, nullptr, {}, {}},
      {"H lab 0 3", 'B', {kParse + "H lab 0 3"}, nullptr, {}, {}},
      {"H lab 3", 'B', {kParse + "H lab 3"}, nullptr, {}, {}},
      {"H lab 2.5 3", 'B', {kParse + "H lab 2.5 3"}, nullptr, {}, {}},
      {"H lab 2 5", 'Z', {}, nullptr, {{"", "lab = c2 2/c5 5= ", "not estimable"}}, {[](const X&) { return 0.0; }}},
      // R
      {"R lab 1:3", 'B', {}, nullptr, {{"", "lab 2 1 = c2 2/SQR[c1 1*c3 3]=", ""}},
       {[](const X& x) { return x[1] / std::sqrt(x[0] * x[2]); }}},
      {"R lab 1:6", 'B', {}, nullptr,
       {{"", "lab 2 1 = c2 2/SQR[c1 1*c3 3]=", ""},
        {"", "lab 3 1 = c4 4/SQR[c1 1*c6 6]=", ""},
        {"", "lab 3 2 = c5 5/SQR[c3 3*c6 6]=", ""}},
       {[](const X& x) { return x[1] / std::sqrt(x[0] * x[2]); }, [](const X& x) { return x[3] / std::sqrt(x[0] * x[5]); },
        [](const X& x) { return x[4] / std::sqrt(x[2] * x[5]); }}},
      {"R lab 1:4", 'B', {kParse + "R lab 1 4"}, nullptr, {}, {}},
      {"R lab 3:3", 'B', {kParse + "R lab 3 3"}, nullptr, {}, {}},
      {"R lab 4:2", 'B', {kParse + "R lab 4 2"}, nullptr, {}, {}},
      {"R lab 1 2 3", 'B', {}, nullptr, {{"", "lab = c2SQR[c1*c3]=", ""}},
       {[](const X& x) { return x[1] / std::sqrt(x[0] * x[2]); }}},
      {"R lab 1 1 3", 'B', {kParse + "R lab 1 1 3"}, nullptr, {}, {}},
      // D, W, an unknown letter
      {"D lab 7", 'B', {}, nullptr, {}, {}},
      {"D lab 0", 'B', {kParse + "D lab 0"}, nullptr, {}, {}},
      {"W lab 1:2", 'B', {}, nullptr, {}, {}},
      {"W lab", 'B', {}, nullptr, {}, {}},
      {"Q lab 1", 'B', {kParse + "Q lab 1"}, nullptr, {}, {}},
  };
}

// One case (ASSERT ends the case only).
void check_case(const Case& c) {
  {
    // Both 'B' and 'Z' come from fixture_b; 'Z' sets x5 to zero, so that a ratio over it has a
    // zero denominator.
    VpState s = c.fixture == 'A' ? fixture_a() : fixture_b(c.fixture == 'Z');
    KVECTOR_SET k = empty_kvectors();
    const i8 n0 = s.ncomp;
    run(s, k, c.text);
    // The count must match before the loop, which looks up messages by number.
    ASSERT_EQ(s.eh.n_messages, static_cast<i8>(c.messages.size())) << c.text;
    for (std::size_t m = 0; m < c.messages.size(); ++m)
      EXPECT_EQ(s.eh.message(static_cast<i8>(m) + 1).message, c.messages[m]) << c.text;
    EXPECT_EQ(s.eh.terminate, c.terminated) << c.text;
    // expect_state covers the entry count, the values and the whole variance matrix, so an old
    // entry altered by mistake is found too.
    if (c.state) {
      s.expect_state(c.state, c.text);
    } else {
      EXPECT_EQ(s.ncomp, n0) << c.text;
    }
    ASSERT_EQ(s.rows(), static_cast<i8>(c.rows.size())) << c.text;
    for (i8 r = 1; r <= s.rows(); ++r) {
      const Row& want = c.rows[static_cast<std::size_t>(r - 1)];
      EXPECT_EQ(s.id(r), want.id) << c.text;
      EXPECT_EQ(s.row_label(r), want.label) << c.text;
      EXPECT_EQ(s.flag(r), want.flag) << c.text;
      if (!want.id.empty()) {
        // The id, not the row number, selects the entry: the rows of a C statement can point at
        // overwritten entries such as 2 and 3.
        const i8 e = std::stoll(want.id);
        EXPECT_EQ(s.value(r), s.values(e)) << c.text;
        const wp v = s.cov(e, e);
        // A negative variance is shown as a negative standard error, the signed root: -0.04 would
        // give -0.2.
        EXPECT_DOUBLE_EQ(s.se(r), v < 0 ? -std::sqrt(-v) : std::sqrt(v)) << c.text;
      }
    }
    // Reported quantities: value and the delta-method standard error.
    ASSERT_LE(c.reported.size(), static_cast<std::size_t>(s.rows()));
    for (std::size_t q = 0; q < c.reported.size(); ++q) {
      const i8 r = static_cast<i8>(q) + 1;
      // s.x and s.S keep the original values, whatever the statement did to s.values and s.varmat.
      const wp value = c.reported[q](s.x);
      X g(s.x.size());
      for (std::size_t i = 0; i < s.x.size(); ++i) {
        // The floor of 1 on the scale keeps the step at 1e-6 when an entry is zero, as x5 is in
        // fixture Z; a purely relative step would divide by zero.
        const wp h = 1e-6 * std::max(1.0, std::abs(s.x[i]));
        X up = s.x, down = s.x;
        up[i] += h;
        down[i] -= h;
        g[i] = (c.reported[q](up) - c.reported[q](down)) / (2 * h);
      }
      wp var = 0.0;
      for (std::size_t i = 0; i < g.size(); ++i)
        for (std::size_t j = 0; j < g.size(); ++j) var += g[i] * s.S[i][j] * g[j];
      EXPECT_NEAR(s.value(r), value, 1e-12 * std::max(1.0, std::abs(value))) << c.text;
      // The "not estimable" ratio is expected to be the constant 0, so its gradient and variance
      // vanish; a tolerance relative to the standard error would then be zero as well.
      if (var > 0.0) {
        EXPECT_NEAR(s.se(r), std::sqrt(var), 1e-7 * std::sqrt(var)) << c.text;
      }
    }
  }
}

TEST(NewVcfunc, StatementsAgainstTheDeltaMethod) {
  for (const Case& c : cases()) {
    // The text is cut because the longest statement, with 201 items, runs to over 400 characters.
    SCOPED_TRACE(c.text.substr(0, 30));
    check_case(c);
  }
}

// One state carries through the whole test, so the steps must keep their order: each expected
// count includes the effect of the statements before it.
TEST(NewVcfunc, RatioByTheNumbersAndTheStateAfterErrors) {
  // H lab 2 5: 0.25 with SE 0.25 sqrt(0.04 + 0.01).
  VpState s = fixture_b();
  KVECTOR_SET k = empty_kvectors();
  run(s, k, "H lab 2 5");
  EXPECT_DOUBLE_EQ(s.value(1), 0.25);
  // The relative variances add because S25 is 0: 0.04 / 1² = 0.04 for entry 2 and 0.16 / 4² = 0.01
  // for entry 5.
  EXPECT_NEAR(s.se(1), 0.25 * std::sqrt(0.05), 1e-15);
  EXPECT_NEAR(s.se(1), 0.0559, 1e-4);

  // Errors leave the flag clear; the next statement runs.
  for (const char* bad : {"F lab 1 & 2", "Q lab 1", "H lab 2 2", "D lab 0", "X lab 1:9*2", "R lab 1:4"}) run(s, k, bad);
  EXPECT_FALSE(s.eh.terminate);
  run(s, k, "F sum 1 + 2");
  // Seven entries also show that none of the six rejected statements appended one; entry 7 is 2 +
  // 1 = 3.
  ASSERT_EQ(s.ncomp, 7);
  EXPECT_DOUBLE_EQ(s.values(7), 3.0);

  // D 3 with 7 entries: the footnote, ncomp 2; a later function is entry 3.
  run(s, k, "d lab 3");
  // Discarding starts at the named entry itself, so 3 leaves entries 1 and 2. The lower-case d and
  // f also check that the statement letter may be in either case.
  EXPECT_EQ(s.ncomp, 2);
  ASSERT_EQ(s.pvc.nfootnotes, 1);
  EXPECT_EQ((*s.pvc.footnotes)[0].txt, "discarded components 3 to 7");
  run(s, k, "f lab 1");
  EXPECT_EQ(s.ncomp, 3);
  EXPECT_EQ(s.values(3), 2.0);
}

// Entries 1 to 3 act as a packed 2 x 2 matrix G, and M appends k'Gk. For k = (1, 1) that is x1 + 2
// x2 + x3 = 2 + 2 + 3 = 7; for k = (1, -1) the middle term changes sign and gives 3. The K
// statements add vectors to the shared set but no entries, and must run before the M that uses
// them.
TEST(NewVcfunc, KAndMStatementsThroughTheDispatcher) {
  VpState s = fixture_b();
  KVECTOR_SET k = empty_kvectors();
  run(s, k, "K kv 1 1");
  run(s, k, "M lab 1 1:3");
  EXPECT_EQ(s.eh.n_messages, 0);
  s.expect_state([](const X& x) { return plus(x, {x[0] + 2 * x[1] + x[2]}); }, "M");
  run(s, k, "K kw 1 -1");
  // Vectors 1:2 give two new entries, 8 and 9, behind entry 7 from the first M. The expected map
  // still starts from the original six.
  run(s, k, "M two 1:2 1:3", 1);
  s.expect_state(
      [](const X& x) { return plus(x, {x[0] + 2 * x[1] + x[2], x[0] + 2 * x[1] + x[2], x[0] - 2 * x[1] + x[2]}); },
      "M !DI");
  // Row 1 belongs to the first M statement, so the two results of this one are rows 2 and 3.
  EXPECT_EQ(s.row_label(2), "two m = 1");
  EXPECT_EQ(s.row_label(3), "two m = 2");
}

TEST(NewVcfunc, HeritabilityInClosedForm) {
  const wp ss = 0.8, se2 = 3.2;
  const Dense S = {{0.09, -0.02}, {-0.02, 0.25}};
  VpState s({ss, se2}, S);
  KVECTOR_SET k = empty_kvectors();
  // phen becomes entry 3, so this must precede the H statement that names 3. The ratio's error
  // then depends on the covariance stored between entry 3 and entry 1.
  run(s, k, "F phen 1 + 2");
  run(s, k, "H h2 1 3");
  ASSERT_EQ(s.eh.n_messages, 0);
  ASSERT_EQ(s.rows(), 2);
  const wp sp = ss + se2;
  const wp r = ss / sp;
  // Spp is the variance of the sum, 0.09 - 0.04 + 0.25 = 0.30, and Ssp its covariance with the
  // first component, 0.09 - 0.02 = 0.07. With r = 0.8 / 4 = 0.2 the standard error comes to about
  // 0.068.
  const wp Sss = S[0][0], Spp = S[0][0] + 2 * S[0][1] + S[1][1], Ssp = S[0][0] + S[0][1];
  const wp se = std::sqrt(r * r * (Sss / (ss * ss) + Spp / (sp * sp) - 2 * Ssp / (ss * sp)));
  EXPECT_NEAR(s.value(2), r, 1e-12 * r);
  EXPECT_NEAR(s.se(2), se, 1e-12 * se);
  // The label is built from the entries' labels, so entry 3 appears under the name the F statement
  // gave it.
  EXPECT_EQ(s.row_label(2), "h2 = c1 1/phen 3= ");
}

}  // namespace
}  // namespace miv
