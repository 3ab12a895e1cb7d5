// The additive-plus-dominance pedigree method (method 5 of the pedigree
// driver): in one pass over the coded pedigree it forms the inbreeding
// coefficients, the inverse of the additive relationship matrix (registered
// as "NRM") and, by the count `dom`, up to six dominance, family and
// inbreeding matrices, inverted and registered as known matrices, and on
// request writes them as text files beside the job's other output.
// Holds W7KVODPED, L_METHOD_VERBYLA.
#pragma once

#include <span>
#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "relmat/ainverse/ainverse_methods.hpp"
#include "relmat/ainverse/pedigree_work_data.hpp"
#include "run/core_data_type.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

// What the method needs beyond the work data and the shared method options.
struct PEDIGREE_DOMINANCE_ARGS {
  i8 dom = 0;                           // matrices asked for (ND); below 1 none, above 6 six
  i8 file_mode = 0;                     // `giv` plus 10 when `aif` is set; files by its value modulo 10
  std::string_view file_root;           // the job's file root for the matrix files
  i8* known_matrix_count = nullptr;     // in/out: k, raised by the identifiers used
  AINV_MTXS* registry = nullptr;        // "NRM" (component 2) and the method's entries
  STRUCTURE_NAME_TABLE* names = nullptr;  // the name of identifier id under code -id
  fvector<wp>* inbreeding = nullptr;    // out: F of entries 1 ... NAN
};

// Method 5.  Reads w.NAN_COUNT and w.PED and, when o.fgen_given, each
// entry's fgen value from w.entry_fgen (1 ... NAN, missing ones 0); uses
// o.mgs.  Writes w.NNZ and w.PEDSTAT (99 after a pedigree order error), the
// registry entries and names, *a.inbreeding and the files; w.LOGDET is left.
// The method on a pedigree of 3 values per entry (first and second parent
// in the second and third): reads *a.known_matrix_count (k) without changing
// it; *a.inbreeding (1 ... n) holds the fgen values on entry when fgen_given
// and the inbreeding coefficients on return.
void W7KVODPED(ERROR_HANDLER& eh, std::span<const i8> ped, i8 n, bool mgs, bool fgen_given,
               const PEDIGREE_DOMINANCE_ARGS& a, i8& nnz, i8& pedstat);

void L_METHOD_VERBYLA(ERROR_HANDLER& eh, PEDIGREE_WORK_DATA& w, const PEDIGREE_METHOD_OPTIONS& o,
                      const PEDIGREE_DOMINANCE_ARGS& a);

}  // namespace miv
