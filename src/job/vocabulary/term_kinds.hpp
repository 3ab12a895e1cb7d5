// Kind codes of model terms as the factor list stores them in INTER(1, f):
// the codes of the model functions (a term made by lin(x) has kind 1, by
// spl(x) -3, ...), of structure-defining terms (-40) and of the other special
// entries.  Readers of the statement syntax and of the JSON model store these
// codes; the set-up and the design matrix switch on them.
#pragma once

#include "core/base/kinds.hpp"

namespace miv {

inline constexpr i8 TERM_KIND_LIN = 1;
inline constexpr i8 TERM_KIND_CON = -1;  // also smz
inline constexpr i8 TERM_KIND_IDE = -2;  // also giv and grm
inline constexpr i8 TERM_KIND_SPL = -3;
inline constexpr i8 TERM_KIND_MV = -4;   // the missing-value factor
inline constexpr i8 TERM_KIND_FAC = -5;
inline constexpr i8 TERM_KIND_MA1 = -6;
inline constexpr i8 TERM_KIND_POL = -7;
inline constexpr i8 TERM_KIND_TRAIT = -8;  // the intercept or the trait factor
inline constexpr i8 TERM_KIND_UNI = -9;
inline constexpr i8 TERM_KIND_DEV = -10;
inline constexpr i8 TERM_KIND_XFA = -11;
inline constexpr i8 TERM_KIND_AND = -12;
inline constexpr i8 TERM_KIND_LEG = -13;
inline constexpr i8 TERM_KIND_LNK = -14;
inline constexpr i8 TERM_KIND_SAT = -15;  // also at
inline constexpr i8 TERM_KIND_SIN = -16;
inline constexpr i8 TERM_KIND_COS = -17;
inline constexpr i8 TERM_KIND_SQR = -18;
inline constexpr i8 TERM_KIND_EXP = -19;
inline constexpr i8 TERM_KIND_INV = -20;
inline constexpr i8 TERM_KIND_LOG = -21;
inline constexpr i8 TERM_KIND_AGT = -22;
inline constexpr i8 TERM_KIND_ALT = -23;
inline constexpr i8 TERM_KIND_MBF = -24;
inline constexpr i8 TERM_KIND_ZZZ = -25;
inline constexpr i8 TERM_KIND_QTL = -26;
inline constexpr i8 TERM_KIND_GROUP_OF_FIELDS = -27;  // a factor read from a group of fields
inline constexpr i8 TERM_KIND_OUT = -28;
inline constexpr i8 TERM_KIND_HEL = -29;
inline constexpr i8 TERM_KIND_POW = -30;
inline constexpr i8 TERM_KIND_BIS = -31;
inline constexpr i8 TERM_KIND_VEC = -32;
inline constexpr i8 TERM_KIND_FAM = -33;
inline constexpr i8 TERM_KIND_MDZ = -34;
inline constexpr i8 TERM_KIND_MDF = -35;
inline constexpr i8 TERM_KIND_ABS = -36;
inline constexpr i8 TERM_KIND_LEVEL_TABLE = -37;  // levels mapped through a known matrix
inline constexpr i8 TERM_KIND_GRR = -38;  // also snp
inline constexpr i8 TERM_KIND_EMPTY_SLOT = -39;  // reserves a slot without entries
inline constexpr i8 TERM_KIND_STRUCTURE = -40;
inline constexpr i8 TERM_KIND_HS = -42;
inline constexpr i8 TERM_KIND_REF = -44;

}  // namespace miv
