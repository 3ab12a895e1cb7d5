// Timing lines of a fit on standard output: after a named stage, how much
// processor and wall-clock time went by since the previous line and since
// the origin ("Mivern Started").  A diagnostic aid, written only when the
// caller switched the notes on.
// Timing lines of a fit on standard output: PROGRESS_NOTE, set_progress_clocks
#pragma once

#include <functional>
#include <string_view>

#include "core/base/kinds.hpp"

namespace miv {

// The timer record the preprocessing driver owns and hands down; every number
// starts at 0.  Processor seconds are single precision, wall-clock seconds
// double precision.
struct PROGRESS_TIMER {
  sp cpu_last = 0.0F;    // processor seconds at the last written note
  sp cpu_now = 0.0F;     // processor seconds read by the current call
  sp cpu_origin = 0.0F;  // processor seconds at the origin
  wp wall_last = 0.0;    // wall-clock seconds at the last written note
  wp wall_origin = 0.0;  // wall-clock seconds at the origin
  wp wall_now = 0.0;     // wall-clock seconds read by the current call
  i4 started = 0;        // -1 after a start note, 0 after any other enabled call
  bool enabled = false;  // notes are produced only when true
};

// The text that starts the clock without writing a line.
inline constexpr std::string_view PROGRESS_START_TEXT = "Mivern Started";

// One note on `unit`.  Nothing at all when disabled.  "Mivern Started" sets
// the origin silently.  Within 0.05 processor seconds of the last written
// note nothing is written unless the text starts with "Finish" or " Itera".
// The line: " >> >>", the text right-aligned in 20 characters (cut to 20),
// ": sec", the processor step and total, two blanks, the wall-clock total
// and step, each F11.2; past 6000 wall-clock seconds since the origin every
// number is in minutes (F11.3) after ": min".
void PROGRESS_NOTE(i4 unit, std::string_view text, PROGRESS_TIMER& timer);

// Test hook: replaces the processor clock and the wall clock (seconds); an
// empty function restores the system's clock.
void set_progress_clocks(std::function<sp()> cpu, std::function<wp()> wall);

}  // namespace miv
