// The process-wide registry of units: open files addressed by integer unit
// numbers, the way the whole engine reads and writes files.
//
//   unit 0   standard error (always connected, written through C stdio)
//   unit 6   standard output (always connected, written through C stdio)
//   unit 7   the main listing: an ordinary file that the run opens on unit 7
//
// A unit is connected to a file by UNIT_OPEN (on a unit the caller names) or
// UNIT_OPEN_NEW (on a free unit the registry chooses, numbered from
// UNIT_FIRST_FREE upwards, so always positive).  Three kinds of file:
//
//   formatted sequential     text lines.  A write appends text to the current
//                            line and ends it unless the caller leaves it open
//                            for the next write.  A read takes the rest of the
//                            current line (advancing) or up to n characters of
//                            it (non-advancing); a CR before the LF is dropped.
//   unformatted sequential   records framed by their 4-byte little-endian
//                            payload length before and after.  A payload above
//                            UNIT_MAX_SUBRECORD bytes is stored as several
//                            framed pieces; a negative leading length says that
//                            another piece follows, a negative trailing length
//                            that one came before.
//   unformatted direct       fixed slots of `recl` bytes, record k at byte
//                            (k - 1) * recl, read and written through a block
//                            of the file held in memory (written back when
//                            another block is needed, at a flush and at the
//                            close), so slots taken in order cost no system
//                            call each.
//
// Every transfer returns an I/O status: 0 on success, IOSTAT_END (negative) at
// the end of the file, IOSTAT_EOR (negative) at the end of a line in a
// non-advancing read, a positive IOERR_* code for a failure.  Callers that only
// need success test for 0.
//
// All calls are safe from several threads: the registry is guarded by a mutex,
// and each call holds its unit for the whole transfer, so threads that share a
// unit (standard output) never mix within one line or record, and a close waits
// for a transfer in progress.  A sequence of calls (a line written in pieces, a
// run of records) is one caller's own only while no other thread uses the unit.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/kinds.hpp"

namespace miv {

// ---------------------------------------------------------------------------
// Unit numbers and status codes

inline constexpr i4 UNIT_STDERR = 0;
inline constexpr i4 UNIT_STDOUT = 6;
inline constexpr i4 UNIT_LISTING = 7;
// Free units are chosen from here upwards.
inline constexpr i4 UNIT_FIRST_FREE = 100;

inline constexpr i8 IOSTAT_OK = 0;
inline constexpr i8 IOSTAT_END = -1;  // end of file
inline constexpr i8 IOSTAT_EOR = -2;  // end of line in a non-advancing read

inline constexpr i8 IOERR_NOT_OPEN = 5001;        // no file is connected to the unit
inline constexpr i8 IOERR_BAD_SPECIFIER = 5002;   // an open word or combination not accepted
inline constexpr i8 IOERR_UNIT_IN_USE = 5003;     // the unit is already connected
inline constexpr i8 IOERR_OPEN_FAILED = 5004;     // the operating system refused the file
inline constexpr i8 IOERR_WRONG_ACTION = 5005;    // read on a write-only unit, or the reverse
inline constexpr i8 IOERR_WRONG_FORM = 5006;      // a transfer of the other form or access
inline constexpr i8 IOERR_SHORT_RECORD = 5007;    // a record holds fewer bytes than asked for
inline constexpr i8 IOERR_CORRUPT_RECORD = 5008;  // record framing that does not match
inline constexpr i8 IOERR_SYSTEM = 5009;          // the operating system failed a transfer
inline constexpr i8 IOERR_NO_FREE_UNIT = 5010;    // every unit number is taken
inline constexpr i8 IOERR_BAD_RECORD_NUMBER = 5011;  // direct access below 1 or a record too long
inline constexpr i8 IOERR_BAD_UNIT = 5012;        // a unit number that cannot be connected
inline constexpr i8 IOERR_FILE_IN_USE = 5013;     // the file is connected to another unit
inline constexpr i8 IOERR_NO_MEMORY = 5014;       // no memory for a record

// The largest payload of one framed piece of an unformatted record.
inline constexpr i8 UNIT_MAX_SUBRECORD = 2147483639;

// A short text for an I/O status ("end of file", "unit not open", ...).
std::string UNIT_IOSTAT_TEXT(i8 iostat);

// ---------------------------------------------------------------------------
// Opening, closing, positioning

// The properties of an open request.  Words are compared without regard to
// case or trailing blanks; an empty word takes the default shown.
struct UNIT_OPEN_ARGS {
  std::string_view file;            // the path; must be blank for status "scratch"
  std::string_view form = {};       // "formatted" | "unformatted"; default:
                                    // formatted for sequential access, else unformatted
  std::string_view access = {};     // "sequential" (default) | "direct"
  std::string_view action = {};     // "read" | "write" | "readwrite" (default)
  std::string_view status = {};     // "old" | "new" | "replace" | "unknown" (default) | "scratch"
  std::string_view position = {};   // "asis" (default) | "rewind" | "append"
  std::optional<i8> recl = {};      // record length in bytes; required for direct access
};

// Connects the file to the given unit.  Refused when the unit is connected
// already (units 0 and 6 always are), when the unit number is negative, or
// when the file is connected to another unit.
i8 UNIT_OPEN(i4 unit, const UNIT_OPEN_ARGS& request);

// Connects the file to a free unit, returned in `unit` (unchanged on failure).
i8 UNIT_OPEN_NEW(i4& unit, const UNIT_OPEN_ARGS& request);

// Disconnects the unit; a line left open is ended first.  `status` "keep"
// (default) or "delete"; a scratch file is always deleted.  Closing a unit that
// is not connected, or unit 0 or 6 (which stay connected), does nothing.
i8 UNIT_CLOSE(i4 unit, std::string_view status = {});

// Positions the unit at the start of its file; a line left open is ended first.
i8 UNIT_REWIND(i4 unit);

// Hands everything written so far to the operating system.
i8 UNIT_FLUSH(i4 unit);

// ---------------------------------------------------------------------------
// Inquiry

bool UNIT_IS_OPEN(i4 unit);

// The name the unit was opened with (empty for a scratch file and for units 0
// and 6); nullopt when the unit is not connected.
std::optional<std::string> UNIT_FILE_NAME(i4 unit);

// The file named `name`: whether it exists and, when it is connected, the unit
// it is connected to (else -1).  A blank name exists nowhere.  The status is
// non-zero only when the file system cannot answer (for instance a name that is
// too long or a folder that may not be searched).
struct UNIT_INQUIRY {
  bool exists = false;
  i4 unit = -1;
};
i8 UNIT_INQUIRE_FILE(std::string_view name, UNIT_INQUIRY& result);

// The size in bytes of the file connected to the unit (everything written so
// far included).
i8 UNIT_FILE_SIZE(i4 unit, i8& size);

// ---------------------------------------------------------------------------
// Formatted sequential transfers

// Writes `text` on the current line of the unit; with advance true (the
// default) the line is then ended, otherwise it stays open and the next write
// continues it.  Writing the empty text with advance ends an open line or
// writes an empty line.  Units 0 and 6 are flushed at every line end.
i8 UNIT_WRITE(i4 unit, std::string_view text, bool advance = true);

// Advancing read: `line` receives the rest of the current line (the whole next
// line when none is in progress).  A last line without a line end is read with
// status 0; after the last line the status is IOSTAT_END and `line` is empty.
i8 UNIT_READ_LINE(i4 unit, std::string& line);

// Passes over the rest of the current line (the whole next line when none is
// in progress) without holding it: status 0, or IOSTAT_END when no line is left.
i8 UNIT_SKIP_LINE(i4 unit);

// Advancing read that keeps only the first n characters of the line (the
// rest of the current line, or the next line) and passes over the others:
// status 0, or IOSTAT_END when no line is left.
i8 UNIT_READ_LINE_HEAD(i4 unit, std::size_t n, std::string& head);

// Non-advancing read of up to n characters of the current line into `out`;
// only those characters are taken from the file, however long the line.
// Status 0: n characters were read and the position stays within the line.
// IOSTAT_EOR: the line ended first; `out` holds what was left of it and the
// next read starts on the next line.  IOSTAT_END: the file ended, either before
// any line (out empty) or inside a last line without line end (out holds its
// characters).
i8 UNIT_READ_CHARS(i4 unit, std::size_t n, std::string& out);

// True when a non-advancing read has left part of a line unread.
bool UNIT_IN_LINE(i4 unit);

// ---------------------------------------------------------------------------
// Unformatted sequential transfers

// Writes one record whose payload is the n bytes at `data`.
i8 UNIT_WRITE_RECORD(i4 unit, const void* data, std::size_t n);

// Writes one record whose payload is the given pieces one after the other,
// as a single output statement with several items would.
struct UNIT_BYTES {
  const void* data;
  std::size_t size;
};
i8 UNIT_WRITE_RECORD_PARTS(i4 unit, const UNIT_BYTES* parts, std::size_t nparts);

// Reads the next record: its first n bytes go to `data`, the rest of the
// record is skipped.  A record shorter than n is IOERR_SHORT_RECORD (the record
// is consumed).  With record_length given, it receives the payload length.
i8 UNIT_READ_RECORD(i4 unit, void* data, std::size_t n, i8* record_length = nullptr);

// Reads the whole next record into `payload`.
i8 UNIT_READ_RECORD_ALL(i4 unit, std::vector<char>& payload);

// The payload length of the next record, without moving past it.
i8 UNIT_NEXT_RECORD_LENGTH(i4 unit, i8& length);

// Skips the next record.
i8 UNIT_SKIP_RECORD(i4 unit);

// ---------------------------------------------------------------------------
// Unformatted direct transfers

// Writes n bytes (at most recl) into record `rec` (1-based); a shorter payload
// leaves the rest of the slot zero.
i8 UNIT_WRITE_DIRECT(i4 unit, i8 rec, const void* data, std::size_t n);

// Reads the first n bytes (at most recl) of record `rec`.  A record that lies
// beyond the end of the file is IOSTAT_END.
i8 UNIT_READ_DIRECT(i4 unit, i8 rec, void* data, std::size_t n);

// ---------------------------------------------------------------------------
// For tests: the piece size of long unformatted records (0 restores
// UNIT_MAX_SUBRECORD), so that the splitting can be checked on small records.
void UNIT_SET_SUBRECORD_LIMIT_FOR_TESTING(i8 bytes);

}  // namespace miv
