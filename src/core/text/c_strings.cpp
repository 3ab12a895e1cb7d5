/*
 * Turns counted C character buffers into strings and back, and joins an array of texts into one.
 * The functions that return a string work out its full size first and reserve it through
 * reserve_text; if that fails they return the empty text and the error handler holds the message,
 * so an empty result alone does not tell failure from empty input. The copy into a caller's buffer
 * allocates nothing and needs no handler.
 */
#include "core/text/c_strings.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/base/alloc_point.hpp"
#include "core/base/ftext.hpp"

namespace miv {
namespace {

// Reserves n bytes for a result, recording an allocation failure.
bool reserve_text(ERROR_HANDLER& eh, std::string& s, std::size_t n) {
  // A refused permission and a real bad_alloc end in the same message, which carries the requested
  // size.
  bool ok = allocation_permitted(n);
  if (ok) {
    try {
      s.reserve(n);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  if (!ok) EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = static_cast<i8>(n)});
  return ok;
}

}  // namespace

std::string STRING_FROM_C_CHARS(ERROR_HANDLER& eh, const char* source, i4 source_length,
                                std::optional<bool> drop_terminator,
                                std::optional<bool> whole_buffer) {
  std::string out;
  if (source_length < 1 || source == nullptr) return out;
  const bool drop = drop_terminator.value_or(true);
  const auto len = static_cast<std::size_t>(source_length);
  std::size_t n;
  if (whole_buffer.value_or(false)) {
    n = len;
    // Only one final NUL is taken off, and inner ones stay: the four bytes "AB", NUL, NUL give
    // three characters.
    if (drop && source[len - 1] == '\0') --n;
  } else {
    const void* nul = std::memchr(source, '\0', len);
    if (nul != nullptr) {
      // The 1 counts the NUL itself, which the next line takes off again when it is to be dropped.
      // "AB", NUL, "CD" gives two characters, or three with the NUL kept.
      n = static_cast<std::size_t>(static_cast<const char*>(nul) - source) + 1;
      if (drop) --n;
    } else {
      n = len;
    }
  }
  if (!reserve_text(eh, out, n)) return out;
  out.assign(source, n);
  return out;
}

std::string STRING_TO_C_CHARS(ERROR_HANDLER& eh, std::string_view text,
                              std::optional<bool> add_terminator) {
  const std::size_t n = len_trim(text);
  const bool nul = add_terminator.value_or(true);
  std::string out;
  if (!reserve_text(eh, out, n + (nul ? 1 : 0))) return out;
  out.assign(text.substr(0, n));
  if (nul) out.push_back('\0');
  return out;
}

void COPY_STRING_TO_C_BUFFER(std::string_view text, char* destination, i4 destination_size,
                             std::optional<bool> add_terminator) {
  if (destination == nullptr || destination_size <= 0) return;
  const auto size = static_cast<std::size_t>(destination_size);
  const std::size_t n = std::min(size, text.size());
  std::memcpy(destination, text.data(), n);
  // The NUL goes right after a text that fits, or over the last copied byte. In 4 bytes "ABCDEF"
  // becomes "ABC" and NUL; in 8 bytes "ABC" gets its NUL at index 3 and the bytes after it are
  // left as they were.
  if (add_terminator.value_or(true)) destination[size > text.size() ? text.size() : size - 1] = '\0';
}

std::string NULL_TERMINATE(ERROR_HANDLER& eh, std::string_view text) {
  MIV_ROUTINE(eh, "NULL_TERMINATE");
  std::string out;
  if (!reserve_text(eh, out, text.size() + 1)) return out;
  out.assign(text);
  out.push_back('\0');
  return out;
}

std::string SQUASH_CHARACTER_ARRAY(ERROR_HANDLER& eh, const std::vector<std::string>& array,
                                   std::optional<i8> count, std::optional<bool> trimmed,
                                   std::optional<std::string_view> separator) {
  MIV_ROUTINE(eh, "SQUASH_CHARACTER_ARRAY");
  // A count beyond the array is held to its size.
  const auto n = static_cast<std::size_t>(
      std::clamp<i8>(count.value_or(static_cast<i8>(array.size())), 0, static_cast<i8>(array.size())));
  const bool trim_each = trimmed.value_or(true);
  // The length 1 must be given, since a view built from the bare literal would stop at the NUL and
  // be empty.
  const std::string_view sep = separator ? *separator : std::string_view("\0", 1);
  std::size_t total = n * sep.size();
  // The sizes counted here must follow the same trimming choice as the appends below, or the
  // reservation would not match.
  for (std::size_t i = 0; i < n; ++i) total += trim_each ? len_trim(array[i]) : array[i].size();
  std::string out;
  if (!reserve_text(eh, out, total)) return out;
  for (std::size_t i = 0; i < n; ++i) {
    out.append(trim_each ? trim_view(array[i]) : std::string_view(array[i]));
    // The last element is followed by a separator too: "A" and "BC" with "," give "A,BC,".
    out.append(sep);
  }
  return out;
}

}  // namespace miv
