// Holds KEYWORD_SCAN_EXCLUDED, MATCH_STRUCTURE_KEYWORD, MATCH_MODEL_FUNCTION, SCALE_AND_WEIGHT,
//   MODEL_FUNCTION_CODE (declared in job/vocabulary/structure_function_names.hpp).

#include "job/vocabulary/structure_function_names.hpp"

#include <cmath>

namespace miv {

namespace {

// Characters of text from column c (1-based); "" past its end.
std::string_view from_column(std::string_view text, i8 c) {
  // An empty view makes the prefix and length tests of both matchers fail, so a column outside the
  // text simply reads as no match.
  if (c < 1 || c > static_cast<i8>(text.size())) return {};
  return text.substr(static_cast<std::size_t>(c - 1));
}

// The three-letter name of function k (1-based) of the table.
std::string_view table_name(std::size_t k) { return MODEL_FUNCTION_TABLE.substr(4 * (k - 1), 3); }

struct NAMED_CODE {
  std::string_view name;
  i8 code;
};

// gt and ge share a code, as do lt and le, so only FUNCTION_MATCH::name still tells them apart.
constexpr std::array<NAMED_CODE, 6> two_letter_names{
    {{"at", -15}, {"gt", -22}, {"ge", -22}, {"lt", -23}, {"le", -23}, {"hs", -42}}};
constexpr std::array<NAMED_CODE, 4> four_letter_names{{{"sqrt", -18}, {"vect", -32}, {"vecp", -32}, {"satv", -15}}};

bool is_giv_kind(std::string_view name3) { return name3 == "giv" || name3 == "grm"; }

}  // namespace

i8 MODEL_FUNCTION_CODE(std::string_view name3) {
  if (name3.size() != 3) return 0;
  // Entries are four characters wide, so spl at offset 12 gives -3. sat stands in the table twice,
  // and find stops at the first, giving -15.
  const std::size_t p = MODEL_FUNCTION_TABLE.find(std::string(name3) + "(");
  if (p == std::string_view::npos) return 0;
  // lin stands at offset 0, where the general rule would give 0, the value that means not found.
  if (name3 == "lin") return 1;
  if (name3 == "smz") return -1;
  if (is_giv_kind(name3)) return -2;
  if (name3 == "snp") return -38;
  if (name3 == "ref") return -44;
  return -static_cast<i8>((p + 1) / 4);
}

bool SCALE_AND_WEIGHT(wp w, i8& mantissa, i8& exponent) {
  const wp a = std::fabs(w);
  // The test is written as a negation so that a NaN, for which both comparisons are false, is
  // refused too.
  if (!(a > 1e-11 && a < 1e9)) return false;
  // For w 250, 8 - 2.398 truncates to 5 and the mantissa is 25000000. Just below 1e9 the
  // difference lies between -1 and 0 and truncates to 0, so the exponent is never negative.
  exponent = static_cast<i8>(8.0 - std::log10(a));
  mantissa = static_cast<i8>(std::pow(10.0, static_cast<wp>(exponent)) * w);
  return true;
}

// Without this test fac(x) would match the keyword fa, take the c as a suffix, and come out as
// code 26 with order 5000.
bool KEYWORD_SCAN_EXCLUDED(std::string_view term) {
  if (term.size() >= 2 && term[1] == '(') return true;
  if (term.substr(0, 3) == "hs(") return true;
  // The length test matters because a shorter term such as "fa" would be found as a fragment of
  // the list.
  return term.size() >= 4 && FUNCTION_ONLY_NAMES.find(term.substr(0, 4)) != std::string_view::npos;
}

bool MATCH_STRUCTURE_KEYWORD(ERROR_HANDLER& eh, std::string_view text, i8 c, STRUCTURE_MATCH& m) {
  const std::string_view t = from_column(text, c);
  if (t.substr(0, 4) == "ma1(") EHT_ADD_MESSAGE(eh, {.message = std::string(MA1_NOTICE), .etype = ETYPE_NOTICE});
  // L is the index of the last keyword character compared. It carries over between entries and
  // only shrinks, 3 to 2 to 1, so the table must keep its four-letter keywords first, then three,
  // then two; a longer one placed later would be compared by too few characters.
  std::size_t L = 3;
  for (const STRUCTURE_KEYWORD& k : STRUCTURE_KEYWORDS) {
    if (L >= 2 && k.keyword[L] == ' ') --L;
    if (L < 2) L = 1;
    if (t.substr(0, L + 1) != k.keyword.substr(0, L + 1)) continue;
    i8 order = 0;
    // Digits multiply whatever has been gathered so far, so they belong before the letters: ar1v(
    // gives 1 + 1000 = 1001, while arv1( gives 10001. Text that ends before a "(" is no match, and
    // m stays untouched.
    for (std::size_t i = L + 1; i < t.size(); ++i) {
      const char ch = t[i];
      if (ch >= '0' && ch <= '9') {
        order = order * 10 + (ch - '0');
      } else if (ch == 'v') {
        order += 1000;
      } else if (ch == 'h') {
        order += 2000;
      } else if (ch == 'l') {
        order += 3000;
      } else if (ch == 'q') {
        order += 4000;
      } else if (ch == 'c') {
        order += 5000;
      } else if (ch == '(') {
        m = {.code = k.code, .order = order, .arg_start = c + static_cast<i8>(i) + 1};
        return true;
      } else {
        break;  // letters d to u, and any other character: not this keyword
      }
    }
  }
  return false;
}

bool MATCH_MODEL_FUNCTION(std::string_view text, i8 c, FUNCTION_MATCH& m) {
  const std::string_view t = from_column(text, c);
  const auto found = [&](std::string name, i8 code, std::size_t bracket) {
    // Tested before the move on the next line, which may leave name empty.
    m.giv_kind = is_giv_kind(name);
    m.name = std::move(name);
    m.code = code;
    m.arg_start = c + static_cast<i8>(bracket) + 1;
    return true;
  };
  if (t.size() >= 2 && t[1] == '(') {
    if (t[0] == '@') return found("at", -15, 1);
    // The first pair with the letter wins, so l( is lin although later pairs repeat it. The
    // pairing goes by position, not by initial: d( gives fac and f( gives dev.
    for (std::size_t k = 1; 2 * k <= MODEL_FUNCTION_LETTERS.size(); ++k) {
      if (MODEL_FUNCTION_LETTERS[2 * (k - 1)] == t[0]) {
        const std::string_view name = table_name(k);
        return found(std::string(name), MODEL_FUNCTION_CODE(name), 1);
      }
    }
    return false;
  }
  if (t.size() >= 3 && t[2] == '(') {
    for (const NAMED_CODE& n : two_letter_names) {
      if (t.substr(0, 2) == n.name) return found(std::string(n.name), n.code, 2);
    }
    return false;
  }
  if (t.size() >= 4 && t[3] == '(') {
    const i8 code = MODEL_FUNCTION_CODE(t.substr(0, 3));
    if (code == 0) return false;
    return found(std::string(t.substr(0, 3)), code, 3);
  }
  if (t.size() >= 5 && t[4] == '(') {
    for (const NAMED_CODE& n : four_letter_names) {
      if (t.substr(0, 4) == n.name) return found(std::string(n.name), n.code, 4);
    }
  }
  return false;
}

}  // namespace miv
