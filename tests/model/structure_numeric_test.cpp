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

#include "../support/dense_reference.hpp"
#include "model/structure_rows.hpp"
#include "model/time_series_structures.hpp"
#include "structure_fixture.hpp"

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
  const auto read = [&](i8 form, i8 field2, i8 id) {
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

void expect_close(const Dense& got, const Dense& want, const std::string& what) {
  const wp scale = std::max(1.0, testref::max_abs(want));
  EXPECT_LT(testref::max_abs_diff(got, want), 1e-6 * scale) << what;
}

void check(const std::string& name, const StructureSetup& setup, const std::vector<wp>& theta, i8 n,
           const std::vector<i8>& blocks) {
  SCOPED_TRACE(name);
  const Evaluated e = evaluate(setup, theta, n, blocks);
  const Dense inv = testref::inverse(e.r);
  expect_close(e.ri, inv, "Ri against the LAPACK inverse");
  EXPECT_NEAR(e.logdet, testref::log_abs_det(e.r), 1e-6 * std::max(1.0, std::abs(e.logdet)));
  for (std::size_t k = 0; k < theta.size(); ++k) {
    const wp h = 1e-6 * std::max(1.0, std::abs(theta[k]));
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
    expect_close(e.dr[k], fd, "dR against a central difference" + p);
    expect_close(e.dri[k], testref::multiply(testref::multiply(inv, e.dr[k]), inv), "dRi against R^-1 dR R^-1" + p);
    expect_close(e.dri[k], fdi, "dRi against a central difference of -R^-1" + p);
    const wp tr = testref::trace_product(inv, e.dr[k]);
    EXPECT_NEAR(e.dlogdet[k], tr, 1e-6 * std::max(1.0, std::abs(tr))) << "trace" << p;
    const wp fl = (eu.logdet - ed.logdet) / (2 * h);
    EXPECT_NEAR(e.dlogdet[k], fl, 1e-6 * std::max(1.0, std::abs(fl))) << "log-determinant difference" << p;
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

}  // namespace
}  // namespace miv
