// Marker effects of a genomic model, their standard errors and the marker
// report, against dense formulas over the model's own marker values, inverse
// genomic matrix and inverse coefficient matrix.

#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../../support/unit_capture.hpp"
#include "core/base/processor_load.hpp"
#include "core/text/edit_format.hpp"
#include "results/genomic/marker_effects.hpp"
#include "results/genomic/marker_report.hpp"
#include "../solutions/stored_inverse_fixture.hpp"

namespace miv {
namespace {

namespace fs = std::filesystem;
using testunit::file_text;
using testunit::unit_text;

constexpr i4 RES = 11;
constexpr i8 MARKER_SET = 5;

// A marker store of n individuals and m markers held as the storage option
// asks (2: 2-bit codes, 8: 8-bit codes, 32: 4-byte reals), with random
// values, centres, weights and 2p(1-p) terms; value(i, j) is the value of
// marker i for individual j as the store holds it.
struct Markers {
  MARKER_DATA md;
  std::vector<wp> values;  // [(i - 1) * n + j - 1]
  i8 n = 0, m = 0;

  Markers(i8 individuals, i8 markers, i8 storage, unsigned seed) : n(individuals), m(markers) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<wp> u(0.0, 1.0);
    MDT_RESET(md);
    MDT_SET_STORAGE_MODE(md, storage);
    md.ids = n;
    md.markers = m;
    md.method = 0;
    md.label_kind = 1;
    const i8 words = md.smode == 32 ? m : (m + md.per_word - 1) / md.per_word;
    md.codes = fmatrix<i8>(std::vector<i8>(static_cast<std::size_t>(words * n), 0), words, n);
    values.assign(static_cast<std::size_t>(m * n), 0.0);
    for (i8 i = 1; i <= m; ++i)
      for (i8 j = 1; j <= n; ++j) {
        wp x = 0.0;
        if (md.smode == 32) {
          const sp s = static_cast<sp>(2.0 * u(gen) - 0.5);
          md.codes(i, j) = MDT_WORD_OF_VALUE(s);
          x = static_cast<wp>(s);
        } else {
          const i8 code = static_cast<i8>(u(gen) * static_cast<wp>(md.levels));
          MDT_PUT_CODE(md, i, j, std::min(code, md.levels - 1));
          x = static_cast<wp>(static_cast<sp>(std::min(code, md.levels - 1)) * md.step);
        }
        value(i, j) = x;
      }
    std::vector<wp> c, w, h, zero(static_cast<std::size_t>(m), 0.0);
    std::vector<i8> numbers;
    for (i8 i = 1; i <= m; ++i) {
      c.push_back(u(gen));
      w.push_back(0.2 + u(gen));
      h.push_back(0.1 + 0.4 * u(gen));
      numbers.push_back(100 + i);
    }
    md.centres = fvector<wp>(c);
    md.weights = fvector<wp>(w);
    md.het = fvector<wp>(h);
    md.effects = fvector<wp>(zero);
    md.marker_numbers = fvector<i8>(numbers);
  }
  wp& value(i8 i, i8 j) { return values[static_cast<std::size_t>((i - 1) * n + j - 1)]; }
  // The centred value the routines use.
  wp centred(i8 i, i8 j) { return value(i, j) - md.centres(i); }
};

// A model of three terms (a mean, a factor of 2 levels, the marker term of n
// levels: its first equation is element 4) and two structures (the residual
// and the marker set's, parameter 2).
struct Model {
  fmatrix<i8> struc{std::vector<i8>{1, 1, 1, 1, 0, 1, -(MARKER_SET + 1), 2}, 4, 2};
  fmatrix<i8> inter;
  fvector<i8> term_index{std::vector<i8>{1, 2, 3}};
  fvector<i8> nlev;
  std::vector<wp> gammas{1.0, 0.4};
  std::vector<i8> codes{4, 1};
  wp scale = 2.5;
  static constexpr i8 first = 4;

  explicit Model(i8 n)
      : inter(std::vector<i8>{-1, 0, 0, 0, -1, 0, 0, 0, -2, 0, 0, MARKER_SET}, 4, 3),
        nlev(std::vector<i8>{1, 2, n}) {
    struc(1, 2) = n;
  }
  GBLUP_MODEL model() const {
    return {.nstruc = 2, .struc = &struc, .nfact = 3, .term_index = &term_index, .inter = &inter, .nlev = &nlev,
            .gammas = gammas, .constraint_codes = codes, .scale = scale};
  }
  wp v() const { return gammas[1] * scale; }
};

// A random symmetric positive definite matrix of order n, packed by rows.
std::vector<wp> packed_spd(i8 n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<wp> u(-0.5, 0.5);
  std::vector<wp> p;
  for (i8 i = 1; i <= n; ++i)
    for (i8 k = 1; k <= i; ++k) p.push_back(k == i ? 2.0 + u(gen) : 0.3 * u(gen));
  return p;
}
wp packed_at(const std::vector<wp>& p, i8 i, i8 k) {
  if (k > i) std::swap(i, k);
  return p[static_cast<std::size_t>(i * (i - 1) / 2 + k - 1)];
}

// Solutions: element e holds equation e + 1; the marker term's from element 4.
std::vector<wp> solutions(i8 n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<wp> u(-1.0, 1.0);
  std::vector<wp> s(static_cast<std::size_t>(Model::first + n));
  for (wp& x : s) x = u(gen);
  return s;
}

// The summed products a = Xc' P g, dense.
std::vector<wp> dense_products(Markers& mk, const std::vector<wp>& P, const std::vector<wp>& sol) {
  std::vector<wp> y(static_cast<std::size_t>(mk.n), 0.0), a;
  for (i8 r = 1; r <= mk.n; ++r)
    for (i8 k = 1; k <= mk.n; ++k)
      y[static_cast<std::size_t>(r - 1)] += packed_at(P, r, k) * sol[static_cast<std::size_t>(Model::first + k - 1)];
  for (i8 i = 1; i <= mk.m; ++i) {
    wp s = 0.0;
    for (i8 j = 1; j <= mk.n; ++j) s += mk.centred(i, j) * y[static_cast<std::size_t>(j - 1)];
    a.push_back(s);
  }
  return a;
}

TEST(GblupEffects, EffectsAreTheWeightedCentredProductsFromEveryStorage) {
  for (const i8 storage : {2, 8, 16, 32}) {
    Markers mk(7, 37, storage, 11);
    mk.md.weights(3) = 0.0;  // a weight of 0 gives 0
    const Model mdl(7);
    const std::vector<wp> P = packed_spd(7, 3), sol = solutions(7, 4);
    const std::vector<wp> a = dense_products(mk, P, sol);
    const std::vector<wp> w(mk.md.weights.data(), mk.md.weights.data() + mk.m);
    i8 set = MARKER_SET;
    ERROR_HANDLER eh;
    std::string res = unit_text(RES, [&] { GBLUPEFFECTS(eh, P, mk.md, sol, mdl.model(), set); });
    ASSERT_FALSE(eh.terminate) << storage;
    EXPECT_EQ(set, MARKER_SET);
    EXPECT_EQ(mk.md.term_index, 2) << "the structure is found and kept";
    for (i8 i = 1; i <= mk.m; ++i) {
      const wp want = i == 3 ? 0.0 : w[static_cast<std::size_t>(i - 1)] * a[static_cast<std::size_t>(i - 1)];
      EXPECT_NEAR(mk.md.effects(i), want, 1e-12 * (1.0 + std::abs(want))) << storage << " marker " << i;
      EXPECT_EQ(mk.md.weights(i), w[static_cast<std::size_t>(i - 1)]) << "method 0 keeps the weights";
    }
    EXPECT_EQ(res, "") << "method 0 writes nothing";
  }
}

// Summed products near the limit, on one individual with P = [1] and one
// marker of value 1 (2-bit code 1, centre 0): a = g.
TEST(GblupEffects, SmallSummedProductsGiveZero) {
  struct Case {
    wp g, weight, effect;
  };
  const Case cases[] = {{5e-9, 0.5, 0.0}, {-5e-9, 0.5, 0.0}, {2e-8, 0.5, 0.5 * 2e-8}, {0.25, 0.0, 0.0}};
  for (const Case& c : cases) {
    Markers mk(1, 1, 2, 1);
    MDT_PUT_CODE(mk.md, 1, 1, 1);
    mk.md.centres(1) = 0.0;
    mk.md.weights(1) = c.weight;
    const Model mdl(1);
    std::vector<wp> sol(5, 0.0);
    sol[4] = c.g;
    i8 set = MARKER_SET;
    ERROR_HANDLER eh;
    GBLUPEFFECTS(eh, std::vector<wp>{1.0}, mk.md, sol, mdl.model(), set);
    ASSERT_FALSE(eh.terminate);
    EXPECT_EQ(mk.md.effects(1), c.effect) << c.g << " " << c.weight;
  }
}

TEST(GblupEffects, MissingTermOrStructureLeavesTheEffects) {
  Markers mk(4, 6, 8, 2);
  const std::vector<wp> P = packed_spd(4, 5), sol = solutions(4, 6);
  mk.md.method = 3;
  mk.md.mdfoffset = 2;
  {  // no model term on the marker set: the method is switched off
    Model mdl(4);
    mdl.inter(4, 3) = MARKER_SET + 1;
    i8 set = MARKER_SET;
    ERROR_HANDLER eh;
    GBLUPEFFECTS(eh, P, mk.md, sol, mdl.model(), set);
    EXPECT_FALSE(eh.terminate);
    EXPECT_EQ(mk.md.method, -1);
    EXPECT_EQ(mk.md.mdfoffset, 0);
    EXPECT_EQ(set, 0);
  }
  {  // no structure on the marker set: nothing changes, nothing is kept
    Markers other(4, 6, 8, 2);
    other.md.method = 3;
    Model mdl(4);
    mdl.struc(3, 2) = -1;
    i8 set = MARKER_SET;
    ERROR_HANDLER eh;
    const std::string res = unit_text(RES, [&] { GBLUPEFFECTS(eh, P, other.md, sol, mdl.model(), set); });
    EXPECT_FALSE(eh.terminate);
    EXPECT_EQ(res, "");
    EXPECT_EQ(other.md.term_index, 0);
    EXPECT_EQ(set, MARKER_SET);
    for (i8 i = 1; i <= 6; ++i) EXPECT_EQ(other.md.effects(i), 0.0);
    EXPECT_EQ(other.md.weights(1), mk.md.weights(1));
  }
}

// The weights of method 3: (e^2 / v + K) / (k + 1) with K = (k - t) / s2pq
// (rtmethod 0) or k - t (rtmethod 2); t is kept for a constrained parameter
// (code 4) and set to 0 for a free one under rtmethod 0; then the scale
// terms and their line.  Methods 1 and 2 keep the weights and write nothing.
TEST(GblupEffects, MethodThreeReweightsTheMarkers) {
  struct Case {
    i8 method, rtmethod, code, t;  // t: the offset the update uses
  };
  const Case cases[] = {{1, 0, 4, 0}, {2, 0, 4, 0}, {3, 0, 4, 2}, {3, 0, 1, 0}, {3, 2, 1, 2}};
  for (const Case& c : cases) {
    Markers mk(5, 9, 8, 7);
    mk.md.method = c.method;
    mk.md.rtmethod = c.rtmethod;
    mk.md.mdfoffset = 2;
    mk.md.chidf = 4.5;
    mk.md.sum_het = 2.75;
    mk.md.sum_het2 = 1.5;
    Model mdl(5);
    mdl.codes[1] = c.code;
    const std::vector<wp> P = packed_spd(5, 8), sol = solutions(5, 9);
    const std::vector<wp> a = dense_products(mk, P, sol);
    const std::vector<wp> w(mk.md.weights.data(), mk.md.weights.data() + mk.m);
    i8 set = MARKER_SET;
    ERROR_HANDLER eh;
    const std::string res = unit_text(RES, [&] { GBLUPEFFECTS(eh, P, mk.md, sol, mdl.model(), set); });
    ASSERT_FALSE(eh.terminate);
    if (c.method <= 2) {
      for (i8 i = 1; i <= mk.m; ++i) EXPECT_EQ(mk.md.weights(i), w[static_cast<std::size_t>(i - 1)]);
      EXPECT_EQ(mk.md.sum_het, 2.75);
      EXPECT_EQ(res, "") << c.method;
      continue;
    }
    EXPECT_EQ(mk.md.mdfoffset, c.t);
    const wp k = 4.5, v = mdl.v(), K = c.rtmethod == 0 ? (k - c.t) / 2.75 : k - c.t;
    wp W = 0.0, ds = 0.0, ds2 = 0.0;
    for (i8 i = 1; i <= mk.m; ++i) {
      const wp e = w[static_cast<std::size_t>(i - 1)] * a[static_cast<std::size_t>(i - 1)];
      const wp d = (e * e / v + K) / (k + 1.0);
      EXPECT_NEAR(mk.md.weights(i), d, 1e-12) << c.rtmethod << " " << i;
      W += d;
      ds += d * mk.md.het(i);
      ds2 += d * mk.md.het(i) * d * mk.md.het(i);
    }
    const wp m = static_cast<wp>(mk.m);
    EXPECT_NEAR(mk.md.sum_het, m * ds / W, 1e-12);
    EXPECT_NEAR(mk.md.sum_het2, (m / W) * (m / W) * ds2, 1e-11);
    // fbb 0: the scale-terms line alone.
    EXPECT_EQ(res, format_text("('S2PQ S2PQ^2 Scle Gvar Swts RT MKRM PI',F10.2,4F12.4,4I5)",
                               {m * ds / W, (m / W) * (m / W) * ds2, W / m * (m * ds / W), v, W, c.rtmethod, i8{3},
                                i8{0}}) +
                       "\n");
  }
}

// Zeroing (fbb 40): the threshold grows from the kept state, the weights
// below it become 0 and the two lines of the step are written.
TEST(GblupEffects, FastBayesBZeroesTheSmallestWeights) {
  Markers mk(6, 20, 8, 21);
  mk.md.method = 3;
  mk.md.fbb = 40;
  mk.md.chidf = 4.0;
  mk.md.mdfoffset = 1;
  mk.md.sum_het = 3.0;
  mk.md.base_weight = 0.05F;
  mk.md.base_weight_dp = 0.05 + 0.05 * 1e-7;
  mk.md.fbb_state = 3;
  Model mdl(6);
  mdl.codes[1] = 4;
  const std::vector<wp> P = packed_spd(6, 2), sol = solutions(6, 3);
  const std::vector<wp> a = dense_products(mk, P, sol);
  std::vector<wp> d;
  const wp k = 4.0, v = mdl.v(), K = (k - 1.0) / 3.0;
  for (i8 i = 1; i <= mk.m; ++i) {
    const wp e = mk.md.weights(i) * a[static_cast<std::size_t>(i - 1)];
    d.push_back((e * e / v + K) / (k + 1.0));
  }
  const wp w = *std::min_element(d.begin(), d.end());
  const sp p = 40.0F * 0.001F;
  const wp floor_step = static_cast<wp>(p * p) / (k + 1.0) / 3.0;
  // 3 zeroed before is not above 20 x 40 x 0.01 = 8: T = min(2T, floor).
  const wp T = std::min(2.0 * (mk.md.base_weight_dp - 0.05F), floor_step);
  const wp threshold = T + w;
  i8 h = 0;
  for (const wp x : d) h += x < threshold ? 1 : 0;
  ASSERT_GE(h, 1);
  i8 set = MARKER_SET;
  ERROR_HANDLER eh;
  const std::string res = unit_text(RES, [&] { GBLUPEFFECTS(eh, P, mk.md, sol, mdl.model(), set); });
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(mk.md.fbb_state, h);
  EXPECT_DOUBLE_EQ(mk.md.base_weight_dp, threshold);
  EXPECT_EQ(mk.md.base_weight, static_cast<sp>(w));
  for (i8 i = 1; i <= mk.m; ++i) {
    const wp want = d[static_cast<std::size_t>(i - 1)] < threshold ? 0.0 : d[static_cast<std::size_t>(i - 1)];
    EXPECT_NEAR(mk.md.weights(i), want, 1e-13) << i;
  }
  const std::string head = format_text("(2I8,4D16.9)", {i8{3}, h, w, threshold}) + "\n" +
                           format_text("(/,' Bayes B',I6,F6.1,' % zeroed effects',E12.4,E12.4)",
                                       {h, 100.0 * static_cast<wp>(h) / 20.0, threshold - w, floor_step}) +
                           "\n";
  EXPECT_EQ(res.substr(0, head.size()), head);
  EXPECT_NE(res.find("S2PQ S2PQ^2 Scle Gvar Swts RT MKRM PI"), std::string::npos);
}

// Every weight equal (all effects 0) and a positive threshold step zero
// them all: the scale terms have no value then and keep the last ones, so
// that the next weights stay finite.
TEST(GblupEffects, AllWeightsZeroedKeepsTheScaleTerms) {
  Markers mk(3, 4, 8, 5);
  mk.md.method = 3;
  mk.md.fbb = 10;
  mk.md.chidf = 4.0;
  mk.md.sum_het = 2.0;
  mk.md.sum_het2 = 1.25;
  mk.md.base_weight = 0.25F;
  mk.md.base_weight_dp = 0.25 * (1.0 + 1e-7);
  const Model mdl(3);
  const std::vector<wp> sol(static_cast<std::size_t>(Model::first + 3), 0.0);
  i8 set = MARKER_SET;
  ERROR_HANDLER eh;
  unit_text(RES, [&] { GBLUPEFFECTS(eh, packed_spd(3, 1), mk.md, sol, mdl.model(), set); });
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(mk.md.fbb_state, 4);
  EXPECT_EQ(mk.md.sum_het, 2.0);
  EXPECT_EQ(mk.md.sum_het2, 1.25);
}

TEST(PackedSymmetricProduct, LeadingRowsOfTheProduct) {
  const i8 n = 6;
  const std::vector<wp> P = packed_spd(n, 17);
  const std::vector<wp> x{0.5, -1.0, 2.0, 0.25, -0.75, 1.5};
  for (const i8 r : {1, 3, 6}) {
    std::vector<wp> y(n, -9.0);
    PACKED_SYMMETRIC_PRODUCT(y, x, P, n, r);
    for (i8 i = 1; i <= n; ++i) {
      wp want = -9.0;
      if (i <= r) {
        want = 0.0;
        for (i8 k = 1; k <= n; ++k) want += packed_at(P, i, k) * x[static_cast<std::size_t>(k - 1)];
      }
      EXPECT_NEAR(y[static_cast<std::size_t>(i - 1)], want, 1e-14) << r << " " << i;
    }
  }
}

// The whole matrix packed by rows.
std::vector<wp> packed_of(const testref::Dense& C) {
  std::vector<wp> p;
  for (i8 i = 1; i <= C.n; ++i)
    for (i8 k = 1; k <= i; ++k) p.push_back(C(i, k));
  return p;
}

// Centred values of a block of markers for more individuals than fit one
// tile of the copy: every storage, a missing code giving 0, and the rows
// past the individuals in a leading dimension larger than n left alone.
TEST(CentredMarkerBlock, ValuesLessCentresForEveryIndividual) {
  const i8 n = 150, m = 37, first = 5, count = 30, ld = n + 3;
  for (const i8 storage : {2, 8, 32}) {
    Markers mk(n, m, storage, 17);
    if (storage != 32) MDT_PUT_CODE(mk.md, 9, 140, mk.md.levels);
    std::vector<wp> X(static_cast<std::size_t>(ld * count), -7.0);
    L_CENTRED_MARKER_BLOCK(mk.md, first, count, X.data(), ld);
    for (i8 k = 0; k < count; ++k)
      for (i8 j = 1; j <= ld; ++j) {
        const i8 i = first + k;
        const wp want = j > n ? -7.0 : storage != 32 && i == 9 && j == 140 ? 0.0 : mk.centred(i, j);
        ASSERT_EQ(X[static_cast<std::size_t>(k * ld + j - 1)], want) << storage << " " << i << " " << j;
      }
  }
}

// The standard errors of the formula, dense: C the scale times the
// marker term's block of the inverse coefficient matrix, M = A C A.
std::vector<wp> dense_se(Markers& mk, const std::vector<wp>& A, const testref::Dense& Cinv, const Model& mdl) {
  const i8 n = mk.n;
  testref::Dense C(n), M(n);
  for (i8 r = 1; r <= n; ++r)
    for (i8 k = 1; k <= n; ++k) C(r, k) = mdl.scale * Cinv(Model::first + 1 + r - 1, Model::first + 1 + k - 1);
  for (i8 r = 1; r <= n; ++r)
    for (i8 k = 1; k <= n; ++k) {
      wp s = 0.0;
      for (i8 p = 1; p <= n; ++p)
        for (i8 q = 1; q <= n; ++q) s += packed_at(A, r, p) * C(p, q) * packed_at(A, q, k);
      M(r, k) = s;
    }
  std::vector<wp> se;
  for (i8 i = 1; i <= mk.m; ++i) {
    wp xax = 0.0, xmx = 0.0;
    for (i8 r = 1; r <= n; ++r)
      for (i8 k = 1; k <= n; ++k) {
        const wp code_r = mk.md.smode < 32 && MDT_GET_CODE(mk.md, i, r) >= mk.md.levels ? 0.0 : mk.centred(i, r);
        const wp code_k = mk.md.smode < 32 && MDT_GET_CODE(mk.md, i, k) >= mk.md.levels ? 0.0 : mk.centred(i, k);
        xax += code_r * packed_at(A, r, k) * code_k;
        xmx += code_r * M(r, k) * code_k;
      }
    const wp d = mk.md.weights(i), q = d == 0.0 ? 0.0 : 1.0 / d, I = q - xax;
    const wp root = std::sqrt(std::abs(I) * mdl.v() + xmx);
    se.push_back(I > 0.0 ? d * root : -d * root);
  }
  return se;
}

TEST(GblupPev, StandardErrorsFromTheDenseAndTheSparseInverse) {
  const i8 n = 6;
  const Model mdl(n);
  const std::vector<wp> A = packed_spd(n, 31);
  // Order of the inverse: the response row, the 3 equations before the term,
  // its n and 2 more.
  const i8 N = Model::first + 1 + n + 2;
  for (const i8 storage : {2, 32}) {
    for (const bool sparse : {false, true}) {
      Markers mk(n, 70, storage, 41);
      mk.md.pev = 1;
      mk.md.weights(5) = 0.0;    // 0
      mk.md.weights(9) = 200.0;  // 1/d below x'Ax: the negative sign
      if (storage == 2) MDT_PUT_CODE(mk.md, 12, 3, 3);  // a missing code counts 0
      const auto present = [](i8 j, i8 c) { return (j * c) % 4 != 1; };
      const i8 len = sparse ? 3 : N;
      const testref::Dense C = test::spd_matrix(N, 13, present, len);
      test::StoredInverse s;
      if (sparse) test::build_stored_inverse(s, C, len, present);
      const std::vector<wp> whole = packed_of(C);
      const STORED_INVERSE inverse = sparse ? STORED_INVERSE_OF(s.S, s.row_ends, s.packed, len)
                                            : STORED_INVERSE{.dense = whole, .dense_count = N};
      const std::vector<wp> want = dense_se(mk, A, C, mdl);
      std::vector<wp> se(70, 99.0);
      ERROR_HANDLER eh;
      GBLUPPEV(eh, {.giv = A, .se = se, .markers = mk.md, .inverse = inverse, .model = mdl.model(),
                    .marker_set = MARKER_SET});
      ASSERT_FALSE(eh.terminate) << eh.message(eh.n_messages).message;
      EXPECT_EQ(mk.md.pev, 1);
      for (i8 i = 1; i <= 70; ++i)
        EXPECT_NEAR(se[static_cast<std::size_t>(i - 1)], want[static_cast<std::size_t>(i - 1)],
                    1e-10 * (1.0 + std::abs(want[static_cast<std::size_t>(i - 1)])))
            << storage << " " << sparse << " " << i;
      EXPECT_EQ(se[4], 0.0);
      EXPECT_LT(se[8], 0.0);
    }
  }
}

// A term whose block of the inverse has a zero row and column (an equation
// found dependent) has no Cholesky factor: its standard errors are still
// those of the formula, and those of the other levels stay finite.
TEST(GblupPev, SingularBlockOfTheInverseGivesTheFormula) {
  const i8 n = 6, m = 40;
  const Model mdl(n);
  const std::vector<wp> A = packed_spd(n, 5);
  const i8 N = Model::first + 1 + n + 2;
  for (const i8 level : {1, 3, 6}) {
    testref::Dense C = test::spd_matrix(N, 29, [](i8, i8) { return true; }, N);
    const i8 e = Model::first + 1 + level;
    for (i8 k = 1; k <= N; ++k) C(e, k) = C(k, e) = 0.0;
    const std::vector<wp> whole = packed_of(C);
    const STORED_INVERSE inverse{.dense = whole, .dense_count = N};
    Markers mk(n, m, 8, 61);
    mk.md.pev = 1;
    const std::vector<wp> want = dense_se(mk, A, C, mdl);
    std::vector<wp> se(static_cast<std::size_t>(m), 99.0);
    ERROR_HANDLER eh;
    GBLUPPEV(eh, {.giv = A, .se = se, .markers = mk.md, .inverse = inverse, .model = mdl.model(),
                  .marker_set = MARKER_SET});
    ASSERT_FALSE(eh.terminate);
    for (i8 i = 1; i <= m; ++i) {
      const wp w = want[static_cast<std::size_t>(i - 1)];
      ASSERT_TRUE(std::isfinite(w)) << level << " " << i;
      EXPECT_NEAR(se[static_cast<std::size_t>(i - 1)], w, 1e-10 * (1.0 + std::abs(w))) << level << " " << i;
    }
  }
}

TEST(GblupPev, StandardErrorsDoNotDependOnTheThreadCount) {
  // Nine blocks of 128 markers shared out among 1 ... 4 threads: every
  // standard error the same to the last bit, and the dense form's.
  const i8 n = 24, m = 1100;
  const Model mdl(n);
  const std::vector<wp> A = packed_spd(n, 57);
  const i8 N = Model::first + 1 + n + 2;
  const testref::Dense C = test::spd_matrix(N, 19, [](i8, i8) { return true; }, N);
  const std::vector<wp> whole = packed_of(C);
  const STORED_INVERSE inverse{.dense = whole, .dense_count = N};
  Markers mk(n, m, 8, 23);
  mk.md.pev = 1;
  const std::vector<wp> want = dense_se(mk, A, C, mdl);
  const int threads_before = omp_get_max_threads();
  const GRANT_REQUESTED_THREADS granted;  // the counts asked for, however busy the machine
  std::vector<wp> one;
  for (const int threads : {1, 2, 3, 4}) {
    omp_set_num_threads(threads);
    std::vector<wp> se(static_cast<std::size_t>(m), 99.0);
    ERROR_HANDLER eh;
    GBLUPPEV(eh, {.giv = A, .se = se, .markers = mk.md, .inverse = inverse, .model = mdl.model(),
                  .marker_set = MARKER_SET});
    ASSERT_FALSE(eh.terminate);
    if (threads == 1) {
      one = se;
      for (i8 i = 1; i <= m; ++i)
        EXPECT_NEAR(se[static_cast<std::size_t>(i - 1)], want[static_cast<std::size_t>(i - 1)],
                    1e-10 * (1.0 + std::abs(want[static_cast<std::size_t>(i - 1)])))
            << i;
    } else {
      EXPECT_EQ(se, one) << threads << " threads";
    }
  }
  omp_set_num_threads(threads_before);
}

// pev 0, and a marker set without a structure: every standard error is 0
// (never what the vector held before); the second sets pev to 0.
TEST(GblupPev, NoStandardErrorsGiveZeros) {
  const i8 n = 3;
  Markers mk(n, 5, 8, 3);
  const std::vector<wp> A = packed_spd(n, 1);
  const testref::Dense C = test::spd_matrix(Model::first + 1 + n, 2, [](i8, i8) { return true; }, 100);
  const std::vector<wp> whole = packed_of(C);
  const STORED_INVERSE inverse{.dense = whole, .dense_count = C.n};
  for (const bool structure : {true, false}) {
    Model mdl(n);
    if (!structure) mdl.struc(3, 2) = 9;
    mk.md.pev = structure ? 0 : 1;
    std::vector<wp> se(5, 99.0);
    ERROR_HANDLER eh;
    GBLUPPEV(eh, {.giv = A, .se = se, .markers = mk.md, .inverse = inverse, .model = mdl.model(),
                  .marker_set = MARKER_SET});
    EXPECT_FALSE(eh.terminate);
    EXPECT_EQ(se, std::vector<wp>(5, 0.0)) << structure;
    EXPECT_EQ(mk.md.pev, 0);
  }
}

// The report of a marker set: effects, weights and standard errors given.
struct Report {
  MARKER_DATA md;
  std::vector<wp> se;
  std::string root;
  wp v = 0.37;
  std::string miv, res;

  explicit Report(i8 m) {
    MDT_RESET(md);
    md.markers = m;
    md.method = 0;
    md.label_kind = 1;
    std::vector<wp> zero(static_cast<std::size_t>(m), 0.0);
    std::vector<i8> numbers;
    for (i8 i = 1; i <= m; ++i) numbers.push_back(1000 + i);
    md.effects = fvector<wp>(zero);
    md.weights = fvector<wp>(std::vector<wp>(static_cast<std::size_t>(m), 1.0));
    md.marker_numbers = fvector<i8>(numbers);
    se = zero;
    root = (fs::temp_directory_path() / ("mivern_gblup_" + std::to_string(::getpid()))).string();
  }
  ~Report() { fs::remove(root + ".mef"); }
  void run(ERROR_HANDLER& eh) {
    fs::remove(root + ".mef");
    miv = unit_text(UNIT_LISTING, [&] {
      res = unit_text(RES, [&] {
        GBLUPREPORT(eh, {.se = se, .markers = md, .genomic_variance = v, .file_root = root, .open_position = "ASIS",
                         .kind = 0});
      });
    });
  }
  std::string mef() const { return file_text(root + ".mef"); }
};

// The markers of the .res listing and their bars: method 0 lists effects
// above 4.5 times the mean absolute effect, with round(|e| / E / 4) stars;
// a positive method lists weights above 1.2 times the least of the first
// 100 (min_weight times 1.2 once markers were zeroed).
TEST(GblupReport, LargeEffectsAndWeightsReachTheResidualFile) {
  // 40 markers: 38 effects of 0.01, two large ones; the mean |e| is
  // (0.38 + big + other) / 40.
  struct Case {
    const char* name;
    i8 method;
    wp big;                    // effect of marker 10, in mean absolute effects
    i8 zeroed;
    std::vector<i8> listed;    // markers on the .res file
    std::vector<i8> stars;     // their bars
  };
  const std::vector<Case> cases = {
      {"18 x the mean: one star", 0, 18.0, 0, {10}, {1}},
      {"just below 9 x the mean: listed, no star", 0, 8.99, 0, {10}, {0}},
      {"36 x the mean: two stars", 0, 36.0, 0, {10}, {2}},
      {"below 4.5 x the mean: not listed", 0, 4.4, 0, {}, {}},
      {"weights above 1.2 x the least of the first 100", 3, 18.0, 0, {10, 20, 30}, {1, 0, 0}},
      {"after zeroing: min_weight x 1.2", 3, 18.0, 2, {10, 30}, {1, 0}},
  };
  for (const Case& c : cases) {
    Report r(40);
    r.md.method = c.method;
    r.md.fbb_state = c.zeroed;
    r.md.base_weight = 0.6F;
    for (i8 i = 1; i <= 40; ++i) {
      r.md.effects(i) = i % 2 == 0 ? 0.01 : -0.01;
      r.md.weights(i) = 0.5;
    }
    // With e10 = b x mean and the rest 0.01 in size: mean = (0.39 + e10) / 40.
    const wp e10 = c.big * 0.39 / (40.0 - c.big);
    r.md.effects(10) = e10;
    r.md.weights(7) = 0.45;  // the least of the first 100: limit 0.54
    r.md.weights(10) = 1.1;
    r.md.weights(20) = 0.7;  // below 0.72 = 0.6 x 1.2 (after zeroing)
    r.md.weights(30) = 2.0;
    ERROR_HANDLER eh;
    r.run(eh);
    ASSERT_FALSE(eh.terminate) << c.name;
    std::string want = "\n Listing of the larger marker/regressor effects\n";
    for (std::size_t k = 0; k < c.listed.size(); ++k) {
      const i8 i = c.listed[k];
      std::string line = format_text("(I10,2X,A16,2G14.6)", {i, std::string_view(format_text("(I10,6X)", {1000 + i}) +
                                                                                  std::string(6, ' ')),
                                                             r.md.effects(i), 0.0});
      if (c.stars[k] > 0) line += " " + std::string(static_cast<std::size_t>(c.stars[k]), '*');
      want += line + "\n";
    }
    EXPECT_EQ(r.res, want) << c.name;
    EXPECT_EQ(r.miv.empty(), c.method <= 2) << c.name;
  }
}

// All effects 0: the summary alone, neither the "mef" file nor the .res lines.
TEST(GblupReport, ZeroEffectsWriteTheSummaryAlone) {
  Report r(5);
  r.md.method = 3;
  r.md.chidf = 4.0;
  r.md.sum_het = 2.5;
  ERROR_HANDLER eh;
  r.run(eh);
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(r.res, "");
  EXPECT_FALSE(fs::exists(r.root + ".mef"));
  EXPECT_EQ(r.miv,
            " The model was fitted using [u^2_j/S^2 + (k-t)/s]/(k+1) as effect variance\n"
            " where S^2=  0.3700E+00; k=  4.00; t=0 and s=     2.50.\n"
            " The ratio of genetic:marker variance is       2.500\n");
  // A negative method: nothing at all.
  Report none(5);
  none.md.method = -1;
  none.md.effects(2) = 1.0;
  none.run(eh);
  EXPECT_EQ(none.miv + none.res, "");
  EXPECT_FALSE(fs::exists(none.root + ".mef"));
}

// A 50-marker report with labels, written by an independent program with
// the same formats: the "mef" file, the .res lines and the summary.
TEST(GblupReport, FiftyMarkersMatchTheGoldenFiles) {
  const i8 m = 50;
  Report r(m);
  r.md.method = 3;
  r.md.label_kind = 4;
  r.md.chidf = 4.0;
  r.md.mdfoffset = 1;
  r.md.sum_het = 12.3456;
  r.md.base_weight_dp = 0.0123;
  r.md.base_weight = 0.0121F;
  r.md.fbb_state = 2;
  r.md.snpname = "Marker";
  std::vector<std::string> labels;
  for (i8 i = 1; i <= m; ++i) {
    labels.push_back(format_text("(A,I5.5,A)", {std::string_view("SNP_"), i, std::string_view("_labelxyzw")}));
    r.md.effects(i) = static_cast<wp>(i) * 0.013 - 0.3;
    r.se[static_cast<std::size_t>(i - 1)] = 0.1 + 0.002 * static_cast<wp>(i);
    r.md.weights(i) = 0.01 + 0.0001 * static_cast<wp>(i);
  }
  r.md.marker_labels.adopt(std::move(labels), MARKER_LABEL_LENGTH);
  r.md.effects(7) = 2.5;
  r.md.effects(23) = -1.75;
  r.md.effects(41) = 6.0;
  r.md.weights(7) = 0.5;
  r.md.weights(23) = 0.25;
  r.md.weights(41) = 0.3;
  r.md.weights(12) = 0.2;
  r.se[11] = -0.03;
  ERROR_HANDLER eh;
  r.run(eh);
  ASSERT_FALSE(eh.terminate);
  const std::string golden = std::string(MIVERN_SOURCE_DIR) + "/tests/results/golden/gblup_report.";
  EXPECT_EQ(r.mef(), file_text(golden + "mef"));
  EXPECT_EQ(r.res, file_text(golden + "res"));
  EXPECT_EQ(r.miv, file_text(golden + "miv"));
}

}  // namespace
}  // namespace miv
