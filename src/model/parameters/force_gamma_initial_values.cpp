// Holds EXPAND_REPEAT_COUNTS, FORCE_GAMMA_INITIAL_VALUES.

#include "model/parameters/force_gamma_initial_values.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/text/text_to_number.hpp"
#include "core/text/value_to_text.hpp"
#include "job/vocabulary/constraint_codes.hpp"
#include "model/parameters/initial_value_entries.hpp"
#include "model/parameters/initial_values_json.hpp"
#include "model/parameters/variance_structures.hpp"
#include "model/parameters/variance_table.hpp"
#include "job/vocabulary/name_lookup.hpp"

namespace miv {

// Applies the options of the initial value table to the variance structures.
// FORCE_GAMMA_INITIAL_VALUES has the entries matched to structures, brings in the JSON values, and
// then hands each entry to one handler per option, in a fixed order. The handlers edit the shared
// tables in FORCE_GAMMA_ARGS directly and signal failure through eh.terminate, which is tested
// after each of them. EXPAND_REPEAT_COUNTS serves the two handlers that read constraint strings,
// turning "2PU" into "PPU".
void EXPAND_REPEAT_COUNTS(std::string& text, i8& status, std::optional<bool> expand, std::optional<i8> limit) {
  status = 0;
  // Done in place, so the caller's text is in upper case even when a malformed count is reported.
  // The decoding in equality_constraints relies on this.
  for (char& ch : text)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  std::string t = trim(text);
  bool do_expand = expand.value_or(true);
  // A leading star asks for expansion even where the caller turned it off, as equality_constraints
  // does: there "*3A" means AAA, while "3A" stays two separate characters.
  if (t.starts_with('*')) {
    t.erase(0, 1);
    do_expand = true;
  }
  // The limit is not applied on this path, so a caller that passes expand = false has to count the
  // values itself.
  if (!do_expand) {
    text = t;
    return;
  }
  // First the size of the result, so that a count that asks for too much is
  // refused before anything is made.
  struct Piece {
    char c;
    i8 n;
  };
  std::vector<Piece> pieces;
  i8 consuming = 0;
  constexpr i8 most = std::numeric_limits<i8>::max();
  for (std::size_t k = 0; k < t.size();) {
    if (t[k] >= '0' && t[k] <= '9') {
      i8 n = 0;
      while (k < t.size() && t[k] >= '0' && t[k] <= '9') {
        const i8 d = t[k] - '0';
        // Tests for overflow before it happens: 10 * n + d fits exactly when n <= (most - d) / 10.
        if (n > (most - d) / 10) {
          status = REPEAT_COUNTS_MALFORMED;
          return;
        }
        n = 10 * n + d;
        ++k;
      }
      // A count must be followed by the character it repeats, so "P3" is malformed.
      if (k >= t.size()) {
        status = REPEAT_COUNTS_MALFORMED;
        return;
      }
      const char c = t[k++];
      // A count of 0 acts as 1. A colon is kept once whatever its count and, being a range mark,
      // uses up no parameter.
      const i8 copies = c == ':' ? 1 : std::max<i8>(n, 1);
      pieces.push_back({c, copies});
      // Held at the largest i8 instead of overflowing, so the comparison with the limit stays
      // valid.
      if (c != ':') consuming = copies > most - consuming ? most : consuming + copies;
    } else {
      pieces.push_back({t[k], 1});
      if (t[k] != ':') ++consuming;
      ++k;
    }
    if (limit && consuming > *limit) {
      status = REPEAT_COUNTS_TOO_MANY;
      return;
    }
  }
  std::string out;
  for (const Piece& p : pieces) out.append(static_cast<std::size_t>(p.n), p.c);
  text = out;
}

namespace {

// One table entry together with the structure it applies to. The data member is a reference, so
// the table must stay in place while an Entry is in use.
struct Entry {
  i8 S;
  std::string label;
  const IVALUE_DATA& data;
};

void fail(ERROR_HANDLER& eh, const std::string& text) {
  EHT_ADD_MESSAGE(eh, {.message = text, .etype = ETYPE_ERROR, .ecode = ehc_invalid_syntax, .terminate = true});
}

void internal(ERROR_HANDLER& eh, const std::string& text) {
  EHT_ADD_MESSAGE(eh, {.message = text, .etype = ETYPE_INTERNAL, .terminate = true});
}

// Makes v cover position `upto`, keeping its contents.
bool cover(ERROR_HANDLER& eh, fvector<i8>& v, i8 upto) {
  if (v.allocated() && v.ubound() >= upto) return true;
  REALLOCATE_INTEGER_I8B_1D(eh, v, {.new_size = upto, .keep = true, .exact = false, .fill = 0});
  return !eh.terminate;
}

void equality_constraints(ERROR_HANDLER& eh, const FORCE_GAMMA_ARGS& a, const Entry& e) {
  const std::string& own = e.data.EQ_CONSTRAINTS;
  const i8 F = a.struc(STRUC_FIRST, e.S), N = a.struc(STRUC_NPARAM, e.S);
  // For a blank string find_first_not_of returns npos; the min turns that into the length, so
  // substr yields an empty string instead of throwing.
  std::string s = trim(own.substr(std::min(own.size(), own.find_first_not_of(' '))));
  i8 offset = 0;
  // With a leading "%" the group numbers are used as written. Otherwise they are shifted past the
  // highest group in use: if that is 4, "AB" gives groups 5 and 6, distinct from the existing
  // ones.
  if (s.starts_with('%')) {
    s.erase(0, 1);
  } else {
    for (i8 k = 1; k <= a.ngamma && k <= a.groups.ubound(); ++k) offset = std::max(offset, a.groups(k));
  }
  const std::string invalid = own + " is not a valid string for supplying equality constraints for " + e.label;
  const std::string too_many = "incorrect number of values supplied in " + own + " the equality constraints for" + e.label;
  i8 status = 0;
  EXPAND_REPEAT_COUNTS(s, status, false, N);
  if (status == REPEAT_COUNTS_TOO_MANY) return fail(eh, too_many);
  if (status != 0) return fail(eh, invalid);
  i8 p = F - 1;
  bool colon = false;
  auto group = [&](i8 pos) { return pos >= 1 && pos <= a.groups.ubound() ? a.groups(pos) : 0; };
  for (const char ch : trim_view(s)) {
    const int code = static_cast<unsigned char>(ch);
    if (ch == ':') {
      colon = true;
      continue;
    }
    if (code <= 32) return fail(eh, invalid);
    // Digits and letters both stand for numbers: '3' is 51 - 48 = 3 and 'C' is 67 - 64 = 3.
    const i8 v = (code % 128) < 'A' ? code - 48 : code - 64;
    if (colon) {
      // A colon fills in the groups between its neighbours. For "A:D" with no offset, A puts group
      // 1 at the first position; at D, lo = 1 and hi = 4, so groups 2 and 3 go to the next two
      // positions and D itself takes the fourth.
      const i8 lo = group(p), hi = v + offset;
      if (lo < hi - 1) {
        if (p + (hi - 1 - lo) > F + N - 1) return fail(eh, too_many);
        if (!cover(eh, a.groups, p + (hi - 1 - lo))) return;
        for (i8 x = 1; x <= hi - 1 - lo; ++x) a.groups(p + x) = lo + x;
        p += hi - 1 - lo;
      }
      colon = false;
    }
    ++p;
    if (p > F + N - 1) return fail(eh, too_many);
    // A '0' uses up its position but leaves the group there as it was. Positions beyond the end of
    // a short string are not touched either.
    if (v > 0) {
      if (!cover(eh, a.groups, p)) return;
      a.groups(p) = v + offset;
    }
  }
}

void parameter_space_constraints(ERROR_HANDLER& eh, const FORCE_GAMMA_ARGS& a, const Entry& e) {
  const std::string& own = e.data.PS_CONSTRAINTS;
  const i8 F = a.struc(STRUC_FIRST, e.S), N = a.struc(STRUC_NPARAM, e.S);
  std::string s = trim(own.substr(std::min(own.size(), own.find_first_not_of(' '))));
  const std::string invalid = own + " is not a valid string for supplying parameter space constraints for " + e.label;
  i8 status = 0;
  EXPAND_REPEAT_COUNTS(s, status, true, N);
  const std::string too_many =
      "incorrect number of values supplied in " + own + " the parameter space constraints for" + e.label;
  if (status == REPEAT_COUNTS_TOO_MANY) return fail(eh, too_many);
  if (status != 0) return fail(eh, invalid);
  const std::string_view t = trim_view(s);
  // The whole string is checked before the first code is written, so an invalid letter leaves the
  // codes unchanged.
  for (const char ch : t)
    if (CONSTRAINT_LETTER_TO_CODE(std::string_view(&ch, 1)) == 0) return fail(eh, invalid);
  const i8 n = static_cast<i8>(t.size());
  if (n > N) return fail(eh, too_many);
  if (n == 0 || F < 1) return;
  if (!cover(eh, a.codes, F + N - 1)) return;
  i8 last = 0;
  // A string shorter than the structure repeats its last letter: "PU" for four parameters gives P,
  // U, U, U.
  for (i8 k = 1; k <= N; ++k) {
    if (k <= n) last = CONSTRAINT_LETTER_TO_CODE(t.substr(static_cast<std::size_t>(k - 1), 1));
    a.codes(F + k - 1) = last;
  }
}

void subsection(ERROR_HANDLER& eh, const FORCE_GAMMA_ARGS& a, const Entry& e) {
  const std::string text = trim(e.data.SUBSECTION.substr(std::min(e.data.SUBSECTION.size(), e.data.SUBSECTION.find_first_not_of(' '))));
  i8 value = 0;
  // The option takes three forms: the marker word becomes -1, a number is stored as it is, and
  // other text is looked up as a term and stored as its position in the factor list.
  if (text == "NoValueSupplied") {
    value = -1;
  } else if (!STRING_TO_INTEGER_I8B(text, value, true)) {
    value = FIND_NAME_IN_LIST(a.factor.size(), a.factor.vec(), text);
    if (value == 0)
      return fail(eh, "the term " + text + " used when subsection for " + e.label + " doe not exist in the model");
  }
  a.struc(STRUC_SUBSECTION, e.S) = value;
}

void shared_structure(ERROR_HANDLER& eh, const FORCE_GAMMA_ARGS& a, const Entry& e) {
  fmatrix<i8>& st = a.struc;
  const std::string text = trim(e.data.USE_AS_SAME.substr(std::min(e.data.USE_AS_SAME.size(), e.data.USE_AS_SAME.find_first_not_of(' '))));
  const i8 u = FIND_NAME_IN_LIST(a.factor.size(), a.factor.vec(), text);
  if (u == 0)
    return fail(eh, "the term " + text + " used when setting error structure for " + e.label + " doe not exist in the model");
  i8 c = 0;
  // The first match is taken. Requiring a different first parameter rules out the structure itself
  // and those already sharing its parameters, and the dimensions must agree.
  for (i8 j = 1; j <= a.nstruc; ++j)
    if (st(STRUC_COMPONENT, j) == u && st(STRUC_FIRST, j) != st(STRUC_FIRST, e.S) &&
        st(STRUC_DIMENSION, j) == st(STRUC_DIMENSION, e.S)) {
      c = j;
      break;
    }
  if (c == 0) return internal(eh, "unable to find which block of struc values are associated with " + e.label);
  const i8 F = st(STRUC_FIRST, e.S);
  // The structure's own parameters are given up before its rows are overwritten.
  // PARAMETER_TERM_LABELS reads the parameter count and first number from rows 2 and 4, so after
  // the copy the old range could no longer be found here.
  for (i8 k = 0; F >= 1 && k < st(STRUC_NPARAM, e.S); ++k) a.gammas(F + k) = GAMMA_UNSET;
  for (i8 r = 1; r <= 6; ++r) st(r, e.S) = st(r, c);
  auto name = [&](i8 f) { return f >= 1 && f <= a.factor.size() ? trim(a.factor(f)) : std::string(); };
  EHT_ADD_MESSAGE(eh, {.message = "variance structure for " + e.label + " equated to " + name(st(STRUC_COMPONENT, c)) +
                                  " in " + name(st(STRUC_TERM, c)),
                       .etype = ETYPE_NOTICE});
}

void coordinates(ERROR_HANDLER& eh, const FORCE_GAMMA_ARGS& a, const Entry& e) {
  const i8 n = static_cast<i8>(e.data.COORD.size());
  const i8 id = a.struc(STRUC_COORDINATES, e.S);
  const i8 d = a.struc(STRUC_DIMENSION, e.S);
  if (id == 0) {
    EHT_ADD_MESSAGE(eh, {.message = "No cordinates required for " + e.label, .etype = ETYPE_ERROR, .terminate = true});
    return;
  }
  // The coordinates are copied into existing storage that is not resized, so that storage must
  // already have exactly one element per level.
  if (id < 1 || id > a.known.size() || !a.known.entry(id).AINV.allocated() || a.known.entry(id).AINV.size() != d)
    return internal(eh, "something went wrong whilst processing the coord information for " + e.label);
  if (n != d) return fail(eh, "wrong number of coordinates specified for " + e.label);
  fvector<wp>& values = a.known.entry(id).AINV;
  for (i8 k = 0; k < n; ++k) values(values.lbound() + k) = e.data.COORD[static_cast<std::size_t>(k)];
}

void sing(ERROR_HANDLER& eh, const FORCE_GAMMA_ARGS& a, const Entry& e) {
  fmatrix<i8>& st = a.struc;
  st(STRUC_FORM, e.S) = 2;
  const i8 d = st(STRUC_DIMENSION, e.S);
  if (d % 2 != 0) {
    EHT_ADD_MESSAGE(eh, {.message = "invalid number of levels for SING option, was expecting an even number, observed = " +
                                    INTEGER_I8B_TO_STRING(d),
                         .etype = ETYPE_ERROR, .terminate = true});
    return;
  }
  // The count is worked out for half the levels. With d = 6, k is 3, so a diagonal structure keeps
  // 3 parameters and KIND_US or KIND_CHOL keeps 3 * 4 / 2 = 6; other kinds keep the count they
  // had.
  const i8 k = d / 2, old = st(STRUC_NPARAM, e.S), kind = st(STRUC_KIND, e.S), F = st(STRUC_FIRST, e.S);
  i8 count = old;
  if (kind == KIND_DIAG) count = k;
  if (kind == KIND_US || kind == KIND_CHOL) count = k * (k + 1) / 2;
  st(STRUC_NPARAM, e.S) = count;
  // With F = 10, old = 21 and count = 6, positions 16 to 30 are unset. If the range was the last
  // one, ngamma drops from 30 to 15; otherwise the unset gap stays, so later parameters keep their
  // numbers.
  for (i8 pos = F + count; F >= 1 && pos <= F + old - 1; ++pos) a.gammas(pos) = GAMMA_UNSET;
  if (F >= 1 && F + old - 1 == a.ngamma && count < old) a.ngamma = F + count - 1;
}

}  // namespace

void FORCE_GAMMA_INITIAL_VALUES(ERROR_HANDLER& eh, const FORCE_GAMMA_ARGS& a) {
  MIV_ROUTINE(eh, "FORCE_GAMMA_INITIAL_VALUES");
  a.names.SAT_RESET();
  std::vector<i8> structures;
  STRING_ARRAY labels;
  if (eh.terminate) return;

  // Fills structures and labels in step with a.table.ENTRIES; the loop below relies on a shared
  // index into all three.
  ASSIGN_INITIAL_VALUE_ENTRIES(eh, {.comm = a.comm, .nstruc = a.nstruc, .struc = a.struc, .ngamma = a.ngamma,
                                    .gammas = a.gammas, .nplain = a.nplain, .plain_terms = a.plain_terms,
                                    .factor = a.factor, .codes = a.codes, .link = a.link, .groups = a.groups,
                                    .flevel = a.flevel, .further = a.further, .table = a.table, .types = a.types,
                                    .structures = structures, .labels = labels});
  // Has to run before the JSON step, because both are given a.names. No report is requested here.
  VARIABLE_TABLE_GUTS(eh, {.comm = a.comm, .report = false, .nstruc = a.nstruc, .struc = a.struc, .nplain = a.nplain,
                           .nsect = a.nsect, .nspat = a.nspat, .ngamma = a.ngamma, .nrecords = a.nrecords,
                           .ntrt = a.ntrt, .link = a.link, .gammas = a.gammas, .position_counts = a.position_counts,
                           .weight_indicator = a.weight_indicator, .plain_counts = a.plain_counts,
                           .plain_terms = a.plain_terms, .nrsect = a.nrsect, .types = a.types,
                           .kind_names = a.kind_names, .inter = a.inter, .factor = a.factor, .flevel = a.flevel,
                           .codes = a.codes, .excluded = a.excluded, .names = &a.names});
  GET_INITIAL_VALUES_FROM_JSON(eh, a.json, a.job, a.gammas, a.codes, a.names);
  if (eh.terminate) return;

  for (std::size_t t = 0; t < structures.size(); ++t) {
    // Labels are counted from 1 and the two vectors from 0, hence the + 1.
    const Entry e{structures[t], std::string(labels.text(static_cast<i8>(t) + 1)), a.table.ENTRIES[t]};
    if (e.S < 1) continue;
    // The two constraint handlers read the structure's first parameter and count, so they come
    // before shared_structure and sing, which can change that range.
    if (!is_blank(e.data.EQ_CONSTRAINTS)) equality_constraints(eh, a, e);
    if (eh.terminate) return;
    if (!is_blank(e.data.PS_CONSTRAINTS)) parameter_space_constraints(eh, a, e);
    if (eh.terminate) return;
    if (!is_blank(e.data.SUBSECTION)) subsection(eh, a, e);
    if (eh.terminate) return;
    if (!is_blank(e.data.USE_AS_SAME)) shared_structure(eh, a, e);
    if (eh.terminate) return;
    if (!e.data.COORD.empty()) coordinates(eh, a, e);
    if (eh.terminate) return;
    if (e.data.SING) sing(eh, a, e);
    if (eh.terminate) return;
  }
}

}  // namespace miv
