// Holds FORMAT_OPTION_NAME (declared in job/options/format_option_name.hpp).

#include "job/options/format_option_name.hpp"

#include "core/base/ftext.hpp"
#include "core/text/string_utilities.hpp"

namespace miv {

namespace {
std::string_view strip(std::string_view s) {
  const std::size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  return trim_view(s.substr(b));
}
}  // namespace

std::string FORMAT_OPTION_NAME(const COMMUNICATION& comm, std::string_view name, std::optional<std::string_view> value) {
  std::string n(strip(name));
  // The length is taken after stripping but before any "!" is removed, so "!" alone comes back
  // unchanged, with its blanks.
  if (n.size() < 2) return std::string(name);
  if (comm.SA_LIKE) {
    if (n.front() != '!') n.insert(n.begin(), '!');
    if (value && !is_blank(*value)) n += " " + std::string(strip(*value));
    return n;
  }
  if (n.front() == '!') n.erase(n.begin());
  // The "!" and the capitals must go before the comparison below: " !AISING " becomes "aising" and
  // then "the aisingularities option".
  TO_LOWER(n);
  if (n == "aising") n = "aisingularities";
  return "the " + n + " option";
}

}  // namespace miv
