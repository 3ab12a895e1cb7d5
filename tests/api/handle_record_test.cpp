#include "api/handle_record.hpp"

#include <gtest/gtest.h>

#include "api/call_frame.hpp"
#include "api/object_type.hpp"
#include "core/base/alloc_point.hpp"
#include "mivern_api.h"
#include "relmat/pedigree/pedigree_inverse_object.hpp"

namespace miv {
namespace {

TEST(HandleRecord, KindNames) {
  struct {
    i8 code;
    std::optional<bool> append, readable;
    const char* text;
  } cases[] = {
      {222, {}, {}, "handle_for_ainv_object (222)"},
      {222, {}, true, "an ainv object"},
      {222, true, true, "an ainv object (222)"},
      {-888, {}, {}, "handle_is_null (-888)"},
      {111, false, {}, "handle_for_miv_object"},
      {999, {}, {}, "<UNKNOWN> (999)"},
      {0, {}, true, "an unknown object"},
      {-999, {}, true, "an invalid object"},
  };
  for (const auto& c : cases) EXPECT_EQ(HANDLE_KIND_NAME(c.code, c.append, c.readable), c.text);
}

TEST(HandleRecord, ResolveReportsKindsNotServed) {
  ERROR_HANDLER eh;
  void* h = nullptr;
  ALLOCATE_HANDLE(eh, handle_for_general_info_object, h);
  ASSERT_NE(h, nullptr);
  i8 kind = 0;
  MIV_OBJECT* miv = reinterpret_cast<MIV_OBJECT*>(&kind);
  AINV_OBJECT* ainv = reinterpret_cast<AINV_OBJECT*>(&kind);
  RESOLVE_HANDLE(eh, h, kind, &miv, &ainv, nullptr, "HND");
  EXPECT_EQ(kind, 999);
  EXPECT_EQ(miv, nullptr);
  EXPECT_EQ(ainv, nullptr);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, "invalid handle for HND, type = 999");
  EXPECT_EQ(eh.message(1).etype, 999);
  EXPECT_TRUE(eh.terminate);

  ERROR_HANDLER e2;
  RESOLVE_HANDLE(e2, nullptr, kind, &miv, nullptr, nullptr);
  EXPECT_EQ(e2.message(1).message, "invalid handle, type = -888");
  DEALLOCATE_HANDLE(e2, h);
  EXPECT_EQ(h, nullptr);
}

TEST(HandleRecord, AllocateReplacesAndDeallocateRefusesForeignPointers) {
  ERROR_HANDLER eh;
  void* h = nullptr;
  ALLOCATE_HANDLE(eh, handle_for_miv_object, h);
  void* first = h;
  ALLOCATE_HANDLE(eh, handle_for_ainv_object, h);
  EXPECT_EQ(VALIDATE_HANDLE(h).code, 222);
  EXPECT_NE(first, h);
  EXPECT_EQ(VALIDATE_HANDLE(first).code, handle_is_invalid);
  EXPECT_EQ(eh.n_messages, 0);

  i8 foreign[3] = {HANDLE_MAGIC, 111, 0};
  void* f = foreign;
  EXPECT_EQ(VALIDATE_HANDLE(f).code, handle_is_invalid);
  DEALLOCATE_HANDLE(eh, f);
  EXPECT_EQ(f, static_cast<void*>(foreign));
  EXPECT_EQ(eh.message(1).message, "Invalid handle");

  ERROR_HANDLER e2;
  ALLOCATE_HANDLE(e2, 5, h);
  EXPECT_EQ(e2.message(1).message, "Unknown handle");
  EXPECT_EQ(h, nullptr);  // the earlier object was released first
}

// A copy of a released handle is refused with the invalid-handle message,
// however the allocator places the objects made after it, and the object
// made since keeps working.  Several rounds give address reuse every chance.
TEST(HandleRecord, StaleCopyNeverReachesALaterObject) {
  for (int round = 0; round < 8; ++round) {
    void* h = nullptr;
    std::int32_t status = -77;
    cmiv_initialise(&status, &h, "MIV", 3);
    ASSERT_EQ(status, 0);
    void* copy = h;
    cmiv_cleanup(&h);
    ASSERT_EQ(h, nullptr);
    void* later = nullptr;
    cmiv_initialise(&status, &later, "AINV", 4);
    ASSERT_EQ(status, 0);
    EXPECT_NE(later, copy);

    ERROR_HANDLER eh;
    i8 kind = 0;
    MIV_OBJECT* miv = nullptr;
    AINV_OBJECT* ainv = nullptr;
    RESOLVE_HANDLE(eh, copy, kind, &miv, &ainv, nullptr, "HND");
    EXPECT_EQ(kind, handle_is_invalid);
    EXPECT_EQ(ainv, nullptr);
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).message, "invalid handle for HND, type = -999");

    status = -77;
    cmiv_process(&status, &copy, "", 0);
    EXPECT_EQ(status, 1);
    cmiv_cleanup(&copy);  // refused: the copy stays as it was
    EXPECT_NE(copy, nullptr);

    EXPECT_EQ(VALIDATE_HANDLE(later).code, handle_for_ainv_object);
    char buffer[4096];
    std::int32_t length = sizeof buffer;
    cmiv_check(&status, &later, buffer, &length);
    EXPECT_EQ(status, 4);  // the check of a pedigree object without a pedigree
    EXPECT_GT(length, 0);
    cmiv_cleanup(&later);
    EXPECT_EQ(later, nullptr);
  }
}

TEST(HandleRecord, CheckObjectPointer) {
  ERROR_HANDLER eh;
  i8 flag = -1;
  CHECK_OBJECT_POINTER(222, nullptr, nullptr, std::nullopt, &flag, &eh);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(eh.message(1).message, "unassociated pointer has been supplied for an ainv object");
  CHECK_OBJECT_POINTER(999, nullptr, nullptr, std::nullopt, nullptr, &eh);
  EXPECT_EQ(eh.message(2).message, "unknown pointer type, type = 999");
  CHECK_OBJECT_POINTER(999, nullptr, nullptr, std::nullopt, &flag, nullptr);
  EXPECT_EQ(flag, 1);
  GENERAL_INFO_OBJECT info;
  CHECK_OBJECT_POINTER(999, nullptr, nullptr, &info, &flag, nullptr);
  EXPECT_EQ(flag, 0);
}

// When the record of a new handle cannot be had, the object made for it is
// released, nothing is recorded and the host's variable is left NULL.  Each
// of the first requests of the creation is made to fail in turn.
TEST(HandleRecord, RecordThatCannotBeAllocated) {
  for (const i8 kind : {handle_for_general_info_object, handle_for_ainv_object, handle_for_miv_object}) {
    bool record_failure_seen = false;
    for (std::int64_t nth = 1; nth <= 50; ++nth) {
      ERROR_HANDLER eh;
      void* handle = nullptr;
      inject_allocation_failure(nth);
      ALLOCATE_HANDLE(eh, kind, handle);
      inject_allocation_failure(0);
      if (handle != nullptr) {
        EXPECT_EQ(VALIDATE_HANDLE(handle).code, kind);
        DEALLOCATE_HANDLE(eh, handle);
        continue;
      }
      if (eh.n_messages == 0) record_failure_seen = true;
    }
    EXPECT_TRUE(record_failure_seen) << kind;
  }
}

TEST(CallFrame, StatusFromMessages) {
  MIV_OBJECT obj;
  struct {
    std::vector<EHT_MESSAGE_ARGS> msgs;
    std::int32_t status;
  } cases[] = {
      {{}, 0},
      {{{.message = "n", .etype = 1}}, -1},
      {{{.message = "n", .etype = 1}, {.message = "c", .etype = 9999}}, -1},
      {{{.message = "w", .etype = 3}, {.message = "e", .ecode = 3}}, 4},
      {{{.message = "i", .etype = 999}}, 999},
      {{{.message = "e", .etype = 4}}, -4},
  };
  for (const auto& c : cases) {
    ERROR_HANDLER eh;
    for (const auto& m : c.msgs) EHT_ADD_MESSAGE(eh, m);
    std::int32_t status = -77;
    SET_CALL_STATUS(111, &obj, nullptr, &status, eh);
    EXPECT_EQ(status, c.status);
    if (!c.msgs.empty()) {
      EXPECT_EQ(obj.error_handler.n_messages, eh.n_messages);
    }
  }
  // A call without messages leaves the object's handler as it was.
  EXPECT_EQ(obj.error_handler.message(1).message, "e");

  // Messages of a call whose handle led to no object are dropped: status 1.
  ERROR_HANDLER eh;
  EHT_ADD_MESSAGE(eh, {.message = "x", .etype = 1});
  std::int32_t status = 0;
  SET_CALL_STATUS(-888, nullptr, nullptr, &status, eh);
  EXPECT_EQ(status, 1);

  // A general-information object collects the messages of every call.
  GENERAL_INFO_OBJECT info;
  SET_CALL_STATUS(999, nullptr, nullptr, &status, eh, &info);
  SET_CALL_STATUS(999, nullptr, nullptr, &status, eh, &info);
  EXPECT_EQ(info.error_handler.n_messages, 2);
  EXPECT_EQ(status, -1);
}

// A call stopped by a message that could not be kept (no room for a message
// list) never reports success: its status is that of an internal failure.
TEST(CallFrame, TerminatedCallWithoutMessagesIsNoSuccess) {
  MIV_OBJECT obj;
  ERROR_HANDLER eh;
  eh.terminate = true;
  std::int32_t status = 0;
  SET_CALL_STATUS(111, &obj, nullptr, &status, eh);
  EXPECT_EQ(status, 999);

  // The same through an export: the message list of the call cannot be had,
  // so the invalid-handle message of a NULL handle is lost.
  void* null_handle = nullptr;
  limit_allocation_size(EHT_DEFAULT_CAPACITY * sizeof(ERROR_MESSAGE) - 1);
  status = 0;
  cmiv_process(&status, &null_handle, "", 0);
  limit_allocation_size(0);
  EXPECT_EQ(status, 999);
}

}  // namespace
}  // namespace miv
