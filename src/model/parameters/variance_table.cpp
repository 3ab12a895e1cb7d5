// Holds VARIABLE_TABLE_GUTS, EVERY_PLAIN_PARAMETER_LISTED, WRITE_VARIANCE_TABLE_ROW,
//   PRINT_LINE_PLOT_50 (declared in model/parameters/variance_table.hpp).

#include "model/parameters/variance_table.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/fileio/unit_formatted.hpp"
#include "core/text/edit_format.hpp"
#include "core/text/value_to_text.hpp"
#include "model/parameters/parameter_names.hpp"
#include "model/parameters/variance_structures.hpp"
#include "output/tables/output_table_fill.hpp"
#include "output/tables/spanning_labels.hpp"
#include "model/parameters/parameter_codes.hpp"

namespace miv {

// Walks the variance parameters once and turns them into labels for a names list (set-up) or into
// table rows with standard errors and codes (report). VARIABLE_TABLE_GUTS goes through the plain
// parameters, then the structures with the scale parameters between them, then the positions left
// at the end, and hands report rows to WRITE_VARIANCE_TABLE_ROW. Its lambdas share the label
// inputs by reference, so these must be set before label_now runs. Two counters have to move in
// step: P for the place in GAMMAS and A for the place in the packed AI variance matrix.
void WRITE_VARIANCE_TABLE_ROW(ERROR_HANDLER& eh, bool sa_like, OUTPUT_TABLE& table, std::string_view label, wp gamma,
                              wp value, wp r, i8 percent, std::string_view code, bool no_se, bool gamma_column,
                              std::optional<bool> print) {
  if (print.value_or(false)) {
    const std::string l = trim(label), c = trim(code);
    // r is the reciprocal of the standard error, so value * r is the ratio of estimate to error:
    // value 3 with r 0.5 gives 1.5. This line comes before the no_se return and so carries the
    // ratio even when the table row does not.
    UNIT_WRITE_FORMATTED(UNIT_VVP, "(1X,A34,2G14.6,F7.2,I4,1X,A)",
                         {std::string_view(l), gamma, value, value * r, percent, std::string_view(c)});
  }
  OTT_NEXT_ROW(table, eh);
  OTT_SET_STRING_VALUES(table, eh, label);
  if (sa_like || gamma_column) OTT_SET_REAL_VALUES(table, eh, gamma);
  OTT_SET_REAL_VALUES(table, eh, value);
  if (no_se) return;
  // r is 0 when no standard error is known. The tiny 1e-21 then fills the cell without a division
  // by zero, and the ratio after it becomes 0.
  if (!sa_like) OTT_SET_REAL_VALUES(table, eh, r > 0.0 ? 1.0 / r : 1e-21);
  OTT_SET_REAL_VALUES(table, eh, value * r);
  OTT_SET_INTEGER_VALUES(table, eh, percent);
  std::string c(code);
  c.resize(4, ' ');
  OTT_SET_STRING_VALUES(table, eh, std::string_view(c));
}

void PRINT_LINE_PLOT_50(std::span<const wp> values, i8 n, i8 k, i4 unit, std::string_view name) {
  // With n = 4 and k = 1 this asks for 2 * 3 = 6 values. The count is held between 0 and the
  // length of the span, so a k above n or a short span cannot run past the data.
  const i8 count = std::min<i8>(std::max<i8>((k + 1) * (n - k), 0), static_cast<i8>(values.size()));
  UNIT_WRITE_FORMATTED(unit, "(1X,A)", {trim_view(name)});
  if (count == 0) return;
  const auto first = values.begin(), last = values.begin() + count;
  const wp lo = *std::min_element(first, last), hi = *std::max_element(first, last);
  for (i8 j = 1; j <= count; ++j) {
    const wp v = values[static_cast<std::size_t>(j - 1)];
    std::string bar(50, ' ');
    // Maps lo to column 0 and hi to column 49: for values from 0 to 1, 0.5 gives 24.5 and rounds
    // to 25. When all values are equal the division is skipped and the stars stand in column 0.
    const i8 at = hi > lo ? static_cast<i8>(std::lround(49.0 * (v - lo) / (hi - lo))) : 0;
    bar[static_cast<std::size_t>(at)] = '*';
    UNIT_WRITE_FORMATTED(unit, "(I5,1X,G12.5,1X,'|',A,'|')", {j, v, std::string_view(bar)});
  }
}

namespace {

bool unset(wp v) { return v == GAMMA_UNSET; }

}  // namespace

// Both modes share this walk so that a label in the names list and the label of a table row come
// from the same steps. In set-up only labels are stored; in a report the values, errors and codes
// are looked up as well and the out pointers are filled at the end.
void VARIABLE_TABLE_GUTS(ERROR_HANDLER& eh, const VARIABLE_TABLE_ARGS& a) {
  MIV_ROUTINE(eh, "VARIABLE_TABLE_GUTS");
  const COMMUNICATION& ct = a.comm;
  const fmatrix<i8>& S = a.struc;
  const bool report = a.report;
  const bool sa = report && ct.SA_LIKE;  // the stand-alone style
  const bool setup = !report;

  // 1. Work vector and lists.
  std::vector<i8> work;
  if (!allocation_permitted(static_cast<std::size_t>(std::max<i8>(a.nstruc, 0)) * sizeof(i8))) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = a.nstruc});
    return;
  }
  // One element more than nstruc lets the list be indexed by structure number from 1. A zero means
  // that no plain term was handed to that structure.
  work.assign(static_cast<std::size_t>(std::max<i8>(a.nstruc, 0)) + 1, 0);
  STRING_ARRAY unique;
  if (setup && a.names != nullptr) a.names->SAT_RESIZE(eh, a.ngamma);
  if (!sa) unique.SAT_RESIZE(eh, a.ngamma);
  if (eh.terminate) return;

  // 2. Mode values.
  bool gamma_flag = false;
  i8 omitted = 0, first_code = 0, changed = 0;
  i4 special = 0;
  if (report) {
    gamma_flag = a.gamma_param;
  } else {
    // The test of nsect guards the lookup after it: without a section there is no nrsect(2, 1) to
    // read a code from.
    gamma_flag = a.ntrt + a.nsect == 2 && a.nsect >= 1 && a.codes(a.nrsect(2, 1)) != CONSTRAINT_F;
  }

  auto term_name = [&](i8 t) { return t >= 1 && t <= a.factor.size() ? std::string(a.factor(t)) : std::string(); };
  auto section_name = [&](i8 e) { return a.nsect == 1 ? std::string("Residual") : "Residual_" + std::to_string(e); };
  auto store = [&](i8 pos, const std::string& label) {
    if (setup && a.names != nullptr && pos >= 1) a.names->SAT_ADD_STRING(eh, label, nullptr, pos);
  };

  // Report values.
  i8 A = 0;  // the AI position reached
  // Reciprocal standard error from the diagonal of the packed lower triangle: AI position 3 sits
  // at 3 * 4 / 2 = 6. The result is 0, meaning no standard error, for a position outside the
  // matrix, a variance not above 1e-21, or codes 6 and 7.
  auto rse = [&](i8 ai, i8 code) {
    if (a.ai_variance == nullptr || ai < 1) return 0.0;
    const i8 at = ai * (ai + 1) / 2;
    if (at > a.ai_variance->size()) return 0.0;
    const wp v = (*a.ai_variance)(at);
    return v > 1e-21 && code != 6 && code != 7 ? 1.0 / std::sqrt(v) : 0.0;
  };
  auto sampling = [&](i8 ai) {
    if (a.ai_variance == nullptr || ai < 1 || ai * (ai + 1) / 2 > a.ai_variance->size()) return 0.0;
    return (*a.ai_variance)(ai * (ai + 1) / 2);
  };
  // Marks a position that gets no row by setting its diagonal to -1, a value no variance can take
  // and for which rse gives 0. omitted keeps the latest such position.
  auto leave_out = [&](i8 ai) {
    if (a.ai_variance != nullptr && ai >= 1 && ai * (ai + 1) / 2 <= a.ai_variance->size())
      (*a.ai_variance)(ai * (ai + 1) / 2) = -1.0;
    omitted = ai;
  };
  auto component_at = [&](i8 ai) {
    return a.components != nullptr && ai >= 1 && ai <= a.components->size() ? (*a.components)(ai) : 0.0;
  };
  auto previous_at = [&](i8 pos) { return a.previous != nullptr && pos <= a.previous->size() ? (*a.previous)(pos) : 0.0; };
  // Code text and change of position pos with reciprocal SE r.
  auto code_of = [&](i8 pos, wp r, std::optional<i8> type, i8& percent) {
    std::string code;
    wp change = 0.0;
    i8 flag = special;
    FORMAT_COMPONENT_CODE_AND_CHANGE(flag, code, change, percent, a.codes(pos), r, a.gammas(pos), previous_at(pos),
                                     a.scale, type, changed);
    special = static_cast<i4>(flag);
    code.resize(4, ' ');
    // A grouped parameter shows its group number in characters 2 to 4 of the code, without sign:
    // group -12 turns "B   " into "B 12". The resize before it guarantees the four characters that
    // replace needs.
    if (a.groups != nullptr && pos <= a.groups->size() && (*a.groups)(pos) != 0) {
      const std::string g = format_text("(I3)", {std::abs((*a.groups)(pos))});
      code.replace(1, 3, g.substr(0, 3));
    }
    return code;
  };
  auto row = [&](const std::string& label, wp gamma, wp value, wp r, i8 percent, const std::string& code) {
    if (a.table == nullptr) return;
    WRITE_VARIANCE_TABLE_ROW(eh, ct.SA_LIKE, *a.table, label, gamma, value, r, percent, code, a.no_se >= 1,
                             a.gamma_param, a.print);
  };
  auto insert = [&](const std::string& text) {
    if (report && ct.SA_LIKE && a.table != nullptr) OTT_INSERT_TEXT(*a.table, eh, text);
  };
  auto ai_of = [&](i8 pos) {
    return a.ai_positions != nullptr && pos >= 1 && pos <= a.ai_positions->size() ? (*a.ai_positions)(pos) : 0;
  };

  // Label inputs.
  std::string prefix, name, component = " ", tag;
  bool replace = false;
  i8 p = 0, q = -1;
  // Reads the label inputs as they stand at the moment of the call. A branch that leaves one of
  // them unset passes on the value of the previous parameter.
  auto label_now = [&](i8 type) {
    return BUILD_PARAMETER_LABEL(ct, sa,
                                 {.prefix = prefix, .name = name, .component = component, .tag = tag,
                                  .replace = replace, .p = p, .q = q, .type = type},
                                 unique);
  };

  // 3-5. Plain parameters.
  bool first_plain = true;
  for (i8 i = 1; i <= a.nplain; ++i) {
    const i8 link = a.link(i);
    if (link <= 0) continue;
    const i8 term = a.plain_terms(i);
    // The link packs a count and a first structure: 2 * LINK_STRUCTURE_BASE + 5 means structures 5
    // and 6. A term with no value of its own gets no label here; its number is noted for those
    // structures, which use it later for their names.
    if (link > LINK_STRUCTURE_BASE && (a.gammas(i) == 0.0 || (setup && unset(a.gammas(i))))) {
      const i8 m = link / LINK_STRUCTURE_BASE, s0 = link % LINK_STRUCTURE_BASE;
      for (i8 s = s0; s < s0 + m; ++s)
        if (s >= 1 && s <= a.nstruc) work[static_cast<std::size_t>(s)] = term;
    } else if (a.excluded(i) != 1) {
      name = SIMPLIFY_TERM_NAME(ct, term_name(term), -1);
      component = " ";
      prefix.clear();
      replace = false;
      tag = PLAIN_PARAMETER_TAG(a.inter(1, term), a.inter(4, term));
      p = a.position_counts(i);
      q = -1;
      const std::string label = label_now(0);
      store(i, label);
      if (report) {
        const i8 k = ai_of(i);
        A = k;
        if (k > 0) {
          const wp r = rse(k, a.codes(i));
          i8 percent = 0;
          const std::string code = code_of(i, r, std::nullopt, percent);
          if (first_plain) {
            first_code = -a.codes(i);
            first_plain = false;
          } else if (first_code == -6 && a.position_counts(i) >= a.nrecords) {
            first_code = term;
          }
          row(label, a.gammas(i), a.gamma_param ? component_at(k) : a.gammas(i), r, percent, code);
        } else {
          // A parameter without an AI position still gets a row, with zeros and the code "B   ",
          // and special reports to the caller that this happened.
          special = -1;
          row(label, a.gammas(i), 0.0, 0.0, 0, "B   ");
        }
      }
    }
    p = a.plain_counts(i);
  }

  // Structures.
  i8 P = a.nsect >= 1 ? a.nrsect(2, 1) - 1 : a.nplain;
  i8 Pmax = P;
  // T is the term or section now open, and open is the structure that opened it. multi is 1 while
  // an effects line is still owed, and c is the next section whose scale parameter is expected.
  i8 T = 0, open = 0, multi = 0, c = 1, e = 0;
  bool stopped = false;
  auto effects = [&]() { insert(trim(prefix) + " " + std::to_string(p) + " effects"); };

  // A scale parameter at position pos (step 13) and its row.
  auto emit_scale = [&](i8 pos, i8 s, bool residual) {
    if (multi == 1) {
      effects();
      multi = residual ? e : S(STRUC_TERM, s);
      T = multi;
    }
    tag = SCALE_PARAMETER_TAG(a.types(pos), a.weight_indicator, false);
    p = a.nrecords;
    // With several sections, a nonzero scale parameter found at the place expected for section c
    // is labelled with that section's own count instead of all records. c then moves on, but not
    // past the last section.
    if (a.nsect > 1 && c <= a.nsect && pos == a.nrsect(2, c) && a.gammas(pos) != 0.0 && !gamma_flag) {
      tag = a.weight_indicator >= 1 ? "Weight_V" : "SCA_V";
      p = a.nrsect(1, c);
      c = std::min(c + 1, a.nsect);
    }
    const std::string label = label_now(a.types(pos));
    store(pos, label);
    if (report) {
      const i8 k = ai_of(pos);
      A = k;
      const wp r = rse(k, a.codes(pos));
      const bool weights_first = S.columns() >= 1 && S(STRUC_KIND, 1) == KIND_WEIGHTS && S(STRUC_NPARAM, 1) == 0;
      // A scale of exactly 1 with no sampling variance carries no information as a gamma, so its
      // row is dropped and its position marked. The exception is a residual scale when the first
      // structure is a weights structure without parameters.
      if (sampling(k) <= 0.0 && a.gammas(pos) == 1.0 && !a.gamma_param && !(residual && weights_first)) {
        leave_out(k);
      } else {
        i8 percent = 0;
        const std::string code = code_of(pos, r, a.types(pos), percent);
        row(label, a.gammas(pos), a.gamma_param ? a.gammas(pos) * a.scale : a.gammas(pos), r, percent, code);
      }
    }
    if (a.nsect == 1 && gamma_flag) {
      e = 1;
      name = "Residual";
    }
  };

  for (i8 s = 1; s <= a.nstruc && !stopped; ++s) {
    const bool residual = s <= a.nsect * a.nspat;
    replace = false;
    q = -1;
    if (residual) {
      // Residual structures come first, nspat to a section: with nspat = 2, structures 3 and 4
      // both give section 2. The division is reached only when nspat is positive, since otherwise
      // residual is false.
      e = (s - 1) / a.nspat + 1;
      p = a.nrsect(1, e);
      // The later structures of a section keep the prefix its first one
      // set, so that the parameters of ar1(Row):ar1(Col) are named alike.
      name = section_name(e);
      if ((s - 1) % a.nspat == 0) prefix = name;
    } else {
      e = 0;
    }
    const i8 t = S(STRUC_TERM, s);
    if (t >= 1 && t != T) {
      prefix = term_name(t);
      if (!residual) p = a.flevel(t);
      multi = S(STRUC_NPARAM, s) >= 2 || (s < a.nstruc && S(STRUC_TERM, s + 1) == t) ? 1 : 0;
      T = t;
      open = s;
    } else if (t == 0 && T < e) {
      T = e;
      open = s;
      multi = a.nspat - 1;
    }
    // For a residual section the effects line is written at once, ahead of its scale parameter,
    // and multi is cleared so that emit_scale does not write it again.
    if (e >= 1 && multi == 1) {
      multi = 0;
      effects();
    }
    i8 d = 0;
    if (!residual && S(STRUC_FIRST, s) >= 1) {
      if (a.nsect >= 1 && S(STRUC_FIRST, s) < a.nrsect(2, 1)) continue;
      // Moves P to just before the structure's stated first position and keeps the jump in d. With
      // P = 6 and a first position of 9, d is 2 and P becomes 8; d then shifts the lookup of the
      // standard errors and triggers the warning below.
      if (S(STRUC_FIRST, s) != P + 1) {
        d = S(STRUC_FIRST, s) - P - 1;
        P = S(STRUC_FIRST, s) - 1;
      }
    }
    component = " ";
    if (S(STRUC_COMPONENT, s) >= 1) name = component = SIMPLIFY_TERM_NAME(ct, term_name(S(STRUC_COMPONENT, s)), 0);
    if (t < 1) {
      if (work[static_cast<std::size_t>(s)] > 0) name = SIMPLIFY_TERM_NAME(ct, term_name(work[static_cast<std::size_t>(s)]), 0);
    } else {
      replace = S(STRUC_COMPONENT, s) < t || S(STRUC_NPARAM, s) >= 2;
      name = SIMPLIFY_TERM_NAME(ct, term_name(t), 0);
      p = a.flevel(t);
    }
    const i8 kind = S(STRUC_KIND, s);

    if (S(STRUC_NPARAM, s) == 0) {
      // A structure without parameters can still own the scale of its section, but only the one
      // that opened the section, and only if that position has not been passed.
      if (residual && s == open) {
        if (e >= 1 && P < a.nrsect(2, e)) {
          ++P;
          Pmax = std::max(Pmax, P);
          if (!unset(a.gammas(P))) {
            component = " ";
            emit_scale(P, s, residual);
          }
        }
      } else if (kind < 0 && (a.nsect * a.nspat >= 2 || (s >= 2 && t > 0 && S(STRUC_COMPONENT, s) > 0))) {
        insert(trim(component) + " " + std::string(a.kind_names.entry(kind)) + " " + std::to_string(S(STRUC_DIMENSION, s)));
      }
      continue;
    }
    if (S(STRUC_FIRST, s) <= P) continue;
    // A scale parameter in the gap is named as a residual variance; the
    // structure's own parameters keep the structure's names.
    const std::string own_prefix = prefix, own_name = name, own_component = component;
    // Steps through positions between the last one handled and the structure's first. For a
    // non-residual structure P has already been moved next to it, so this gap arises with residual
    // ones.
    for (i8 pos = P + 1; pos <= S(STRUC_FIRST, s) - 1; ++pos) {
      P = pos;
      Pmax = std::max(Pmax, P);
      if (unset(a.gammas(P))) continue;
      name = e >= 1 && a.nsect > 1 && P == a.nrsect(2, e) ? section_name(e) : std::string("Residual");
      component = " ";
      if (!replace) prefix = name;
      emit_scale(P, s, residual);
    }
    prefix = own_prefix;
    name = own_name;
    component = own_component;

    // 14. The structure's own parameters.
    if (report && ct.OUTPUT_TO_FILE && kind == KIND_XFA) {
      const i8 from = S(STRUC_FIRST, s);
      const std::span<const wp> all = a.gammas.span();
      const std::span<const wp> values =
          from >= 1 && from <= a.gammas.size() ? all.subspan(static_cast<std::size_t>(from - 1)) : std::span<const wp>();
      PRINT_LINE_PLOT_50(values, S(STRUC_DIMENSION, s), S(STRUC_OPTION, s), UNIT_RESIDUAL_LISTING,
                         term_name(work[static_cast<std::size_t>(s)]));
    }
    if (multi == 1 && !replace) {
      name = prefix;
      component = " ";
    } else if (multi == 1 && replace) {
      effects();
      multi = T;
    }
    // Decided before P moves, so that all parameters of one structure build their tags the same
    // way. Otherwise the old tag is cut at its underscore and given a type letter: "US_V" with
    // type 4 becomes "US_C".
    const bool tag_from_kind = P < a.ngamma;
    p = S(STRUC_DIMENSION, s);
    const i8 np = S(STRUC_NPARAM, s);
    // A trial run over the index pairs. q enters the loop below as -2 when the first parameter has
    // a second index, or when the first index changes before a second one turns up; otherwise it
    // stays -1.
    if (!sa && np >= 2) {
      i8 i = p, j = -1;
      PARAMETER_INDEX_PAIR(S, 1, s, i, j);
      if (j != -1) {
        q = -2;
      } else {
        const i8 i1 = i;
        for (i8 k = 2; k <= np; ++k) {
          PARAMETER_INDEX_PAIR(S, k, s, i, j);
          if (j != -1) break;
          if (i != i1) {
            q = -2;
            break;
          }
        }
      }
    }
    // The parameters of this structure take the AI positions A0 + 1 to A0 + np. Fixed ones count
    // too, so A may not be advanced by the number of rows written.
    const i8 A0 = A;
    for (i8 k = 1; k <= np; ++k) {
      ++P;
      Pmax = std::max(Pmax, P);
      const bool diag_zero = kind == KIND_DIAG && a.gammas(P) == 0.0;
      if (diag_zero) {
        p = k;
      } else {
        // The report relies on P and the structure table agreeing. Once they differ, later rows
        // would pair labels with the wrong values, so the walk stops and the closing steps are
        // skipped.
        if (report && P != S(STRUC_FIRST, s) + k - 1) {
          EHT_ADD_MESSAGE(eh, {.message = "was expecting struc(4,i)+ii-1 = lk, struc(4,i)+ii-1 = " +
                                          INTEGER_I8B_TO_STRING(S(STRUC_FIRST, s) + k - 1) +
                                          ", lk = " + INTEGER_I8B_TO_STRING(P),
                               .etype = ETYPE_INTERNAL});
          A = A0 + k;
          stopped = true;
          break;
        }
        PARAMETER_INDEX_PAIR(S, k, s, p, q);
      }
      if (tag_from_kind) {
        tag = STRUCTURE_PARAMETER_TAG(a.kind_names, kind, S(STRUC_OPTION, s), a.types(P));
      } else {
        const std::size_t u = tag.find('_');
        tag = (u == std::string::npos ? trim(tag) : tag.substr(0, u)) + "_";
        if (a.types(P) >= 1 && a.types(P) <= 12) tag += std::string_view("VVRCPLURpnda")[static_cast<std::size_t>(a.types(P) - 1)];
      }
      std::string label = label_now(a.types(P));
      const i8 handed = work[static_cast<std::size_t>(s)];
      if (sa && np == 1 && handed > 0 && q < 0 && (T != t || multi != T))
        SET_LABEL_LEFT_PART(true, label, term_name(handed));
      store(P, label);
      if (report) {
        const i8 ai = A0 + k;
        if (diag_zero) {
          row(label, 0.0, 0.0, 0.0, 0, "B   ");
        } else {
          const wp r = rse(ai + d, a.codes(P));
          i8 percent = 0;
          const std::string code = code_of(P, r, a.types(P), percent);
          const wp value = a.gammas(P);
          const bool fa_zero = value == 0.0 && ((kind >= 10 && kind <= 14) || kind > 15);
          // A fixed unstructured matrix that equals the identity, 0 off the diagonal and 1 on it,
          // adds nothing to the table, so those elements are left out.
          const bool us_fixed = kind == KIND_US && handed == 0 && q > 0 && code.starts_with("F ") &&
                                ((p != q && value == 0.0) || (p == q && value == 1.0));
          if (fa_zero || us_fixed) {
            leave_out(ai + d);
            // leave_out has just stored the shifted position ai + d; the caller is given the
            // unshifted one.
            omitted = ai;
          } else {
            row(label, value, a.gamma_param ? component_at(ai) : value, r, percent, code);
          }
        }
      }
      if (d != 0 && !diag_zero) {
        bool duplicate = false;
        EHT_ADD_MESSAGE(eh, {.message = "components for " + trim(name) + " may be misreported", .etype = ETYPE_WARNING,
                             .unique = true, .duplicate_found = &duplicate});
        // The second line explains the first, so it is added only when the first was not already
        // reported.
        if (!duplicate)
          EHT_ADD_MESSAGE(eh, {.message = "because the model term was not specified correctly.",
                               .etype = ETYPE_CONTINUATION});
      }
    }
    if (!stopped) A = A0 + np;
  }

  if (!stopped) {
    // 16-17. The end.
    if (Pmax != P)
      EHT_ADD_MESSAGE(eh, {.message = "probable confusion reporting variance components", .etype = ETYPE_WARNING});
    // Going on from the furthest position keeps the loop below from listing a parameter a second
    // time after P was moved back.
    P = Pmax;
    for (i8 pos = P + 1; pos <= a.ngamma; ++pos) {
      // A advances even when the position is then skipped as zero or unset; otherwise the
      // positions after it would read another parameter's variance.
      const i8 ai = ++A;
      const wp v = a.gammas(pos);
      if (v == 0.0 || unset(v)) continue;
      tag = "SCA_V";
      component = " ";
      replace = false;
      q = -1;
      name = "Residual";
      if (a.nsect > 1) {
        p = 0;
        for (i8 k = 1; k <= a.nsect; ++k)
          if (a.nrsect(2, k) == pos) {
            name = "Residual_" + std::to_string(k);
            p = a.nrsect(1, k);
            break;
          }
      } else {
        p = a.nrecords;
      }
      prefix = name;
      const std::string label = label_now(a.types(pos));
      store(pos, label);
      if (report) {
        const wp r = rse(ai, a.codes(pos));
        i8 percent = 0;
        const std::string code = code_of(pos, r, std::nullopt, percent);
        row(label, v, a.nsect == 1 ? a.scale : v, r, percent, code);
      }
    }
  }

  if (report) {
    if (a.omitted != nullptr) *a.omitted = omitted;
    if (a.special != nullptr) *a.special = special;
    if (a.first_code != nullptr) *a.first_code = first_code;
    if (a.changed != nullptr) *a.changed = changed;
    if (a.last_ai != nullptr) *a.last_ai = A;
  }
}

// Zeros suffice because the walk leaves out a plain parameter only where the marker is 1. A
// negative n gives an empty vector.
fvector<i8> EVERY_PLAIN_PARAMETER_LISTED(i8 n) {
  return fvector<i8>(std::vector<i8>(static_cast<std::size_t>(std::max<i8>(n, 0)), 0));
}

}  // namespace miv
