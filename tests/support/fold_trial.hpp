// A trial for k-fold cross-validation in tests: twelve genotypes in three
// folds (genotype g in fold (g - 1) % 3 + 1), three records each, of which
// the last `moved` records of genotype 5 lie in fold 3 instead of fold 2;
// and the job that fits a random genotype effect with kcv on it and the
// fold as the data file's filter.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "core/base/kinds.hpp"

namespace miv::testref {

struct FOLD_TRIAL {
  std::vector<i8> fold, geno;
  std::vector<wp> y;
  std::string text = "fold geno y\n";  // the data file "folds.txt"

  explicit FOLD_TRIAL(int moved = 0) {
    for (i8 g = 1; g <= 12; ++g)
      for (i8 r = 1; r <= 3; ++r) {
        const i8 f = g == 5 && r > 3 - moved ? 3 : (g - 1) % 3 + 1;
        const wp v = std::round((10.0 + 1.3 * std::sin(2.7 * g) + 0.9 * std::cos(1.9 * g * r + r)) * 1e4) / 1e4;
        fold.push_back(f);
        geno.push_back(g);
        y.push_back(v);
        text += std::to_string(f) + " " + std::to_string(g) + " " + std::to_string(v) + "\n";
      }
  }

  // `selection`: further members of the data file (", \"exclude\": 1").
  static std::string job(const std::string& selection) {
    return R"({"data_file": {"name": "folds.txt", "skip": 1, "filter": "fold")" + selection + R"(},
      "dataset": {"variables": [
        {"name": "fold", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 3},
        {"name": "geno", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 12},
        {"name": "y"}]},
      "options": {"kcv": "geno", "extra": 2},
      "model": {"response": "y", "fixed": "mu", "random": "geno"}})";
  }
};

}  // namespace miv::testref
