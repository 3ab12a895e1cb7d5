// The version of the engine as the host reads it (VERSION_INFORMATION).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/kinds.hpp"
#include "json/json_core.hpp"

namespace miv {

struct VERSION_RECORD {
  i8 major;
  i8 minor;
  i8 patch;
  i8 build;
  std::string_view tagstr;        // fixed width 20
  std::string_view product_name;  // fixed width 20
  i8 year;
  i8 month;
  i8 day;
};

inline constexpr VERSION_RECORD MIVERN_VERSION{1, 0, 0, 26, "                    ", "mivern_p            ", 2026, 7, 31};

// The stamp written into the engine's cache files; not part of the version record.
inline constexpr i8 MIVERN_VERSION_STAMP = 420;

// "major[.minor[.patch[.build]]]" with `count` parts (default 99: all four).
std::string VERSION_STRING(std::optional<i8> count = std::nullopt);

// Adds the version object under parent with the given name.
void VERSION_INFORMATION_ADD_TO_JPTR(JSON_CORE& json, JPTR parent, std::string_view name);

// {"version_information": {...}}
std::string VERSION_INFORMATION_TO_JSTR();

}  // namespace miv
