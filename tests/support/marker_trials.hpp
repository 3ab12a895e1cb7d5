// Data for model terms that read marker data, and the covariates the
// references build from them:
//   the records and marker file of examples/markers, where grr(genotype, j)
//   is the score of marker j of the record's genotype as the marker store
//   keeps it (the code 100 x of the score x in 0/1/2 times the step 0.01,
//   in single precision, less 1);
//   a trial with a linkage group of four marker fields in every record, at
//   0.05, 0.12, 0.2 and 0.33 Morgan (the group's MM transformation), where
//   qtl(chr, 0.15) lies between the second and third markers, d1 = 0.03 and
//   d2 = 0.05 from them: with the Haldane recombination fractions
//   r = (1 - exp(-2 d)) / 2 and R = r1 + r2 - 2 r1 r2 its covariate is
//   w1 m2 + w2 m3, w1 = (1 - 2 r1) r2 (1 - r2) / (R (1 - R)) and
//   w2 = (1 - 2 r2) r1 (1 - r1) / (R (1 - R)).
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/base/kinds.hpp"

namespace miv::testref {

inline std::string marker_file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A call of a model function that the job's reader takes as written.
inline std::string marker_call(const std::string& name, const std::string& arguments) {
  return R"({"name": ")" + name + R"(", "arguments": [)" + arguments + R"(], "already_processed": true})";
}

struct GrrData {
  const std::string folder = std::string(MIVERN_SOURCE_DIR) + "/examples/markers/";
  const std::string records_text = marker_file_text(folder + "yield.txt");
  const std::string markers_text = marker_file_text(folder + "genotypes.grr");
  std::map<std::string, i8> level;       // genotype level: its row in the marker file
  std::vector<std::vector<int>> scores;  // per genotype, per marker
  std::vector<i8> genotype, rep;         // per record
  std::vector<wp> y;

  GrrData() {
    std::istringstream in(markers_text);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string id;
      f >> id;
      level[id] = static_cast<i8>(scores.size()) + 1;
      scores.emplace_back();
      for (int v = 0; f >> v;) scores.back().push_back(v);
    }
    std::istringstream records(records_text);
    std::getline(records, line);
    while (std::getline(records, line)) {
      std::istringstream f(line);
      std::string id;
      i8 r = 0;
      wp v = 0.0;
      f >> id >> r >> v;
      genotype.push_back(level.at(id));
      rep.push_back(r);
      y.push_back(v);
    }
  }

  wp marker(i8 g, int j) const {
    const sp step = static_cast<sp>(2.0 / 200.0);
    const int code = 100 * scores[static_cast<std::size_t>(g - 1)][static_cast<std::size_t>(j - 1)];
    return static_cast<wp>(static_cast<sp>(code) * step) - 1.0;
  }

  // mu + rep + grr(genotype, 3) + grr(genotype, 7), random genotype.
  static std::string job(const std::string& predict = "") {
    return R"({"title": "grr terms",
      "data_file": {"name": "yield.txt", "skip": 1},
      "dataset": {"variables": [
        {"name": "genotype", "field_type": "vt_string_factor", "number_of_levels": 50},
        {"name": "rep", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 2},
        {"name": "yield"}]},
      "marker_file": {"name": "genotypes.grr", "gidname": "genotype"},
      "options": {"extra": 8},
      "model": {"response": "yield",
                "fixed": {"terms": ["mu", "rep", )" +
           marker_call("grr", R"("genotype", 3)") + ", " + marker_call("grr", R"("genotype", 7)") + R"(]},
                "random": "genotype"})" +
           predict + "}";
  }
};

struct QtlTrial {
  static constexpr i8 genotypes = 24;
  std::vector<i8> genotype;
  std::vector<std::vector<wp>> markers;  // per record, four scores
  std::vector<wp> y;
  std::string text = "genotype m1 m2 m3 m4 y\n";

  QtlTrial() {
    std::uint32_t state = 20261218u;
    const auto uniform = [&] {
      state = state * 1664525u + 1013904223u;
      return static_cast<wp>(state >> 8) / 16777216.0;
    };
    const auto normal = [&] {
      wp s = 0.0;
      for (int k = 0; k < 12; ++k) s += uniform();
      return s - 6.0;
    };
    for (i8 g = 1; g <= genotypes; ++g) {
      std::vector<wp> m(4);
      for (wp& v : m) v = static_cast<wp>(static_cast<int>(uniform() * 3.0) - 1);
      const wp u = 0.8 * normal();
      for (int r = 1; r <= 2; ++r) {
        const wp e = 0.5 * normal();
        const wp v = std::round((10.0 + 1.5 * (0.6 * m[1] + 0.4 * m[2]) + u + e) * 1e4) / 1e4;
        genotype.push_back(g);
        markers.push_back(m);
        y.push_back(v);
        std::ostringstream line;
        line.precision(12);
        line << g;
        for (const wp s : m) line << ' ' << s;
        line << ' ' << v << '\n';
        text += line.str();
      }
    }
  }

  // mu + qtl(chr, 0.15), random genotype.
  static std::string job(const std::string& predict = "") {
    return R"({"title": "qtl term",
      "data_file": {"name": "qtl.txt", "skip": 1},
      "dataset": {"variables": [
        {"name": "genotype", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 24},
        {"name": "chr", "group": 4, "transformations": ["MM 0.05 0.12 0.2 0.33"]},
        {"name": "y"}]},
      "options": {"extra": 8},
      "model": {"response": "y", "fixed": {"terms": ["mu", )" +
           marker_call("qtl", R"("chr", 0.15)") + R"(]}, "random": "genotype"})" + predict + "}";
  }

  // The flanking weights (w1, w2) of the locus.
  static std::pair<wp, wp> weights() {
    const auto r = [](wp d) { return (1.0 - std::exp(-2.0 * d)) / 2.0; };
    const wp r1 = r(0.15 - 0.12), r2 = r(0.2 - 0.15);
    const wp R = r1 + r2 - 2.0 * r1 * r2;
    return {(1.0 - 2.0 * r1) * r2 * (1.0 - r2) / (R * (1.0 - R)), (1.0 - 2.0 * r2) * r1 * (1.0 - r1) / (R * (1.0 - R))};
  }

  // The covariate of record r (1-based).
  wp covariate(i8 r) const {
    const auto [w1, w2] = weights();
    const std::vector<wp>& s = markers[static_cast<std::size_t>(r - 1)];
    return w1 * s[1] + w2 * s[2];
  }
};

}  // namespace miv::testref
