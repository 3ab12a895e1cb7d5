// The line reader: the next logical line of an open text file, cleaned and
// with the reader's own directives already carried out.
//
// It hides from its callers: records longer than 1000 characters (delivered
// in pieces cut at field separators, a field cut at the boundary coming back
// whole at the front of the next piece), tabs, carriage returns and
// end-of-file marks, blank lines, "#" comments, INCLUDE files (which may
// nest), the selection of parts of a file ("!PART", "!PATH", "!DOP"), the
// end-of-input directives ("!STOP", lines beginning "!EN"), comment and trace
// lines, assigned strings ("!ASSIGN", one line or "!<" ... "!>" over several)
// and repeated lines ("!FOR list !DO template" with "$S").  Job mode (kind 25)
// serves statement files: "#" comment lines, the "//" split, and a warning
// for any qualifier the caller left in the previous line.
//
// Every caller keeps one GTLINE_DATA per file that it reads.  The outermost
// INCLUDE file is read on unit 23, nested ones on free units.  Echoed text
// goes to unit 7 when it is open.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

inline constexpr i4 GTLINE_INCLUDE_UNIT = 23;
inline constexpr i4 GTLINE_JOB_KIND = 25;
inline constexpr std::size_t GTLINE_LINE_LENGTH = 4096;
inline constexpr std::size_t GTLINE_PIECE_LENGTH = 1000;
inline constexpr std::size_t GTLINE_POOL_LENGTH = 5000;
inline constexpr std::size_t GTLINE_TAG_LENGTH = 4096;
inline constexpr std::size_t GTLINE_SPLIT_LENGTH = 200;
inline constexpr std::size_t GTLINE_FOLDER_LENGTH = 80;
inline constexpr i8 GTLINE_MAX_ASSIGNED = 50;
inline constexpr std::size_t GTLINE_NAME_LENGTH = 8;

struct GTLINE_DATA {
  std::string assigned_pool = std::string(GTLINE_POOL_LENGTH, ' ');  // values of assigned strings
  std::string current_line = std::string(GTLINE_LINE_LENGTH, ' ');   // the line of the last call
  std::string tag_buffer = std::string(GTLINE_TAG_LENGTH, ' ');      // an extended tag being read
  i8 record_end = 0;    // characters of the physical record consumed up to the end of the piece
  i8 line_length = 0;   // trimmed length of current_line plus one
  i8 record_start = 0;  // characters of the record before the piece (0 for a whole record)
  bool more_pending = false;   // the returned piece was cut: the record goes on
  bool continued = false;      // the returned piece continues the record of the previous call
  bool split_pending = false;  // job mode: the text after "//" waits in split_text
  bool stopped = false;        // "!STOP" (or the end of a job file) was met
  bool repeat_line = false;    // job mode: the next call returns current_line again (set by callers)
  std::string split_text = std::string(GTLINE_SPLIT_LENGTH, ' ');
  // The unfinished last field of a cut piece, whole; put in front of the next piece.
  std::string carry;
  // Storage of the piece being read and of one read's characters, kept from
  // call to call so that reading a line takes no heap memory.
  std::string piece_buffer;
  std::string read_buffer;
  std::string include_folder = std::string(GTLINE_FOLDER_LENGTH, ' ');  // tried for INCLUDE files
  std::array<std::array<i8, 2>, GTLINE_MAX_ASSIGNED> assigned_span{};   // first and last pool position
  i8 assigned_count = 0;
  std::array<std::string, GTLINE_MAX_ASSIGNED> assigned_name{};
  i8 lines_read = 0;      // non-blank lines read
  i8 for_position = 0;    // position of the next "!FOR" item; 0 when none is active
  i8 selected_part = 0;   // part chosen with "!DOP"
  i8 current_part = 0;    // part of the lines after the last "!PART"/"!PATH"; 0: every part
  i8 job_seen = 0;        // 1 once a "!JOB" line was met
  i4 job_unit = 0;        // unit of the last call in job mode
  i4 resume_unit = 0;     // the caller's unit while INCLUDE files are read
  // An active "!FOR" run: its template and item list (200 characters each).
  std::string for_template;
  std::string for_list;
  // Open INCLUDE files, outermost first (units), with the caller's kind.
  std::vector<i4> include_units;
  i4 resume_kind = 0;

  // Without check: clears split_pending and blanks split_text and
  // current_line, nothing else.  With check and a split pending: resets
  // nothing and records the error "problem parsing "//...", move this text
  // onto a seperate line".
  void GTDAT_RESET_FOR_CLARITY(ERROR_HANDLER& eh, std::optional<bool> check = std::nullopt);
};

// The next line of `unit` into state.current_line, its trimmed length plus
// one in state.line_length; end_of_file 1 at the end of the input (end of
// file, a read failure, "!STOP", a line beginning "!EN", a Ctrl-Z line).
// `path` names the file read; its folder is searched for INCLUDE files.
// special_char (default false): "#" is an ordinary character.  kind (default
// the unit): 25 selects job mode.  report_hash (default 0): give the notices
// about how "#" is treated, once per message list.  After an error the call
// returns with end_of_file 0 and the handler terminated.
void GTLINE(ERROR_HANDLER& eh, bool echo, GTLINE_DATA& state, i4& unit, std::string_view path, i8& end_of_file,
            std::optional<bool> special_char = std::nullopt, std::optional<i4> kind = std::nullopt,
            std::optional<i4> report_hash = std::nullopt);

}  // namespace miv
