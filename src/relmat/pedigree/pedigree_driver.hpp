// The pedigree processing driver of a model job: the rest of an open pedigree
// file read and coded, the structure reported, the inverse relationship
// matrix formed by the method the options select and registered as the known
// matrix "NRM" (AINV identifier 2), optionally reduced to the retained
// entries, the identifiers handed back and, with `xlink`, the X-linked
// inverse registered as well.
// Holds AIPEDM.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "job/statements/line_reader.hpp"
#include "relmat/ainverse/pedigree_progress.hpp"
#include "run/core_data_type.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

// What the pedigree step hands the driver and what comes back, by role.
struct AIPEDM_ARGS {
  // The line reader and the open pedigree file (after its header lines).
  bool echo = false;                 // echo the lines read
  i4 unit = -1;
  std::string_view reader_path;      // handed to the line reader
  GTLINE_DATA* reader = nullptr;     // the reader state of the pedigree file

  // Options.
  bool inbred = false;
  wp fgen = 0.0;                     // inbreeding of inbred base lines
  bool fgen_given = false;           // the lines carry a per-entry field
  bool repeat = false;
  wp self = 0.0;                     // selfing proportion
  bool mgs = false;                  // the second parent is a maternal grandsire
  i8 dom = 0;                        // dominance-type matrices (method 5)
  bool xlink = false;
  // Under xlink, the males' sex code when the first line no longer has it
  // (a sorted file); empty: the first sex field read is the males' code.
  std::string_view male_code;
  wp goffset = 0.0;
  wp bee = 0.0;
  bool reduce = false;
  i8 file_mode = 0;                  // `giv` plus 10 when `aif` is set
  bool csv = false;
  bool no_quote = false;
  bool uppercase = false;
  std::string first_label = "Sire";  // 4 characters each
  std::string second_label = "Dam ";
  i8 cskip = 0;
  std::string_view file_root;
  PEDIGREE_PROGRESS progress;        // progress of the lines read (the set-up's hook)

  // In and out.
  i8 identifier_mode = 1;            // IDWIDTH
  i8 method = 3;                     // the set-up may turn 4 into 3
  i8 groups = 0;                     // NGROUPS
  wp logdet = 0.0;
  i8* known_matrix_count = nullptr;  // highest known-matrix identifier in use
  AINV_MTXS* registry = nullptr;
  STRUCTURE_NAME_TABLE* names = nullptr;

  // Out.
  std::vector<i8> ped;               // 3 per entry: mark, first parent, second parent
  i8 identities = 0;                 // NAN (the entries kept, after a reduction)
  i8 identifier_count = 0;
  i8 nnz = 0;                        // non-zero elements of "NRM"
  i8 xlinked_nnz = 0;
  fvector<wp> inbreeding;            // entries 1 ... NAN (in: method 5's fgen levels)
  fvector<wp> xlinked_inbreeding;
  fvector<i8> identifier_order;      // entries in ascending identifier order
  fvector<i8> identifier_store;      // the identifiers of entries 1 ... NAN
};

// The driver.  Reads the rest of the open pedigree file (a.unit through
// a.reader), reports its structure, forms the inverse by a.method (1 or below
// the direct method, 4 Sargolzaei, 5 additive plus dominance, any other
// Meuwissen and Luo), registers it as "NRM" (AINV identifier 2), reduces it
// under a.reduce, hands the identifiers back and, under a.xlink, registers
// "X-linked R M" as the next known matrix.  a.inbreeding and
// a.xlinked_inbreeding are allocated on every way out.  A pedigree that
// cannot be used ends in a terminating error.
void AIPEDM(ERROR_HANDLER& eh, AIPEDM_ARGS& a);

}  // namespace miv
