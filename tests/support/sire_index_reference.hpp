// The selection indexes of the two-trait half-sib job ("!GIN us(trait):sire
// 1 0.5 0 1": u1 + 0.5 u2 and u2 of each sire's BLUPs u1, u2) checked in the
// .sli text against the mixed-model equations formed here at the fitted
// components.  With R0 the residual matrix of a record and G0 the sire
// matrix,
//   C = [sum X'R0^-1 X, sum X'R0^-1 Z; ..., sum Z'R0^-1 Z + I (x) G0^-1],
// the BLUPs are C^-1 r and index w of sire s has the value w'u_s and the
// standard error sqrt(w' C^-1_ss w), C^-1_ss the sire's 2 x 2 block of the
// prediction-error covariance.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "dense_reference.hpp"

namespace miv::testref {

// `records`: the data file (heading, then sire, y1, y2); `components`: the
// residual 1_1, 2_1, 2_2, then the sire 1_1, 2_1, 2_2; `sli`: the file's text.
inline void expect_sire_indexes(const std::string& records, const std::vector<wp>& components,
                                const std::string& sli) {
  ASSERT_EQ(components.size(), 6u);
  const std::vector<wp>& t = components;
  const auto inverse_of = [](wp a, wp b, wp d) {  // of [a b; b d]
    Mat m(2, 2);
    const wp det = a * d - b * b;
    m(1, 1) = d / det;
    m(2, 2) = a / det;
    m(1, 2) = m(2, 1) = -b / det;
    return m;
  };
  const Mat R0 = inverse_of(t[0], t[1], t[2]), G0 = inverse_of(t[3], t[4], t[5]);

  // Equations: the two trait means, then sire s, trait j at 2 + 2 (s - 1) + j.
  const i8 sires = 30, order = 2 + 2 * sires;
  Mat C(order, order), rhs(order, 1);
  std::istringstream data(records);
  std::string line;
  std::getline(data, line);  // the heading
  for (i8 s = 0; data >> s;) {
    wp y[2] = {0.0, 0.0};
    data >> y[0] >> y[1];
    const i8 at[4] = {1, 2, 2 + 2 * (s - 1) + 1, 2 + 2 * (s - 1) + 2};
    for (int a = 0; a < 4; ++a) {
      for (int b = 0; b < 4; ++b) C(at[a], at[b]) += R0(a % 2 + 1, b % 2 + 1);
      for (int b = 0; b < 2; ++b) rhs(at[a], 1) += R0(a % 2 + 1, b + 1) * y[b];
    }
  }
  for (i8 s = 1; s <= sires; ++s)
    for (i8 a = 1; a <= 2; ++a)
      for (i8 b = 1; b <= 2; ++b) C(2 + 2 * (s - 1) + a, 2 + 2 * (s - 1) + b) += G0(a, b);
  const Mat Ci = inverse(C);
  const Mat u = mul(Ci, rhs);

  std::istringstream file(sli);
  ASSERT_TRUE(static_cast<bool>(std::getline(file, line))) << "no .sli heading";
  EXPECT_EQ(line.substr(0, 4), "sire") << line;
  EXPECT_NE(line.find("   Index 1        SE   Index 2        SE"), std::string::npos) << line;
  const std::vector<std::vector<wp>> weights = {{1.0, 0.5}, {0.0, 1.0}};
  for (i8 s = 1; s <= sires; ++s) {
    SCOPED_TRACE("sire " + std::to_string(s));
    ASSERT_TRUE(static_cast<bool>(std::getline(file, line)));
    ASSERT_EQ(line.size(), 32u + 40u) << line;
    std::istringstream numbers(line.substr(32));
    const i8 e = 2 + 2 * (s - 1);
    for (const std::vector<wp>& w : weights) {
      wp value = 0.0, se = 0.0;
      ASSERT_TRUE(static_cast<bool>(numbers >> value >> se)) << line;
      const wp pev = w[0] * w[0] * Ci(e + 1, e + 1) + 2.0 * w[0] * w[1] * Ci(e + 2, e + 1) +
                     w[1] * w[1] * Ci(e + 2, e + 2);
      // Four decimals in the file.
      EXPECT_NEAR(value, w[0] * u(e + 1, 1) + w[1] * u(e + 2, 1), 6e-5) << line;
      EXPECT_NEAR(se, std::sqrt(pev), 6e-5) << line;
    }
  }
  EXPECT_FALSE(static_cast<bool>(std::getline(file, line)) && !line.empty()) << line;
}

}  // namespace miv::testref
