// The set-up of a pedigree from its file and the structure report, at
// 100,000 and 1,000,000 animals in the same run (integer identifiers), and at
// 100,000 names.  Pedigrees of ten equal generations from a fixed seed: sires
// drawn from the first tenth of the generation before, dams from the rest of
// it, 5% of the dams unknown; the identifiers a random permutation.
// Counters: seconds of each case (thread CPU time), and "vs_100k", the
// 1,000,000-animal case over the 100,000-animal one (target <= 12: a set-up
// whose cost per animal does not grow gives about 10).  The two sizes of a
// ratio take turns over three rounds, each round ten 100,000-animal runs in a
// row and then one 1,000,000-animal run, so that both sides are timed over
// windows of like length; each side is its best round ("..._s_100k" per run).
// "..._s_100k_fastest" is the fastest single 100,000-animal run: on a shared
// machine it can be well below the window's mean, and a ratio against it
// would overstate the growth.  Every timed run, here and below, starts with
// the freed pages given back to the system, as a job in a new process would
// (a small case would otherwise reuse the pages its previous run freed).
// The inverse of the coded pedigrees: the default method with the
// registration of its inverse at 100,000 and 1,000,000 (target <= 12 again),
// and the Sargolzaei method at 10,000 and 100,000, whose cost grows with the
// depth of the pedigree (ratio printed, no target).  The direct method at
// 10,000, 100,000 and 1,000,000 (target <= 12 for each step).
// The floor of the default method at 1,000,000 animals with text
// identifiers: a plain Meuwissen-Luo and Henderson program written here from
// the textbook algorithms, in the same run, against the engine on the coded
// pedigree and through the job's own entry on the file in parents-first
// order and shuffled (target <= 1.2 for both), and the default method on one
// thread and on four (wall seconds).
// The pedigree driver end to end on the files (default method, integer
// identifiers): 100,000 and 1,000,000 (target <= 12), and apart, at 10,000
// and 20,000 with every tenth line marked "!RETAIN" and the inverse reduced
// to those (no target: the reduced inverse of animals spread over all
// generations is dense, so it grows with the square of the animals kept).
#include <benchmark/benchmark.h>
#include <omp.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/errors/error_handler_type.hpp"
#include "core/fileio/units.hpp"
#include "json/json_core.hpp"
#include "relmat/pedigree/pedigree_driver.hpp"
#include "relmat/ainverse/ainverse_methods.hpp"
#include "relmat/pedigree_file/pedigree_file_sort.hpp"
#include "relmat/pedigree_file/pedigree_setup.hpp"
#include "relmat/pedigree_file/pedigree_structure.hpp"
#include "relmat/ainverse/ainverse_storage.hpp"
#include "store/ainv_mtx_type.hpp"

#include "resident_memory.hpp"
#include "thread_time.hpp"

namespace {

using namespace miv;
using miv_bench::best_time;
using miv_bench::release_free_memory;
using miv_bench::thread_seconds;
using miv_bench::window_times;

// Writes the pedigree of n animals; names when `names`; every tenth line
// marked "!RETAIN" when `marks`.
std::string write_pedigree(const std::filesystem::path& dir, std::size_t n, bool names, bool marks = false) {
  std::mt19937_64 rng(191);
  std::vector<std::size_t> ids(n);
  std::iota(ids.begin(), ids.end(), std::size_t{1});
  std::shuffle(ids.begin(), ids.end(), rng);
  const auto id = [&](std::size_t k) {
    return names ? "HF" + std::to_string(ids[k] * 13) + "x" : std::to_string(ids[k] * 13 + 5);
  };
  const std::size_t per = n / 10;
  const std::filesystem::path file =
      dir / ("ped_" + std::to_string(n) + (names ? "_names" : "") + (marks ? "_marks" : "") + ".txt");
  std::ofstream out(file);
  for (std::size_t g = 0; g < 10; ++g)
    for (std::size_t i = 0; i < per; ++i) {
      const std::size_t k = g * per + i;
      out << id(k);
      const char* mark = marks && k % 10 == 9 ? " !RETAIN\n" : "\n";
      if (g == 0) {
        out << " 0 0" << mark;
        continue;
      }
      const std::size_t before = (g - 1) * per;
      const std::size_t sire = before + rng() % (per / 10);
      const std::size_t dam = before + per / 10 + rng() % (per - per / 10);
      out << ' ' << id(sire) << ' ' << (rng() % 20 == 0 ? std::string("0") : id(dam)) << mark;
    }
  return file.string();
}

// Reads the pedigree into w; CPU seconds of the set-up and the report,
// negative when they fail.
double set_up(const std::string& file, bool names, PEDIGREE_WORK_DATA& w) {
  ERROR_HANDLER eh;
  GTLINE_DATA gd;
  i4 unit = -1;
  if (UNIT_OPEN_NEW(unit, {.file = file, .action = "read", .status = "old"}) != IOSTAT_OK) return -1.0;
  w.IDWIDTH = names ? 5 : 1;
  i8 method = 3, count = 0;
  release_free_memory();
  const double t0 = thread_seconds();
  L_AIPEDM_SETUP_PED(eh, {.unit = unit, .path = file}, w, gd, method, count);
  L_PEDSTRUCT(eh, w.NAN_COUNT, "Sire", "Dam ", w.NGROUPS, w.PED.span());
  const double t = thread_seconds() - t0;
  UNIT_CLOSE(unit);
  return eh.terminate || w.PEDSTAT != 0 ? -1.0 : t;
}

double set_up(const std::string& file, bool names) {
  PEDIGREE_WORK_DATA w;
  return set_up(file, names, w);
}

void BM_PedigreeSetUp(benchmark::State& state) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("miv_pedigree_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string small = write_pedigree(dir, 100000, false), large = write_pedigree(dir, 1000000, false),
                    named = write_pedigree(dir, 100000, true);
  miv_bench::WINDOW_TIMES t;
  double t_named = 0.0;
  for (auto _ : state) {
    t = window_times([&] { return set_up(small, false); }, [&] { return set_up(large, false); }, 10, 3);
    t_named = best_time([&] { return set_up(named, true); }, 3);
  }
  std::filesystem::remove_all(dir);
  if (t.small <= 0.0 || t_named <= 0.0) {
    state.SkipWithError("the set-up failed");
    return;
  }
  state.counters["setup_s_100k"] = t.small;
  state.counters["setup_s_100k_fastest"] = t.small_fastest;
  state.counters["setup_s_1M"] = t.large;
  state.counters["setup_s_100k_names"] = t_named;
  state.counters["vs_100k"] = t.large / t.small;
}
BENCHMARK(BM_PedigreeSetUp)->Unit(benchmark::kSecond)->Iterations(1);

enum class METHOD { meuwissen, direct, sargolzaei };

// CPU seconds of one method on a coded pedigree (the default one with the
// registration of its inverse); negative when it fails.
double form_inverse(const PEDIGREE_WORK_DATA& coded, METHOD m) {
  PEDIGREE_WORK_DATA w = coded;
  ERROR_HANDLER eh;
  release_free_memory();
  const double t0 = thread_seconds();
  switch (m) {
    case METHOD::meuwissen: {
      L_METHOD_MEUWISSEN(eh, w, {.identifier_count = w.NAN_COUNT});
      if (eh.terminate) break;
      AINV_MTX entry;
      std::vector<wp> inbreeding(static_cast<std::size_t>(w.NAN_COUNT));
      W7KAIP(eh, entry, w.AINVLL, w.NAN_COUNT, w.FINB, inbreeding);
      break;
    }
    case METHOD::direct: L_METHOD_OLD(eh, w); break;
    case METHOD::sargolzaei: L_METHOD_SARGOLZAEI(eh, w, {}); break;
  }
  const double t = thread_seconds() - t0;
  return eh.terminate || w.PEDSTAT != 0 ? -1.0 : t;
}

void BM_PedigreeInverse(benchmark::State& state) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("miv_pedigree_inverse_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  PEDIGREE_WORK_DATA p10k, p100k, p1M;
  const bool read = set_up(write_pedigree(dir, 10000, false), false, p10k) >= 0.0 &&
                    set_up(write_pedigree(dir, 100000, false), false, p100k) >= 0.0 &&
                    set_up(write_pedigree(dir, 1000000, false), false, p1M) >= 0.0;
  std::filesystem::remove_all(dir);
  if (!read) {
    state.SkipWithError("the set-up failed");
    return;
  }
  miv_bench::WINDOW_TIMES ml;
  double sar_10k = 0.0, sar_100k = 0.0;
  for (auto _ : state) {
    ml = window_times([&] { return form_inverse(p100k, METHOD::meuwissen); },
                      [&] { return form_inverse(p1M, METHOD::meuwissen); }, 10, 3);
    sar_10k = best_time([&] { return form_inverse(p10k, METHOD::sargolzaei); }, 3);
    sar_100k = best_time([&] { return form_inverse(p100k, METHOD::sargolzaei); }, 3);
  }
  if (ml.small <= 0.0 || sar_10k <= 0.0 || sar_100k <= 0.0) {
    state.SkipWithError("a method failed");
    return;
  }
  state.counters["ml_s_100k"] = ml.small;
  state.counters["ml_s_100k_fastest"] = ml.small_fastest;
  state.counters["ml_s_1M"] = ml.large;
  state.counters["ml_vs_100k"] = ml.large / ml.small;
  state.counters["sargolzaei_s_10k"] = sar_10k;
  state.counters["sargolzaei_s_100k"] = sar_100k;
  state.counters["sargolzaei_vs_10k"] = sar_100k / sar_10k;
}
BENCHMARK(BM_PedigreeInverse)->Unit(benchmark::kSecond)->Iterations(1);

// ---------------------------------------------------------------------------
// The floor of the pedigree inverse with inbreeding: a plain program written
// from the textbook algorithms in the same run.  It reads the file's three
// text fields, codes the identifiers through a hash table, numbers the
// entries parents first (depth-first, so that a file already in that order
// keeps it), takes the inbreeding by Meuwissen and Luo (the ancestors of each
// entry walked latest first through a heap, an entry with the parents of the
// one before it copying its value) and gathers the inverse by Henderson's
// rules as triplets sorted into rows.  Beside it the engine: on the coded
// pedigree W7KAIG and the registration W7KAIP ("core"), and through the
// job's own entry, the driver AIPEDM on the file with text identifiers
// ("entry"), after the pedigree sort AIPSRT when the file is shuffled.
// Counters: seconds and the ratio engine over plain for each (target <= 1.2
// for the entry cases), medians of three runs taken in turn.

struct PLAIN_INVERSE {
  std::vector<std::int64_t> start;  // n + 1 row starts
  std::vector<std::int32_t> column;
  std::vector<double> value;
  std::vector<double> F;  // 1 ... n
  double logdet = 0.0;
};

// Meuwissen and Luo inbreeding and Henderson's rules on parents-first codes
// (sire[k], dam[k] for k = 1 ... n, 0 unknown).  What the ancestor walk
// reads of an entry is kept in one record (its parents, its within-family
// variance and its share in the current walk).
void plain_inverse(const std::vector<std::int32_t>& sire, const std::vector<std::int32_t>& dam, PLAIN_INVERSE& r) {
  const std::size_t n = sire.size() - 1;
  struct ENTRY {
    std::int32_t s = 0, d = 0;
    double D = 0.0, L = 0.0;
  };
  std::vector<ENTRY> e(n + 1);
  std::vector<double> F(n + 1, 0.0), D(n + 1, 0.0);
  F[0] = -1.0;
  std::vector<std::int32_t> heap;
  for (std::size_t i = 1; i <= n; ++i) {
    const std::int32_t s = sire[i], d = dam[i];
    D[i] = 0.5 - 0.25 * (F[static_cast<std::size_t>(s)] + F[static_cast<std::size_t>(d)]);
    e[i] = {s, d, D[i], 0.0};
    if (i > 1 && s == sire[i - 1] && d == dam[i - 1]) {
      F[i] = F[i - 1];
      continue;
    }
    if (s == 0 || d == 0) {
      F[i] = 0.0;
      continue;
    }
    double f = -1.0;
    e[i].L = 1.0;
    heap.assign(1, static_cast<std::int32_t>(i));
    while (!heap.empty()) {
      std::pop_heap(heap.begin(), heap.end());
      ENTRY& j = e[static_cast<std::size_t>(heap.back())];
      heap.pop_back();
      for (const std::int32_t p : {j.s, j.d})
        if (p > 0) {
          ENTRY& q = e[static_cast<std::size_t>(p)];
          if (q.L == 0.0) {
            heap.push_back(p);
            std::push_heap(heap.begin(), heap.end());
          }
          q.L += 0.5 * j.L;
        }
      f += j.L * j.L * j.D;
      j.L = 0.0;
    }
    F[i] = f;
  }
  // Henderson's rules: (row, column, value) with row >= column, counted into
  // rows, each row sorted by column and its repeats summed.
  std::vector<std::int64_t> count(n + 2, 0);
  for (std::size_t i = 1; i <= n; ++i) {
    const std::int32_t s = sire[i], d = dam[i];
    count[i] += 1 + (s > 0) + (d > 0);
    if (s > 0) ++count[static_cast<std::size_t>(s)];
    if (d > 0) ++count[static_cast<std::size_t>(d)];
    if (s > 0 && d > 0) ++count[static_cast<std::size_t>(std::max(s, d))];
  }
  std::vector<std::int64_t> fill(n + 2, 0);
  for (std::size_t i = 1; i <= n; ++i) fill[i + 1] = fill[i] + count[i];
  std::vector<std::pair<std::int32_t, double>> cells(static_cast<std::size_t>(fill[n + 1]));
  std::vector<std::int64_t> at_row(fill.begin(), fill.end());
  auto put = [&](std::int32_t a, std::int32_t b, double v) {
    cells[static_cast<std::size_t>(at_row[static_cast<std::size_t>(std::max(a, b))]++)] = {std::min(a, b), v};
  };
  r.logdet = 0.0;
  for (std::size_t i = 1; i <= n; ++i) {
    const std::int32_t s = sire[i], d = dam[i], k = static_cast<std::int32_t>(i);
    const double alpha = 1.0 / D[i];
    r.logdet += std::log(D[i]);
    put(k, k, alpha);
    if (s > 0) put(s, s, 0.25 * alpha), put(k, s, -0.5 * alpha);
    if (d > 0) put(d, d, 0.25 * alpha), put(k, d, -0.5 * alpha);
    if (s > 0 && d > 0) put(s, d, 0.25 * alpha);
  }
  r.start.assign(n + 1, 0);
  r.column.clear();
  r.value.clear();
  r.column.reserve(cells.size());
  r.value.reserve(cells.size());
  for (std::size_t i = 1; i <= n; ++i) {
    r.start[i - 1] = static_cast<std::int64_t>(r.column.size());
    const auto first = cells.begin() + fill[i], last = cells.begin() + fill[i + 1];
    std::sort(first, last, [](const auto& x, const auto& y) { return x.first < y.first; });
    for (auto c = first; c != last; ++c) {
      if (!r.column.empty() && static_cast<std::int64_t>(r.column.size()) > r.start[i - 1] &&
          r.column.back() == c->first) {
        r.value.back() += c->second;
      } else {
        r.column.push_back(c->first);
        r.value.push_back(c->second);
      }
    }
  }
  r.start[n] = static_cast<std::int64_t>(r.column.size());
  r.F = std::move(F);
}

// The plain program on a text pedigree file; CPU seconds, negative on failure.
double plain_from_file(const std::string& file, PLAIN_INVERSE& r) {
  release_free_memory();
  const double t0 = thread_seconds();
  std::ifstream in(file);
  if (!in) return -1.0;
  std::unordered_map<std::string, std::int32_t> code;
  code.reserve(1 << 21);
  std::vector<std::int32_t> sire(1, 0), dam(1, 0);
  auto code_of = [&](const std::string& t) -> std::int32_t {
    if (t == "0") return 0;
    const auto [it, added] = code.try_emplace(t, static_cast<std::int32_t>(sire.size()));
    if (added) {
      sire.push_back(0);
      dam.push_back(0);
    }
    return it->second;
  };
  std::string a, s, d;
  while (in >> a >> s >> d) {
    const std::int32_t k = code_of(a), ks = code_of(s), kd = code_of(d);
    sire[static_cast<std::size_t>(k)] = ks;
    dam[static_cast<std::size_t>(k)] = kd;
  }
  // Parents first, depth first: an entry numbered once both its parents are.
  const std::size_t n = sire.size() - 1;
  std::vector<std::int32_t> number(n + 1, 0), stack;
  std::int32_t next = 0;
  for (std::size_t c = 1; c <= n; ++c) {
    if (number[c] != 0) continue;
    stack.assign(1, static_cast<std::int32_t>(c));
    while (!stack.empty()) {
      const auto t = static_cast<std::size_t>(stack.back());
      const std::int32_t ps = sire[t], pd = dam[t];
      if (ps > 0 && number[static_cast<std::size_t>(ps)] == 0) {
        stack.push_back(ps);
      } else if (pd > 0 && number[static_cast<std::size_t>(pd)] == 0) {
        stack.push_back(pd);
      } else {
        number[t] = ++next;
        stack.pop_back();
      }
    }
  }
  std::vector<std::int32_t> ns(n + 1, 0), nd(n + 1, 0);
  for (std::size_t c = 1; c <= n; ++c) {
    ns[static_cast<std::size_t>(number[c])] = number[static_cast<std::size_t>(sire[c])];
    nd[static_cast<std::size_t>(number[c])] = number[static_cast<std::size_t>(dam[c])];
  }
  plain_inverse(ns, nd, r);
  const double t = thread_seconds() - t0;
  benchmark::DoNotOptimize(r.value.data());
  return t;
}

// The plain program on the coded pedigree of the work data.
double plain_from_codes(const PEDIGREE_WORK_DATA& coded, PLAIN_INVERSE& r) {
  const i8 n = coded.NAN_COUNT;
  release_free_memory();
  const double t0 = thread_seconds();
  std::vector<std::int32_t> sire(static_cast<std::size_t>(n + 1), 0), dam(static_cast<std::size_t>(n + 1), 0);
  for (i8 k = 1; k <= n; ++k) {
    sire[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(std::max<i8>(coded.ped(PED_SIRE, k), 0));
    dam[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(std::max<i8>(coded.ped(PED_DAM, k), 0));
  }
  plain_inverse(sire, dam, r);
  const double t = thread_seconds() - t0;
  benchmark::DoNotOptimize(r.value.data());
  return t;
}

// The engine on the coded pedigree: W7KAIG and the registration, as the
// driver does them; the entry kept for the check.
double engine_from_codes(const PEDIGREE_WORK_DATA& coded, AINV_MTX& entry, std::vector<wp>& inbreeding) {
  PEDIGREE_WORK_DATA w = coded;
  ERROR_HANDLER eh;
  release_free_memory();
  const double t0 = thread_seconds();
  L_METHOD_MEUWISSEN(eh, w, {.identifier_count = w.NAN_COUNT});
  if (!eh.terminate) {
    inbreeding.assign(static_cast<std::size_t>(w.NAN_COUNT), 0.0);
    W7KAIP(eh, entry, w.AINVLL, w.NAN_COUNT, w.FINB, inbreeding);
    entry.logdet = w.LOGDET;
  }
  const double t = thread_seconds() - t0;
  return eh.terminate || w.PEDSTAT != 0 ? -1.0 : t;
}

// CPU seconds of the pedigree driver on a file; negative when it fails.
double driver(const std::string& file, bool reduce, i8 identifier_mode = 1) {
  ERROR_HANDLER eh;
  AINV_MTXS registry;
  AMTXS_REGISTER_TO_AINV(registry, eh, 1);
  AMTXS_REGISTER_TO_AINV(registry, eh, 2);
  STRUCTURE_NAME_TABLE names;
  GTLINE_DATA reader;
  i8 counter = 2;
  i4 unit = -1;
  if (UNIT_OPEN_NEW(unit, {.file = file, .action = "read", .status = "old"}) != IOSTAT_OK) return -1.0;
  AIPEDM_ARGS a{.unit = unit, .reader_path = file, .reader = &reader, .reduce = reduce,
                .identifier_mode = identifier_mode, .known_matrix_count = &counter, .registry = &registry,
                .names = &names};
  release_free_memory();
  const double t0 = thread_seconds();
  AIPEDM(eh, a);
  const double t = thread_seconds() - t0;
  UNIT_CLOSE(unit);
  return eh.terminate ? -1.0 : t;
}

// The job's own entry on a file of text identifiers: the pedigree sort when
// the file is shuffled, then the driver; CPU seconds, negative on failure.
double engine_from_file(const std::string& file, bool shuffled) {
  if (!shuffled) return driver(file, false, 5);
  ERROR_HANDLER eh;
  release_free_memory();
  const double t0 = thread_seconds();
  std::string sorted;
  JSON_CORE json;
  AIPSRT(eh, json, nullptr, file, sorted, {});
  if (eh.terminate) return -1.0;
  const double sorting = thread_seconds() - t0;
  const double t = driver(sorted, false, 5);
  std::remove(sorted.c_str());
  return t < 0.0 ? t : sorting + t;
}

// The largest difference between the engine's inverse and the plain one
// relative to the element, in the same numbering; 1e300 when their patterns
// differ.
double largest_difference(const AINV_MTX& e, const std::vector<wp>& inbreeding, const PLAIN_INVERSE& r) {
  const std::size_t n = r.start.size() - 1;
  if (static_cast<std::size_t>(e.nrow) != n || static_cast<std::size_t>(e.nnz) != r.value.size()) return 1e300;
  const std::span<const i8> index = e.LAINV.span();
  const std::span<const wp> values = e.AINV.span();
  double worst = std::abs(e.logdet - r.logdet) / std::max(1.0, std::abs(r.logdet));
  for (std::size_t i = 0; i < n; ++i) {
    if (index[i] != r.start[i]) return 1e300;
    worst = std::max(worst, std::abs(inbreeding[i] - std::max(r.F[i + 1], 0.0)));
  }
  for (std::size_t c = 0; c < r.value.size(); ++c) {
    if (index[n + c] != r.column[c]) return 1e300;
    worst = std::max(worst, std::abs(values[c] - r.value[c]) / std::abs(r.value[c]));
  }
  return worst;
}

double median_of(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

void BM_PedigreeInverseFloor(benchmark::State& state) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("miv_pedigree_floor_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string sorted = write_pedigree(dir, 1000000, true);
  const std::string shuffled = (dir / "ped_1000000_names_shuffled.txt").string();
  {
    std::ifstream in(sorted);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::shuffle(lines.begin(), lines.end(), std::mt19937_64(192));
    std::ofstream out(shuffled);
    for (const std::string& line : lines) out << line << '\n';
  }
  PEDIGREE_WORK_DATA coded;
  if (set_up(sorted, true, coded) < 0.0) {
    std::filesystem::remove_all(dir);
    state.SkipWithError("the set-up failed");
    return;
  }
  std::vector<double> plain_core, engine_core, plain_sorted, engine_sorted, plain_shuffled, engine_shuffled;
  double difference = 0.0;
  for (auto _ : state)
    for (int r = 0; r < 3; ++r) {
      PLAIN_INVERSE p;
      AINV_MTX e;
      std::vector<wp> inbreeding;
      plain_core.push_back(plain_from_codes(coded, p));
      engine_core.push_back(engine_from_codes(coded, e, inbreeding));
      difference = std::max(difference, largest_difference(e, inbreeding, p));
      PLAIN_INVERSE q;
      plain_sorted.push_back(plain_from_file(sorted, q));
      engine_sorted.push_back(engine_from_file(sorted, false));
      PLAIN_INVERSE u;
      plain_shuffled.push_back(plain_from_file(shuffled, u));
      engine_shuffled.push_back(engine_from_file(shuffled, true));
    }
  std::filesystem::remove_all(dir);
  for (const auto* t : {&plain_core, &engine_core, &plain_sorted, &engine_sorted, &plain_shuffled, &engine_shuffled})
    if (*std::min_element(t->begin(), t->end()) < 0.0) {
      state.SkipWithError("a run failed");
      return;
    }
  if (difference > 1e-12) {
    state.SkipWithError("the engine's inverse differs from the plain one");
    return;
  }
  state.counters["plain_core_s"] = median_of(plain_core);
  state.counters["engine_core_s"] = median_of(engine_core);
  state.counters["core_vs_plain"] = median_of(engine_core) / median_of(plain_core);
  state.counters["plain_sorted_s"] = median_of(plain_sorted);
  state.counters["engine_sorted_s"] = median_of(engine_sorted);
  state.counters["sorted_vs_plain"] = median_of(engine_sorted) / median_of(plain_sorted);
  state.counters["plain_shuffled_s"] = median_of(plain_shuffled);
  state.counters["engine_shuffled_s"] = median_of(engine_shuffled);
  state.counters["shuffled_vs_plain"] = median_of(engine_shuffled) / median_of(plain_shuffled);
  state.counters["largest_difference"] = difference;
}
BENCHMARK(BM_PedigreeInverseFloor)->Unit(benchmark::kSecond)->Iterations(1);

// The default method on the 1,000,000-animal coded pedigree on one thread
// and on four, in turn, three runs each: wall seconds (the threads' work is
// not the calling thread's), medians, and "four_vs_one", four threads' time
// over one thread's (each generation's walks shared among the threads; on a
// busy machine the engine takes fewer threads and the ratio tends to 1).
double wall_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void BM_PedigreeInverseThreads(benchmark::State& state) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("miv_pedigree_threads_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  PEDIGREE_WORK_DATA coded;
  const bool read = set_up(write_pedigree(dir, 1000000, false), false, coded) >= 0.0;
  std::filesystem::remove_all(dir);
  if (!read) {
    state.SkipWithError("the set-up failed");
    return;
  }
  const int before = omp_get_max_threads();
  auto timed = [&](int threads) {
    omp_set_num_threads(threads);
    PEDIGREE_WORK_DATA w = coded;
    ERROR_HANDLER eh;
    release_free_memory();
    const double t0 = wall_seconds();
    L_METHOD_MEUWISSEN(eh, w, {.identifier_count = w.NAN_COUNT});
    const double t = wall_seconds() - t0;
    return eh.terminate || w.PEDSTAT != 0 ? -1.0 : t;
  };
  std::vector<double> one, four;
  for (auto _ : state)
    for (int r = 0; r < 3; ++r) {
      one.push_back(timed(1));
      four.push_back(timed(4));
    }
  omp_set_num_threads(before);
  if (*std::min_element(one.begin(), one.end()) < 0.0 || *std::min_element(four.begin(), four.end()) < 0.0) {
    state.SkipWithError("the method failed");
    return;
  }
  state.counters["one_thread_s"] = median_of(one);
  state.counters["four_threads_s"] = median_of(four);
  state.counters["four_vs_one"] = median_of(four) / median_of(one);
}
BENCHMARK(BM_PedigreeInverseThreads)->Unit(benchmark::kSecond)->Iterations(1);

// The work the direct method's definition asks for on a coded pedigree: the
// descendants of every entry, each counted once per entry it descends from
// (one column of A's factor per entry, non-zero on the entry's descendants).
// Counted here by a plain search over the progeny of each entry.
double descendant_visits(const PEDIGREE_WORK_DATA& w) {
  const auto n = static_cast<std::size_t>(w.NAN_COUNT);
  const std::span<const i8> ped = w.PED.span();
  std::vector<std::size_t> start(n + 2, 0), progeny;
  auto parents = [&](std::size_t k, auto&& each) {
    const i8 s = ped[3 * (k - 1) + 1], d = ped[3 * (k - 1) + 2];
    if (s > 0) each(static_cast<std::size_t>(s));
    if (d > 0 && d != s) each(static_cast<std::size_t>(d));
  };
  for (std::size_t k = 1; k <= n; ++k) parents(k, [&](std::size_t p) { ++start[p + 1]; });
  for (std::size_t k = 1; k <= n + 1; ++k) start[k] += start[k - 1];
  progeny.resize(start[n + 1]);
  std::vector<std::size_t> fill(start.begin(), start.end() - 1);
  for (std::size_t k = 1; k <= n; ++k) parents(k, [&](std::size_t p) { progeny[fill[p]++] = k; });
  std::vector<std::size_t> seen(n + 1, 0), stack;
  double visits = 0.0;
  for (std::size_t i = 1; i <= n; ++i) {
    stack.assign(1, i);
    while (!stack.empty()) {
      const std::size_t k = stack.back();
      stack.pop_back();
      for (std::size_t c = start[k]; c < start[k + 1]; ++c)
        if (seen[progeny[c]] != i) {
          seen[progeny[c]] = i;
          visits += 1.0;
          stack.push_back(progeny[c]);
        }
    }
  }
  return visits;
}

// The direct method at 10,000, 100,000 and 1,000,000 animals, each size the
// median of three runs taken in turn with the others; "vs_10k" and "vs_100k"
// the ratios of the next size up (a cost linear in the animals gives about
// 10).  "visits_..." the descendants the method passes at each size
// (descendant_visits) and "ns_per_visit_..." the median time over them: the
// work itself grows a little faster than the animals on these pedigrees (the
// larger ones reach further before their generations fill), so the time per
// visit is the fair measure of how the cost grows; "per_visit_vs_100k" its
// ratio from 100,000 to 1,000,000 (1 for a cost in proportion to the work).
void BM_PedigreeDirectInverse(benchmark::State& state) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("miv_pedigree_direct_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  PEDIGREE_WORK_DATA p[3];
  const std::size_t sizes[3] = {10000, 100000, 1000000};
  bool read = true;
  for (int k = 0; k < 3; ++k) read = read && set_up(write_pedigree(dir, sizes[k], false), false, p[k]) >= 0.0;
  std::filesystem::remove_all(dir);
  if (!read) {
    state.SkipWithError("the set-up failed");
    return;
  }
  std::vector<double> t[3];
  for (auto _ : state)
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) t[k].push_back(form_inverse(p[k], METHOD::direct));
  double median[3];
  for (int k = 0; k < 3; ++k) {
    std::sort(t[k].begin(), t[k].end());
    if (t[k].front() <= 0.0) {
      state.SkipWithError("the direct method failed");
      return;
    }
    median[k] = t[k][t[k].size() / 2];
  }
  state.counters["direct_s_10k"] = median[0];
  state.counters["direct_s_100k"] = median[1];
  state.counters["direct_s_1M"] = median[2];
  state.counters["direct_vs_10k"] = median[1] / median[0];
  state.counters["direct_vs_100k"] = median[2] / median[1];
  const char* const size_name[3] = {"10k", "100k", "1M"};
  double per_visit[3];
  for (int k = 0; k < 3; ++k) {
    const double visits = descendant_visits(p[k]);
    per_visit[k] = median[k] / visits * 1e9;
    state.counters[std::string("direct_visits_") + size_name[k]] = visits;
    state.counters[std::string("direct_ns_per_visit_") + size_name[k]] = per_visit[k];
  }
  state.counters["direct_per_visit_vs_100k"] = per_visit[2] / per_visit[1];
}
BENCHMARK(BM_PedigreeDirectInverse)->Unit(benchmark::kSecond)->Iterations(1);

void BM_PedigreeDriver(benchmark::State& state) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("miv_pedigree_driver_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string small = write_pedigree(dir, 100000, false), large = write_pedigree(dir, 1000000, false),
                    plain_10k = write_pedigree(dir, 10000, false);
  miv_bench::WINDOW_TIMES t;
  double t_plain_10k = 0.0;
  for (auto _ : state) {
    t_plain_10k = best_time([&] { return driver(plain_10k, false); }, 3);
    t = window_times([&] { return driver(small, false); }, [&] { return driver(large, false); }, 10, 3);
  }
  std::filesystem::remove_all(dir);
  if (t.small <= 0.0 || t_plain_10k <= 0.0) {
    state.SkipWithError("the driver failed");
    return;
  }
  state.counters["driver_s_100k"] = t.small;
  state.counters["driver_s_100k_fastest"] = t.small_fastest;
  state.counters["driver_s_1M"] = t.large;
  state.counters["driver_vs_100k"] = t.large / t.small;
  state.counters["driver_s_10k"] = t_plain_10k;
}
BENCHMARK(BM_PedigreeDriver)->Unit(benchmark::kSecond)->Iterations(1);

// The driver with every tenth line marked "!RETAIN", at 10,000 and 20,000
// animals: "reduce_vs_10k" shows how the reduction grows with the pedigree
// (the reduced inverse itself has up to the square of the animals kept).
// Unlike the ratios above, its two sizes are not timed over windows of like
// length: the 20,000-animal case, about two minutes, runs once, the
// 10,000-animal case best of two.
void BM_PedigreeReduce(benchmark::State& state) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("miv_pedigree_reduce_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string marked_10k = write_pedigree(dir, 10000, false, true),
                    marked_20k = write_pedigree(dir, 20000, false, true);
  double t_10k = 0.0, t_20k = 0.0;
  for (auto _ : state) {
    t_10k = best_time([&] { return driver(marked_10k, true); }, 2);
    t_20k = best_time([&] { return driver(marked_20k, true); }, 1);
  }
  std::filesystem::remove_all(dir);
  if (t_10k <= 0.0 || t_20k <= 0.0) {
    state.SkipWithError("the reduction failed");
    return;
  }
  state.counters["reduce10_s_10k"] = t_10k;
  state.counters["reduce10_s_20k"] = t_20k;
  state.counters["reduce_vs_10k"] = t_20k / t_10k;
}
BENCHMARK(BM_PedigreeReduce)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
