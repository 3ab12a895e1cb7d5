// The messages an error handler holds, as (type, text) pairs that tests
// compare and print.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "core/errors/error_handler_type.hpp"

namespace miv::handler_messages {

struct MSG {
  i8 type;
  std::string text;
  bool operator==(const MSG&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const MSG& m) { return os << m.type << ":" << m.text; }

inline std::vector<MSG> messages_of(const ERROR_HANDLER& eh) {
  std::vector<MSG> out;
  for (i8 i = 1; i <= eh.n_messages; ++i) out.push_back({eh.message(i).etype, eh.message(i).message});
  return out;
}

}  // namespace miv::handler_messages
