// Texts at the C boundary of the exported functions: the host passes a pointer
// and a length, and text ends at the first NUL within that length; texts go
// back without trailing blanks and with one NUL, cut to fit a host buffer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/error_handler_type.hpp"

namespace miv {

// The text held in the first source_length bytes of source (see the routine
// for the NUL rules).  A null source gives the empty text.
std::string STRING_FROM_C_CHARS(ERROR_HANDLER& eh, const char* source, i4 source_length,
                                std::optional<bool> drop_terminator = std::nullopt,
                                std::optional<bool> whole_buffer = std::nullopt);

// The text without trailing blanks, followed by one NUL when add_terminator
// (default true).  The NUL is part of the returned string.
std::string STRING_TO_C_CHARS(ERROR_HANDLER& eh, std::string_view text,
                              std::optional<bool> add_terminator = std::nullopt);

// Copies the text into the caller's buffer of destination_size bytes, never
// writing beyond it; with add_terminator (default true) a text that fills the
// buffer is cut so that the last byte is the NUL.
void COPY_STRING_TO_C_BUFFER(std::string_view text, char* destination, i4 destination_size,
                             std::optional<bool> add_terminator = std::nullopt);

// The text at its whole length followed by one NUL.
std::string NULL_TERMINATE(ERROR_HANDLER& eh, std::string_view text);

// The first count elements (default all), each trimmed (default) and each
// followed by the separator (default one NUL).
std::string SQUASH_CHARACTER_ARRAY(ERROR_HANDLER& eh, const std::vector<std::string>& array,
                                   std::optional<i8> count = std::nullopt,
                                   std::optional<bool> trimmed = std::nullopt,
                                   std::optional<std::string_view> separator = std::nullopt);

}  // namespace miv
