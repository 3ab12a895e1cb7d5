// Holds JOIN_NAME_AND_LEVEL (declared in job/vocabulary/join_name_and_level.hpp).

#include "job/vocabulary/join_name_and_level.hpp"

#include "run/communication_type.hpp"
#include "core/base/ftext.hpp"

namespace miv {

void JOIN_NAME_AND_LEVEL(std::string& result, const COMMUNICATION& settings, std::string_view name,
                         std::string_view level, std::optional<i8> count) {
  // Built apart, so that the name or the level may be a view of the result.
  std::string joined(trim_view(name));
  if (!settings.SA_LIKE && !(count && *count < 2)) {
    const std::size_t first = level.find_first_not_of(' ');
    joined += settings.LEVEL_SEP_SYMBOL;
    if (first != std::string_view::npos) joined += trim_view(level.substr(first));
  }
  result = std::move(joined);
}

}  // namespace miv
