// Holds AIOPENRSV, COPY_TEXT_LINES (declared in model/parameter_files/restart_file_open.hpp).

#include "model/parameter_files/restart_file_open.hpp"

#include <sys/stat.h>

#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"

namespace miv {

namespace {

// Whether two names denote one file (same device and inode).
bool same_file(std::string_view a, std::string_view b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(std::string(a).c_str(), &sa) != 0 || ::stat(std::string(b).c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The run's file emptied and filled from the file `name`.  Nothing happens
// when `name` cannot be opened.  False when the run's file cannot be
// opened again afterwards.
bool copy_into(i4 unit, const std::string& run_file, const std::string& name, bool& copied) {
  copied = false;
  i4 source = -1;
  if (UNIT_OPEN_NEW(source, {.file = name, .action = "read", .status = "old"}) != IOSTAT_OK) return true;
  UNIT_CLOSE(unit);
  if (UNIT_OPEN(unit, {.file = run_file, .status = "replace"}) != IOSTAT_OK) {
    UNIT_CLOSE(source);
    return false;
  }
  COPY_TEXT_LINES(source, unit);
  UNIT_CLOSE(source);
  copied = true;
  return true;
}

// The first value of the file, read as a text of up to five characters:
// blank lines before it are passed over, as a list-directed read does.
bool has_content(i4 unit) {
  std::string line;
  while (UNIT_READ_LINE(unit, line) == IOSTAT_OK) {
    const std::size_t p = line.find_first_not_of(" \t");
    if (p != std::string::npos) return true;
  }
  return false;
}

}  // namespace

void COPY_TEXT_LINES(i4 source, i4 target) {
  std::string line;
  while (UNIT_READ_LINE(source, line) == IOSTAT_OK) {
    if (line.size() > RSV_COPY_LINE_LENGTH) line.resize(RSV_COPY_LINE_LENGTH);
    UNIT_WRITE(target, trim_view(line));
  }
}

void AIOPENRSV(ERROR_HANDLER& eh, std::string_view root, std::optional<std::string>& remembered,
               std::string& given, i4 unit) {
  MIV_ROUTINE(eh, "AIOPENRSV");
  const std::string run_file = trim(root) + ".rsv";
  // 1. The run's file; a unit still connected from an earlier job is closed.
  if (UNIT_IS_OPEN(unit)) UNIT_CLOSE(unit);
  auto failed = [&]() {
    EHT_ADD_MESSAGE(eh, {.message = "failed to open .rsv file: " + run_file, .etype = ETYPE_ERROR, .terminate = true});
  };
  if (UNIT_OPEN(unit, {.file = run_file, .action = "readwrite", .status = "unknown"}) != IOSTAT_OK) {
    failed();
    return;
  }
  // 2. The earlier run's file that the job names.
  const std::string named = trim(given);
  if (!text_eq(named, run_file) && named.find(".rsv") != std::string::npos && !same_file(named, run_file)) {
    bool copied = false;
    if (!copy_into(unit, run_file, named, copied)) {
      failed();
      return;
    }
  }
  UNIT_REWIND(unit);
  // 3, 4. An empty run's file takes the file of the previous opening.
  if (!has_content(unit) && remembered.has_value() && !text_eq(*remembered, run_file)) {
    UNIT_INQUIRY q;
    const std::string previous = trim(*remembered);
    if (UNIT_INQUIRE_FILE(previous, q) == IOSTAT_OK && q.exists && !same_file(previous, run_file)) {
      bool copied = false;
      if (!copy_into(unit, run_file, previous, copied)) {
        failed();
        return;
      }
      if (copied) given = *remembered;
    }
  }
  // 5.
  remembered = run_file;
  UNIT_REWIND(unit);
}

}  // namespace miv
