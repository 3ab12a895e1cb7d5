// The user's requests to stop a fit, looked for after each pass: a code the
// host returned to a monitor message, or one of two signal files in the
// working directory, "ABORTMIV.NOW" (abort) and "FINALMIV.NOW" (finish after
// one more pass).
// The user's requests to stop a fit: CHECK_FOR_USER_ABORT, TAKE_SIGNAL_FILE
#pragma once

#include "core/errors/error_handler_type.hpp"

namespace miv {

inline constexpr const char* ABORT_SIGNAL_FILE = "ABORTMIV.NOW";
inline constexpr const char* FINISH_SIGNAL_FILE = "FINALMIV.NOW";

// Whether the signal file `name` is present, deleting it when it is.  It
// counts when the name leads to a regular file, directly or through links,
// as opening it would find it; the name is not opened, so a pipe or a device
// of that name can never hold up the fit.  Found, the name is deleted (a
// link, not the file it leads to); a deletion that fails leaves it where it
// is, unremarked.
bool TAKE_SIGNAL_FILE(const char* name);

// `code` receives the code of the first user request (type 5) the handler
// holds; without one, 8 when "ABORTMIV.NOW" is present (it is deleted and the
// request, code 8 with value 99, recorded: it terminates), else 9 when
// "FINALMIV.NOW" is present (deleted; code 9 with value -99 recorded), else
// -987654.  A signal file is present when the name is a regular file; the
// second file is not looked at once the first is found.  A file that cannot
// be deleted still gives its request, which then answers later calls.
void CHECK_FOR_USER_ABORT(ERROR_HANDLER& eh, i8& code);

}  // namespace miv
