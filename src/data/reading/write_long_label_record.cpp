// Holds APPEND_REAL_ITEM, APPEND_INTEGER_ITEM, WRITE_LONG_LABEL_RECORD.

#include "data/reading/write_long_label_record.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "core/text/free_format.hpp"
#include "core/text/value_to_text.hpp"
#include "data/identifiers/unpack_identifier.hpp"

namespace miv {
namespace {

bool append_text(std::string& buffer, i8& position, std::string_view text) {
  const i8 len = static_cast<i8>(text.size());
  if (position + len > static_cast<i8>(MIP_LINE_LENGTH)) return false;
  buffer.replace(static_cast<std::size_t>(position - 1), text.size(), text);
  buffer[static_cast<std::size_t>(position - 1 + len)] = ',';
  position += len + 1;
  return true;
}

// Free-format text of a 32-bit real without trailing zeros of its mantissa
// or a bare point.
std::string real_text(wp value) {
  std::string t = free_format_line({static_cast<sp>(value)});
  const std::size_t b = t.find_first_not_of(' ');
  t = b == std::string::npos ? std::string() : trim(std::string_view(t).substr(b));
  const std::size_t e = t.find_first_of("Ee");
  std::string mantissa = t.substr(0, e);
  const std::string exponent = e == std::string::npos ? std::string() : t.substr(e);
  if (mantissa.find('.') != std::string::npos) {
    while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();
    if (mantissa.size() > 1 && mantissa.back() == '.') mantissa.pop_back();
  }
  return mantissa + exponent;
}

// v when it is a whole number from 1 to n, else 0.
i8 whole_in_range(wp v, i8 n) {
  if (!(v >= 1.0 && v <= static_cast<wp>(n)) || v != std::trunc(v)) return 0;
  return static_cast<i8>(v);
}

// Levels of label table t that have a label: its count, within the slots of
// the label store (text labels) or of its level column (integer labels).
i8 label_count(const LONG_LABEL_RECORD_ARGS& a, i8 t, i8 type) {
  const i8 count = a.FLLKEY(2, t);
  if (type == 1) {
    const i8 offset = a.FLLKEY(1, t);
    const i8 slots = a.FCTRLL.size();
    return offset < 0 ? 0 : std::min(count, slots - offset);
  }
  if (t > static_cast<i8>(a.level_values.size())) return 0;
  const RAGGED_COLUMN& column = a.level_values[static_cast<std::size_t>(t - 1)];
  return column.values.allocated() ? std::min(count, column.values.ubound()) : 0;
}

}  // namespace

bool APPEND_REAL_ITEM(std::string& buffer, i8& position, wp value) {
  return append_text(buffer, position, real_text(value));
}

bool APPEND_INTEGER_ITEM(std::string& buffer, i8& position, i8 value) {
  return append_text(buffer, position, INTEGER_I8B_TO_STRING(value));
}

void WRITE_LONG_LABEL_RECORD(ERROR_HANDLER& eh, const LONG_LABEL_RECORD_ARGS& a) {
  MIV_ROUTINE(eh, "AIDRPT");
  if (a.last < a.first) return;
  std::string buffer(MIP_LINE_LENGTH, ' ');
  i8 position = 1;
  for (i8 i = a.first; i <= a.last; ++i) {
    const wp v = i <= static_cast<i8>(a.record.size()) ? a.record[static_cast<std::size_t>(i - 1)] : MISSING_VALUE;
    const i2 c = a.FLLCODE.allocated() && i <= a.FLLCODE.ubound() ? a.FLLCODE(i) : 0;
    const i8 table = std::abs(static_cast<int>(c)) % 1000;
    for (int attempt = 0; attempt < 2; ++attempt) {
      bool fits = false;
      if (v == 0.0 || v == MISSING_VALUE) {
        fits = position <= static_cast<i8>(MIP_LINE_LENGTH) - 2 && append_text(buffer, position, v == 0.0 ? "0" : "*");
      } else if (c == -1) {
        // An identifier that is not a row of the identifier table is written
        // as the number the record holds.
        const i8 id = whole_in_range(v, static_cast<i8>(a.identifier_table.size()));
        if (id == 0 || (a.identifier_kind != 1 && id > a.identifier_count)) {
          fits = APPEND_REAL_ITEM(buffer, position, v);
        } else if (a.identifier_kind == 1) {
          fits = APPEND_INTEGER_ITEM(buffer, position, a.identifier_table[static_cast<std::size_t>(id - 1)]);
        } else {
          i8 len = 0;
          const auto text = UNPACK_IDENTIFIER(a.identifier_table, id, a.identifier_kind, a.identifier_count, len);
          fits = append_text(buffer, position, trim(text.text()));
        }
      } else if (c == 0 || (c >= -1000 && c <= -2) || table == 0 || table > a.FLLKEY.cubound()) {
        fits = APPEND_REAL_ITEM(buffer, position, v);
      } else {
        const i8 type = a.FLLKEY(5, table);
        if (type != 1 && type != 2) {
          EHT_ADD_MESSAGE(eh, {.message = "Unknown label_type", .etype = ETYPE_INTERNAL, .iv = type});
          return;
        }
        // A code outside the levels of its table (a factor read without
        // coding, or shifted by its first level) names no label: it is
        // written as the number the record holds.
        const i8 level = whole_in_range(v, label_count(a, table, type));
        if (level == 0) {
          fits = APPEND_REAL_ITEM(buffer, position, v);
        } else if (type == 1) {
          fits = append_text(buffer, position, trim(a.FCTRLL(a.FLLKEY(1, table) + level)));
        } else {
          fits = APPEND_INTEGER_ITEM(buffer, position, a.level_values[static_cast<std::size_t>(table - 1)].values(level));
        }
      }
      if (fits) break;
      if (attempt == 1) break;  // an item longer than a whole line is left out
      EHT_ADD_MESSAGE(eh, {.message = "Long record written to .mip file written over multiple lines",
                           .etype = ETYPE_NOTICE,
                           .unique = true});
      UNIT_WRITE(a.unit, trim(buffer));
      buffer.assign(MIP_LINE_LENGTH, ' ');
      position = 1;
    }
  }
  if (!is_blank(buffer)) {
    std::string text = trim(buffer);
    if (!text.empty() && text.back() == ',') text.pop_back();
    UNIT_WRITE(a.unit, text);
  }
}

}  // namespace miv
