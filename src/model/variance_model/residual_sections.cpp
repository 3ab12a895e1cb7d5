// Holds NEW_GETRCOV, SET_RESIDUAL_SECTIONS (declared in model/variance_model/residual_sections.hpp).

#include "model/variance_model/residual_sections.hpp"

#include <string>
#include <utility>

#include "core/base/ftext.hpp"
#include "job/terms/model_formula_terms.hpp"
#include "job/vocabulary/term_kinds.hpp"

namespace miv {

// Turns the "residual" formula of a model node into the residual term list and the settings
// derived from it. NEW_GETRCOV clears the results, parses the formula and hands the terms with
// their link groups to SET_RESIDUAL_SECTIONS, which settles the variance scale, the way and the
// section order before it checks the terms. The order matters: the way is read from the first term
// after sorting, and the checks depend on that way. Results go into r, while varscale and mv_term
// are changed in place for the caller.
void NEW_GETRCOV(ERROR_HANDLER& eh, const COMMUNICATION& comm, JSON_CORE& json, JPTR model, RESIDUAL_SECTIONS& r,
                 i8 nrecords, MODEL_TERM_CONTEXT& c, i8 NTRT, i8& varscale, i8& mv_term) {
  MIV_ROUTINE(eh, "NEW_GETRCOV");
  r.NSECT = 0;
  r.NSPAT = 0;
  r.RESIDUAL_GIVEN = false;
  bool found = false;
  JPTR residual = model != nullptr ? json.child_named(model, "residual", found) : nullptr;
  if (!found || residual == nullptr) {
    // Without a formula the list is still given an allocation of size 0; a list that is already
    // allocated is left as it stands.
    if (!r.list.allocated()) REALLOCATE_INTEGER_I8B_1D(eh, r.list, {.new_size = 0});
    return;
  }
  r.RESIDUAL_GIVEN = true;
  i8 m = 0;
  fvector<i8> neword, groups;
  MODEL_TERM_LISTS lists{m, neword, groups, nullptr};
  PARSE_MODEL_FORMULA_FROM_JPTR(eh, comm, json, residual, c, lists);
  if (eh.terminate) return;
  // Only the first m entries of each vector are taken, since m is the count of parsed terms.
  std::vector<i8> terms(neword.vec().begin(), neword.vec().begin() + m);
  std::vector<i8> links(groups.vec().begin(), groups.vec().begin() + m);
  SET_RESIDUAL_SECTIONS(eh, comm, std::move(terms), std::move(links), r, nrecords, c.factors, NTRT, varscale,
                        mv_term);
}

// Takes terms and links by value because sorting rearranges both. NSPAT is set here only when
// there is at least one term, so an empty formula keeps the 0 that NEW_GETRCOV stored.
void SET_RESIDUAL_SECTIONS(ERROR_HANDLER& eh, const COMMUNICATION& comm, std::vector<i8> terms,
                           std::vector<i8> links, RESIDUAL_SECTIONS& r, i8 nrecords, const FACTOR_TABLES& f, i8 NTRT,
                           i8& varscale, i8& mv_term) {
  MIV_ROUTINE(eh, "NEW_GETRCOV");
  const i8 m = static_cast<i8>(terms.size());
  // Terms without a link group get 0, which counts as not linked.
  links.resize(terms.size(), 0);
  REALLOCATE_INTEGER_I8B_1D(eh, r.list, {.new_size = m + 2, .fill = 0});
  if (eh.terminate) return;
  // Element 1 stays 1 until all checks have passed, so after a rejected term the block is not
  // marked as in use and NSECT is not set.
  r.list(1) = 1;
  r.list(2) = m;
  // Guards every table the lambdas below index; a factor number outside any of them reads as kind
  // 0 with 0 levels.
  const auto valid = [&](i8 k) {
    return k >= 1 && k <= f.NFACT && k <= f.FLEVEL.size() && k <= f.NLEV.size() && k <= f.INTER.columns();
  };
  const auto kind = [&](i8 k) { return valid(k) ? f.INTER(1, k) : 0; };
  const auto nlev = [&](i8 k) { return valid(k) ? f.NLEV(k) : 0; };
  const auto stored_name = [&](i8 k) { return k >= 1 && k <= f.FACTOR.size() ? f.FACTOR(k) : std::string(); };
  // An interaction a.b taking no data columns: its first component, else 0.
  const auto first_component = [&](i8 k) {
    return valid(k) && nlev(k) == 0 && f.INTER(1, k) > 0 && f.INTER(2, k) > 0 ? f.INTER(1, k) : 0;
  };
  const auto picks = [&](i8 k) {
    const i8 a = first_component(k);
    return a > 0 && kind(a) == TERM_KIND_SAT;
  };

  if (m >= 1) {
    const i8 t = terms[0];
    // 4. The variance scale.
    const std::string name = trim(stored_name(t));
    // V and H serve only as tests for presence: findex gives a position, or 0 when the text is
    // absent, so the sum in H is positive as soon as one of its forms occurs.
    const i8 V = static_cast<i8>(findex(name, "v("));
    const i8 H = static_cast<i8>(findex(name, "h(") + findex(name, "us(") + findex(name, "diag("));
    if (m == 1) {
      if (V > 0 && varscale <= 0) {
        EHT_ADD_MESSAGE(eh, {.message = std::string("specify Sigma parameterization via the options") +
                                        (comm.SA_LIKE ? "" : ", by setting varscale to 1.0"),
                             .etype = ETYPE_NOTICE});
      } else if (H > 0 && varscale == -1) {
        EHT_ADD_MESSAGE(eh, {.message = "gamma scale cannot be used when there are multiple error variances",
                             .etype = ETYPE_NOTICE});
        varscale = 1;
      }
    } else if (V + H > 0) {
      // With several terms the scale is set without a notice; the single-term branch above changes
      // it only from -1.
      varscale = 1;
    }
    // 5. Ways and the order of the sections.
    r.NSPAT = 2;
    if (nlev(t) > 0 && NTRT == 1) r.NSPAT = 1;
    if (kind(t) < 0) {
      if (NTRT == 1) r.NSPAT = 1;
    } else if (picks(t)) {
      if (m >= 2) {
        bool ordered = false;
        // Exchange sort on INTER(4) of the first components. A swap restarts the scan, so levels
        // 3, 1, 2 become 1, 3, 2, then 1, 2, 3, and a last pass finds nothing to do. Equal levels
        // are not swapped, which lets the loop end.
        while (!ordered) {
          ordered = true;
          for (i8 k = 0; k + 1 < m; ++k) {
            const i8 prev = first_component(terms[static_cast<std::size_t>(k)]);
            const i8 next_term = terms[static_cast<std::size_t>(k + 1)];
            // Sections can be compared only if both pick a level of the same INTER(3). On failure
            // the break leaves ordered true, so sorting stops and the terms keep the order reached
            // so far.
            if (!picks(next_term) || prev == 0 || f.INTER(3, first_component(next_term)) != f.INTER(3, prev)) {
              EHT_ADD_MESSAGE(eh, {.message = "failed to verify order of sections", .etype = ETYPE_NOTICE});
              break;
            }
            if (f.INTER(4, prev) > f.INTER(4, first_component(next_term))) {
              std::swap(terms[static_cast<std::size_t>(k)], terms[static_cast<std::size_t>(k + 1)]);
              // The link group must move with its term, because the negation at the end pairs them
              // by position.
              std::swap(links[static_cast<std::size_t>(k)], links[static_cast<std::size_t>(k + 1)]);
              ordered = false;
              break;
            }
          }
        }
      }
      // Reads terms[0] again instead of t, as the sort may have put another section first.
      const i8 b = f.INTER(2, terms[0]);
      if (kind(b) < 0) r.NSPAT = 1;
    }
  }
  for (i8 k = 1; k <= m; ++k) r.list(k + 2) = terms[static_cast<std::size_t>(k - 1)];

  // 6. Every residual term against the way.
  const i8 W = r.NSPAT;
  bool failed = false;
  for (const i8 k : terms) {
    if (W == 1 && (kind(k) == TERM_KIND_UNI || kind(k) == TERM_KIND_STRUCTURE)) continue;
    if (nlev(k) >= 1 && valid(k) && f.FLEVEL(k) == nrecords) continue;
    // With more than one trait, terms that failed the two tests above are accepted without further
    // checks.
    if (NTRT > 1) continue;
    // A term with data columns must span exactly nrecords levels; one that does was accepted
    // above.
    if (nlev(k) > 0) {
      EHT_ADD_MESSAGE(eh, {.message = "unacceptable residual term: " + stored_name(k), .etype = ETYPE_ERROR,
                           .ecode = ehc_invalid_input, .terminate = true});
      failed = true;
      continue;
    }
    bool fits = false;
    if (kind(k) >= 0) {
      const i8 a = first_component(k);
      if (a > 0 && kind(a) == TERM_KIND_SAT) {
        const i8 b = f.INTER(2, k);
        // For a section term the second component decides: a one-way model needs one of the two
        // listed kinds, a two-way model a component without data columns.
        fits = (W == 1 && (kind(b) == TERM_KIND_UNI || kind(b) == TERM_KIND_STRUCTURE)) || (W == 2 && nlev(b) == 0);
      } else {
        fits = W == 2;
      }
    }
    if (!fits) {
      EHT_ADD_MESSAGE(eh, {.message = "you may not mix 1-way and 2-way R structures: " + trim(stored_name(k)) +
                                      " is not permitted",
                           .etype = ETYPE_ERROR, .ecode = ehc_invalid_input, .terminate = true});
      failed = true;
    }
  }
  if (failed) return;

  // 7.
  for (i8 k = 1; k <= m; ++k)
    if (links[static_cast<std::size_t>(k - 1)] > 0) r.list(k + 2) = -r.list(k + 2);
  // Marks the block as complete. Terms 7 and 9 with the second one linked give the list 4, 2, 7,
  // -9.
  r.list(1) = m + 2;
  r.NSECT = m;
  if (m > 0 && mv_term == 0) mv_term = -1;
}

}  // namespace miv
