// The frame every exported call runs in: one call at a time, a fresh error
// handler, the handle resolved, the work, and the status of the call.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "api/handle_record.hpp"

namespace miv {

// Serialises the exported calls of the process and refuses a call made from
// inside another one (a monitor callback calling back into the library).
class EXPORT_LOCK {
 public:
  EXPORT_LOCK();
  ~EXPORT_LOCK();
  EXPORT_LOCK(const EXPORT_LOCK&) = delete;
  EXPORT_LOCK& operator=(const EXPORT_LOCK&) = delete;
  // True when this call came from inside another exported call and must not run.
  bool refused() const noexcept { return refused_; }

 private:
  bool refused_;
};

// Reports a refused nested call on standard error and gives its status.
void REPORT_NESTED_CALL(std::int32_t* status, const char* export_name);

// Runs body, turning any exception that escapes it into a recorded message:
// an allocation failure as ehc_alloc_fail, anything else as an internal error.
template <class Body>
void RUN_GUARDED(ERROR_HANDLER& eh, Body&& body) noexcept;

void RECORD_EXCEPTION(ERROR_HANDLER& eh, std::exception_ptr e) noexcept;

template <class Body>
void RUN_GUARDED(ERROR_HANDLER& eh, Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    RECORD_EXCEPTION(eh, std::current_exception());
  }
}

// The status of a call, and its messages moved into the object.
void SET_CALL_STATUS(i8 kind, MIV_OBJECT* miv, AINV_OBJECT* ainv, std::int32_t* status,
                     ERROR_HANDLER& eh, std::optional<GENERAL_INFO_OBJECT*> info = std::nullopt);

void XXX_CHECK(i8 kind, MIV_OBJECT* miv, AINV_OBJECT* ainv, ERROR_HANDLER& eh);
void XXX_PROCESS(i8 kind, MIV_OBJECT* miv, AINV_OBJECT* ainv, ERROR_HANDLER& eh, std::string_view options);

}  // namespace miv
