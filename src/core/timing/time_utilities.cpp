/*
 * Keeps named wall-clock timers in a TIMING_STORE and reports their totals. TST_START and TST_STOP
 * look a timer up by name and group and pass it to TDT_START and TDT_STOP, which read the clock
 * through timing_clock_ms; the clock source is process-wide, while the timers belong to their
 * store. Timers sit in creation order, and TST_FIND_TIMER returns positions from 1 so that 0 can
 * mean none. TST_REPORT_TEXT builds a report as one text, in a layout chosen from its arguments,
 * and TST_REPORT writes it.
 */
#include "core/timing/time_utilities.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "core/base/alloc_point.hpp"
#include "core/base/ftext.hpp"
#include "core/containers/string_array_type.hpp"
#include "core/debug/debug_dumps.hpp"
#include "core/debug/debug_utilities.hpp"
#include "core/debug/optional_defaults.hpp"
#include "core/errors/error_handler_type.hpp"
#include "core/text/string_utilities.hpp"

namespace miv {

// ---------------------------------------------------------------------------
// The clock

namespace {

// A local static is built on first use, so the clock works even when another static object's
// constructor reads or replaces it. Nothing locks it: replace the clock only while no other thread
// reads it.
std::function<i8()>& clock_source() {
  static std::function<i8()> source;
  return source;
}

std::string_view group_or_default(std::optional<std::string_view> group) {
  return group ? *group : TIMING_DEFAULT_GROUP;
}

// Length of a name without leading and trailing blanks: the width its report
// line needs.
i8 name_width(std::string_view name) {
  const std::size_t first = name.find_first_not_of(' ');
  return first == std::string_view::npos ? 0 : static_cast<i8>(len_trim(name) - first);
}

}  // namespace

i8 timing_clock_count() {
  if (const auto& f = clock_source()) return f();
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Truncation applies to each reading and not to the interval: counts 1999 and 2001 read as 1 and 2
// ms, a lap of 1 ms, while 1000 to 1999 gives a lap of 0.
i8 timing_clock_ms() { return timing_clock_count() / (TIMING_CLOCK_RATE / 1000); }

void set_timing_clock(std::function<i8()> clock) { clock_source() = std::move(clock); }

// ---------------------------------------------------------------------------
// One timer

void TDT_CLEAR(TIMING_DATA& t) {
  t.lap = 0;
  t.start = 0;
  t.total = 0;
  t.calls = 0;
}

void TDT_SET_NAME(TIMING_DATA& t, std::string_view name, std::optional<std::string_view> group,
                  std::optional<bool> trace) {
  t.name = name;
  t.group = group_or_default(group);
  TDT_CLEAR(t);
  t.trace = OPTIONAL_OR_DEFAULT_LOGICAL(false, trace);
}

// Starting a running timer again drops the interval since the previous start but still counts a
// call. The clock is read before the marker is printed, so with trace on the printing falls inside
// the lap.
void TDT_START(TIMING_DATA& t) {
  t.start = timing_clock_ms();
  t.lap = t.start;
  t.calls += 1;
  if (t.trace) pp_section_marker(t.name, {.dots = true});
}

void TDT_STOP(TIMING_DATA& t) {
  // A timer with no start since it was named or cleared holds start 0; the
  // difference would be the whole clock reading, not an interval.
  if (t.calls == 0) return;
  const i8 now = timing_clock_ms();
  t.lap = now - t.start;
  // Moving start to now lets a repeated stop add only the time since the last one: a start at 100
  // and stops at 130 and 150 give laps of 30 and 20, a total of 50 and one call.
  t.start = now;
  t.total += t.lap;
  if (t.trace) {
    pp_dump_integer_i8b_scalar("Time (" + t.name + ")", t.lap);
    if (t.total != t.lap) pp_dump_integer_i8b_scalar("Running Total (" + t.name + ")", t.total);
    pp_section_marker(t.name, {.dots = true, .closing = true});
  }
}

std::string TDT_REPORT_TEXT(const TIMING_DATA& t, std::optional<i8> indent, std::optional<i4> width) {
  std::string line = pp_indent_string(indent);
  line += width ? JUSTIFY_STRING(t.name, *width) : t.name;
  line += ": " + std::to_string(t.total) + "  (" + std::to_string(t.calls) + " calls)\n";
  return line;
}

void TDT_REPORT(const TIMING_DATA& t, std::optional<i4> unit, std::optional<i8> indent, std::optional<i4> width) {
  pp_write(OPTIONAL_OR_DEFAULT_INTEGER(PP_DEFAULT_UNIT, unit), TDT_REPORT_TEXT(t, indent, width));
}

// An absent group means the default group and not any group; a caller that wants all groups must
// test for that first, as TST_RESET does.
bool TDT_IN_GROUP(const TIMING_DATA& t, std::optional<std::string_view> group) {
  return text_eq(t.group, group_or_default(group));
}

bool TDT_MATCHES(const TIMING_DATA& t, std::string_view name, std::optional<std::string_view> group) {
  return text_eq(t.name, name) && TDT_IN_GROUP(t, group);
}

// ---------------------------------------------------------------------------
// The store

namespace {

// Sets the list to n fresh entries, keeping the timers in use; false when the
// memory may not be had (the list is then unchanged).
bool resize_list(TIMING_STORE& s, i8 n) {
  if (n < 0) n = 0;
  if (!allocation_permitted(static_cast<std::size_t>(n) * sizeof(TIMING_DATA))) return false;
  std::vector<TIMING_DATA> list(static_cast<std::size_t>(n));
  // s.count is not changed here, so n must not fall below it. Both callers keep to this:
  // TST_INITIALISE has just set it to 0, and TST_ADD_TIMER asks for more than it has.
  const i8 keep = std::min(s.count, n);
  for (i8 k = 0; k < keep; ++k) list[static_cast<std::size_t>(k)] = std::move(s.timers[static_cast<std::size_t>(k)]);
  s.timers = std::move(list);
  s.allocated = true;
  return true;
}

}  // namespace

i8 TST_TIMERS(const TIMING_STORE& s) { return s.allocated ? s.count : 0; }

void TST_INITIALISE(TIMING_STORE& s, std::optional<i8> capacity, std::optional<bool> active, std::optional<bool> print,
                    std::optional<i4> unit) {
  s = TIMING_STORE{};
  s.active = OPTIONAL_OR_DEFAULT_LOGICAL(true, active);
  s.print = OPTIONAL_OR_DEFAULT_LOGICAL(false, print);
  s.unit = OPTIONAL_OR_DEFAULT_INTEGER(PP_DEFAULT_UNIT, unit);
  s.count = 0;
  if (!s.active) return;
  if (!resize_list(s, OPTIONAL_OR_DEFAULT_I8B(10, capacity))) s.active = false;
}

i8 TST_FIND_TIMER(const TIMING_STORE& s, std::string_view name, std::optional<std::string_view> group) {
  const i8 n = TST_TIMERS(s);
  for (i8 k = 0; k < n; ++k)
    if (TDT_MATCHES(s.timers[static_cast<std::size_t>(k)], name, group)) return k + 1;
  return 0;
}

void TST_RESET(TIMING_STORE& s, std::optional<std::string_view> name, std::optional<std::string_view> group) {
  if (!s.active) return;
  const i8 n = TST_TIMERS(s);
  if (name) {
    // A name without a group refers to the default group only. Clearing a running timer sets its
    // calls to 0, so a stop is ignored until it is started again.
    if (const i8 k = TST_FIND_TIMER(s, *name, group)) TDT_CLEAR(s.timers[static_cast<std::size_t>(k - 1)]);
    return;
  }
  for (i8 k = 0; k < n; ++k) {
    TIMING_DATA& t = s.timers[static_cast<std::size_t>(k)];
    if (!group || TDT_IN_GROUP(t, group)) TDT_CLEAR(t);
  }
}

void TST_ADD_TIMER(TIMING_STORE& s, std::string_view name, std::optional<std::string_view> group,
                   std::optional<bool> trace) {
  // Read before TST_INITIALISE below, which puts s.print back to its default.
  const bool tr = OPTIONAL_OR_DEFAULT_LOGICAL(s.print, trace);
  if (TST_FIND_TIMER(s, name, group) > 0) return;
  if (!s.allocated) {
    TST_INITIALISE(s);
    if (!s.active) return;
  }
  // A full list of 10 grows to 22; the added 2 lets a list of no entries grow as well.
  if (s.count == static_cast<i8>(s.timers.size()) && !resize_list(s, 2 * s.count + 2)) {
    // With timers already held, a refused growth loses only the new one and the store goes on;
    // with none the store is switched off.
    if (s.count == 0) s.active = false;
    return;
  }
  s.count += 1;
  TDT_SET_NAME(s.timers[static_cast<std::size_t>(s.count - 1)], name, group, tr);
}

void TST_START(TIMING_STORE& s, std::string_view name, std::optional<std::string_view> group,
               std::optional<bool> trace) {
  if (!s.active) return;
  i8 k = TST_FIND_TIMER(s, name, group);
  if (k == 0) {
    // The trace argument counts only here, when the timer is created; later starts keep the stored
    // flag.
    TST_ADD_TIMER(s, name, group, s.print && OPTIONAL_OR_DEFAULT_LOGICAL(true, trace));
    k = TST_FIND_TIMER(s, name, group);
    // TST_ADD_TIMER returns no result, so the second search tells whether the timer was added; if
    // not, the start is dropped without a message.
    if (k == 0) return;
  }
  TDT_START(s.timers[static_cast<std::size_t>(k - 1)]);
}

void TST_STOP(TIMING_STORE& s, std::string_view name, std::optional<std::string_view> group) {
  if (!s.active) return;
  if (const i8 k = TST_FIND_TIMER(s, name, group)) TDT_STOP(s.timers[static_cast<std::size_t>(k - 1)]);
}

namespace {

// Every timer of one group, in creation order, names padded to the larger of
// the width and the group's longest name.
std::string group_report(const TIMING_STORE& s, std::string_view group, i8 level, i8 width) {
  for (i8 k = 0; k < s.count; ++k) {
    const TIMING_DATA& t = s.timers[static_cast<std::size_t>(k)];
    // The width is settled in a pass of its own, so that all lines of the group align: width 5
    // with the names "io" and "assemble" becomes 8.
    if (TDT_IN_GROUP(t, group)) width = std::max(width, name_width(t.name));
  }
  std::string out;
  for (i8 k = 0; k < s.count; ++k) {
    const TIMING_DATA& t = s.timers[static_cast<std::size_t>(k)];
    if (TDT_IN_GROUP(t, group)) out += TDT_REPORT_TEXT(t, level, static_cast<i4>(width));
  }
  return out;
}

std::string all_report(const TIMING_STORE& s, i8 level) {
  i8 width = 0;
  for (i8 k = 0; k < s.count; ++k) width = std::max(width, name_width(s.timers[static_cast<std::size_t>(k)].name));
  std::string out;
  for (i8 k = 0; k < s.count; ++k)
    out += TDT_REPORT_TEXT(s.timers[static_cast<std::size_t>(k)], level, static_cast<i4>(width));
  return out;
}

// Every group other than the default one under its own heading, in ascending
// order, then "Other" for the default group; names padded to at least the
// longest group name.  When the list of group names cannot be had, every
// timer is listed instead.
std::string by_group_report(const TIMING_STORE& s, i8 level) {
  // The timers record nothing: a list that cannot be had only changes the layout.
  if (!allocation_permitted(static_cast<std::size_t>(s.count) * sizeof(STRING_ARRAY_ELEMENT)))
    return all_report(s, level);
  // A local handler keeps a failure to store a group name inside this function, where it only
  // switches to the flat list.
  ERROR_HANDLER eh;
  STRING_ARRAY groups;
  i8 width = 5;  // "Other"
  bool has_default = false;
  for (i8 k = 0; k < s.count; ++k) {
    const TIMING_DATA& t = s.timers[static_cast<std::size_t>(k)];
    // The default group is kept out of the sorted list, so it comes last as "Other" wherever its
    // name would sort.
    if (TDT_IN_GROUP(t)) {
      has_default = true;
    } else if (groups.SAT_FIND(t.group) == 0) {
      groups.SAT_ADD_STRING(eh, trim_view(t.group));
      if (eh.terminate) return all_report(s, level);
      width = std::max(width, static_cast<i8>(len_trim(t.group)));
    }
  }
  groups.SAT_SORT();

  std::string out;
  const PP_LABEL_ARGS heading{.indent = level, .own_line = true, .separator = ""};
  for (i8 g = 1; g <= groups.SAT_SIZE(); ++g) {
    out += pp_label_text(groups.text(g), heading);
    out += group_report(s, groups.text(g), level + 1, width);
  }
  if (has_default) {
    out += pp_label_text("Other", heading);
    out += group_report(s, TIMING_DEFAULT_GROUP, level + 1, width);
  }
  return out;
}

}  // namespace

std::string TST_REPORT_TEXT(const TIMING_STORE& s, const TST_REPORT_ARGS& args) {
  // Tested before the title, so a store with nothing to show gives no markers either. When only
  // the requested name is missing, the title's markers are still written, with nothing between
  // them.
  if (!s.active || TST_TIMERS(s) == 0) return {};
  const i8 indent = OPTIONAL_OR_DEFAULT_I8B(0, args.indent);
  const i8 level = args.title ? indent + 1 : indent;
  const i4 width = OPTIONAL_OR_DEFAULT_INTEGER(0, args.width);

  std::string out;
  if (args.title) out += pp_section_marker_text(args.title, {.dots = true, .indent = indent});

  // A name takes precedence over a group, and a group over by_group. args.width reaches the first
  // two only; the other layouts work out their own.
  if (args.name) {
    if (const i8 k = TST_FIND_TIMER(s, *args.name, args.group))
      out += TDT_REPORT_TEXT(s.timers[static_cast<std::size_t>(k - 1)], level, width);
  } else if (args.group) {
    out += group_report(s, *args.group, level, width);
  } else if (!OPTIONAL_OR_DEFAULT_LOGICAL(true, args.by_group)) {
    out += all_report(s, level);
  } else {
    out += by_group_report(s, level);
  }

  if (args.title) out += pp_section_marker_text(args.title, {.dots = true, .closing = true, .indent = indent});
  return out;
}

void TST_REPORT(const TIMING_STORE& s, const TST_REPORT_ARGS& args) {
  pp_write(s.unit, TST_REPORT_TEXT(s, args));
  pp_flush_unit(s.unit);
}

// ---------------------------------------------------------------------------
// Clock routines

wp ELAPSED_SECONDS(i8& stored_count) {
  // One reading ends this interval and starts the next, so no time is lost between calls: 2500000
  // to 4000000 counts gives 1.5. If a replaced clock steps back, the result is 0 but the lower
  // reading is still stored.
  const i8 now = timing_clock_count();
  const wp seconds = static_cast<wp>(now - stored_count) / static_cast<wp>(TIMING_CLOCK_RATE);
  stored_count = now;
  return seconds > 0.0 ? seconds : 0.0;
}

void TIME_STAMP_MS(TIME_STAMP& stamp, const std::optional<TIME_STAMP>& reference) {
  stamp.time = timing_clock_ms();
  // When a plain TIME_STAMP is passed as reference, the optional holds a copy, so a stamp can be
  // its own reference: the old time survives the overwriting of stamp.time.
  stamp.elapsed = reference ? stamp.time - reference->time : stamp.time;
}

void BUSY_WAIT_MS(i8 n) {
  i8 elapsed = 0;
  i8 previous = timing_clock_ms();
  // Storing each result in a volatile keeps the cosine loop from being optimised away.
  volatile wp sink = 0.0;
  // An n of 0 or less returns at once. For a larger n the clock must move forward, or the loop
  // does not end.
  while (elapsed < n) {
    wp x = 3.21;
    for (int k = 0; k < 1000; ++k) x = std::cos(x);
    sink = x;
    const i8 now = timing_clock_ms();
    elapsed += now - previous;
    previous = now;
  }
  (void)sink;
}

}  // namespace miv
