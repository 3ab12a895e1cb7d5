#include "engine/imputation/form_block_residuals.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace miv {
namespace {

// Three records over five equations (equation 1 the response): the design
// rows stored one after another, each led by its right-hand-side entry.
struct RECORDS {
  std::vector<std::vector<std::pair<i8, wp>>> rows{{{2, 1.0}, {4, 2.0}}, {{3, 1.0}, {5, 0.5}}, {{2, 1.0}, {5, 1.0}}};
  std::vector<wp> y{10.0, 20.0, -1e-37};  // the third response is missing
  fvector<wp> a;
  fvector<i8> ia;
  std::vector<i8> rhs;

  RECORDS() {
    std::vector<wp> av;
    std::vector<i8> iav;
    for (const auto& row : rows) {
      rhs.push_back(static_cast<i8>(av.size()) + 1);
      av.push_back(-5.0);  // whatever the entry held before
      iav.push_back(1);
      for (const auto& [c, x] : row) {
        av.push_back(x);
        iav.push_back(c);
      }
    }
    a = fvector<wp>(av);
    ia = fvector<i8>(iav);
  }
  // y - X b computed densely.
  wp residual(std::size_t r, const fvector<wp>& b) const {
    std::vector<wp> x(6, 0.0);
    for (const auto& [c, v] : rows[r]) x[static_cast<std::size_t>(c)] = v;
    wp xb = 0.0;
    for (i8 c = 2; c <= 5; ++c) xb += x[static_cast<std::size_t>(c)] * b(c);
    return y[r] - xb;
  }
};

TEST(FormBlockResiduals, ResidualsAgainstTheOtherBlocksAndTheBlocksOwnCodes) {
  // Block 1: equations 2-3; block 2: equations 4-5 (four entries a block).
  const std::vector<i8> blocks{0, 1, 3, 0, 0, 3, 5, 0};
  std::vector<i8> saved(4, 0);
  std::vector<i8> codes{1, 3};
  for (i8 k : {1, 2}) {
    SCOPED_TRACE(k);
    RECORDS d;
    fvector<wp> b(std::vector<wp>{0.0, 1.0, 2.0, 3.0, 4.0});
    if (k == 2) {
      saved[2] = 7;
      saved[3] = 8;
    }
    FORM_BLOCK_RESIDUALS(k, blocks, 5, 3, d.y, d.a, d.ia, d.rhs, b, 2, saved, codes, 1, 2);
    fvector<wp> expected_b(std::vector<wp>{0.0, 1.0, 2.0, 3.0, 4.0});
    for (i8 e = blocks[static_cast<std::size_t>(4 * (k - 1) + 1)] + 1; e <= blocks[static_cast<std::size_t>(4 * (k - 1) + 2)];
         ++e)
      expected_b(e) = 0.0;
    for (i8 e = 1; e <= 5; ++e) EXPECT_EQ(b(e), expected_b(e)) << e;
    EXPECT_DOUBLE_EQ(d.a(d.rhs[0]), d.residual(0, expected_b));
    EXPECT_DOUBLE_EQ(d.a(d.rhs[1]), d.residual(1, expected_b));
    EXPECT_EQ(d.a(d.rhs[2]), -5.0);  // missing response: untouched
    if (k == 1) {
      EXPECT_EQ(saved, (std::vector<i8>{1, 3, 1, 3}));  // block 1 at pass 1 saves for all
    } else {
      EXPECT_EQ(codes, (std::vector<i8>{7, 8}));  // block 2 loads its own
    }
  }
}

}  // namespace
}  // namespace miv
