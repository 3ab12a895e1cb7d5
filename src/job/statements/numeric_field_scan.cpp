// Holds MI_ININTR (declared in job/statements/numeric_field_scan.hpp).

#include "job/statements/numeric_field_scan.hpp"

#include <cmath>

#include "core/text/numeric_field.hpp"

namespace miv {

void MI_ININTR(ERROR_HANDLER& eh, std::string& text, i8& position, i8& ival, wp& rval, i8 length) {
  MIV_ROUTINE(eh, "MI_ININTR");
  TEXT_COLUMNS t{text, length};
  ival = 0;
  rval = MISSING_VALUE;
  const NUMERIC_FIELD f = SCAN_NUMERIC_FIELD(t, position);
  switch (f.kind) {
    case NUMERIC_FIELD_KIND::number:
      // A number beyond the range of the reals would stand as an infinity.
      if (!std::isfinite(f.value)) {
        EHT_ADD_MESSAGE(eh, {.message = "value out of range at " + NUMERIC_FIELD_SHOWN(t, f.start),
                             .etype = ETYPE_ERROR,
                             .terminate = true});
        position = f.position;
        return;
      }
      ival = f.whole;
      rval = f.value;
      position = f.position;
      return;
    case NUMERIC_FIELD_KIND::missing:
    case NUMERIC_FIELD_KIND::trailing_comma:
      position = f.position;
      return;
    case NUMERIC_FIELD_KIND::no_number:
      // A tab that starts no number becomes a blank and the position stays on it.
      if (t.at(f.start) == '\t') {
        t.set(f.start, ' ');
        position = f.start;
      } else {
        position = f.position;
      }
      return;
    case NUMERIC_FIELD_KIND::unconvertible:
      EHT_ADD_MESSAGE(eh, {.message = "Unable to parse value at " + NUMERIC_FIELD_SHOWN(t, f.start),
                           .etype = ETYPE_ERROR,
                           .terminate = true});
      t.set(f.start, ' ');
      position = f.start;
      return;
  }
}

}  // namespace miv
