// Monitor messages of a fit: HANDLE_EINFO, HANDLE_TRACE, HANDLE_PROGRESS

#include "engine/fit/monitor_messages.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "run/core_data_type.hpp"
#include "json/error_information.hpp"
#include "core/errors/error_printing.hpp"
#include "core/fileio/units.hpp"
#include "core/text/edit_format.hpp"
#include "core/timing/time_utilities.hpp"
#include "json/json_core.hpp"
#include "json/json_errors.hpp"
#include "output/tables/output_table_fill.hpp"
#include "output/tables/output_table_type.hpp"
#include "output/tables/indexed_name.hpp"

namespace miv {
namespace {

constexpr std::string_view TRACE_TABLE = "TABLE_TRACE";
constexpr i8 TRACE_TABLE_MAX_ROOM = 20;

// The user requests (type 5) held under `location` (any location when none is
// given), taken out of the handler in their order.  The monitor's replies are
// recorded as such requests, and the driver's abort check must still find
// them after the messages around them have been handed on and removed.
std::vector<ERROR_MESSAGE> take_user_requests(ERROR_HANDLER& eh, std::optional<i8> location) {
  std::vector<ERROR_MESSAGE> taken;
  i8 kept = 0;
  for (i8 i = 1; i <= eh.n_messages; ++i) {
    ERROR_MESSAGE& m = eh.message(i);
    if (m.etype == ETYPE_USER && (!location || m.location == *location)) {
      taken.push_back(std::move(m));
      EMT_RESET(m);
      continue;
    }
    ++kept;
    if (kept != i) std::swap(eh.message(kept), m);
  }
  eh.n_messages = kept;
  return taken;
}

// Puts the requests back after the messages the handler still holds; their
// slots were freed when they were taken, so no room has to be found.
void restore_user_requests(ERROR_HANDLER& eh, std::vector<ERROR_MESSAGE>& taken) {
  for (ERROR_MESSAGE& m : taken) {
    eh.n_messages += 1;
    eh.message(eh.n_messages) = std::move(m);
  }
}

// The pass line of the main listing: a common head and one of three tails.
void write_trace_line(i8 iteration, wp logl, wp sigma2, i8 df, const HANDLE_TRACE_OPTIONS& opt) {
  static const std::string head = "(I4,' LogL=',G13.6,' S2=',G12.5,I9,' df'";
  std::vector<FORMAT_VALUE> values{iteration, logl, sigma2, df};
  std::string format;
  if (opt.ncon && *opt.ncon > 0) {
    format = head + ",2X,':',I4,' components restrained')";
    values.emplace_back(*opt.ncon);
  } else if (opt.devdf) {
    format = head + ",2X,'Dev/DF=',G12.4)";
    values.emplace_back(*opt.devdf);
  } else {
    // Three parameters beside the head, then lines of up to seven; the
    // output stops after the last value.
    format = head + ",A1,1X,3G11.4:/(2X,7G11.4))";
    values.emplace_back(opt.flag.value_or(std::string_view()));
    if (opt.gammas)
      for (i8 i = opt.first; i <= opt.last; ++i) values.emplace_back((*opt.gammas)[static_cast<std::size_t>(i - 1)]);
  }
  for (const std::string& line : EDIT_FORMAT(format).write_lines(values)) UNIT_WRITE(UNIT_LISTING, line);
}

// The "trace" message: its members in the order of the table's columns.
std::string trace_text(ERROR_HANDLER& eh, i8 iteration, wp logl, wp sigma2, i8 df, wp seconds,
                       const HANDLE_TRACE_OPTIONS& opt) {
  JSON_CORE json;
  JSON_OWNED root = json.create_object("TOP_LEVEL");
  JPTR top = root.get();
  json.add_string(top, "moninfo_type", "trace");
  json.add_integer(top, "iteration", iteration);
  json.add_real(top, "logl", logl);
  json.add_real(top, "sigma2", sigma2);
  json.add_integer(top, "df", df);
  json.add_real(top, "time", seconds);
  if (opt.devdf) json.add_real(top, "conflb", *opt.devdf);
  if (opt.ncon) json.add_integer(top, "nconstrained", *opt.ncon);
  if (opt.flag) json.add_string(top, "flag", *opt.flag);
  if (opt.gammas) {
    JPTR array = json.add_array(top, "gammas");
    for (i8 i = opt.first; i <= opt.last; ++i) json.add_real(array, "", (*opt.gammas)[static_cast<std::size_t>(i - 1)]);
  }
  std::string text = json.print_to_string(top);
  PARSE_ANY_JSON_ERRORS(eh, json);
  return text;
}

// TABLE_TRACE with the columns of the values given now.
void make_trace_table(OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh, i8 max_iterations,
                      const HANDLE_TRACE_OPTIONS& opt) {
  const i8 it = OTST_REGISTER_TABLE(store, eh);
  if (eh.terminate) return;
  OUTPUT_TABLE& t = *store.table(it);
  OTT_INITIALISE(t, eh, TRACE_TABLE, {.nrows = std::min(max_iterations, TRACE_TABLE_MAX_ROOM)});
  if (eh.terminate) return;
  const auto column = [&](i8 type, std::string_view name, std::string_view tag, std::string_view fmt) {
    if (!eh.terminate) OTT_ADD_COLUMN(t, eh, type, name, {.name = std::string(tag), .fmt = std::string(fmt)});
  };
  column(ot_col_type_integer, "ITER", "iteration", "I4");
  column(ot_col_type_real, "LOGL", "LogL", "G13.6");
  column(ot_col_type_real, "S2", "S2", "G12.5");
  column(ot_col_type_integer, "DF", "DF", "I9");
  if (opt.devdf) column(ot_col_type_real, "DEVDF", "Dev/DF", "G12.4");
  if (opt.ncon) column(ot_col_type_integer, "NCON", "nconstrained", "I4");
  if (opt.flag) column(ot_col_type_string, "FLG", "", "A1");
  if (opt.gammas) {
    for (i8 i = opt.first; i <= opt.last; ++i)
      column(ot_col_type_real, INDEXED_NAME("GAMMAS", i), INDEXED_NAME("gammas", i), "G11.4");
  }
}

// The "einfo" text of the messages `source` holds; false when it could not
// be formed (the failure recorded in eh).
bool einfo_text(ERROR_HANDLER& eh, ERROR_HANDLER& source, std::string& text) {
  JSON_CORE json;
  JSON_OWNED root = json.create_object("TOP_LEVEL");
  json.add_string(root.get(), "moninfo_type", "einfo");
  EHT_ADD_TO_JPTR(source, json, root.get());
  text = json.print_to_string(root.get());
  PARSE_ANY_JSON_ERRORS(eh, json);
  return !eh.terminate;
}

}  // namespace

void HANDLE_EINFO(ERROR_HANDLER& eh, COMMUNICATION& monitor) {
  MIV_ROUTINE(eh, "HANDLE_EINFO");
  if (eh.terminate || monitor.SA_LIKE || eh.n_messages < 1 ||
      !CT_MONITOR_IS_ACTIVE(monitor, CT_MESSAGE_EINFO, INTERFACE_KIND_API))
    return;
  std::string text;
  if (!einfo_text(eh, eh, text)) return;
  bool sent = false;
  CT_MONITOR_FUNCTION(monitor, eh, CT_MESSAGE_EINFO, INTERFACE_KIND_API, text, {.sent = &sent});
  if (!sent) return;
  // The host has the messages: they leave the list (they stay among the
  // messages the call reports), but a request it sent back stays.
  std::vector<ERROR_MESSAGE> requests = take_user_requests(eh, std::nullopt);
  EHT_SET_ASIDE_SHOWN(eh);
  restore_user_requests(eh, requests);
}

void HANDLE_PROGRESS(ERROR_HANDLER& eh, COMMUNICATION& monitor, const char* routine, std::string_view text) {
  MIV_ROUTINE(eh, "HANDLE_PROGRESS");
  if (eh.terminate || monitor.SA_LIKE || !CT_MONITOR_IS_ACTIVE(monitor, CT_MESSAGE_EINFO, INTERFACE_KIND_API)) return;
  std::string message;
  {
    ERROR_HANDLER note;
    MIV_ROUTINE(note, routine);
    EHT_ADD_MESSAGE(note, {.message = std::string(text), .etype = ETYPE_NOTE});
    if (!einfo_text(eh, note, message)) return;
  }
  CT_MONITOR_FUNCTION(monitor, eh, CT_MESSAGE_EINFO, INTERFACE_KIND_API, message);
}

void HANDLE_TRACE(ERROR_HANDLER& eh, COMMUNICATION& monitor, OUTPUT_TABLE_STORE& store, i8 max_iterations,
                  i8 iteration, wp logl, wp sigma2, i8 df, i8& clock, const HANDLE_TRACE_OPTIONS& opt) {
  MIV_ROUTINE(eh, "HANDLE_TRACE");
  const wp seconds = ELAPSED_SECONDS(clock);
  if (opt.gammas && opt.first <= opt.last &&
      (opt.first < 1 || opt.last > static_cast<i8>(opt.gammas->size()))) {
    EHT_ADD_MESSAGE(eh, {.message = "variance parameters " + std::to_string(opt.first) + " to " +
                                    std::to_string(opt.last) + " asked for, but " +
                                    std::to_string(opt.gammas->size()) + " given",
                         .etype = ETYPE_INTERNAL});
    return;
  }

  i8 it = OTST_FIND_TABLE(store, TRACE_TABLE);
  if (it == 0) {
    make_trace_table(store, eh, max_iterations, opt);
    if (eh.terminate) return;
    it = OTST_FIND_TABLE(store, TRACE_TABLE);
  }
  OUTPUT_TABLE& t = *store.table(it);
  OTT_NEXT_ROW(t, eh);
  if (!eh.terminate) OTT_SET_INTEGER_VALUES(t, eh, iteration, df, opt.ncon);
  if (!eh.terminate) OTT_SET_REAL_VALUES(t, eh, logl, sigma2, opt.devdf);
  if (!eh.terminate && opt.flag) OTT_SET_STRING_VALUES(t, eh, *opt.flag);
  if (opt.gammas) {
    for (i8 i = opt.first; i <= opt.last && !eh.terminate; ++i)
      OTT_SET_REAL_VALUES(t, eh, (*opt.gammas)[static_cast<std::size_t>(i - 1)]);
  }
  if (eh.terminate) return;

  if (CT_MONITOR_IS_ACTIVE(monitor, CT_MESSAGE_TRACE, INTERFACE_KIND_API)) {
    const std::string text = trace_text(eh, iteration, logl, sigma2, df, seconds, opt);
    if (eh.terminate) return;
    CT_MONITOR_FUNCTION(monitor, eh, CT_MESSAGE_TRACE, INTERFACE_KIND_API, text);
    if (eh.terminate) return;
  }

  if (monitor.OUTPUT_TO_FILE) {
    // The messages of the pass go into the listing above its line; a request
    // the host sent back stays held for the driver's abort check.
    std::vector<ERROR_MESSAGE> requests = take_user_requests(eh, i8{0});
    const bool first_pass = iteration == 1;
    PRINT_ERROR_MESSAGES(eh, true, UNIT_LISTING,
                         {.location = 0, .blank_before = first_pass, .blank_after = first_pass, .clear = true});
    restore_user_requests(eh, requests);
    write_trace_line(iteration, logl, sigma2, df, opt);
  }
}

}  // namespace miv
