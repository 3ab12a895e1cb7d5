// A factor list and the parameter arrays around the forming of structures,
// for tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "run/communication_type.hpp"
#include "core/alloc/reallocate.hpp"
#include "core/fileio/units.hpp"
#include "model/parameters/variance_structures.hpp"

namespace miv::testterm {

struct Factors {
  fixed_text_vector FACTOR{48};
  fvector<i8> FLEVEL, NLEV;
  fmatrix<i8> INTER;
  fvector<wp> FACONST;
  ERROR_HANDLER eh;

  // Appends a factor; returns its position.
  i8 add(const std::string& name, i8 levels, i8 i1 = 0, i8 i2 = 0, i8 i3 = 0, i8 i4 = 0, i8 nlev = 1,
         wp faconst = 0.0) {
    const i8 n = (FLEVEL.allocated() ? FLEVEL.size() : 0) + 1;
    REALLOCATE_CHARACTER_1D(eh, FACTOR, {.new_size = n, .keep = true});
    REALLOCATE_INTEGER_I8B_1D(eh, FLEVEL, {.new_size = n, .keep = true});
    REALLOCATE_INTEGER_I8B_1D(eh, NLEV, {.new_size = n, .keep = true});
    REALLOCATE_INTEGER_I8B_2D(eh, INTER, {.new_rows = 4, .new_columns = n, .keep = true, .fill = 0});
    REALLOCATE_REAL_WP_1D(eh, FACONST, {.new_size = n, .keep = true});
    FACTOR(n) = name + std::string(static_cast<std::size_t>(48 - static_cast<i8>(name.size())), ' ');
    FLEVEL(n) = levels;
    NLEV(n) = nlev;
    INTER(1, n) = i1;
    INTER(2, n) = i2;
    INTER(3, n) = i3;
    INTER(4, n) = i4;
    FACONST(n) = faconst;
    return n;
  }
};

// The parameter arrays with some plain parameters in place.
struct Params {
  fvector<wp> gammas;
  fvector<i8> codes, types;
  i8 ngamma = 0;
  ERROR_HANDLER eh;

  explicit Params(const std::vector<wp>& plain = {}, const std::vector<i8>& plain_codes = {}) {
    for (std::size_t i = 0; i < plain.size(); ++i) {
      GROW_GAMMA_ARRAYS(eh, 1, ngamma, gammas, codes, &types);
      ++ngamma;
      gammas(ngamma) = plain[i];
      codes(ngamma) = i < plain_codes.size() ? plain_codes[i] : CONSTRAINT_P;
    }
  }
};

// Appends a STRUC column: rows 1-6 as given, row 15 = 1, rows 14 and 16 the
// term and its component.
inline void add_struc_column(std::vector<i8>& columns, i8 n, i8 np, i8 kind, i8 first = 0, i8 row5 = 0, i8 row6 = 1,
                             i8 term = 0, i8 component = 0) {
  const std::vector<i8> c = {n, np, kind, first, row5, row6, 0, 0, 0, 0, 0, 0, 0, term, 1, component};
  columns.insert(columns.end(), c.begin(), c.end());
}

// A recorded message: its type and text.
struct Msg {
  i8 etype;
  std::string text;
  bool operator==(const Msg&) const = default;
};
inline void PrintTo(const Msg& m, std::ostream* os) { *os << "{" << m.etype << ", \"" << m.text << "\"}"; }

inline std::vector<Msg> messages(const ERROR_HANDLER& eh) {
  std::vector<Msg> v;
  for (i8 k = 1; k <= eh.n_messages; ++k) v.push_back({eh.message(k).etype, eh.message(k).message});
  return v;
}

// The lines that `body` writes to `unit`, connected for it to a file of its own.
inline std::vector<std::string> capture(i4 unit, const std::function<void()>& body) {
  namespace fs = std::filesystem;
  static int serial = 0;
  const fs::path file = fs::temp_directory_path() / ("mivern_unit_" + std::to_string(::getpid()) + "_" +
                                                     std::to_string(unit) + "_" + std::to_string(++serial));
  std::vector<std::string> lines;
  if (UNIT_OPEN(unit, {.file = file.string(), .status = "replace"}) != IOSTAT_OK) return {"(unit not opened)"};
  body();
  UNIT_CLOSE(unit);
  std::ifstream in(file);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  fs::remove(file);
  return lines;
}

inline COMMUNICATION settings(bool sa_like = false) {
  COMMUNICATION c;
  CT_INITIALISE(c, sa_like);
  return c;
}

}  // namespace miv::testterm
