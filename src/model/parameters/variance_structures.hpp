// The variance-structure table STRUC, the parameter vector GAMMAS and the
// codes kept beside them.
//
// STRUC is a 16-row integer table, one column per structure (R structures of
// the residual sections first, then the G structures of the random terms).
// GAMMAS holds the variance parameters: the L plain parameters of the terms,
// then the parameters of the structures in column order; structure c owns
// GAMMAS(STRUC(4,c)) ... GAMMAS(STRUC(4,c) + STRUC(2,c) - 1).
// Holds LINK_NAMES_STRUCTURES, LINK_STRUCTURE_COUNT, LINK_FIRST_STRUCTURE, STRUCTURE_KIND_NAME,
//   GROW_GAMMA_ARRAYS.
#pragma once

#include <string>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

struct STRUCTURE_NAME_TABLE;

// ---------------------------------------------------------------------------
// Rows of STRUC
inline constexpr i8 STRUC_ROWS = 16;
inline constexpr i8 STRUC_DIMENSION = 1;       // order n (n/2 evaluated in the doubled form)
inline constexpr i8 STRUC_NPARAM = 2;          // parameters owned, consecutive from row 4
inline constexpr i8 STRUC_KIND = 3;            // structure kind
inline constexpr i8 STRUC_FIRST = 4;           // first parameter in GAMMAS, 0 for none
inline constexpr i8 STRUC_NCORR = 5;           // leading correlation-type parameters; process order
inline constexpr i8 STRUC_OPTION = 6;          // kind option (1 = correlation form for kinds 1, 2, 3, 14)
inline constexpr i8 STRUC_POSITION_LINK = 7;   // record field or -factor of the positions
inline constexpr i8 STRUC_FACTOR_FORM = 8;     // factor-form flag
inline constexpr i8 STRUC_SUBSECTION = 9;      // subsection field; -m: known-matrix entry m
inline constexpr i8 STRUC_SPARE = 10;
inline constexpr i8 STRUC_MATCH = 11;          // -2 matched an initial value; -1 copy marker
inline constexpr i8 STRUC_COORDINATES = 12;    // kind 6 coordinate entry; kind 9 repair count
inline constexpr i8 STRUC_COMMON_SCALE = 13;   // position of the common variance, 0 for none
inline constexpr i8 STRUC_TERM = 14;           // model term in FACTOR
inline constexpr i8 STRUC_FORM = 15;           // 1 formed; 2 doubled form; 0 plain-parameter column
inline constexpr i8 STRUC_COMPONENT = 16;      // term component in FACTOR

// ---------------------------------------------------------------------------
// Structure kinds (STRUC row 3); below -2 a known matrix -kind
inline constexpr i8 KIND_NRM = -2;
inline constexpr i8 KIND_WEIGHTS = -1;
inline constexpr i8 KIND_ID = 0;
inline constexpr i8 KIND_AR = 1;
inline constexpr i8 KIND_MA = 2;
inline constexpr i8 KIND_ARMA = 3;
inline constexpr i8 KIND_XXXX = 4;
inline constexpr i8 KIND_COR = 5;
inline constexpr i8 KIND_METRIC = 6;
inline constexpr i8 KIND_OWN = 7;
inline constexpr i8 KIND_DIAG = 8;
inline constexpr i8 KIND_US = 9;
inline constexpr i8 KIND_FA = 10;
inline constexpr i8 KIND_CHOL = 11;
inline constexpr i8 KIND_ANTE = 12;
inline constexpr i8 KIND_FACV = 13;
inline constexpr i8 KIND_SAR = 14;
inline constexpr i8 KIND_XFA = 15;

// Metric models (STRUC row 6 of kind 6)
inline constexpr i8 METRIC_EXP = 1;   // EXP, IEXP, AEXP
inline constexpr i8 METRIC_GAU = 2;   // GAU, IGAU, AGAU
inline constexpr i8 METRIC_EUC = 3;   // EUC, IEUC
inline constexpr i8 METRIC_SPH = 4;
inline constexpr i8 METRIC_CIR = 5;
inline constexpr i8 METRIC_LIN = 6;
inline constexpr i8 METRIC_LVR = 7;
inline constexpr i8 METRIC_MAT = 9;

// Variance-function codes (INTER row 2 of a variance-function call)
inline constexpr i8 FUNCTION_IDEN = 0;
inline constexpr i8 FUNCTION_AR = 1;
inline constexpr i8 FUNCTION_MA = 2;
inline constexpr i8 FUNCTION_ARMA = 3;
inline constexpr i8 FUNCTION_CORU = 4;
inline constexpr i8 FUNCTION_CORB = 5;
inline constexpr i8 FUNCTION_CORG = 6;
inline constexpr i8 FUNCTION_OWN = 7;
inline constexpr i8 FUNCTION_SAR = 8;
inline constexpr i8 FUNCTION_EUC = 9;
inline constexpr i8 FUNCTION_EXP = 10;
inline constexpr i8 FUNCTION_GAU = 11;
inline constexpr i8 FUNCTION_IEXP = 12;
inline constexpr i8 FUNCTION_IGAU = 13;
inline constexpr i8 FUNCTION_IEUC = 14;
inline constexpr i8 FUNCTION_SPH = 15;
inline constexpr i8 FUNCTION_AEXP = 16;
inline constexpr i8 FUNCTION_AGAU = 17;
inline constexpr i8 FUNCTION_LIN = 18;
inline constexpr i8 FUNCTION_LVR = 19;
inline constexpr i8 FUNCTION_AINV = 20;
inline constexpr i8 FUNCTION_GIV = 21;
inline constexpr i8 FUNCTION_CIR = 22;
inline constexpr i8 FUNCTION_MAT = 23;
inline constexpr i8 FUNCTION_DIAG = 24;
inline constexpr i8 FUNCTION_US = 25;
inline constexpr i8 FUNCTION_FA = 26;
inline constexpr i8 FUNCTION_CHOL = 27;
inline constexpr i8 FUNCTION_ANTE = 28;
inline constexpr i8 FUNCTION_FACV = 29;
inline constexpr i8 FUNCTION_RRNK = 30;
inline constexpr i8 FUNCTION_XFA = 31;

// Constraint codes of variance parameters
inline constexpr i8 CONSTRAINT_P = 1;  // positive
inline constexpr i8 CONSTRAINT_Z = 2;  // zero
inline constexpr i8 CONSTRAINT_U = 3;  // unconstrained
inline constexpr i8 CONSTRAINT_F = 4;  // fixed
inline constexpr i8 CONSTRAINT_C = 5;  // constrained
inline constexpr i8 CONSTRAINT_S = 6;  // singular
inline constexpr i8 CONSTRAINT_B = 7;  // at the boundary
inline constexpr i8 CONSTRAINT_H = 8;  // held until the release iteration
inline constexpr i8 CONSTRAINT_DROPPED = 11;  // parameter of a dropped term

// Parameter types
inline constexpr i8 PTYPE_UNTYPED = 0;
inline constexpr i8 PTYPE_VARIANCE = 1;
inline constexpr i8 PTYPE_GAMMA = 2;
inline constexpr i8 PTYPE_CORRELATION = 3;
inline constexpr i8 PTYPE_COVARIANCE = 4;
inline constexpr i8 PTYPE_PARTIAL_CORRELATION = 5;
inline constexpr i8 PTYPE_LOADING = 6;
inline constexpr i8 PTYPE_UNCLASSIFIED = 7;
inline constexpr i8 PTYPE_RANGE = 8;
inline constexpr i8 PTYPE_PHI = 9;
inline constexpr i8 PTYPE_NU = 10;
inline constexpr i8 PTYPE_DELTA = 11;
inline constexpr i8 PTYPE_ALPHA = 12;

// The residual listing (.res) that the run opens under its file root.
inline constexpr i4 UNIT_RESIDUAL_LISTING = 11;

// A parameter set aside; compared exactly.
inline constexpr wp GAMMA_UNSET = -1e-37;

// Single-precision constants of initial values, widened to double.
inline constexpr wp SP_0_1 = static_cast<wp>(0.1f);      // 0.10000000149011612
inline constexpr wp SP_0_3 = static_cast<wp>(0.3f);      // 0.30000001192092896
inline constexpr wp SP_0_9 = static_cast<wp>(0.9f);      // 0.8999999761581421
inline constexpr wp SP_0_05 = static_cast<wp>(0.05f);    // 0.05000000074505806
inline constexpr wp SP_0_2 = static_cast<wp>(0.2f);      // 0.20000000298023224
inline constexpr wp SP_0_04 = static_cast<wp>(0.04f);    // 0.03999999910593033
inline constexpr wp SP_0_033 = static_cast<wp>(0.033f);  // 0.032999999821186066
inline constexpr wp SP_0_1_SQUARED = SP_0_1 * SP_0_1;    // 0.010000000298023226

// ---------------------------------------------------------------------------
// The link vector of the plain parameters: 10000 k + s names the k structures
// s ... s + k - 1; values of 10000 and below name none.
inline constexpr i8 LINK_STRUCTURE_BASE = 10000;
constexpr bool LINK_NAMES_STRUCTURES(i8 link) noexcept { return link > LINK_STRUCTURE_BASE; }
constexpr i8 LINK_STRUCTURE_COUNT(i8 link) noexcept { return LINK_NAMES_STRUCTURES(link) ? link / LINK_STRUCTURE_BASE : 0; }
constexpr i8 LINK_FIRST_STRUCTURE(i8 link) noexcept { return LINK_NAMES_STRUCTURES(link) ? link % LINK_STRUCTURE_BASE : 0; }

// The name of a structure kind from the variance-code table ("NRM" for -2,
// ... "XFA" for 15), trimmed; "" outside the table.
std::string STRUCTURE_KIND_NAME(const STRUCTURE_NAME_TABLE& table, i8 kind);

// Makes GAMMAS and the constraint codes hold at least ngamma + n entries and
// the optional third array (the parameter types) at least ngamma + n + 1,
// keeping contents, growing by doubling, new entries 0.  NGAMMA is the
// caller's to advance.  An allocation failure is recorded and leaves the
// array that failed as it was.
void GROW_GAMMA_ARRAYS(ERROR_HANDLER& eh, i8 n, i8 ngamma, fvector<wp>& gammas, fvector<i8>& codes,
                       fvector<i8>* third = nullptr);

}  // namespace miv
