// The close of a run: the stage the run reached becomes the closing scalars
// SCALAR_CONVERGENCE_FLG and SCALAR_FINAL_MESSAGE and, when it is not a clean
// finish, a recorded message.
// Holds PROCESS_ERRTXT.
#pragma once

#include <string_view>

#include "core/errors/error_handler_type.hpp"
#include "output/registry/output_table_store_type.hpp"

namespace miv {

// Stage texts the convergence flag recognises, in the order they are tested.
inline constexpr std::string_view STAGE_LOGL_CONVERGED = "LogL Converged";
inline constexpr std::string_view STAGE_FORMING_DESIGN = "Forming Design Matrices";
inline constexpr std::string_view STAGE_FINISHED_PREPROCESSING = "Finished Preprocessing";

// Closes the run.  With output_to_file the main listing (unit 7) also gets the
// line " Finished: " and the stage.
void PROCESS_ERRTXT(ERROR_HANDLER& eh, bool output_to_file, OUTPUT_TABLE_STORE& store,
                    std::string_view stage_text);

}  // namespace miv
