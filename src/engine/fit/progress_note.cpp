// Timing lines of a fit on standard output: PROGRESS_NOTE, set_progress_clocks

#include "engine/fit/progress_note.hpp"

#include <omp.h>

#include <ctime>
#include <string>

#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "core/text/edit_fields.hpp"

namespace miv {

namespace {

// Each enabled call reads both clocks through two replaceable readers and stores the readings in
// the caller's timer record. The start text only sets the origins and marks; a later call turns
// the differences into one line, in seconds or minutes. The start note therefore has to come
// first, or the totals count from whatever the record already held. The two clock functions below
// are shared by every timer in the process.
std::function<sp()> g_cpu_clock;
std::function<wp()> g_wall_clock;

sp read_cpu_seconds() {
  if (g_cpu_clock) return g_cpu_clock();
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<sp>(static_cast<wp>(ts.tv_sec) + 1e-9 * static_cast<wp>(ts.tv_nsec));
}

wp read_wall_seconds() { return g_wall_clock ? g_wall_clock() : omp_get_wtime(); }

// Past this many minutes the clock columns no longer fit F11.3.
constexpr wp LARGEST_FIXED_MINUTES = 9999999.0;

}  // namespace

void set_progress_clocks(std::function<sp()> cpu, std::function<wp()> wall) {
  g_cpu_clock = std::move(cpu);
  g_wall_clock = std::move(wall);
}

void PROGRESS_NOTE(i4 unit, std::string_view text, PROGRESS_TIMER& t) {
  if (!t.enabled) return;
  t.cpu_now = read_cpu_seconds();
  t.wall_now = read_wall_seconds();
  if (text_eq(text, PROGRESS_START_TEXT)) {
    t.cpu_origin = t.cpu_now;
    t.cpu_last = t.cpu_now;
    t.wall_origin = t.wall_now;
    t.wall_last = t.wall_now;
    t.started = -1;
    return;
  }
  t.started = 0;
  const std::string_view head = text.substr(0, 6);
  // The limit counts processor time, and a suppressed call leaves cpu_last alone, so short stages
  // add up. Notes at 0.02, 0.04 and 0.06 seconds after the last line give one line, at 0.06, whose
  // step covers all three.
  const sp limit = t.cpu_last + 0.05F;
  if (limit > t.cpu_now && head != "Finish" && head != " Itera") return;

  wp cpu_step = static_cast<sp>(t.cpu_now - t.cpu_last);
  wp cpu_total = static_cast<sp>(t.cpu_now - t.cpu_origin);
  wp wall_step = t.wall_now - t.wall_last;
  wp wall_total = t.wall_now - t.wall_origin;
  // The total since the origin picks the unit for the steps too: 6300 seconds prints as 105.000
  // after ": min".
  const bool minutes = wall_total > 6000.0;
  if (minutes) {
    constexpr wp per_minute = 0.016666666666666666;
    cpu_step *= per_minute;
    cpu_total *= per_minute;
    wall_step *= per_minute;
    wall_total *= per_minute;
  }
  const REAL_EDIT fixed{.kind = 'F', .w = 11, .d = minutes ? 3 : 2};
  // Beyond the fixed form's reach the clock columns switch to a floating form.
  const REAL_EDIT clock = (minutes && wall_total > LARGEST_FIXED_MINUTES) ? REAL_EDIT{.kind = 'E', .w = 11, .d = 4}
                                                                          : fixed;
  std::string line = " >> >>";
  append_text_field(line, text, 20);
  line += minutes ? ": min" : ": sec";
  append_real_field(line, cpu_step, fixed);
  append_real_field(line, cpu_total, fixed);
  line += "  ";
  append_real_field(line, wall_total, clock);
  append_real_field(line, wall_step, clock);
  UNIT_WRITE(unit, line);
  t.cpu_last = t.cpu_now;
  t.wall_last = t.wall_now;
}

}  // namespace miv
