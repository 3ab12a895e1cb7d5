// The short history of the variance parameters that the fitting driver keeps
// between passes: saving each pass, resetting parameters that swing back and
// forth, and the two listings of the history in the ".res" file (unit 11).
// History of the variance parameters between passes: KEEPGM_SAVE_AND_ADJUST, PRINT_PARAMETER_HISTORY
#pragma once

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "run/communication_type.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

inline constexpr i8 HISTORY_SLOTS = 7;
inline constexpr i8 HISTORY_LAST_RING_SLOT = 6;
// The unit of the ".res" file.
inline constexpr i4 RES_UNIT = 11;

// Slot 1 is the reference slot (cleared at pass 1, never written otherwise);
// slots 2 to 6 form the ring; slot 7 is never written.
struct PARAMETER_HISTORY {
  std::vector<wp> values;             // 7 consecutive slots per parameter
  std::array<wp, HISTORY_SLOTS> logl{};
  // Four rows of 7: pass number, change per cent, adjusted count and step
  // size in thousandths (1000 is a full step) of each slot.
  std::array<i8, 4 * HISTORY_SLOTS> figures{};
  i8 slot = 1;       // the slot written last
  i8 last_slot = 1;  // the last slot of the ring; 6 once it has wrapped

  explicit PARAMETER_HISTORY(i8 n = 0) : values(static_cast<std::size_t>(HISTORY_SLOTS * n), 0.0) {}
  // Slot s (1..7) of parameter j (from 1).
  wp& value(i8 s, i8 j) { return values[static_cast<std::size_t>((j - 1) * HISTORY_SLOTS + s - 1)]; }
  wp value(i8 s, i8 j) const { return values[static_cast<std::size_t>((j - 1) * HISTORY_SLOTS + s - 1)]; }
  // Figure row (1 pass, 2 change, 3 adjusted, 4 step) of slot s.
  i8& figure(i8 row, i8 s) { return figures[static_cast<std::size_t>((row - 1) * HISTORY_SLOTS + s - 1)]; }
  i8 figure(i8 row, i8 s) const { return figures[static_cast<std::size_t>((row - 1) * HISTORY_SLOTS + s - 1)]; }
};

// Saves one pass into the next slot of the ring, and at the wrap (the slot
// counter passing 6), when `check` is set and the log-likelihood of slot 6 is
// a strict peak or trough, resets each parameter whose last values oscillate
// to halfway between its current and proposed values, with the note
// "oscillating parameter reset at iteration <pass>" and one continuation line
// per reset parameter; the step scale is then multiplied by 0.4.  Parameter j
// is current[j-1] and proposed[j-1] (adjusted in place); type codes 1..12
// ("VGRCPLUKNzzz"), the gate and the second codes select the rule for type 3.
// `wrap_ahead` becomes true when the next call wraps.
void KEEPGM_SAVE_AND_ADJUST(ERROR_HANDLER& eh, PARAMETER_HISTORY& history, std::span<const wp> current,
                            std::span<wp> proposed, i8 n, std::span<const i8> type_codes, i8 pass, wp logl,
                            i8 change, i8 step, i8 adjusted, bool check, i8 gate,
                            std::span<const i8> second_codes, wp& step_scale, bool& wrap_ahead);

// The history in time order (slot 1, then the ring from the oldest slot to
// the newest) with each parameter's proposed value and change per cent; only
// with OUTPUT_TO_FILE.  `call_counter` is that of PRINT_CONVERGENCE_SEQUENCE.
void PRINT_PARAMETER_HISTORY(const COMMUNICATION& monitor, const PARAMETER_HISTORY& history,
                             std::span<const wp> current, std::span<const wp> proposed, i8 n,
                             std::span<const i8> type_codes, i8 pass, i8 call_counter);

// The history in storage order (slots 1 to 6) with the change per cent of
// the last two slots, only with OUTPUT_TO_FILE: the title at the first call,
// the slots only when `show` is set.  The call counter grows by one.
void PRINT_CONVERGENCE_SEQUENCE(const COMMUNICATION& monitor, const PARAMETER_HISTORY& history,
                                std::span<const wp> current, std::span<const wp> proposed, i8 n,
                                std::span<const i8> type_codes, i8& call_counter, bool show);

struct AIWORK_STATE;

// The heading of the iteration log in the ".res" file.
inline constexpr std::string_view ITERATION_LOG_HEADING = " Itn      LogL       Sigma^2";

// The iteration's entry in the parameter history of the fit, only with
// OUTPUT_TO_FILE: on the ".res" file, the heading while no line has been
// written (the driver's count `log_lines`, which grows by one per line), then
// the pass number (I4), LogL, the residual variance and the working copy of
// the parameters shown in the trace (FIRST_TRACE to last_trace), G12.5 each,
// six to a line, further lines indented by 4 blanks.
void ITERATION_LOG_LINE(ERROR_HANDLER& eh, AIWORK_STATE& st);

}  // namespace miv
