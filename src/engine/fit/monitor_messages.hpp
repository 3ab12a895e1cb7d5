// Progress of a fit as the fitting driver iterates: the "einfo" message that
// hands the host the messages held before the first pass, and the trace of
// each pass (a row of TABLE_TRACE, a "trace" message to the host's monitor
// callback and the pass line of the main listing).
// Monitor messages of a fit: HANDLE_EINFO, HANDLE_TRACE, HANDLE_PROGRESS
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "run/communication_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "output/registry/output_table_store_type.hpp"

namespace miv {

// Hands the messages the handler holds to the monitor callback as one
// "einfo" message: {"moninfo_type": "einfo", then the handler's error
// information}.  Silent when the handler is terminated, under SA_LIKE, with
// no message held, or with no callback registered.  Once the host has the
// text, every message but the user requests (type 5) that its reply recorded
// is removed; the terminate state and the routine stack stay.
void HANDLE_EINFO(ERROR_HANDLER& eh, COMMUNICATION& monitor);

// Hands one progress line of a long step (the rows of a large pedigree) to
// the monitor callback as an "einfo" message holding it as a note; the note
// is not kept among the handler's messages.  The callback's reply is
// recorded in `eh` as for any monitor text (an abort terminates it).
// Silent under the same conditions as HANDLE_EINFO, a message count aside.
void HANDLE_PROGRESS(ERROR_HANDLER& eh, COMMUNICATION& monitor, const char* routine, std::string_view text);

// The optional values of a trace.  One fit gives the same set at every pass:
// the columns of TABLE_TRACE are fixed by the call that creates it.
struct HANDLE_TRACE_OPTIONS {
  std::optional<wp> devdf;                // deviance per degree of freedom
  std::optional<i8> ncon;                 // constrained variance parameters
  std::optional<std::string_view> flag;   // the pass flag (one character)
  std::optional<std::span<const wp>> gammas;  // parameter i at gammas[i - 1]
  i8 first = 1;                           // the parameters shown: first .. last
  i8 last = 0;
};

// The trace of one pass.  `clock` is the driver's clock count: the time of
// the trace is the seconds since it (0 when negative), and it is restarted.
// TABLE_TRACE is made at the first call, with room for min(max_iterations, 20)
// rows; each call appends one row.  With a callback registered the "trace"
// message is sent; a reply that terminates the handler suppresses the line.
// With OUTPUT_TO_FILE the held messages of location 0 (user requests
// excepted) are printed to the main listing and removed, then the pass line
// is written there.
void HANDLE_TRACE(ERROR_HANDLER& eh, COMMUNICATION& monitor, OUTPUT_TABLE_STORE& store, i8 max_iterations,
                  i8 iteration, wp logl, wp sigma2, i8 df, i8& clock, const HANDLE_TRACE_OPTIONS& opt = {});

}  // namespace miv
