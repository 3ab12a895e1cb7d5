// The residual sections of a model: the "residual" formula of the job's model
// node read into a list of its own (the layout of the fown list: element 1
// the index of the last element in use, then one block, the number of
// residual terms followed by their factor numbers, negated inside a linked
// block), the sections put in order of the level each picks, the way of the
// R structure (one-way over the records or two-way) and the check of every
// residual term against it, and the variance scale option.
// Holds NEW_GETRCOV, SET_RESIDUAL_SECTIONS.
#pragma once

#include <vector>

#include "run/communication_type.hpp"
#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "job/terms/model_term_context.hpp"
#include "json/json_core.hpp"

namespace miv {

// The results of the residual sections.
struct RESIDUAL_SECTIONS {
  fvector<i8> list;              // the residual block in the fown list's layout; always allocated
  i8 NSECT = 0;                  // residual terms; 0 without a residual formula
  bool RESIDUAL_GIVEN = false;   // the model node has "residual"
  i8 NSPAT = 0;                  // 1 one-way, 2 two-way; 0 without a residual formula
};

// Reads "residual" of the model node (without initial values) into r, the
// factor list growing with its terms, then SET_RESIDUAL_SECTIONS.  The fown
// directive's own list is not touched.
void NEW_GETRCOV(ERROR_HANDLER& eh, const COMMUNICATION& comm, JSON_CORE& json, JPTR model, RESIDUAL_SECTIONS& r,
                 i8 nrecords, MODEL_TERM_CONTEXT& c, i8 NTRT, i8& varscale, i8& mv_term);

// Steps after the reading, for the residual terms (factor numbers) and their
// link groups: the list, the varscale notices ("specify Sigma
// parameterization via the options", ", by setting varscale to 1.0" in the
// JSON style; "gamma scale cannot be used when there are multiple error
// variances"), NSPAT, the order of at() sections ("failed to verify order of
// sections"), the check of each term ("unacceptable residual term: <name as
// stored>", "you may not mix 1-way and 2-way R structures: <name> is not
// permitted"; every term is examined), then the linked terms negated, NSECT,
// and the mv term number -1 when it was 0.
void SET_RESIDUAL_SECTIONS(ERROR_HANDLER& eh, const COMMUNICATION& comm, std::vector<i8> terms,
                           std::vector<i8> links, RESIDUAL_SECTIONS& r, i8 nrecords, const FACTOR_TABLES& f, i8 NTRT,
                           i8& varscale, i8& mv_term);

}  // namespace miv
