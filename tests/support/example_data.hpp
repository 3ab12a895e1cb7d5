// Reading the data files of examples/ in tests: a header line of names, then
// one record per line, fields separated by blanks or commas.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/kinds.hpp"

namespace miv::testref {

struct ExampleData {
  std::map<std::string, std::vector<std::string>> columns;
  std::size_t records = 0;

  // The values of a variable; NaN for a missing one (NA, * or .).
  std::vector<wp> reals(const std::string& name) const {
    std::vector<wp> v;
    for (const std::string& s : columns.at(name))
      v.push_back(s == "NA" || s == "*" || s == "." ? std::nan("") : std::stod(s));
    return v;
  }

  // Level numbers from 1 in the order the labels first appear; the labels
  // in that order in *labels when given.
  std::vector<i8> codes(const std::string& name, std::vector<std::string>* labels = nullptr) const {
    std::vector<std::string> seen;
    std::vector<i8> c;
    for (const std::string& s : columns.at(name)) {
      auto it = std::find(seen.begin(), seen.end(), s);
      if (it == seen.end()) it = seen.insert(seen.end(), s);
      c.push_back(static_cast<i8>(it - seen.begin()) + 1);
    }
    if (labels) *labels = seen;
    return c;
  }

  i8 levels(const std::string& name) const {
    const std::vector<i8> c = codes(name);
    return c.empty() ? 0 : *std::max_element(c.begin(), c.end());
  }
};

inline std::vector<std::string> split_fields(std::string line) {
  std::replace(line.begin(), line.end(), ',', ' ');
  std::istringstream in(line);
  std::vector<std::string> f;
  for (std::string s; in >> s;) f.push_back(s);
  return f;
}

// The file at `path`; empty columns when it cannot be read.
inline ExampleData read_example_data(const std::string& path) {
  ExampleData d;
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return d;
  const std::vector<std::string> names = split_fields(line);
  while (std::getline(in, line)) {
    const std::vector<std::string> f = split_fields(line);
    if (f.empty()) continue;
    for (std::size_t k = 0; k < names.size() && k < f.size(); ++k) d.columns[names[k]].push_back(f[k]);
    ++d.records;
  }
  return d;
}

}  // namespace miv::testref
