// Holds ININTR (declared in job/statements/line_numeric_field.hpp).

#include "job/statements/line_numeric_field.hpp"

#include "core/text/numeric_field.hpp"

namespace miv {

namespace {

void internal_error(ERROR_HANDLER& eh, const char* text) {
  EHT_ADD_MESSAGE(eh, {.message = text, .etype = ETYPE_INTERNAL});
}

bool separator(char c) { return c == ' ' || c == ','; }

// The missing code a continuation line begins with: the column of the
// separator behind it, or 0 when it begins with none.
i8 leading_missing_code(const TEXT_COLUMNS& t) {
  const char a = t.at(1), b = t.at(2);
  if (((a == 'N' && b == 'A') || (a == 'n' && b == 'a')) && separator(t.at(3))) return 3;
  if ((a == '*' || a == '.') && separator(b)) return 2;
  return 0;
}

}  // namespace

void ININTR(ERROR_HANDLER& eh, bool echo, i8& position, i8& whole_value, wp& value, const ININTR_SOURCE& source) {
  MIV_ROUTINE(eh, "ININTR");
  whole_value = 0;
  value = MISSING_VALUE;
  if (source.line == nullptr && source.state == nullptr) {
    internal_error(eh, "was expecting either line or gd to be present");
    return;
  }
  if (source.line == nullptr && !source.file_name) {
    internal_error(eh, "was expecting binfle to be present if gd is present");
    return;
  }
  // The field is read in place: the changes a copy would carry back (a tab
  // made a blank, the continuation line) are the same.
  TEXT_COLUMNS t{source.line != nullptr ? *source.line : source.state->current_line};
  const i8 entry = position;
  NUMERIC_FIELD f = SCAN_NUMERIC_FIELD(t, position, {.trailing_comma = true});
  for (;;) {
    switch (f.kind) {
      case NUMERIC_FIELD_KIND::number:
        whole_value = f.whole;
        value = f.value;
        position = f.position;
        return;
      case NUMERIC_FIELD_KIND::missing:
      case NUMERIC_FIELD_KIND::no_number:
        position = f.position;
        return;
      case NUMERIC_FIELD_KIND::unconvertible:
        EHT_ADD_MESSAGE(eh, {.message = "Unable to parse value at " + NUMERIC_FIELD_SHOWN(t, f.start),
                             .etype = ETYPE_ERROR,
                             .terminate = false});
        position = entry;
        return;
      case NUMERIC_FIELD_KIND::trailing_comma:
        break;
    }

    if (source.line != nullptr) {
      internal_error(eh, "was not expecting a continuation line");
      return;
    }
    // The continuation comes from the unit of the last job-mode read, in job
    // mode; a state never read in job mode names no unit and has none.
    GTLINE_DATA& state = *source.state;
    i8 end_of_file = 1;
    if (state.job_unit > 0) {
      i4 unit = state.job_unit;
      GTLINE(eh, echo, state, unit, *source.file_name, end_of_file, std::nullopt, GTLINE_JOB_KIND);
      state.job_unit = unit;
      if (eh.terminate) return;
    }
    if (end_of_file != 0) {
      EHT_ADD_MESSAGE(eh, {.message = "Failed to read continuation line", .etype = ETYPE_ERROR, .terminate = false});
      position = 1;
      return;
    }
    if (const i8 code_end = leading_missing_code(t); code_end > 0) {
      position = code_end;
      return;
    }
    f = SCAN_NUMERIC_FIELD(t, 1, {.field_start = false, .trailing_comma = true});
  }
}

}  // namespace miv
