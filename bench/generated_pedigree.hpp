// A generated pedigree for the pedigree benchmarks: six equal generations,
// generation 0 base, each later dam drawn from the previous generation's
// females and each sire from 100 of its males.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "core/base/kinds.hpp"

namespace miv_bench {

// The coded pedigree of n identities (n divisible by 6): own code, sire, dam
// per identity.
inline std::vector<miv::i8> generated_pedigree(miv::i8 n, std::uint64_t seed) {
  using miv::i8;
  std::mt19937_64 rng(seed);
  const i8 per = n / 6;
  std::vector<i8> ped;
  ped.reserve(static_cast<std::size_t>(3 * n));
  for (i8 g = 0; g < 6; ++g)
    for (i8 i = 1; i <= per; ++i) {
      ped.push_back(g * per + i);
      if (g == 0) {
        ped.push_back(0);
        ped.push_back(0);
        continue;
      }
      // In each generation the odd positions are males, the even ones females.
      const i8 first = (g - 1) * per;
      ped.push_back(first + 1 + 2 * static_cast<i8>(rng() % 100));
      ped.push_back(first + 2 + 2 * static_cast<i8>(rng() % static_cast<std::uint64_t>(per / 2)));
    }
  return ped;
}

}  // namespace miv_bench
