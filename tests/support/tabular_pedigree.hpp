// A pedigree read from the words of its text file and its numerator
// relationship matrix A by the tabular method, the yardstick of the animal
// model tests.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dense_reference.hpp"

namespace miv::testref {

// The words of each non-empty line after the first `skip`.
inline std::vector<std::vector<std::string>> rows_of(const std::string& text, std::size_t skip) {
  std::istringstream in(text);
  std::vector<std::vector<std::string>> out;
  std::string line;
  for (std::size_t k = 0; std::getline(in, line); ++k) {
    if (k < skip) continue;
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    if (!w.empty()) out.push_back(w);
  }
  return out;
}

// The pedigree: every identifier numbered in the order met (a parent without
// a line of its own before the line naming it), with its parents' numbers.
struct PEDIGREE {
  std::map<std::string, i8> code;
  std::vector<std::pair<i8, i8>> parents;  // by code - 1
  i8 number(const std::string& id) {
    if (id == "0") return 0;
    const auto [it, is_new] = code.emplace(id, static_cast<i8>(code.size()) + 1);
    if (is_new) parents.emplace_back(0, 0);
    return it->second;
  }
  void add(const std::string& id, const std::string& sire, const std::string& dam) {
    const i8 s = number(sire), d = number(dam);
    parents[static_cast<std::size_t>(number(id) - 1)] = {s, d};
  }
};

// Lines "animal sire dam" after a header line, parents before progeny.
inline PEDIGREE read_pedigree(const std::string& text) {
  PEDIGREE p;
  for (const auto& w : rows_of(text, 1)) p.add(w[0], w[1], w[2]);
  return p;
}

// The tabular A of a pedigree whose parents come before their progeny.
inline Mat tabular(const PEDIGREE& p) {
  const i8 n = static_cast<i8>(p.parents.size());
  Mat A(n, n);
  for (i8 i = 1; i <= n; ++i) {
    const auto [s, d] = p.parents[static_cast<std::size_t>(i - 1)];
    for (i8 j = 1; j < i; ++j) A(i, j) = A(j, i) = 0.5 * ((s > 0 ? A(j, s) : 0.0) + (d > 0 ? A(j, d) : 0.0));
    A(i, i) = 1.0 + (s > 0 && d > 0 ? 0.5 * A(s, d) : 0.0);
  }
  return A;
}

}  // namespace miv::testref
