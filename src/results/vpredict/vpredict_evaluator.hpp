// The VPREDICT statement evaluator: one statement line cleaned, labelled and
// dispatched on its letter, its functions of the entries evaluated and
// appended to the working state, and its results written to TABLE_PVC.
//
//   F, P  linear functions        F label 1 + 2, 1:2 3:4, {1:4}*0.5, 1 - 9*2.5
//   C     copies                  C label I[:II]=J[:JJ]
//   X     products                X label I[:II]*J[:JJ]; X label I:II converts XFA
//   S     square roots            S label I[:II]; on a CORUH block its conversion
//   H     a ratio                 H label I J
//   R     correlations            R label A B C; R label K:L over a packed block
//   K, M  coefficient vectors and their quadratic forms k S k'
//   V     CORUH or XFA conversion V label I[:II]
//   D     discard entries I on    D label I
//   W     the VVP matrix files    W label [i[:j]]
//
// Every statement error is recorded with its type and without a request to
// terminate, so the next statement still runs; only failures inside the
// kernels (an allocation failure, the internal message of a refused copy)
// terminate processing.
// The VPREDICT statement evaluator: NEW_VCFUNC (the only form; caller: vpredict_run)
#pragma once

#include <string>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "output/tables/output_table_type.hpp"
#include "results/vpredict/vpredict_kvectors.hpp"
#include "run/communication_type.hpp"

namespace miv {

// Evaluates the statement in columns 1..length of `line` (changed in place:
// commas, the first "?" and the character before it blanked).  `di` is the
// value of the statement's !DI qualifier (0 when absent).  `kinds`, when
// given, holds the kind codes of the entries taken from the fit.
void NEW_VCFUNC(ERROR_HANDLER& eh, const COMMUNICATION& comm, OUTPUT_TABLE& pvc, fixed_text_vector& labels,
                KVECTOR_SET& kset, fvector<wp>& values, fvector<wp>& varmat, i8& ncomp, std::string& line, i8 di,
                i8 length, const std::vector<std::string>* kinds = nullptr);

}  // namespace miv
