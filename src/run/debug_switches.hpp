// Diagnostic switches.
//
// A switch is one bit of a switch word (a signed 8-byte integer); bit n on
// means switch n is on, bits above 9 are ignored:
//    0 STANDARDISED_JSON     1 USER_DATA          2 MODEL_STRUCTURES
//    3 EINFO                 4 INPUT_JSON         5 ALL_OUTPUT_FULL
//    6 ALL_OUTPUT_INFO       7 INTERMEDIATE_TIMINGS
//    8 TIMINGS               9 DATA_SUMMARY
// Code that can print a diagnostic asks TEST_DEBUG_FLAG about the word it
// holds and prints to standard output when the switch is on.  There are three
// words:
//  - the model object's own word, its API option debug_level: INPUT_JSON is
//    tested in it by the input calls (MOT_DUMP_REQUESTED in
//    api/object_dumps.hpp), and a processing call starts its run word from it;
//  - the run word, the debug word of the handler of a processing call: the
//    model object's word, replaced by the job option "debug" when the job
//    gives one (READ_DEBUG_OPTION), then adjusted (ADJUST_RUN_DEBUG_WORD:
//    9999 turns all ten switches on);
//  - the pedigree-inverse object's word, the "debug" option of its pedigree
//    JSON (READ_DEBUG_OPTION, not adjusted).
// Nothing here records a message: diagnostics never change the status of a
// call, the output store or the host's buffers.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

// The switches by bit number.
inline constexpr std::array<std::string_view, 10> DEBUG_SWITCH_NAMES = {
    "STANDARDISED_JSON", "USER_DATA", "MODEL_STRUCTURES", "EINFO",   "INPUT_JSON",
    "ALL_OUTPUT_FULL",   "ALL_OUTPUT_INFO", "INTERMEDIATE_TIMINGS", "TIMINGS", "DATA_SUMMARY"};

// Every switch on.
inline constexpr i8 DEBUG_ALL_SWITCHES = 1023;

// The job option value at and above which the run word is adjusted.
inline constexpr i8 DEBUG_RUN_ADJUST_FROM = 9999;

// The bit of a switch name (0 ... 9), or nothing for a name that is no
// switch.  The letters a to z of the name count as capitals and trailing
// blanks do not matter; leading blanks do.
std::optional<i8> DEBUG_SWITCH_BIT(std::string_view name) noexcept;

// True when the name is that of a switch and its bit is set in the word; false
// for any other name ("object" is no switch).
bool TEST_DEBUG_FLAG(i8 word, std::string_view name) noexcept;

// Reads the member "debug" of the member "options" of root into word, as an
// integer; the value "NoValueSupplied" (an option given without a value)
// gives DEBUG_ALL_SWITCHES.  When root has no "options" object or the
// options no "debug", word keeps its value.  A value that is no integer is
// the getter's terminating error and leaves word as it was.
void READ_DEBUG_OPTION(ERROR_HANDLER& eh, JSON_CORE& json, JPTR root, i8& word);

// The adjustment of the run word once the job options are read: exactly 9999
// becomes DEBUG_ALL_SWITCHES, a value above 9999 loses 9999, smaller values
// stay.  Returns true for a value of 9999 or more (the fitting driver's flag).
bool ADJUST_RUN_DEBUG_WORD(i8& word) noexcept;

}  // namespace miv
