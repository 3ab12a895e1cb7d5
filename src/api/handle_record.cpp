#include "api/handle_record.hpp"

#include <new>
#include <cstdint>
#include <unordered_map>

#include "api/object_type.hpp"
#include "core/base/alloc_point.hpp"
#include "core/base/ftext.hpp"
#include "relmat/pedigree/pedigree_inverse_object.hpp"

namespace miv {

HANDLE_RECORD::HANDLE_RECORD() = default;
HANDLE_RECORD::~HANDLE_RECORD() = default;
OWNED_OBJECT::OWNED_OBJECT() = default;
OWNED_OBJECT::~OWNED_OBJECT() = default;
OWNED_OBJECT::OWNED_OBJECT(OWNED_OBJECT&&) noexcept = default;
OWNED_OBJECT& OWNED_OBJECT::operator=(OWNED_OBJECT&&) noexcept = default;

namespace {

// The records this library made and has not released, by handle value.  A
// handle is an opaque value drawn from a counter, never an address, and no
// value is ever handed out twice in a process: a stale copy of a released
// handle can therefore never reach a later object, wherever the allocator
// puts it.  A host value is only ever looked up here.  The exported calls are
// serialised, so the registry needs no lock of its own.  It is built in
// storage of its own and never destroyed: a host may release its objects
// while the process ends (an atexit handler, the destructor of a global),
// after the library's static objects are gone.
struct HANDLE_REGISTRY {
  std::unordered_map<std::uintptr_t, HANDLE_RECORD*> live;
  std::uintptr_t issued = 0;  // handles handed out so far
};

HANDLE_REGISTRY& registry() {
  alignas(HANDLE_REGISTRY) static unsigned char storage[sizeof(HANDLE_REGISTRY)];
  static HANDLE_REGISTRY* const r = ::new (static_cast<void*>(storage)) HANDLE_REGISTRY();
  return *r;
}

// Handle values lie well above the first page and are spaced apart, so that
// one cannot be mistaken for NULL nor for a small integer.
constexpr std::uintptr_t HANDLE_BASE = 0x100000;
constexpr std::uintptr_t HANDLE_STEP = 16;

std::uintptr_t handle_value(const void* handle) { return reinterpret_cast<std::uintptr_t>(handle); }

void* object_address(const OWNED_OBJECT& o) {
  if (o.miv) return o.miv.get();
  if (o.ainv) return o.ainv.get();
  if (o.info) return o.info.get();
  return nullptr;
}

void record_internal(ERROR_HANDLER& eh, std::string text) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = ETYPE_INTERNAL});
}

}  // namespace

void* MAKE_HANDLE(i8 kind, OWNED_OBJECT object) {
  // On any failure the record, and with it the object, is released here.
  try {
    if (!allocation_permitted(sizeof(HANDLE_RECORD))) return nullptr;
    auto record = std::make_unique<HANDLE_RECORD>();
    record->magic = HANDLE_MAGIC;
    record->kind = kind;
    record->object = object_address(object);
    record->miv = std::move(object.miv);
    record->ainv = std::move(object.ainv);
    record->info = std::move(object.info);
    HANDLE_REGISTRY& reg = registry();
    const std::uintptr_t value = HANDLE_BASE + (reg.issued + 1) * HANDLE_STEP;
    reg.live.emplace(value, record.get());
    reg.issued += 1;
    record.release();
    return reinterpret_cast<void*>(value);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

VALIDATED_HANDLE VALIDATE_HANDLE(const void* handle) {
  if (handle == nullptr) return {handle_is_null, nullptr};
  const auto& live = registry().live;
  const auto it = live.find(handle_value(handle));
  if (it == live.end()) return {handle_is_invalid, nullptr};
  HANDLE_RECORD* record = it->second;
  if (record->magic != HANDLE_MAGIC) return {handle_is_invalid, nullptr};
  if (record->object == nullptr) return {handle_is_null, record};
  switch (record->kind) {
    case handle_for_miv_object:
    case handle_for_ainv_object:
    case handle_for_general_info_object: return {record->kind, record};
    default: return {handle_is_unknown, record};
  }
}

void DEALLOCATE_HANDLE(ERROR_HANDLER& eh, void*& handle) {
  MIV_ROUTINE(eh, "DEALLOCATE_HANDLE");
  const VALIDATED_HANDLE v = VALIDATE_HANDLE(handle);
  switch (v.code) {
    case handle_for_miv_object: MOT_CLEAR(*v.record->miv); break;
    case handle_for_ainv_object: AINVT_RESET(*v.record->ainv); break;
    case handle_for_general_info_object: EHT_CLEAR_MESSAGES(v.record->info->error_handler); break;
    case handle_is_invalid: record_internal(eh, "Invalid handle"); return;
    case handle_is_unknown: record_internal(eh, "Unknown handle"); return;
    default: return;  // NULL: nothing to do
  }
  registry().live.erase(handle_value(handle));
  std::unique_ptr<HANDLE_RECORD> owned(v.record);
  owned.reset();
  handle = nullptr;
}

void ALLOCATE_HANDLE(ERROR_HANDLER& eh, i8 kind, void*& handle) {
  MIV_ROUTINE(eh, "ALLOCATE_HANDLE");
  if (handle != nullptr) {
    DEALLOCATE_HANDLE(eh, handle);
    if (eh.terminate) return;
  }
  OWNED_OBJECT object;
  switch (kind) {
    case handle_for_miv_object: object.miv = ALLOCATE_MIV_OBJECT(eh); break;
    case handle_for_ainv_object: object.ainv = ALLOCATE_AINV_OBJECT(eh); break;
    case handle_for_general_info_object:
      try {
        object.info = std::make_unique<GENERAL_INFO_OBJECT>();
      } catch (const std::bad_alloc&) {
        EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = static_cast<i8>(sizeof(GENERAL_INFO_OBJECT))});
      }
      break;
    default: record_internal(eh, "Unknown handle"); return;
  }
  if (eh.terminate || object.empty()) return;
  handle = MAKE_HANDLE(kind, std::move(object));
}

void RESOLVE_HANDLE(ERROR_HANDLER& eh, const void* handle, i8& kind, MIV_OBJECT** miv,
                    AINV_OBJECT** ainv, GENERAL_INFO_OBJECT** info, std::optional<std::string_view> name) {
  if (miv) *miv = nullptr;
  if (ainv) *ainv = nullptr;
  if (info) *info = nullptr;
  const VALIDATED_HANDLE v = VALIDATE_HANDLE(handle);
  kind = v.code;
  if (v.code == handle_for_miv_object && miv) {
    *miv = v.record->miv.get();
    return;
  }
  if (v.code == handle_for_ainv_object && ainv) {
    *ainv = v.record->ainv.get();
    return;
  }
  if (v.code == handle_for_general_info_object && info) {
    *info = v.record->info.get();
    return;
  }
  REPORT_INVALID_HANDLE(eh, v.code, name);
}

void REPORT_INVALID_HANDLE(ERROR_HANDLER& eh, i8 code, std::optional<std::string_view> name) {
  std::string text = "invalid handle";
  if (name) text += " for " + trim(*name);
  text += ", type = " + std::to_string(code);
  record_internal(eh, std::move(text));
}

void CHECK_OBJECT_POINTER(i8 kind, const MIV_OBJECT* miv, const AINV_OBJECT* ainv,
                          std::optional<const GENERAL_INFO_OBJECT*> info, i8* flag, ERROR_HANDLER* eh) {
  if (flag) *flag = 0;
  const bool served = kind == handle_for_miv_object || kind == handle_for_ainv_object ||
                      (kind == handle_for_general_info_object && info.has_value());
  if (!served) {
    if (eh)
      record_internal(*eh, "unknown pointer type, type = " + std::to_string(kind));
    else if (flag)
      *flag = 1;
    return;
  }
  const void* object = kind == handle_for_miv_object    ? static_cast<const void*>(miv)
                       : kind == handle_for_ainv_object ? static_cast<const void*>(ainv)
                                                        : static_cast<const void*>(*info);
  if (object != nullptr) return;
  if (flag) *flag = 1;
  if (eh) record_internal(*eh, "unassociated pointer has been supplied for " + HANDLE_KIND_NAME(kind, false, true));
}

std::string HANDLE_KIND_NAME(i8 code, std::optional<bool> append_code, std::optional<bool> readable) {
  const bool read = readable.value_or(false);
  const bool append = append_code.value_or(!read);
  std::string text;
  switch (code) {
    case handle_for_miv_object: text = read ? "an miv object" : "handle_for_miv_object"; break;
    case handle_for_ainv_object: text = read ? "an ainv object" : "handle_for_ainv_object"; break;
    case handle_is_unknown: text = read ? "an unknown object" : "handle_is_unknown"; break;
    case handle_is_invalid: text = read ? "an invalid object" : "handle_is_invalid"; break;
    case handle_is_null: text = read ? "a null object" : "handle_is_null"; break;
    default: text = "<UNKNOWN>"; break;
  }
  if (append) text += " (" + std::to_string(code) + ")";
  return text;
}

}  // namespace miv
