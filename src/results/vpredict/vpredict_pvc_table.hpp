// The results table of the functions of variance components, TABLE_PVC, and
// its listing file (<root>.pvc in the output folder).
//
// TABLE_PVC has the columns ID (text, right), LABEL (text, left), VALUE and
// SE (reals, g16.6) and FLG (text, left), no headings.  It starts with a row
// per variance parameter and the notice footnote; the statements then add
// their rows and line inserts.
// TABLE_PVC and the .pvc listing file: L_START_PVC_TABLE, L_WRITE_PVC_FILE
#pragma once

#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "output/registry/output_table_store_type.hpp"
#include "output/tables/output_table_type.hpp"
#include "run/communication_type.hpp"

namespace miv {

// Sets `pvc` up as TABLE_PVC (room for 2n rows, n the rows of TABLE_VARCOMP)
// with one row per parameter: ID i, labels(i) trimmed, values(i), the
// standard error |values(i) / ZRATIO(i)| (0 where ZRATIO is exactly 0) and an
// empty flag.  The creator recorded is the routine on top of the name stack.
// Without a ZRATIO column: internal message, `pvc` left as it was.
void L_START_PVC_TABLE(ERROR_HANDLER& eh, const OUTPUT_TABLE& varcomp, OUTPUT_TABLE& pvc,
                       const fixed_text_vector& labels, const fvector<wp>& values);

// Prints TABLE_PVC (position pvc_table of the store) into folder/root.pvc,
// opened at the given position word, when output to files is on.  When
// processing is already terminated the file is opened and closed unwritten.
void L_WRITE_PVC_FILE(ERROR_HANDLER& eh, const COMMUNICATION& comm, const OUTPUT_TABLE_STORE& store,
                      i8 pvc_table, std::string_view folder, std::string_view root,
                      std::string_view position);

}  // namespace miv
