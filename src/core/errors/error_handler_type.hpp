// The error handler that every routine receives as its first argument, its
// messages and its routine-name stack.
//
// Failures are recorded, never thrown: a routine that meets a problem calls
// EHT_ADD_MESSAGE; a terminating message sets the handler's terminate flag,
// and every caller tests it after each call that can fail and returns at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/kinds.hpp"

namespace miv {

// ---------------------------------------------------------------------------
// Message types (etype)
inline constexpr i8 ETYPE_NOTE = 1;
inline constexpr i8 ETYPE_NOTICE = 2;
inline constexpr i8 ETYPE_WARNING = 3;
inline constexpr i8 ETYPE_ERROR = 4;
inline constexpr i8 ETYPE_USER = 5;
inline constexpr i8 ETYPE_INFO = 6;
inline constexpr i8 ETYPE_INTERNAL = 999;
inline constexpr i8 ETYPE_CONTINUATION = 9999;

// Message codes (ecode)
inline constexpr i8 ehc_noerror = 0;
inline constexpr i8 ehc_invalid_json = 1;
inline constexpr i8 ehc_io_error = 2;
inline constexpr i8 ehc_invalid_input = 3;
inline constexpr i8 ehc_not_implemented = 4;
inline constexpr i8 ehc_too_small = 5;
inline constexpr i8 ehc_invalid_syntax = 6;
inline constexpr i8 ehc_io = 7;
inline constexpr i8 ehc_user_abort = 8;   // shown as "8"
inline constexpr i8 ehc_user_finish = 9;  // shown as "9"
inline constexpr i8 ehc_alloc_fail = -999;
inline constexpr i8 ehc_not_defined = -987654;

// ---------------------------------------------------------------------------
// Routine-name stack

struct ERROR_STACK_ENTRY {
  std::string rname;
};

inline constexpr i8 EST_INITIAL_CAPACITY = 20;
inline constexpr i8 EST_MAX_CAPACITY = 320;

struct ERROR_STACK {
  i8 size = 0;
  // 0 off; 1 recording, copied into terminating messages; 2 recording, copied
  // into every message.
  i8 mode = 0;
  bool allocated = false;                  // `entries` is set up
  std::vector<ERROR_STACK_ENTRY> entries;  // its length is the capacity

  i8 capacity() const noexcept { return static_cast<i8>(entries.size()); }
};

void EST_INITIALISE(ERROR_STACK& st);
// A push beyond the capacity (or a pop that does not match the top) switches
// the stack off with a report: its lines go to `report` when given, else to
// standard error.
void EST_ADD(ERROR_STACK& st, std::string_view rname, std::vector<std::string>* report = nullptr);
void EST_REMOVE(ERROR_STACK& st, std::string_view rname, std::vector<std::string>* report = nullptr);
void EST_CLEAR(ERROR_STACK& st, std::optional<bool> switch_off = std::nullopt);
void EST_COPY(const ERROR_STACK& src, ERROR_STACK& target);
bool EST_IS_ALLOCATED(const ERROR_STACK& st) noexcept;

// ---------------------------------------------------------------------------
// One stored message

struct ERROR_MESSAGE {
  i8 etype = I8_NOT_DEFINED;
  i8 ecode = I8_NOT_DEFINED;
  i8 id = 0;
  i8 iv = 0;
  i8 location = 0;
  wp rv = 0.0;
  std::string message;
  std::string routine;
  ERROR_STACK stack;
  bool last_in_block = false;
  bool terminate = false;
  bool adjusted = false;
};

// Arguments of EMT_SET; an absent one sets its field to 0, 0.0, false or "".
struct EMT_SET_ARGS {
  std::optional<std::string> message;
  std::optional<i8> etype;
  std::optional<i8> ecode;
  std::optional<i8> iv;
  std::optional<wp> rv;
  std::optional<std::string> routine;
  std::optional<i8> id;
  std::optional<i8> location;
  std::optional<bool> terminate;
};

void EMT_SET(ERROR_MESSAGE& m, const EMT_SET_ARGS& a);
void EMT_COPY(ERROR_MESSAGE& target, const ERROR_MESSAGE& source);
void EMT_RESET(ERROR_MESSAGE& m);

// ---------------------------------------------------------------------------
// The handler

inline constexpr i8 EHT_DEFAULT_CAPACITY = 20;
inline constexpr i8 EHT_CAPACITY_STEP = 20;

struct ERROR_HANDLER {
  i8 n_messages = 0;
  bool terminate = false;
  std::optional<std::string> text_buffer;
  bool messages_allocated = false;
  std::vector<ERROR_MESSAGE> messages;  // slots 1..n_messages are messages[0..n-1]
  std::optional<std::string> terminated_in;
  i8 terminate_etype = I8_NOT_DEFINED;
  i8 terminate_code = I8_NOT_DEFINED;
  ERROR_STACK stack;
  std::optional<std::string> message_prefix;
  i8 debug_level = 0;
  // Messages already shown (printed to a listing, handed to the monitor) and
  // taken off the list, in their order: they still belong to the call and
  // go back in front of the list before the call reports (EHT_RESTORE_SHOWN).
  std::vector<ERROR_MESSAGE> shown;

  // Message n, 1-based.
  const ERROR_MESSAGE& message(i8 n) const { return messages[static_cast<std::size_t>(n - 1)]; }
  ERROR_MESSAGE& message(i8 n) { return messages[static_cast<std::size_t>(n - 1)]; }
};

// Optional arguments of EHT_ADD_MESSAGE, in the order of the routine's
// argument list so that designated initialisers read naturally:
//   EHT_ADD_MESSAGE(eh, {.message = "bad value", .ecode = ehc_invalid_input});
struct EHT_MESSAGE_ARGS {
  std::optional<std::string> message;
  std::optional<i8> etype;
  std::optional<i8> ecode;
  std::optional<bool> terminate;
  std::optional<i8> iv;
  std::optional<wp> rv;
  std::optional<std::string> routine;
  std::optional<i4> id;
  std::optional<bool> use_text_buffer;
  std::optional<bool> unique;
  bool* duplicate_found = nullptr;
  std::optional<i8> location;
};

void EHT_ADD_MESSAGE(ERROR_HANDLER& eh, const EHT_MESSAGE_ARGS& a);
void EHT_ADD_MESSAGE_COPY(ERROR_HANDLER& eh, const ERROR_MESSAGE& m);
void EHT_APPEND_MESSAGES(ERROR_HANDLER& eh, const ERROR_HANDLER& other);

void EHT_CLEAR_MESSAGES(ERROR_HANDLER& eh, std::optional<bool> clear_termination = std::nullopt,
                        std::optional<i8> location = std::nullopt,
                        std::optional<bool> clear_stack = std::nullopt);
void EHT_INITIALISE(ERROR_HANDLER& eh, std::optional<i8> capacity = std::nullopt);

// Takes the messages (those at `location` when given) off the list as
// EHT_CLEAR_MESSAGES does, keeping them, in order, among the shown messages.
void EHT_SET_ASIDE_SHOWN(ERROR_HANDLER& eh, std::optional<i8> location = std::nullopt);

// Puts the shown messages back in front of the list, in their order, so that
// every message of a call reaches its caller.
void EHT_RESTORE_SHOWN(ERROR_HANDLER& eh);
bool EHT_MESSAGES_ALLOCATED(const ERROR_HANDLER& eh) noexcept;
void EHT_CLEAR_TERMINATION(ERROR_HANDLER& eh);
void EHT_SET_MESSAGE_PREFIX(ERROR_HANDLER& eh, std::optional<std::string_view> text = std::nullopt);
void EHT_CLEAR_MESSAGE_PREFIX(ERROR_HANDLER& eh);
std::string EHT_LAST_MESSAGE_TEXT(const ERROR_HANDLER& eh);

struct EHT_UPDATE_ARGS {
  std::optional<std::string> message;
  std::optional<i8> etype;
  std::optional<i8> ecode;
  std::optional<std::string> routine;
  std::optional<i4> id;
  std::optional<i8> location;
  std::optional<i8> n;  // default: the last message
};
void EHT_UPDATE_MESSAGE(ERROR_HANDLER& eh, const EHT_UPDATE_ARGS& a);

struct EHT_ADJUST_ARGS {
  std::optional<std::string> message;
  std::optional<i8> etype;
  std::optional<i8> ecode;
  std::optional<i4> id;
  std::optional<i8> location;
  std::optional<i8> code;
  std::optional<bool> clear;
};
void EHT_ADJUST_TERMINATION(ERROR_HANDLER& eh, const EHT_ADJUST_ARGS& a);

// A report of the stack (switched off beyond 320 routines or at a pop that
// does not match) is recorded as a Warning with its lines as continuations;
// the library writes nothing to the console.
void EHT_PUSH_ROUTINE(ERROR_HANDLER& eh, std::string_view rname);
void EHT_POP_ROUTINE(ERROR_HANDLER& eh, std::string_view rname);
std::string EHT_GET_ROUTINE_NAME(const ERROR_HANDLER& eh, std::optional<i4> level = std::nullopt);

std::string ETYPE_TO_STRING(i8 etype);
std::string ECODE_TO_STRING(i8 ecode, std::optional<bool> bare = std::nullopt);

// ---------------------------------------------------------------------------
// Pushes a routine's name on entry and pops it on every way out.
class ROUTINE_GUARD {
 public:
  // The name must outlive the guard: routine names are string literals.
  ROUTINE_GUARD(ERROR_HANDLER& eh, const char* rname) : eh_(eh), rname_(rname) {
    EHT_PUSH_ROUTINE(eh_, rname_);
  }
  ~ROUTINE_GUARD() { EHT_POP_ROUTINE(eh_, rname_); }
  ROUTINE_GUARD(const ROUTINE_GUARD&) = delete;
  ROUTINE_GUARD& operator=(const ROUTINE_GUARD&) = delete;

 private:
  ERROR_HANDLER& eh_;
  const char* rname_;
};

#define MIV_CONCAT_INNER(a, b) a##b
#define MIV_CONCAT(a, b) MIV_CONCAT_INNER(a, b)
// MIV_ROUTINE(eh, "NAME"): push NAME now, pop it when the scope ends.
#define MIV_ROUTINE(eh, name) ::miv::ROUTINE_GUARD MIV_CONCAT(miv_routine_guard_, __LINE__)(eh, name)

}  // namespace miv
