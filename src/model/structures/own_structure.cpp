// Holds W7KOWN.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/text/value_to_text.hpp"
#include "model/structures/factor_analytic_structure.hpp"
#include "model/structure_evaluation/structure_routines.hpp"
#include "model/structure_evaluation/time_series_structures.hpp"
#include "model/parameters/variance_structures.hpp"
#include "numeric/packed/packed_sym_kernels.hpp"
#include "numeric/packed/packed_symmetric_inverse.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {

namespace {

// The three forms of a user-supplied matrix.
enum class OWN_FORM { diagonal, unstructured, inverse };

// Registers R and Ri of the structure, or dR1 and dRi of derivative m (m > 0),
// under the form's heading; false when the handler is terminated.
bool register_pair(ERROR_HANDLER& eh, AINV_MTXS& store, i8 storage, i8 n, const std::string& heading, i8 m,
                   WORKING_MATRIX_PLACE& first, WORKING_MATRIX_PLACE& second) {
  // Derivatives are told apart by the number in the label only, such as "unstructured OWN 2",
  // since each of them uses the same dR1 and dRi fields.
  const std::string label = m > 0 ? heading + " " + INTEGER_I8B_TO_STRING(m) : heading;
  STRUCTURE_MATRIX_TUPLES t;
  if (m > 0) {
    t.dR1 = STRUCTURE_MATRIX_TUPLE{storage, n, &first};
    t.dRi = STRUCTURE_MATRIX_TUPLE{storage, n, &second};
  } else {
    t.R = STRUCTURE_MATRIX_TUPLE{storage, n, &first};
    t.Ri = STRUCTURE_MATRIX_TUPLE{storage, n, &second};
  }
  // The tuples carry the addresses of the caller's two places, so the ids in them may be used only
  // after this returns true.
  ADD_STRUCTURE_WORKING_MATRICES(eh, store, t, n, label);
  return !eh.terminate;
}

}  // namespace

// A user-supplied G (or G^-1) and its derivatives, as the user's program left
// them in the structure's known-matrix entry: the working matrices R, Ri, dR
// and dRi, the log-determinant of G and the traces tr(G^-1 dG).  status 1
// when G cannot be inverted.
void W7KOWN(STRUCTURE_CONTEXT& ctx, AINV_MTX& entry, i8& status) {
  W7KVSF_ARGS& a = ctx.a;
  ERROR_HANDLER& eh = ctx.eh;
  MIV_ROUTINE(eh, "W7KOWN");
  status = 0;
  const i8 n = ctx.n, f0 = ctx.first, nder = ctx.struc(STRUC_NPARAM);
  const i8 kind = entry.LAINV.size() >= 1 ? entry.LAINV(entry.LAINV.lbound()) : 0;
  const i8 form_code = entry.LAINV.size() >= 2 ? entry.LAINV(entry.LAINV.lbound() + 1) : 0;
  // Diagonal storage is decided first, so a negative form code selects the packed inverse form
  // only for other storage. A diagonal supplied as an inverse is recognised further down by the
  // code -2.
  const OWN_FORM form = kind == storage_diagonal ? OWN_FORM::diagonal
                        : form_code < 0          ? OWN_FORM::inverse
                                                 : OWN_FORM::unstructured;
  // Number of values in one matrix: with n = 4, a diagonal has 4 and a packed triangle 10.
  const i8 s = form == OWN_FORM::diagonal ? n : n * (n + 1) / 2;
  const i8 storage = form == OWN_FORM::diagonal ? storage_diagonal : storage_dense;
  const i8 record = form == OWN_FORM::diagonal ? FORM_DIAGONAL : FORM_PACKED;
  const std::string heading = form == OWN_FORM::diagonal       ? "diagonal OWN"
                              : form == OWN_FORM::unstructured ? "unstructured OWN"
                                                               : "unstructured OWN inverse";
  // The matrix and its nder derivatives lie one after another, s values each, so a packed matrix
  // of order 4 with two derivatives needs 30 values.
  if (entry.AINV.size() < (nder + 1) * s) {
    // The program's answer is shorter than the matrix and its derivatives.
    status = 1;
    return;
  }
  // Block 0 is the matrix itself and block m the derivative for parameter f0 + m - 1.
  const auto supplied = [&](i8 m) {
    return std::span<const wp>(entry.AINV.data() + m * s, static_cast<std::size_t>(s));
  };
  WORKING_MATRIX_PLACE r, ri;
  if (!register_pair(eh, a.work, storage, n, heading, 0, r, ri)) return;
  const std::span<wp> rv = WORKING_MATRIX_VALUES(a.work, r.id, s), riv = WORKING_MATRIX_VALUES(a.work, ri.id, s);
  const auto mc = ctx.matrix_column();
  const auto derivative = [&](i8 m, const WORKING_MATRIX_PLACE& d, const WORKING_MATRIX_PLACE& di) {
    W7KVDE(ctx, f0 + m - 1, record, ctx.scale, d.id, record, ctx.inverse_scale, di.id);
  };

  if (form == OWN_FORM::diagonal) {
    const bool inverse = form_code == -2;
    const std::span<const wp> v = supplied(0);
    wp logdet = 0.0;
    for (i8 i = 0; i < n; ++i) {
      const auto u = static_cast<std::size_t>(i);
      // A zero element gets a zero inverse and adds nothing to the log-determinant, so a diagonal
      // of 4, 0, 2 inverts to 0.25, 0, 0.5 with log-determinant ln 8 instead of failing.
      const wp recip = v[u] != 0.0 ? 1.0 / v[u] : 0.0;
      (inverse ? riv : rv)[u] = v[u];
      (inverse ? rv : riv)[u] = recip;
      if (v[u] != 0.0) logdet += std::log(std::abs(v[u]));
    }
    // The logarithms were summed over the supplied values; when those are of G^-1 the sign is
    // turned to give ln|G|.
    ctx.logdet() = inverse ? -logdet : logdet;
    mc[0] = record, mc[1] = ctx.scale, mc[2] = r.id;
    mc[3] = record, mc[4] = ctx.inverse_scale, mc[5] = ri.id;
    for (i8 m = 1; m <= nder; ++m) {
      WORKING_MATRIX_PLACE d, di;
      if (!register_pair(eh, a.work, storage, n, heading, m, d, di)) return;
      const std::span<wp> dv = WORKING_MATRIX_VALUES(a.work, d.id, n), div = WORKING_MATRIX_VALUES(a.work, di.id, n);
      const std::span<const wp> dm = supplied(m);
      wp trace = 0.0;
      for (std::size_t u = 0; u < static_cast<std::size_t>(n); ++u) {
        // Whichever derivative is supplied, the other follows by multiplying twice by the matching
        // diagonal. In the direct form G = 4 and dG = 1 give 1/16 for the inverse side and add
        // 0.25 to the trace. In the inverse form the supplied value is minus the derivative of
        // G^-1, so both forms store the same sign.
        if (inverse) {
          div[u] = dm[u];
          dv[u] = dm[u] * rv[u] * rv[u];
        } else {
          dv[u] = dm[u];
          div[u] = dm[u] * riv[u] * riv[u];
        }
        trace += dv[u] * riv[u];
      }
      a.dlogdet(f0 + m - 1) = trace;
      derivative(m, d, di);
    }
    return;
  }

  const bool inverse = form == OWN_FORM::inverse;
  std::vector<wp> copy, w;
  std::vector<i8> rows, pivots;
  if (!try_allocate_elements(copy, s) || !try_allocate_elements(rows, n) || !try_allocate_elements(pivots, n)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = s});
    return;
  }
  // The inversion overwrites its input, so it is given a copy; the supplied matrix goes unchanged
  // into its own working matrix, and the result goes into the other one of the pair.
  std::copy_n(supplied(0).begin(), s, copy.begin());
  std::copy_n(supplied(0).begin(), s, (inverse ? riv : rv).begin());
  i8 singular = W7KSMI_GENERALISED, order = n, negative = 0;
  W7KSMI(eh, copy, ctx.logdet(), rows, pivots, singular, n, order, negative);
  if (eh.terminate) return;
  std::copy(copy.begin(), copy.end(), (inverse ? rv : riv).begin());
  // The log-determinant returned is that of the matrix inverted, here G^-1, so it is negated to
  // refer to G.
  if (inverse) ctx.logdet() = -ctx.logdet();
  // Leaves before the matrix column is filled and before derivative matrices are registered,
  // although R and Ri already exist in the store by then.
  if (singular >= 1) {
    status = 1;
    return;
  }
  mc[0] = record, mc[1] = ctx.scale, mc[2] = r.id;
  mc[3] = record, mc[4] = ctx.inverse_scale, mc[5] = ri.id;
  for (i8 m = 1; m <= nder; ++m) {
    WORKING_MATRIX_PLACE d, di;
    if (!register_pair(eh, a.work, storage, n, heading, m, d, di)) return;
    // Full square workspace for the sandwich product, requested only when there is a derivative to
    // process.
    if (!try_allocate_elements(w, n * n)) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n * n});
      return;
    }
    const std::span<wp> dv = WORKING_MATRIX_VALUES(a.work, d.id, s), div = WORKING_MATRIX_VALUES(a.work, di.id, s);
    const std::span<const wp> dm = supplied(m);
    if (inverse) {
      // The program gives -dG^-1/dtheta; dG/dtheta = G (-dG^-1/dtheta) G.
      std::copy(dm.begin(), dm.end(), div.begin());
      // Only the inverse form changes the constraint code, and only for a parameter whose value is
      // exactly zero.
      if (a.gammas(f0 + m - 1) == 0.0) a.codes(f0 + m - 1) = CONSTRAINT_F;
      PACKED_SANDWICH_PRODUCT(dv.data(), rv.data(), dm.data(), w.data(), n);
    } else {
      std::copy(dm.begin(), dm.end(), dv.begin());
      // G^-1 dG G^-1 is minus the derivative of G^-1, the same quantity that the inverse form
      // receives ready made.
      PACKED_SANDWICH_PRODUCT(div.data(), riv.data(), dm.data(), w.data(), n);
    }
    // The trace needs dG and G^-1 whichever was supplied, so it has to follow the branches above
    // that fill dv.
    a.dlogdet(f0 + m - 1) = PACKED_SYM_TRACE_PRODUCT(dv.data(), riv.data(), n);
    derivative(m, d, di);
  }
}

}  // namespace miv
