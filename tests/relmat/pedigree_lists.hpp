// Small helpers of the pedigree tests: lists of identifiers and the messages
// a handler holds.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/base/alloc_point.hpp"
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

// For n = 1, 2, ...: makes a fresh state with setup(), then runs call(eh,
// state) with its nth allocation request refused, until a call makes no
// request that fails.  check(eh, state) sees every call that terminated
// (requests of the handler itself fail quietly); returns their number.
template <class Setup, class Call, class Check>
int for_each_allocation_failure(Setup setup, Call call, Check check) {
  int failures = 0;
  for (std::int64_t nth = 1;; ++nth) {
    auto state = setup();
    ERROR_HANDLER eh;
    EHT_INITIALISE(eh);  // the handler's own storage is not under test
    inject_allocation_failure(nth);
    call(eh, state);
    const bool happened = allocation_failure_countdown() == 0;
    inject_allocation_failure(0);
    if (!happened) return failures;
    if (!eh.terminate) continue;
    ++failures;
    check(eh, state);
  }
}

}  // namespace miv::testing_pedigree
