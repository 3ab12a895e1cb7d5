// The names of the variance-structure keywords and of the model functions in
// model terms, and the codes they stand for.
//
// A term such as ar1v(row) is a structure keyword (ar, code 1) with a suffix
// read into an order number (1 + 1000 for the v); lin(x) is a model
// function (code 1).  The keyword scan comes first unless the term is one of
// those read only as functions (KEYWORD_SCAN_EXCLUDED).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

struct STRUCTURE_KEYWORD {
  std::string_view keyword;  // four characters, blank-padded
  i8 code;
};

// In scan order: every keyword before the shorter ones that begin it.
inline constexpr std::array<STRUCTURE_KEYWORD, 36> STRUCTURE_KEYWORDS{{
    {"arma", 3},  {"coru", 4},  {"corb", 5},  {"corg", 6},  {"iexp", 12}, {"igau", 13}, {"ieuc", 14}, {"aexp", 16},
    {"agau", 17}, {"ainv", 20}, {"diag", 24}, {"chol", 27}, {"ante", 28}, {"facv", 29}, {"mthr", 25}, {"own ", 7},
    {"sar ", 8},  {"euc ", 9},  {"exp ", 10}, {"gau ", 11}, {"sph ", 15}, {"lin ", 18}, {"lvr ", 19}, {"giv ", 21},
    {"grm ", 21}, {"cir ", 22}, {"mat ", 23}, {"xfa ", 31}, {"nrm ", 20}, {"ped ", 20}, {"id  ", 0},  {"ar  ", 1},
    {"ma  ", 2},  {"us  ", 25}, {"fa  ", 26}, {"rr  ", 31},
}};

// The model functions in table order, each with "(" after it.
inline constexpr std::string_view MODEL_FUNCTION_TABLE =
    "lin(con(ide(spl(smz(fac(ma1(pol(giv(uni(dev(xfa(and(leg(lnk(sat(sin(cos(sqr(exp(inv(log(agt(alt(mbf(zzz("
    "qtl(grm(out(hel(pow(bis(vec(fam(mdz(mdf(abs(sat(grr(snp(ref(";

// One-letter abbreviations: the k-th pair abbreviates the k-th function.
inline constexpr std::string_view MODEL_FUNCTION_LETTERS =
    "l(c(i(s(z(d(m(p(g(u(f(x(a(l(l(@(s(c(s(e(i(l(a(a(m(s(q(z(o(h(";

// Terms whose first four characters occur here are read only as functions.
inline constexpr std::string_view FUNCTION_ONLY_NAMES = "and(dev(fac(giv(grm(ide(lin(ref(xfa(";

// The notice drawn by a term beginning "ma1(".
inline constexpr std::string_view MA1_NOTICE = "Design function ma1(.) is now treated as a Variance Function";

struct STRUCTURE_MATCH {
  i8 code = 0;
  i8 order = 0;      // digits, plus 1000 per v, 2000 per h, 3000 per l, 4000 per q, 5000 per c
  i8 arg_start = 0;  // the column after the opening parenthesis
};

struct FUNCTION_MATCH {
  i8 code = 0;
  i8 arg_start = 0;       // the column after the opening parenthesis
  std::string name;       // the function's table name ("at", "hs", "sqrt" ... as written for the longer forms)
  bool giv_kind = false;  // giv, grm (and g): the new entry's INTER(4) starts at 1
};

// The keyword scan does not apply: second character "(", a term beginning
// "hs(", or its first four characters found in FUNCTION_ONLY_NAMES.
bool KEYWORD_SCAN_EXCLUDED(std::string_view term);

// The structure keyword of the term at column c (1-based) of text.  A term
// beginning "ma1(" records the notice MA1_NOTICE and reads as ma, order 1.
bool MATCH_STRUCTURE_KEYWORD(ERROR_HANDLER& eh, std::string_view text, i8 c, STRUCTURE_MATCH& m);

// The model function of the term at column c of text, by where its first
// "(" stands: second character the one-letter names ("@(" at), third the
// two-letter names at gt ge lt le hs, fourth the three-letter table, else
// sqrt vect vecp satv.
bool MATCH_MODEL_FUNCTION(std::string_view text, i8 c, FUNCTION_MATCH& m);

// The weight w of and() kept as mantissa / 10**exponent with eight or nine
// significant digits: exponent = trunc(8 - log10|w|), mantissa =
// trunc(w 10**exponent).  False, with both left alone, when |w| lies outside
// (1e-11, 1e9) (0 and the missing value included), where 10**exponent does
// not fit an 8-byte integer.
bool SCALE_AND_WEIGHT(wp w, i8& mantissa, i8& exponent);

// The continuation line of a refused and() weight.
inline constexpr std::string_view AND_WEIGHT_RANGE_TEXT =
    "the weight must be a number whose size lies between 1e-11 and 1e9";

// The code of a three-letter function name ("" when it is none), by the
// table's rule -(p div 4) and its exceptions; 0 for a name not in the table.
i8 MODEL_FUNCTION_CODE(std::string_view name3);

}  // namespace miv
