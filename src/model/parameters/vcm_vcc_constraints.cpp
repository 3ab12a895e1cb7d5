// Holds HANDLE_VCM, SORT_VCM_ENTRIES, DEFAULT_VCM_VECTOR, BUILD_VCM_VECTOR, L_CHECKM,
//   COMPACT_VCM_MATRIX, L_XXXXE, PRINT_VCM_MATRIX, HANDLE_VCC_CONSTRAINTS.

#include "model/parameters/vcm_vcc_constraints.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "core/text/edit_format.hpp"
#include "core/text/free_format.hpp"
#include "core/text/value_to_text.hpp"
#include "numeric/sorting/index_sort.hpp"
#include "numeric/packed/packed_symmetric_inverse.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"
#include "json/json_list_getters.hpp"
#include "model/parameters/fixed_ratio_constraints.hpp"
#include "model/parameters/variance_structures.hpp"

namespace miv {

namespace {

// Ties variance parameters together through a linear model, gamma = X theta, read from the job's
// JSON, and passes VCC statements on to their reader. HANDLE_VCM collects the entries,
// SORT_VCM_ENTRIES orders them, and BUILD_VCM_VECTOR packs the result into GVCM after L_CHECKM has
// turned simple columns into plain scale links. L_XXXXE then fits the starting gammas to what is
// left. The shared state is GSAME, where a negative entry names the block by its first parameter
// and a positive one names the parameter it is scaled from, and GVCM, whose first NGAMMA values
// are the scale factors.
const std::string NOT_POSITIVE_DEFINITE =
    "VCM Gamma Model not positive definite, the columns of the VCM matrix must be linearly independent";

}  // namespace

// A positively linked parameter starts with factor 1, meaning equal to its base, and the others
// with 0. An unallocated or short GSAME counts as no link. Space beyond NGAMMA is set to 0 for the
// caller to fill.
void DEFAULT_VCM_VECTOR(ERROR_HANDLER& eh, i8 NGAMMA, const fvector<i8>& GSAME, fvector<wp>& GVCM, i8 length) {
  REALLOCATE_REAL_WP_1D(eh, GVCM, {.new_size = std::max(length, NGAMMA), .fill = 0.0});
  if (eh.terminate) return;
  for (i8 i = 1; i <= NGAMMA; ++i)
    GVCM(i) = GSAME.allocated() && i <= GSAME.ubound() && GSAME(i) > 0 ? 1.0 : 0.0;
}

// Brings the parameters into ascending order and moves the columns of X with them, one column per
// parameter. Parameters 7, 5, 6 become 5, 6, 7 with columns 2, 3, 1 in front order. Lists already
// in order return untouched.
void SORT_VCM_ENTRIES(ERROR_HANDLER& eh, i8 count, std::vector<i8>& params, fmatrix<wp>& X) {
  MIV_ROUTINE(eh, "SORT_VCM_ENTRIES");
  auto consecutive = [&](auto at) {
    for (i8 k = 2; k <= count; ++k)
      if (at(k) != at(k - 1) + 1) return false;
    return true;
  };
  if (count < 2 || consecutive([&](i8 k) { return params[static_cast<std::size_t>(k - 1)]; })) return;
  std::vector<i8> idx(static_cast<std::size_t>(count));
  INDEX_SORT_INTEGER(count, params, idx);
  auto sorted = [&](i8 k) { return params[static_cast<std::size_t>(idx[static_cast<std::size_t>(k - 1)] - 1)]; };
  // Testing for steps of exactly 1 rejects gaps and duplicates alike: 5, 7 fails and so does 5, 5.
  // params and X are unchanged in that case.
  if (!consecutive(sorted)) {
    EHT_ADD_MESSAGE(eh, {.message = "the variance parameters entered into the VCM matrix must form a contiguous block",
                         .ecode = ehc_invalid_syntax});
    return;
  }
  std::vector<i8> p(params.size());
  fmatrix<wp> Y;
  REALLOCATE_REAL_WP_2D(eh, Y, {.new_rows = X.rows(), .new_columns = X.columns(), .fill = 0.0});
  if (eh.terminate) return;
  for (i8 k = 1; k <= count; ++k) {
    const i8 from = idx[static_cast<std::size_t>(k - 1)];
    p[static_cast<std::size_t>(k - 1)] = params[static_cast<std::size_t>(from - 1)];
    // Columns are copied into a second matrix, since writing them into X directly would overwrite
    // columns still to be read.
    for (i8 j = 1; j <= X.rows(); ++j) Y(j, k) = X(j, from);
  }
  params = std::move(p);
  X = std::move(Y);
}

void HANDLE_VCM(ERROR_HANDLER& eh, const COMMUNICATION& comm, JSON_CORE& json, JPTR job, fvector<wp>& GVCM,
                fvector<i8>& GSAME, i8 NGAMMA, fvector<wp>& GAMMAS, i8 FIRST_RANDOM_TERM, const STRING_ARRAY& labels) {
  MIV_ROUTINE(eh, "HANDLE_VCM");
  GVCM.release();
  // GSAME is marked while the entries are still being read. This copy allows those marks to be
  // undone when a later entry turns out to be wrong.
  const fvector<i8> links_before = GSAME;
  std::vector<i8> params;
  std::vector<std::string> terms;
  std::vector<std::vector<wp>> rows;
  bool built = false;

  // The work sits in a lambda so that each early return still reaches the steps after it:
  // restoring the links, supplying a default GVCM and reporting JSON errors.
  [&] {
    bool found = false;
    JPTR list = job != nullptr ? json.child_named(job, "vcm_values", found) : nullptr;
    // The list "vcm_values" takes precedence; "initial_values" is searched when it is not there.
    // Entries without a "vcm" array are skipped, so ordinary initial values can stand in the same
    // list.
    if (!found && job != nullptr) list = json.child_named(job, "initial_values", found);
    if (!found || list == nullptr) return;
    const i8 n = json.count(list);
    // Sized for the larger of the two ranges and one more, so that a parameter number can be used
    // as the index directly.
    std::vector<bool> given(static_cast<std::size_t>(std::max<i8>(NGAMMA, labels.SAT_SIZE()) + 1), false);
    i8 m = 0;
    auto info = [&](const std::string& text) { EHT_ADD_MESSAGE(eh, {.message = text, .etype = ETYPE_INFO}); };
    auto error = [&](const std::string& text) { EHT_ADD_MESSAGE(eh, {.message = text, .ecode = ehc_invalid_syntax}); };
    for (i8 e = 1; e <= n; ++e) {
      const JPTR entry = json.child_at(list, e);
      std::vector<wp> values;
      bool has_vcm = false;
      GET_VALUE_FROM_JPTR_REAL_WP_1D_BY_KEY(eh, json, entry, "vcm", values, {.found = &has_vcm});
      if (eh.terminate) return;
      if (!has_vcm || values.empty()) continue;
      std::string term;
      GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, entry, "term", term, {.if_missing = ""});
      bool has_id = false;
      i8 id = 0;
      GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, entry, "term_id", id, {.found = &has_id});
      if (eh.terminate) return;
      i8 p = 0;
      // An ID wins over a name when both are given; the name then serves for messages alone. Both
      // ways must end at a random parameter from FIRST_RANDOM_TERM to NGAMMA.
      if (has_id) {
        if (id < FIRST_RANDOM_TERM || id > NGAMMA) {
          info("invalid ID supplied for a VCM entry, value = " + INTEGER_I8B_TO_STRING(id) +
               ", supplied values must be in the range [" + INTEGER_I8B_TO_STRING(FIRST_RANDOM_TERM) + ", " +
               INTEGER_I8B_TO_STRING(NGAMMA) + "]");
          return;
        }
        p = id;
      } else if (is_blank(term)) {
        info("was expecting either a name or ID number in each of the VCM entries");
        return;
      } else {
        p = labels.SAT_FIND(term);
        if (p == 0 || p > NGAMMA) {  // a label past the parameters names none of them
          error("VCM constraint was supplied for the term " + trim(term) + ", but it is not in the model");
          return;
        }
        if (p < FIRST_RANDOM_TERM) {
          error("VCM constraint not permitted on variance parameter " + trim(term));
          return;
        }
      }
      const std::string as_named = is_blank(term) ? INTEGER_I8B_TO_STRING(p) : trim(term);
      if (given[static_cast<std::size_t>(p)]) {
        error("at least two sets of VCM information has been supplied for " + as_named);
        return;
      }
      given[static_cast<std::size_t>(p)] = true;
      const i8 k = static_cast<i8>(values.size());
      // The first entry fixes the number of columns of the model, and later entries must supply as
      // many values.
      if (params.empty()) {
        m = k;
      } else if (k != m) {
        info("the same number of values should be supplied for each of the VCM entries");
        if (!is_blank(term))
          EHT_ADD_MESSAGE(eh, {.message = INTEGER_I8B_TO_STRING(k) + " values supplied for " + trim(term) +
                                          ", expected " + INTEGER_I8B_TO_STRING(m) + " values",
                               .etype = ETYPE_CONTINUATION});
        return;
      }
      params.push_back(p);
      terms.push_back(as_named);
      rows.push_back(std::move(values));
      // A provisional mark with the first parameter read; it is rewritten after sorting, when the
      // lowest one names the block.
      if (p <= GSAME.ubound()) GSAME(p) = -params.front();
    }
    if (params.empty()) return;

    i8 count = static_cast<i8>(params.size());
    fmatrix<wp> X;
    REALLOCATE_REAL_WP_2D(eh, X, {.new_rows = m, .new_columns = count, .fill = 0.0});
    if (eh.terminate) return;
    for (i8 c = 1; c <= count; ++c)
      for (i8 j = 1; j <= m; ++j) X(j, c) = rows[static_cast<std::size_t>(c - 1)][static_cast<std::size_t>(j - 1)];
    // terms stays in the order of reading while params gets sorted. The old order is kept so that
    // a message can find the name that belongs to a parameter.
    std::vector<i8> before = params;
    SORT_VCM_ENTRIES(eh, count, params, X);
    if (eh.terminate) return;
    // The block is named by its first parameter in order, whichever entry came first.
    for (const i8 p : params)
      if (p <= GSAME.ubound()) GSAME(p) = -params.front();
    // A parameter that is zero or unset has no starting value to fit. The loop does not stop at
    // the first one, so all offenders are named.
    for (const i8 p : params) {
      const wp g = p <= GAMMAS.ubound() ? GAMMAS(p) : 0.0;
      if (g == 0.0 || g == GAMMA_UNSET) {
        const auto at = std::find(before.begin(), before.end(), p) - before.begin();
        error("VCM constraint not permitted on variance parameter " + terms[static_cast<std::size_t>(at)]);
      }
    }
    // Room for NGAMMA factors, one header, two blocks of count * m values and one closing cell.
    // Three parameters and two columns need 2 * 6 + 2 = 14 cells after the factors.
    DEFAULT_VCM_VECTOR(eh, NGAMMA, GSAME, GVCM, NGAMMA + 2 * count * m + 2);
    if (eh.terminate) return;
    // Set before the build because BUILD_VCM_VECTOR changes GSAME itself; from here on the old
    // links are no longer put back.
    built = true;
    i8 second = 0;
    // The two spans point into GVCM, so it must not be resized while the build runs. count and m
    // are passed by reference and may come back smaller.
    BUILD_VCM_VECTOR(eh, comm, count, X, params, GVCM.span().subspan(0, static_cast<std::size_t>(NGAMMA)), GSAME,
                     GAMMAS, second, m, GVCM.span().subspan(static_cast<std::size_t>(NGAMMA)));
  }();

  if (!built) {
    // Nothing was built: the parameters keep the links they had.
    if (links_before.allocated()) GSAME = links_before;
  }
  if (!GVCM.allocated()) {
    ERROR_HANDLER local;
    // DEFAULT_VCM_VECTOR returns before setting the factors when its handler already says
    // terminate. A local handler lets the default be completed after an error as well.
    DEFAULT_VCM_VECTOR(eh.terminate ? local : eh, NGAMMA, GSAME, GVCM, NGAMMA);
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

// ---------------------------------------------------------------------------

void BUILD_VCM_VECTOR(ERROR_HANDLER& eh, const COMMUNICATION& comm, i8& count, const fmatrix<wp>& X,
                      std::vector<i8>& params, std::span<wp> scale, fvector<i8>& GSAME, fvector<wp>& GAMMAS,
                      i8& second, i8& m, std::span<wp> rest) {
  MIV_ROUTINE(eh, "BUILD_VCM_VECTOR");
  // Cells that nothing is written to afterwards keep this value, among them the last one.
  std::fill(rest.begin(), rest.end(), VCM_FILLER);
  const i8 n = count * m;
  // X arrives with a column per parameter and is stored with a row per parameter. With m = 2, the
  // first value of parameter 3 goes to rest[5].
  for (i8 c = 1; c <= count; ++c)
    for (i8 j = 1; j <= m; ++j) rest[static_cast<std::size_t>(1 + (c - 1) * m + (j - 1))] = X(j, c);
  if (!L_CHECKM(eh, scale, rest.subspan(1, static_cast<std::size_t>(n)), GSAME, m, count, params, GAMMAS)) return;
  // Computed afresh because L_CHECKM may have removed rows and columns; the second block has to
  // follow the reduced matrix, not the original one.
  const i8 size = count * m;
  // Both dimensions share one cell: 3 parameters and 2 columns give 2003. When no columns are left
  // the value is the count alone.
  rest[0] = static_cast<wp>(count + 1000 * m);
  // The position of the second block in GVCM, counted from 1. With 10 gammas and size 6 it is 18,
  // which is rest[7].
  second = static_cast<i8>(scale.size()) + 1 + size + 1;
  // Printed before L_XXXXE runs, so the listing shows the gammas as they are before the fit.
  PRINT_VCM_MATRIX(comm, count, params, m, GSAME, rest, GAMMAS);
  const std::span<wp> block = rest.subspan(static_cast<std::size_t>(size + 1), static_cast<std::size_t>(size));
  i8 deficiency = 0;
  L_XXXXE(eh, rest.subspan(1, static_cast<std::size_t>(size)), block, m, count, GAMMAS, GSAME, deficiency);
  if (eh.terminate) return;
  if (deficiency > 0) {
    EHT_ADD_MESSAGE(eh, {.message = NOT_POSITIVE_DEFINITE, .etype = ETYPE_ERROR});
    return;
  }
  if (m <= 9 && comm.OUTPUT_TO_FILE && size > 0) {
    for (i8 k = 0; k < size; k += 6) {
      std::string line;
      for (i8 j = k; j < std::min(size, k + 6); ++j) line += format_text("(G12.5)", {block[static_cast<std::size_t>(j)]});
      UNIT_WRITE(UNIT_RESIDUAL_LISTING, line);
    }
  }
}

// Looks for columns that do no more than scale some parameters by a common value and turns them
// into links, which need no linear model. m and count, the matrix and the parameter list shrink
// accordingly. False means that the build must not go on.
bool L_CHECKM(ERROR_HANDLER& eh, std::span<wp> scale, std::span<wp> x, fvector<i8>& GSAME, i8& m, i8& count,
              std::vector<i8>& params, fvector<wp>& GAMMAS) {
  MIV_ROUTINE(eh, "L_CHECKM");
  auto X = [&](i8 r, i8 c) -> wp& { return x[static_cast<std::size_t>((r - 1) * m + (c - 1))]; };
  auto p = [&](i8 r) { return params[static_cast<std::size_t>(r - 1)]; };
  auto factor = [&](i8 q) -> wp& { return scale[static_cast<std::size_t>(q - 1)]; };
  std::vector<i8> work;
  // One allocation serves three lists: nonzero counts per row, a state per column, and the rows
  // gathered for one column.
  if (!try_allocate_elements(work, 2 * count + m)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = 2 * count + m});
    return false;
  }
  // A scaled group keeps gamma = X theta: with the base row b (the first row
  // of the group), every member is gamma(p_g) = factor(p_g) * gamma(p_b) with
  // factor(p_g) = X(g)/X(b), so the base's own factor is 1, as the fit reads
  // a link (the linked value is the factor times the base's value).
  if (m == 1) {
    wp big = 0.0;
    for (i8 r = 1; r <= count; ++r) big = std::max(big, std::abs(X(r, 1)));
    if (big == 0.0) {
      // A column of zeros ties the block to nothing: it cannot be scaled.
      EHT_ADD_MESSAGE(eh, {.message = NOT_POSITIVE_DEFINITE, .etype = ETYPE_ERROR});
      return false;
    }
    if (X(1, 1) == 0.0) {
      // The base would be held at 0 and could not carry the others.
      EHT_ADD_MESSAGE(eh, {.message = "the VCM value of the first parameter of a one-column block must not be 0",
                           .etype = ETYPE_ERROR});
      return false;
    }
    // Values 2, 4, 1 give the factors 1, 2 and 0.5; a base gamma of 3 then sets the others to 6
    // and 1.5. The base links to itself.
    const wp w = X(1, 1);
    for (i8 r = 1; r <= count; ++r) {
      factor(p(r)) = X(r, 1) / w;
      GSAME(p(r)) = p(1);
    }
    for (i8 r = 2; r <= count; ++r) GAMMAS(p(r)) = GAMMAS(p(1)) * factor(p(r));
    // No columns remain, so the caller writes no matrix and the fit returns at once.
    m = 0;
    return true;
  }
  const std::span<i8> nz(work.data(), static_cast<std::size_t>(count));
  const std::span<i8> state(work.data() + count, static_cast<std::size_t>(m));
  const std::span<i8> gathered(work.data() + count + m, static_cast<std::size_t>(count));
  auto NZ = [&](i8 r) -> i8& { return nz[static_cast<std::size_t>(r - 1)]; };
  auto STATE = [&](i8 c) -> i8& { return state[static_cast<std::size_t>(c - 1)]; };
  for (i8 r = 1; r <= count; ++r)
    for (i8 c = 1; c <= m; ++c)
      if (X(r, c) != 0.0) ++NZ(r);
  // State 2 is a column not yet looked at, 1 one that was looked at and stays, 0 one that became
  // links. Anything above 0 is kept.
  for (i8 c = 1; c <= m; ++c) STATE(c) = 2;
  for (i8 r = 1; r <= count; ++r) {
    if (NZ(r) != 1) continue;
    i8 c = 1;
    while (X(r, c) == 0.0) ++c;
    if (STATE(c) != 2) continue;
    STATE(c) = 1;
    bool earlier = false;
    // An earlier row with this as its sole column would already have changed the state. One found
    // here therefore uses other columns too, and the column cannot be separated from them.
    for (i8 g = 1; g < r; ++g) earlier = earlier || X(g, c) != 0.0;
    if (earlier) continue;
    i8 ng = 0;
    bool alone = true;
    for (i8 g = 1; g <= count; ++g)
      if (X(g, c) != 0.0) {
        gathered[static_cast<std::size_t>(ng++)] = g;
        // The column can leave the matrix only if the rows using it use no other column; otherwise
        // those rows would lose part of their equation.
        alone = alone && NZ(g) == 1;
      }
    if (!alone) continue;
    // A column used by a single parameter ties it to nothing, so the parameter becomes free.
    if (ng == 1) {
      GSAME(p(r)) = 0;
    } else {
      const wp w = X(r, c);  // the base row's value, not 0 (its only nonzero)
      for (i8 k = 0; k < ng; ++k) {
        const i8 g = gathered[static_cast<std::size_t>(k)];
        factor(p(g)) = X(g, c) / w;
        GSAME(p(g)) = p(r);
      }
      for (i8 k = 0; k < ng; ++k) {
        const i8 g = gathered[static_cast<std::size_t>(k)];
        // The base is left out because the other gammas are computed from it; its own value stays
        // as supplied.
        if (g != r) GAMMAS(p(g)) = GAMMAS(p(r)) * factor(p(g));
      }
    }
    // A count of 0 marks the converted rows as gone for the steps below and for
    // COMPACT_VCM_MATRIX.
    for (i8 k = 0; k < ng; ++k) NZ(gathered[static_cast<std::size_t>(k)]) = 0;
    STATE(c) = 0;
  }
  i8 kept = 0;
  for (i8 c = 1; c <= m; ++c)
    if (STATE(c) > 0) ++kept;
  if (kept == 0) {
    // Rows of zeros leave the block with the converted ones.
    for (i8 r = 1; r <= count; ++r)
      if (GSAME(p(r)) < 0) GSAME(p(r)) = 0;
    m = 0;
  } else if (kept < m) {
    COMPACT_VCM_MATRIX(x, m, kept, count, nz, state, params, GSAME);
  }
  return true;
}

// Closes up the matrix in place by dropping finished columns and rows without nonzeros, and
// shortens params to match. The links L_CHECKM gave to converted rows are positive or 0, so the
// test for a negative entry leaves them alone.
void COMPACT_VCM_MATRIX(std::span<wp> x, i8& m, i8 kept, i8& count, std::span<const i8> nz,
                        std::span<const i8> state, std::vector<i8>& params, fvector<i8>& GSAME) {
  std::vector<i8> columns;
  for (i8 c = 1; c <= m; ++c)
    if (state[static_cast<std::size_t>(c - 1)] != 0) columns.push_back(c);
  std::vector<i8> kept_params;
  std::size_t at = 0;
  for (i8 r = 1; r <= count; ++r) {
    const i8 p = params[static_cast<std::size_t>(r - 1)];
    if (nz[static_cast<std::size_t>(r - 1)] <= 0) {
      // A row of zeros leaves the block like a converted row.
      if (GSAME(p) < 0) GSAME(p) = 0;
      continue;
    }
    // Writing in place works because the target is never ahead of the source: with m = 3 and the
    // last two columns kept, row 2 is read from 4 and 5 and written to 2 and 3. m must keep its
    // old value until the loop ends.
    for (const i8 c : columns) x[at++] = x[static_cast<std::size_t>((r - 1) * m + (c - 1))];
    kept_params.push_back(p);
    // The block may have lost its first parameter, so it is renamed after the first one that
    // stays.
    GSAME(p) = -kept_params.front();
  }
  params = std::move(kept_params);
  count = static_cast<i8>(params.size());
  m = kept;
}

void L_XXXXE(ERROR_HANDLER& eh, std::span<const wp> x, std::span<wp> second, i8 m, i8 count, fvector<wp>& GAMMAS,
             const fvector<i8>& GSAME, i8& deficiency) {
  MIV_ROUTINE(eh, "L_XXXXE");
  deficiency = 0;
  if (m <= 0 || count <= 0) return;
  const i8 np = m * (m + 1) / 2;
  std::vector<wp> a, c, theta;
  std::vector<i8> q, rows, pivots;
  if (!try_allocate_elements(a, np) || !try_allocate_elements(c, m) || !try_allocate_elements(theta, m) ||
      !try_allocate_elements(rows, m) || !try_allocate_elements(pivots, m)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = count + 2 * m + np});
    return;
  }
  // The rows of X are matched to parameters by taking negative GSAME entries in ascending order.
  // This holds because the entries were sorted before; a different row order would fit the wrong
  // gammas.
  for (i8 j = 1; j <= GSAME.ubound() && static_cast<i8>(q.size()) < count; ++j)
    if (GSAME(j) < 0) q.push_back(j);
  auto X = [&](i8 r, i8 k) { return x[static_cast<std::size_t>((r - 1) * m + (k - 1))]; };
  auto gamma = [&](i8 r) {
    const i8 h = r <= static_cast<i8>(q.size()) ? q[static_cast<std::size_t>(r - 1)] : 0;
    return h >= 1 && h <= GAMMAS.ubound() ? GAMMAS(h) : 0.0;
  };
  // Access to the packed lower triangle from either side: (1, 2) and (2, 1) both reach the second
  // element.
  auto A = [&](i8 j, i8 k) -> wp& {
    if (k > j) std::swap(j, k);
    return a[static_cast<std::size_t>(j * (j - 1) / 2 + k - 1)];
  };
  for (i8 j = 1; j <= m; ++j) {
    for (i8 k = 1; k <= j; ++k) {
      wp s = 0.0;
      for (i8 r = 1; r <= count; ++r) s += X(r, j) * X(r, k);
      A(j, k) = s;
    }
    wp s = 0.0;
    for (i8 r = 1; r <= count; ++r) s += X(r, j) * gamma(r);
    c[static_cast<std::size_t>(j - 1)] = s;
  }
  wp logdet = 0.0;
  // dropped goes in as the requested mode and is read afterwards as a count. The matrix is
  // inverted in place, so from here on A gives elements of the inverse.
  i8 dropped = W7KSMI_INVERSE, rank = m, negative = 0;
  W7KSMI(eh, a, logdet, rows, pivots, dropped, m, rank, negative);
  if (eh.terminate) return;
  // Anything above 0 means that the columns of X are not independent enough for a unique theta,
  // which the caller reports.
  deficiency = std::abs(negative) + dropped;
  for (i8 r = 1; r <= count; ++r)
    for (i8 k = 1; k <= m; ++k) {
      wp s = 0.0;
      for (i8 j = 1; j <= m; ++j) s += X(r, j) * A(j, k);
      second[static_cast<std::size_t>((r - 1) * m + (k - 1))] = s;
    }
  for (i8 k = 1; k <= m; ++k) {
    wp s = 0.0;
    for (i8 j = 1; j <= m; ++j) s += A(k, j) * c[static_cast<std::size_t>(j - 1)];
    theta[static_cast<std::size_t>(k - 1)] = s;
  }
  for (i8 r = 1; r <= static_cast<i8>(q.size()); ++r) {
    const i8 h = q[static_cast<std::size_t>(r - 1)];
    if (h < 1 || h > GAMMAS.ubound()) continue;
    wp s = 0.0;
    for (i8 k = 1; k <= m; ++k) s += X(r, k) * theta[static_cast<std::size_t>(k - 1)];
    GAMMAS(h) = s;
  }
}

void PRINT_VCM_MATRIX(const COMMUNICATION& comm, i8 count, std::span<const i8> params, i8 m,
                      const fvector<i8>& GSAME, std::span<const wp> rest, const fvector<wp>& GAMMAS) {
  if (!comm.OUTPUT_TO_FILE) return;
  UNIT_WRITE(UNIT_RESIDUAL_LISTING,
             free_format_line({std::string_view("Gamma Constraint model matrix"), count, std::string_view(" x"), m}));
  if (params.empty()) return;
  const i8 q1 = params[0];
  auto field = [](wp v) { return format_text("(G12.5)", {v}); };
  for (i8 i = 1; i <= count; ++i) {
    const i8 h = params[static_cast<std::size_t>(i - 1)];
    // Rows that no longer belong to the block named by the first parameter are left out of the
    // listing.
    if (GSAME(h) != -q1) continue;
    const std::span<const wp> row = rest.subspan(static_cast<std::size_t>(1 + (i - 1) * m), static_cast<std::size_t>(m));
    std::string line = format_text("(I4)", {h}) + field(GAMMAS(h));
    if (m < 25) {
      i8 on_line = 1;
      for (const wp v : row) {
        if (on_line == 25) {
          UNIT_WRITE(UNIT_RESIDUAL_LISTING, line);
          line = std::string(4, ' ');
          on_line = 0;
        }
        line += field(v);
        ++on_line;
      }
      UNIT_WRITE(UNIT_RESIDUAL_LISTING, line);
      continue;
    }
    UNIT_WRITE(UNIT_RESIDUAL_LISTING, line);
    // For 25 or more columns the layout depends on how full the row is. With m = 30, 11 nonzeros
    // or more print all values; up to 10 print pairs of column number and value. Either way a line
    // ends after ten items.
    const i8 nonzero = static_cast<i8>(std::count_if(row.begin(), row.end(), [](wp v) { return v != 0.0; }));
    line.clear();
    i8 on_line = 0;
    for (i8 k = 1; k <= m; ++k) {
      const wp v = row[static_cast<std::size_t>(k - 1)];
      if (nonzero > m / 3) {
        line += field(v);
      } else if (v != 0.0) {
        line += format_text("(I5)", {k}) + field(v);
      } else {
        continue;
      }
      if (++on_line == 10) {
        UNIT_WRITE(UNIT_RESIDUAL_LISTING, line);
        line.clear();
        on_line = 0;
      }
    }
    if (on_line > 0) UNIT_WRITE(UNIT_RESIDUAL_LISTING, line);
  }
}

// ---------------------------------------------------------------------------

void HANDLE_VCC_CONSTRAINTS(ERROR_HANDLER& eh, const COMMUNICATION& /*comm*/, JSON_CORE& json, JPTR job,
                            i8& vcc_offset, VARIANCE_PARAMETER_STATE& s, const VCC_STATEMENT_READER& reader) {
  MIV_ROUTINE(eh, "HANDLE_VCC_CONSTRAINTS");
  // Reset here and then handed to each statement in turn, so that an offset changed by one is seen
  // by the next.
  vcc_offset = 0;
  const i8 n = job != nullptr ? json.count(job) : 0;
  bool first = true;
  for (i8 i = 1; i <= n; ++i) {
    const JPTR child = json.child_at(job, i);
    // A job may hold several members of this name, so the children are gone through by position; a
    // lookup by name would not serve for that.
    if (child == nullptr || json.name(child) != "vcc_constraint") continue;
    std::string text;
    json.get_string(child, text);
    if (json.failed()) break;
    text += std::string(20, ' ');
    // The hint about parameter numbers is given once, however many statements follow.
    if (first) {
      EHT_ADD_MESSAGE(eh, {.message = "for setting !VCC constraints, use the variance parameter numbers given in .tsv file",
                           .etype = ETYPE_NOTE});
      first = false;
    }
    i4 status = 0;
    // A reader supplied by the caller takes the place of AIVCC; an empty one tests false.
    if (reader)
      reader(eh, text, vcc_offset, s, status);
    else
      AIVCC(eh, text, vcc_offset, s, status);
    // The report itself does not terminate, but the test below ends the loop on any nonzero
    // status, so later statements are not read.
    if (status != 0)
      REPORT_JSON_ERROR(eh, {.msg = "issue reading vcc constraints", .etype = ETYPE_ERROR, .terminate = false,
                             .json = &json, .jptr = child, .jptr_is_value = true});
    if (eh.terminate || status != 0) break;
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

}  // namespace miv
