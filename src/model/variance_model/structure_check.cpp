// Holds STRUCTURECHECK (declared in model/variance_model/structure_check.hpp).

#include "model/variance_model/structure_check.hpp"

#include <algorithm>
#include <string>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "model/parameters/variance_structures.hpp"

namespace miv {

namespace {

// Checks a finished variance model against the design and repairs one case of it. STRUCTURECHECK
// first compares the residual section sizes with the design rows, then counts the variance
// parameters of the residual sections, then those of the structure chains that the terms link to.
// A chain without a variance gets one: insert_position picks the place, and insert_parameter opens
// it in the parameter tables and moves the stored positions. These steps change the caller's
// tables through the pointers of the argument struct, so terms checked later are read from the
// shifted tables.
std::string i0(i8 v) { return INTEGER_I8B_TO_STRING(v); }

// Inserts a variance parameter at position q for structure column `target`.
bool insert_parameter(ERROR_HANDLER& eh, STRUCTURECHECK_ARGS& a, i8 target, i8 q) {
  fmatrix<i8>& S = *a.STRUC;
  i8& n = *a.NGAMMA;
  // The reallocations come before the first shift, so a failed one returns false with the count
  // and the stored positions as they were. The count itself rises only after the shift, since the
  // loops below read the old one.
  REALLOCATE_INTEGER_I8B_1D(eh, *a.GKIND, {.new_size = n + 1, .keep = true, .exact = false, .fill = 0});
  if (eh.terminate) return false;
  REALLOCATE_REAL_WP_1D(eh, *a.GAMMAS, {.new_size = n + 1, .keep = true, .exact = false, .fill = 0.0});
  if (eh.terminate) return false;
  REALLOCATE_INTEGER_I8B_1D(eh, *a.GCODE, {.new_size = n + 1, .keep = true, .exact = false, .fill = 0});
  if (eh.terminate) return false;
  REALLOCATE_INTEGER_I8B_1D(eh, *a.GSAME, {.new_size = n + 2, .keep = true, .exact = false, .fill = 0});
  if (eh.terminate) return false;
  if (a.GVCM != nullptr && a.GVCM->allocated()) {
    const i8 len = a.GVCM->size();
    REALLOCATE_REAL_WP_1D(eh, *a.GVCM, {.new_size = len + 1, .keep = true, .fill = 0.0});
    if (eh.terminate) return false;
    fvector<wp>& v = *a.GVCM;
    for (i8 j = len; j >= q; --j) v(j + 1) = v(j);
    if (q <= len + 1) v(q) = 0.0;
  }
  // Runs from the top down, so that a value is copied before its place is overwritten. With 8
  // parameters and q = 6, positions 8, 7 and 6 go to 9, 8 and 7, and 6 is then filled with the new
  // gamma.
  for (i8 j = n; j >= q; --j) {
    (*a.GAMMAS)(j + 1) = (*a.GAMMAS)(j);
    (*a.GKIND)(j + 1) = (*a.GKIND)(j);
    (*a.GCODE)(j + 1) = (*a.GCODE)(j);
    (*a.GSAME)(j + 1) = (*a.GSAME)(j);
  }
  (*a.GAMMAS)(q) = SP_0_1;
  (*a.GKIND)(q) = PTYPE_GAMMA;
  (*a.GCODE)(q) = CONSTRAINT_P;
  (*a.GSAME)(q) = 0;
  n += 1;
  // Every position stored at or after q moves with the parameters.
  for (i8 c = 1; c <= std::min(a.NSTRUC, S.columns()); ++c)
    for (i8 row : {STRUC_FIRST, STRUC_COMMON_SCALE})
      if (S(row, c) >= q) S(row, c) += 1;
  if (a.NRSECT != nullptr && a.NRSECT->allocated())
    for (i8 i = 1; i <= std::min(a.NSECT, a.NRSECT->columns()); ++i)
      if ((*a.NRSECT)(2, i) >= q) (*a.NRSECT)(2, i) += 1;
  for (i8 j = 1; j <= n; ++j) {
    // A link is a position, and a negative entry is a position with its sign turned, so both move
    // away from zero: for q = 6, 7 becomes 8, -6 becomes -7, and 3 stays.
    i8& g = (*a.GSAME)(j);
    if (g >= q) g += 1;
    if (g < 0 && -g >= q) g -= 1;
  }
  if (a.FIRST_RANDOM_TERM != nullptr && *a.FIRST_RANDOM_TERM >= q) *a.FIRST_RANDOM_TERM += 1;
  // Set after the shift above, which would otherwise push the new position itself one place too
  // far. A structure that had parameters keeps its first position, because the new one lies behind
  // them.
  if (S(STRUC_NPARAM, target) == 0) S(STRUC_FIRST, target) = q;
  S(STRUC_NPARAM, target) += 1;
  S(STRUC_COMMON_SCALE, target) = q;
  a.added += 1;
  return true;
}

// Where the added parameter of `target` goes: after its own parameters, or,
// when it owns none, after every parameter placed before it.
i8 insert_position(const STRUCTURECHECK_ARGS& a, i8 target) {
  const fmatrix<i8>& S = *a.STRUC;
  // A structure with first position 5 and 3 parameters occupies 5 to 7, so the new one goes to 8
  // and the block stays contiguous.
  if (S(STRUC_NPARAM, target) > 0) return S(STRUC_FIRST, target) + S(STRUC_NPARAM, target);
  // Without own parameters the place follows the largest of the plain parameters, the section
  // scale positions and the ends of earlier columns: for 4, 5 and a column holding 6 and 7, the
  // result is 8.
  i8 last = a.NFACTP;
  if (a.NRSECT != nullptr && a.NRSECT->allocated())
    for (i8 i = 1; i <= std::min(a.NSECT, a.NRSECT->columns()); ++i) last = std::max(last, (*a.NRSECT)(2, i));
  for (i8 c = 1; c < target; ++c)
    if (S(STRUC_NPARAM, c) > 0) last = std::max(last, S(STRUC_FIRST, c) + S(STRUC_NPARAM, c) - 1);
  return last + 1;
}

}  // namespace

void STRUCTURECHECK(ERROR_HANDLER& eh, STRUCTURECHECK_ARGS& a) {
  MIV_ROUTINE(eh, "STRUCTURECHECK");
  fmatrix<i8>& S = *a.STRUC;
  const fmatrix<i8>& R = *a.NRSECT;
  const fixed_text_vector& F = *a.FACTOR;
  auto code = [&](i8 j) { return j >= 1 && j <= a.GCODE->ubound() ? (*a.GCODE)(j) : 0; };

  // 1. Section sizes.
  i8 total = 0;
  for (i8 i = 1; i <= a.NSECT; ++i) total += R(1, i);
  if (total > a.design_rows || a.design_rows < 0) {
    std::string text = "R structure for the model is invalid";
    if (a.missing_values < 0) text += ", probably due to an imbalance caused by the removal of missing values";
    EHT_ADD_MESSAGE(eh, {.message = text, .etype = ETYPE_ERROR, .terminate = true});
    EHT_ADD_MESSAGE(eh, {.message = "number of sections: " + i0(a.NSECT) + ", total size of sections: " + i0(total) +
                                    ", number of rows in design matrix: " + i0(a.design_rows),
                         .etype = ETYPE_CONTINUATION});
    return;
  }

  // 2. Scale parameters of the residual sections.
  for (i8 i = 1; i <= a.NSECT; ++i) {
    // With one trait the section scale counts as a variance unless its code is 4 or more. A scale
    // that counts plus two structures whose parameters are all correlations gives 1 and no
    // warning; a variance in one of them gives 2.
    i8 count = a.NVTRT == 1 && code(R(2, i)) < 4 ? 1 : 0;
    if (R(3, i) > 0) {
      for (i8 c = R(3, i); c < R(3, i) + a.NSPAT && c <= S.columns(); ++c) {
        if (S(STRUC_NPARAM, c) == 0) continue;
        const i8 k = S(STRUC_KIND, c);
        // A structure whose parameters are all correlations (those of a
        // SAR among the kinds from 8 on) carries no variance.
        const bool correlations_only = S(STRUC_NCORR, c) == S(STRUC_NPARAM, c);
        if (k <= 0 || (k <= 7 && !correlations_only) || (k >= 8 && !correlations_only && code(S(STRUC_FIRST, c)) <= 3))
          ++count;
      }
    }
    if (a.link == 1 && count != 1 && a.weights == 0) {
      EHT_ADD_MESSAGE(eh, {.message = "R structure for section " + i0(i) + " appears to have " + i0(count) +
                                      " variance scale parameters to estimate",
                           .etype = ETYPE_WARNING});
      EHT_ADD_MESSAGE(eh, {.message = "normally (only) one structure term includes a variance, maybe you should "
                                      "change the parameterisation",
                           .etype = ETYPE_CONTINUATION});
    }
  }

  // 3. G structures.
  i8 over = 0;  // the last over-parameterisation error
  for (i8 t = 1; t <= a.NFACTP; ++t) {
    const i8 link = (*a.STRLNK)(t);
    if (link < LINK_STRUCTURE_BASE) continue;
    // The link packs the chain as length times LINK_STRUCTURE_BASE plus first column: 2 *
    // LINK_STRUCTURE_BASE + 7 means columns 7 and 8. Smaller or negative links name no chain and
    // were skipped above.
    const i8 n = link / LINK_STRUCTURE_BASE, s = link % LINK_STRUCTURE_BASE;
    if (s < 1 || s + n - 1 > S.columns()) continue;
    i8 levels = 1, count = 0;
    for (i8 c = s; c <= s + n - 1; ++c) {
      levels *= S(STRUC_DIMENSION, c);
      const i8 np = S(STRUC_NPARAM, c), k = S(STRUC_KIND, c);
      if (np == 0) continue;
      if (S(STRUC_DIMENSION, c) == 1 && k != KIND_ID && k != KIND_US && np >= 2) {
        const i8 f = S(STRUC_COMPONENT, c);
        EHT_ADD_MESSAGE(eh, {.message = "Overparamaterized variance model: " + (f > 0 ? F(f) : std::string()),
                             .etype = ETYPE_ERROR});
        over = eh.n_messages;
      }
      if (k <= 0 || (k <= 6 && S(STRUC_NCORR, c) != np) || (k >= 7 && k != KIND_XFA)) ++count;
      if (k == KIND_XFA) {
        ++count;
        // m is the number of distinct elements of a symmetric p x p matrix. Dimension 6 with
        // option 2 gives p = 4 and m = 10; 12 parameters less 1 fixed by the 2 factors leave 11,
        // which draws the note, while one zero among the first 4 values lowers that to 10 and does
        // not.
        const i8 kf = S(STRUC_OPTION, c), p = S(STRUC_DIMENSION, c) - kf, m = p * (p + 1) / 2;
        i8 z = 0;
        for (i8 j = S(STRUC_FIRST, c); j < S(STRUC_FIRST, c) + p; ++j)
          if (j >= 1 && j <= a.GAMMAS->ubound() && (*a.GAMMAS)(j) == 0.0) ++z;
        const i8 fixed = kf * (kf - 1) / 2 + z;
        if (S(STRUC_TERM, c) > 0 && np - fixed > m) {
          EHT_ADD_MESSAGE(eh, {.message = "the XFA term in " + trim(F(S(STRUC_TERM, c))) +
                                          " appears to have more free parameters (" + i0(np) + "-" + i0(fixed) +
                                          ") than formally expected (" + i0(m) +
                                          "), ignoring any formal user constraints",
                               .etype = ETYPE_NOTE});
          EHT_ADD_MESSAGE(eh, {.message = "due to the use of a Levenberg type damping modification to avoid "
                                          "singularities, the FA parameters obtained will not be unique",
                               .etype = ETYPE_CONTINUATION});
          EHT_ADD_MESSAGE(eh, {.message = a.aipenalty != 0.0
                                              ? "set aipenalty to zero to avoid the Levenberg type damping modification"
                                              : "since an aipenalty of zero has been specified, parameter constraints "
                                                "must be applied to avoid AI singularities",
                               .etype = ETYPE_CONTINUATION});
        }
      }
    }
    const i8 l = s + n - 1;
    if (count > 1) {
      const i8 f = S(STRUC_TERM, l);
      EHT_ADD_MESSAGE(eh, {.message = f != 0 ? "G structure for " + trim(F(f)) + " has " + i0(count) +
                                                   " variance scale parameters to estimate"
                                             : "G structure for term with " + i0(levels) + " levels has " + i0(count) +
                                                   " variance scale parameters to estimate",
                           .etype = ETYPE_WARNING});
      EHT_ADD_MESSAGE(eh, {.message = "normally (only) one structure term includes a variance",
                           .etype = ETYPE_CONTINUATION});
    } else if (count == 0) {
      if (S(STRUC_COMPONENT, l) > 0)
        EHT_ADD_MESSAGE(eh, {.message = "adding Variance parameter for " + trim(F(S(STRUC_TERM, l))) + ";" +
                                        trim(F(S(STRUC_COMPONENT, l))),
                             .etype = ETYPE_WARNING});
      // The last column of the chain that owns parameters; the last column
      // when none does.
      i8 target = l;
      for (i8 c = l; c >= s; --c)
        if (S(STRUC_NPARAM, c) > 0) {
          target = c;
          break;
        }
      // Inserting changes parameter positions but no column numbers, so the links of the terms
      // still to come remain valid. The search above favours the last column with parameters, so a
      // chain of an identity and a correlation structure gets the variance beside the correlation.
      if (!insert_parameter(eh, a, target, insert_position(a, target))) return;
    }
  }
  if (over > 0 && !eh.terminate) {
    // Every over-parameterised column is named; then the preprocessing stops.
    eh.message(over).terminate = true;
    eh.terminate = true;
    eh.terminated_in = "STRUCTURECHECK";
    eh.terminate_etype = ETYPE_ERROR;
    eh.terminate_code = eh.message(over).ecode;
  }
}

}  // namespace miv
