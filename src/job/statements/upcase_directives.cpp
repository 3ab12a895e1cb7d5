// Holds UPCASE_DIRECTIVES (declared in job/statements/upcase_directives.hpp).

#include "job/statements/upcase_directives.hpp"

#include <algorithm>

#include "core/base/ftext.hpp"

namespace miv {

void UPCASE_DIRECTIVES(std::string& line, i8 limit) {
  const std::size_t m = static_cast<std::size_t>(std::max<i8>(0, std::min<i8>(limit, static_cast<i8>(len_trim(line)))));
  std::size_t bang = line.find('!');
  while (bang != std::string::npos && bang < m) {
    std::size_t k = bang + 1;
    for (; k < m; ++k) {
      const char c = line[k];
      if (c >= 'a' && c <= 'z') {
        line[k] = static_cast<char>(c - 'a' + 'A');
      } else if (c < 'A' || c > 'Z') {
        break;
      }
    }
    // The character that ended the name is passed over.
    bang = k + 1 < m ? line.find('!', k + 1) : std::string::npos;
  }
}

}  // namespace miv
