// Variance parameters turned into components: GAMMAS_TO_COMPONENTS, CHUNK_OF_AIDRPT

#include "results/components/variance_components.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "core/text/value_to_text.hpp"
#include "engine/pass/reml_iteration.hpp"
#include "model/parameters/variance_structures.hpp"
#include "model/parameters/variance_table.hpp"
#include "output/tables/output_table_fill.hpp"
#include "output/forms/output_table_print.hpp"
#include "output/tables/titles_footnotes.hpp"

namespace miv {

namespace {

// Offset from 0 into a lower triangle stored by rows. The swap lets callers ignore which index is
// larger: (2, 3) and (3, 2) both give 3 * 2 / 2 + 2 - 1 = 4.
std::size_t packed_index(i8 i, i8 j) {  // (i, j) either way round, 1-based
  if (i < j) std::swap(i, j);
  return static_cast<std::size_t>(i * (i - 1) / 2 + j - 1);
}

}  // namespace

// Applies one step of J V J' in place, where J is the identity except for row k. It needs s and k
// to differ, both within 1..m. With b = 2, c = 3, V(s,s) = 1, V(s,k) = 0.5 and V(k,k) = 4, the new
// V(s,k) is 2 * 0.5 + 3 * 1 = 4 and the new V(k,k) is 9 + 6 + 16 = 31.
void PACKED_JACOBIAN_ROW_UPDATE(std::span<wp> V, i8 m, i8 s, i8 k, wp b, wp c) {
  // Row s before the change (its element in column k is about to change).
  std::vector<wp> row_s(static_cast<std::size_t>(m));
  for (i8 j = 1; j <= m; ++j) row_s[static_cast<std::size_t>(j - 1)] = V[packed_index(s, j)];
  // The diagonal is computed last from old values, so it is saved here and left out of the loop.
  const wp vkk = V[packed_index(k, k)];
  for (i8 j = 1; j <= m; ++j) {
    if (j == k) continue;
    wp& vkj = V[packed_index(k, j)];
    vkj = b * vkj + c * row_s[static_cast<std::size_t>(j - 1)];
  }
  // Uses the saved V(s,k), not the one the loop has just overwritten; the new one would count the
  // change twice.
  V[packed_index(k, k)] = c * c * row_s[static_cast<std::size_t>(s - 1)] +
                          2.0 * b * c * row_s[static_cast<std::size_t>(k - 1)] + b * b * vkk;
}

// Walks the parameters once, writing each component at its position in V and updating that row and
// column to match. The residual's own variable never changes, so the single steps combine to the
// full J V J' in any order.
void GAMMAS_TO_COMPONENTS(ERROR_HANDLER& eh, const GAMMAS_TO_COMPONENTS_ARGS& a, std::vector<wp>& components) {
  MIV_ROUTINE(eh, "GAMMAS_TO_COMPONENTS");
  if (!try_allocate_elements(components, a.ngamma)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = a.ngamma});
    return;
  }
  const i8 residual = (*a.nrsect)(2, 1);
  // Position of the residual parameter in V. Each scaled component depends on it, so it serves as
  // row s of the updates. The residual parameter number must be at least 1 and lie within
  // ai_positions.
  const i8 r = a.ai_positions[static_cast<std::size_t>(residual - 1)];
  const wp sigma = a.sqrt_scale;
  for (i8 i = 1; i <= a.ngamma; ++i) {
    const auto p = static_cast<std::size_t>(i - 1);
    const i8 k = a.ai_positions[p];
    const wp x = a.gammas[p];
    // Passes over parameters without a usable position, zeros before the residual, missing values
    // and the residual itself. The last test also keeps s and k different in the update.
    if (k == 0 || k > a.ngamma || (x == 0.0 && i < residual) || x == MISSING_VALUE || k == r) continue;
    wp& component = components[static_cast<std::size_t>(k - 1)];
    const i8 t = a.kinds[p];
    // These kinds do not depend on the scale, so their row of V already belongs to the component
    // and stays as it is.
    if (t == 3 || t == 5 || t >= 7) {
      component = x;
    } else if (t == 6) {
      // The component is x times the square root of the scale.
      component = x * sigma;
      // The derivatives are sqrt(scale) by x and x / (2 sqrt(scale)) by the scale. With scale 4
      // and x = 0.5 the component is 1, b = 2 and c = 0.125.
      PACKED_JACOBIAN_ROW_UPDATE(a.V, a.m, r, k, sigma, x * 0.5 / sigma);
    } else {
      component = x * a.scale;
      // The component is the product x * scale, so its derivatives are scale by x and x by the
      // scale. With scale 4 and x = 0.5 the component is 2, b = 4 and c = 0.5.
      PACKED_JACOBIAN_ROW_UPDATE(a.V, a.m, r, k, a.scale, x);
    }
  }
}

namespace {

// The legend of the code letters, stored as the listing prints it.
constexpr const char* LEGEND[] = {
    "code B - fixed at a boundary             F - fixed by user",
    "     ? - liable to change from P to B    P - positive definite",
    "     C - Constrained by user             U - unbounded ",
    "     S - Singular Information matrix",
    "S means there is no information in the data for this parameter",
    "very small components with Comp/SE ratios of zero sometimes indicate poor scaling",
    "consider rescaling the design matrix in such cases",
};

// The last row of the packed matrix of order n whose diagonal is -1, 0 for none.
i8 last_marked_row(std::span<const wp> v, i8 n) {
  // The diagonal of row i is the last value of that row: offsets 5, 2 and 0 for i = 3, 2, 1. A
  // variance cannot be negative, so -1 can stand as a mark.
  for (i8 i = n; i >= 1; --i)
    if (v[static_cast<std::size_t>(i * (i + 1) / 2 - 1)] == -1.0) return i;
  return 0;
}

}  // namespace

// Settles the form and scale, converts the parameters if they are ratios, lets VARIABLE_TABLE_GUTS
// fill the rows, then adds the notes and builds the variance matrix table. The order matters: the
// walk is given V after its conversion, and its outputs decide the footnotes and the rows removed
// from V.
void CHUNK_OF_AIDRPT(ERROR_HANDLER& eh, const CHUNK_OF_AIDRPT_ARGS& a, CHUNK_OF_AIDRPT_RESULT& out) {
  MIV_ROUTINE(eh, "CHUNK_OF_AIDRPT");
  const bool listings = a.comm.OUTPUT_TO_FILE;
  const bool sa_like = a.comm.SA_LIKE;
  // Stays 0 when there are no sections, which rules out the gamma form and makes the loop over
  // missing parameters empty.
  const i8 residual = a.nrsect.columns() >= 1 ? a.nrsect(2, 1) : 0;
  std::vector<wp> components;

  // Gamma or sigma form.
  if (a.nsect + a.ntrt == 2) {
    out.scale = a.sigma2;
    // A residual fixed by the user rules out the gamma form. The scale still holds sigma2 for the
    // walk then, and goes back to 1 only in finish().
    out.gamma_form = residual >= 1 && residual <= a.codes.size() && a.codes(residual) != CONSTRAINT_F;
  } else {
    out.scale = 1.0;
    out.gamma_form = false;
  }
  out.sqrt_scale = 1.0;
  const std::string heading = out.gamma_form ? "Gamma" : "Sigma";

  const bool vvp = listings && a.vvp_level >= 2;
  if (vvp) {
    UNIT_WRITE(UNIT_VVP, "");
    UNIT_WRITE(UNIT_VVP, " Model_Term" + std::string(29, ' ') + std::string(8 - heading.size(), ' ') + heading +
                             std::string(6, ' ') + "Sigma   Sigma/SE   % C");
  }

  const i8 it = OTST_REGISTER_TABLE(a.store, eh);
  // Each return from here on goes through this, so later sections get scale 1 outside the gamma
  // form even after an error.
  auto finish = [&] {
    if (!out.gamma_form) out.scale = 1.0;
  };
  if (eh.terminate) return finish();
  OUTPUT_TABLE& table = *a.store.table(it);
  OTT_INITIALISE(table, eh, "TABLE_VARCOMP", {.nrows = a.ngamma});
  // RBG averages come without standard errors, so the SE, ratio, percentage and bound columns are
  // left out for them.
  const bool with_se = a.rbg <= 0;
  OTT_ADD_COLUMN(table, eh, ot_col_type_string, "LABEL", {.name = "Model_Term", .justify = 1});
  if (sa_like || out.gamma_form) OTT_ADD_COLUMN(table, eh, ot_col_type_real, "GAMMA", {.name = heading, .fmt = "G14.6"});
  OTT_ADD_COLUMN(table, eh, ot_col_type_real, "SIGMA", {.name = "Sigma", .fmt = "G14.6"});
  if (with_se && !sa_like) OTT_ADD_COLUMN(table, eh, ot_col_type_real, "SE", {.name = "SE", .fmt = "G14.6"});
  if (with_se) {
    OTT_ADD_COLUMN(table, eh, ot_col_type_real, "ZRATIO", {.name = "Sigma/SE", .fmt = "F7.2"});
    OTT_ADD_COLUMN(table, eh, ot_col_type_integer, "PCH", {.name = "%", .fmt = "I4"});
    OTT_ADD_COLUMN(table, eh, ot_col_type_string, "BOUND", {.name = "C", .fmt = "A4"});
  }
  if (eh.terminate) return finish();

  // Missing parameters before the residual count as 0.
  for (i8 i = 1; i < residual && i <= a.gammas.size(); ++i)
    if (a.gammas(i) == MISSING_VALUE) a.gammas(i) = 0.0;

  if (out.gamma_form) {
    // Zeros put in for missing parameters just above are then skipped by GAMMAS_TO_COMPONENTS.
    out.sqrt_scale = std::sqrt(out.scale);
    // The fitted kind codes are used only when they cover all ngamma parameters; otherwise the
    // set-up codes in types decide the scaling.
    GAMMAS_TO_COMPONENTS(eh,
                         {.ngamma = a.ngamma, .m = a.m, .gammas = a.gammas.span(), .V = a.V.span(),
                          .sigma2 = a.sigma2, .sqrt_scale = out.sqrt_scale, .scale = out.scale, .nsect = a.nsect,
                          .nrsect = &a.nrsect,
                          .kinds = (a.fitted_types != nullptr && a.fitted_types->size() >= a.ngamma ? *a.fitted_types
                                                                                                     : a.types)
                                       .span(),
                          .ntrt = a.ntrt,
                          .ai_positions = a.ai_positions.span()},
                         components);
    if (eh.terminate) return finish();
  }
  // Empty outside the gamma form, where the walk is given a null pointer in its place.
  const fvector<wp> component_vector(components);

  // The rows.
  i8 omitted = 0, confounded = 0, n = 0, changed = 0;
  i4 legend = 0;
  // Besides the table rows, the call hands back what the rest needs: omitted starts the removals,
  // legend and confounded choose footnotes, and n is the order of V to report.
  VARIABLE_TABLE_GUTS(eh, {.comm = a.comm, .report = true, .nstruc = a.nstruc, .struc = a.struc, .nplain = a.nplain,
                           .nsect = a.nsect, .nspat = a.nspat, .ngamma = a.ngamma, .nrecords = a.nrecords,
                           .ntrt = a.ntrt, .link = a.link, .gammas = a.gammas,
                           .position_counts = a.position_counts, .weight_indicator = a.weight_indicator,
                           .plain_counts = a.plain_counts, .plain_terms = a.plain_terms, .nrsect = a.nrsect,
                           .types = a.types, .kind_names = a.kind_names, .inter = a.inter, .factor = a.factor,
                           .flevel = a.flevel, .codes = a.codes, .excluded = a.excluded, .table = &table,
                           .scale = out.scale, .previous = &a.previous,
                           .components = out.gamma_form ? &component_vector : nullptr, .ai_variance = &a.V,
                           .groups = &a.groups, .omitted = &omitted, .no_se = a.rbg, .special = &legend,
                           .gamma_param = out.gamma_form, .print = vvp, .first_code = &confounded, .last_ai = &n,
                           .changed = &changed, .ai_positions = &a.ai_positions});
  if (eh.terminate) return finish();

  // Footnotes.
  if (a.rbg > 0) {
    // The RBG note takes the place of the legend, whatever the walk reported in legend.
    OTT_ADD_FOOTNOTE(table, eh, "The components reported above are the RBG averages", tft_notice);
    OTT_ADD_FOOTNOTE(table, eh,
                     "Any following Wald F statistics pertain to the last RBG sample and do not accurately reflect "
                     "significance",
                     tft_continuation);
  } else if (legend != 0) {
    // Only the first line is a warning; the others continue it, so the legend reads as one note.
    for (std::size_t l = 0; l < std::size(LEGEND); ++l)
      OTT_ADD_FOOTNOTE(table, eh, LEGEND[l], l == 0 ? tft_warning : tft_continuation);
  }
  if (confounded > 0 && confounded <= a.factor.size())
    OTT_ADD_FOOTNOTE(table, eh,
                     "the first singularity may have occurred because " + trim(a.factor(confounded)) +
                         " is confounded with the residual",
                     tft_info);
  if (eh.terminate) return finish();

  if (listings) {
    UNIT_WRITE(UNIT_LISTING, "");
    OTT_PRETTY_PRINT(table, eh, {.unit = UNIT_LISTING});
    if (eh.terminate) return finish();
  }

  // The variance matrix of the reported components: the rows left out of the
  // table go, each removal numbering the rows after it anew.
  n = std::clamp<i8>(n, 0, a.m);
  // A view of the caller's V, so the removals below change that matrix too. The clamp above keeps
  // n within its order m.
  std::span<wp> v = a.V.span();
  i8 k = omitted;
  // Starts at the row named by the walk, then looks again for marks in the shortened matrix,
  // because old row numbers no longer hold. With n = 5, omitted = 4 and a mark in row 2, row 4
  // goes first, then row 2, and n ends at 3. When omitted is 0 nothing is removed.
  while (k >= 1 && k <= n) {
    W7KITR_REMOVE_PACKED(v, n, k);
    --n;
    k = last_marked_row(v, n);
  }
  const i8 it2 = OTST_REGISTER_TABLE(a.store, eh);
  if (eh.terminate) return finish();
  OUTPUT_TABLE& varvar = *a.store.table(it2);
  // Length of the packed triangle: 3 components give 6 values, and none give a table without rows.
  const i8 values = n * (n + 1) / 2;
  OTT_INITIALISE(varvar, eh, "TABLE_VARVAR", {.nrows = values, .type = ott_type_packed_sym_mtx});
  OTT_ADD_TITLE(varvar, eh, "Variance of Variance components " + INTEGER_I8B_TO_STRING(n));
  OTT_ADD_COLUMN(varvar, eh, ot_col_type_real, "VALUES", {.name = "SED(PV)", .fmt = "g14.6"});
  // The remaining rows lie at the front of V, so its first values are the whole reduced triangle.
  OTT_SET_COLUMN_REAL_WP(varvar, eh, 1, v.first(static_cast<std::size_t>(values)));
  if (eh.terminate) return finish();
  if (listings) OTT_PRETTY_PRINT(varvar, eh, {.unit = UNIT_VVP, .values_per_line = 6});
  finish();
}

}  // namespace miv
