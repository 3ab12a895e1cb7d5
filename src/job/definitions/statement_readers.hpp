// The readers of the statement syntax that the handlers of the job's
// definitions call (qualifiers, model terms, value lists, covariate and
// family files, pval statements), behind one interface: the handlers call
// these members, which call the readers themselves, so that a test can put
// recording doubles in their place.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "job/statements/statement_model.hpp"

namespace miv {

class STATEMENT_READERS {
 public:
  STATEMENT_READERS() = default;
  STATEMENT_READERS(const STATEMENT_READERS&) = delete;
  STATEMENT_READERS& operator=(const STATEMENT_READERS&) = delete;
  virtual ~STATEMENT_READERS() = default;

  // MI_OPTION_FULL.
  virtual i8 option_full(ERROR_HANDLER& eh, STATEMENT_MODEL& m, std::string& line, std::string_view names, i8 n,
                         i8 default_value);
  // MI_PICKDS without real numbers.
  virtual void pick_term(ERROR_HANDLER& eh, STATEMENT_MODEL& m, std::string& line, i8& result, i8& position,
                         i8 mode, i8& not_a_term);
  // W7KPVCLIT.
  virtual void value_list(ERROR_HANDLER& eh, std::string& text, i8& position, std::span<wp> values, i8& n,
                          bool step_flag, bool& error);
  // GETMBF for factor `factor`.
  virtual void read_mbf(ERROR_HANDLER& eh, STATEMENT_MODEL& m, fvector<wp>& values, fvector<i8>& index, i8 factor,
                        std::string& text, i8& nval, i8& nrec, i8 brief, i8& failed);
  // GETFAM for factor `factor`.
  virtual void read_fam(ERROR_HANDLER& eh, STATEMENT_MODEL& m, fvector<i8>& codes, i8 factor, std::string& text,
                        i8& largest, i8& count, i8& failed);
  // RDPVAL.
  virtual void read_pval(ERROR_HANDLER& eh, STATEMENT_MODEL& m, std::string& text, bool& error);
};

}  // namespace miv
