/*
 * Takes path texts apart, builds them from parts, and opens files with failures recorded in an
 * error handler. OPEN_AND_CHECK_FILE gets its name from JOIN_FILE_NAME, fills in defaults and then
 * opens a given unit, opens a new one, or just looks the name up. The splitting and stripping
 * functions work on the text alone and never touch the disk.
 */
#include "core/fileio/file_names.hpp"

#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "core/fileio/unwritten_files.hpp"
#include "core/text/string_utilities.hpp"

namespace miv {

// For out/job.dat the last dot is at 8 and the last slash at 4, so the stem runs from 5 to 7:
// folder out, stem job, extension dat.
void SPLIT_FILE_NAME(std::string_view path_given, std::string* folder, std::string* stem, std::string* extension) {
  // A copy: the path may be one of the results, which change below.
  const std::string copy(path_given);
  const std::string_view path = copy;
  if (extension != nullptr) extension->clear();
  // Positions are 1-based below; 0 means absent.
  const std::size_t dot = findex(path, ".", true);
  std::size_t stem_end = 0;
  if (dot == 0) {
    stem_end = len_trim(path);
  } else {
    stem_end = dot - 1;
    // A dot at the very end leaves the extension empty.
    if (extension != nullptr && dot < path.size()) extension->assign(path.substr(dot));
  }
  const std::size_t slash = findex(path, "/", true);
  std::size_t stem_start = 1;
  if (slash == 0) {
    if (folder != nullptr) folder->clear();
  } else {
    if (folder != nullptr) folder->assign(path.substr(0, slash - 1));
    stem_start = slash + 1;
  }
  if (stem != nullptr) {
    // A dot inside a folder name ends the stem before it starts: out.d/job gives stem_end 3 and
    // stem_start 7. The unsigned length below would wrap around in that case.
    if (stem_end < stem_start) {
      stem->clear();
    } else {
      stem->assign(path.substr(stem_start - 1, stem_end - stem_start + 1));
    }
  }
}

std::string JOIN_FILE_NAME(std::optional<std::string_view> folder, std::optional<std::string_view> stem,
                           std::optional<std::string_view> extension) {
  std::string path;
  if (folder) {
    path = trim(*folder);
    // An empty folder gets no slash, since that would turn a relative name into one at the root.
    if (!path.empty() && path.back() != '/') path += '/';
  }
  if (stem) path += *stem;
  if (extension && !is_blank(*extension)) {
    // The blank test above also rules out an empty extension, which front() needs.
    if (extension->front() != '.') path += '.';
    path += *extension;
  }
  return path;
}

std::string STRIP_FILE_EXTENSION(std::string_view name) {
  // Only the last component of a path carries an extension: a dot in a
  // folder name (out.d/job) is part of the folder.
  const std::size_t p = name.rfind('.');
  const std::size_t folder_end = name.find_last_of("/\\");
  // In out.d/job the dot is at index 3 and the slash at 5, so the name is returned whole.
  if (p == std::string_view::npos || (folder_end != std::string_view::npos && p < folder_end)) return std::string(name);
  return std::string(name.substr(0, p));
}

std::string STRIP_LAST_PATH_PART(std::string_view name) {
  const std::size_t p = name.rfind('/');
  // A name ending in a slash loses just that slash: a/b/ gives a/b.
  return std::string(p == std::string_view::npos ? name : name.substr(0, p));
}

void OPEN_AND_CHECK_FILE(ERROR_HANDLER& eh, const OPEN_AND_CHECK_FILE_ARGS& a) {
  MIV_ROUTINE(eh, "OPEN_AND_CHECK_FILE");
  const std::string_view action = a.action.value_or("readwrite");
  const std::string_view status = a.status.value_or("unknown");
  const std::string_view position = a.position.value_or("asis");
  std::string access(a.access.value_or("sequential"));
  TO_UPPER(access);
  // The default form depends on the access, which is why access is settled first; it was put in
  // upper case to match this comparison.
  const std::string_view form = a.form ? *a.form : (text_eq(access, "SEQUENTIAL") ? "formatted" : "unformatted");
  const std::string file = JOIN_FILE_NAME(a.folder, a.stem, a.extension);

  const UNIT_OPEN_ARGS request{.file = file,
                            .form = form,
                            .access = access,
                            .action = action,
                            .status = status,
                            .position = position,
                            .recl = a.recl};
  i8 iostat = IOSTAT_OK;
  // A given unitno wins over newunit, which is then left untouched.
  if (a.unitno) {
    iostat = UNIT_OPEN(*a.unitno, request);
  } else if (a.newunit != nullptr) {
    iostat = UNIT_OPEN_NEW(*a.newunit, request);
  } else {
    UNIT_INQUIRY found;
    iostat = UNIT_INQUIRE_FILE(file, found);
  }
  if (iostat != IOSTAT_OK) {
    EHT_ADD_MESSAGE(eh, {.message = "unable to open file " + file,
                         .etype = a.etype.value_or(ETYPE_ERROR),
                         .terminate = a.terminate.value_or(true)});
  }
}

void REPORT_UNWRITTEN_FILES(ERROR_HANDLER& eh) {
  MIV_ROUTINE(eh, "REPORT_UNWRITTEN_FILES");
  // The loop goes on after a terminating message, so each file taken gets its own error.
  for (const std::string& name : UNIT_TAKE_UNWRITTEN_FILES()) {
    EHT_ADD_MESSAGE(eh, {.message = "unable to write file " + name + " whole (is the disk full?): the file was removed",
                         .etype = ETYPE_ERROR,
                         .ecode = ehc_io_error,
                         .terminate = true});
  }
}

}  // namespace miv
