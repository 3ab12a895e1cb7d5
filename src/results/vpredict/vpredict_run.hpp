// The functions of variance components of a job (its "vpredict" lines),
// formed after the fit from TABLE_VARCOMP and TABLE_VARVAR and reported in
// TABLE_PVC and the .pvc listing.
// The job's vpredict lines: NEW_HANDLE_VPREDICT (the only form; caller: drivers/aidata_body)
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"
#include "output/registry/output_table_store_type.hpp"
#include "run/communication_type.hpp"

namespace miv {

// Reads children 2..nlines of the vpredict node: a line with a blank or a
// comma in column 2 is a statement (echoed into TABLE_PVC, its !DI value
// taken, its names matched, then evaluated by NEW_VCFUNC); a line with a
// constraint code in columns 74-75 is a component row (numbered, at most
// ncomp + 1 in a block); anything else is skipped with one notice per block.
// The coefficient vectors of K statements live for this call only.
void READ_VPREDICT_LINES(ERROR_HANDLER& eh, const COMMUNICATION& comm, OUTPUT_TABLE_STORE& store, JSON_CORE& json,
                         JPTR vpredict_node, i8 nlines, i8& ncomp, fixed_text_vector& labels, i8 pvc_table,
                         fvector<wp>& values, fvector<wp>& varmat, const std::vector<std::string>* kinds = nullptr);

// The functions asked for by the job's top-level "vpredict" array (element
// 1 is never read): TABLE_PVC set up from TABLE_VARCOMP with a row per
// variance parameter, the lines evaluated against TABLE_VARVAR, and TABLE_PVC
// written to <root>.pvc when output goes to files.  Without the key, or with
// a node without children, nothing happens.
void NEW_HANDLE_VPREDICT(ERROR_HANDLER& eh, const COMMUNICATION& comm, OUTPUT_TABLE_STORE& store, JSON_CORE& json,
                         JPTR root, std::string_view folder, std::string_view file_root, std::string_view position);

}  // namespace miv
