// Small helpers of the pedigree tests: lists of identifiers and the messages
// a handler holds.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/containers/string_array_type.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv::testing_pedigree {

inline STRING_ARRAY list_of(const std::vector<std::string>& texts) {
  ERROR_HANDLER eh;
  STRING_ARRAY a;
  a.SAT_RESIZE(eh, static_cast<i8>(texts.size()));
  for (std::size_t i = 0; i < texts.size(); ++i) a.element(static_cast<i8>(i) + 1).TEXT = texts[i];
  return a;
}

inline std::vector<std::string> texts_of(const STRING_ARRAY& a) {
  std::vector<std::string> out;
  for (i8 i = 1; i <= a.SAT_SIZE(); ++i) out.emplace_back(a.text(i));
  return out;
}

using Message = std::pair<i8, std::string>;  // type, text

inline std::vector<Message> messages_of(const ERROR_HANDLER& eh) {
  std::vector<Message> out;
  for (i8 m = 1; m <= eh.n_messages; ++m) out.emplace_back(eh.message(m).etype, eh.message(m).message);
  return out;
}

}  // namespace miv::testing_pedigree
