/*
 * Resets the fit options by assigning a default-constructed FIT_OPTIONS, so the initial values
 * live in the struct alone, and prints them between two markers.
 */
#include "run/fit_options_type.hpp"

#include "core/debug/debug_dumps.hpp"
#include "core/debug/debug_utilities.hpp"

namespace miv {

void FOT_INITIALISE(FIT_OPTIONS& fo) noexcept { fo = FIT_OPTIONS{}; }

void FOT_PRINT(const FIT_OPTIONS& fo, std::string_view title) {
  pp_section_marker(title, {.dots = true});
  pp_dump_logical_scalar("drop_small_variance", fo.drop_small_variance);
  pp_dump_logical_scalar("w7kxxail_tol_42", fo.w7kxxail_tol_42);
  pp_section_marker(title, {.dots = true, .closing = true});
}

}  // namespace miv
