/*
 * Derives the name and field separator of a secondary text file from root, extension and form, and
 * opens the file on a unit. TEXT_OUTPUT_FILE_NAME only builds strings and can be called without
 * opening anything; OPENTXTCSV uses its result for the open.
 */
#include "run/text_output_files.hpp"

#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"

namespace miv {

std::string TEXT_OUTPUT_FILE_NAME(std::string_view fileroot, std::string_view ext, i8 form, std::string* separator) {
  std::string_view root = fileroot.substr(0, fileroot.find_last_not_of(' ') + 1);
  // For an all-blank root the search gives npos, and the root is taken as empty.
  if (fileroot.find_last_not_of(' ') == std::string_view::npos) root = {};
  const std::string ending = "." + std::string(ext);
  // With the extension "pvs", "trial.pvs" becomes "trial" and form 2 names trial_pvs.csv. The root
  // ".pvs" has only four characters and is kept, so the name does not lose its whole root.
  if (root.size() > 4 && root.size() >= ending.size() && root.substr(root.size() - ending.size()) == ending)
    root.remove_suffix(ending.size());
  std::string name(root);
  std::string sep;
  if (form == 0) {
    name += ending;
    sep = "  ";
  } else if (form == 1) {
    name += "_" + std::string(ext) + ".txt";
    sep = "\t   ";
  } else if (form == 3) {
    name += "_" + std::string(ext) + ".tex";
    sep = "& \\\\";
  } else {
    name += "_" + std::string(ext) + ".csv";
    sep = ", ";
  }
  if (separator != nullptr) *separator = sep;
  return name;
}

void OPENTXTCSV(ERROR_HANDLER& eh, std::string_view fileroot, std::string_view ext, i8 form, std::string& delimiter,
                std::string_view position, std::optional<i4> unitno, i4* newunitno) {
  MIV_ROUTINE(eh, "OPENTXTCSV");
  // The two sides are equal when both units are given or neither is; delimiter is then left
  // unchanged.
  if (unitno.has_value() == (newunitno != nullptr)) {
    EHT_ADD_MESSAGE(eh, {.message = "expected exactly one of unitno and newunitno", .etype = ETYPE_INTERNAL});
    return;
  }
  std::string sep;
  const std::string name = TEXT_OUTPUT_FILE_NAME(fileroot, ext, form, &sep);
  // The caller's length decides: a 4-character delimiter receives ", " and two more blanks, an
  // empty one receives nothing.
  sep.resize(delimiter.size(), ' ');
  delimiter = sep;
  const std::string pos(position.substr(0, position.find_last_not_of(' ') + 1));
  const UNIT_OPEN_ARGS request{.file = name, .form = "formatted", .action = "write", .position = pos};
  const i8 status = unitno ? UNIT_OPEN(*unitno, request) : UNIT_OPEN_NEW(*newunitno, request);
  if (status != IOSTAT_OK)
    EHT_ADD_MESSAGE(eh, {.message = "unable to open file " + name, .etype = ETYPE_ERROR, .terminate = true});
}

}  // namespace miv
