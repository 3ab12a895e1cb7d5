// Named wall-clock timers.  A TIMING_STORE holds a growable list of timers,
// each named within a group; callers start and stop a timer by name (it is
// created on its first start), reset timers by name, group or all at once,
// and print a report of running totals in milliseconds with call counts.
//
// The clock is monotonic, counted in microseconds; timer readings are whole
// milliseconds (truncated).  Tests replace the clock with set_timing_clock.
// The timers take no error handler and record nothing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/kinds.hpp"

namespace miv {

inline constexpr std::string_view TIMING_DEFAULT_GROUP = "DEFAULT_GROUP";
inline constexpr i8 TIMING_CLOCK_RATE = 1000000;  // clock counts per second

// ---------------------------------------------------------------------------
// The clock

// The clock count in microseconds (monotonic).
i8 timing_clock_count();
// The clock in whole milliseconds, truncated.
i8 timing_clock_ms();
// Replaces the clock (a function returning microseconds); an empty function
// restores the system's monotonic clock.
void set_timing_clock(std::function<i8()> clock);

// ---------------------------------------------------------------------------
// One timer

struct TIMING_DATA {
  std::string name;   // compared with trailing blanks ignored, case-sensitive
  std::string group;  // "DEFAULT_GROUP" when no group was named
  i8 lap = 0;         // last interval (ms); between start and stop the start reading
  i8 start = 0;       // clock reading (ms) of the last start or stop
  i8 total = 0;       // running total of the laps (ms)
  i8 calls = 0;       // number of starts
  bool trace = false; // print a line at each start and stop
};

// Zeroes lap, start, total and calls.
void TDT_CLEAR(TIMING_DATA& t);
// Names the timer (group "DEFAULT_GROUP" when absent), clears it and sets trace (default false).
void TDT_SET_NAME(TIMING_DATA& t, std::string_view name, std::optional<std::string_view> group = std::nullopt,
                  std::optional<bool> trace = std::nullopt);
// Reads the clock into lap and start and counts the call; with trace on
// writes "name ..." to standard output.
void TDT_START(TIMING_DATA& t);
// lap = now - start, start = now, total += lap; with trace on writes the lap,
// the running total (when it differs) and "... name".  A timer that has not
// been started since it was named or cleared ignores the stop.
void TDT_STOP(TIMING_DATA& t);
// The report line: indentation, the name (left-adjusted and padded to the
// width when a width above 0 is given), ": ", total, "  (", calls, " calls)".
std::string TDT_REPORT_TEXT(const TIMING_DATA& t, std::optional<i8> indent = std::nullopt,
                            std::optional<i4> width = std::nullopt);
void TDT_REPORT(const TIMING_DATA& t, std::optional<i4> unit = std::nullopt, std::optional<i8> indent = std::nullopt,
                std::optional<i4> width = std::nullopt);
// True when the timer's group equals the given one (default "DEFAULT_GROUP").
bool TDT_IN_GROUP(const TIMING_DATA& t, std::optional<std::string_view> group = std::nullopt);
// True when the names are equal and the timer is in the group.
bool TDT_MATCHES(const TIMING_DATA& t, std::string_view name, std::optional<std::string_view> group = std::nullopt);

// ---------------------------------------------------------------------------
// The store

struct TIMING_STORE {
  bool active = true;   // when false, start, stop, reset and report do nothing
  bool print = false;   // default trace flag of new timers
  i8 count = 0;         // timers in use: timers[0 .. count-1], in creation order
  i4 unit = 6;          // output unit of the report
  bool allocated = false;           // the list is set up
  std::vector<TIMING_DATA> timers;  // its size is the capacity
};

// Number of timers in use (0 when the list is not set up).
i8 TST_TIMERS(const TIMING_STORE& s);
// Drops every timer and sets the store up: capacity default 10 (below 1 an
// empty list), active default true, print default false, unit default 6.
// An inactive store gets no list.  When the list cannot be had the store
// becomes inactive.
void TST_INITIALISE(TIMING_STORE& s, std::optional<i8> capacity = std::nullopt, std::optional<bool> active = std::nullopt,
                    std::optional<bool> print = std::nullopt, std::optional<i4> unit = std::nullopt);
// Position (from 1) of the timer of that name in the group (default
// "DEFAULT_GROUP"); 0 when there is none.
i8 TST_FIND_TIMER(const TIMING_STORE& s, std::string_view name, std::optional<std::string_view> group = std::nullopt);
// Zeroes the counters of one timer (name and group), of one group (group
// alone) or of all timers.
void TST_RESET(TIMING_STORE& s, std::optional<std::string_view> name = std::nullopt,
               std::optional<std::string_view> group = std::nullopt);
// Adds the timer unless it exists; trace defaults to the store's print flag.
// A store without a list, an inactive one included, is first set up with all
// defaults (active).  A full list grows to 2 * count + 2 entries.
void TST_ADD_TIMER(TIMING_STORE& s, std::string_view name, std::optional<std::string_view> group = std::nullopt,
                   std::optional<bool> trace = std::nullopt);
// Starts the timer, adding it when absent (a new timer traces when the store's
// print flag and the trace argument, default true, are both set).
void TST_START(TIMING_STORE& s, std::string_view name, std::optional<std::string_view> group = std::nullopt,
               std::optional<bool> trace = std::nullopt);
// Stops the timer; nothing when it does not exist.
void TST_STOP(TIMING_STORE& s, std::string_view name, std::optional<std::string_view> group = std::nullopt);

struct TST_REPORT_ARGS {
  std::optional<std::string_view> name;
  std::optional<std::string_view> group;
  std::optional<i8> indent;                // default 0
  std::optional<std::string_view> title;
  std::optional<bool> by_group;            // default true
  std::optional<i4> width;                 // default 0
};
// The report text (see TST_REPORT); empty when nothing would be printed.
std::string TST_REPORT_TEXT(const TIMING_STORE& s, const TST_REPORT_ARGS& args = {});
// Prints the report on the store's unit: one timer (name), one group
// (group), every timer (by_group false) or every group under its heading in
// ascending order and then "Other" for the default group; framed by the
// title's section markers when a title is given.  The unit is always flushed.
void TST_REPORT(const TIMING_STORE& s, const TST_REPORT_ARGS& args = {});

// ---------------------------------------------------------------------------
// Clock routines

// Reads the clock, stores the new count and returns the seconds since the
// old one; never negative.
wp ELAPSED_SECONDS(i8& stored_count);

struct TIME_STAMP {
  i8 elapsed = 0;
  i8 time = 0;
};
// time = the clock in milliseconds; elapsed = time, or time minus the
// reference's time when a reference is given.
void TIME_STAMP_MS(TIME_STAMP& stamp, const std::optional<TIME_STAMP>& reference = std::nullopt);

// Keeps the processor busy for at least n milliseconds.
void BUSY_WAIT_MS(i8 n);

}  // namespace miv
