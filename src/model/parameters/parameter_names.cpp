// Holds SIMPLIFY_TERM_NAME, BUILD_PARAMETER_LABEL, SET_LABEL_LEFT_PART, PARAMETER_INDEX_PAIR,
//   PLAIN_PARAMETER_TAG, SCALE_PARAMETER_TAG, STRUCTURE_PARAMETER_TAG.

#include "model/parameters/parameter_names.hpp"

#include <algorithm>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"

namespace miv {

namespace {

// Builds the texts that identify variance parameters: simplified term names, complete labels,
// index pairs and short tags such as "IDV_V". BUILD_PARAMETER_LABEL joins name, component, indices
// and tag, either with separator symbols or, in the stand-alone style, in fixed columns whose left
// part SET_LABEL_LEFT_PART can replace. The functions keep no state of their own; the caller holds
// the list of earlier labels and the running index pair, so labels and some index pairs depend on
// the parameters being visited in order.
constexpr std::string_view KNOWN_FUNCTIONS =
    "c(h(at(sat(sin(cos(fac(ide(spl(pol(leg(xfa(giv(uni(out(snp(grr(grm(log(sqrt(";
constexpr std::string_view TYPE_LETTERS = "VVRCPLURpnda";
// Nine cells of three letters, cut out by option: option 2 starts at offset 3 and gives "GAU".
constexpr std::string_view METRIC_MODELS = "EXPGAUEUCSPHCIRLINLVRXXXMAT";

constexpr std::size_t npos = std::string::npos;

std::string padded(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// p right-justified in columns first ... last (1-based) of s.
void put_right(std::string& s, i8 value, std::size_t first, std::size_t last) {
  const std::size_t width = last - first + 1;
  std::string v = std::to_string(value);
  // A number too wide for its field becomes asterisks, as in Fortran output, rather than pushing
  // the later columns along.
  if (v.size() > width) v = std::string(width, '*');
  v.insert(0, width - v.size(), ' ');
  if (s.size() < last) s.append(last - s.size(), ' ');
  s.replace(first - 1, width, v);
}

// Text placed from column `first` (1-based); columns before 1 are dropped.
void put_at(std::string& s, std::string_view text, long first) {
  for (std::size_t k = 0; k < text.size(); ++k) {
    const long col = first + static_cast<long>(k);
    if (col < 1) continue;
    if (s.size() < static_cast<std::size_t>(col)) s.append(static_cast<std::size_t>(col) - s.size(), ' ');
    s[static_cast<std::size_t>(col - 1)] = text[k];
  }
}

// Columns outside the string count as blank, so the scans below need no bounds tests of their own.
bool blank_at(const std::string& s, long col) {
  return col < 1 || static_cast<std::size_t>(col) > s.size() || s[static_cast<std::size_t>(col - 1)] == ' ';
}

}  // namespace

// Works on a copy in two steps, then pads or cuts the result to the length of the input, so the
// caller gets a text of the same width back.
std::string SIMPLIFY_TERM_NAME(const COMMUNICATION& ct, std::string_view text, i8 strip) {
  const std::size_t length = text.size();
  const std::string& B = ct.FUN_OPEN_BRACE;
  const std::string& C = ct.FUN_CLOSE_BRACE;
  const std::string& I = ct.INTERACTION_SYMBOL;
  std::string t(text);

  // 1. Unwrapping of an at-style term.
  if (length >= 4 && !B.empty() && !C.empty() &&
      (t.starts_with("@" + B) || t.starts_with("at" + B) || t.starts_with("sat" + B))) {
    const std::size_t u = t.find(B), v = t.find(C);
    if (u != npos && v != npos && v > u) {
      // With "(", ")", "," and "_" as the symbols, "at(A,1).B" becomes "A,1.B" and then "A_1.B".
      // Only the first character of the level separator is put in.
      std::string inner = t.substr(u + B.size(), v - u - B.size());
      if (v + C.size() < t.size()) inner += t.substr(v + C.size());
      t = inner;
      const std::size_t comma = ct.FUN_ARG_SEP.empty() ? npos : t.find(ct.FUN_ARG_SEP);
      if (comma != npos && !ct.LEVEL_SEP_SYMBOL.empty()) t.replace(comma, ct.FUN_ARG_SEP.size(), 1, ct.LEVEL_SEP_SYMBOL[0]);
    }
  }

  // 2. Calls of functions not on the known list give way to their argument.
  if (strip >= 0 && !B.empty() && !C.empty() && !I.empty()) {
    std::string known(KNOWN_FUNCTIONS);
    // The list is written with "(", so it is rewritten when the job uses another opening brace;
    // otherwise no name would match.
    if (B != "(") {
      std::string k2;
      for (char ch : known) k2 += ch == '(' ? B : std::string(1, ch);
      known = k2;
    }
    std::size_t pos = 0;  // characters already passed
    while (true) {
      const std::size_t P = t.find(B, pos);  // 0-based position of the brace
      if (P == npos) break;
      const std::size_t last_i = t.rfind(I, P);
      const std::size_t from = last_i == npos ? 0 : last_i + I.size();
      const std::string name = t.substr(from, P + B.size() - from);
      if (known.find(name) != npos) {
        // A known call with no interaction after it ends the scan. Otherwise the scan resumes
        // behind its closing brace, leaving the call and its arguments as they are.
        const std::size_t close = t.find(C + I, P);
        if (close == npos) break;
        pos = close + C.size();
        continue;
      }
      // E: characters up to and including the last interaction symbol before the name.
      const std::size_t E = last_i == npos ? 0 : last_i + I.size();
      const std::size_t arg = P + B.size();
      std::size_t brace = t.find(C + I, arg);
      // A closing brace followed by an interaction symbol is preferred; failing that, one at the
      // end of the text or before a blank is taken, so padded names work as well.
      if (brace == npos) {
        for (std::size_t q = t.find(C, arg); q != npos; q = t.find(C, q + 1)) {
          const std::size_t after = q + C.size();
          if (after >= t.size() || t[after] == ' ') {
            brace = q;
            break;
          }
        }
      }
      if (brace == npos) break;
      const std::size_t K = brace - arg;
      // With "." as the interaction symbol, "foo(x).y" has E = 0 and K = 1 and becomes "x.y"; the
      // scan goes on after the "x", so the argument itself is not searched again.
      t = t.substr(0, E) + t.substr(arg, K) + t.substr(brace + C.size());
      pos = E + K;
    }
  }
  if (t.size() < length) t.append(length - t.size(), ' ');
  if (t.size() > length) t.resize(length);
  return t;
}

std::string BUILD_PARAMETER_LABEL(const COMMUNICATION& ct, bool stand_alone, const PARAMETER_LABEL_ARGS& a,
                                  STRING_ARRAY& unique) {
  const bool has_component = !is_blank(a.component);
  if (!stand_alone) {
    std::string out = trim(a.prefix);
    if (!out.empty()) out += ct.VAR_SEP_SYMBOL;
    if (has_component) {
      if (a.replace || text_eq(a.name, a.component))
        out += trim(a.component);
      else
        out += trim(a.name) + ";" + trim(a.component);
    } else if (!text_eq(a.prefix, a.name)) {
      out += trim(a.name);
    }
    // A q of -2 means a single index p, a positive q means both indices, and other values add no
    // index.
    if (a.q == -2) {
      out += ct.LEVEL_SEP_SYMBOL + std::to_string(a.p);
    } else if (a.q > 0) {
      out = trim(out) + ct.LEVEL_SEP_SYMBOL + std::to_string(a.p) + ct.LEVEL_SEP_SYMBOL + std::to_string(a.q);
    }
    if (!is_blank(a.tag)) {
      // When the prefix equals the name, the label may already end in the separator, and a second
      // one would be doubled.
      const std::string_view body = trim_view(out);
      if (body.empty() || ct.VAR_SEP_SYMBOL.empty() || !body.ends_with(ct.VAR_SEP_SYMBOL)) out += ct.VAR_SEP_SYMBOL;
      out += trim(a.tag);
    }
    // Uniqueness.
    i8 equal = 0;
    // The label is stored in the first unset slot without its suffix, so later equal labels count
    // every earlier one: the second gets "@2" and the third "@3". This relies on the slots being
    // filled from the front without gaps.
    for (i8 e = 1; e <= unique.SAT_SIZE(); ++e) {
      if (!unique.is_set(e)) {
        ERROR_HANDLER scratch;
        unique.SAT_ADD_STRING(scratch, out, nullptr, e);
        break;
      }
      if (text_eq(unique.text(e), out)) ++equal;
    }
    if (equal > 0) out += "@" + std::to_string(equal + 1);
    return out;
  }

  // Stand-alone style.
  std::string label = padded(std::string(a.name.substr(0, std::min(a.name.size(), LABEL_WIDTH_STAND_ALONE))),
                             LABEL_WIDTH_STAND_ALONE);
  if (has_component) {
    if (a.replace)
      label = padded(std::string(a.component), LABEL_WIDTH_STAND_ALONE);
    else if (!text_eq(a.name, a.component))
      label = padded(trim(a.name) + ";" + trim(a.component), LABEL_WIDTH_STAND_ALONE);
  }
  const std::size_t underscore = a.tag.find('_');
  const std::size_t m = underscore != npos ? underscore + 2 : len_trim(a.tag);  // one past the "_"
  // The piece keeps the tag up to the letter after its underscore, behind one blank. "IDV_V" gives
  // m = 5 and a piece of six characters, which ends at column j when placed from j - M.
  std::string piece = " " + std::string(a.tag.substr(0, std::min(m, a.tag.size())));
  piece = padded(piece, m + 1);
  const long M = static_cast<long>(m);
  const bool tag = !is_blank(a.tag);
  if (a.q < 0) {
    const bool wide = a.p >= 10000;
    if (wide)
      put_right(label, a.p, 25, 34);
    else
      put_right(label, a.p, 30, 34);
    // The scan looks from the right for two adjacent blank columns to end the tag in, falling back
    // to column 24. With a short name and p = 12, columns 29 and 30 are blank, so j is 29 and "
    // IDV_V" fills columns 24 to 29.
    long j = 24;
    for (long k = wide ? 29 : 30; k >= 26; --k) {
      if (blank_at(label, k - 1) && blank_at(label, k)) {
        j = k - 1;
        break;
      }
    }
    if (tag) put_at(label, piece, j - M);
  } else {
    put_right(label, a.q, 25, 34);
    // r makes room for q: with one or two digits it is 1 and p ends in column 31, and a
    // three-digit q moves p one column to the left.
    long r = 1;
    for (long col = 32; col >= 1 && !blank_at(label, col); --col) ++r;
    put_right(label, a.p, static_cast<std::size_t>(23 - r), static_cast<std::size_t>(32 - r));
    bool clear = r >= 2;
    for (long col = 30 - r; clear && col <= 29; ++col) clear = blank_at(label, col);
    const long start = clear ? 29 : 30 - r;
    // Walking left to a blank steps over the digits of p. If the column after it is taken, the tag
    // ends one column earlier, so a gap remains between tag and number.
    long c = start - 1;
    while (c >= 1 && !blank_at(label, c)) --c;
    const long j = c < 30 ? c : 29;
    if (tag) {
      if (blank_at(label, j) && blank_at(label, j + 1))
        put_at(label, piece, j - M);
      else
        put_at(label, piece, j - M - 1);
    }
  }
  return label;
}

// Pads or cuts the text to exactly the left part's width, so the columns to its right keep their
// positions; labels in the joined style are left alone.
void SET_LABEL_LEFT_PART(bool stand_alone, std::string& label, std::string_view text) {
  if (!stand_alone) return;
  std::string left(text.substr(0, std::min(text.size(), LABEL_LEFT_PART)));
  left = padded(left, LABEL_LEFT_PART);
  if (label.size() < LABEL_LEFT_PART) label.append(LABEL_LEFT_PART - label.size(), ' ');
  label.replace(0, LABEL_LEFT_PART, left);
}

// Derives the pair from the parameter number k within structure s, by a rule that depends on the
// kind. i and j are in-out: a branch that does not set one of them leaves the caller's value.
void PARAMETER_INDEX_PAIR(const fmatrix<i8>& struc, i8 k, i8 s, i8& i, i8& j) {
  const i8 kind = struc(3, s), n = struc(1, s), np = struc(2, s);
  if (kind == 15) {
    // The first d parameters get i = 0. With n = 5 and row 6 equal to 1, d is 4: k = 4 gives (0,
    // 4) and k = 5 gives (1, 1).
    const i8 d = n - struc(6, s);
    if (d < 1) return;
    j = (k - 1) % d + 1;
    i = (k - 1) / d;
  } else if (kind == 10 || kind == 13 || kind == 14 || kind > 15) {
    if (n < 1) return;
    j = (k - 1) % n + 1;
    // The last n parameters get i = 0. With n = 3 and np = 9, k = 6 gives (2, 3) and k = 7 gives
    // (0, 1).
    i = k + n <= np ? (k - 1) / n + 1 : 0;
  } else if (kind == 9 || kind == 11 || kind == 12) {
    // Steps through a lower triangle row by row from the previous pair: k = 1 to 4 give (1, 1),
    // (2, 1), (2, 2), (3, 1). The calls must therefore run in order from k = 1 with i and j kept
    // between them.
    if (k == 1) {
      i = 1;
      j = 1;
    } else if (j >= i) {
      i += 1;
      j = 1;
    } else {
      j += 1;
    }
  } else if (kind == 8) {
    i = k;
  } else if (np > n) {
    // The np - n leading parameters are numbered first and the last n start again at 1: with np =
    // 5 and n = 3, k = 2 gives 2 and k = 3 gives 1.
    i = k > np - n ? k - (np - n) : k;
  } else if (np >= 2) {
    i = k > struc(5, s) ? k - struc(5, s) : k;
  }
}

std::string PLAIN_PARAMETER_TAG(i8 inter1, i8 inter4) {
  if (inter1 == -1) return "NRM_V";
  if (inter1 == -2 && inter4 > 0) return "GRM_V";
  return "IDV_V";
}

// The order of the tests decides: a parameter after the last structure is "SCA_V" whatever its
// type, and a weight outranks type 3.
std::string SCALE_PARAMETER_TAG(i8 type, i8 weight_indicator, bool after_last_structure) {
  if (after_last_structure) return "SCA_V";
  if (weight_indicator >= 1) return "Weight_V";
  if (type == 3) return "COR_R";
  return "SCA_V";
}

// Kind 6 with an option from 1 to 9 takes its name from the metric models; otherwise at most six
// characters of the kind's name are used. Kind 6, option 2 and type 5 give "GAU_P", while a type
// outside 1 to 12 leaves the tag ending in "_".
std::string STRUCTURE_PARAMETER_TAG(const STRUCTURE_NAME_TABLE& names, i8 kind, i8 option, i8 type) {
  std::string tag;
  if (kind == 6 && option >= 1 && option <= 9)
    tag = std::string(METRIC_MODELS.substr(static_cast<std::size_t>(3 * (option - 1)), 3));
  else
    tag = trim(std::string_view(names.name(kind)).substr(0, std::min<std::size_t>(6, names.name(kind).size())));
  tag += "_";
  if (type >= 1 && type <= 12) tag += TYPE_LETTERS[static_cast<std::size_t>(type - 1)];
  return tag;
}

}  // namespace miv
