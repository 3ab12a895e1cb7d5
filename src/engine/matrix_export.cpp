/*
 * Answers four requests to export the equations with an error instead of output. Each entry point
 * sets its routine name and passes a description of the export to one shared helper, which records
 * a terminating message. The matrix and order arguments are unnamed because nothing reads them,
 * and the switches given to CWRITE come back unchanged.
 */
#include "engine/matrix_export.hpp"

#include <string>

namespace miv {

namespace {

// The description opens the sentence, so it has to read as a singular subject.
void not_available(ERROR_HANDLER& eh, const char* what) {
  EHT_ADD_MESSAGE(eh, {.message = std::string(what) + " is not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace

void CWRITE(ERROR_HANDLER& eh, const fvector<wp>&, i8, const SPARSE_MTX_LLIST&, i8, i8, std::span<i8>) {
  MIV_ROUTINE(eh, "CWRITE");
  not_available(eh, "the export of the coefficient matrix (CWRITE)");
}

void CPWRITE(ERROR_HANDLER& eh, std::string_view, const fvector<wp>&, i8, const SPARSE_MTX_LLIST&,
             const SPARSE_MTX_LLIST&, i8, i8, const fvector<i8>&, i8) {
  MIV_ROUTINE(eh, "CPWRITE");
  not_available(eh, "the export of the ordered coefficient matrix (CPWRITE)");
}

void WRITE_CA_EQN_ORDER(ERROR_HANDLER& eh, std::string_view, const fmatrix<i8>&, i8) {
  MIV_ROUTINE(eh, "WRITE_CA_EQN_ORDER");
  not_available(eh, "the export of the equation order (WRITE_CA_EQN_ORDER)");
}

void WRITE_CA_MAT(ERROR_HANDLER& eh, const fvector<wp>&, i8, const SPARSE_MTX_LLIST&, const fvector<i8>&, i8, i8,
                  const fvector<i8>&, const fmatrix<i8>&) {
  MIV_ROUTINE(eh, "WRITE_CA_MAT");
  not_available(eh, "the export of the absorbed matrix (WRITE_CA_MAT)");
}

}  // namespace miv
