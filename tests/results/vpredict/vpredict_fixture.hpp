// A VPREDICT working state built by a test from values x and a dense
// variance matrix S, with TABLE_PVC and the evaluator's context, and the
// delta-method reference: for new entries f(x) the test expects the values
// f(x), the covariances S J' with the original entries and the block J S J'
// among themselves, J the Jacobian of f by central differences.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "output/tables/output_scalar_type.hpp"
#include "output/tables/output_table_fill.hpp"
#include "output/tables/output_table_type.hpp"
#include "results/vpredict/vpredict_state.hpp"
#include "results/vpredict/vpredict_support.hpp"

namespace miv::vptest {

using Dense = std::vector<std::vector<wp>>;
using Map = std::function<std::vector<wp>(const std::vector<wp>&)>;

// S = A A' / n + I with A standard normal: positive definite.
inline Dense random_spd(std::mt19937_64& gen, std::size_t n, wp scale = 1.0) {
  std::normal_distribution<wp> normal;
  Dense A(n, std::vector<wp>(n)), S(n, std::vector<wp>(n, 0.0));
  for (auto& row : A)
    for (wp& a : row) a = normal(gen);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      S[i][j] = i == j ? scale : 0.0;
      for (std::size_t l = 0; l < n; ++l) S[i][j] += scale * A[i][l] * A[j][l] / static_cast<wp>(n);
    }
  return S;
}

// Sets up TABLE_PVC with its five columns, as the driver does.
inline void start_pvc(OUTPUT_TABLE& pvc, ERROR_HANDLER& eh) {
  OTT_INITIALISE(pvc, eh, "TABLE_PVC", {.nrows = 4});
  OTT_ADD_COLUMN(pvc, eh, ot_col_type_string, "ID");
  OTT_ADD_COLUMN(pvc, eh, ot_col_type_string, "LABEL");
  OTT_ADD_COLUMN(pvc, eh, ot_col_type_real, "VALUE");
  OTT_ADD_COLUMN(pvc, eh, ot_col_type_real, "SE");
  OTT_ADD_COLUMN(pvc, eh, ot_col_type_string, "FLG");
}

struct VpState {
  std::vector<wp> x;
  Dense S;
  ERROR_HANDLER eh;
  COMMUNICATION comm;
  OUTPUT_TABLE pvc;
  std::string line = std::string(120, ' ');
  i8 ncomp = 0;
  fixed_text_vector labels{VPREDICT_LABEL_LENGTH};
  fvector<wp> values;
  fvector<wp> varmat;
  VPREDICT_CONTEXT ctx;

  // names[i] is the label of entry i + 1 (missing names give "c<i+1>").
  VpState(std::vector<wp> x_, Dense S_, const std::vector<std::string>& names = {})
      : x(std::move(x_)),
        S(std::move(S_)),
        ctx{.eh = eh, .comm = comm, .line = line, .length = 120, .label = fixed_length("lab", 40),
            .first = 0, .last = 0, .ncomp = ncomp, .labels = labels, .values = values, .varmat = varmat,
            .pvc = pvc} {
    ncomp = static_cast<i8>(x.size());
    values = fvector<wp>(x);
    std::vector<wp> packed;
    for (std::size_t i = 0; i < x.size(); ++i)
      for (std::size_t j = 0; j <= i; ++j) packed.push_back(S[i][j]);
    varmat = fvector<wp>(packed);
    REALLOCATE_CHARACTER_FIXED_1D_OUT(eh, labels, ncomp);
    for (i8 i = 1; i <= ncomp; ++i)
      labels(i) = fixed_length(static_cast<std::size_t>(i) <= names.size() ? names[static_cast<std::size_t>(i - 1)]
                                                                           : "c" + std::to_string(i),
                               VPREDICT_LABEL_LENGTH);
    start_pvc(pvc, eh);
  }

  // Puts a statement text into the line (padded with blanks).
  void set_line(const std::string& text) {
    line = fixed_length(text, 120);
    ctx.length = 120;
  }
  // Writes a kind code into columns 41..48 of label i.
  void code(i8 i, const std::string& c) {
    labels(i) = fixed_length(fixed_length(trim(labels(i)), 40) + c, VPREDICT_LABEL_LENGTH);
  }

  wp cov(i8 i, i8 j) const {
    const i8 m = std::max(i, j), l = std::min(i, j);
    return varmat(m * (m - 1) / 2 + l);
  }
  i8 rows() const { return pvc.nrows; }
  std::string text(i8 col, i8 row) const {
    const auto& c = (*pvc.string_col)[static_cast<std::size_t>(col - 1)];
    return row <= c.SAT_SIZE() && c.is_set(row) ? std::string(c.text(row)) : std::string();
  }
  std::string id(i8 row) const { return text(1, row); }
  std::string row_label(i8 row) const { return text(2, row); }
  std::string flag(i8 row) const { return text(3, row); }
  wp value(i8 row) const { return pvc.real_col(1, row); }
  wp se(i8 row) const { return pvc.real_col(2, row); }
  std::vector<std::string> inserts() const {
    std::vector<std::string> out;
    for (i8 k = 1; k <= pvc.line_inserts.n_inserts; ++k)
      out.push_back((*pvc.line_inserts.inserts)[static_cast<std::size_t>(k - 1)].p->txt);
    return out;
  }

  // The Jacobian of f (q values) at x by central differences, steps scaled
  // to |x_c|.
  Dense jacobian(const Map& f, std::size_t q) const {
    const std::size_t n = x.size();
    Dense J(q, std::vector<wp>(n, 0.0));
    for (std::size_t c = 0; c < n; ++c) {
      const wp h = 1e-5 * std::max(std::abs(x[c]), 1.0);
      std::vector<wp> up = x, down = x;
      up[c] += h;
      down[c] -= h;
      const std::vector<wp> fu = f(up), fd = f(down);
      for (std::size_t a = 0; a < q; ++a) J[a][c] = (fu[a] - fd[a]) / (2.0 * h);
    }
    return J;
  }

  // Checks the whole state (every entry, values and variance matrix)
  // against the delta method of f, which gives all current entries as
  // functions of the original ones.
  void expect_state(const Map& f, const std::string& what, wp tol = 1e-7) const {
    const std::vector<wp> f0 = f(x);
    const std::size_t q = f0.size(), n = x.size();
    ASSERT_EQ(ncomp, static_cast<i8>(q)) << what;
    const Dense J = jacobian(f, q);
    for (std::size_t a = 0; a < q; ++a) {
      const i8 e = static_cast<i8>(a) + 1;
      EXPECT_NEAR(values(e), f0[a], tol * std::max(1.0, std::abs(f0[a]))) << what << ": value " << e;
      for (std::size_t b = 0; b <= a; ++b) {
        wp want = 0.0;
        for (std::size_t l = 0; l < n; ++l)
          for (std::size_t m = 0; m < n; ++m) want += J[a][l] * S[l][m] * J[b][m];
        EXPECT_NEAR(cov(e, static_cast<i8>(b) + 1), want, tol * std::max(1.0, std::abs(want)))
            << what << ": cov " << e << "," << b + 1;
      }
    }
  }

  // Checks entries from..from+q-1 against the delta method of f (q values of
  // the original entries): values, covariances with the originals and among
  // themselves, to `tol` relative to the scale of S.
  void expect_delta(const Map& f, i8 from, const std::string& what, wp tol = 1e-7) const {
    const std::vector<wp> f0 = f(x);
    const std::size_t q = f0.size(), n = x.size();
    const Dense J = jacobian(f, q);
    Dense SJt(n, std::vector<wp>(q, 0.0));
    for (std::size_t c = 0; c < n; ++c)
      for (std::size_t a = 0; a < q; ++a)
        for (std::size_t l = 0; l < n; ++l) SJt[c][a] += S[c][l] * J[a][l];
    ASSERT_GE(ncomp, from + static_cast<i8>(q) - 1) << what;
    auto near = [&](wp got, wp want, const std::string& where) {
      EXPECT_NEAR(got, want, tol * std::max(1.0, std::abs(want))) << what << ": " << where;
    };
    for (std::size_t a = 0; a < q; ++a) {
      const i8 e = from + static_cast<i8>(a);
      near(values(e), f0[a], "value " + std::to_string(e));
      for (std::size_t c = 0; c < n; ++c)
        near(cov(e, static_cast<i8>(c) + 1), SJt[c][a], "cov " + std::to_string(e) + "," + std::to_string(c + 1));
      for (std::size_t b = 0; b <= a; ++b) {
        wp want = 0.0;
        for (std::size_t l = 0; l < n; ++l) want += J[b][l] * SJt[l][a];
        near(cov(e, from + static_cast<i8>(b)), want, "var " + std::to_string(e) + "," + std::to_string(b));
      }
    }
  }
};

// Runs a test inside a fresh folder of its own (the working directory).
class InFolder {
 public:
  explicit InFolder(const std::string& name)
      : here_(std::filesystem::current_path()),
        dir_(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "work");
    std::filesystem::current_path(dir_ / "work");
  }
  ~InFolder() {
    std::filesystem::current_path(here_);
    std::filesystem::remove_all(dir_);
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;
  // The folder that holds the working directory.
  const std::filesystem::path& parent() const { return dir_; }

 private:
  std::filesystem::path here_, dir_;
};

inline std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace miv::vptest
