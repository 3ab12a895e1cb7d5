// What formatted and free-format transfers exchange with their callers: the
// values a write takes, the places a read fills, where input lines come from
// and where finished output lines go, and the status of a transfer.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/base/kinds.hpp"

namespace miv {

// Status of a formatted or free-format transfer.
inline constexpr i4 IO_OK = 0;
inline constexpr i4 IO_END = -1;          // the input ran out before every item was read
inline constexpr i4 IO_BAD_VALUE = 1;     // a field or value cannot be read for its item
inline constexpr i4 IO_OVERFLOW = 2;      // a value does not fit its item
inline constexpr i4 IO_BAD_FORMAT = 3;    // the format cannot be used (see EDIT_FORMAT::error)
inline constexpr i4 IO_WRONG_TYPE = 4;    // an edit descriptor does not suit its item's type

// One value of a write.  The kind matters: a 4-byte and an 8-byte integer, or a
// 64-bit and a 32-bit real, take different widths in free format.  Texts are
// views: the caller keeps them alive for the call.
using FORMAT_VALUE = std::variant<i4, i8, wp, sp, bool, std::string_view>;

// One item of a read: where the value goes.  A text item with a declared
// length receives the value blank-padded or cut to that length; without one it
// receives the value as read.
struct READ_TARGET {
  std::variant<i4*, i8*, wp*, sp*, bool*, std::string*> ref;
  std::optional<std::size_t> length;

  READ_TARGET(i4& v) : ref(&v) {}
  READ_TARGET(i8& v) : ref(&v) {}
  READ_TARGET(wp& v) : ref(&v) {}
  READ_TARGET(sp& v) : ref(&v) {}
  READ_TARGET(bool& v) : ref(&v) {}
  READ_TARGET(std::string& v, std::optional<std::size_t> declared_length = std::nullopt)
      : ref(&v), length(declared_length) {}
};

// Yields the next input line (without its line end) and returns true, or
// returns false at the end of the input.
using LINE_SOURCE = std::function<bool(std::string&)>;

// Receives each finished output line (without a line end).
using LINE_SINK = std::function<void(std::string&&)>;

// An output line under construction.  `position` is the column (0-based) where
// the next character goes; it may lie beyond the text when positioning (nX,
// Tn, TRn) has moved past the last character written.  Such pending blanks are
// written only when something follows them on the line.
struct OUTPUT_RECORD {
  std::string text;
  std::size_t position = 0;

  bool empty() const noexcept { return text.empty() && position == 0; }
  void clear() noexcept {
    text.clear();
    position = 0;
  }
};

}  // namespace miv
