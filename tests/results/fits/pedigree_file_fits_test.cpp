// Fits through the exported calls that depend on how the pedigree file is
// read: an X-linked pedigree given shuffled and sorted by the step against
// the same lines given parents first, and the inverse written to a G-inverse
// file and read back in a second job against the fit from the pedigree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../../support/example_run.hpp"

namespace miv::testref {
namespace {

// A fixed generator of records: four per identity, two blocks.
std::string records_of(const std::vector<std::string>& ids, std::uint64_t seed) {
  std::uint64_t state = seed;
  auto uniform = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (static_cast<wp>(state >> 11) + 0.5) / 9007199254740992.0;
  };
  std::ostringstream out;
  out.precision(17);
  out << "animal block y\n";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const wp merit = 3.0 * (uniform() - 0.5);
    for (int k = 0; k < 4; ++k)
      out << ids[i] << " B" << (i + k) % 2 + 1 << " " << 20.0 + merit + 2.0 * (uniform() - 0.5) << "\n";
  }
  return out.str();
}

// The random part: a term on the known matrix k (the X-linked inverse is
// the first after "NRM").
std::string known_matrix_term(int k) {
  return R"({"terms": [{"name": "giv", "arguments": ["animal", )" + std::to_string(k) +
         R"(], "already_processed": true}]})";
}

std::string animal_job(const std::string& pedigree_keys, const std::string& random) {
  return R"({"data_file": {"name": "records.txt", "skip": 1},
    "dataset": {"variables": [{"name": "animal", "field_type": "vt_string_factor", "is_pedigree_factor": true},
                              {"name": "block", "field_type": "vt_string_factor"}, {"name": "y"}]},
    "pedigree_file": {"name": "ped.txt", "skip": 1)" +
         pedigree_keys + R"(},
    "options": {"extra": 8},
    "model": {"response": "y", "fixed": "mu + block", "random": )" +
         random + R"(}})";
}

struct FIT {
  wp loglik = 0.0, genetic = 0.0, residual = 0.0;
};

FIT fit_of(TextJobRun& run, const std::string& genetic) {
  EXPECT_LE(run.status, 0) << run.run_messages();
  EXPECT_NE(run.json("SCALAR_FINAL_MESSAGE").find("LogL Converged"), std::string::npos)
      << run.json("SCALAR_FINAL_MESSAGE");
  return {run.real_scalar("SCALAR_LOGLIK"), run.component(genetic), run.component("Residual")};
}

// Sires M, dams F: base animals, then three generations, an identity with
// only a dam and one with only a sire.
const std::vector<std::string> XLINKED = {
    "S1 0 0 M",    "S2 0 0 M",    "D1 0 0 F",    "D2 0 0 F",    "D3 0 0 F",    "A1 S1 D1 F",  "A2 S1 D2 M",
    "A3 S2 D1 F",  "A4 S2 D3 M",  "A5 S1 D3 F",  "B1 A2 A1 M",  "B2 A4 A3 F",  "B3 A2 A5 F",  "B4 A4 A1 M",
    "C1 B1 B2 M",  "C2 B4 B3 F",  "C3 B1 B3 M",  "C4 0 A3 F",   "C5 A2 0 M",   "C6 B4 B2 F"};

TEST(PedigreeFileFits, ShuffledXLinkedPedigreeSortedGivesTheFitOfItsOrderedTwin) {
  std::vector<std::string> ids;
  for (const std::string& line : XLINKED) ids.push_back(line.substr(0, line.find(' ')));
  const std::string records = records_of(ids, 7);
  std::string ordered = "id sire dam sex\n";
  for (const std::string& line : XLINKED) ordered += line + "\n";
  // Progeny first, a male on the first line whose dam is written first in
  // the sorted file: the sorted file begins with a female.
  std::vector<std::string> shuffled(XLINKED.rbegin(), XLINKED.rend());
  std::rotate(shuffled.begin(), std::find(shuffled.begin(), shuffled.end(), "C3 B1 B3 M"), shuffled.end());
  std::string unsorted = "id sire dam sex\n";
  for (const std::string& line : shuffled) unsorted += line + "\n";

  const std::string term = "giv(animal,1)";
  TextJobRun twin(animal_job(R"(, "xlinkr": true)", known_matrix_term(1)), {{"ped.txt", ordered}, {"records.txt", records}});
  const FIT want = fit_of(twin, term);
  TextJobRun run(animal_job(R"(, "xlinkr": true, "sort": true)", known_matrix_term(1)),
                 {{"ped.txt", unsorted}, {"records.txt", records}});
  // The males' code is that of the first line of the file as given.
  EXPECT_NE(run.run_messages().find("!XLINK coding: M    represents males (XY)"), std::string::npos)
      << run.run_messages();
  const FIT got = fit_of(run, term);
  // The sorted file: the header, then a base dam.
  std::istringstream sorted_file(TextJobRun::file("ped.txt.SRT"));
  std::string header, first, id, sire, dam, sex;
  std::getline(sorted_file, header);
  std::getline(sorted_file, first);
  std::istringstream(first) >> id >> sire >> dam >> sex;
  EXPECT_EQ(header, "id sire dam sex");
  EXPECT_EQ(sire + dam + sex, "00F") << first;
  expect_rel(got.genetic, want.genetic, 1e-6, "X-linked variance");
  expect_rel(got.residual, want.residual, 1e-6, "residual variance");
  expect_rel(got.loglik, want.loglik, 1e-10, "LogL");
}

// The inverse the pedigree step writes to its G-inverse file ("giv": 1),
// read back as a known inverse in a second job: the same fit, the
// log-determinant from the file's header included.
TEST(PedigreeFileFits, WrittenInverseReadBackGivesThePedigreeFit) {
  // Ten base animals, then each animal of two earlier ones, chosen by a
  // fixed generator: a pedigree with inbreeding and a log-determinant of
  // many digits.
  std::uint64_t state = 99;
  auto pick = [&](i8 below) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<i8>((state >> 33) % static_cast<std::uint64_t>(below)) + 1;
  };
  std::string pedigree = "id sire dam\n";
  std::vector<std::string> ids;
  for (i8 i = 1; i <= 80; ++i) {
    i8 s = 0, d = 0;
    if (i > 10) {
      s = pick(i - 1);
      do d = pick(i - 1);
      while (d == s);
    }
    pedigree += std::to_string(i) + " " + std::to_string(s) + " " + std::to_string(d) + "\n";
    ids.push_back(std::to_string(i));
  }
  const std::string records = records_of(ids, 11);
  // The animals are the pedigree's in the first job, the matrix rows in the second.
  const auto job = [](bool pedigree_factor, const std::string& keys) {
    return R"({"data_file": {"name": "records.txt", "skip": 1},
      "dataset": {"variables": [{"name": "animal", "field_type": "vt_integer_factor", "is_pedigree_factor": )" +
           std::string(pedigree_factor ? "true" : "false") + R"(},
                                {"name": "block", "field_type": "vt_string_factor"}, {"name": "y"}]},)" +
           keys + R"(, "options": {"extra": 8}})";
  };
  TextJobRun first(job(true, R"("pedigree_file": {"name": "ped.txt", "skip": 1, "giv": 1},
      "model": {"response": "y", "fixed": "mu + block", "random": "animal"})"),
                   {{"ped.txt", pedigree}, {"records.txt", records}});
  const FIT want = fit_of(first, "animal");
  std::string written;
  for (const auto& e : std::filesystem::directory_iterator("."))
    if (e.path().filename().string().ends_with("_A.giv")) written = e.path().filename().string();
  ASSERT_FALSE(written.empty());
  const std::string inverse = TextJobRun::file(written);
  TextJobRun second(job(false, R"("grm_file": {"name": "ainv.giv"},
      "model": {"response": "y", "fixed": "mu + block", "random": )" + known_matrix_term(1) + "}"),
                    {{"ainv.giv", inverse}, {"records.txt", records}});
  const FIT got = fit_of(second, "giv(animal,1)");
  // The log-determinant reads back whole; the elements, written to ten
  // significant digits, leave a few units in the ninth decimal of LogL here
  // (an eight-digit log-determinant left 2.5e-7).
  EXPECT_NEAR(got.loglik, want.loglik, 2e-8);
  expect_rel(got.genetic, want.genetic, 1e-7, "additive variance");
  expect_rel(got.residual, want.residual, 1e-7, "residual variance");
}

}  // namespace
}  // namespace miv::testref
