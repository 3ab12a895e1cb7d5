// The user's requests to stop a fit: CHECK_FOR_USER_ABORT, TAKE_SIGNAL_FILE

#include "engine/pass/check_for_user_abort.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace miv {

bool TAKE_SIGNAL_FILE(const char* name) {
  struct stat st {};
  if (::stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  ::unlink(name);
  return true;
}

void CHECK_FOR_USER_ABORT(ERROR_HANDLER& eh, i8& code) {
  MIV_ROUTINE(eh, "CHECK_FOR_USER_ABORT");
  // Messages are scanned in the order they were recorded, so the first user request held decides
  // and the function returns before looking for either signal file; a file present at that moment
  // is left in place for a later call to find.
  for (i8 i = 1; i <= eh.n_messages; ++i) {
    if (eh.message(i).etype == ETYPE_USER) {
      code = eh.message(i).ecode;
      return;
    }
  }
  code = I8_NOT_DEFINED;
  if (TAKE_SIGNAL_FILE(ABORT_SIGNAL_FILE)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_user_abort, .iv = 99});
    code = ehc_user_abort;
  } else if (TAKE_SIGNAL_FILE(FINISH_SIGNAL_FILE)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_user_finish, .iv = -99});
    code = ehc_user_finish;
  }
}

}  // namespace miv
