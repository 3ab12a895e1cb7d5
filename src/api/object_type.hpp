// The model object: everything a host hands in for one linear-mixed-model job
// and everything that processing the job produces.
//
// MIV_OPTIONS are the three API options a host gives inside the job JSON,
// under the top-level "api_options" or mixed among the job options under the
// top-level "options" (from where they are moved into "api_options", so that
// the job options read later never hold them).
// Holds MOPT_RESET, MOPT_FROM_JPTR, MOPT_TO_JSTR, MOPT_PRINT, ALLOCATE_MIV_OBJECT, MOT_CLEAR,
//   MOT_RESET, MOT_RESET_FLAGGED, MIV_MT_STORE_JSTR, MOT_REGISTER_FUNCTION,
//   MOT_CHECK_FOR_API_OPTIONS_FROM_JPTR, MOT_CHECK_FOR_API_OPTIONS_FROM_JSTR.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "run/communication_type.hpp"
#include "run/core_data_type.hpp"
#include "core/containers/string_array_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"
#include "output/registry/output_table_store_type.hpp"

namespace miv {

// ---------------------------------------------------------------------------
// API options

inline constexpr std::string_view MOPT_DEFAULT_TMP_FILE_ROOT = "TEMP_SOMETHING";

struct MIV_OPTIONS {
  // Kept, reported and printed; nothing acts on it.
  bool clean_up_sa_files = true;
  // The object's own word of diagnostic switches (bit n: switch n).
  i8 debug_level = 0;
  // The root of the names of a run's listing and result files.
  std::string tmp_file_root{MOPT_DEFAULT_TMP_FILE_ROOT};
  // Whether the object's runs write their listing and result files (the
  // main listing and its companions) under tmp_file_root.
  bool output_to_file = false;
};

// true, 0, "TEMP_SOMETHING" and false.
void MOPT_RESET(MIV_OPTIONS& opt);

// Reads clean_up_sa_files (logical), debug_level (integer), tmp_file_root
// (string) and output_to_file (logical), in this order, from the members of node; absent members leave
// their field alone.  A null node or one without members is left alone.
//
// With move, every option member found is moved out of node into the
// "api_options" member of node's parent (created, empty, at the end of the
// parent when there is none): a member of the same name already there is
// replaced in place, so that the value read now is the value any later
// reading of the tree finds; otherwise the member is appended.  A node left
// without members is removed from its parent.  *changed (when given) tells
// whether at least one member was moved.
//
// A value the getter cannot take is its terminating error: options read
// before it keep their new values and nothing after it is read or moved.
void MOPT_FROM_JPTR(MIV_OPTIONS& opt, ERROR_HANDLER& eh, JSON_CORE& json, JPTR node, bool move,
                    bool* changed = nullptr);

// {"options": {"clean_up_sa_files": .., "debug_level": .., "tmp_file_root": ..,
//              "output_to_file": ..}}
// in the JSON library's default layout.  Named "options": a text in this form
// handed back as input is read and moved like any other.
std::string MOPT_TO_JSTR(const MIV_OPTIONS& opt, ERROR_HANDLER& eh);

// Prints the options on standard output: a label line "options" at the
// indent [0] when a heading is asked for (its value is not looked at), then
// debug_level, clean_up_sa_files, tmp_file_root and output_to_file one level
// deeper.
void MOPT_PRINT(const MIV_OPTIONS& opt, std::optional<bool> heading = std::nullopt,
                std::optional<i8> indent = std::nullopt);

// ---------------------------------------------------------------------------
// The model object

// Texts the list holds room for from the first store on.
inline constexpr i8 MOT_STORED_JSTR_MIN_CAPACITY = 5;

struct MIV_OBJECT {
  MIV_OPTIONS options;
  // The object's own handler: the exported calls decide what it holds.
  ERROR_HANDLER error_handler;
  // The monitor callback and the formula symbols.
  COMMUNICATION communication;
  // The job texts handed in, in order, byte for byte; elements
  // 1 ... n_stored_jstr are in use.
  STRING_ARRAY stored_jstr;
  i8 n_stored_jstr = 0;
  // The interface kind, the host's datasets, the record store, timers, fit
  // options and the state of a fit.
  CORE_DATA core_data;
  // The tables and scalars that processing produces.
  OUTPUT_TABLE_STORE output_store;
};

// A new model object: options at their defaults, no messages, communication
// set up with the stand-alone-like switch off, no stored texts, the core data
// set up by CDT_INITIALISE and running under the API interface kind, an empty
// output store.  A failure that CDT_INITIALISE records is left in the handler
// and the object is returned all the same.  NULL, with the allocation failure
// recorded (code ehc_alloc_fail), when the memory cannot be had.
std::unique_ptr<MIV_OBJECT> ALLOCATE_MIV_OBJECT(ERROR_HANDLER& eh);

// Empties the object without destroying it: no messages in its handler,
// options at their defaults, an empty output store, no stored texts.
// Communication and core data are left alone.
void MOT_CLEAR(MIV_OBJECT& obj);

// With keep true [false] nothing changes; otherwise the stored texts are
// emptied and the core data goes back to the state of a new CORE_DATA
// (CDT_RESET: the host's datasets are dropped too, CDT_INITIALISE is not
// run).  Options, communication, the handler and the output store are left
// alone.
void MOT_RESET(MIV_OBJECT& obj, std::optional<bool> keep = std::nullopt);

// MOT_RESET with keep true: changes nothing.
void MOT_RESET_FLAGGED(MIV_OBJECT& obj);

// Appends a copy of the text, exactly its bytes (an empty text included).
// The list keeps room for five texts and then grows by one per text; when it
// cannot grow, the failure is recorded and nothing is stored.
void MIV_MT_STORE_JSTR(MIV_OBJECT& obj, ERROR_HANDLER& eh, std::string_view text);

// Registers a host function under its (already upper-cased) name; see
// CT_REGISTER_FUNCTION.
void MOT_REGISTER_FUNCTION(MIV_OBJECT& obj, ERROR_HANDLER& eh, MONITOR_FUNCTION_PTR function,
                           std::string_view name);

// Reads the API options of a job tree into the object: first the root's
// "api_options" (read, not touched), then the root's "options" (read, and
// its option members moved into "api_options"), so a value under "options"
// wins.  Only members of the root are looked at.  *changed (when given) tells
// whether the tree was changed by a move.
void MOT_CHECK_FOR_API_OPTIONS_FROM_JPTR(MIV_OBJECT& obj, ERROR_HANDLER& eh, JSON_CORE& json, JPTR root,
                                         bool* changed = nullptr);

// The same on a JSON text: when options were moved the text is replaced by
// the JSON library's serialisation of the changed tree; otherwise, and on any
// error, it stays exactly as handed in.  A text that does not parse is the
// JSON library's error and leaves the options unchanged.  A blank text holds
// no options and is left alone without a message.
void MOT_CHECK_FOR_API_OPTIONS_FROM_JSTR(MIV_OBJECT& obj, ERROR_HANDLER& eh, std::string& text);

}  // namespace miv
