/*
 * Turns the messages stored in an error handler into text lines on numbered units, either as a
 * plain list for a listing or as a dump that can add codes, location and call stack. Both walk the
 * messages from 1 to n_messages and remember the type of the last message that was not a
 * continuation, because label_of needs it to label a continuation. The dump prints through
 * EMT_PRINT, which calls EST_PRINT for the stack, while the list builds its lines itself. Only the
 * list can change the handler, when asked to clear.
 */
#include "core/errors/error_printing.hpp"

#include <string>

#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "core/text/edit_format.hpp"
#include "core/text/free_format.hpp"

namespace miv {
namespace {

// The label of a message line with its ": ", or nothing at all.
std::optional<std::string_view> label_of(i8 etype, i8 previous_etype) {
  // The labels are all 10 characters wide, which keeps the texts in one column and matches the
  // fixed 10-blank indent in PRINT_ERROR_MESSAGES.
  switch (etype) {
    case ETYPE_NOTE: return "    Note: ";
    case ETYPE_NOTICE: return "  Notice: ";
    case ETYPE_WARNING: return " Warning: ";
    case ETYPE_ERROR: return "   Error: ";
    case ETYPE_USER: return "    User: ";
    case ETYPE_INFO: return std::nullopt;
    case ETYPE_INTERNAL: return "Internal: ";
    case ETYPE_CONTINUATION:
      // An info message has no label, so its continuation gets none either and both texts start at
      // the left edge.
      if (previous_etype == ETYPE_INFO) return std::nullopt;
      return "        : ";
    default: return " Unknown: ";
  }
}

std::string message_line(const ERROR_MESSAGE& m, std::string_view label, bool with_routine) {
  std::string line(label);
  if (with_routine && !is_blank(m.routine)) {
    line.append(trim_view(m.message));
    line.append(" (error thrown in ");
    line.append(trim_view(m.routine));
    line.append(")");
  } else {
    line.append(m.message);
  }
  return line;
}

std::string e22_15(wp v) {
  static const EDIT_FORMAT fmt("(E22.15)");
  return fmt.write_text({v});
}

void write_free(i4 unit, std::string_view text) { UNIT_WRITE(unit, free_format_line({text})); }

}  // namespace

void EMT_PRINT(const ERROR_MESSAGE& m, i4 unit, bool details, i8 previous_etype, std::optional<i8> number,
               std::optional<i8> location) {
  if ((location && *location != m.location) || m.etype == 0) return;
  const auto label = label_of(m.etype, previous_etype);
  const bool internal = m.etype == ETYPE_INTERNAL;
  UNIT_WRITE(unit, message_line(m, label.value_or(""), details || internal));
  // An internal message gets this block even without details; other types need both details and
  // the last place in their block.
  if (internal || (details && m.last_in_block)) {
    const std::string indent(label ? label->size() : 0, ' ');
    auto line = [&](std::string_view key, std::string_view value) {
      UNIT_WRITE(unit, indent + std::string(key) + std::string(value));
    };
    if (number) line("MSG ID   : ", std::to_string(*number));
    line("CODE     : ", ECODE_TO_STRING(m.ecode));
    line("LOCATION : ", std::to_string(m.location));
    line("ID       : ", std::to_string(m.id));
    line("IV       : ", std::to_string(m.iv));
    line("RV      : ", e22_15(m.rv));
    line("ADJUSTED : ", m.adjusted ? "T" : "F");
    line("TERMINATE: ", m.terminate ? "T" : "F");
  }
  if (details) EST_PRINT(m.stack, unit);
}

void EST_PRINT(const ERROR_STACK& st, std::optional<i4> unit) {
  const i4 u = unit.value_or(UNIT_STDOUT);
  if (st.size < 1) {
    UNIT_WRITE(u, "Stack Information: none available");
    return;
  }
  UNIT_WRITE(u, "Stack Information:");
  static const EDIT_FORMAT fmt("(I5,1X,A)");
  // Entries are numbered from 1 but stored from 0: the first one, if named MAIN, prints as four
  // blanks, 1, a blank and MAIN.
  for (i8 i = 1; i <= st.size; ++i)
    UNIT_WRITE(u, fmt.write_text({i, std::string_view(st.entries[static_cast<std::size_t>(i - 1)].rname)}));
}

void EHT_DUMP(const ERROR_HANDLER& eh, const EHT_DUMP_ARGS& a) {
  if (eh.n_messages < 1) return;
  const i4 unit = a.unit.value_or(UNIT_STDOUT);
  const bool details = a.details.value_or(false);
  const bool has_title = a.title && !is_blank(*a.title);
  if (a.blank_line.value_or(true) && eh.message(1).etype > 0) UNIT_WRITE(unit, "");
  if (has_title) write_free(unit, std::string(*a.title) + " ...");
  i8 previous = I8_NOT_DEFINED;
  for (i8 i = 1; i <= eh.n_messages; ++i) {
    const ERROR_MESSAGE& m = eh.message(i);
    if (i >= 2 && m.etype != ETYPE_CONTINUATION) write_free(unit, "----");
    // Details wait for the end of a message group: for an error with two continuations, messages 1
    // and 2 are passed details false and message 3 gets the caller's setting.
    const bool followed = i < eh.n_messages && eh.message(i + 1).etype == ETYPE_CONTINUATION;
    EMT_PRINT(m, unit, details && !followed, previous, i, a.location);
    // Continuations leave the type alone, so a second continuation is still labelled after the
    // message that heads the group.
    if (m.etype != ETYPE_CONTINUATION) previous = m.etype;
  }
  if (details) {
    static const EDIT_FORMAT l5("(A,L5)");
    UNIT_WRITE(unit, "Debug Level   : " + std::to_string(eh.debug_level));
    UNIT_WRITE(unit, l5.write_text({std::string_view("Terminate     : "), eh.terminate}));
    if (eh.terminate) {
      UNIT_WRITE(unit, "Terminated in : ", false);
      UNIT_WRITE(unit, free_format_line({std::string_view(eh.terminated_in ? *eh.terminated_in
                                                                           : std::string("<unspecified routine>"))}));
      UNIT_WRITE(unit, "Terminate etype: " + ETYPE_TO_STRING(eh.terminate_etype));
      UNIT_WRITE(unit, "Terminate code: " + ECODE_TO_STRING(eh.terminate_code));
    }
  }
  if (has_title) write_free(unit, "... " + std::string(*a.title));
  // The nested call is given no further units, so the recursion is one level deep.
  if (a.unit2 && *a.unit2 != unit) EHT_DUMP(eh, {.unit = *a.unit2});
  // With unit 6 and both unit2 and unit3 equal to 7, the last test fails and unit 7 is written
  // once.
  if (a.unit3 && *a.unit3 != unit && *a.unit3 != a.unit2.value_or(unit)) EHT_DUMP(eh, {.unit = *a.unit3});
  UNIT_FLUSH(unit);
}

void PRINT_ERROR_MESSAGES(ERROR_HANDLER& eh, bool enabled, i4 unit, const PRINT_ERROR_MESSAGES_ARGS& a) {
  if (eh.n_messages < 1 || !enabled) return;
  bool printed = false;
  i8 previous = I8_NOT_DEFINED;
  for (i8 i = 1; i <= eh.n_messages; ++i) {
    const ERROR_MESSAGE& m = eh.message(i);
    // The type is saved here and updated before the filter below, so a message that is skipped
    // still decides the label of its continuations.
    const i8 prev_here = previous;
    if (m.etype != ETYPE_CONTINUATION) previous = m.etype;
    if ((a.location && *a.location != m.location) || m.etype <= 0) continue;
    // The blank line waits for the first message that passes the filter; a list with nothing to
    // show writes no line at all.
    if (!printed && a.blank_before.value_or(true)) UNIT_WRITE(unit, "");
    printed = true;
    const auto label = label_of(m.etype, prev_here);
    UNIT_WRITE(unit, message_line(m, label.value_or(""), m.etype == ETYPE_INTERNAL));
    if (m.etype == ETYPE_INTERNAL) {
      const std::string indent(10, ' ');
      UNIT_WRITE(unit, indent + "ID   : " + std::to_string(m.id));
      UNIT_WRITE(unit, indent + "CODE : " + std::to_string(m.ecode));
      UNIT_WRITE(unit, indent + "IV   : " + std::to_string(m.iv));
      UNIT_WRITE(unit, indent + "RV   : " + e22_15(m.rv));
    }
  }
  if (printed && a.blank_after.value_or(false)) UNIT_WRITE(unit, "");
  if (a.unit2 && *a.unit2 != unit) PRINT_ERROR_MESSAGES(eh, true, *a.unit2);
  if (a.unit3 && *a.unit3 != unit && *a.unit3 != a.unit2.value_or(unit)) PRINT_ERROR_MESSAGES(eh, true, *a.unit3);
  // Clearing comes last because the repeats on unit2 and unit3 read the same messages. It uses the
  // same location as the filter above.
  if (a.clear.value_or(false)) EHT_SET_ASIDE_SHOWN(eh, a.location);
}

i8 COUNT_ERROR_MESSAGES(const ERROR_HANDLER& eh, i8 min_etype) {
  i8 n = 0;
  for (i8 i = 1; i <= eh.n_messages; ++i) {
    const i8 t = eh.message(i).etype;
    // An error followed by two continuations counts as one message.
    if (t != ETYPE_CONTINUATION && t >= min_etype) ++n;
  }
  return n;
}

}  // namespace miv
