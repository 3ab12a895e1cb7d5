// Bookkeeping and matrix steps of the regression screen, which fits many
// subsets of candidate terms from one packed symmetric cross-product matrix
// (lower triangle row by row).  Terms 1 .. f are always in; the candidates
// are f+1 .. n.
// Holds SCREEN_SUBSET_INDEX, SCREEN_SWAP_TERMS, SMIREV, SMIFWD.
#pragma once

#include <span>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Advances the current subset by one step of the reflected Gray code over
// the candidates, restricted to sizes minimum .. maximum (fixed terms
// counted).  C (counters), P (periods) and M (membership: M(i) = i when term
// i is in, else 0) hold n values each, term i at index i - 1; the caller
// keeps them, with size, minimum and direction, between calls.
//
// First call: size at most f and added = the starting size s0; the subset
// {1 .. s0} is set up (minimum := s0, the direction sign from the parity of
// maximum - f) and the first step is made.  Every call reports the term that
// left (dropped, 0 if none), the one that entered (added, 0 if none) and the
// new size; M is the new subset.  The end: size -1 (no further subset,
// nothing changed; added then holds the size the last trial reached) or 0
// (this call made the last step; its subset is valid).  Without candidates
// (f >= n), or when the starting subset is the last of the code (its one
// candidate in), the first call ends the walk at once with -1.
void SCREEN_SUBSET_INDEX(i8& dropped, i8& added, i8& direction, i8& size, i8 maximum, i8 f, i8 n, std::span<i8> C,
                         std::span<i8> P, std::span<i8> M, i8& minimum);

// Status values of SCREEN_SWAP_TERMS.
inline constexpr i8 SCREEN_SWAP_DONE = 0;
inline constexpr i8 SCREEN_SWAP_NO_TERM = 1;          // i = 0
inline constexpr i8 SCREEN_SWAP_BAD_TARGET = 2;       // j < 0, or j = 0 with i > 0
inline constexpr i8 SCREEN_SWAP_NEGATIVE_SIZE = 3;    // a term size below 0 up to the farther term
inline constexpr i8 SCREEN_SWAP_BEYOND_ORDER = 4;     // the blocks reach past the matrix order
inline constexpr i8 SCREEN_SWAP_SAME_END = 5;         // both blocks end at the same position

// Each term is a block of consecutive rows and columns of the packed matrix
// a (order `order`), their sizes in `sizes` (term t at index t - 1).
// i > 0, j > 0: blocks i and j exchange places (the blocks between keep
// their order); i < 0: block -i moves to just after block j (j = 0: to the
// front).  Done by exchanges of one row and column pair at a time.  i = j,
// j = -i and j = -i - 1 have nothing to do (status 0); statuses 1-5 move
// nothing.
void SCREEN_SWAP_TERMS(std::span<wp> a, i8 i, i8 j, std::span<const i8> sizes, i8 order, i8& status);

// Absorbs the leading k rows and columns of the packed matrix a (order n):
// the leading block becomes its inverse (W7KSMI, log-determinant in logdet,
// count := 0 and then the number of singular pivots), and the trailing block
// D - B' A^-1 B.  A failed allocation (value k, then (n - k) k) or a failed
// inversion skips the remaining steps.
void SMIREV(ERROR_HANDLER& eh, std::span<wp> a, wp& logdet, i8& count, i8 k, i8 n);

// Borders the inverse held in the trailing block by the leading k rows and
// columns: with D the inverse of the trailing block of a matrix whose other
// blocks are A and B, a becomes the inverse of that whole matrix.  A failed
// allocation (value k (n - k + 1), then k) or a failed inversion skips the
// remaining steps.
void SMIFWD(ERROR_HANDLER& eh, std::span<wp> a, wp& logdet, i8& count, i8 k, i8 n);

}  // namespace miv
