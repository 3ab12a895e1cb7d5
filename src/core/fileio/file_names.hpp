// File names and opening files: taking paths apart, putting them together and
// opening a named file on a unit with a reported failure.
//
// A path is a text; "/" alone separates folders (a backslash is an ordinary
// character) and the extension is everything after the last "." of the whole
// path, folders included.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/errors/error_handler_type.hpp"

namespace miv {

// The parts of PATH: FOLDER is everything before the last "/", EXTENSION
// everything after the last "." (trailing blanks included), STEM what lies
// between.  A null pointer is an absent argument; a given one is set afresh.
void SPLIT_FILE_NAME(std::string_view path, std::string* folder = nullptr, std::string* stem = nullptr,
                     std::string* extension = nullptr);

// FOLDER (trimmed, "/" added when it does not end with one), STEM as passed,
// and EXTENSION after a "." (unless it starts with one) when it is not blank.
std::string JOIN_FILE_NAME(std::optional<std::string_view> folder = std::nullopt,
                           std::optional<std::string_view> stem = std::nullopt,
                           std::optional<std::string_view> extension = std::nullopt);

// NAME before the last "." of its last path component (after the last "/" or
// "\\"); NAME unchanged when that component holds none.
std::string STRIP_FILE_EXTENSION(std::string_view name);

// NAME before its last "/"; NAME unchanged when it holds none.
std::string STRIP_LAST_PATH_PART(std::string_view name);

// Optional arguments of OPEN_AND_CHECK_FILE.
struct OPEN_AND_CHECK_FILE_ARGS {
  std::optional<i4> unitno;                  // the unit to open the file on
  i4* newunit = nullptr;                     // receives a free unit; used when unitno is absent
  std::optional<std::string_view> folder;    // the file name is JOIN_FILE_NAME(folder, stem, extension)
  std::optional<std::string_view> stem;
  std::optional<std::string_view> extension;
  std::optional<std::string_view> position;  // default "asis"
  std::optional<std::string_view> form;      // default "formatted" for sequential access, else "unformatted"
  std::optional<std::string_view> status;    // default "unknown"
  std::optional<i8> recl;                    // record length in bytes; none by default
  std::optional<std::string_view> access;    // default "sequential"
  std::optional<std::string_view> action;    // default "readwrite"
  std::optional<i8> etype;                   // message type of a failure, default 4 (error)
  std::optional<bool> terminate;             // whether a failure terminates, default true
};

// Opens the file on a.unitno, or on a free unit returned in *a.newunit.  With
// neither, nothing is opened: the file is only looked up by name, and only a
// failing look-up counts (a file that does not exist is no failure).  A failure
// records "unable to open file " and the file name.
void OPEN_AND_CHECK_FILE(ERROR_HANDLER& eh, const OPEN_AND_CHECK_FILE_ARGS& a = {});

}  // namespace miv
