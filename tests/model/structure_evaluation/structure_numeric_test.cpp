// Every structure evaluated through the driver, its matrix, inverse and
// derivative descriptions decoded into dense matrices and checked against
// LAPACK and central finite differences.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "../../support/dense_reference.hpp"
#include "model/structure_evaluation/structure_rows.hpp"
#include "model/structure_evaluation/time_series_structures.hpp"
#include "../structure_fixture.hpp"

namespace miv {
namespace {

using testref::Dense;
using testfit::Fit;

// One evaluated structure in dense form.
struct Evaluated {
  Dense r, ri;
  std::vector<Dense> dr, dri;  // per parameter
  wp logdet = 0.0;
  std::vector<wp> dlogdet;
};

// A structure set up in a Fit with its parameters given.
using StructureSetup = std::function<void(Fit&, const std::vector<wp>&)>;

// Decodes a stored layout of order n into a dense matrix; `blocks` gives
// the first level of each level's block for generators with restarts.
Dense decode(i8 form, const std::vector<wp>& v, i8 n, const std::vector<i8>& block_start) {
  Dense d(n);
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= n; ++j) {
      const i8 lo = std::min(i, j), hi = std::max(i, j), lag = hi - lo;
      wp x = 0.0;
      switch (form) {
        case FORM_TOEPLITZ: {
          const i8 s = block_start[static_cast<std::size_t>(hi - 1)];
          if (s == block_start[static_cast<std::size_t>(lo - 1)]) x = v[static_cast<std::size_t>(s + lag - 1)];
          break;
        }
        case FORM_BAND1:
        case FORM_BAND2:
        case FORM_BAND3:
          if (lag <= form - FORM_BAND1 + 1) x = v[static_cast<std::size_t>(band_position(lag, hi, n) - 1)];
          break;
        case FORM_PACKED: x = v[static_cast<std::size_t>(hi * (hi - 1) / 2 + lo - 1)]; break;
        case FORM_DIAGONAL: x = lag == 0 ? v[static_cast<std::size_t>(i - 1)] : 0.0; break;
        default: ADD_FAILURE() << "form " << form;
      }
      d(i, j) = x;
    }
  return d;
}

i8 layout_length(i8 form, i8 n) {
  switch (form) {
    case FORM_TOEPLITZ:
    case FORM_DIAGONAL: return n;
    case FORM_BAND1: return 2 * n - 1;
    case FORM_BAND2: return 3 * n - 3;
    case FORM_BAND3: return 4 * n - 6;
    default: return n * (n + 1) / 2;
  }
}

Evaluated evaluate(const StructureSetup& setup, const std::vector<wp>& theta, i8 n, const std::vector<i8>& blocks) {
  Fit f;
  setup(f, theta);
  f.evaluate();
  EXPECT_FALSE(f.eh.terminate) << EHT_LAST_MESSAGE_TEXT(f.eh);
  Evaluated e;
  const bool spatial = f.struc(STRUC_KIND, 1) == KIND_METRIC;
  const auto read = [&](i8 form, i8 field2, i8 id) {
    if (spatial) {
      // Rows through the row reader, which knows the blocks of the layout.
      std::vector<wp> v(static_cast<std::size_t>(n));
      std::vector<i8> cols(static_cast<std::size_t>(n)), work;
      std::array<i8, 16> desc{};
      desc[0] = n;
      desc[8] = f.struc(STRUC_SUBSECTION, 1);
      desc[14] = 1;
      Dense d(n);
      for (i8 r = 1; r <= n; ++r) {
        std::fill(v.begin(), v.end(), 0.0);
        SPARSE_ROW sr{v, cols};
        std::array<i8, 3> rec{form, field2, id};
        i8 k = r - 1;
        W7KVRW(f.eh, sr, k, n, rec, desc, f.work, 0, 0, f.known, work);
        for (i8 c = 1; c <= n; ++c) d(r, c) = v[static_cast<std::size_t>(c - 1)];
      }
      return d;
    }
    if (form > 1000 && form <= 10000) {
      // Packed-element, lag and factor derivatives are read back row by
      // row; field 2 of a factor form is its row, not a scale.
      std::vector<wp> v(static_cast<std::size_t>(n));
      std::vector<i8> cols(static_cast<std::size_t>(n)), work;
      std::array<i8, 16> desc{};
      desc[0] = n;
      desc[14] = 1;
      Dense d(n);
      for (i8 r = 1; r <= n; ++r) {
        std::fill(v.begin(), v.end(), 0.0);
        SPARSE_ROW sr{v, cols};
        std::array<i8, 3> rec{form, form > 6000 ? field2 : 0, id};
        i8 k = r - 1;
        W7KVRW(f.eh, sr, k, n, rec, desc, f.work, 0, 0, f.known, work);
        for (i8 c = 1; c <= n; ++c) d(r, c) = v[static_cast<std::size_t>(c - 1)];
      }
      return d;
    }
    if (form > 100 && form <= 1000) {
      const i8 k = form - 100;
      Dense d(n);
      d(k, k) = id == 0 ? 1.0 : std::pow(f.values(id, n)[static_cast<std::size_t>(k - 1)], 2);
      return d;
    }
    return decode(form, f.values(id, layout_length(form, n)), n, blocks);
  };
  e.r = read(f.md(7, 1), f.md(8, 1), f.md(9, 1));
  e.ri = read(f.md(10, 1), f.md(11, 1), f.md(12, 1));
  e.logdet = f.logdet(1);
  const i8 first = f.struc(STRUC_FIRST, 1);
  for (std::size_t k = 0; k < theta.size(); ++k) {
    const i8 p = first + static_cast<i8>(k);
    e.dr.push_back(read(f.dd(1, p), f.dd(2, p), f.dd(3, p)));
    e.dri.push_back(read(f.dd(4, p), f.dd(5, p), f.dd(6, p)));
    e.dlogdet.push_back(f.dlogdet(p));
  }
  return e;
}

void expect_close(const Dense& got, const Dense& want, const std::string& what, wp tolerance = 1e-6) {
  const wp scale = std::max(1.0, testref::max_abs(want));
  EXPECT_LT(testref::max_abs_diff(got, want), tolerance * scale) << what;
}

// Steps of the differences and tolerances of the comparisons with them, per
// parameter (1e-6 each when not given).
struct Differences {
  std::vector<wp> step, tolerance;
  wp of(const std::vector<wp>& v, std::size_t k) const { return k < v.size() ? v[k] : 1e-6; }
};

void check(const std::string& name, const StructureSetup& setup, const std::vector<wp>& theta, i8 n,
           const std::vector<i8>& blocks, const Differences& diff = {}) {
  SCOPED_TRACE(name);
  const Evaluated e = evaluate(setup, theta, n, blocks);
  const Dense inv = testref::inverse(e.r);
  expect_close(e.ri, inv, "Ri against the LAPACK inverse");
  EXPECT_NEAR(e.logdet, testref::log_abs_det(e.r), 1e-6 * std::max(1.0, std::abs(e.logdet)));
  for (std::size_t k = 0; k < theta.size(); ++k) {
    const wp h = diff.of(diff.step, k) * std::max(1.0, std::abs(theta[k]));
    const wp tol = diff.of(diff.tolerance, k);
    std::vector<wp> up = theta, down = theta;
    up[k] += h;
    down[k] -= h;
    const Evaluated eu = evaluate(setup, up, n, blocks), ed = evaluate(setup, down, n, blocks);
    Dense fd(n), fdi(n);
    for (std::size_t q = 0; q < fd.v.size(); ++q) {
      fd.v[q] = (eu.r.v[q] - ed.r.v[q]) / (2 * h);
      fdi.v[q] = -(eu.ri.v[q] - ed.ri.v[q]) / (2 * h);
    }
    const std::string p = " parameter " + std::to_string(k + 1);
    expect_close(e.dr[k], fd, "dR against a central difference" + p, tol);
    expect_close(e.dri[k], testref::multiply(testref::multiply(inv, e.dr[k]), inv), "dRi against R^-1 dR R^-1" + p);
    expect_close(e.dri[k], fdi, "dRi against a central difference of -R^-1" + p, tol);
    const wp tr = testref::trace_product(inv, e.dr[k]);
    EXPECT_NEAR(e.dlogdet[k], tr, 1e-6 * std::max(1.0, std::abs(tr))) << "trace" << p;
    const wp fl = (eu.logdet - ed.logdet) / (2 * h);
    EXPECT_NEAR(e.dlogdet[k], fl, tol * std::max(1.0, std::abs(fl))) << "log-determinant difference" << p;
  }
}

std::vector<i8> one_block(i8 n) { return std::vector<i8>(static_cast<std::size_t>(n), 1); }

// Block starts of subsection codes.
std::vector<i8> blocks_of(const std::vector<i8>& codes) {
  std::vector<i8> s(codes.size());
  for (std::size_t k = 0; k < codes.size(); ++k) s[k] = (k > 0 && codes[k] == codes[k - 1]) ? s[k - 1] : static_cast<i8>(k + 1);
  return s;
}

StructureSetup ar1(i8 n, bool correlation, std::vector<i8> codes = {}) {
  return [=](Fit& f, const std::vector<wp>& theta) {
    f.add(n, 1, KIND_AR, {{STRUC_OPTION, correlation ? 1 : 0}});
    f.gammas(1) = theta[0];
    if (!codes.empty()) {
      const i8 id = AMTXS_NEW_ID(f.known, f.eh);
      std::vector<i8> table;
      for (i8 c : codes) {
        table.push_back(c);
        table.push_back(0);
      }
      f.known.entry(id).LAINV = fvector<i8>(table);
      f.struc(STRUC_SUBSECTION, 1) = -id;
    }
  };
}

TEST(StructureNumericCheck, Ar1) {
  for (bool corr : {true, false})
    for (i8 n : {2, 7, 50})
      for (wp rho : {-0.3, 0.3, 0.9})
        check("AR1 " + std::string(corr ? "correlation" : "covariance") + " n=" + std::to_string(n) +
                  " rho=" + std::to_string(rho),
              ar1(n, corr), {rho}, n, one_block(n));
  const std::vector<std::vector<i8>> subsections{{1, 1, 2, 2, 2}, {1, 2, 2, 3, 3, 3, 4}, {5, 5, 5, 6}};
  for (bool corr : {true, false})
    for (const auto& codes : subsections)
      check("AR1 subsections " + std::string(corr ? "correlation" : "covariance") + " n=" +
                std::to_string(codes.size()),
            ar1(static_cast<i8>(codes.size()), corr, codes), {0.4}, static_cast<i8>(codes.size()), blocks_of(codes));
}

// A time-series structure of the given kind with its parameters in order
// (the driver reads the process order from the parameter count).
StructureSetup time_series(i8 n, i8 kind, bool correlation) {
  return [=](Fit& f, const std::vector<wp>& theta) {
    f.add(n, static_cast<i8>(theta.size()), kind, {{STRUC_OPTION, correlation ? 1 : 0}});
    for (std::size_t k = 0; k < theta.size(); ++k) f.gammas(static_cast<i8>(k + 1)) = theta[k];
  };
}

// AR2, SAR1, MA1, MA2 and ARMA in both forms, AR3 and SAR2 in the
// correlation form, each at interior points of its admissible region.
TEST(StructureNumericCheck, TimeSeries) {
  struct Row {
    std::string name;
    i8 kind;
    bool both_forms;
    std::vector<std::vector<wp>> points;
  };
  const std::vector<Row> rows{
      {"AR2", KIND_AR, true, {{0.5, 0.3}, {-0.4, 0.2}, {0.6, -0.3}}},
      {"AR3", KIND_AR, false, {{0.3, 0.2, 0.1}, {0.6, -0.3, 0.2}}},
      {"SAR1", KIND_SAR, true, {{0.4}, {-0.7}, {0.95}}},
      {"SAR2", KIND_SAR, false, {{0.3, 0.2}, {-0.5, 0.6}}},
      {"MA1", KIND_MA, true, {{0.5}, {-0.8}}},
      {"MA2", KIND_MA, true, {{0.5, 0.2}, {-0.3, 0.4}}},
      {"ARMA", KIND_ARMA, true, {{0.5, 0.2}, {-0.6, 0.3}, {0.8, -0.5}}},
  };
  for (const Row& row : rows)
    for (bool corr : {true, false}) {
      if (!corr && !row.both_forms) continue;
      for (i8 n : {4, 7, 30})
        for (const auto& theta : row.points) {
          std::string name = row.name + (corr ? " correlation" : " covariance") + " n=" + std::to_string(n);
          for (wp t : theta) name += " " + std::to_string(t);
          check(name, time_series(n, row.kind, corr), theta, n, one_block(n));
        }
    }
}

TEST(StructureNumericCheck, Diag) {
  const StructureSetup diag = [](Fit& f, const std::vector<wp>& theta) {
    f.add(static_cast<i8>(theta.size()), static_cast<i8>(theta.size()), KIND_DIAG);
    for (std::size_t k = 0; k < theta.size(); ++k) f.gammas(static_cast<i8>(k + 1)) = theta[k];
  };
  check("DIAG", diag, {0.5, 1.3, 2.0, 0.7}, 4, one_block(4));
  check("DIAG negative", diag, {-0.5, 3.0}, 2, one_block(2));
}

TEST(StructureNumericCheck, Unstructured) {
  const StructureSetup us = [](Fit& f, const std::vector<wp>& theta) {
    i8 n = 1;
    while (n * (n + 1) / 2 < static_cast<i8>(theta.size())) ++n;
    f.add(n, static_cast<i8>(theta.size()), KIND_US);
    for (std::size_t k = 0; k < theta.size(); ++k) f.gammas(static_cast<i8>(k + 1)) = theta[k];
  };
  check("US order 1", us, {2.5}, 1, one_block(1));
  check("US order 3", us, {2.0, 0.6, 1.5, -0.4, 0.3, 1.2}, 3, one_block(3));
  std::vector<wp> six;
  for (i8 i = 1; i <= 6; ++i)
    for (i8 j = 1; j <= i; ++j) six.push_back(i == j ? 4.0 + 0.5 * static_cast<wp>(i) : 0.1 * static_cast<wp>((i * 7 + j * 3) % 9) - 0.45);  // no zero covariance: iteration 1 would move it
  check("US order 6", us, six, 6, one_block(6));
}


// Structures whose parameters are given in order from the first; `more`
// sets STRUC rows.  Parameters past theta keep the fixture's values.
StructureSetup plain(i8 n, i8 p, i8 kind, std::vector<std::pair<i8, i8>> more = {}) {
  return [=](Fit& f, const std::vector<wp>& theta) {
    f.add(n, p, kind, more);
    for (std::size_t k = 0; k < theta.size(); ++k) f.gammas(static_cast<i8>(k + 1)) = theta[k];
  };
}

// Correlations of the general form (strict lower triangle by rows) and of
// the banded form (one per lag), the banded one under a common variance.
TEST(StructureNumericCheck, Correlation) {
  check("COR general n=3", plain(3, 3, KIND_COR), {0.3, -0.2, 0.4}, 3, one_block(3));
  std::vector<wp> ten;
  for (i8 k = 1; k <= 10; ++k) ten.push_back(0.05 * static_cast<wp>((k * 7) % 11) - 0.23);  // none at 0, which moves
  check("COR general n=5", plain(5, 10, KIND_COR), ten, 5, one_block(5));
  // The common variance at 1 leaves the log-determinant that of C.
  const StructureSetup banded = [](Fit& f, const std::vector<wp>& theta) {
    plain(5, 5, KIND_COR, {{STRUC_COMMON_SCALE, 5}})(f, theta);
    f.gammas(5) = 1.0;
  };
  check("COR banded n=5", banded, {0.5, 0.2, -0.1, 0.05}, 5, one_block(5));
  check("COR banded n=5 without a variance", plain(5, 4, KIND_COR), {0.5, 0.2, -0.1, 0.05}, 5, one_block(5));
  check("COR uniform n=4", plain(4, 1, KIND_COR), {0.5}, 4, one_block(4));
  check("COR uniform n=6", plain(6, 1, KIND_COR), {-0.15}, 6, one_block(6));
}

// Factors of R = L D L' (CHOL) and of R^-1 = M' E M (ANTE), full and with
// band order 2 (and CHOL with only its first column of L free), the start
// values taken as factors.
TEST(StructureNumericCheck, CholeskyAndAntedependence) {
  const auto factors = [](i8 n) {
    std::vector<wp> t;
    for (i8 r = 1; r <= n; ++r)
      for (i8 c = 1; c <= r; ++c) t.push_back(c == r ? 0.8 + 0.3 * static_cast<wp>(r) : 0.1 * static_cast<wp>(r + 2 * c) - 0.6);
    return t;
  };
  for (i8 kind : {KIND_CHOL, KIND_ANTE}) {
    const std::string name = kind == KIND_CHOL ? "CHOL" : "ANTE";
    for (i8 n : {2, 4})
      check(name + " n=" + std::to_string(n),
            plain(n, n * (n + 1) / 2, kind, {{STRUC_OPTION, n}, {STRUC_FACTOR_FORM, 1}}), factors(n), n, one_block(n));
    check(name + " band order 2", plain(4, 10, kind, {{STRUC_OPTION, 2}, {STRUC_FACTOR_FORM, 1}}), factors(4), 4,
          one_block(4));
  }
  check("CHOL first column", plain(4, 10, KIND_CHOL, {{STRUC_OPTION, -2}, {STRUC_FACTOR_FORM, 1}}), factors(4), 4,
        one_block(4));
}

// A spatial structure over the given points (d values each), with its
// coordinate entry made by hand as the set-up leaves it: `first` gives the
// first point of each point's block (empty: one block).
StructureSetup spatial(i8 code, i8 d, std::vector<wp> xy, std::vector<i8> first = {}) {
  return [=](Fit& f, const std::vector<wp>& theta) {
    const i8 n = static_cast<i8>(xy.size()) / d;
    f.add(n, static_cast<i8>(theta.size()), KIND_METRIC);
    for (std::size_t k = 0; k < theta.size(); ++k) f.gammas(static_cast<i8>(k + 1)) = theta[k];
    const i8 pos = AMTXS_REGISTER_TO_AINV(f.known, f.eh);
    AINV_MTX& e = f.known.entry(pos);
    e.storage = 6001;
    e.nrow = n;
    e.AINV = fvector<wp>(xy);
    i8 blocks = 0;
    std::vector<i8> lainv{code, d, first.empty() ? 0 : 1, 0};
    for (std::size_t i = 0; i < first.size(); ++i) {
      if (first[i] == static_cast<i8>(i + 1)) ++blocks;
      lainv.push_back(0);
      lainv.push_back(first[i]);
    }
    lainv[3] = blocks;
    e.LAINV = fvector<i8>(lainv);
    f.struc(STRUC_SUBSECTION, 1) = -pos;
  };
}

// Block starts of a layout in blocks of the given sizes.
std::vector<i8> firsts(const std::vector<i8>& sizes) {
  std::vector<i8> s;
  i8 at = 1;
  for (i8 b : sizes) {
    for (i8 k = 0; k < b; ++k) s.push_back(at);
    at += b;
  }
  return s;
}

// Points on a jittered line (d = 1) or grid of eight columns (d = 2), at
// least 0.7 apart, so that every form stays well conditioned.
std::vector<wp> points(i8 n, i8 d, unsigned seed) {
  std::vector<wp> xy;
  unsigned x = seed;
  const auto jitter = [&] {
    x = x * 1103515245u + 12345u;
    return 0.0005 * static_cast<wp>((x >> 8) % 1000);  // in [0, 0.5)
  };
  for (i8 i = 0; i < n; ++i) {
    if (d == 1) {
      xy.push_back(1.2 * static_cast<wp>(i) + jitter());
    } else {
      xy.push_back(1.2 * static_cast<wp>(i % 8) + jitter());
      xy.push_back(1.2 * static_cast<wp>(i / 8) + jitter());
    }
  }
  return xy;
}

// Every spatial form on one block and on 2 to 4 blocks.  The Matern
// smoothness takes a coarser step (the library's Bessel K loses digits at
// orders next to the integers) and is compared at about 1e-5 where it comes
// from a forward difference.
TEST(StructureNumericCheck, Spatial) {
  struct Row {
    std::string name;
    i8 code, d;
    std::vector<wp> theta;
    Differences diff;
  };
  const std::vector<Row> rows{
      {"EXP 1-D", 1, 1, {0.7}, {}},
      {"EXP 2-D", 1, 2, {0.8}, {}},
      {"EXP 2-D two", 1, 2, {0.8, 0.7}, {}},
      {"GAU 2-D", 2, 2, {0.5}, {}},
      {"GAU 2-D two", 2, 2, {0.4, 0.6}, {}},
      {"EUC 2-D", 3, 2, {0.75}, {}},
      {"SPH 2-D", 4, 2, {6.0, 0.8}, {}},
      {"CIR 1-D", 5, 1, {5.0}, {}},
      {"LIN 2-D", 6, 2, {0.12, 0.7}, {}},
      {"LVR 2-D", 7, 2, {7.0}, {}},
      {"MAT 2-D", 9, 2, {2.5, 1.3, 1.4, 0.3}, {{1e-6, 1e-3}, {1e-6, 1e-4}}},
      {"MAT 1-D", 9, 1, {2.0, 0.7}, {{1e-6, 1e-3}, {1e-6, 1e-4}}},
  };
  const std::vector<std::vector<i8>> layouts{{12}, {60}, {5, 7}, {3, 4, 2}, {6, 1, 5, 8}};
  unsigned seed = 5;
  for (const Row& row : rows)
    for (const auto& sizes : layouts) {
      i8 n = 0;
      for (i8 b : sizes) n += b;
      if (n > 20 && row.code == 9) continue;  // the Matern rows keep to the small layouts
      const std::vector<i8> f = sizes.size() > 1 ? firsts(sizes) : std::vector<i8>{};
      check(row.name + " blocks=" + std::to_string(sizes.size()) + " n=" + std::to_string(n),
            spatial(row.code, row.d, points(n, row.d, ++seed), f), row.theta, n,
            f.empty() ? one_block(n) : f, row.diff);
    }
}

// An EXP residual on a 6 x 5 grid reaches the evaluated status of the
// delegating step, with its records in place.
i8 g_metric_status = -1;
void recording_metric_step(STRUCTURE_CONTEXT& ctx, i8& status) {
  W7KVSF_METRIC_STEP(ctx, status);
  g_metric_status = status;
}

TEST(StructureNumericCheck, SpatialGridThroughTheDriver) {
  std::vector<wp> grid;
  for (i8 r = 1; r <= 6; ++r)
    for (i8 c = 1; c <= 5; ++c) {
      grid.push_back(static_cast<wp>(r));
      grid.push_back(static_cast<wp>(c));
    }
  Fit f;
  spatial(1, 2, grid)(f, {0.6, 0.5});
  STRUCTURE_ROUTINE_TABLE table = DEFAULT_STRUCTURE_ROUTINES();
  table.metric = recording_metric_step;
  f.evaluate(&table);
  ASSERT_FALSE(f.eh.terminate) << EHT_LAST_MESSAGE_TEXT(f.eh);
  EXPECT_EQ(g_metric_status, STRUCTURE_EVALUATED_ALT);
  const i8 m = 30 * 31 / 2;
  EXPECT_EQ(f.md(7, 1), 9);
  EXPECT_EQ(f.md(10, 1), 9);
  EXPECT_EQ(f.values(f.md(9, 1), m).size(), static_cast<std::size_t>(m));
  for (i8 p = 1; p <= 2; ++p) {
    EXPECT_EQ(f.dd(1, p), 9);
    EXPECT_EQ(f.dd(4, p), 9);
    EXPECT_EQ(f.values(f.dd(3, p), m).size(), static_cast<std::size_t>(m));
    EXPECT_EQ(f.types(p), 5);
  }
  EXPECT_EQ(f.known.entry(-f.struc(STRUC_SUBSECTION, 1)).LAINV(3), 0);  // one block: no cache
}

}  // namespace
}  // namespace miv
