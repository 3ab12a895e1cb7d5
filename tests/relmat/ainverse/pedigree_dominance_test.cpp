// The additive-plus-dominance pedigree method: every registered matrix
// against its dense form built in the test from the tabular relationship
// matrix and inverted by LAPACK, worked numbers of the inbreeding rules, the
// inverse cell store, the matrix files and the pedigree order check.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "relmat/ainverse/dominance_cells.hpp"
#include "relmat/ainverse/pedigree_dominance.hpp"
#include "../dense_relationship.hpp"

extern "C" {
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetri_(const int* n, double* a, const int* lda, const int* ipiv, double* work, const int* lwork, int* info);
}

namespace miv {
namespace {

using dense_relationship::coded;
using dense_relationship::ID;

std::size_t at(i8 k) { return static_cast<std::size_t>(k); }

// A square matrix, column by column, 1-based access.
struct DENSE {
  i8 n = 0;
  std::vector<wp> v;
  explicit DENSE(i8 order) : n(order), v(at(order * order), 0.0) {}
  wp& operator()(i8 i, i8 j) { return v[at((j - 1) * n + i - 1)]; }
  wp operator()(i8 i, i8 j) const { return v[at((j - 1) * n + i - 1)]; }
};

// The inverse of the rows and columns that are not entirely zero (the others
// zero), by LU, with ln |det| of that block.
DENSE block_inverse(const DENSE& M, wp& logdet) {
  std::vector<i8> keep;
  for (i8 i = 1; i <= M.n; ++i) {
    bool any = false;
    for (i8 j = 1; j <= M.n; ++j) any = any || M(i, j) != 0.0;
    if (any) keep.push_back(i);
  }
  const int m = static_cast<int>(keep.size());
  std::vector<wp> a(at(m * m));
  for (int c = 0; c < m; ++c)
    for (int r = 0; r < m; ++r) a[at(c * m + r)] = M(keep[at(r)], keep[at(c)]);
  std::vector<int> piv(at(std::max(m, 1)));
  int info = 0;
  logdet = 0.0;
  DENSE out(M.n);
  if (m == 0) return out;
  dgetrf_(&m, &m, a.data(), &m, piv.data(), &info);
  EXPECT_EQ(info, 0);
  for (int i = 0; i < m; ++i) logdet += std::log(std::abs(a[at(i * m + i)]));
  const int lwork = 64 * m;
  std::vector<wp> work(at(lwork));
  dgetri_(&m, a.data(), &m, piv.data(), work.data(), &lwork, &info);
  EXPECT_EQ(info, 0);
  for (int c = 0; c < m; ++c)
    for (int r = 0; r < m; ++r) out(keep[at(r)], keep[at(c)]) = a[at(c * m + r)];
  return out;
}

// A packed lower triangle stored row by row against a dense matrix.
void expect_packed(const fvector<wp>& got, const DENSE& want, wp tol, const std::string& what) {
  ASSERT_EQ(got.size(), want.n * (want.n + 1) / 2) << what;
  std::size_t pos = 0;
  for (i8 i = 1; i <= want.n; ++i)
    for (i8 j = 1; j <= i; ++j, ++pos)
      EXPECT_NEAR(got.vec()[pos], want(i, j), tol * std::max(1.0, std::abs(want(i, j))))
          << what << " (" << i << "," << j << ")";
}

// The elements of a sparse known matrix (row starts, then columns).
dense_relationship::ELEMENTS sparse_elements(const AINV_MTX& e) {
  dense_relationship::ELEMENTS out;
  const i8 n = e.nrow;
  for (i8 r = 1; r <= n; ++r) {
    const i8 end = r < n ? e.LAINV(r + 1) : e.nnz;
    for (i8 k = e.LAINV(r); k < end; ++k) out[{r, e.LAINV(n + k + 1)}] += e.AINV(k + 1);
  }
  return out;
}

// One call of the method with a fresh registry holding components 1 and 2.
struct RUN {
  ERROR_HANDLER eh;
  PEDIGREE_WORK_DATA w;
  AINV_MTXS reg;
  STRUCTURE_NAME_TABLE names;
  i8 k = 2;
  fvector<wp> F;
  i8 registry_size = 0;

  RUN(const std::vector<ID>& ped, i8 dom, bool mgs = false, const std::vector<wp>& fgen = {}, i8 file_mode = 0,
      const std::string& root = "job") {
    AMTXS_REGISTER_TO_AINV(reg, eh, 1);
    AMTXS_REGISTER_TO_AINV(reg, eh, 2);
    registry_size = reg.MUSED;
    w.NAN_COUNT = static_cast<i8>(ped.size());
    w.PED = fvector<i8>(coded(ped));
    if (!fgen.empty()) w.entry_fgen = fvector<wp>(fgen);
    PEDIGREE_METHOD_OPTIONS o;
    o.mgs = mgs;
    o.fgen_given = !fgen.empty();
    L_METHOD_VERBYLA(eh, w, o,
                     {.dom = dom, .file_mode = file_mode, .file_root = root, .known_matrix_count = &k,
                      .registry = &reg, .names = &names, .inbreeding = &F});
  }
  const AINV_MTX& component(i8 id) const { return reg.entry(reg.ainv_id(id)); }
  const AINV_MTX& nrm() const { return component(2); }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (i8 m = 1; m <= eh.n_messages; ++m) out.push_back(eh.message(m).message);
    return out;
  }
};

// ---------------------------------------------------------------------------
// Every matrix against its dense form

// Founders, two full-sib families (4, 5 and 7, 8), a one-parent entry on each
// side, a selfed entry and offspring of related parents, the last with its
// second parent coded before its first.
const std::vector<ID> TWELVE = {{0, 0}, {0, 0}, {0, 0}, {1, 2}, {1, 2}, {3, 0},
                                {4, 5}, {4, 5}, {6, 6}, {7, 8}, {0, 3}, {10, 9}};

struct DENSE_FORMS {
  i8 n;
  DENSE A;
  std::vector<wp> F;
  DENSE D, B, C, H;
  std::vector<i8> famno;
  std::vector<std::pair<i8, i8>> families;

  // A with the second parent's coefficient c2 (1/2, or 1/4 for a maternal
  // grandsire): a(j, e) = a(s, e)/2 + c2 a(t, e).  With fgen values
  // (fractions only): a base or one-parent entry's F is its value, a
  // two-parent entry's the larger of its value and c2 a(s, t).
  explicit DENSE_FORMS(const std::vector<ID>& ped, const std::vector<wp>& fgen = {}, wp c2 = 0.5)
      : n(static_cast<i8>(ped.size())), A(n), F(at(n + 1)), D(n), B(0), C(n), H(n), famno(at(n + 1)) {
    auto a = [&](i8 x, i8 y) { return x > 0 && y > 0 ? A(x, y) : 0.0; };
    auto s = [&](i8 j) { return ped[at(j - 1)].p1; };
    auto t = [&](i8 j) { return ped[at(j - 1)].p2; };
    for (i8 j = 1; j <= n; ++j) {
      for (i8 e = 1; e < j; ++e) A(j, e) = A(e, j) = 0.5 * a(s(j), e) + c2 * a(t(j), e);
      const wp g = fgen.empty() ? 0.0 : fgen[at(j - 1)];
      F[at(j)] = std::max(g, c2 * a(s(j), t(j)));
      A(j, j) = 1.0 + F[at(j)];
    }
    for (i8 j = 1; j <= n; ++j)
      for (i8 e = 1; e <= n; ++e)
        D(j, e) = j == e ? 1.0 - F[at(j)]
                         : 0.25 * (1.0 - F[at(j)]) * (1.0 - F[at(e)]) *
                               (a(s(j), s(e)) * a(t(j), t(e)) + a(s(j), t(e)) * a(t(j), s(e)));
    for (i8 j = 1; j <= n; ++j) {
      if (s(j) == 0 || t(j) == 0) continue;
      const std::pair<i8, i8> key{std::min(s(j), t(j)), std::max(s(j), t(j))};
      auto it = std::find(families.begin(), families.end(), key);
      if (it == families.end()) it = families.insert(families.end(), key);
      famno[at(j)] = static_cast<i8>(it - families.begin()) + 1;
    }
    const auto nf = static_cast<i8>(families.size());
    B = DENSE(nf);
    for (i8 f = 1; f <= nf; ++f)
      for (i8 g = 1; g <= nf; ++g) {
        const auto [pf, qf] = families[at(f - 1)];
        const auto [pg, qg] = families[at(g - 1)];
        B(f, g) = 0.25 * (1.0 - 0.5 * a(pf, qf)) * (1.0 - 0.5 * a(pg, qg)) *
                  (a(pf, pg) * a(qf, qg) + a(pf, qg) * a(qf, pg));
      }
    for (i8 j = 1; j <= n; ++j)
      for (i8 e = 1; e <= n; ++e) {
        const wp r = A(j, e);
        C(j, e) = j == e ? 2.0 * F[at(j)] : r > 0.0 ? 0.5 * (F[at(e)] + F[at(j)]) * r : 0.0;
        H(j, e) = j == e ? F[at(j)] : r > 0.0 ? 0.5 * F[at(e)] * F[at(j)] * r : 0.0;
      }
  }
};

// Base entries inbred from the start, full sibs, a selfing, a supplied value
// above the parents' (entry 8) and below it (entries 7, 9, 10): C has no
// zero diagonal and is invertible.
const std::vector<ID> INBRED = {{0, 0}, {0, 0}, {0, 0}, {1, 2}, {1, 2}, {4, 3}, {4, 5}, {4, 5}, {6, 6}, {8, 7}};
const std::vector<wp> INBRED_FGEN = {0.1, 0.2, 0.3, 0.15, 0.25, 0.05, 0.0, 0.4, 0.0, 0.0};

// Entries with one known parent (first or second) and an inbreeding
// fraction of their own, and a family of two of them.
const std::vector<ID> ONE_PARENT = {{0, 0}, {0, 0}, {1, 0}, {0, 2}, {3, 4}, {3, 0}, {3, 4}};
const std::vector<wp> ONE_PARENT_FGEN = {0.1, 0.0, 0.3, 0.4, 0.0, 0.2, 0.35};

struct DOMINANCE_CASE {
  const char* name;
  std::vector<ID> ped;
  std::vector<wp> fgen;
  i8 families;
  bool c_invertible;  // else C is singular and its inverse is left to the pivoting rule
  bool mgs = false;
};

TEST(PedigreeDominance, EveryMatrixMatchesItsDenseForm) {
  const std::vector<DOMINANCE_CASE> cases = {
      {"twelve", TWELVE, {}, 5, false},  // the selfing (6, 6) is a family too
      {"inbred", INBRED, INBRED_FGEN, 5, true},
      {"twelve under mgs", TWELVE, {}, 5, false, true},
      {"inbred under mgs", INBRED, INBRED_FGEN, 5, true, true},
      {"one parent", ONE_PARENT, ONE_PARENT_FGEN, 1, false},
      {"one parent under mgs", ONE_PARENT, ONE_PARENT_FGEN, 1, false, true},
  };
  for (const DOMINANCE_CASE& pc : cases)
  for (const i8 dom : {0, 1, 2, 3, 4, 5, 6, 8}) {
    const DENSE_FORMS x(pc.ped, pc.fgen, pc.mgs ? 0.25 : 0.5);
    const i8 n = x.n;
    wp logdet_a = 0.0;
    const auto ainv = dense_relationship::dense_inverse(x.A.v, n, logdet_a);
    ASSERT_EQ(static_cast<i8>(x.families.size()), pc.families) << pc.name;
    const std::string what = std::string(pc.name) + " dom " + std::to_string(dom);
    RUN r(pc.ped, dom, pc.mgs, pc.fgen);
    ASSERT_FALSE(r.eh.terminate) << what;
    EXPECT_EQ(r.texts(), std::vector<std::string>{"using an adapted version of Additive plus Dominance Method"})
        << what;
    EXPECT_EQ(r.w.PEDSTAT, 0) << what;
    const i8 nd = std::min<i8>(dom, 6);
    EXPECT_EQ(r.k, 2 + nd) << what;
    EXPECT_EQ(r.reg.MUSED, r.registry_size + nd) << what;

    // The inverse of A and the inbreeding coefficients.
    const AINV_MTX& nrm = r.nrm();
    EXPECT_EQ(nrm.name.value_or(""), "NRM");
    EXPECT_EQ(nrm.storage, storage_sparse);
    EXPECT_EQ(nrm.nrow, n);
    EXPECT_EQ(nrm.nnz, r.w.NNZ) << what;
    dense_relationship::expect_same(sparse_elements(nrm), ainv, 1e-10, what + " NRM");
    EXPECT_NEAR(nrm.logdet, logdet_a, 1e-10) << what;
    ASSERT_EQ(r.F.size(), n);
    for (i8 j = 1; j <= n; ++j) EXPECT_NEAR(r.F(j), x.F[at(j)], 1e-12) << what << " F " << j;

    auto named = [&](i8 id, const char* name) -> const AINV_MTX& {
      const AINV_MTX& e = r.component(id);
      EXPECT_EQ(e.name.value_or(""), name) << what;
      EXPECT_EQ(r.names.name(-id), name) << what;
      return e;
    };
    if (nd == 1) {
      wp logdet = 0.0;
      const AINV_MTX& d = named(3, "Dominance");
      EXPECT_EQ(d.storage, storage_dense);
      expect_packed(d.AINV, block_inverse(x.D, logdet), 1e-9, what + " Dominance");
      EXPECT_NEAR(d.logdet, logdet, 1e-9) << what;
    }
    if (nd >= 2) {
      wp logdet = 0.0;
      const AINV_MTX& b = named(3, "BetFamInv");
      EXPECT_EQ(b.storage, storage_dense);
      EXPECT_EQ(b.nrow, pc.families);
      expect_packed(b.AINV, block_inverse(x.B, logdet), 1e-9, what + " BetFamInv");
      EXPECT_NEAR(b.logdet, logdet, 1e-9) << what;
      ASSERT_EQ(b.LAINV.lbound(), 0);
      ASSERT_EQ(b.LAINV.ubound(), n);
      EXPECT_EQ(b.LAINV(0), n);
      for (i8 j = 1; j <= n; ++j) EXPECT_EQ(b.LAINV(j), x.famno[at(j)]) << what << " family of " << j;

      const AINV_MTX& wi = named(4, "DomWIfam");
      EXPECT_EQ(wi.storage, storage_diagonal);
      wp lw = 0.0;
      for (i8 j = 1; j <= n; ++j) {
        const i8 f = x.famno[at(j)];
        const wp w = 1.0 - x.F[at(j)] - (f > 0 ? x.B(f, f) : 0.0);
        lw += std::log(std::abs(w));
        EXPECT_NEAR(wi.AINV(j), 1.0 / w, 1e-12) << what << " w " << j;
      }
      EXPECT_NEAR(wi.logdet, lw, 1e-12) << what;
    }
    if (nd >= 3) {
      const AINV_MTX& di = named(5, "Genetic_Di");
      const AINV_MTX* ge = nd >= 4 ? &named(6, "Genetic_E") : nullptr;
      EXPECT_EQ(AMTX_GROUP_EQUATIONS(di), 1);
      wp ld = 0.0, le = 0.0;
      for (i8 j = 1; j <= n; ++j) {
        const wp f = x.F[at(j)];
        const bool inbred = f > 0.0;
        EXPECT_NEAR(di.AINV(j), inbred ? 1.0 / (f * (1.0 - f)) : 0.0, 1e-12) << what << " Di " << j;
        if (ge != nullptr) EXPECT_NEAR(ge->AINV(j), inbred ? 1.0 / (f * f) : 0.0, 1e-12) << what << " E " << j;
        if (inbred) {
          ld += std::log(f * (1.0 - f));
          le += std::log(f * f);
        }
      }
      EXPECT_NEAR(di.logdet, ld, 1e-12) << what;
      if (ge != nullptr) {
        EXPECT_NEAR(ge->logdet, le, 1e-12) << what;
        EXPECT_EQ(AMTX_GROUP_EQUATIONS(*ge), 1);
      }
    }
    if (nd >= 5) {
      wp logdet = 0.0;
      const AINV_MTX& c = named(7, "Cov_AD");
      EXPECT_EQ(c.storage, storage_dense);
      if (pc.c_invertible) {
        expect_packed(c.AINV, block_inverse(x.C, logdet), 1e-9, what + " Cov_AD");
        EXPECT_NEAR(c.logdet, logdet, 1e-9) << what;
      }
    }
    if (nd >= 6) {
      wp logdet = 0.0;
      const AINV_MTX& h = named(8, "H_Dominance");
      expect_packed(h.AINV, block_inverse(x.H, logdet), 1e-8, what + " H_Dominance");
      EXPECT_NEAR(h.logdet, logdet, 1e-9) << what;
    }
  }
}

// ---------------------------------------------------------------------------
// Worked numbers of the inbreeding rules

struct WORKED_CASE {
  const char* name;
  std::vector<ID> ped;
  std::vector<wp> fgen;  // empty: not given
  bool mgs;
  wp F;                  // of the last entry
  wp d;                  // its Mendelian-sampling term (1 + F for a base entry)
  dense_relationship::ELEMENTS inverse;  // the whole inverse when given
};

TEST(PedigreeDominance, WorkedNumbersOfTheInbreedingRules) {
  const wp two20 = std::ldexp(1.0, -20);
  const wp dm = 1.0 - 0.25 - 0.0625;  // two parents under mgs
  const std::vector<WORKED_CASE> cases = {
      {"fgen 3", {{0, 0}}, {3.0}, false, 0.875, 1.875, {}},
      {"fgen 2.5", {{0, 0}}, {2.5}, false, 0.875, 1.875, {}},
      {"fgen 30", {{0, 0}}, {30.0}, false, 1.0 - two20, 2.0 - two20, {}},
      // A negative value has no whole generations: its fraction is F.
      {"fgen -1.2", {{0, 0}}, {-1.2}, false, -1.2, -0.2, {}},
      {"supplied above V", {{0, 0}, {0, 0}, {1, 2}}, {0, 0, 0.3}, false, 0.3, 0.8, {}},
      {"two generations of two parents", {{0, 0}, {0, 0}, {1, 2}}, {0, 0, 2.0}, false, 0.75, 1.25, {}},
      // An inbreeding fraction without whole generations is on A's diagonal
      // (1 + F) like any other: d = 1.3 - c^2 a(p, p).
      {"one parent, fgen 0.3", {{0, 0}, {1, 0}}, {0, 0.3}, false, 0.3, 1.3 - 0.25, {}},
      {"one second parent under mgs, fgen 0.3", {{0, 0}, {0, 1}}, {0, 0.3}, true, 0.3, 1.3 - 0.0625, {}},
      {"one parent, fgen 1.5", {{0, 0}, {1, 0}}, {0, 1.5}, false, 0.75, 1.5, {}},
      {"mgs",
       {{0, 0}, {0, 0}, {1, 2}},
       {},
       true,
       0.0,
       dm,
       {{{1, 1}, 1.0 + 0.25 / dm},
        {{2, 2}, 1.0 + 0.0625 / dm},
        {{2, 1}, 0.125 / dm},
        {{3, 1}, -0.5 / dm},
        {{3, 2}, -0.25 / dm},
        {{3, 3}, 1.0 / dm}}},
      {"selfing", {{0, 0}, {1, 1}}, {}, false, 0.5, 0.5, {{{1, 1}, 3.0}, {{2, 1}, -2.0}, {{2, 2}, 2.0}}},
  };
  for (const WORKED_CASE& c : cases) {
    RUN r(c.ped, 0, c.mgs, c.fgen);
    ASSERT_FALSE(r.eh.terminate) << c.name;
    const i8 j = static_cast<i8>(c.ped.size());
    EXPECT_NEAR(r.F(j), c.F, 1e-15) << c.name;
    const auto got = sparse_elements(r.nrm());
    EXPECT_NEAR(got.at({j, j}), 1.0 / c.d, 1e-12) << c.name;
    if (c.d > 0.0) EXPECT_NEAR(r.nrm().logdet, std::log(c.d), 1e-12) << c.name;
    if (!c.inverse.empty()) dense_relationship::expect_same(got, c.inverse, 1e-12, c.name);
  }
}

TEST(PedigreeDominance, WithoutFamiliesAndWithFoundersOnly) {
  // One-parent entries only: no family, "BetFamInv" of order 0, w = 1 - F.
  RUN r({{0, 0}, {1, 0}, {0, 1}}, 2);
  ASSERT_FALSE(r.eh.terminate);
  const AINV_MTX& b = r.component(3);
  EXPECT_EQ(b.name.value_or(""), "BetFamInv");
  EXPECT_EQ(b.nrow, 0);
  EXPECT_EQ(b.AINV.size(), 0);
  EXPECT_EQ(b.LAINV.vec(), (std::vector<i8>{3, 0, 0, 0}));
  EXPECT_EQ(r.component(4).AINV.vec(), (std::vector<wp>{1.0, 1.0, 1.0}));

  // Base entries only: a diagonal inverse, one cell a row.
  RUN f({{0, 0}, {0, 0}, {0, 0}, {0, 0}}, 0);
  ASSERT_FALSE(f.eh.terminate);
  EXPECT_EQ(f.w.NNZ, 4);
  EXPECT_EQ(f.nrm().nnz, 4);
  EXPECT_EQ(f.nrm().LAINV.vec(), (std::vector<i8>{0, 1, 2, 3, 1, 2, 3, 4}));
  EXPECT_EQ(f.nrm().AINV.vec(), (std::vector<wp>{1.0, 1.0, 1.0, 1.0}));
  EXPECT_EQ(f.k, 2);
  EXPECT_EQ(f.reg.MUSED, f.registry_size);

  // An empty pedigree: every matrix of order 0.
  RUN e({}, 6);
  ASSERT_FALSE(e.eh.terminate);
  EXPECT_EQ(e.k, 8);
  EXPECT_EQ(e.nrm().name.value_or(""), "NRM");
  EXPECT_EQ(e.nrm().nrow, 0);
  EXPECT_EQ(e.w.NNZ, 0);
  for (i8 id = 3; id <= 8; ++id) EXPECT_EQ(e.component(id).AINV.size(), 0) << id;
}

TEST(PedigreeDominance, OutOfOrderPedigreeIsAnErrorForEveryCount) {
  struct CASE {
    std::vector<ID> ped;
    i8 dom;
  };
  const std::vector<CASE> cases = {
      {{{0, 0}, {3, 0}, {0, 0}}, 0},  // a parent after its progeny
      {{{0, 0}, {3, 0}, {0, 0}}, 1},
      {{{0, 0}, {0, 3}, {0, 0}}, 3},
      {{{0, 0}, {1, 2}, {0, 0}}, 1},  // its own parent
  };
  for (const CASE& c : cases) {
    RUN r(c.ped, c.dom);
    const std::string what = "dom " + std::to_string(c.dom);
    EXPECT_FALSE(r.eh.terminate) << what;
    EXPECT_EQ(r.texts(), (std::vector<std::string>{"using an adapted version of Additive plus Dominance Method",
                                                   "Pedigree order error"}))
        << what;
    EXPECT_EQ(r.eh.message(2).etype, ETYPE_ERROR);
    EXPECT_EQ(r.w.PEDSTAT, 99) << what;
    // "NRM" is not formed; the matrices registered before the check stay as
    // they were made.
    EXPECT_FALSE(r.nrm().name.has_value()) << what;
    EXPECT_EQ(r.nrm().nrow, 0) << what;
    if (c.dom == 3) {
      EXPECT_EQ(r.component(5).AINV.vec(), (std::vector<wp>(3, 0.0)));
      EXPECT_EQ(r.component(4).AINV.vec(), (std::vector<wp>(3, 0.0)));
    }
  }
}

// ---------------------------------------------------------------------------
// The inverse cell store

TEST(DominanceCells, TermsAreAddedAndInsertedInColumnOrder) {
  ERROR_HANDLER eh;
  DOMINANCE_CELLS c;
  const i8 n = 9;
  DOMINANCE_CELLS_ALLOCATE(eh, c, n);
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(static_cast<i8>(c.cell.size()), 20 * n + 1);
  EXPECT_EQ(c.NNZ, n);
  for (i8 j = 1; j <= n; ++j) DOMINANCE_START_ROW(c, j, 1.0);
  // Individuals (p, q, j, f): 6 of (1, 5) inserts (5, 1) in front of the head
  // of row 5; 7 and 8 of (3, 6) insert (6, 3) in front of (6, 5) and then add
  // to it; 9 of (2, 6) inserts (6, 2).
  struct ADD {
    i8 p, q, j;
    wp f;
    i8 cells;
  };
  const wp cp = 0.5, cq = 0.5;
  const std::vector<ADD> adds = {{1, 5, 6, 2.0, 3}, {3, 6, 7, 3.0, 3}, {3, 6, 8, 5.0, 2}, {2, 6, 9, 7.0, 3}};
  dense_relationship::ELEMENTS want;
  for (i8 i = 1; i <= 5; ++i) want[{i, i}] = 1.0;
  for (const ADD& a : adds) {
    const i8 before = c.NNZ;
    L_ADD_INVERSE_TERMS(c, a.p, a.q, a.j, a.f, cp, cq);
    EXPECT_EQ(c.NNZ - before, a.cells) << a.j;
    want[{a.p, a.p}] += cp * cp * a.f;
    want[{a.q, a.p}] += cp * cq * a.f;
    want[{a.q, a.q}] += cq * cq * a.f;
    want[{a.j, a.p}] += -cp * a.f;
    want[{a.j, a.q}] += -cq * a.f;
    want[{a.j, a.j}] += a.f;
  }
  // Row 6 in link order: columns ascending, the diagonal last.
  std::vector<i8> cols;
  for (i8 k = 6; k != 0; k = c.cell[at(k)].next) cols.push_back(c.cell[at(k)].col);
  EXPECT_EQ(cols, (std::vector<i8>{1, 2, 3, 5, 6}));

  AINV_MTX e;
  L_COPY_CELLS_TO_NRM(eh, n, e, c);
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(e.name.value_or(""), "NRM");
  EXPECT_EQ(e.nnz, c.NNZ);
  EXPECT_EQ(e.LAINV(6), 6);  // rows 1 ... 4 hold one cell each, row 5 two
  dense_relationship::expect_same(sparse_elements(e), want, 1e-14, "cells");

  // One known parent: two cells in row j, one more in use.
  DOMINANCE_CELLS one;
  DOMINANCE_CELLS_ALLOCATE(eh, one, 2);
  DOMINANCE_START_ROW(one, 1, 1.0);
  DOMINANCE_START_ROW(one, 2, 1.0);
  L_ADD_INVERSE_TERMS(one, 1, 0, 2, 4.0, 0.5, 0.0);
  EXPECT_EQ(one.NNZ, 3);
  EXPECT_EQ(one.cell[2].col, 1);
  EXPECT_EQ(one.cell[2].value, -2.0);
  EXPECT_EQ(one.cell[2].next, 3);
  EXPECT_EQ(one.cell[3].col, 2);
  EXPECT_EQ(one.cell[3].value, 4.0);
  EXPECT_EQ(one.cell[3].next, 0);
  EXPECT_EQ(one.cell[1].value, 2.0);
}

// ---------------------------------------------------------------------------
// Matrix files

class DominanceFiles : public ::testing::Test {
 protected:
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("miv_dom_" + std::to_string(::getpid()) + "_" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string root() const { return (dir / "job").string(); }

  std::vector<std::string> lines(const std::string& name) const {
    std::ifstream in(name);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  void clear() {
    for (const auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove(e.path());
  }
};

TEST_F(DominanceFiles, ValuesAreWrittenAsTheGeneralEditWritesThem) {
  ERROR_HANDLER eh;
  // Reference texts: gfortran's G15.8 and (I6,I6,G16.8).
  const std::vector<wp> v = {0.1, 12345678.9, 1e8, 0.0999};
  L_WRITE_MATRIX_FILE(eh, v, 4, MATRIX_FILE_VECTOR, 'W', root() + "   ");
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(lines(root() + "_W.div"),
            (std::vector<std::string>{" 0.10000000    ", "  12345679.    ", " 0.10000000E+09", " 0.99900000E-01"}));
  // Packed by rows: (1,1) 0.1, (2,1) 0, (2,2) 0, (3,1) 12345678.9, (3,2) 0, (3,3) 1e8.
  const std::vector<wp> t = {0.1, 0.0, 0.0, 12345678.9, 0.0, 1e8};
  std::ofstream(root() + "_B.giv") << "an older and longer file\nof two lines\nand three\nand four\nand five\n";
  L_WRITE_MATRIX_FILE(eh, t, 3, MATRIX_FILE_TRIANGLE, 'B', root());
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(lines(root() + "_B.giv"),
            (std::vector<std::string>{"     1     1  0.10000000    ", "     2     2   0.0000000    ",
                                      "     3     1   12345679.    ", "     3     3  0.10000000E+09"}));
  L_WRITE_MATRIX_FILE(eh, {}, 0, MATRIX_FILE_TRIANGLE, '2', root());
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(std::filesystem::file_size(root() + "_2.giv"), 0u);
  EXPECT_EQ(eh.n_messages, 0);

  // A folder that does not exist.
  const std::string missing = (dir / "absent" / "job").string();
  L_WRITE_MATRIX_FILE(eh, v, 4, MATRIX_FILE_VECTOR, 'I', missing);
  EXPECT_TRUE(eh.terminate);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, "unable to open file " + missing + "_I.div");
}

TEST_F(DominanceFiles, TheMethodWritesItsLettersByMode) {
  struct CASE {
    i8 dom, mode;
    std::vector<std::string> files;
  };
  const std::vector<CASE> cases = {
      {6, 1, {"job_2.giv", "job_3.giv", "job_8.giv", "job_B.giv", "job_C.giv", "job_E.div", "job_H.giv",
              "job_I.div", "job_W.div"}},
      {6, 11, {"job_2.giv", "job_3.giv", "job_8.giv", "job_B.giv", "job_C.giv", "job_E.div", "job_H.giv",
               "job_I.div", "job_W.div"}},
      {6, 2, {"job_E.div", "job_I.div"}},
      {3, 12, {"job_I.div"}},
      {6, 0, {}},
      {1, 1, {"job_4.giv", "job_D.giv"}},
      {1, 2, {}},
      {2, 1, {"job_2.giv", "job_B.giv", "job_W.div"}},
      {0, 1, {}},
  };
  const DENSE_FORMS x(TWELVE);
  for (const CASE& c : cases) {
    clear();
    const std::string what = "dom " + std::to_string(c.dom) + " mode " + std::to_string(c.mode);
    RUN r(TWELVE, c.dom, false, {}, c.mode, root());
    ASSERT_FALSE(r.eh.terminate) << what;
    EXPECT_EQ(files(), c.files) << what;
    if (c.dom == 1 && c.mode == 1) {
      // D before its inversion: every diagonal element and the non-zero ones below.
      dense_relationship::ELEMENTS got, want;
      for (const std::string& l : lines(root() + "_4.giv")) {
        std::istringstream in(l);
        i8 i = 0, j = 0;
        wp v = 0.0;
        in >> i >> j >> v;
        got[{i, j}] = v;
      }
      for (i8 i = 1; i <= x.n; ++i)
        for (i8 j = 1; j <= i; ++j)
          if (x.D(i, j) != 0.0 || i == j) want[{i, j}] = x.D(i, j);
      EXPECT_EQ(got.size(), want.size());
      dense_relationship::expect_same(got, want, 1e-7, "D file");
    }
    if (c.dom == 2 && c.mode == 1) {
      const std::vector<std::string> w = lines(root() + "_W.div");
      ASSERT_EQ(static_cast<i8>(w.size()), x.n);
      for (i8 j = 1; j <= x.n; ++j) EXPECT_NEAR(std::stod(w[at(j - 1)]), r.component(4).AINV(j), 1e-7) << j;
    }
  }

  // A file that cannot be made stops the method.
  RUN r(TWELVE, 3, false, {}, 1, (dir / "absent" / "job").string());
  EXPECT_TRUE(r.eh.terminate);
  EXPECT_EQ(r.texts().back(), "unable to open file " + (dir / "absent" / "job").string() + "_I.div");
  EXPECT_EQ(r.k, 2);
}

}  // namespace
}  // namespace miv
