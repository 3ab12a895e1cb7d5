// Holds PARSE_DATE_TIME (declared in data/transformations/parse_date_time.hpp).

#include "data/transformations/parse_date_time.hpp"

#include <string>

#include "core/text/text_to_number.hpp"

namespace miv {
namespace {

constexpr std::string_view MONTH_NAMES = "JanFebMarAprMayJunJulAugSepOctNovDec";
constexpr i8 DAYS_BEFORE_MONTH[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// A month name's number; 0 when the three characters are not one.
i8 month_from_name(std::string_view name) {
  for (std::size_t m = 0; m < 12; ++m) {
    if (MONTH_NAMES.substr(3 * m, 3) == name) return static_cast<i8>(m + 1);
  }
  return 0;
}

}  // namespace

wp PARSE_DATE_TIME(ERROR_HANDLER& eh, std::string_view text, i8 field_code) {
  MIV_ROUTINE(eh, "PARSE_DATE_TIME");
  const std::size_t blank = text.find(' ');
  const std::string_view field = text.substr(0, blank);
  // The field with the blank that ends it, as the messages show it.
  const std::string shown = std::string(field) + " ";
  auto invalid = [&]() {
    EHT_ADD_MESSAGE(eh, {.message = "Invalid DATE string " + shown, .etype = ETYPE_WARNING});
    return MISSING_VALUE;
  };

  char sep = '-';
  if (field.find('/') != std::string_view::npos) {
    sep = '/';
  } else if (field.find(':') != std::string_view::npos) {
    sep = ':';
  }
  const std::size_t d = field.find(sep);
  if (d == std::string_view::npos || d == 0) return invalid();
  const std::size_t d2 = field.find(sep, d + 1);
  if (d2 == std::string_view::npos || d2 == d + 1) return invalid();

  i8 part[3] = {0, 0, 0};
  const std::string_view first = field.substr(0, d);
  const std::string_view second = field.substr(d + 1, d2 - d - 1);
  const std::string_view third = field.substr(d2 + 1);
  if (!STRING_TO_INTEGER_I8B(first, part[0]) || !STRING_TO_INTEGER_I8B(third, part[2])) return invalid();
  if (second.size() == 3) {
    part[1] = month_from_name(second);
  } else if (!STRING_TO_INTEGER_I8B(second, part[1])) {
    return invalid();
  }

  // Parts beyond any date or time would overflow the arithmetic below.
  constexpr i8 LIMIT = 1000000000;
  for (const i8 v : part) {
    if (v > LIMIT || v < -LIMIT) return invalid();
  }

  if (sep == ':') {
    if (part[0] > 23 || part[1] > 59 || part[2] > 59) {
      EHT_ADD_MESSAGE(eh, {.message = "Invalid TIME string " + shown, .etype = ETYPE_WARNING});
    }
    return static_cast<wp>(3600 * part[0] + 60 * part[1] + part[2]);
  }

  i8 day = 0, month = part[1], year = 0;
  std::string order;
  const std::string s(1, sep);
  if (field_code == -3) {
    day = part[1];
    month = part[0];
    year = part[2];
    order = "MM" + s + "DD" + s + "CCYY";
  } else if (part[0] < 32 || part[2] >= 32) {
    day = part[0];
    year = part[2];
    order = "DD" + s + "MM" + s + "CCYY";
  } else {
    day = part[2];
    year = part[0];
    order = "CCYY" + s + "MM" + s + "DD";
  }
  // One notice per order and separator: repeating it for every record would
  // grow the message list with the data.
  EHT_ADD_MESSAGE(eh, {.message = "Using DATE format " + order, .etype = ETYPE_NOTICE, .unique = true});

  if (month == 0) return invalid();
  if (year <= 32) {
    year += 2000;
  } else if (year <= 199) {
    year += 1900;
  }
  if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31) return invalid();
  i8 number = 365 * year + DAYS_BEFORE_MONTH[month - 1] + day + (year - 1900) / 4 - 693499;
  if (year % 4 == 0 && month <= 2) --number;
  return static_cast<wp>(number);
}

}  // namespace miv
