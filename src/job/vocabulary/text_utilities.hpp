// Two small text routines of general use: a fixed-length copy and a
// character replacement in place.
// Holds COPY_TEXT, REPLACE_CHARACTER, TRIMMED_LENGTH.
#pragma once

#include <string>
#include <string_view>

namespace miv {

// The destination keeps its length: the source is cut to it or padded with blanks.
void COPY_TEXT(std::string& destination, std::string_view source);

// Every occurrence of old_char in the text becomes new_char; the length does
// not change.  Equal characters leave the text as it is.
void REPLACE_CHARACTER(std::string& text, char old_char, char new_char) noexcept;

// The length without trailing blanks, found a word at a time: the line
// buffers of the readers are 4096 characters, mostly blank.
std::size_t TRIMMED_LENGTH(std::string_view text) noexcept;

}  // namespace miv
