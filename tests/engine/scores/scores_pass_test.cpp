// The score steps of a pass on a small mixed model: the inverse coefficient
// matrix and the average-information matrix that W7KWVA would leave are
// formed densely in the test, the library's G and R score steps run on them,
// and the scores that reach the update (the trace parts of the steps plus the
// scale row folded in) equal the REML gradient of the model formed densely.
// Also the working-variable dump of the linked-list path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "../../support/dense_reference.hpp"
#include "run/fit_options_type.hpp"
#include "core/fileio/units.hpp"
#include "engine/pass/reml_iteration.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {
namespace {

using testref::Mat;
using testref::mul;
using testref::transpose;

template <class T>
fvector<T> vec(std::vector<T> v) {
  return fvector<T>(std::move(v), 1);
}
template <class T>
fmatrix<T> mat(i8 r, i8 c, T fill = T{}) {
  return fmatrix<T>(std::vector<T>(static_cast<std::size_t>(r * c), fill), r, c);
}
inline std::size_t z(i8 i) { return static_cast<std::size_t>(i); }

Mat minus(Mat a, const Mat& b) {
  for (std::size_t k = 0; k < a.v.size(); ++k) a.v[k] -= b.v[k];
  return a;
}
Mat column(const std::vector<wp>& v) {
  Mat m(static_cast<i8>(v.size()), 1);
  m.v = v;
  return m;
}
wp dot(const Mat& a, const Mat& b) {
  wp s = 0.0;
  for (std::size_t k = 0; k < a.v.size(); ++k) s += a.v[k] * b.v[k];
  return s;
}

// Eight records: intercept and covariate (equations 2, 3, the dense block
// with the response), a random factor of three levels (equations 4 ... 6,
// G = gamma_u I, sparse).  The residual sections split the records.
constexpr i8 NR = 8, NEQ = 6, NEQD = 3;
const std::vector<wp> Y = {3.1, 4.9, 7.2, 8.8, 11.3, 9.4, 12.6, 15.0};
const std::vector<wp> X = {1.0, 2.0, 3.0, 4.0, 5.0, 4.5, 6.5, 7.0};
const std::vector<i8> LEVEL = {1, 2, 3, 1, 2, 3, 3, 1};

class W7kitrScores : public ::testing::Test {
 protected:
  // sections: records of each residual section; gammas: the parameters
  // (1 the fixed term's place, 2 the random factor, then one per section).
  void build(const std::vector<i8>& sections, const std::vector<wp>& gammas) {
    W7KITR_AIOPT().fill(0);
    aiopt_.assign(80, 0);
    itstat_.assign(20, 0.0);
    const i8 ns = static_cast<i8>(sections.size());
    a_.fo = &fo_;
    a_.NEQ = NEQ;
    a_.NEQD = NEQD;
    a_.N = NR;
    a_.data = vec<wp>(Y);
    std::vector<i8> pos;
    std::vector<wp> dv;
    std::vector<i8> de, first;
    for (i8 i = 1; i <= NR; ++i) {
      pos.push_back(i);
      first.push_back(static_cast<i8>(dv.size()) + 1);
      dv.insert(dv.end(), {Y[z(i - 1)], 1.0, X[z(i - 1)], 1.0});
      de.insert(de.end(), {1, 2, 3, 3 + LEVEL[z(i - 1)]});
    }
    a_.position = vec<i8>(pos);
    a_.design_values = vec<wp>(dv);
    a_.design_eqns = vec<i8>(de);
    a_.row_first = vec<i8>(first);
    a_.term_status = vec<i8>({0, 0});
    a_.NSECT = ns;
    a_.NRSECT = mat<i8>(3, ns);
    a_.NSTRUC = ns;
    a_.STRUC = mat<i8>(15, ns);
    for (i8 s = 1; s <= ns; ++s) {
      a_.NRSECT(1, s) = sections[z(s - 1)];
      a_.NRSECT(2, s) = 2 + s;
      a_.NRSECT(3, s) = s;
      a_.STRUC(1, s) = sections[z(s - 1)];
    }
    a_.known = &known_;
    a_.equation_list = mat<i8>(2, NEQ);
    a_.NFACT = 2;
    a_.RLEVEL = vec<i8>({2, 3});
    a_.VCODE = vec<i8>({0, 2});
    a_.NGAMMA = static_cast<i8>(gammas.size());
    a_.GAMMAS = vec<wp>(gammas);
    a_.PREVIOUS = vec<wp>(gammas);
    a_.SCODE = vec<i8>(std::vector<i8>(gammas.size(), 0));
    a_.CONSTRAINT = vec<i8>(std::vector<i8>(gammas.size(), 1));
    a_.term_names = {"mu", "block"};
    a_.name_index = vec<i8>({1, 2});
    a_.SOLUTIONS = vec<wp>(std::vector<wp>(NEQ, 0.0));
    a_.RESIDUALS = vec<wp>(std::vector<wp>(NR, 0.0));
    a_.df_counts = vec<i8>({2, 0});
    a_.AIOPT = std::span<i8>(aiopt_);
    a_.ITSTAT = std::span<wp>(itstat_);
    a_.lists = &lists_;
    a_.sizes = &sizes_;
    x_.dlogdet = vec<wp>(std::vector<wp>(gammas.size(), 0.0));
    a_.structures = &x_;

    // The dense model on the scale of the equations: H = Z G Z' + R.
    W_ = Mat(NR, NEQ - 1);
    Z_ = Mat(NR, 3);
    for (i8 i = 1; i <= NR; ++i) {
      W_(i, 1) = 1.0;
      W_(i, 2) = X[z(i - 1)];
      W_(i, 2 + LEVEL[z(i - 1)]) = 1.0;
      Z_(i, LEVEL[z(i - 1)]) = 1.0;
    }
    dH_.assign(gammas.size() + 1, Mat(NR, NR));
    dH_[2] = mul(Z_, transpose(Z_));
    Mat R(NR, NR);
    i8 r0 = 0;
    for (i8 s = 1; s <= ns; ++s) {
      for (i8 i = r0 + 1; i <= r0 + sections[z(s - 1)]; ++i) {
        R(i, i) = gammas[z(2 + s - 1)];
        dH_[z(2 + s)](i, i) = 1.0;
      }
      r0 += sections[z(s - 1)];
    }
    Mat H = R;
    for (std::size_t k = 0; k < H.v.size(); ++k) H.v[k] += gammas[1] * dH_[2].v[k];
    const Mat Hi = testref::inverse(H);
    Mat Xf(NR, 2);
    for (i8 i = 1; i <= NR; ++i) {
      Xf(i, 1) = 1.0;
      Xf(i, 2) = X[z(i - 1)];
    }
    const Mat HiX = mul(Hi, Xf);
    P_ = minus(Hi, mul(mul(HiX, testref::inverse(mul(transpose(Xf), HiX))), transpose(HiX)));
    // C = (W'R^-1 W + G^-1)^-1 over equations 2 ... NEQ.
    Mat Ri = testref::inverse(R);
    Mat M = mul(mul(transpose(W_), Ri), W_);
    for (i8 e = 3; e <= NEQ - 1; ++e) M(e, e) += 1.0 / gammas[1];
    C_ = testref::inverse(M);
    y_ = column(Y);
    yPy_ = dot(y_, mul(P_, y_));

    auto none = [](ERROR_HANDLER&, W7KITR_PASS&) {};
    for (auto m : {&W7KITR_STEPS::structures, &W7KITR_STEPS::random_terms, &W7KITR_STEPS::solve,
                   &W7KITR_STEPS::reorder, &W7KITR_STEPS::ddf, &W7KITR_STEPS::g_extra, &W7KITR_STEPS::g_wv,
                   &W7KITR_STEPS::prediction, &W7KITR_STEPS::value_wv, &W7KITR_STEPS::block_wv,
                   &W7KITR_STEPS::complete_wv, &W7KITR_STEPS::wvc, &W7KITR_STEPS::rie, &W7KITR_STEPS::giua,
                   &W7KITR_STEPS::rotate}) {
      steps_.*m = none;
    }
    steps_.section = [](ERROR_HANDLER&, W7KITR_PASS& p) { p.a.XSMD(1) = 1.0; };
    steps_.absorb = [this](ERROR_HANDLER&, W7KITR_PASS& p) { p.a.XSMD(1) = yPy_; };
    steps_.wva = [this](ERROR_HANDLER&, W7KITR_PASS& p) { leave_inverse(p); };
    steps_.update = [this](ERROR_HANDLER&, W7KITR_PASS& p) {
      scores_.assign(p.scores.data(), p.scores.data() + p.scores.size());
      list_.assign(p.plist.data(), p.plist.data() + p.plist.size());
    };
  }

  // What W7KWVA leaves: the inverse (row 1 zero) in XSMD and the sparse
  // rows, the inverse diagonal, and the AI matrix W'PW of the working
  // variables on the scale of the equations (the data values at the scale
  // position, H_j P y at the others).
  void leave_inverse(W7KITR_PASS& p) {
    const auto c = [&](i8 a, i8 b) { return a == 1 || b == 1 ? 0.0 : C_(a - 1, b - 1); };
    for (i8 i = 2; i <= NEQD; ++i)
      for (i8 j = 1; j <= i; ++j) p.a.XSMD(i * (i - 1) / 2 + j) = c(i, j);
    std::vector<i8> ptr = {0}, ix;
    std::vector<wp> xv;
    for (i8 e = NEQD + 1; e <= NEQ; ++e) {
      for (i8 q = e; q >= 1; --q) {
        ix.insert(ix.end(), {q, 0});
        xv.push_back(c(e, q));
      }
      ptr.push_back(static_cast<i8>(xv.size()));
    }
    sparse_ = SPARSE_MTX_LLIST{};
    sparse_.IX = fmatrix<i8>(ix, 2, static_cast<i8>(xv.size()));
    sparse_.X = vec<wp>(xv);
    sparse_.LX = sparse_.SIZE = static_cast<i8>(xv.size());
    pointers_ = fvector<i8>(ptr, NEQD);
    std::vector<wp> d(z(NEQ), 0.0);
    for (i8 e = 2; e <= NEQ; ++e) d[z(e - 1)] = c(e, e);
    diagonal_ = vec<wp>(d);
    p.inverse_sparse = &sparse_;
    p.inverse_pointers = &pointers_;
    p.inverse_diagonal = &diagonal_;
    const i8 n = p.a.n;
    std::vector<Mat> w;
    const Mat Py = mul(P_, y_);
    for (i8 k = 1; k <= n; ++k) {
      const i8 g = p.plist(2, k);
      w.push_back(g == p.scale ? y_ : mul(dH_[z(g)], Py));
    }
    for (i8 i = 1; i <= n; ++i)
      for (i8 j = 1; j <= i; ++j) p.a.AI(i * (i - 1) / 2 + j) = dot(w[z(i - 1)], mul(P_, w[z(j - 1)]));
  }

  // dlogL/dtheta_g for V = sigma2 H: -1/2 tr(P_H H_g) + 1/2 y'P_H H_g P_H y / sigma2.
  wp gradient(i8 g, wp sigma2) const {
    const Mat PdH = mul(P_, dH_[z(g)]);
    return -0.5 * testref::trace(PdH) + 0.5 * dot(y_, mul(PdH, mul(P_, y_))) / sigma2;
  }

  FIT_OPTIONS fo_;
  AINV_MTXS known_;
  W7KITR_LISTS lists_;
  SAVED_SIZES sizes_;
  W7KITR_STRUCTURES x_;
  std::vector<i8> aiopt_;
  std::vector<wp> itstat_;
  W7KITR_ARGS a_;
  W7KITR_STEPS steps_;
  ERROR_HANDLER eh_;
  Mat W_, Z_, P_, C_, y_;
  std::vector<Mat> dH_;
  wp yPy_ = 0.0;
  SPARSE_MTX_LLIST sparse_;
  fvector<i8> pointers_;
  fvector<wp> diagonal_;
  std::vector<wp> scores_;
  std::vector<i8> list_;
};

// One section whose variance is the scale: sigma2 = y'Py / d, the random
// factor's score is its full REML derivative, the scale's own score 0.
TEST_F(W7kitrScores, OneSectionGivesTheGradientOfTheRandomTerm) {
  build({NR}, {0.0, 0.7, 1.0});
  W7KITR(eh_, a_, &steps_);
  ASSERT_FALSE(eh_.terminate) << eh_.message(1).message;
  ASSERT_EQ(a_.n, 2);
  ASSERT_EQ(scores_.size(), 2u);
  const wp sigma2 = yPy_ / 6.0;
  EXPECT_NEAR(a_.SIGMA2, sigma2, 1e-12);
  const wp g = gradient(2, sigma2);
  EXPECT_NEAR(scores_[0], g, 1e-8 * std::max(1.0, std::abs(g)));
  EXPECT_EQ(scores_[1], 0.0);
}

// Two sections with their own variances (sigma2 = 1, the fixed term's place
// as the scale): the random factor and both section variances receive their
// full REML derivatives, from the G and R score steps and the folded row.
TEST_F(W7kitrScores, TwoSectionsGiveTheGradientOfEveryParameter) {
  build({3, 5}, {0.0, 0.7, 1.8, 0.6});
  W7KITR(eh_, a_, &steps_);
  ASSERT_FALSE(eh_.terminate) << eh_.message(1).message;
  ASSERT_EQ(scores_.size(), 4u);
  EXPECT_EQ(a_.n, 3);  // the scale, one of the terms' places, leaves the list after the update
  EXPECT_EQ(a_.SIGMA2, 1.0);
  EXPECT_EQ(scores_[0], 0.0);  // the scale position
  for (i8 g = 2; g <= 4; ++g) {
    const wp want = gradient(g, 1.0);
    EXPECT_NEAR(scores_[z(g - 1)], want, 1e-8 * std::max(1.0, std::abs(want))) << "parameter " << g;
  }
}

// Without what the absorption and W7KWVA leave in the pass, the derivative
// and score steps record that they are not connected.
TEST_F(W7kitrScores, WithoutTheirInputsTheStepsAreNotConnected) {
  struct Case {
    bool ddf;  // denominator degrees of freedom asked for (no factor in the pass)
    std::string text;
  };
  for (const Case& c : {Case{false, "the scores of the G parameters (W7KSCG)"},
                        Case{true, "the derivative matrices of the denominator degrees of freedom (W7KKAD)"}}) {
    eh_ = ERROR_HANDLER{};
    a_ = W7KITR_ARGS{};
    steps_ = W7KITR_STEPS{};
    scores_.clear();
    build({NR}, {0.0, 0.7, 1.0});
    fmatrix<wp> dotd;
    if (c.ddf) {
      aiopt_[42 - 1] = 1;
      a_.DOTD = &dotd;
      steps_.ddf = nullptr;
    } else {
      steps_.wva = [](ERROR_HANDLER&, W7KITR_PASS&) {};
    }
    W7KITR(eh_, a_, &steps_);
    ASSERT_TRUE(eh_.terminate) << c.text;
    bool found = false;
    for (i8 i = 1; i <= eh_.n_messages; ++i)
      found = found || eh_.message(i).message == c.text + " is not connected to the iteration in this build";
    EXPECT_TRUE(found) << c.text;
    EXPECT_TRUE(scores_.empty());
  }
}

// The linked-list path with the dump switched on: the listing is opened for
// observation 1 of section 1 and every block's rows are written.  A pass
// that ends early (here: the AI list short after section 1) closes the
// listing all the same, so that the next call opens it afresh.
TEST_F(W7kitrScores, DumpListsEveryBlockAndIsClosedOnEveryWayOut) {
  build({3, 5}, {0.0, 0.7, 1.8, 0.6});
  aiopt_[52 - 1] = 1;
  aiopt_[63 - 1] = 1;
  a_.fileroot = testing::TempDir() + "w7kitr_scores_dump";
  const std::string name = a_.fileroot + ".wvr";
  bool short_list = true;
  steps_.complete_wv = [&short_list](ERROR_HANDLER&, W7KITR_PASS& p) {
    if (short_list) p.a.lists->ai_required = p.a.lists->ai_capacity + 1;
  };
  // Each observation: the data value at the scale position 1 and the
  // residual (the solutions are 0) over its section's variance at the
  // section's position (the G rows are empty).
  const std::vector<wp> section_variance = {1.8, 0.6};
  const auto listing = [&](i8 last) {
    std::vector<std::tuple<i8, i8, wp>> want;
    for (i8 i = 1; i <= last; ++i) {
      const i8 s = i <= 3 ? 1 : 2;
      want.emplace_back(i, 1, Y[z(i - 1)]);
      want.emplace_back(i, 2 + s, Y[z(i - 1)] / section_variance[z(s - 1)]);
    }
    return want;
  };
  const auto read = [&]() {
    std::ifstream in(name);
    std::string heading;
    std::getline(in, heading);
    EXPECT_EQ(heading, "    ROW  VPAR  Working_Variable");
    std::vector<std::tuple<i8, i8, wp>> got;
    i8 r = 0, c = 0;
    wp v = 0.0;
    while (in >> r >> c >> v) got.emplace_back(r, c, v);
    return got;
  };
  const auto expect_listing = [](std::vector<std::tuple<i8, i8, wp>> got, std::vector<std::tuple<i8, i8, wp>> want) {
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(std::get<0>(got[k]), std::get<0>(want[k]));
      EXPECT_EQ(std::get<1>(got[k]), std::get<1>(want[k]));
      EXPECT_NEAR(std::get<2>(got[k]), std::get<2>(want[k]), 1e-5 * std::abs(std::get<2>(want[k])));
    }
  };
  UNIT_INQUIRY q;
  W7KITR(eh_, a_, &steps_);
  EXPECT_EQ(a_.IFAIL, W7KITR_FAIL_SECTION_LISTS);
  ASSERT_EQ(UNIT_INQUIRE_FILE(name, q), 0);
  EXPECT_TRUE(q.exists);
  EXPECT_EQ(q.unit, -1);
  expect_listing(read(), listing(3));
  short_list = false;
  lists_.ai_required = 0;
  W7KITR(eh_, a_, &steps_);
  ASSERT_FALSE(eh_.terminate) << eh_.message(1).message;
  ASSERT_EQ(eh_.n_messages, 0);
  EXPECT_EQ(a_.IFAIL, 0);
  ASSERT_EQ(UNIT_INQUIRE_FILE(name, q), 0);
  EXPECT_EQ(q.unit, -1);
  expect_listing(read(), listing(NR));
}

}  // namespace
}  // namespace miv
