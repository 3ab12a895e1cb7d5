// The restart file (".rsv") rewritten after every pass of a fit, and the
// equation-order file (".veo") written once per fit and read back by a later
// job that continues from it.
// Holds WRITE_RSV_PARAMETER_LINES, WRITE_RSV_FILE, WRITE_EQUATION_ORDER_FILE,
//   RETRIEVE_EQUATION_ORDER.
#pragma once

#include <span>
#include <string>

#include "core/alloc/reallocate.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// The units of the two files: the ".veo" file is opened by the listing-file
// step of preprocessing, the ".rsv" file before the fit.
inline constexpr i4 VEO_UNIT = 17;
inline constexpr i4 RSV_UNIT = 18;
// Format version written on the "RSTRUCTURE" line, and the tag of a ".veo" file.
inline constexpr i8 RSV_FORMAT_VERSION = 3;
inline constexpr i8 VEO_FORMAT_TAG = 2023;
// Equations per order record of the ".veo" file.
inline constexpr i8 VEO_ORDER_RECORD = 1024;

// What the restart files are made of: the model's tables and the state of the
// fit at the end of a pass.
struct RSV_FILE_CONTENT {
  i8 neq = 0;                             // mixed-model equations
  i8 nfact = 0;                           // model terms
  std::span<const i8> tyfact;             // per term: > 10000 structures, 1..10000 a scale parameter
  i8 nstruc = 0;
  const fmatrix<i8>* struc = nullptr;     // rows 1..4 read: order, parameters, model code, first parameter
  i8 nsect = 0;                           // residual sections
  const fmatrix<i8>* nrsect = nullptr;    // row 2 the section's variance parameter, row 3 its first structure
  i8 nspat = 0;                           // residual structures of each section
  i8 ngamma = 0;                          // variance parameters
  std::span<const wp> gammas;
  std::span<const i8> type_codes;         // per parameter, 1..12
  std::span<const i8> constraint_codes;   // per parameter
  std::span<const i8> rp_gn;              // per parameter: relationship
  std::span<const wp> rp_scale;           // per parameter: scale of the relationship
  i8 nfactors = 0;                        // N, entries of the factor list
  std::span<const i8> flevel;             // levels of each factor-list entry
  std::span<const i8> term_labels;        // per term: its entry of the label list
  std::span<const std::string> labels;    // the label list
  std::size_t label_length = 0;           // the declared length of its entries
  std::span<const i8> response;           // the response list; the first names the response's label
  const fmatrix<i8>* equation_order = nullptr;  // 2 x NEQ; row 2 the order of the equations
};

// Parameter lines for parameters first .. first + count - 1 on the unit.
// Returns the first non-zero I/O status of the writes (0 when all went well).
i8 WRITE_RSV_PARAMETER_LINES(i4 unit, i8 first, i8 count, std::span<const i8> type_codes,
                             std::span<const i8> constraint_codes, std::span<const wp> gammas,
                             std::span<const i8> rp_gn, std::span<const wp> rp_scale);

// Rewrites the ".rsv" file from its first line (nothing when files are not in
// use), then writes the ".veo" file when its unit is open and aiopt27 <= 0
// (aiopt27 becomes NEQ) and removes "EQNORD.BIN".  A file that cannot be
// written completely gives a warning naming it; nothing terminates.
void WRITE_RSV_FILE(ERROR_HANDLER& eh, bool files_in_use, const RSV_FILE_CONTENT& content, i8& aiopt27,
                    i4 rsv_unit = RSV_UNIT, i4 veo_unit = VEO_UNIT);

// The ".veo" writer alone (what WRITE_RSV_FILE does after the ".rsv" file).
// Returns the first non-zero I/O status.
i8 WRITE_EQUATION_ORDER_FILE(const RSV_FILE_CONTENT& content, i8& aiopt27, i4 veo_unit = VEO_UNIT);

// The step of a continued job that takes the equation order back from the
// ".veo" file: only when the ".rsv" header numbers equal NEQ and NGAMMA and
// the unit is open.  Every record must match the model (tag, counts, factor
// levels, term labels, structures), the smallest relationship must be below
// 4 NEQ and the order must hold each of 1..NEQ once; then row 2 of
// `equation_order` (2 x NEQ) is the stored order, row 1 the terms of the
// equations from `term_equation_counts`, aiopt27 is NEQ, the notice
// "Equation order retrieved from .veo file." is recorded and the unit is
// closed.  On any mismatch the unit is rewound and aiopt27 becomes 0, without
// a message.
void RETRIEVE_EQUATION_ORDER(ERROR_HANDLER& eh, i8 rsv_neq, i8 rsv_ngamma, const RSV_FILE_CONTENT& model,
                             std::span<const i8> term_equation_counts, fmatrix<i8>& equation_order, i8& aiopt27,
                             i4 veo_unit = VEO_UNIT);

}  // namespace miv
