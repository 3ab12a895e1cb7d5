// Holds PARAMETER_TERM_LABELS, AIVCC (declared in model/parameters/fixed_ratio_constraints.hpp).

#include "model/parameters/fixed_ratio_constraints.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "core/text/edit_format.hpp"
#include "core/text/value_to_text.hpp"
#include "job/statements/numeric_field_scan.hpp"
#include "job/statements/qualifier_reader.hpp"
#include "job/statements/statement_term_parser.hpp"
#include "model/parameters/variance_structures.hpp"

namespace miv {

// Parses constraint statements and ties variance parameters together in fixed ratios.
// PARAMETER_TERM_LABELS maps parameter numbers back to the terms that own them; Statement builds
// that map once, at construction, and uses it to resolve term names and to describe parameters in
// error listings. AIVCC first collects the terms with their signs, range ends and coefficients,
// and then makes one pass per group over GAMMAS, RP_GN and RP_SCALE. These tables are updated
// while a group is scanned, so the check for an existing link also sees the groups made earlier by
// the same statement.
std::vector<i8> PARAMETER_TERM_LABELS(const VARIANCE_PARAMETER_STATE& s) {
  std::vector<i8> owner(static_cast<std::size_t>(std::max<i8>(s.NGAMMA, 0)), 0);
  if (s.TYFACT == nullptr || s.NEWORD == nullptr) return owner;
  const fvector<i8>& link = *s.TYFACT;
  const i8 nterms = std::min({s.NFACTP, link.size(), s.NEWORD->size()});
  // Numbers outside 1 ... NGAMMA are ignored, and when two terms claim the same parameter the
  // later one overwrites the earlier.
  const auto own = [&](i8 p, i8 label) {
    if (p >= 1 && p <= s.NGAMMA) owner[static_cast<std::size_t>(p - 1)] = label;
  };
  for (i8 t = 1; t <= nterms; ++t) {
    const i8 ty = link(t), label = (*s.NEWORD)(t);
    if (ty >= 1 && ty <= 10000) {
      own(ty, label);
    } else if (ty > 10000 && s.STRUC != nullptr) {
      const fmatrix<i8>& S = *s.STRUC;
      // A link of 20003 gives 20003 % 10000 = 3 and 20003 / 10000 = 2, so structures 3 and 4
      // belong to the term.
      for (i8 k = ty % 10000; k < ty % 10000 + ty / 10000; ++k) {
        if (k < 1 || k > std::min(s.NSTRUC, S.columns())) continue;
        for (i8 p = S(4, k); p < S(4, k) + S(2, k); ++p) own(p, label);
      }
    }
  }
  return owner;
}

namespace {

struct TERM {
  i8 number = 0;  // signed parameter number
  i8 end = 0;     // the end of its range
};

// The statement's view of the parameters.
class Statement {
 public:
  Statement(ERROR_HANDLER& eh, VARIANCE_PARAMETER_STATE& s)
      : eh_(eh), s_(s), owner_(PARAMETER_TERM_LABELS(s)) {}

  i8 n() const { return s_.NGAMMA; }
  wp& gamma(i8 i) { return (*s_.GAMMAS)(i); }
  i8& link(i8 i) { return (*s_.RP_GN)(i); }
  wp& scale(i8 i) { return (*s_.RP_SCALE)(i); }
  // Unchecked: i must lie in 1 ... NGAMMA, the length of the map.
  i8 owner(i8 i) const { return owner_[static_cast<std::size_t>(i - 1)]; }

  // The name of a label position, "" outside the list; trimmed when asked.
  std::string name(i8 k, bool trimmed) const {
    if (s_.FACTOR == nullptr || k < 1 || k > s_.FACTOR->size()) return {};
    return trimmed ? trim((*s_.FACTOR)(k)) : (*s_.FACTOR)(k);
  }

  bool section_variance(i8 i) const {
    if (s_.NRSECT == nullptr) return false;
    for (i8 c = 1; c <= std::min(s_.NSECT, s_.NRSECT->columns()); ++c)
      if ((*s_.NRSECT)(2, c) == i) return true;
    return false;
  }

  // L_LIST_DEFINED_PARAMETERS: the parameters that a statement may name,
  // appended to the message just recorded.
  void list_defined_parameters() {
    const auto line = [&](const std::string& text) {
      EHT_ADD_MESSAGE(eh_, {.message = text, .etype = ETYPE_CONTINUATION});
    };
    line("defined parameter numbers are:");
    for (i8 i = 1; i <= n(); ++i) {
      const wp v = gamma(i);
      const i8 code = s_.GCODE != nullptr && i <= s_.GCODE->size() ? (*s_.GCODE)(i) : 0;
      // Only set, nonzero parameters with an odd code are listed. A parameter without an entry in
      // GCODE gets code 0, which is even, so it is left out too.
      if (v == MISSING_VALUE || v == 0.0 || std::abs(code) % 2 != 1) continue;
      std::string text = "parameter numbered " + INTEGER_I8B_TO_STRING(i) + " has value " + REAL_WP_TO_STRING(v, "f12.4");
      if (owner(i) > 0) {
        text += "   " + name(owner(i), false);
      } else if (section_variance(i)) {
        text += "   Residual";
      } else if (s_.STRUC != nullptr && s_.STRUC->rows() >= 16) {
        const fmatrix<i8>& S = *s_.STRUC;
        for (i8 k = 1; k <= std::min(s_.NSTRUC, S.columns()); ++k) {
          if (S(2, k) > 0 && S(14, k) > 0 && S(4, k) <= i && i < S(4, k) + S(2, k)) {
            text += "   " + name(S(14, k), true) + ";" + name(S(16, k), true);
            break;
          }
        }
      }
      line(text);
    }
  }

  // A stopping error followed by the listing.
  void fail(const std::string& text) {
    EHT_ADD_MESSAGE(eh_, {.message = text, .etype = ETYPE_ERROR, .terminate = true});
    list_defined_parameters();
  }

  // The highest parameter of the term whose label is `label`, 0 when none.
  i8 highest_parameter_of(i8 label) const {
    for (i8 j = n(); j >= 1; --j)
      if (owner(j) == label) return j;
    return 0;
  }

 private:
  ERROR_HANDLER& eh_;
  VARIANCE_PARAMETER_STATE& s_;
  std::vector<i8> owner_;
};

// Columns count from 1, and a column past the end of the text counts as blank, so the callers can
// use this as their end-of-statement test.
bool blank_from(const std::string& text, i8 column) {
  for (i8 k = std::max<i8>(column, 1); k <= static_cast<i8>(text.size()); ++k)
    if (text[static_cast<std::size_t>(k - 1)] != ' ') return false;
  return true;
}

// Yields a blank outside the text, which lets the scanner look at any column without a bounds
// check of its own.
char at(const std::string& text, i8 column) {
  return column >= 1 && column <= static_cast<i8>(text.size()) ? text[static_cast<std::size_t>(column - 1)] : ' ';
}

}  // namespace

void AIVCC(ERROR_HANDLER& eh, std::string& statement, i8& vcc_offset, VARIANCE_PARAMETER_STATE& s, i4& status) {
  MIV_ROUTINE(eh, "AIVCC");
  status = 0;
  const i8 n = std::max<i8>(s.NGAMMA, 0);
  std::vector<TERM> terms;
  std::vector<wp> coefficient, accumulator;
  if (!try_allocate_elements(terms, n) || !try_allocate_elements(coefficient, n) ||
      !try_allocate_elements(accumulator, n)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n});
    return;
  }
  // The accessors of Statement dereference these three tables unchecked, so their presence and
  // length have to be established before it is used.
  if (s.GAMMAS == nullptr || s.RP_GN == nullptr || s.RP_SCALE == nullptr || s.GAMMAS->size() < n ||
      s.RP_GN->size() < n || s.RP_SCALE->size() < n) {
    EHT_ADD_MESSAGE(eh, {.message = "the variance parameter tables are shorter than the number of parameters",
                         .etype = ETYPE_INTERNAL, .terminate = true});
    return;
  }
  Statement st(eh, s);
  std::string& text = statement;

  // Qualifiers.
  const i8 repeat = std::max<i8>(MI_OPTION(eh, text, "!DO!BL", 3, 1), 1);
  if (eh.terminate) return;
  // Without this qualifier vcc_offset keeps the value the caller passed in, which is how an offset
  // carries over from an earlier statement.
  if (text.find("!OF") != std::string::npos || text.find("!of") != std::string::npos) {
    vcc_offset = MI_OPTION(eh, text, "!OF!of", 3, 0);
    if (eh.terminate) return;
    EHT_ADD_MESSAGE(eh, {.message = "VCC parameter numbers adjusted " + INTEGER_I8B_TO_STRING(vcc_offset) + " positions",
                         .etype = ETYPE_NOTICE});
  }
  if (eh.terminate || blank_from(text, 1)) return;

  // The terms.
  i8 k = 0;
  i8 column = 1;
  const auto length = [&] { return static_cast<i8>(text.size()); };
  for (bool reading = true; reading;) {
    const char c = at(text, column);
    if (c == ' ' || c == ',' || c == '+') {
      // This test is what ends the loop on trailing blanks: past the end of the text at() keeps
      // returning a blank, and the column would advance forever.
      if (blank_from(text, column)) break;
      ++column;
      continue;
    }
    i8 sign = 1;
    if (c == '-') {
      sign = -1;
      ++column;
    }
    // The term arrays hold n elements, so the check must come before k grows. With n = 0 the first
    // term already ends here.
    if (k == n) {
      status = 1;
      return;
    }
    ++k;
    i8 p = 0;
    if (at(text, column) >= '0' && at(text, column) <= '9') {
      i8 m = 0;
      wp value = 0.0;
      MI_ININTR(eh, text, column, m, value, length());
      if (eh.terminate) return;
      // The offset applies to the parameter number only, not to a range end. With an offset of -5,
      // number 7 becomes 2 and is accepted, while 6 becomes 1 and is reported. Number 0 stands for
      // the negated offset, so an offset of 4 gives -4 and, after abs below, parameter 4.
      if (vcc_offset != 0) {
        bool too_large = false;
        if (m >= 1) {
          m += vcc_offset;
          too_large = m < 2;
        } else if (m == 0) {
          m = -vcc_offset;
          too_large = m > 0;
        }
        if (too_large) EHT_ADD_MESSAGE(eh, {.message = "VCC OFFSET too large!", .etype = ETYPE_ERROR});
      }
      p = std::abs(m);
    } else {
      // A coefficient written right after a name is not part of the name.
      const std::size_t star = text.find('*', static_cast<std::size_t>(column - 1));
      // This changes the caller's statement: "name*0.5" becomes "name *0.5", and the coefficient
      // is then picked up by the loop over range ends and coefficients.
      if (star != std::string::npos) text.insert(star, 1, ' ');
      i8 t = 0, not_a_term = 0;
      if (s.statements == nullptr) {
        EHT_ADD_MESSAGE(eh, {.message = "constraint terms cannot be read without the model's factor list",
                             .etype = ETYPE_INTERNAL, .terminate = true});
        return;
      }
      MI_PICKDS(eh, *s.statements, text, t, column, MI_PICKDS_KNOWN_FACTOR, false, not_a_term);
      if (not_a_term != 0) {
        status = 1;
        if (!eh.terminate) st.list_defined_parameters();
        return;
      }
      if (eh.terminate) return;
      p = t != 0 ? st.highest_parameter_of(std::abs(t)) : 0;
      if (p == 0) {
        st.fail("constraint term " + st.name(std::abs(t), true) + " is not in the model");
        return;
      }
    }
    TERM& term = terms[static_cast<std::size_t>(k - 1)];
    // The sign stays on the number until the first pass, which moves it to the coefficient. The
    // default end comes from the repeat count: parameter 4 with "!DO 3" ends at 6, giving the
    // groups at 4, 5 and 6. An explicit ":end" replaces it.
    term.number = sign * p;
    term.end = p + repeat - 1;
    coefficient[static_cast<std::size_t>(k - 1)] = 1.0;
    ++column;

    // Range ends and coefficients, in any order.
    for (;;) {
      if (blank_from(text, column)) {
        reading = false;
        break;
      }
      const char d = at(text, column);
      if (d == ' ') {
        ++column;
        continue;
      }
      // Another character belongs to the next term and is left unread for the outer loop.
      if (d != ':' && d != '*') break;
      ++column;
      i8 m = 0;
      wp value = 0.0;
      MI_ININTR(eh, text, column, m, value, length());
      if (eh.terminate) return;
      if (d == ':')
        term.end = m;
      else
        coefficient[static_cast<std::size_t>(k - 1)] = value;
      ++column;
    }
  }
  if (k == 0) return;

  // The passes, one group each.
  static const EDIT_FORMAT echo("(' Parameter Constraint: ',3(I4,2F10.4))");
  for (;;) {
    // Coefficients are stored by parameter number, so those of the previous group must be cleared
    // or its parameters would join this one.
    std::fill(accumulator.begin(), accumulator.end(), 0.0);
    if (s.comm != nullptr && s.comm->OUTPUT_TO_FILE) {
      std::vector<FORMAT_VALUE> values;
      values.reserve(static_cast<std::size_t>(3 * k));
      for (i8 i = 0; i < k; ++i) {
        const i8 q = terms[static_cast<std::size_t>(i)].number;
        // A number outside the parameters shows no value.
        const wp v = std::abs(q) >= 1 && std::abs(q) <= n ? st.gamma(std::abs(q)) : 0.0;
        values.insert(values.end(), {q, coefficient[static_cast<std::size_t>(i)], v});
      }
      for (const std::string& line : echo.write_lines(values)) UNIT_WRITE(UNIT_RESIDUAL_LISTING, line);
    }
    // Taken before the terms advance, because the test at the foot of the loop needs the number
    // this pass worked on. The range ends of the other terms play no part.
    const i8 a = std::abs(terms[0].number), e = terms[0].end;
    for (i8 i = 0; i < k; ++i) {
      TERM& term = terms[static_cast<std::size_t>(i)];
      wp& c = coefficient[static_cast<std::size_t>(i)];
      // Happens on the first pass only; from then on the number is positive and the coefficient
      // carries the sign. The echo above runs earlier, so the first group is shown with the signed
      // number.
      if (term.number < 0) {
        term.number = -term.number;
        c = -c;
      }
      // Checked on every pass, since a term that starts in range can advance beyond n.
      if (term.number > n || term.number == 0) {
        st.fail(INTEGER_I8B_TO_STRING(term.number) +
                " is invalid as the number of a variance parameter to be constrained");
        return;
      }
      // Storing by position puts the group in ascending parameter order whatever the order in the
      // statement. A parameter named twice keeps the coefficient of the later term.
      accumulator[static_cast<std::size_t>(term.number - 1)] = c;
      if (a < e) ++term.number;
    }
    i8 anchor = 0;
    for (i8 i = 1; i <= n; ++i) {
      const wp c = accumulator[static_cast<std::size_t>(i - 1)];
      // A parameter given the coefficient 0 is thereby left out of the group.
      if (c == 0.0) continue;
      // The anchor is linked to itself, so it counts as taken as well: after a group of 1 and 2,
      // neither can enter another group.
      if (st.link(i) != 0) {
        st.fail("in Variance Parameter Constraint for parameter " + INTEGER_I8B_TO_STRING(i) + " [" +
                REAL_WP_TO_STRING(st.gamma(i), "f10.4") + "] and coefficient " + REAL_WP_TO_STRING(c, "f10.4") +
                ", it is already linked to parameter " + INTEGER_I8B_TO_STRING(st.link(i)) + " with coefficient" +
                REAL_WP_TO_STRING(st.scale(i), "f10.4"));
        return;
      }
      if (st.gamma(i) == MISSING_VALUE || st.gamma(i) == 0.0) {
        st.fail("in Variance Parameter Constraint, parameter " + INTEGER_I8B_TO_STRING(i) + " is undefined");
        return;
      }
      if (anchor == 0) {
        anchor = i;
        st.scale(i) = 1.0;
        st.link(i) = i;
      } else {
        // If parameter 3 has coefficient 2 and value 4, and parameter 5 has coefficient 1, then 3
        // is the anchor and 5 gets scale 1 / 2 = 0.5 and value 0.5 * 4 = 2. The division is sound
        // because zero coefficients were skipped before an anchor could be chosen.
        st.scale(i) = c / accumulator[static_cast<std::size_t>(anchor - 1)];
        st.gamma(i) = st.scale(i) * st.gamma(anchor);
        st.link(i) = anchor;
      }
    }
    if (a >= e) break;
  }
}

}  // namespace miv
