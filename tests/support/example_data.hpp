// Reading the data files of examples/ in tests: a header line of names, then
// one record per line, fields separated by blanks or commas.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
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

// The data file of examples/<file>; a test fails when it holds no record.
// The "dataset" member of a job reading the split-plot example's columns
// (examples/split_plot/split_plot.txt or data laid out like it).
inline std::string split_plot_dataset() {
  return R"("dataset": {"variables": [
      {"name": "block", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 4},
      {"name": "plot", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 12},
      {"name": "variety", "field_type": "vt_string_factor"},
      {"name": "nitrogen", "field_type": "vt_integer_factor"},
      {"name": "yield"}]})";
}

inline ExampleData example(const std::string& file) {
  ExampleData d = read_example_data(std::string(MIVERN_SOURCE_DIR) + "/examples/" + file);
  EXPECT_GT(d.records, 0u) << file;
  return d;
}

// Sum of squares between the groups that `keys` form: sum n_g (mean_g - mean)^2.
inline wp between(const std::vector<wp>& y, const std::vector<std::vector<i8>>& keys) {
  std::map<std::vector<i8>, std::pair<wp, wp>> g;  // sum, count
  wp total = 0.0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    std::vector<i8> k;
    for (const auto& key : keys) k.push_back(key[i]);
    g[k].first += y[i];
    g[k].second += 1.0;
    total += y[i];
  }
  const wp mean = total / static_cast<wp>(y.size());
  wp ss = 0.0;
  for (const auto& [k, sc] : g) ss += sc.second * std::pow(sc.first / sc.second - mean, 2);
  return ss;
}

// Sum of squares about the mean.
inline wp total_ss(const std::vector<wp>& y) {
  wp m = 0.0, s = 0.0;
  for (wp v : y) m += v / static_cast<wp>(y.size());
  for (wp v : y) s += (v - m) * (v - m);
  return s;
}

}  // namespace miv::testref
