// Holds FIND_GAMMA_BLOCK, ASSIGN_INITIAL_VALUE_ENTRIES.

#include "model/parameters/initial_value_entries.hpp"

#include <algorithm>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "model/parameters/variance_structures.hpp"
#include "job/vocabulary/name_lookup.hpp"

namespace miv {

// Matches each entry of the initial-values table to a structure and copies its values into the
// parameter vectors. ASSIGN_INITIAL_VALUE_ENTRIES resolves the entry's names to the term numbers B
// and K, and FIND_GAMMA_BLOCK turns these into a first parameter P, a structure S and an expected
// count E. The search skips structures whose match row is -2, the mark set once an entry has used
// them, so the order of the entries matters. It can also append a structure and a parameter,
// raising nstruc and ngamma through the shared references.
void FIND_GAMMA_BLOCK(ERROR_HANDLER& eh, i8 B, i8 K, const INITIAL_VALUE_ENTRY_ARGS& a, i8& P, i8& S, i8& E) {
  fmatrix<i8>& st = a.struc;
  P = 0;
  S = 0;
  E = 0;
  for (i8 c = 1; c <= a.nstruc; ++c) {
    if (st(STRUC_COMPONENT, c) == K && st(STRUC_TERM, c) == B && st(STRUC_MATCH, c) != -2) {
      S = c;
      P = st(STRUC_FIRST, c);
      break;
    }
  }
  if (P == 0 && K == B) {
    i8 i = 0;
    for (i8 j = 1; j <= a.nplain; ++j)
      if (a.plain_terms(j) == B) {
        i = j;
        break;
      }
    if (i > 0) {
      const i8 n = a.ngamma + 1;
      // The storage grows before nstruc and ngamma are raised, so a failed allocation leaves both
      // counts at their old values.
      REALLOCATE_INTEGER_I8B_2D(eh, st, {.new_rows = STRUC_ROWS, .new_columns = a.nstruc + 1, .keep = true, .fill = 0});
      if (eh.terminate) return;
      REALLOCATE_REAL_WP_1D(eh, a.gammas, {.new_size = n, .keep = true, .exact = false, .fill = 0.0});
      if (eh.terminate) return;
      for (fvector<i8>* v : {&a.codes, &a.types})
        REALLOCATE_INTEGER_I8B_1D(eh, *v, {.new_size = n, .keep = true, .exact = false, .fill = 0});
      for (fvector<i8>* v : {&a.groups, &a.further})
        REALLOCATE_INTEGER_I8B_1D(eh, *v, {.new_size = n + 1, .keep = true, .exact = false, .fill = 0});
      if (eh.terminate) return;
      a.nstruc += 1;
      a.ngamma = n;
      const i8 s = a.nstruc;
      for (i8 r = 1; r <= STRUC_ROWS; ++r) st(r, s) = 0;
      st(STRUC_DIMENSION, s) = a.flevel(B);
      st(STRUC_NPARAM, s) = 1;
      st(STRUC_FIRST, s) = n;
      st(STRUC_TERM, s) = B;
      st(STRUC_COMPONENT, s) = B;
      // The value and code move to the new last slot while slot i stays in place, so the numbering
      // of the plain parameters does not shift. With ngamma 5 and i = 2, parameter 6 takes over
      // gammas(2), and link(2) points to the new structure.
      a.gammas(n) = a.gammas(i);
      a.gammas(i) = GAMMA_UNSET;
      a.codes(n) = a.codes(i);
      a.types(n) = PTYPE_VARIANCE;
      a.further(n) = 0;
      a.link(i) = s + LINK_STRUCTURE_BASE;
      P = n;
      S = s;
    }
  } else if (P == 0 && K != B && a.flevel(K) == a.flevel(B)) {
    // Only P is set here; S and E stay 0, so the caller does not treat this as a structure and
    // ends with its "unable to find" message.
    for (i8 j = 1; j <= a.nplain; ++j)
      if (a.plain_terms(j) == B && a.gammas(j) != 0.0) {
        P = j;
        break;
      }
  }
  E = S >= 1 ? st(STRUC_NPARAM, S) : 0;
}

void ASSIGN_INITIAL_VALUE_ENTRIES(ERROR_HANDLER& eh, const INITIAL_VALUE_ENTRY_ARGS& a) {
  const i8 count = a.table.IT_COUNT();
  // One slot per entry, starting at 0; an entry not reached because of an error keeps 0.
  a.structures.assign(static_cast<std::size_t>(count), 0);
  a.labels.SAT_RESET();
  a.labels.SAT_RESIZE(eh, count);
  if (eh.terminate) return;
  const std::span<const std::string> names(a.factor.vec());
  auto fail = [&](const std::string& text, i8 etype = ETYPE_ERROR) {
    EHT_ADD_MESSAGE(eh, {.message = text, .etype = etype, .ecode = ehc_invalid_syntax, .terminate = true});
  };
  for (i8 t = 1; t <= count; ++t) {
    const IVALUE_DATA& entry = a.table.ENTRIES[static_cast<std::size_t>(t - 1)];
    const std::string term = trim(entry.TERM_NAME), part = trim(entry.PARTIAL_TERM_NAME);
    const i8 B = FIND_NAME_IN_LIST(a.factor.size(), names, term);
    if (B == 0) {
      fail("attempting to set initial values for " + term + " which is not in the model");
      return;
    }
    i8 K = B;
    if (!text_eq(part, term)) {
      K = FIND_NAME_IN_LIST(a.factor.size(), names, part);
      if (K == 0) {
        fail("cant find ID for partial term (" + part + ") - something went wrong when saving initial values",
             ETYPE_INTERNAL);
        return;
      }
    }
    const bool component = K != B;
    const std::string label = component ? part + " in " + term : term;
    i8 P = 0, S = 0, E = 0;
    FIND_GAMMA_BLOCK(eh, B, K, a, P, S, E);
    if (eh.terminate) return;
    // A component resolved to its term's plain parameter has no structure
    // of its own to take the qualifiers.
    if (P > 0 && S >= 1) {
      // The form's own settings lead; the supplied values follow them.
      const i8 lead = std::min(static_cast<i8>(entry.FORM_VALUES.size()), E);
      // The cap at E keeps the form's settings inside the block. With E = 3 and one form value,
      // lead is 1: that value goes to P and two supplied values go to P + 1 and P + 2.
      for (i8 k = 0; k < lead; ++k) {
        a.gammas(P + k) = entry.FORM_VALUES[static_cast<std::size_t>(k)];
        a.codes(P + k) = entry.FORM_CODES[static_cast<std::size_t>(k)];
      }
      const i8 n = static_cast<i8>(entry.VALUES.size());
      // An entry without supplied values is accepted and leaves the rest of the block as it was.
      if (n > 0 && n != E - lead) {
        fail("unexpected number of initial values supplied for " + label + ", number expected = " +
             INTEGER_I8B_TO_STRING(E - lead) + ", number supplied = " + INTEGER_I8B_TO_STRING(n));
        return;
      }
      for (i8 k = 0; k < n; ++k) a.gammas(P + lead + k) = entry.VALUES[static_cast<std::size_t>(k)];
      if (a.struc(STRUC_MATCH, S) == 0) a.struc(STRUC_MATCH, S) = -2;
      a.structures[static_cast<std::size_t>(t - 1)] = S;
      a.labels.SAT_ADD_STRING(eh, label, nullptr, t);
      continue;
    }
    if (!component) {
      fail("no structure vector set up for " + term + ", cannot apply variance structure qualifiers");
      const std::string& units = a.comm.VARIABLE_NAME_UNITS;
      // The empty test is needed because find with an empty string matches at position 0, which
      // would add the hint to every such error.
      if (!units.empty() && term.find(units) != std::string::npos) {
        EHT_ADD_MESSAGE(eh, {.message = "If you are attempting to fit a residual using " + units +
                                        ", try using the sigma parameterization",
                             .etype = ETYPE_CONTINUATION});
        if (!a.comm.SA_LIKE)
          EHT_ADD_MESSAGE(eh, {.message = "by setting varscale to 1.0", .etype = ETYPE_CONTINUATION});
      }
    } else {
      fail("unable to find which block of gamma values are associated with " + label);
    }
    return;
  }
}

}  // namespace miv
