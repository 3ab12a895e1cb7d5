// A job run through the exported calls in a temporary folder of its own
// (where its listings go), with the repository's examples reachable by the
// relative paths the jobs name, and the readers of its outputs.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/base/kinds.hpp"
#include "mivern_api.h"

namespace miv::testref {

class ExampleRun {
 public:
  ExampleRun(const ExampleRun&) = delete;
  ExampleRun& operator=(const ExampleRun&) = delete;
  virtual ~ExampleRun() {
    close();
    std::filesystem::current_path(home_);
    std::filesystem::remove_all(dir_);
  }

  std::string json(const std::string& id) {
    std::int32_t st = -77, length = 0;
    cmiv_output_json(&st, &h_, id.c_str(), static_cast<std::int32_t>(id.size()), nullptr, &length);
    std::string b(static_cast<std::size_t>(std::max(length, 1)), '\0');
    cmiv_output_json(&st, &h_, id.c_str(), static_cast<std::int32_t>(id.size()), b.data(), &length);
    b.resize(std::strlen(b.c_str()));
    return b;
  }

  // Whether the output store holds the table.
  bool has(const std::string& table) { return !json("OPTIONAL:" + table).empty(); }

  std::vector<wp> reals(const std::string& id) {
    std::int32_t st = -77, size = 0;
    cmiv_output_real(&st, &h_, id.c_str(), static_cast<std::int32_t>(id.size()), nullptr, &size);
    std::vector<wp> v(static_cast<std::size_t>(size));
    cmiv_output_real(&st, &h_, id.c_str(), static_cast<std::int32_t>(id.size()), v.data(), &size);
    EXPECT_EQ(st, 0) << id;
    return v;
  }

  std::vector<std::int32_t> integers(const std::string& id) {
    std::int32_t st = -77, size = 0;
    cmiv_output_integer(&st, &h_, id.c_str(), static_cast<std::int32_t>(id.size()), nullptr, &size);
    std::vector<std::int32_t> v(static_cast<std::size_t>(size));
    cmiv_output_integer(&st, &h_, id.c_str(), static_cast<std::int32_t>(id.size()), v.data(), &size);
    EXPECT_EQ(st, 0) << id;
    return v;
  }

  // The text cells of a table or column, trailing blanks removed.
  std::vector<std::string> texts(const std::string& id) {
    std::int32_t st = -77, nr = 0, ni = 0, nt = 0;
    cmiv_output_table_data(&st, &h_, id.c_str(), static_cast<std::int32_t>(id.size()), nullptr, &nr, nullptr, &ni,
                           nullptr, &nt);
    std::vector<double> r(static_cast<std::size_t>(nr));
    std::vector<std::int32_t> i(static_cast<std::size_t>(ni));
    std::string t(static_cast<std::size_t>(nt), '\0');
    cmiv_output_table_data(&st, &h_, id.c_str(), static_cast<std::int32_t>(id.size()), r.data(), &nr, i.data(),
                           &ni, t.data(), &nt);
    EXPECT_EQ(st, 0) << id;
    std::vector<std::string> out;
    for (std::size_t p = 0; p < t.size();) {
      const std::size_t e = t.find('\0', p);
      std::string cell = t.substr(p, e - p);
      while (!cell.empty() && cell.back() == ' ') cell.pop_back();
      out.push_back(cell);
      p = e + 1;
    }
    return out;
  }

  // The SIGMA column of TABLE_VARCOMP at the row labelled `label`.
  wp component(const std::string& label);

  // The messages of the run (read into a buffer of ample size: asking for
  // the size first records a message of its own).
  std::string run_messages() {
    std::int32_t st = -77, length = 1 << 20;
    std::string b(static_cast<std::size_t>(length), '\0');
    cmiv_output_json(&st, &h_, "ERROR_INFORMATION", 17, b.data(), &length);
    b.resize(std::strlen(b.c_str()));
    return b;
  }

  wp real_scalar(const std::string& id) {
    std::int32_t st = -77;
    double v = std::nan("");
    cmiv_output_real_scalar(&st, &h_, id.c_str(), static_cast<std::int32_t>(id.size()), &v);
    EXPECT_EQ(st, 0) << id;
    return v;
  }

  std::int32_t status = -77;  // of the processing call

 protected:
  // Makes the folder /tmp/<prefix>XXXXXX and enters it.
  explicit ExampleRun(const std::string& prefix) {
    std::string tmpl = "/tmp/" + prefix + "XXXXXX";
    dir_ = ::mkdtemp(tmpl.data());
    home_ = std::filesystem::current_path();
    std::filesystem::create_directory_symlink(std::filesystem::path(MIVERN_SOURCE_DIR) / "examples",
                                              dir_ / "examples");
    std::filesystem::current_path(dir_);
  }
  // Writes the files a job reads beside it (name, content), creates the
  // model object with the host's monitor registered and hands it the job.
  using MONITOR = void (*)(std::int32_t*, const char*, std::int32_t);
  void open_job(const std::string& job, const std::vector<std::pair<std::string, std::string>>& files,
                MONITOR monitor) {
    for (const auto& [name, content] : files) std::ofstream(name) << content;
    std::int32_t st = -77;
    cmiv_initialise(&st, &h_, "MIV", 3);
    cmiv_register_function(&st, &h_, monitor, "MONITOR_FUNCTION", 16);
    cmiv_input_info(&st, &h_, job.c_str(), static_cast<std::int32_t>(job.size()));
  }
  // Releases the object; a run whose inputs must outlive the object calls
  // it from its own destructor.
  void close() {
    if (h_ != nullptr) cmiv_cleanup(&h_);
    h_ = nullptr;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  void* h_ = nullptr;

 private:
  std::filesystem::path dir_, home_;
};

// A job given as text run through the exported calls, with the files it
// reads (name, content) written beside it first.
class TextJobRun : public ExampleRun {
 public:
  TextJobRun(const std::string& job, const std::vector<std::pair<std::string, std::string>>& files)
      : ExampleRun("text_job_") {
    for (const auto& [name, content] : files) std::ofstream(name) << content;
    std::int32_t st = -77;
    cmiv_initialise(&st, &h_, "MIV", 3);
    cmiv_input_info(&st, &h_, job.c_str(), static_cast<std::int32_t>(job.size()));
    cmiv_process(&status, &h_, "", 0);
  }
  // The text of a file the run wrote in its folder.
  static std::string file(const std::string& path) { return read(path); }
};

// Position of the row whose label is `name` or starts with `name` + "!".
inline std::size_t row_of(const std::vector<std::string>& labels, const std::string& name) {
  for (std::size_t i = 0; i < labels.size(); ++i)
    if (labels[i] == name || labels[i].rfind(name + "!", 0) == 0) return i;
  ADD_FAILURE() << "no row " << name;
  return 0;
}

inline wp ExampleRun::component(const std::string& label) {
  return reals("TABLE_VARCOMP:SIGMA")[row_of(texts("TABLE_VARCOMP:LABEL"), label)];
}

// The footnote texts of a table, in order.
inline std::vector<std::string> table_footnotes(ExampleRun& run, const std::string& table) {
  const std::string j = run.json(table + ":FOOTNOTES");
  std::vector<std::string> out;
  for (std::size_t at = j.find("\"text\": \""); at != std::string::npos; at = j.find("\"text\": \"", at + 1)) {
    const std::size_t from = at + 9, to = j.find('"', from);
    out.push_back(j.substr(from, to - from));
  }
  return out;
}

inline void expect_rel(wp got, wp want, wp tol, const std::string& what) {
  EXPECT_NEAR(got, want, tol * std::abs(want)) << what;
}

// A fit of one random term beside the residual: its two components
// (TABLE_VARCOMP, the term's row found by its label) to `tol` relative and
// its log-likelihood to 1e-8 relative, against a reference's.
inline void expect_term_and_residual(ExampleRun& run, const std::string& term, wp term_value, wp residual,
                                     wp loglik, wp tol) {
  const std::vector<std::string> labels = run.texts("TABLE_VARCOMP:LABEL");
  const std::vector<wp> sigma = run.reals("TABLE_VARCOMP:SIGMA");
  ASSERT_EQ(labels.size(), 2u) << run.json("TABLE_VARCOMP");
  const std::size_t b = row_of(labels, term);
  expect_rel(sigma[b], term_value, tol, term);
  expect_rel(sigma[1 - b], residual, tol, "residual");
  EXPECT_NEAR(run.real_scalar("SCALAR_LOGLIK"), loglik, 1e-8 * std::abs(loglik));
}

}  // namespace miv::testref
