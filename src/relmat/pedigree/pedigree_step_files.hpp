// What the pedigree step leaves on disk after it has formed the inverse
// relationship matrix: the saved pedigree information ("ainverse.bin") and,
// on request, the listing and relationship files after the file root
// (".aif", "_A.giv", "_B.giv", "_Q.giv", "_Parent.ped").
// Holds L_AIPEDA_WRITE_PEDIGREE_INFO_TO_FILE, L_AIPEDA_WRITE_DIAGONAL_AINVERSE.
#pragma once

#include <span>
#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

// What the saved pedigree information holds.
struct AIPEDA_PEDIGREE_INFO {
  i8 version_stamp = 420;
  i8 method = 0;
  i8 identities = 0;        // genetic groups included
  i8 nonzeros = 0;          // non-zero elements of the inverse
  i8 identifier_mode = 1;
  i8 groups = 0;
  wp selfing = 0.0;         // the option `self`
  std::string_view pedigree_file;  // the file read (the sorted one after sorting)
  const fvector<i8>* pedigree_array = nullptr;   // the second integer array of the pedigree
  const fvector<i8>* identity_codes = nullptr;
  i8 highest_id = 2;        // highest known-matrix identifier in use
  const AINV_MTXS* store = nullptr;
};

// Writes the saved pedigree information to the open unformatted unit: the
// stamp and method, the sizes, the selfing proportion, the file name, the two
// integer arrays, [2, highest_id] and the known-matrix entries 2 ... highest_id.
// Returns whether every write succeeded; a failed write records a warning
// naming the file and does not stop the step.
bool L_AIPEDA_WRITE_PEDIGREE_INFO_TO_FILE(ERROR_HANDLER& eh, i4 unit, const AIPEDA_PEDIGREE_INFO& info);

// What the listing and relationship files are made from.
struct AIPEDA_LISTING_ARGS {
  i8 output_code = 0;       // `giv` plus 10 when `aif` is set
  bool xlinkr = false;
  i8 identities = 0;        // n, genetic groups included
  i8 groups = 0;            // g: identities 1 ... g are the groups
  std::span<const wp> inbreeding;          // indexed 0 ... n (element I for identity I)
  std::span<const wp> xlinked_inbreeding;  // the same, with xlinkr
  i8 highest_id = 2;
  // Three per identity: own code, first parent, second parent (positions,
  // 0 for a missing parent).
  std::span<const i8> pedigree;
  i8 identifier_mode = 1;
  i8 unpack_kind = 1;       // the count value UNPACK_IDENTIFIER reads the table with
  std::span<const i8> identity_codes;
  const AINV_MTXS* store = nullptr;
  std::string_view file_root;
};

// Writes the files the output code asks for.  A file that cannot be opened
// or written records a warning naming it; the others are still written.
void L_AIPEDA_WRITE_DIAGONAL_AINVERSE(ERROR_HANDLER& eh, const AIPEDA_LISTING_ARGS& a);

}  // namespace miv
