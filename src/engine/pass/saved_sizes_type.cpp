// Storage sizes a fit keeps as high-water marks from pass to pass: SST_DUMP

#include "engine/pass/saved_sizes_type.hpp"

#include "core/debug/debug_dumps.hpp"
#include "core/debug/debug_utilities.hpp"

namespace miv {

void SST_RESET(SAVED_SIZES& ss) noexcept { ss = SAVED_SIZES{}; }

void SST_DUMP(const SAVED_SIZES& ss, std::string_view title) {
  pp_section_marker(title, {.dots = true});
  pp_dump_integer_i8b_scalar("SMTX_LX", ss.SMTX_LX);
  pp_dump_integer_i8b_scalar("SMTX_A", ss.SMTX_A);
  pp_section_marker(title, {.dots = true, .closing = true});
}

}  // namespace miv
