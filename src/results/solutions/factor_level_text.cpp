// The text of one level of a classifying factor: FACTOR_LEVEL_TEXT

#include "results/solutions/factor_level_text.hpp"

#include <cmath>
#include <cstdio>

#include "core/base/ftext.hpp"
#include "data/identifiers/unpack_identifier.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

namespace {

// n right-aligned in 12 characters, then 8 blanks.
std::string number_text(i8 n) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%12lld", static_cast<long long>(n));
  std::string s(buffer);
  // A number of more than 12 characters, such as 1234567890123, becomes 12 asterisks as in a
  // Fortran I12 field, which keeps the columns aligned.
  if (s.size() > 12) s = std::string(12, '*');
  return s + std::string(8, ' ');
}

std::string fitted(std::string s, i8 length) {
  // Resizing both cuts and pads; a negative length gives an empty text.
  s.resize(static_cast<std::size_t>(std::max<i8>(length, 0)), ' ');
  return s;
}

}  // namespace

std::string FACTOR_LEVEL_TEXT(i8 f, i8 n, const FACTOR_LEVEL_TABLES& t, i8 length) {
  const i8 p = t.inter(3, f);
  // A field outside the list gets coding 0, which selects neither a label set nor an identifier
  // and so ends as the plain number.
  const i8 c = p >= 0 && p < static_cast<i8>(t.codings.size()) ? t.codings[static_cast<std::size_t>(p)] : 0;
  i8 v = n, kind = 0;
  if (c >= 1 && c <= t.label_sets.columns()) {
    const i8 offset = t.label_sets(3, c);
    if (offset >= 0) {
      // Level 3 with recode offset 10 takes entry 13 of the list, held at [12].
      const i8 k = n + offset;
      if (k >= 1 && k <= static_cast<i8>(t.recode.size())) v = t.recode[static_cast<std::size_t>(k - 1)];
    }
    kind = t.label_sets(5, c);
  }
  const i8 code = t.inter(1, f), reference = t.inter(2, f);
  if (code == -33 && t.known != nullptr && t.links != nullptr && t.known->size() >= 1 && reference >= 1 &&
      reference <= t.links->columns()) {
    const i8 count = (*t.links)(2, reference);
    const fvector<i8>& ids = t.known->entry(1).LAINV;
    for (i8 k = 1; k <= std::min(count, ids.size()); ++k) {
      // The search compares with v and then overwrites it, so it has to stop at the first match;
      // without a match v stays as it was.
      if (ids(ids.lbound() + k - 1) == v) {
        v = k;
        break;
      }
    }
  } else if (code == -27 && t.known != nullptr && reference >= 1 && reference <= t.known->size()) {
    const fvector<wp>& values = t.known->entry(reference).AINV;
    // The stored value replaces the level number: 7.0 at position v makes v = 7.
    if (v >= 1 && v <= values.size()) v = std::llround(values(values.lbound() + v - 1));
  }

  if (kind == 1) {
    const i8 at = v + t.label_sets(1, c);
    std::string label = at >= 1 && at <= static_cast<i8>(t.labels.size()) ? t.labels[static_cast<std::size_t>(at - 1)]
                                                                          : std::string();
    // Uses n, the level asked for, rather than the recoded v, so that levels without a name stay
    // distinct.
    if (text_eq(label, "NA") || text_eq(label, "NA1NA")) label = "Level_" + std::to_string(n);
    return fitted(label, length);
  }
  if (kind == 2) {
    const fvector<i8>* list =
        c >= 1 && c <= static_cast<i8>(t.level_lists.size()) ? &t.level_lists[static_cast<std::size_t>(c - 1)] : nullptr;
    // A position outside the list, or a set without one, shows as 0 here, not as the level number.
    const i8 value = list != nullptr && list->allocated() && v >= list->lbound() && v <= list->ubound() ? (*list)(v) : 0;
    return fitted(number_text(value), length);
  }
  if (c == -1) {
    i8 used = 0;
    // Takes the recoded and mapped level, so v must be final before this point.
    const auto id = UNPACK_IDENTIFIER(t.identifiers, v, t.identifier_mode, t.identifier_count, used);
    return fitted(std::string(id.significant()), length);
  }
  return fitted(number_text(v), length);
}

}  // namespace miv
