// The printed forms of an error handler's messages: the message list written
// into a job's listing, and the detailed dump for diagnosis.
#pragma once

#include <optional>
#include <string_view>

#include "core/errors/error_handler_type.hpp"

namespace miv {

// Prints one message.  Nothing is printed for etype 0 or when `location` is
// given and differs from the message's.
void EMT_PRINT(const ERROR_MESSAGE& m, i4 unit, bool details, i8 previous_etype,
               std::optional<i8> number = std::nullopt, std::optional<i8> location = std::nullopt);

// "Stack Information:" and the routine names, outermost first.
void EST_PRINT(const ERROR_STACK& st, std::optional<i4> unit = std::nullopt);

struct EHT_DUMP_ARGS {
  std::optional<i4> unit;   // default 6, standard output
  std::optional<i4> unit2;  // further units the dump is repeated on
  std::optional<i4> unit3;
  std::optional<bool> details;  // default false
  std::optional<i8> location;
  std::optional<std::string_view> title;
  std::optional<bool> blank_line;  // default true
};
// Prints the whole handler; nothing when it holds no message.
void EHT_DUMP(const ERROR_HANDLER& eh, const EHT_DUMP_ARGS& a = {});

struct PRINT_ERROR_MESSAGES_ARGS {
  std::optional<i4> unit2;
  std::optional<i4> unit3;
  std::optional<i8> location;
  std::optional<bool> blank_before;  // default true
  std::optional<bool> blank_after;   // default false
  std::optional<bool> clear;         // default false
};
// The message list of a listing; with `clear` the printed messages are
// taken off the list afterwards and kept among the shown messages.  Nothing
// happens when `enabled` is false.
void PRINT_ERROR_MESSAGES(ERROR_HANDLER& eh, bool enabled, i4 unit, const PRINT_ERROR_MESSAGES_ARGS& a = {});

// The number of messages whose etype is at least min_etype, continuations not counted.
i8 COUNT_ERROR_MESSAGES(const ERROR_HANDLER& eh, i8 min_etype);

}  // namespace miv
