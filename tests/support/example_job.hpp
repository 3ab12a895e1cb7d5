// The job files of examples/ as jobs run from the top of the repository.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace miv::testref {

// The job file JOB of examples/ ("rcb/job.json"): an example names its data
// file relative to its own folder, so the name handed in is prefixed with
// the folder (examples/rcb/rcb.txt), as a run from the top reads it.
inline std::string example_job_from_top(const std::string& job) {
  std::ifstream in(std::string(MIVERN_SOURCE_DIR) + "/examples/" + job);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  const std::string key = "\"data_file\": {\"name\": \"";
  const std::size_t at = text.find(key);
  if (at != std::string::npos)
    text.insert(at + key.size(), "examples/" + job.substr(0, job.find('/') + 1));
  return text;
}

}  // namespace miv::testref
