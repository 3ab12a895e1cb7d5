// Trimming a pedigree to the identities that have data records: a trim file
// lists them; they, their parents and their known ancestors up to a number
// of generations are kept, base ancestors that lead to a single kept
// descendant are pruned, and the sort then writes only the kept rows.
// Holds HANDLE_TRIM_INFO, TRIM_FILE_IDENTITY, TRIM_PEDIGREE.
#pragma once

#include <string>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"
#include "relmat/pedigree_file/pedigree_file_sort.hpp"
#include "relmat/pedigree_file/pedigree_identity_table.hpp"

namespace miv {

struct PEDIGREE_TRIM_OPTIONS {
  bool noprune = false;  // keep base ancestors that lead to a single kept descendant
  bool csv = false;      // the trim file is read as CSV (its extension is "csv" in any case)
  i4 unit = -1;          // the open trim file; -1 when none is open
  std::string name;      // the trim file's name
  i8 field = 0;          // the field holding the identity; 0 when no trim file is in use
  i8 keep = -1;          // generations of ancestors kept; negative keeps all
};

// Reads the `trim` object of the pedigree node and opens the trim file,
// positioned after its header lines.  Without a `trim` object noprune is set
// and no file is used.  A positive field on return means the file is open.
void HANDLE_TRIM_INFO(ERROR_HANDLER& eh, JSON_CORE& json, JPTR pedigree, PEDIGREE_TRIM_OPTIONS& trim);

// The identity on a trim-file line: field number `field` (from 1), up to its
// first blank, comma or tab.  False when the line lacks the field (21 blanks
// in a row met before it).
bool TRIM_FILE_IDENTITY(std::string_view line, i8 field, bool csv, std::string& identity);

// The trim step, after the whole pedigree has been read without relation
// errors: marks the identities of the trim file, puts the pending list
// (positions 2..k) in an order with parents first, marks the generations,
// cuts at the keep limit, prunes, reports, and leaves the table ready for
// the sort, which then writes only marked rows.
void TRIM_PEDIGREE(ERROR_HANDLER& eh, const PEDIGREE_TRIM_OPTIONS& trim, PEDIGREE_IDENTITY_TABLE& table, i8 k,
                   const SORTED_ROW_FORMAT& format, std::string_view pedigree_file);

}  // namespace miv
