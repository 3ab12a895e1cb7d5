// The order of the model terms in the mixed-model equations, to the main
// listing: per term in the model its name, its number of equations and the
// first and last of them.
// The terms' equation ranges in the main listing: PRINT_TERM_EQUATION_RANGES
#pragma once

#include <span>
#include <string>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "core/fileio/units.hpp"

namespace miv {

struct AIWORK_STATE;

// The terms in equation order (entry i - 1 for term i).
struct TERM_EQUATION_RANGES_ARGS {
  i8 nfact = 0;
  std::span<const i8> rlevel;        // equations of each term
  std::span<const i8> status;        // 0 in the model; positive taken out
  std::span<const std::string> names;  // term names, by name index
  std::span<const i8> order;         // name index of each term (from 1)
  i4 unit = UNIT_LISTING;
};

// A heading " " + "Model Term" padded to w + " Size      First:Last", w the
// longest trimmed name (at least 10), then (1X,Aw,1X,3(1X,I8)) with name,
// size, first and last equation for each term whose status is 0.  Equations
// count from 2 through every term, terms taken out included.  Records no
// messages.
void PRINT_TERM_EQUATION_RANGES(const TERM_EQUATION_RANGES_ARGS& a);

// The fitting driver's call over the fit's terms (status: the submodel code
// of each term).
void PRINT_TERM_EQUATION_RANGES(ERROR_HANDLER& eh, AIWORK_STATE& st);

}  // namespace miv
