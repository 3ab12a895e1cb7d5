// Holds PROCESS_ERRTXT (declared in output/registry/final_run_status.hpp).

#include "output/registry/final_run_status.hpp"

#include <array>
#include <utility>

#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "core/text/string_utilities.hpp"

namespace miv {
namespace {

// Turns the closing stage text of a run into two stored scalars, a convergence flag and a final
// message, and where needed a message in the error handler. PROCESS_ERRTXT strips a severity word
// from the text and compares the rest with the known stages; a terminated handler overrides this
// and gives flag 0 with a fixed message. A blank stage text ends the work before anything is
// stored.
struct SEVERITY {
  std::string_view prefix;
  i8 etype;
};
// No prefix begins another, as NOTE and NOTICE part at the fourth letter, so the order of the
// entries does not affect the match.
constexpr std::array<SEVERITY, 4> SEVERITIES{{{"WARNING", ETYPE_WARNING},
                                              {"ERROR", ETYPE_ERROR},
                                              {"NOTE", ETYPE_NOTE},
                                              {"NOTICE", ETYPE_NOTICE}}};

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string terminated_message(std::string_view stage) {
  if (text_eq(stage, STAGE_FORMING_DESIGN)) return "Terminated early whilst forming design matrices";
  if (text_eq(stage, STAGE_FINISHED_PREPROCESSING)) return "Terminated early whilst preprocessing";
  return "Terminated early";
}

}  // namespace

void PROCESS_ERRTXT(ERROR_HANDLER& eh, bool output_to_file, OUTPUT_TABLE_STORE& store,
                    std::string_view stage_text) {
  MIV_ROUTINE(eh, "PROCESS_ERRTXT");
  // A run that writes listing files gets its closing line there.  The scalars
  // and the message follow all the same: a run that did not finish cleanly
  // must never look like a success to the host.
  if (output_to_file) UNIT_WRITE(UNIT_LISTING, " Finished:    " + trim(stage_text));
  if (is_blank(stage_text)) return;

  std::string text = trim(adjustl(trim_view(stage_text)));
  // Only the copy is raised to upper case, so "Error: no data" matches ERROR and is kept as "no
  // data" in its own case.
  std::string upper = text;
  TO_UPPER(upper);
  i8 etype = ETYPE_NOTE;
  for (const SEVERITY& s : SEVERITIES) {
    if (starts_with(upper, s.prefix)) {
      etype = s.etype;
      text = trim(adjustl(std::string_view(text).substr(s.prefix.size())));
      if (!text.empty() && text.front() == ':') text = trim(adjustl(std::string_view(text).substr(1)));
      break;
    }
  }

  i8 flag = 0;
  std::string final_message;
  if (eh.terminate) {
    final_message = terminated_message(stage_text);
  } else {
    final_message = text;
    for (std::string_view stage : {STAGE_LOGL_CONVERGED, STAGE_FORMING_DESIGN, STAGE_FINISHED_PREPROCESSING}) {
      if (starts_with(text, stage)) {
        // 1 means the stage text exactly, 2 the stage followed by more; 0 remains for other texts.
        flag = text_eq(text, stage) ? 1 : 2;
        break;
      }
    }
  }
  OTST_SAVE_SCALAR_INTEGER(store, eh, "SCALAR_CONVERGENCE_FLG", flag);
  OTST_SAVE_SCALAR_STRING(store, eh, "SCALAR_FINAL_MESSAGE", final_message);
  // With flag 1 or a terminated handler no message is added.
  if (!eh.terminate && (flag == 0 || flag == 2))
    EHT_ADD_MESSAGE(eh, {.message = final_message, .etype = etype, .routine = "PROCESS_ERRTXT"});
}

}  // namespace miv
