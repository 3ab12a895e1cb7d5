// The listing written after a fit that did not end cleanly: the stage the run
// reached, the stored messages, the fault code and a snapshot of the model
// state, on standard output and in the main listing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// The model state as the preprocessing driver hands it over.  A null or
// unallocated array is shown as missing (or its block is skipped).
struct PRTERRTXT_STATE {
  i8 fault_code = 0;
  std::string_view stage_text;
  i8 nt = 0;                                  // number of model terms
  const fvector<i8>* term_levels = nullptr;   // levels of each term
  const fvector<i8>* term_factor = nullptr;   // factor of each term; <= 0: not listed
  i8 nsect = 0;
  const fmatrix<i8>* section_table = nullptr; // rows 1 to 3 listed
  const fvector<i8>* term_types = nullptr;
  i8 type_count = 0;
  i8 nstruc = 0;
  const fmatrix<i8>* struc = nullptr;         // rows 1 to 7 listed
  i8 n_special = 0;
  i8 np = 0;                                  // number of variance parameters
  i8 parameter_code = 0;                      // > 0: final values from code mod 1000
  i8 factor_table_switch = 0;                 // -1: the factor table is listed
  i8 nf = 0;
  const fvector<i8>* factor_cols = nullptr;
  const fmatrix<i8>* factor_codes = nullptr;  // rows 1 to 4 listed
  const fvector<i8>* factor_levels = nullptr;
  const fvector<wp>* gammas = nullptr;
  const std::vector<std::string>* factor_names = nullptr;
  std::string_view cycle;
  std::string_view file_root;
  i8 file_root_length = 0;
};

// Writes the error-state listing when the run writes its listing files
// (output_to_file); the stored messages are printed and then removed.
void PRTERRTXT(ERROR_HANDLER& eh, bool output_to_file, const PRTERRTXT_STATE& s);

}  // namespace miv
