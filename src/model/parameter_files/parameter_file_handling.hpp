// The parameter files around a fit: the values of an earlier run taken from
// its restart (".rsv") or template (".tsv", ".msv", ".esv") file, this run's
// ".tsv" file written and its restart file opened.
// Holds HANDLE_RSV_FILE.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "model/parameters/variance_parameter_state.hpp"

namespace miv {

// The readers and writers of the parameter files that HANDLE_RSV_FILE calls;
// an empty member calls the routine of that name (TSVIO_WRITE with the
// templates of the state and IOP 1).  Tests put recording routines in their
// place.
struct RSV_FILE_ROUTINES {
  std::function<void(ERROR_HANDLER&, i8 kind, std::string_view name, VARIANCE_PARAMETER_STATE&)> tsvio_read;
  std::function<void(ERROR_HANDLER&, VARIANCE_PARAMETER_STATE&)> tsvio_write;
  std::function<void(ERROR_HANDLER&, std::string_view root, std::optional<std::string>& in_use, std::string& name)>
      aiopenrsv;
  std::function<void(ERROR_HANDLER&, std::string_view name, VARIANCE_PARAMETER_STATE&, fmatrix<i8>& table)>
      aidcon_retrieve;
};

// What HANDLE_RSV_FILE decides on.
struct RSV_FILE_REQUESTS {
  bool& tsv;                           // in/out: values from the earlier run's .tsv file
  bool& msv;                           // in/out: values from its .msv (or .esv) file
  bool continuation;                   // the job continues from an earlier run
  std::string_view continuation_name;  // that run's file, maybe without extension; "*DEFAULT*": tmp_file_root
  std::string_view tmp_file_root;
  std::string_view output_root;        // this run's file root
  std::optional<std::string>& rsv_in_use;  // the name of the .rsv file in use, kept by AIOPENRSV
};

// With OUTPUT_TO_FILE: finds the earlier run's file (a missing one is the
// Warning "failed to find <name>" when the job continues, and clears both
// requests), reads it, writes this run's .tsv file and opens its .rsv file,
// in the order the kind of file found decides.  A name keeps its folder.
// Without OUTPUT_TO_FILE and with the continuation request: the Warning
// "unable to continue from <name>: the parameter files of earlier runs are
// read only when the listing files are written (API option output_to_file);
// the fit starts from its initial values" (<name> with the extension the
// requests give it, or "an earlier run" without a name); nothing is read.
// `table` is released on entry and allocated on every way out.
void HANDLE_RSV_FILE(ERROR_HANDLER& eh, const COMMUNICATION& comm, const RSV_FILE_REQUESTS& r,
                     VARIANCE_PARAMETER_STATE& s, fmatrix<i8>& table, const RSV_FILE_ROUTINES& routines = {});

}  // namespace miv
