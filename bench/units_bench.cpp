// Throughput of the unit registry: text lines written and read back, and
// framed unformatted records of a vector of reals.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/fileio/units.hpp"

namespace {

// The process id keeps two runs at the same time off each other's files, and the leaf separates
// the benchmarks within one run: "lines" in process 4711 gives mivern_bench_lines_4711.
std::string bench_file(const char* leaf) {
  return (std::filesystem::temp_directory_path() / (std::string("mivern_bench_") + leaf + "_" +
                                                    std::to_string(::getpid())))
      .string();
}

void BM_WriteAndReadLines(benchmark::State& state) {
  const std::string f = bench_file("lines");
  const std::string line(static_cast<std::size_t>(state.range(0)), 'x');
  constexpr int kLines = 10000;
  std::string in;
  for (auto _ : state) {
    // Opening and deleting the file are inside the timed loop, but their cost is spread over 10000
    // lines written and read.
    miv::UNIT_OPEN(81, {.file = f, .status = "replace"});
    for (int i = 0; i < kLines; ++i) miv::UNIT_WRITE(81, line);
    // After the writes the unit stands at the end of the file; without the rewind the read loop
    // would find no lines.
    miv::UNIT_REWIND(81);
    while (miv::UNIT_READ_LINE(81, in) == miv::IOSTAT_OK) benchmark::DoNotOptimize(in.data());
    miv::UNIT_CLOSE(81, "delete");
  }
  // The factor 2 counts writing and reading, and the + 1 the line end: for length 16 that is 10000
  // * 2 * 17 = 340000 bytes per iteration.
  state.SetBytesProcessed(state.iterations() * kLines * 2 * (state.range(0) + 1));
}
BENCHMARK(BM_WriteAndReadLines)->Arg(16)->Arg(200);

void BM_WriteAndReadRecords(benchmark::State& state) {
  const std::string f = bench_file("records");
  const std::vector<double> v(static_cast<std::size_t>(state.range(0)), 1.5);
  std::vector<double> back(v.size());
  constexpr int kRecords = 1000;
  for (auto _ : state) {
    miv::UNIT_OPEN(82, {.file = f, .form = "unformatted", .status = "replace"});
    for (int i = 0; i < kRecords; ++i) miv::UNIT_WRITE_RECORD(82, v.data(), v.size() * sizeof(double));
    miv::UNIT_REWIND(82);
    for (int i = 0; i < kRecords; ++i) miv::UNIT_READ_RECORD(82, back.data(), back.size() * sizeof(double));
    miv::UNIT_CLOSE(82, "delete");
  }
  // Counts the payload only, not the framing: 8 reals give 1000 * 2 * 8 * 8 = 128000 bytes per
  // iteration.
  state.SetBytesProcessed(state.iterations() * kRecords * 2 * state.range(0) * 8);
}
BENCHMARK(BM_WriteAndReadRecords)->Arg(8)->Arg(4096);

// The record store's pattern: fixed slots written once, then read in order
// again and again.
void BM_DirectSlotsReadInOrder(benchmark::State& state) {
  const std::string f = bench_file("direct");
  constexpr int kSlots = 10000;
  const std::vector<double> rec(8, 2.0);
  std::vector<double> back(8);
  // The record length of 64 bytes is the 8 doubles of rec and back; change them together. The file
  // is opened and filled before the loop, so only the reads are timed.
  miv::UNIT_OPEN(83, {.file = f, .access = "direct", .status = "replace", .recl = 64});
  for (int k = 1; k <= kSlots; ++k) miv::UNIT_WRITE_DIRECT(83, k, rec.data(), 64);
  for (auto _ : state) {
    for (int k = 1; k <= kSlots; ++k) miv::UNIT_READ_DIRECT(83, k, back.data(), 64);
    benchmark::DoNotOptimize(back.data());
  }
  miv::UNIT_CLOSE(83, "delete");
  state.SetItemsProcessed(state.iterations() * kSlots);
}
BENCHMARK(BM_DirectSlotsReadInOrder);

}  // namespace

BENCHMARK_MAIN();
