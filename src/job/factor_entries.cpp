/*
 * Raises the factor count first, so that the tables are grown to the new entry before its
 * constraint code is written.
 */
#include "job/factor_entries.hpp"

namespace miv {

void APPEND_FACTOR_ENTRY(ERROR_HANDLER& eh, FACTOR_TABLES& f, std::optional<bool> append) {
  MIV_ROUTINE(eh, "APPEND_FACTOR_ENTRY");
  if (!append.value_or(true)) return;
  f.NFACT += 1;
  REALLOCATE_FACTOR_INFORMTAION(eh, f.NFACT, f.FLEVEL, f.FACTOR, f.NLEV, f.INTER, &f.FACONST, &f.GMCSTR);
  if (eh.terminate) return;
  f.GMCSTR(f.NFACT) = 1;
}

}  // namespace miv
