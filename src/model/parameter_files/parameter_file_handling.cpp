// Holds HANDLE_RSV_FILE (declared in model/parameter_files/parameter_file_handling.hpp).

#include "model/parameter_files/parameter_file_handling.hpp"

#include <filesystem>
#include <system_error>

#include "core/base/ftext.hpp"
#include "core/fileio/file_names.hpp"
#include "model/parameter_files/restart_retrieval.hpp"
#include "model/parameter_files/restart_file_open.hpp"
#include "model/parameters/template_file.hpp"

namespace miv {

namespace {

// The extension a name without one takes from the requests.
std::string default_extension(const RSV_FILE_REQUESTS& r) { return r.tsv ? "tsv" : r.msv ? "msv" : "rsv"; }

// A replacement routine takes over the whole step, so the state needs no template description in
// that case.
void write_templates(ERROR_HANDLER& eh, const COMMUNICATION& comm, VARIANCE_PARAMETER_STATE& s,
                     const RSV_FILE_ROUTINES& routines) {
  if (routines.tsvio_write) {
    routines.tsvio_write(eh, s);
    return;
  }
  if (s.templates == nullptr) {
    EHT_ADD_MESSAGE(eh, {.message = "the parameter templates of the fit are not described",
                         .ecode = ehc_not_implemented});
    return;
  }
  // Works on a copy, so the refreshed spans and file settings below do not alter the description
  // held by the state.
  TSVIO_ARGS a = *s.templates;
  // The readers may have changed (and regrown) the tables since they were described.
  if (s.RP_GN != nullptr) a.RP_GN = s.RP_GN->span();
  // A null table pointer leaves the span recorded in the description.
  if (s.RP_SCALE != nullptr) a.RP_SCALE = s.RP_SCALE->span();
  if (s.GAMMAS != nullptr) a.GAMMAS = s.GAMMAS->span();
  if (s.GCODE != nullptr) a.constraint_codes = s.GCODE->span();
  a.RP_MODE = s.RP_MODE;
  a.files = comm.OUTPUT_TO_FILE;
  a.iop = TSVIO_TSV;
  TSVIO_WRITE(eh, a);
}

// name is passed on for the opener to set; read_files hands the same string to the retrieval
// afterwards.
void open_restart_file(ERROR_HANDLER& eh, const RSV_FILE_REQUESTS& r, std::string& name,
                       const RSV_FILE_ROUTINES& routines) {
  if (routines.aiopenrsv)
    routines.aiopenrsv(eh, r.output_root, r.rsv_in_use, name);
  else
    AIOPENRSV(eh, r.output_root, r.rsv_in_use, name);
}

// kind steers the rest: 0 no usable file, 1 .rsv, 2 .tsv, 4 .msv or .esv. When continuing, kinds 0
// and 1 open the restart file, retrieve from it, write the templates and stop. Kind 4 reads,
// writes the templates, then opens the restart file; kind 2 does the same without writing the
// templates. Without continuation nothing is read: templates first, then the restart file.
void read_files(ERROR_HANDLER& eh, const COMMUNICATION& comm, const RSV_FILE_REQUESTS& r, VARIANCE_PARAMETER_STATE& s,
                fmatrix<i8>& table, const RSV_FILE_ROUTINES& routines) {
  i8 kind = 0;
  bool found = false;
  std::string name = trim(r.continuation_name);
  if (name == "*DEFAULT*") name = trim(r.tmp_file_root);
  if (!is_blank(name)) {
    std::string folder, stem, extension;
    SPLIT_FILE_NAME(name, &folder, &stem, &extension);
    // With the .tsv request set, "run1" becomes "run1.tsv"; an extension already in the name wins
    // over the requests.
    if (is_blank(extension)) extension = default_extension(r);
    // The folder is kept: the earlier run's file is the one named, not a
    // file of the same name in the working folder.
    name = folder.empty() ? JOIN_FILE_NAME(std::nullopt, stem, extension) : JOIN_FILE_NAME(folder, stem, extension);
    // The error_code overload keeps a failing file system query from throwing; it then counts as a
    // file not found.
    std::error_code ec;
    if (std::filesystem::exists(name, ec)) {
      if (extension == "rsv") {
        kind = 1;
      } else if (extension == "tsv") {
        kind = 2;
        // r is const, but tsv and msv are references, so these assignments reach the caller's
        // flags.
        r.tsv = true;
      } else if (extension == "msv" || extension == "esv") {
        kind = 4;
        r.msv = true;
      }
      // An existing file with another extension leaves kind at 0 and is treated as not found, with
      // no warning and the requests unchanged.
      found = kind != 0;
    } else {
      if (r.continuation)
        EHT_ADD_MESSAGE(eh, {.message = "failed to find " + name, .etype = ETYPE_WARNING});
      r.tsv = false;
      r.msv = false;
    }
  }
  if (!found) name = std::string(trim(r.output_root)) + ".rsv";

  if (r.continuation) {
    if (kind == 2 || kind == 4) {
      if (routines.tsvio_read)
        routines.tsvio_read(eh, kind, name, s);
      else
        TSVIO_READ(eh, kind, name, s);
      if (eh.terminate) return;
    } else {
      // The restart file must be opened before the retrieval, which works from the name this call
      // leaves.
      open_restart_file(eh, r, name, routines);
      if (eh.terminate) return;
      if (routines.aidcon_retrieve)
        routines.aidcon_retrieve(eh, name, s, table);
      else
        AIDCON_RETRIEVE(eh, name, s, table);
      if (eh.terminate) return;
    }
  }
  // After values came from a .tsv file, the templates are not written again.
  if (!(r.continuation && kind == 2)) {
    write_templates(eh, comm, s, routines);
    // Kinds 0 and 1 have already opened the restart file above; going on would open it a second
    // time.
    if (eh.terminate || (r.continuation && kind < 2)) return;
  }
  open_restart_file(eh, r, name, routines);
}

}  // namespace

void HANDLE_RSV_FILE(ERROR_HANDLER& eh, const COMMUNICATION& comm, const RSV_FILE_REQUESTS& r,
                     VARIANCE_PARAMETER_STATE& s, fmatrix<i8>& table, const RSV_FILE_ROUTINES& routines) {
  MIV_ROUTINE(eh, "HANDLE_RSV_FILE");
  table.release();
  if (comm.OUTPUT_TO_FILE) {
    read_files(eh, comm, r, s, table, routines);
  } else if (r.continuation) {
    // The job asks to continue from an earlier run, but this run reads and
    // writes no files: the earlier run's parameter file cannot be read, and
    // the fit starts afresh, as from a file that gives no values.
    std::string name = trim(r.continuation_name);
    // The same name rules as in read_files, used here only to word the warning.
    if (name == "*DEFAULT*") name = trim(r.tmp_file_root);
    std::string extension;
    if (!is_blank(name)) SPLIT_FILE_NAME(name, nullptr, nullptr, &extension);
    if (!is_blank(name) && is_blank(extension)) name = JOIN_FILE_NAME(std::nullopt, name, default_extension(r));
    EHT_ADD_MESSAGE(eh, {.message = "unable to continue from " + (is_blank(name) ? std::string("an earlier run") : name) +
                                    ": the parameter files of earlier runs are read only when the listing files "
                                    "are written (API option output_to_file); the fit starts from its initial values",
                         .etype = ETYPE_WARNING});
  }
  // Reached on failures too, so the caller can rely on an allocated table, if only one of 0 x 0.
  // The separate handler keeps this allocation apart from an error already held in eh.
  if (!table.allocated()) {
    ERROR_HANDLER local;
    REALLOCATE_INTEGER_I8B_2D(local, table, {.new_rows = 0, .new_columns = 0});
  }
}

}  // namespace miv
