// Holds AIDATA_DESCRIBE_EQUATIONS (declared in drivers/data_driver_equations.hpp).

#include "drivers/data_driver_equations.hpp"

#include <algorithm>

namespace miv {

namespace {

// v = the first n values of `from` (absent values: fill), n at least 1.
template <class T>
bool copy_of(ERROR_HANDLER& eh, fvector<T>& v, const fvector<T>* from, i8 n, T fill) {
  v.release();
  const i8 size = std::max<i8>(n, 1);
  if constexpr (std::is_same_v<T, wp>) {
    REALLOCATE_REAL_WP_1D(eh, v, {.new_size = size, .fill = fill});
  } else {
    REALLOCATE_INTEGER_I8B_1D(eh, v, {.new_size = size, .fill = fill});
  }
  if (eh.terminate) return false;
  if (from != nullptr && from->allocated()) {
    for (i8 i = 1; i <= std::min(n, from->size()); ++i) v(i) = (*from)(from->lbound() + i - 1);
  }
  return true;
}

}  // namespace

void AIDATA_DESCRIBE_EQUATIONS(ERROR_HANDLER& eh, const AIDATA_EQUATIONS_INPUTS& in, W7KITR_FIT_RECORDS& r) {
  MIV_ROUTINE(eh, "AIDATA_DESCRIBE_EQUATIONS");
  r.link();
  W7KITR_ARGS& a = r.args;
  const DESIGN_MTX& dm = *in.design;
  const i8 N = std::min(in.rows, dm.number_of_rows());
  a.NEQ = in.NEQ;
  a.NEQD = std::max<i8>(in.NEQD, 1);
  a.N = N;
  a.NFACT = in.NFACT;
  a.random = in.random;

  // The data values and the design rows: row j starts after NROW(j) entries,
  // its first entry the response (equation 1).  Data value i is row j =
  // position(i), in the order the residual structures need; data(j) holds
  // the response of row j.
  if (!copy_of<wp>(eh, a.data, nullptr, N, W7KITR_MISSING)) return;
  if (!copy_of<i8>(eh, a.position, nullptr, N, 0)) return;
  if (!copy_of<i8>(eh, a.row_first, nullptr, N, 0)) return;
  const i8 ordered = std::min<i8>(static_cast<i8>(in.value_rows.size()), N);
  for (i8 i = 1; i <= N; ++i) {
    const i8 j = i <= ordered ? in.value_rows[static_cast<std::size_t>(i - 1)] : i;
    a.position(i) = j;
    if (j < 1 || j > N) continue;
    const i8 k = dm.NROW(j) + 1;
    if (k <= dm.entry_count && dm.KEYD(k) == 1) {
      a.row_first(i) = k;
      a.data(j) = dm.LYXZ(k);
    }
  }
  const i8 entries = std::max<i8>(dm.entry_count + 1, 1);
  if (!copy_of<wp>(eh, a.design_values, &dm.LYXZ, entries, 0.0)) return;
  if (!copy_of<i8>(eh, a.design_eqns, &dm.KEYD, entries, 0)) return;
  a.design_eqns(entries) = 0;  // the list ends with a zero key

  // The term tables.
  const i8 T = in.NFACT;
  if (!copy_of<i8>(eh, a.RLEVEL, in.RLEVEL, T, 0)) return;
  if (!copy_of<i8>(eh, a.VCODE, in.VCODE, T, 0)) return;
  if (!copy_of<i8>(eh, a.name_index, in.term_factor, T, 0)) return;
  if (!copy_of<i8>(eh, a.term_status, nullptr, T, 0)) return;
  if (!copy_of<i8>(eh, a.df_counts, nullptr, T, 0)) return;
  a.term_names = in.factor_names != nullptr ? *in.factor_names : std::vector<std::string>{};
  a.active_status = 0;
  if (!copy_of<i8>(eh, a.SCODE, in.GKIND, in.NGAMMA, 0)) return;
  a.leading_equations = fvector<i8>(std::vector<i8>(in.leading_equations.begin(), in.leading_equations.end()));

  // The equation list (BUILD_GROUP_INDEX_PAIRS fills it in pass 1), the
  // solutions (room for the perturbed ones), the residuals and the arrays
  // the absorption reads.
  REALLOCATE_INTEGER_I8B_2D(eh, a.equation_list, {.new_rows = 2, .new_columns = std::max<i8>(a.NEQ, 1), .fill = 0});
  if (eh.terminate) return;
  if (!copy_of<wp>(eh, a.SOLUTIONS, nullptr, 2 * a.NEQ, 0.0)) return;
  if (!copy_of<wp>(eh, a.RESIDUALS, nullptr, N, 0.0)) return;
  if (!copy_of<wp>(eh, a.ARG10, nullptr, 2 * a.NEQ + 1, 0.0)) return;
  if (!copy_of<wp>(eh, a.ARG11, nullptr, a.NEQ + 1, 0.0)) return;
  if (!copy_of<i8>(eh, a.structure_work, nullptr, in.NSTRUC, 0)) return;

  r.structures.comm = in.comm;
  if (!copy_of<i8>(eh, r.structures.types, in.GKIND, in.NGAMMA, 0)) return;

  // The update: parameter links and their coefficients, no lower bounds.
  W7KITR_UPDATE& u = r.update;
  if (!copy_of<i8>(eh, u.GAMMA_TYPES, in.GKIND, in.NGAMMA, 0)) return;
  if (!copy_of<i8>(eh, u.CONSTRAINT_LINKS, in.GSAME, in.NGAMMA, 0)) return;
  // The coefficients of the parameters, then the VCM cell and its blocks.
  const i8 coefficients = in.GVCM != nullptr && in.GVCM->allocated() ? in.GVCM->size() : 0;
  if (!copy_of<wp>(eh, u.CONSTRAINT_COEFFICIENTS, in.GVCM, std::max(coefficients, in.NGAMMA), 0.0)) return;
  u.coefficient_stride = 1;
  u.R = in.NGAMMA;
  u.C = 1;
  if (!copy_of<wp>(eh, u.LOWER_BOUNDS, nullptr, in.NGAMMA, 0.0)) return;
  if (!copy_of<wp>(eh, u.STRUCTURE_QUADRATIC, nullptr, in.NSTRUC, 0.0)) return;

  // The absorption starts without a saved pattern.
  W7KITR_ABSORPTION& x = r.absorption;
  if (!copy_of<i8>(eh, x.row_start, nullptr, a.NEQ + 1, 0)) return;
  x.row_start(1) = -1;
}

}  // namespace miv
