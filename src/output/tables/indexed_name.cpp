// Holds INDEXED_NAME (declared in output/tables/indexed_name.hpp).

#include "output/tables/indexed_name.hpp"

#include "core/text/value_to_text.hpp"

namespace miv {

std::string INDEXED_NAME(std::string_view stem, i8 i, std::optional<i8> j) {
  std::string name(stem);
  name += '_';
  name += INTEGER_I8B_TO_STRING(i);
  if (j) {
    name += '_';
    name += INTEGER_I8B_TO_STRING(*j);
  }
  return name;
}

void INDEXED_NAME(std::string& result, std::string_view stem, i8 i, std::optional<i8> j) {
  // Built apart first, so that the stem may be a view of the result itself.
  std::string name = INDEXED_NAME(stem, i, j);
  result = std::move(name);
}

}  // namespace miv
