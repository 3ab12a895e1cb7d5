// The user's requests to stop a fit, looked for after each pass: a code the
// host returned to a monitor message, or one of two signal files in the
// working directory, "ABORTMIV.NOW" (abort) and "FINALMIV.NOW" (finish after
// one more pass).
#pragma once

#include "core/errors/error_handler_type.hpp"

namespace miv {

inline constexpr const char* ABORT_SIGNAL_FILE = "ABORTMIV.NOW";
inline constexpr const char* FINISH_SIGNAL_FILE = "FINALMIV.NOW";

// `code` receives the code of the first user request (type 5) the handler
// holds; without one, 8 when "ABORTMIV.NOW" is present (it is deleted and the
// request, code 8 with value 99, recorded: it terminates), else 9 when
// "FINALMIV.NOW" is present (deleted; code 9 with value -99 recorded), else
// -987654.  A signal file is present when the name is a regular file; the
// second file is not looked at once the first is found.  A file that cannot
// be deleted still gives its request, which then answers later calls.
void CHECK_FOR_USER_ABORT(ERROR_HANDLER& eh, i8& code);

}  // namespace miv
