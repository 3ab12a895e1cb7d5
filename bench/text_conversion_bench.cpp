// Speed of the value-to-text and text-to-number conversions that every
// message, listing line and table cell goes through.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/text/edit_format.hpp"
#include "core/text/free_format.hpp"
#include "core/text/text_to_number.hpp"
#include "core/text/value_to_text.hpp"

namespace {

using namespace miv;

// The fixed seed gives every run of one build the same 4096 integers, so timings can be compared
// between runs.
std::vector<i8> integers() {
  std::mt19937_64 g(1);
  std::vector<i8> v(4096);
  // The shift of 0 to 59 bits spreads the lengths of the numbers: a shift of 59 leaves at most 5
  // bits, so a magnitude up to 31, while a shift of 0 keeps all 64 bits.
  for (i8& x : v) x = static_cast<i8>(g() >> (g() % 60)) * ((g() & 1) ? 1 : -1);
  return v;
}

std::vector<wp> reals() {
  std::mt19937_64 g(2);
  std::uniform_real_distribution<wp> mantissa(-10.0, 10.0);
  std::uniform_int_distribution<int> exponent(-12, 12);
  std::vector<wp> v(4096);
  for (std::size_t k = 0; k < v.size(); ++k) {
    // A mantissa of 2.5 with exponent -3 gives 0.0025. Magnitudes reach about 1e13. In the quarter
    // that is rounded next, an exponent of -2 or below ends as zero.
    v[k] = mantissa(g) * std::pow(10.0, exponent(g));
    if (k % 4 == 0) v[k] = std::round(v[k]);  // whole numbers take the compact shortcut
  }
  return v;
}

void BM_INTEGER_I8B_TO_STRING(benchmark::State& state) {
  const auto v = integers();
  std::size_t k = 0;
  // The mask 4095 wraps the index (k = 4096 reads element 0 again) and works only because the
  // vector holds 4096 values, a power of two. The other loops here rely on the same size.
  for (auto _ : state) benchmark::DoNotOptimize(INTEGER_I8B_TO_STRING(v[k++ & 4095]));
}
BENCHMARK(BM_INTEGER_I8B_TO_STRING);

void BM_INTEGER_I8B_TO_STRING_WIDTH(benchmark::State& state) {
  const auto v = integers();
  std::size_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(INTEGER_I8B_TO_STRING(v[k++ & 4095], 12));
}
BENCHMARK(BM_INTEGER_I8B_TO_STRING_WIDTH);

void BM_REAL_WP_TO_STRING_DEFAULT(benchmark::State& state) {
  const auto v = reals();
  std::size_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(REAL_WP_TO_STRING(v[k++ & 4095]));
}
BENCHMARK(BM_REAL_WP_TO_STRING_DEFAULT);

void BM_REAL_WP_TO_STRING_COMPACT(benchmark::State& state) {
  const auto v = reals();
  std::size_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(REAL_WP_TO_STRING(v[k++ & 4095], std::nullopt, true));
}
BENCHMARK(BM_REAL_WP_TO_STRING_COMPACT);

void BM_REAL_WP_TO_STRING_FMT(benchmark::State& state) {
  const auto v = reals();
  std::size_t k = 0;
  // The format goes in as text on each call, so whatever the call does to interpret it is timed,
  // unlike in the row benchmark below.
  for (auto _ : state) benchmark::DoNotOptimize(REAL_WP_TO_STRING(v[k++ & 4095], "g14.6"));
}
BENCHMARK(BM_REAL_WP_TO_STRING_FMT);

void BM_EDIT_FORMAT_ROW(benchmark::State& state) {
  // Built once before the loop, so constructing the format is not part of the time.
  const EDIT_FORMAT f("(I4,1X,A15,3I8,G12.4,F10.4)");
  const auto v = reals();
  std::size_t k = 0;
  for (auto _ : state) {
    const wp x = v[k++ & 4095];
    // The seven values match the seven data fields in order (1X takes none). Since x can reach
    // about 1e13, values too wide for F10.4 are part of the mix.
    benchmark::DoNotOptimize(f.write_text({i4(7), std::string_view("term"), i4(1), i4(22), i4(333), x, x}));
  }
}
BENCHMARK(BM_EDIT_FORMAT_ROW);

void BM_FREE_FORMAT_LINE(benchmark::State& state) {
  const auto v = reals();
  std::size_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(free_format_line({std::string_view("x ="), v[k++ & 4095], i8(5)}));
}
BENCHMARK(BM_FREE_FORMAT_LINE);

void BM_STRING_TO_INTEGER_I8B(benchmark::State& state) {
  std::vector<std::string> texts;
  // Building the texts ahead of the loop keeps the writer's cost out of the reader's time.
  for (i8 x : integers()) texts.push_back(INTEGER_I8B_TO_STRING(x));
  std::size_t k = 0;
  i8 value = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(STRING_TO_INTEGER_I8B(texts[k++ & 4095], value));
    // The number comes back through the reference argument, so it has to be kept alive as well as
    // the returned result.
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_STRING_TO_INTEGER_I8B);

void BM_STRING_TO_REAL_WP(benchmark::State& state) {
  std::vector<std::string> texts;
  for (wp x : reals()) texts.push_back(REAL_WP_TO_STRING(x));
  std::size_t k = 0;
  wp value = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(STRING_TO_REAL_WP(texts[k++ & 4095], value));
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_STRING_TO_REAL_WP);

}  // namespace

BENCHMARK_MAIN();
