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

#include "relmat/dominance_cells.hpp"
#include "relmat/pedigree_dominance.hpp"
#include "dense_relationship.hpp"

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
// side, a selfed entry and offspring of related parents.
const std::vector<ID> TWELVE = {{0, 0}, {0, 0}, {0, 0}, {1, 2}, {1, 2}, {3, 0},
                                {4, 5}, {4, 5}, {6, 6}, {7, 8}, {0, 3}, {9, 10}};

struct DENSE_FORMS {
  i8 n;
  DENSE A;
  std::vector<wp> F;
  DENSE D, B, C, H;
  std::vector<i8> famno;
  std::vector<std::pair<i8, i8>> families;

  // With fgen values (fractions only, no one-parent entries): a base entry's
  // F is its value, a two-parent entry's the larger of its value and half
  // its parents' relationship.
  explicit DENSE_FORMS(const std::vector<ID>& ped, const std::vector<wp>& fgen = {})
      : n(static_cast<i8>(ped.size())), A(n), F(at(n + 1)), D(n), B(0), C(n), H(n), famno(at(n + 1)) {
    auto a = [&](i8 x, i8 y) { return x > 0 && y > 0 ? A(x, y) : 0.0; };
    auto s = [&](i8 j) { return ped[at(j - 1)].p1; };
    auto t = [&](i8 j) { return ped[at(j - 1)].p2; };
    for (i8 j = 1; j <= n; ++j) {
      for (i8 e = 1; e < j; ++e) A(j, e) = A(e, j) = 0.5 * (a(s(j), e) + a(t(j), e));
      const wp g = fgen.empty() ? 0.0 : fgen[at(j - 1)];
      F[at(j)] = std::max(g, 0.5 * a(s(j), t(j)));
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
const std::vector<ID> INBRED = {{0, 0}, {0, 0}, {0, 0}, {1, 2}, {1, 2}, {3, 4}, {4, 5}, {4, 5}, {6, 6}, {7, 8}};
const std::vector<wp> INBRED_FGEN = {0.1, 0.2, 0.3, 0.15, 0.25, 0.05, 0.0, 0.4, 0.0, 0.0};

struct DOMINANCE_CASE {
  const char* name;
  std::vector<ID> ped;
  std::vector<wp> fgen;
  i8 families;
  bool c_invertible;  // else C is singular and its inverse is left to the pivoting rule
};

TEST(PedigreeDominance, EveryMatrixMatchesItsDenseForm) {
  const std::vector<DOMINANCE_CASE> cases = {
      {"twelve", TWELVE, {}, 5, false},  // the selfing (6, 6) is a family too
      {"inbred", INBRED, INBRED_FGEN, 5, true},
  };
  for (const DOMINANCE_CASE& pc : cases)
  for (const i8 dom : {0, 1, 2, 3, 4, 5, 6, 8}) {
    const DENSE_FORMS x(pc.ped, pc.fgen);
    const i8 n = x.n;
    wp logdet_a = 0.0;
    const auto ainv = dense_relationship::dense_inverse(x.A.v, n, logdet_a);
    ASSERT_EQ(static_cast<i8>(x.families.size()), pc.families) << pc.name;
    const std::string what = std::string(pc.name) + " dom " + std::to_string(dom);
    RUN r(pc.ped, dom, false, pc.fgen);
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

}  // namespace
}  // namespace miv
