// The marker store: markers or regressors of one marker file with the values
// that scale them.  The marker reader fills it; the rest of the engine reads
// values through MDT_GET_VALUE and MDT_GET_ROW.  Codes are bit-packed into the
// low 32 bits of 64-bit words (2, 8 or 16 bits a value); a store that holds
// 32-bit values keeps one single-precision real in the low 32 bits of each
// word, sign-extended to 64 bits.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"

namespace miv {

// Length of a marker label kept from an alphanumeric label line.
inline constexpr i8 MARKER_LABEL_LENGTH = 19;

struct MARKER_DATA {
  // The code array: word codes(k, i), one column per genotype i; marker j of
  // genotype i in word ceiling(j / per_word) at bit (j mod per_word) * smode.
  fmatrix<i8> codes;
  fvector<wp> effects;    // marker effects of an earlier fit (.mef file)
  fvector<wp> weights;    // Fast Bayes weight of each marker
  fvector<wp> centres;    // centring value of each marker
  fvector<wp> het;        // 2p(1-p) of each marker; 1 for real regressors
  fvector<i8> marker_numbers;  // numbers of a numeric label line, else 1 ... markers
  // Before reading: the most genotype records to read; after: the number read
  // (the extent of the second index of `codes`).
  i8 ids = 0;
  i8 markers = 0;      // number of markers (regressors)
  i8 label_kind = 0;   // 1: numeric labels or none; 4: alphanumeric labels
  // Fast Bayes method: 0 none, 3 Fast Bayes, 4 or more with the weights of
  // an earlier fit; a negative value means none.  The handler of the job's
  // marker files sets it to -1 before any file is read.
  i8 method = 0;
  i8 mdfoffset = 0;    // offset subtracted from chidf in the weights
  // Number of code levels; the code equal to it marks a missing value (not
  // used with 32-bit values).
  i8 levels = 0;
  i8 smode = 0;        // bits per stored value: 2, 8, 16 or 32
  i8 dom = 0;          // dominance-form flag
  i8 centre = 0;       // centring point in hundredths
  i8 epi = 0;          // epistatic-form flag
  i8 per_word = 0;     // values per word: 16, 4, 2 or 1
  i8 semidefinite = 0; // 1: the matrix formed from the markers may be singular
  i8 fbboffset = 0;    // Fast Bayes B offset
  i8 term_index = 0;   // working value of the genomic-effects step
  i8 fbb = 0;          // Fast Bayes B parameter
  i8 fbb_state = 0;    // working value of the genomic-effects step
  i8 rtmethod = 0;     // 2 or 3: weights not divided by the scaling factor
  i8 save = 0;         // positive: write the inverse of the matrix formed
  i8 pev = 0;          // positive: error variances of the marker effects
  i8 grm_work = 0;     // working value of the relationship-matrix step
  wp gscale = 0.0;     // user scaling factor of the relationship matrix
  wp base_weight_dp = 0.0;  // base_weight in double precision times (1 + 1e-7)
  sp base_weight = 0.0F;    // base weight of every marker
  sp step = 0.0F;      // distance between code levels: code k stands for k * step
  std::string snpname; // heading of the marker column in genomic reports
  std::string gidname; // factor whose class names are the genotype identifiers
  wp chidf = 0.0;      // degrees of freedom of the Fast Bayes prior
  wp sum_het = 0.0;    // sum over markers of 2p(1-p)
  wp sum_het2 = 0.0;   // sum over markers of (2p(1-p))^2
  fixed_text_vector marker_labels{MARKER_LABEL_LENGTH};  // alphanumeric labels
  // The identifier of each genotype record, in the order of `codes`; empty
  // for a file without identifiers.
  std::vector<std::string> genotype_ids;
};

// Back to the state before any file is read: arrays unset, numbers 0,
// markers 0 and method -1.
inline void MDT_RESET(MARKER_DATA& md) {
  md = MARKER_DATA{};
  md.markers = 0;
  md.method = -1;
}

// smode, levels, per_word and step from the storage option: 2 -> 2 bits
// (3 levels); 4 or 17 and more -> 32-bit reals (levels and step unset);
// 9 to 16 -> 16 bits (65001 levels); anything else -> 8 bits (201 levels).
// step = 2 / (levels - 1) formed in double precision, kept in single.
inline void MDT_SET_STORAGE_MODE(MARKER_DATA& md, i8 smode_given) {
  if (smode_given == 2) {
    md.smode = 2;
    md.levels = 3;
  } else if (smode_given == 4 || smode_given >= 17) {
    md.smode = 32;
    md.per_word = 1;
    return;
  } else if (smode_given >= 9 && smode_given <= 16) {
    md.smode = 16;
    md.levels = 65001;
  } else {
    md.smode = 8;
    md.levels = 201;
  }
  md.per_word = 32 / md.smode;
  md.step = static_cast<sp>(2.0 / static_cast<wp>(md.levels - 1));
}

// Word and bit offset of marker j: word ceiling(j / per_word), bit
// (j mod per_word) * smode.
inline i8 MDT_WORD_OF(const MARKER_DATA& md, i8 j) noexcept { return (j + md.per_word - 1) / md.per_word; }
inline i8 MDT_SHIFT_OF(const MARKER_DATA& md, i8 j) noexcept { return (j % md.per_word) * md.smode; }

// The packed code of marker j of genotype i (smode below 32).
inline i8 MDT_GET_CODE(const MARKER_DATA& md, i8 j, i8 i) noexcept {
  const auto word = static_cast<std::uint64_t>(md.codes(MDT_WORD_OF(md, j), i));
  const std::uint64_t mask = (std::uint64_t{1} << md.smode) - 1;
  return static_cast<i8>((word >> MDT_SHIFT_OF(md, j)) & mask);
}

// Writes the code of marker j of genotype i (smode below 32), keeping the
// word's other bits; a code wider than smode bits is cut to them.
inline void MDT_PUT_CODE(MARKER_DATA& md, i8 j, i8 i, i8 code) noexcept {
  i8& word = md.codes(MDT_WORD_OF(md, j), i);
  const i8 shift = MDT_SHIFT_OF(md, j);
  const std::uint64_t mask = ((std::uint64_t{1} << md.smode) - 1) << shift;
  const std::uint64_t bits = (static_cast<std::uint64_t>(code) << shift) & mask;
  word = static_cast<i8>((static_cast<std::uint64_t>(word) & ~mask) | bits);
}

// The word of a single-precision value: its 32-bit pattern sign-extended.
inline i8 MDT_WORD_OF_VALUE(sp value) noexcept {
  return static_cast<i8>(static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(value)));
}

// The single-precision value held in word (i, j), as an 8-byte real.  No
// bounds check: the caller keeps i and j within the array.
inline wp MDT_GET_VALUE(const MARKER_DATA& md, i8 i, i8 j) noexcept {
  const auto bits = static_cast<std::uint32_t>(static_cast<std::uint64_t>(md.codes(i, j)));
  return static_cast<wp>(std::bit_cast<float>(bits));
}

// values[j - 1] = MDT_GET_VALUE(i, j) for j = 1 to the number of columns;
// nothing when there are none.  The caller gives room for every column; a
// shorter array is filled as far as it goes.
inline void MDT_GET_ROW(const MARKER_DATA& md, i8 i, std::span<wp> values) noexcept {
  const i8 n = std::min(md.ids, static_cast<i8>(values.size()));
  for (i8 j = 1; j <= n; ++j) values[static_cast<std::size_t>(j - 1)] = MDT_GET_VALUE(md, i, j);
}

}  // namespace miv
