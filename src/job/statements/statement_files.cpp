// Holds NAME_BEFORE_THREE_BLANKS (declared in job/statements/statement_files.hpp).

#include "job/statements/statement_files.hpp"

#include "core/fileio/units.hpp"

namespace miv {

std::string NAME_BEFORE_THREE_BLANKS(std::string_view text, std::size_t first_column) {
  const std::size_t start = text.find_first_not_of(' ', first_column - 1);
  if (start == std::string_view::npos) return {};
  // One or two blanks stay inside the name: "my file.dat   x" from column 1 gives "my file.dat".
  const std::size_t end = text.find("   ", start);
  if (end == std::string_view::npos) return {};
  return std::string(text.substr(start, end - start));
}

UNIT_CLOSER::~UNIT_CLOSER() {
  // The initial -1 fails this test, so leaving the scope before a unit is stored closes nothing.
  if (unit > 0) UNIT_CLOSE(unit);
}

}  // namespace miv
