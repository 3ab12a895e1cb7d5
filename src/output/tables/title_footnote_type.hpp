// The titles and footnotes of an output table: one line each, with a kind
// that selects a printed prefix and an optional tie to one output unit.
// Holds TFT_PREFIX.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/kinds.hpp"

namespace miv {

// Kinds of titles and footnotes
inline constexpr i8 tft_unknown = 0;
inline constexpr i8 tft_info = 1;
inline constexpr i8 tft_notice = 2;
inline constexpr i8 tft_note = 3;
inline constexpr i8 tft_continuation = 4;
inline constexpr i8 tft_warning = 5;
inline constexpr i8 tft_sed = 6;

// Names by code (written into JSON and read back).
inline constexpr std::array<std::string_view, 7> TFT_NAMES = {
    "tft_unknown", "tft_info",    "tft_notice", "tft_note",
    "tft_continuation", "tft_warning", "tft_sed"};

// Length of every printed prefix; the text after a prefix starts at column 10.
inline constexpr std::size_t TFT_PREFIX_LENGTH = 9;

// The prefix printed before a line of the given kind when prefixes are asked
// for; empty for kinds without one and for codes that are no kind.
constexpr std::string_view TFT_PREFIX(i8 kind) noexcept {
  switch (kind) {
    case tft_notice: return " Notice: ";
    case tft_continuation: return "       : ";
    case tft_warning: return "Warning: ";
    case tft_sed: return "SED    : ";
    default: return {};
  }
}

struct TITLE_FOOTNOTE {
  std::optional<std::string> txt;  // the line, at the length given
  i8 type = tft_unknown;
  i4 sa_location = 0;              // output unit the line is tied to; -1: none
};

}  // namespace miv
