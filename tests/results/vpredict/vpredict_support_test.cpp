/*
 * Checks the two list readers and the routines that add or change derived components in a set of
 * values with a covariance matrix: root, copy, added product and the expansion of XFA and CORUH
 * blocks. Each test builds a VpState, points it at a line or a range of entries, makes the call,
 * and compares the outcome with hand-worked numbers or with a function handed to expect_delta. Bad
 * input is judged by the messages left in the state's error handler, with terminate still false.
 */
#include "results/vpredict/vpredict_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "vpredict_fixture.hpp"

namespace miv {
namespace {

using vptest::Dense;
using vptest::VpState;

// The column of the blank that ends the label of a statement.
i8 label_end(const std::string& line) { return static_cast<i8>(line.find(' ', 3)) + 1; }

// Blanks around the colon must not change the bounds, and a lone number serves as both. In "1 3:5"
// no colon follows the 1, so the result is 1 and 1 and the rest is left for a later call.
TEST(VpredictReaders, IndexRanges) {
  struct Case {
    const char* text;
    i8 first, last;
  };
  const Case cases[] = {{"4", 4, 4}, {"4 : 7", 4, 7}, {"3:5", 3, 5}, {"3 :5", 3, 5},
                        {"3:  5", 3, 5}, {"2  :  9", 2, 9}, {"1 3:5", 1, 1}, {"12", 12, 12}};
  for (const Case& c : cases) {
    VpState s({1.0}, {{1.0}});
    s.set_line(std::string("M lab ") + c.text);
    // The readers start at the blank after the label; in "M lab 4" that is column 6, counted from
    // 1.
    i8 pos = label_end(s.line);
    // No case expects -1, so a bound that the call leaves unset makes the test fail.
    i8 first = -1, last = -1;
    L_READ_INDEX_RANGE(s.ctx, pos, first, last);
    EXPECT_EQ(first, c.first) << c.text;
    EXPECT_EQ(last, c.last) << c.text;
    EXPECT_FALSE(s.eh.terminate);
  }
  // Two ranges one after the other, as the M statement reads them.
  VpState s({1.0}, {{1.0}});
  s.set_line("M lab 1 3:5");
  i8 pos = label_end(s.line), a = 0, b = 0, c = 0, d = 0;
  L_READ_INDEX_RANGE(s.ctx, pos, a, b);
  // This call starts where the first one left pos, so it must find 3:5 and not the 1 again.
  L_READ_INDEX_RANGE(s.ctx, pos, c, d);
  EXPECT_EQ((std::vector<i8>{a, b, c, d}), (std::vector<i8>{1, 1, 3, 5}));
}

TEST(VpredictReaders, CoefficientLists) {
  struct Case {
    std::string text;
    std::vector<wp> stored;  // the numbers and the closing 0
  };
  // The end of a range is stored negated: 1:3 becomes 1, -3. A 0 in the text counts as a number
  // and is followed by the closing 0, so "1 -1 0" has a count of 3. A word is passed over, an
  // exclamation mark ends the list even with no blank before it, and the 9 after the long run of
  // blanks is not taken.
  const std::vector<Case> cases = {{"K k1 1 -1 0", {1, -1, 0, 0}},
                                   {"K k1 1:3 2", {1, -3, 2, 0}},
                                   {"K k1 1 : 3 2", {1, -3, 2, 0}},
                                   {"K k1 name 4 5.5", {4, 5.5, 0}},
                                   {"K k1 2 3 ! 7 8", {2, 3, 0}},
                                   {"K k1 2 3!7", {2, 3, 0}},
                                   {"K k1 0.5           9", {0.5, 0}}};
  for (const Case& c : cases) {
    VpState s({1.0}, {{1.0}});
    s.set_line(c.text);
    i8 pos = label_end(s.line), count = -1;
    // The filler of 99 proves that the closing 0 is written by the call.
    std::vector<wp> stretch(48, 99.0);
    READ_KCOEFF_VALUES(s.eh, s.comm, s.line, pos, stretch, count, s.ctx.length);
    ASSERT_EQ(count, static_cast<i8>(c.stored.size()) - 1) << c.text;
    for (std::size_t k = 0; k < c.stored.size(); ++k) EXPECT_EQ(stretch[k], c.stored[k]) << c.text << " " << k;
    EXPECT_FALSE(s.eh.terminate);
    EXPECT_EQ(s.eh.n_messages, 0);
  }
  // A stretch of 48 keeps 47 numbers and the closing 0.
  std::string many = "K k1";
  for (int k = 1; k <= 50; ++k) many += " " + std::to_string(k);
  VpState s({1.0}, {{1.0}});
  // The text takes 4 + 9 * 2 + 41 * 3 = 145 columns, so the length with the blanks is 225. It is
  // set by hand because set_line is not used here.
  s.line = many + std::string(80, ' ');
  s.ctx.length = static_cast<i8>(s.line.size());
  i8 pos = label_end(s.line), count = 0;
  std::vector<wp> stretch(48, 99.0);
  READ_KCOEFF_VALUES(s.eh, s.comm, s.line, pos, stretch, count, s.ctx.length);
  EXPECT_EQ(count, 47);
  // The numbers 48 to 50 find no room: index 46 holds the 47th number and index 47 the closing 0.
  EXPECT_EQ(stretch[46], 47.0);
  EXPECT_EQ(stretch[47], 0.0);
}

// The slope of the root at v is 1 / (2 sqrt(v)), or 1/4 at v = 4. The covariances with the old
// entries are thus a quarter of row 1 of S, and the new variance is 1/16 of its 1.0.
TEST(VpredictSupport, SquareRootOfAnEntry) {
  const Dense S = {{1.0, 0.3, -0.2}, {0.3, 2.0, 0.1}, {-0.2, 0.1, 0.5}};
  VpState s({4.0, 1.5, 2.0}, S);
  L_SQRT_COMPONENT(s.ctx, 4, 1);
  ASSERT_EQ(s.ncomp, 4);
  EXPECT_EQ(s.eh.n_messages, 0);
  EXPECT_DOUBLE_EQ(s.values(4), 2.0);
  EXPECT_DOUBLE_EQ(s.cov(4, 4), 1.0 / 16.0);
  for (i8 c = 1; c <= 3; ++c) EXPECT_DOUBLE_EQ(s.cov(4, c), 0.25 * S[0][static_cast<std::size_t>(c - 1)]);
  s.expect_delta([](const std::vector<wp>& x) { return std::vector<wp>{std::sqrt(x[0])}; }, 4, "sqrt 1");

  // Into a slot two beyond the count: the slot between is zeroed.
  VpState t({4.0, 1.5, 2.0}, S);
  // The 7 in the spare slots makes the clearing of slot 4 visible; the loop then puts the three
  // real values back.
  t.values = fvector<wp>(std::vector<wp>(10, 7.0));
  for (i8 i = 1; i <= 3; ++i) t.values(i) = t.x[static_cast<std::size_t>(i - 1)];
  L_SQRT_COMPONENT(t.ctx, 5, 2);
  ASSERT_EQ(t.ncomp, 5);
  EXPECT_EQ(t.values(4), 0.0);
  for (i8 c = 1; c <= 4; ++c) EXPECT_EQ(t.cov(4, c), 0.0);
  EXPECT_EQ(t.cov(5, 4), 0.0);
  EXPECT_DOUBLE_EQ(t.values(5), std::sqrt(1.5));
  // The squared slope at 1.5 is 0.25 / 1.5, and the variance of entry 2 is 2.0, which gives 1/3.
  EXPECT_DOUBLE_EQ(t.cov(5, 5), 0.25 * 2.0 / 1.5);
}

// The error is recorded without setting terminate, and the component is still added.
TEST(VpredictSupport, SquareRootOfANonPositiveEntry) {
  struct Case {
    wp v;
    const char* message;
    wp root;
  };
  const Case cases[] = {{-4.0, "SQRT(-4.0000) is invalid,  sign is ignored", 2.0},
                        {0.0, "SQRT(0.0000) is invalid,  sign is ignored", 0.0}};
  for (const Case& c : cases) {
    VpState s({c.v, 1.0}, {{1.0, 0.5}, {0.5, 2.0}});
    L_SQRT_COMPONENT(s.ctx, 3, 1);
    ASSERT_EQ(s.eh.n_messages, 1);
    EXPECT_EQ(s.eh.message(1).message, c.message);
    EXPECT_EQ(s.eh.message(1).etype, ETYPE_ERROR);
    EXPECT_FALSE(s.eh.terminate);
    ASSERT_EQ(s.ncomp, 3);
    EXPECT_EQ(s.values(3), c.root);
    // At 0 the slope 1 / (2 sqrt(v)) is not finite, so the expected row is all zeros and not a
    // product with that slope.
    for (i8 l = 1; l <= 3; ++l) EXPECT_TRUE(std::isfinite(s.cov(3, l))) << c.v;
    if (c.v == 0.0) {
      for (i8 l = 1; l <= 3; ++l) EXPECT_EQ(s.cov(3, l), 0.0);
    } else {
      // The sign is ignored: the row is that of the root of +4.
      EXPECT_DOUBLE_EQ(s.cov(3, 1), 0.25);
      // The slope 1/4 times the covariance 0.5 of the two entries.
      EXPECT_DOUBLE_EQ(s.cov(3, 2), 0.125);
      EXPECT_DOUBLE_EQ(s.cov(3, 3), 1.0 / 16.0);
    }
  }
}

TEST(VpredictSupport, CopyAndAddedProduct) {
  std::mt19937_64 gen(11);
  const Dense S = vptest::random_spd(gen, 4);
  VpState s({1.5, -0.5, 2.0, 0.8}, S);
  // Slot 5 a copy of entry 2, then entry 5 += v(3) v(4) with slot 6 as scratch.
  s.values = fvector<wp>(std::vector<wp>(6, 0.0));
  // Six entries need 6 * 7 / 2 = 21 numbers, the lower triangle packed by rows; (4, 3) sits at 6 +
  // 3 = 9.
  s.varmat = fvector<wp>(std::vector<wp>(21, 0.0));
  for (i8 i = 1; i <= 4; ++i) {
    s.values(i) = s.x[static_cast<std::size_t>(i - 1)];
    for (i8 j = 1; j <= i; ++j) s.varmat(i * (i - 1) / 2 + j) = S[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)];
  }
  L_COPY_COMPONENT(s.ctx, 5, 2);
  // The test raises the count itself, so that slot 5 is a counted component in the steps below.
  s.ncomp = 5;
  s.expect_delta([](const std::vector<wp>& x) { return std::vector<wp>{x[1]}; }, 5, "copy");
  L_ADD_PRODUCT(s.ctx, 5, 3, 4, 6);
  // The function is written in the four original entries, so the covariances of slot 5 must carry
  // both the copied part and the product. Its value is -0.5 + 2.0 * 0.8 = 1.1.
  s.expect_delta([](const std::vector<wp>& x) { return std::vector<wp>{x[1] + x[2] * x[3]}; }, 5, "add product");
}

// Psi, then the loadings of each factor, in entries `at`.. of a state.
std::vector<wp> xfa_sigma(const std::vector<wp>& x, std::size_t at, int p, int k) {
  // The result is the lower triangle by rows. With p = 3 and k = 2, psi is at offsets 0 to 2 from
  // `at`, the first factor at 3 to 5 and the second at 6 to 8. Psi enters the diagonal alone.
  std::vector<wp> out;
  for (int r = 0; r < p; ++r)
    for (int c = 0; c <= r; ++c) {
      wp v = r == c ? x[at + static_cast<std::size_t>(r)] : 0.0;
      for (int f = 1; f <= k; ++f)
        v += x[at + static_cast<std::size_t>(f * p + r)] * x[at + static_cast<std::size_t>(f * p + c)];
      out.push_back(v);
    }
  return out;
}

// The second case starts at entry 2, so neighbours on both sides must stay out of the result. Its
// block has (2 + 1) * 3 = 9 entries, n is 11, and components 12 to 17 are new.
TEST(VpredictSupport, XfaExpansion) {
  struct Case {
    int p, k;
    i8 at;  // first entry of the block
  };
  const Case cases[] = {{2, 1, 1}, {3, 2, 2}};
  std::mt19937_64 gen(5);
  std::normal_distribution<wp> normal;
  for (const Case& c : cases) {
    const i8 nblock = (c.k + 1) * c.p;
    const i8 n = nblock + c.at;  // one entry after the block
    std::vector<wp> x(static_cast<std::size_t>(n));
    for (wp& v : x) v = normal(gen);
    for (int r = 0; r < c.p; ++r) x[static_cast<std::size_t>(c.at - 1 + r)] = 0.5 + 0.3 * r;  // psi
    VpState s(x, vptest::random_spd(gen, static_cast<std::size_t>(n), 0.1));
    // The codes on the first and last entry identify the block. For p = 3 and k = 2 the last one
    // is entry 2 + 9 - 1 = 10.
    s.code(c.at, "V  0  1 ");
    s.code(c.at + nblock - 1, "L " + std::to_string(c.k) + "  " + std::to_string(c.p) + "  ");
    s.ctx.first = c.at;
    s.ctx.last = c.at + nblock - 1;
    i8 status = -1;
    L_XFA_COVARIANCE(s.ctx, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(s.eh.n_messages, 0);
    const i8 nnew = c.p * (c.p + 1) / 2;
    ASSERT_EQ(s.ncomp, n + nnew);
    const std::size_t at = static_cast<std::size_t>(c.at - 1);
    const int p = c.p, k = c.k;
    s.expect_delta([&](const std::vector<wp>& y) { return xfa_sigma(y, at, p, k); }, n + 1,
                   "xfa p " + std::to_string(p));
    ASSERT_EQ(s.rows(), nnew);
    for (i8 r = 1; r <= nnew; ++r) {
      // A row is numbered by its component and not by its place in the output.
      EXPECT_EQ(s.id(r), std::to_string(n + r));
      EXPECT_EQ(s.row_label(r), "lab");
      EXPECT_EQ(s.flag(r), "");
      EXPECT_EQ(s.value(r), s.values(n + r));
      EXPECT_DOUBLE_EQ(s.se(r), std::sqrt(s.cov(n + r, n + r)));
      EXPECT_EQ(trim(s.labels(n + r)), "lab");
    }
  }
  // p = 2, k = 1 by hand: psi1 + l1^2, l2 l1, psi2 + l2^2.
  VpState h({0.5, 0.7, 2.0, -3.0}, vptest::Dense(4, std::vector<wp>(4, 0.0)));
  h.code(1, "V  0  1 ");
  h.code(4, "L 1  2  ");
  h.ctx.first = 1;
  h.ctx.last = 4;
  i8 status = 0;
  L_XFA_COVARIANCE(h.ctx, status);
  ASSERT_EQ(h.ncomp, 7);
  EXPECT_DOUBLE_EQ(h.values(5), 4.5);
  EXPECT_DOUBLE_EQ(h.values(6), -6.0);
  EXPECT_DOUBLE_EQ(h.values(7), 9.7);
}

// A refused block gives status 2 and one message, and adds neither component nor row. In the
// fourth case k = 2 and p = 2 ask for (2 + 1) * 2 = 6 entries, while the range holds 4.
TEST(VpredictSupport, UnrecognisedXfaBlock) {
  struct Case {
    const char* first_code;
    const char* last_code;
  };
  // No codes; a last label without L; k and p that do not fit the range.
  const Case cases[] = {{"", ""}, {"V  0  2 ", "L 1  2  "}, {"V  0  1 ", "X 1  2  "}, {"V  0  1 ", "L 2  2  "}, {"V  0  1 ", "L 1  x  "}};
  for (const Case& c : cases) {
    VpState s({0.5, 0.7, 2.0, -3.0}, vptest::Dense(4, std::vector<wp>(4, 0.1)), {"a", "b", "c", "d"});
    s.code(1, c.first_code);
    s.code(4, c.last_code);
    s.ctx.first = 1;
    s.ctx.last = 4;
    i8 status = 0;
    L_XFA_COVARIANCE(s.ctx, status);
    EXPECT_EQ(status, 2);
    if (*c.first_code == 0) {
      EXPECT_EQ(s.eh.message(1).message, "components1:4 [a:d] are not recognised as a complete XFA structure!");
    }
    ASSERT_EQ(s.eh.n_messages, 1);
    EXPECT_EQ(s.eh.message(1).message, "components1:4 [" + trim(s.labels(1)) + ":" + trim(s.labels(4)) +
                                           "] are not recognised as a complete XFA structure!");
    EXPECT_FALSE(s.eh.terminate);
    EXPECT_EQ(s.ncomp, 4);
    EXPECT_EQ(s.rows(), 0);
  }
}

// The block is a correlation followed by p variances. For p = 2 the new components are 1.75, then
// 0.35 * sqrt(1.75 * 2.5), about 0.732, then 2.5.
TEST(VpredictSupport, CoruhExpansion) {
  struct Case {
    int p;
    i8 at;
  };
  const Case cases[] = {{2, 1}, {3, 2}};
  std::mt19937_64 gen(17);
  for (const Case& c : cases) {
    const i8 n = c.at + c.p + 1;  // one entry after the block
    std::vector<wp> x(static_cast<std::size_t>(n), 1.3);
    x[static_cast<std::size_t>(c.at - 1)] = 0.35;  // rho
    for (int j = 1; j <= c.p; ++j) x[static_cast<std::size_t>(c.at - 1 + j)] = 1.0 + 0.75 * j;
    VpState s(x, vptest::random_spd(gen, static_cast<std::size_t>(n), 0.05));
    s.ctx.first = c.at;
    // One correlation and p variances make p + 1 entries, so the block ends p after its first; the
    // 1.3 beyond it must not take part.
    s.ctx.last = c.at + c.p;
    i8 status = -1;
    L_CORUH_COVARIANCE(s.ctx, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(s.eh.n_messages, 0);
    const i8 nnew = c.p * (c.p + 1) / 2;
    ASSERT_EQ(s.ncomp, n + nnew);
    const std::size_t at = static_cast<std::size_t>(c.at - 1);
    const int p = c.p;
    s.expect_delta(
        [&](const std::vector<wp>& y) {
          std::vector<wp> out;
          for (int j = 1; j <= p; ++j)
            for (int jp = 1; jp <= j; ++jp)
              out.push_back(jp == j ? y[at + j] : y[at] * std::sqrt(y[at + j] * y[at + jp]));
          return out;
        },
        n + 1, "coruh p " + std::to_string(p));
    ASSERT_EQ(s.rows(), nnew);
    for (i8 r = 1; r <= nnew; ++r) {
      EXPECT_EQ(s.id(r), std::to_string(n + r));
      EXPECT_EQ(s.row_label(r), "lab");
      EXPECT_EQ(s.value(r), s.values(n + r));
    }
  }
}

}  // namespace
}  // namespace miv
