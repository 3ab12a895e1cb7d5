// CHOLMOD as the reference factorisation of the benchmarks: the system of
// equations 2 ... NEQ of a Model (column 1 its right-hand side), supernodal,
// AMD order, analysed once.
#pragma once

#include <cholmod.h>

#include <cmath>
#include <cstddef>

#include "factorisation_models.hpp"

namespace miv_bench {

struct CholmodSystem {
  cholmod_common c{};
  cholmod_sparse* A = nullptr;
  cholmod_dense* b = nullptr;
  cholmod_factor* L = nullptr;
  explicit CholmodSystem(const Model& m) {
    cholmod_l_start(&c);
    c.supernodal = CHOLMOD_SUPERNODAL;
    c.nmethods = 1;
    c.method[0].ordering = CHOLMOD_AMD;
    c.postorder = 1;
    const i8 n = m.NEQ - 1;
    i8 nnz = 0;
    for (i8 e = 2; e <= m.NEQ; ++e)
      for (const auto& cell : m.rows[static_cast<std::size_t>(e)]) nnz += cell.first >= 2 ? 1 : 0;
    A = cholmod_l_allocate_sparse(static_cast<size_t>(n), static_cast<size_t>(n), static_cast<size_t>(nnz), 1, 1, 1,
                                  CHOLMOD_REAL, &c);
    b = cholmod_l_zeros(static_cast<size_t>(n), 1, CHOLMOD_REAL, &c);
    auto* p = static_cast<SuiteSparse_long*>(A->p);
    auto* i = static_cast<SuiteSparse_long*>(A->i);
    auto* x = static_cast<double*>(A->x);
    auto* rhs = static_cast<double*>(b->x);
    SuiteSparse_long k = 0;
    for (i8 e = 2; e <= m.NEQ; ++e) {
      p[e - 2] = k;
      for (const auto& [col, v] : m.rows[static_cast<std::size_t>(e)]) {
        if (col == 1) {
          rhs[e - 2] = v;
          continue;
        }
        i[k] = col - 2;
        x[k++] = v;
      }
    }
    p[n] = k;
    L = cholmod_l_analyze(A, &c);
  }
  ~CholmodSystem() {
    cholmod_l_free_factor(&L, &c);
    cholmod_l_free_dense(&b, &c);
    cholmod_l_free_sparse(&A, &c);
    cholmod_l_finish(&c);
  }
  CholmodSystem(const CholmodSystem&) = delete;
  CholmodSystem& operator=(const CholmodSystem&) = delete;
  // The numeric factorisation alone; false when it failed.
  bool factorise() { return cholmod_l_factorize(A, L, &c) && c.status == CHOLMOD_OK; }
  // Factorises and solves; the solution replaces *x.
  bool solve(cholmod_dense** x) {
    if (!factorise()) return false;
    if (*x) cholmod_l_free_dense(x, &c);
    *x = cholmod_l_solve(CHOLMOD_A, L, b, &c);
    return *x != nullptr;
  }
  // ln det = 2 sum ln L(j, j) over the supernodes.
  double logdet() const {
    const auto* super = static_cast<const SuiteSparse_long*>(L->super);
    const auto* pi = static_cast<const SuiteSparse_long*>(L->pi);
    const auto* px = static_cast<const SuiteSparse_long*>(L->px);
    const auto* lx = static_cast<const double*>(L->x);
    double s = 0.0;
    for (size_t k = 0; k < L->nsuper; ++k) {
      const SuiteSparse_long ncols = super[k + 1] - super[k], nrows = pi[k + 1] - pi[k];
      for (SuiteSparse_long j = 0; j < ncols; ++j) s += 2.0 * std::log(lx[px[k] + j * nrows + j]);
    }
    return s;
  }
  // Entries of the factor (its symbolic count).
  double factor_entries() const { return c.lnz; }
};

}  // namespace miv_bench
