// The data summary's factor entries read with their data: the final number
// of levels from the declaration and the column, the labels of extended
// factor-analytic terms, and the checks of groupings, mappings and
// relationship matrices against the data.
// Holds AIDSUM_CONTRAST_FACTOR, AIDSUM_FACTOR_KINDS, AIDSUM_DECLARED_LEVELS.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "data/summary/summary_pass.hpp"
#include "data/identifiers/factor_labels.hpp"
#include "job/vocabulary/term_uses_function.hpp"

namespace miv {

namespace {

std::string i0(i8 v) { return INTEGER_I8B_TO_STRING(v); }

// Messages marked as bounded are given only for entries below their bound.
bool below_bound(const AIDSUM_PASS& p, i8 j) {
  return j >= 1 && j <= p.a.message_bound.size() && j < p.a.message_bound(j);
}

void message(AIDSUM_PASS& p, std::string text, i8 etype) {
  EHT_ADD_MESSAGE(p.eh, {.message = std::move(text), .etype = etype});
}

void ending_error(AIDSUM_PASS& p, std::string text) {
  EHT_ADD_MESSAGE(p.eh, {.message = std::move(text), .etype = ETYPE_ERROR, .terminate = true});
}

// Column c of entry j: r its largest non-zero value rounded, M truncated.
struct COLUMN_LEVELS {
  i8 c, r, M;
};
// A value as a reader writes it (1e+300, 123456), for a message.
std::string plain_number(wp v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

COLUMN_LEVELS column_levels(const AIDSUM_PASS& p, i8 j) {
  const i8 c = p.a.INTER(3, j) + 1;
  return {c, aidsum_round(p.stat(3, c)), aidsum_trunc(p.stat(3, c))};
}

// Labels "Factor_1", "Factor_2", ... (or codes -1, -2, ... of an
// integer-coded factor) until the label factor of column c has as many
// labels as the xfa term j has levels.
void extend_labels(AIDSUM_PASS& p, i8 j, i8 c) {
  const AIDSUM_ARGS& a = p.a;
  const i8 g = p.label_code(c);
  const i8 t = FACTOR_LABEL_TABLE_INDEX(a.FLLCODE, c);
  if (t < 1 || t > a.FLLKEY.columns()) return;
  // t is g itself for a positive code.
  if (g > 0 && g < a.FCTRLL.size()) {
    for (i8 n = 1; a.FLEVEL(j) > a.FLLKEY(2, t); ++n) {
      if (a.FLLKEY(5, t) == 2) {
        // A failed growth stays on the handler; the count still advances.
        RCT_SET_VALUE(a.level_values[static_cast<std::size_t>(t - 1)], p.eh, -n, a.FLLKEY(2, t), true);
      } else {
        NEWALPHA(p.eh, "Factor_" + i0(n), a.FLLKEY, c, a.FCTRLL, a.NFCTRLL, a.FLLCODE);
        if (p.eh.terminate) return;
      }
    }
  } else if (g >= -1999 && g <= -1000) {
    for (i8 n = 1; a.FLEVEL(j) > a.FLLKEY(2, t); ++n) {
      NEWALPHA(p.eh, "Factor_" + i0(n), a.FLLKEY, c, a.FCTRLL, a.NFCTRLL, a.FLLCODE);
      if (p.eh.terminate) return;
    }
  }
}

// Row 3 of column n of the special-term table, or nothing for a number
// that names no column.
bool mapping_keys(const AIDSUM_PASS& p, i8 n, i8& keys) {
  if (n < 1 || n > p.a.special_count || n > p.a.special_terms.columns()) return false;
  keys = p.a.special_terms(3, n);
  return true;
}

// A mapping (column INTER(2, j) of the special-term table) must hold the
// largest code of the column; then the entry's line.
void mapping_lines(AIDSUM_PASS& p, i8 j, i8 c, i8 M, std::string_view kind) {
  i8 keys = 0;
  if (mapping_keys(p, p.a.INTER(2, j), keys) && p.stat(3, c) > static_cast<wp>(keys))
    message(p, "fewer levels in " + std::string(kind) + " mapping list [" + i0(keys) + "] than required [" + i0(M) + "]",
            ETYPE_WARNING);
  p.line(p.F, {j, p.name(j), p.a.FLEVEL(j), p.missing(c)});
}

// The order of the known matrix of a relationship-matrix term whose matrix
// number is n: the matrix of component n + 1, the one its structure kind
// -(n + 1) names in the fit; 0 when that component holds none.
i8 known_order(const AIDSUM_PASS& p, i8 n) {
  const AINV_MTXS& known = p.a.known;
  const i8 component = n + 1;
  if (component < 1 || component > known.NAINV || component > static_cast<i8>(known.AINV_IDS.size())) return 0;
  i8 target = 0;
  AMTXS_RESOLVE_ID(known, known.ainv_id(component), target);
  return target > 0 ? known.entry(target).nrow : 0;
}

// A family mapping without a family file takes the dominance matrix of the
// pedigree: the third relationship-inverse id.
void family_from_dominance(AIDSUM_PASS& p, i8 j) {
  const AIDSUM_ARGS& a = p.a;
  i8 target = 0;
  if (a.known.NAINV >= 3 && static_cast<i8>(a.known.AINV_IDS.size()) >= 3)
    AMTXS_RESOLVE_ID(a.known, a.known.ainv_id(3), target);
  const AINV_MTX* m = target > 0 ? &a.known.entry(target) : nullptr;
  if (m == nullptr || m->storage != storage_dense || m->AINV.size() < 1 || m->LAINV.size() < 1 ||
      m->LAINV(m->LAINV.lbound()) != a.pedigree_size) {
    const std::string name = p.trimmed(j);
    ending_error(p, name + " MUST be predefined using a FAMILY " + name +
                        " <filename>  statement, or using DOM 2 on a pedigree");
    return;
  }
  const i8 n = a.special_count + 1;
  REALLOCATE_INTEGER_I8B_2D(p.eh, a.special_terms, {.new_rows = 3, .new_columns = n, .keep = true, .fill = 0});
  if (p.eh.terminate) return;
  a.special_count = n;
  a.special_terms(1, n) = 1;
  a.special_terms(2, n) = a.pedigree_size + 1;
  a.special_terms(3, n) = a.pedigree_size;
  a.INTER(2, j) = n;
  a.INTER(4, j) = p.last_set_up_levels;
  a.FLEVEL(j) = m->nrow;
}

}  // namespace

void AIDSUM_CONTRAST_FACTOR(AIDSUM_PASS& p, i8 j) {
  const AIDSUM_ARGS& a = p.a;
  const auto [c, r, M] = column_levels(p, j);
  if (c == 0) {
    p.f_short(j);
    return;
  }
  if (a.FLEVEL(j) == 1 && r > 2) a.FLEVEL(j) = r - 1;
  if (a.FLEVEL(j) + 1 != r) {
    if (below_bound(p, j)) message(p, "fixed levels for factor " + p.trimmed(j), ETYPE_NOTICE);
    a.FLEVEL(j) = r - 1;
  }
  if (p.label_code(c) < -1000) {
    ending_error(p, "trbase is an unexpected value trying to set up " + p.trimmed(j));
    return;
  }
  p.f_full(j, c);
}

void AIDSUM_FACTOR_KINDS(AIDSUM_PASS& p, i8 j) {
  const AIDSUM_ARGS& a = p.a;
  const auto [c, r, M] = column_levels(p, j);
  const i8 kind = a.INTER(1, j);
  switch (kind) {
    case -40: {
      const i8 b = a.INTER(3, j);
      a.FLEVEL(j) = p.levels(b) + (a.INTER(2, j) == 31 ? std::max<i8>(1, a.INTER(4, j)) : 0);
      p.f_short(j);
      return;
    }
    case -37:
      p.line(p.S, {j, p.name(j), a.FLEVEL(j), std::string_view("GROUPed factor")});
      if (a.INTER(4, j) != r)
        message(p, "number of new codes (" + i0(a.INTER(4, j)) + ") for " + p.trimmed(j) +
                       " does not match levels in base factor (" + i0(r) + ")",
                ETYPE_NOTICE);
      return;
    case -35:
      mapping_lines(p, j, c, M, "MBF FACTOR");
      return;
    case -33:
      if (a.FLEVEL(j) <= 0) {
        family_from_dominance(p, j);
        if (p.eh.terminate) return;
      }
      mapping_lines(p, j, c, M, "FAMILY");
      return;
    case -2: {
      const i8 e = c;
      if (p.is_entry(e) && a.INTER(1, e) > 0 && a.NLEV(e) == 1 && p.stat(3, c) > static_cast<wp>(a.FLEVEL(j)))
        a.FLEVEL(j) = r;
      if (a.INTER(4, j) > 1) {
        a.INTER(4, j) %= 1000;
        const i8 order = known_order(p, a.INTER(4, j));
        if (order < a.FLEVEL(j)) {
          message(p, "the GRM matrix specified in " + p.trimmed(j) + " is smaller (" + i0(order) + ") than " +
                         p.trimmed(e) + " (" + i0(p.levels(e)) + ")",
                  ETYPE_NOTE);
          message(p, "and is extended with an Identity to cover the extra levels", ETYPE_CONTINUATION);
        }
      }
      p.f_short(j);
      return;
    }
    case -9:
      if (a.FLEVEL(j) < 2) a.FLEVEL(j) = a.records;
      if (a.INTER(4, j) != 0)
        p.v4(j, c);
      else
        p.v_short(j);
      return;
    case -27: {
      std::string_view text = "SUBSET of factor levels";
      if (a.NLEV(j) > 1) {
        const i8 s = a.INTER(2, j) <= 0 ? 1 : a.INTER(4, j);
        if (a.FLEVEL(j) <= s) {
          text = "SUBSET of variates";
        } else {
          text = "SUBSET of factor variables";
          // The first earlier entry on the same column (one read from the
          // data: its fields share its levels).
          for (i8 k = 1; k < j; ++k) {
            if (a.INTER(3, k) != a.INTER(3, j) || a.NLEV(k) == 0) continue;
            a.FLEVEL(j) = (a.FLEVEL(k) / a.NLEV(k)) * s;
            break;
          }
        }
      }
      p.line(p.S, {j, p.name(j), a.FLEVEL(j), text});
      return;
    }
    default:
      break;
  }
  // Factors with an offset count (extended factor-analytic terms among them).
  const i8 offset = a.INTER(4, j);
  if (a.FLEVEL(j) == offset + 2 && r > 2) a.FLEVEL(j) = offset + r;
  if (offset + r != a.FLEVEL(j)) {
    if (below_bound(p, j)) message(p, "fixed levels for factor " + p.trimmed(j), ETYPE_WARNING);
    a.FLEVEL(j) = r + offset;
  }
  p.f_full(j, c);
  if (c > 0 && TERM_USES_FUNCTION(p.ct, a.FACTOR(j), "xfa")) extend_labels(p, j, c);
}

void AIDSUM_DECLARED_LEVELS(AIDSUM_PASS& p, i8 j) {
  const AIDSUM_ARGS& a = p.a;
  auto [c, r, M] = column_levels(p, j);
  const i8 g = p.label_code(c);
  if (g < -1000) {
    if (a.FLEVEL(j) < M) {
      ending_error(p, "factor " + p.trimmed(j) + " has more levels (" + i0(M) +
                          ") in the data than level names supplied (" + i0(a.FLEVEL(j)) + ")");
      return;
    }
    a.FLLCODE(c) = static_cast<i2>(-1000 - g);
  } else if (g > 0 && g <= a.FLLKEY.columns() && below_bound(p, j)) {
    if (a.FLLKEY(2, g) != 0) M = a.FLLKEY(2, g);
  }
  // One or two labels listed as the levels leave the preset count 2, which
  // reads as "no count given": they still declare the levels, so data that
  // bring labels beyond them (appended after them: codes above the labels
  // listed) draw the warning too.
  const i8 listed = g > 0 && g <= static_cast<i8>(a.declared_labels.size())
                        ? a.declared_labels[static_cast<std::size_t>(g - 1)]
                        : 0;
  const bool by_labels = a.FLEVEL(j) == 2 && listed >= 1 && listed <= 2;
  // A factor coded 1 to n has as many levels as its largest code.  A code
  // no equation count can hold, or one beyond both the declared levels and
  // the records read, is a mistyped value: sizing the equations from it
  // would take all memory, so the summary stops here.
  if (g == 0) {
    if (p.stat(3, c) >= 2147483648.0) {
      ending_error(p, "factor " + p.trimmed(j) + " has a level code (" + plain_number(p.stat(3, c)) +
                          ") too large for a factor coded 1 to n");
      return;
    }
    if (a.FLEVEL(j) != 2 && M > a.FLEVEL(j) && M > a.records_read) {
      ending_error(p, "factor " + p.trimmed(j) + " has more levels (" + i0(M) + ") in the data than declared (" +
                          i0(a.FLEVEL(j)) + ") and than records read (" + i0(a.records_read) + ")");
      return;
    }
  }
  if (a.FLEVEL(j) == 2 && M > a.records_read && c <= a.nvar)
    message(p, "consider using !I encoding for " + p.trimmed(j), ETYPE_NOTICE);
  if (a.FLEVEL(j) == 2 && M >= 3) a.FLEVEL(j) = M;
  if (a.FLEVEL(j) == a.INTER(4, j) + 2 && M > a.FLEVEL(j)) a.FLEVEL(j) = a.INTER(4, j) + M;
  if (M > a.FLEVEL(j) || (by_labels && M > listed)) {
    message(p, "more levels found in " + p.trimmed(j) + " than specified", ETYPE_WARNING);
    a.FLEVEL(j) = M;
  }
  if (M < a.FLEVEL(j) && !TERM_USES_FUNCTION(p.ct, a.FACTOR(j), "link") &&
      !TERM_USES_FUNCTION(p.ct, a.FACTOR(j), "xfa")) {
    if (below_bound(p, j))
      message(p, "fewer levels found in " + p.trimmed(j) + " than specified", ETYPE_WARNING);
    else
      a.FLEVEL(j) = M;
  }
  p.f_full(j, c);
}

}  // namespace miv
