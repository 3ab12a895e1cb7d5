// Shared helpers of the job tests: the model object's settings, a JSON
// document to work on, and the messages of a handler.
#pragma once

#include <string>
#include <type_traits>
#include <string_view>
#include <vector>

#include "run/communication_type.hpp"
#include "core/alloc/reallocate.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv::job_test {

inline COMMUNICATION model_settings() {
  COMMUNICATION ct;
  CT_INITIALISE(ct, false);
  return ct;
}

inline std::vector<std::string> messages(const ERROR_HANDLER& eh) {
  std::vector<std::string> t;
  for (i8 i = 1; i <= eh.n_messages; ++i) t.push_back(eh.message(i).message);
  return t;
}

// A compact JSON document parsed from text.
struct DOC {
  JSON_CORE json{JSON_CORE_SETTINGS{.compact = true}};
  JSON_OWNED root;

  explicit DOC(std::string_view text = "{}") { root = json.parse(text); }
  JPTR top() const { return root.get(); }
  JPTR at(std::string_view path) { return json.get(root.get(), path); }
  std::string text() { return json.print_to_string(root.get()); }
  std::string text(JPTR node) { return json.print_to_string(node); }
};

// A vector numbered from 1 holding the values.
template <class T>
fvector<T> vec(const std::vector<T>& v) {
  ERROR_HANDLER eh;
  fvector<T> a;
  if constexpr (std::is_same_v<T, wp>) {
    REALLOCATE_REAL_WP_1D(eh, a, {.new_size = static_cast<i8>(v.size())});
  } else {
    REALLOCATE_INTEGER_I8B_1D(eh, a, {.new_size = static_cast<i8>(v.size())});
  }
  for (std::size_t i = 0; i < v.size(); ++i) a(static_cast<i8>(i + 1)) = v[i];
  return a;
}

}  // namespace miv::job_test
