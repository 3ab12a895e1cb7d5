// Handles: the opaque pointer-sized values a host holds, one per object.  A
// handle leads to a HANDLE_RECORD that names the kind of its object and owns
// it; no handle value is ever reused within a process.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors/error_handler_type.hpp"

namespace miv {

struct MIV_OBJECT;
struct AINV_OBJECT;

// The object behind a handle of kind 999: it keeps the messages of every call
// made with its handle and answers VERSION_INFORMATION and ERROR_INFORMATION.
struct GENERAL_INFO_OBJECT {
  ERROR_HANDLER error_handler;
};

inline constexpr i8 HANDLE_MAGIC = 34252313;

// Kinds of objects, and the results of validating a handle that leads to none.
inline constexpr i8 handle_for_miv_object = 111;
inline constexpr i8 handle_for_ainv_object = 222;
inline constexpr i8 handle_for_general_info_object = 999;
inline constexpr i8 handle_is_unknown = 0;
inline constexpr i8 handle_is_invalid = -999;
inline constexpr i8 handle_is_null = -888;

struct HANDLE_RECORD {
  i8 magic = HANDLE_MAGIC;
  i8 kind = handle_is_unknown;
  void* object = nullptr;  // the owned object below, whatever its kind
  std::unique_ptr<MIV_OBJECT> miv;
  std::unique_ptr<AINV_OBJECT> ainv;
  std::unique_ptr<GENERAL_INFO_OBJECT> info;

  HANDLE_RECORD();
  ~HANDLE_RECORD();
  HANDLE_RECORD(const HANDLE_RECORD&) = delete;
  HANDLE_RECORD& operator=(const HANDLE_RECORD&) = delete;
};

// An object of one of the three kinds, owned, on its way into a record.
struct OWNED_OBJECT {
  std::unique_ptr<MIV_OBJECT> miv;
  std::unique_ptr<AINV_OBJECT> ainv;
  std::unique_ptr<GENERAL_INFO_OBJECT> info;

  OWNED_OBJECT();
  ~OWNED_OBJECT();
  OWNED_OBJECT(OWNED_OBJECT&&) noexcept;
  OWNED_OBJECT& operator=(OWNED_OBJECT&&) noexcept;
  bool empty() const noexcept { return !miv && !ainv && !info; }
};

// A new record owning the object, and the new handle that leads to it; NULL
// when the record cannot be made.  Every record made here is registered as
// live under its handle until DEALLOCATE_HANDLE frees it.
void* MAKE_HANDLE(i8 kind, OWNED_OBJECT object);

struct VALIDATED_HANDLE {
  i8 code;
  HANDLE_RECORD* record;  // NULL unless the handle is a live record
};

// The kind code of a handle and its record.  Only handles of live records
// made by MAKE_HANDLE lead anywhere: any other non-NULL value (foreign,
// stale, released) is an invalid handle and is never dereferenced.
VALIDATED_HANDLE VALIDATE_HANDLE(const void* handle);

void ALLOCATE_HANDLE(ERROR_HANDLER& eh, i8 kind, void*& handle);
void DEALLOCATE_HANDLE(ERROR_HANDLER& eh, void*& handle);

// Resolves a handle to the object of a kind the caller serves: the caller
// passes an output for each kind it serves (NULL for the others).
void RESOLVE_HANDLE(ERROR_HANDLER& eh, const void* handle, i8& kind, MIV_OBJECT** miv,
                    AINV_OBJECT** ainv, GENERAL_INFO_OBJECT** info,
                    std::optional<std::string_view> name = std::nullopt);

void REPORT_INVALID_HANDLE(ERROR_HANDLER& eh, i8 code,
                           std::optional<std::string_view> name = std::nullopt);

// Checks the object pointer of a kind.  `info` absent means the caller does not
// serve general-information objects.  With a flag only, failures set it to 1;
// with a handler they are recorded.
void CHECK_OBJECT_POINTER(i8 kind, const MIV_OBJECT* miv, const AINV_OBJECT* ainv,
                          std::optional<const GENERAL_INFO_OBJECT*> info, i8* flag,
                          ERROR_HANDLER* eh);

std::string HANDLE_KIND_NAME(i8 code, std::optional<bool> append_code = std::nullopt,
                             std::optional<bool> readable = std::nullopt);

}  // namespace miv
