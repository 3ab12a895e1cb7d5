// Progress of the pedigree step on a large pedigree: a line every
// PEDIGREE_PROGRESS_LINES lines of the file, handed to the caller's hook
// (through which a model job reaches the host's monitor callback).
#pragma once

#include <functional>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Receives one progress line; a reply that stops the run terminates the
// handler, which the reading loop tests next.
using PEDIGREE_PROGRESS = std::function<void(ERROR_HANDLER&, std::string_view)>;

inline constexpr i8 PEDIGREE_PROGRESS_LINES = 100000;

}  // namespace miv
