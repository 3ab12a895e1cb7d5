#include "engine/check_for_user_abort.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace miv {
namespace {

// A signal file counts when the name leads to a regular file, directly or
// through links, as opening it would find it; the name is not opened, so a
// pipe or a device of that name can never hold up the fit.  Found, the name
// is deleted (a link, not the file it leads to); a deletion that fails
// leaves it where it is, unremarked.
bool take_signal_file(const char* name) {
  struct stat st {};
  if (::stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  ::unlink(name);
  return true;
}

}  // namespace

void CHECK_FOR_USER_ABORT(ERROR_HANDLER& eh, i8& code) {
  MIV_ROUTINE(eh, "CHECK_FOR_USER_ABORT");
  for (i8 i = 1; i <= eh.n_messages; ++i) {
    if (eh.message(i).etype == ETYPE_USER) {
      code = eh.message(i).ecode;
      return;
    }
  }
  code = I8_NOT_DEFINED;
  if (take_signal_file(ABORT_SIGNAL_FILE)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_user_abort, .iv = 99});
    code = ehc_user_abort;
  } else if (take_signal_file(FINISH_SIGNAL_FILE)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_user_finish, .iv = -99});
    code = ehc_user_finish;
  }
}

}  // namespace miv
