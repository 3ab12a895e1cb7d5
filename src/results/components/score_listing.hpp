// The score listing of the variance parameters: the .sco file (value, type
// code, constraint code, REML score and VC code of each listed parameter)
// and the .aim file (the average-information matrix of the same
// parameters, lower triangle, a row per parameter).
// The .sco and .aim listings: scores and AI matrix of the variance parameters: PRSCORE
#pragma once

#include <span>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

struct AIWORK_STATE;

// By parameter i (entry i - 1): the values and codes; by score position s:
// the scores and the packed lower triangle of the average information
// ((a, b), b <= a, at a(a-1)/2 + b).
struct PRSCORE_ARGS {
  i8 m = 0;                         // variance parameters
  std::span<const wp> gammas;
  std::span<const i8> type_codes;   // 0: not listed, no score position
  std::span<const i8> constraint_codes;
  std::span<const i8> vc_codes;
  std::span<const wp> present;      // -1e-37: not listed, no score position
  std::span<const wp> scores;
  std::span<const wp> ai;
  i8 skipped = 0;                   // the score position passed over
  std::string_view file_root;
  std::string_view position = "ASIS";  // or "APPEND"
};

// Lists parameter i when its VC code is at most 0 or equals i, and for a
// negative VC code only with a non-zero score (its last field is then the
// running count of such parameters).  Lines (I4,G14.6,I4,I4,G16.8,I6) under a
// heading; AI rows in (5G16.8), each from a new line.  A file that cannot
// be opened records "unable to open file <name>" (error); after a failed
// .sco the .aim file is not attempted.
void PRSCORE(ERROR_HANDLER& eh, const PRSCORE_ARGS& a);

// The fitting driver's call: the listing of the last pass, from what its
// parameter update kept under the score option (the parameters it started
// from, their scores and AI matrix by position), the fit's type and
// constraint codes, the parameters' links as VC codes and the position the
// pass removed (AIOPT(48)) as the skipped one.  Without the kept copies it
// records a warning and writes nothing.
void PRSCORE(ERROR_HANDLER& eh, AIWORK_STATE& st);

}  // namespace miv
