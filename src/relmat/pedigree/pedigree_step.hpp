// The pedigree step of a model job: the `pedigree_file` options read, the
// pedigree file sorted on request, its header lines passed over, the inverse
// relationship matrix formed by the pedigree driver (AIPEDM), and the saved
// pedigree information and the listing files written.
// Holds AIPEDA, PEDIGREE_HEADER_WORDS.
#pragma once

#include <functional>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"
#include "relmat/pedigree/pedigree_driver.hpp"
#include "run/core_data_type.hpp"

namespace miv {

struct AIPEDA_ARGS {
  bool echo = false;               // handed to the line reader
  std::string_view cycle_value;    // handed to the driver as the reader's path text
  std::string_view file_root;      // root of the listing files
  i8 version_stamp = 420;          // written to "ainverse.bin"
  // Progress of a large pedigree file (the sort's and the set-up's lines).
  PEDIGREE_PROGRESS progress;
  // Tests only: a replacement of the pedigree driver.
  std::function<void(ERROR_HANDLER&, AIPEDM_ARGS&)> driver;
};

// The pedigree step.  Without a top-level `pedigree_file` object it does
// nothing.  Otherwise it reads the options, sorts the file when `sort` (or a
// `trim` object) asks for it, opens "ainverse.bin" in the working directory,
// has the driver read the pedigree and register the inverse in
// cd.known_matrices (raising cd.known_matrix_count() for further matrices),
// fills cd.pedigree, writes "ainverse.bin", records the size note and writes
// the listing files the `aif` and `giv` options ask for after a.file_root.
// Text left pending in the pedigree file's line reader is an error on every
// way out.
void AIPEDA(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job, CORE_DATA& cd, const AIPEDA_ARGS& a);

// The words of a pedigree header line: the runs of characters whose codes
// are not below that of "A".
std::vector<std::string_view> PEDIGREE_HEADER_WORDS(std::string_view line);

}  // namespace miv
