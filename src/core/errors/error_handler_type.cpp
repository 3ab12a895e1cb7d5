#include "core/errors/error_handler_type.hpp"

#include <algorithm>
#include <cstdio>
#include <new>

#include "core/base/alloc_point.hpp"
#include "core/base/ftext.hpp"

namespace miv {
namespace {

// Minimal-width decimal.
std::string i0(i8 v) { return std::to_string(v); }

// A line of a stack report: into the caller's list when it keeps one, else a
// free-format line on standard error (one leading blank, texts as they are,
// an 8-byte integer after a blank in a field of 20, a logical after a blank).
void report_line(std::vector<std::string>* report, const std::string& text) {
  if (report != nullptr) {
    report->push_back(text);
    return;
  }
  std::fputc(' ', stderr);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
}
std::string list_i8(i8 v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, " %20lld", static_cast<long long>(v));
  return buf;
}

template <class T>
bool try_resize(std::vector<T>& v, std::size_t n) {
  if (!allocation_permitted(n * sizeof(T))) return false;
  try {
    v.resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// ERROR_STACK

bool EST_IS_ALLOCATED(const ERROR_STACK& st) noexcept { return st.allocated; }

void EST_INITIALISE(ERROR_STACK& st) {
  st.size = 0;
  st.mode = 2;
  st.entries.clear();
  st.allocated = true;
  if (!try_resize(st.entries, static_cast<std::size_t>(EST_INITIAL_CAPACITY))) {
    st.entries.clear();
    st.mode = 0;
  }
}

void EST_CLEAR(ERROR_STACK& st, std::optional<bool> switch_off) {
  st.size = 0;
  st.entries.clear();
  st.entries.shrink_to_fit();
  st.allocated = false;
  if (switch_off.value_or(false)) st.mode = 0;
}

void EST_ADD(ERROR_STACK& st, std::string_view rname, std::vector<std::string>* report) {
  if (st.mode == 0) return;
  if (!st.allocated) {
    EST_INITIALISE(st);
    if (st.mode == 0) return;
  }
  if (st.size == st.capacity()) {
    bool grown = false;
    if (st.capacity() != EST_MAX_CAPACITY) {
      const auto newcap = static_cast<std::size_t>(std::max<i8>(2 * st.capacity(), 1));
      grown = try_resize(st.entries, newcap);
    }
    if (!grown) {
      report_line(report, "Internal Error: Stack issues in ERROR_HANDLER_TYPE:EST_ADD");
      report_line(report, "       RNAME  = " + std::string(rname));
      report_line(report, "   Stack size = " + list_i8(st.size));
      report_line(report, "Clearing stack and ignoring it going forward");
      if (report == nullptr) std::fflush(stderr);
      EST_CLEAR(st, true);
      return;
    }
  }
  st.size += 1;
  st.entries[static_cast<std::size_t>(st.size - 1)].rname.assign(rname);
}

void EST_REMOVE(ERROR_STACK& st, std::string_view rname, std::vector<std::string>* report) {
  if (st.mode == 0) return;
  if (st.allocated && st.size >= 1) {
    auto& top = st.entries[static_cast<std::size_t>(st.size - 1)].rname;
    if (text_eq(rname, top)) {
      top.clear();
      st.size -= 1;
      return;
    }
  }
  report_line(report, "Internal Error: Stack issues in ERROR_HANDLER_TYPE:EST_REMOVE");
  report_line(report, "   Stack size = " + list_i8(st.size));
  report_line(report, "   RNAME = " + std::string(rname));
  if (st.allocated && st.size >= 1) {
    report_line(report, "   Top of Stack = " + st.entries[static_cast<std::size_t>(st.size - 1)].rname);
    report_line(report, "F");
  }
  report_line(report, "Clearing stack and ignoring it going forward");
  if (report == nullptr) std::fflush(stderr);
  EST_CLEAR(st, true);
}

void EST_COPY(const ERROR_STACK& src, ERROR_STACK& target) {
  if (&src == &target) return;
  EST_CLEAR(target);
  target.mode = src.mode;
  if (src.mode != 0 && src.size >= 1) {
    std::vector<ERROR_STACK_ENTRY> entries;
    if (!try_resize(entries, static_cast<std::size_t>(src.size))) {
      target.mode = 0;
      return;
    }
    for (i8 i = 0; i < src.size; ++i)
      entries[static_cast<std::size_t>(i)].rname = src.entries[static_cast<std::size_t>(i)].rname;
    target.entries = std::move(entries);
    target.allocated = true;
    target.size = src.size;
  }
}

// ---------------------------------------------------------------------------
// ERROR_MESSAGE

void EMT_SET(ERROR_MESSAGE& m, const EMT_SET_ARGS& a) {
  m.message = a.message.value_or(std::string());
  m.etype = a.etype.value_or(0);
  m.ecode = a.ecode.value_or(0);
  m.iv = a.iv.value_or(0);
  m.rv = a.rv.value_or(0.0);
  m.routine = a.routine.value_or(std::string());
  m.id = a.id.value_or(0);
  m.location = a.location.value_or(0);
  m.terminate = a.terminate.value_or(false);
  m.last_in_block = true;
  m.adjusted = false;
}

void EMT_COPY(ERROR_MESSAGE& target, const ERROR_MESSAGE& source) {
  if (&target == &source) return;
  target.etype = source.etype;
  target.ecode = source.ecode;
  target.id = source.id;
  target.iv = source.iv;
  target.location = source.location;
  target.rv = source.rv;
  target.message = source.message;
  target.routine = source.routine;
  EST_COPY(source.stack, target.stack);
  target.last_in_block = source.last_in_block;
  target.terminate = source.terminate;
  target.adjusted = source.adjusted;
}

void EMT_RESET(ERROR_MESSAGE& m) { m = ERROR_MESSAGE{}; }

// ---------------------------------------------------------------------------
// ERROR_HANDLER

bool EHT_MESSAGES_ALLOCATED(const ERROR_HANDLER& eh) noexcept { return eh.messages_allocated; }

void EHT_CLEAR_TERMINATION(ERROR_HANDLER& eh) {
  eh.terminate = false;
  eh.terminated_in.reset();
  eh.terminate_etype = I8_NOT_DEFINED;
  eh.terminate_code = I8_NOT_DEFINED;
}

void EHT_INITIALISE(ERROR_HANDLER& eh, std::optional<i8> capacity) {
  eh.n_messages = 0;
  EHT_CLEAR_TERMINATION(eh);
  if (!EST_IS_ALLOCATED(eh.stack)) EST_INITIALISE(eh.stack);
  const auto cap = static_cast<std::size_t>(std::max<i8>(capacity.value_or(EHT_DEFAULT_CAPACITY), 0));
  std::vector<ERROR_MESSAGE> slots;
  if (try_resize(slots, cap)) {
    eh.messages = std::move(slots);
    eh.messages_allocated = true;
  } else {
    eh.messages.clear();
    eh.messages_allocated = false;
  }
}

void EHT_SET_MESSAGE_PREFIX(ERROR_HANDLER& eh, std::optional<std::string_view> text) {
  eh.message_prefix = text ? std::string(*text) : std::string();
}

void EHT_CLEAR_MESSAGE_PREFIX(ERROR_HANDLER& eh) { eh.message_prefix = std::string(); }

std::string EHT_LAST_MESSAGE_TEXT(const ERROR_HANDLER& eh) {
  if (eh.n_messages < 1) return {};
  for (i8 i = eh.n_messages; i >= 2; --i)
    if (eh.message(i).etype != ETYPE_CONTINUATION) return eh.message(i).message;
  return eh.message(1).message;
}

namespace {

// Sets up the message list of a handler that has none, as EHT_INITIALISE does,
// but keeps its terminate state: a handler whose list could not be had earlier
// may already have been terminated by a message it could not store, and it
// must stay terminated until that is cleared on purpose.
void set_up_messages(ERROR_HANDLER& eh) {
  const bool terminate = eh.terminate;
  std::optional<std::string> terminated_in = std::move(eh.terminated_in);
  const i8 etype = eh.terminate_etype;
  const i8 code = eh.terminate_code;
  EHT_INITIALISE(eh);
  eh.terminate = terminate;
  eh.terminated_in = std::move(terminated_in);
  eh.terminate_etype = etype;
  eh.terminate_code = code;
}

// Makes room for one more message when the list is full: grows it by 20
// slots, or else drops the lowest-ranked message after message 1 (with its
// continuation lines) when the new message outranks it.  Returns false when
// the new message cannot be stored.
bool make_room(ERROR_HANDLER& eh, i8 new_etype) {
  if (eh.n_messages < static_cast<i8>(eh.messages.size())) return true;
  if (try_resize(eh.messages, eh.messages.size() + static_cast<std::size_t>(EHT_CAPACITY_STEP)))
    return true;
  if (eh.n_messages < 1) return false;
  i8 threshold = eh.message(1).etype - 1;
  i8 candidate = 0;
  for (i8 i = 1; i <= eh.n_messages; ++i) {
    if (eh.message(i).etype <= threshold) {
      candidate = i;
      threshold = eh.message(i).etype;
    }
  }
  if (candidate == 0 || new_etype <= threshold) return false;
  i8 last = candidate;
  while (last < eh.n_messages && eh.message(last + 1).etype == ETYPE_CONTINUATION) ++last;
  const auto first_it = eh.messages.begin() + (candidate - 1);
  const auto end_it = eh.messages.begin() + last;
  std::rotate(first_it, end_it, eh.messages.begin() + eh.n_messages);
  const i8 removed = last - candidate + 1;
  for (i8 i = eh.n_messages - removed + 1; i <= eh.n_messages; ++i) EMT_RESET(eh.message(i));
  eh.n_messages -= removed;
  return true;
}

}  // namespace

void EHT_ADD_MESSAGE(ERROR_HANDLER& eh, const EHT_MESSAGE_ARGS& a) {
  std::string text;
  std::string routine;
  i8 etype = I8_NOT_DEFINED;
  i8 ecode = I8_NOT_DEFINED;
  i8 id = 0;
  i8 location = a.location.value_or(0);
  bool terminate = false;

  // 1. the prepared text
  if (a.use_text_buffer.value_or(false) && eh.text_buffer) text = *eh.text_buffer;

  // 2. the code and what it implies
  if (a.ecode) {
    ecode = *a.ecode;
    if (a.etype) {
      etype = *a.etype;
    } else if (ecode == ehc_user_abort || ecode == ehc_user_finish) {
      text = ecode == ehc_user_abort ? "User sent an abort code" : "User sent a finish code";
      terminate = ecode == ehc_user_abort;
      etype = ETYPE_USER;
      if (a.iv) text += ", code = " + i0(*a.iv);
    } else if (ecode >= 1 && ecode <= 6) {
      etype = ETYPE_ERROR;
      terminate = true;
    } else if (ecode == ehc_alloc_fail) {
      etype = ETYPE_ERROR;
      terminate = true;
      text = a.iv ? "Memory allocation failure, failed to allocate memory of size " + i0(*a.iv)
                  : std::string("Memory allocation failure");
    }
  } else if (a.etype) {
    etype = *a.etype;
  }

  // 3. a continuation takes its identity from the message before it
  if (etype == ETYPE_CONTINUATION) {
    if (eh.n_messages >= 1) {
      const ERROR_MESSAGE& prev = eh.message(eh.n_messages);
      if (ecode == I8_NOT_DEFINED) ecode = prev.ecode;
      routine = prev.routine;
      id = prev.id;
      location = prev.location;
    } else {
      etype = I8_NOT_DEFINED;
    }
  }

  // 4-8.
  if (a.routine) {
    routine = *a.routine;
  } else if (is_blank(routine) && eh.stack.allocated && eh.stack.size >= 1) {
    routine = eh.stack.entries[static_cast<std::size_t>(eh.stack.size - 1)].rname;
  }
  if (a.id) id = *a.id;
  if (etype == ETYPE_INTERNAL) terminate = true;
  if (a.terminate) terminate = *a.terminate;
  if (a.message) text = *a.message;

  // 9-10.
  if (etype == I8_NOT_DEFINED && (!is_blank(text) || a.ecode)) etype = ETYPE_ERROR;
  if (etype == I8_NOT_DEFINED || ecode == ehc_noerror) return;

  // 11. the prefix
  if (eh.message_prefix && !is_blank(*eh.message_prefix) && etype != ETYPE_CONTINUATION)
    text = *eh.message_prefix + text;

  // 12. the duplicate test
  const bool unique = a.unique.value_or(a.duplicate_found != nullptr);
  if (unique || a.duplicate_found) {
    bool found = false;
    for (i8 i = 1; i <= eh.n_messages && !found; ++i) {
      const ERROR_MESSAGE& m = eh.message(i);
      found = text_eq(m.message, text) && m.etype == etype && m.ecode == ecode &&
              text_eq(m.routine, routine) && m.id == id;
    }
    if (a.duplicate_found) *a.duplicate_found = found;
    if (unique && found) return;
  }

  // 13. room for the message
  if (!eh.messages_allocated) set_up_messages(eh);
  const bool stored = eh.messages_allocated && make_room(eh, etype);

  // 14. the first terminating message is remembered.  A terminating message
  // that could not be stored still stops processing: dropping it silently
  // would let a failed run look like a success.
  if (terminate && !eh.terminate) {
    eh.terminated_in = routine;
    eh.terminate_etype = etype;
    eh.terminate_code = ecode;
  }
  if (stored) {
    // 15-16.
    if (etype == ETYPE_CONTINUATION && eh.n_messages >= 1)
      eh.message(eh.n_messages).last_in_block = false;
    eh.n_messages += 1;
    ERROR_MESSAGE& m = eh.message(eh.n_messages);
    EMT_SET(m, {.message = std::move(text),
                .etype = etype,
                .ecode = ecode,
                .iv = a.iv,
                .rv = a.rv,
                .routine = routine,
                .id = id,
                .location = location,
                .terminate = terminate});
    // 18. the snapshot of the stack
    if (eh.stack.mode == 2 || (eh.stack.mode == 1 && terminate))
      EST_COPY(eh.stack, m.stack);
    else
      m.stack = ERROR_STACK{};
  }
  // 17.
  if (terminate) eh.terminate = true;
}

namespace {
EHT_MESSAGE_ARGS args_of(const ERROR_MESSAGE& m) {
  return {.message = m.message,
          .etype = m.etype,
          .ecode = m.ecode,
          .terminate = m.terminate,
          .iv = m.iv,
          .rv = m.rv,
          .routine = m.routine,
          .id = static_cast<i4>(m.id),
          .location = m.location};
}
}  // namespace

void EHT_ADD_MESSAGE_COPY(ERROR_HANDLER& eh, const ERROR_MESSAGE& m) {
  EHT_ADD_MESSAGE(eh, args_of(m));
}

void EHT_APPEND_MESSAGES(ERROR_HANDLER& eh, const ERROR_HANDLER& other) {
  const i8 n = other.n_messages;
  for (i8 i = 1; i <= n; ++i) {
    // Build the arguments first: `other` may be `eh` itself, whose list grows.
    EHT_ADD_MESSAGE(eh, args_of(other.message(i)));
  }
}

void EHT_CLEAR_MESSAGES(ERROR_HANDLER& eh, std::optional<bool> clear_termination,
                        std::optional<i8> location, std::optional<bool> clear_stack) {
  if (location) {
    i8 kept = 0;
    for (i8 i = 1; i <= eh.n_messages; ++i) {
      if (eh.message(i).location == *location) continue;
      ++kept;
      if (kept != i) std::swap(eh.message(kept), eh.message(i));
    }
    for (i8 i = kept + 1; i <= eh.n_messages; ++i) EMT_RESET(eh.message(i));
    eh.n_messages = kept;
  } else {
    eh.n_messages = 0;
    eh.text_buffer = std::string();
  }
  if (clear_termination.value_or(false)) EHT_CLEAR_TERMINATION(eh);
  if (clear_stack.value_or(false)) EST_CLEAR(eh.stack);
  eh.message_prefix = std::string();
}

void EHT_SET_ASIDE_SHOWN(ERROR_HANDLER& eh, std::optional<i8> location) {
  for (i8 i = 1; i <= eh.n_messages; ++i) {
    if (location && eh.message(i).location != *location) continue;
    eh.shown.push_back(eh.message(i));
  }
  EHT_CLEAR_MESSAGES(eh, std::nullopt, location);
}

void EHT_RESTORE_SHOWN(ERROR_HANDLER& eh) {
  if (eh.shown.empty()) return;
  std::vector<ERROR_MESSAGE> all = std::move(eh.shown);
  eh.shown.clear();
  all.reserve(all.size() + static_cast<std::size_t>(eh.n_messages));
  for (i8 i = 1; i <= eh.n_messages; ++i) all.push_back(std::move(eh.message(i)));
  eh.n_messages = static_cast<i8>(all.size());
  eh.messages = std::move(all);
  eh.messages_allocated = true;
}

void EHT_UPDATE_MESSAGE(ERROR_HANDLER& eh, const EHT_UPDATE_ARGS& a) {
  const i8 n = a.n.value_or(eh.n_messages);
  if (n < 1 || n > eh.n_messages) return;
  ERROR_MESSAGE& m = eh.message(n);
  if (a.message) m.message = *a.message;
  if (a.etype) m.etype = *a.etype;
  if (a.ecode) m.ecode = *a.ecode;
  if (a.routine) m.routine = *a.routine;
  if (a.id) m.id = *a.id;
  if (a.location) m.location = *a.location;
  m.adjusted = true;
}

void EHT_ADJUST_TERMINATION(ERROR_HANDLER& eh, const EHT_ADJUST_ARGS& a) {
  if (!eh.terminate || eh.n_messages < 1) return;
  if (a.code && *a.code != eh.terminate_code) return;
  i8 n = 0;
  for (i8 i = eh.n_messages; i >= 1; --i) {
    if (eh.message(i).terminate) {
      n = i;
      break;
    }
  }
  if (n == 0) return;
  EHT_UPDATE_MESSAGE(eh, {.message = a.message,
                          .etype = a.etype,
                          .ecode = a.ecode,
                          .id = a.id,
                          .location = a.location,
                          .n = n});
  if (a.clear.value_or(false)) {
    eh.message(n).terminate = false;
    EHT_CLEAR_TERMINATION(eh);
  }
}

namespace {

// The stack's report as a Warning and its continuation lines: the stack only
// names routines in messages, so the work goes on without it.
void record_stack_report(ERROR_HANDLER& eh, const std::vector<std::string>& report) {
  for (std::size_t i = 0; i < report.size(); ++i) {
    EHT_ADD_MESSAGE(eh, {.message = report[i], .etype = i == 0 ? ETYPE_WARNING : ETYPE_CONTINUATION});
  }
}

}  // namespace

void EHT_PUSH_ROUTINE(ERROR_HANDLER& eh, std::string_view rname) {
  if (!eh.messages_allocated) set_up_messages(eh);
  std::vector<std::string> report;
  EST_ADD(eh.stack, rname, &report);
  if (!report.empty()) record_stack_report(eh, report);
}

void EHT_POP_ROUTINE(ERROR_HANDLER& eh, std::string_view rname) {
  // Called from the routine guards' destructors: a report that cannot be
  // recorded for want of memory is dropped rather than thrown from there.
  try {
    std::vector<std::string> report;
    EST_REMOVE(eh.stack, rname, &report);
    if (!report.empty()) record_stack_report(eh, report);
  } catch (const std::bad_alloc&) {
    EST_CLEAR(eh.stack, true);
  }
}

std::string EHT_GET_ROUTINE_NAME(const ERROR_HANDLER& eh, std::optional<i4> level) {
  const i8 l = std::max<i8>(level.value_or(0), 0);
  if (l >= eh.stack.size) return "UNKNOWN";
  return eh.stack.entries[static_cast<std::size_t>(eh.stack.size - l - 1)].rname;
}

std::string ETYPE_TO_STRING(i8 etype) {
  switch (etype) {
    case ETYPE_NOTE: return "note";
    case ETYPE_NOTICE: return "notice";
    case ETYPE_WARNING: return "warning";
    case ETYPE_ERROR: return "error";
    case ETYPE_USER: return "user";
    case ETYPE_INFO: return "info";
    case ETYPE_INTERNAL: return "internal";
    case ETYPE_CONTINUATION: return "continuation";
    default: return "unknown";
  }
}

std::string ECODE_TO_STRING(i8 ecode, std::optional<bool> bare) {
  const char* name = nullptr;
  switch (ecode) {
    case ehc_noerror: name = "ehc_noerror"; break;
    case ehc_invalid_json: name = "ehc_invalid_json"; break;
    case ehc_io_error: name = "ehc_io_error"; break;
    case ehc_invalid_input: name = "ehc_invalid_input"; break;
    case ehc_not_implemented: name = "ehc_not_implemented"; break;
    case ehc_too_small: name = "ehc_too_small"; break;
    case ehc_invalid_syntax: name = "ehc_invalid_syntax"; break;
    case ehc_io: name = "ehc_io"; break;
    case ehc_alloc_fail: name = "ehc_alloc_fail"; break;
    case ehc_not_defined: name = "ehc_not_defined"; break;
    default: return i0(ecode);
  }
  if (bare.value_or(false)) return name;
  return std::string(name) + " (" + i0(ecode) + ")";
}

}  // namespace miv
