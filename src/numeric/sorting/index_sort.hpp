// Index sorts: fill an index vector that orders a list of keys without moving
// the keys, so that key(idx(1)) <= key(idx(2)) <= ... <= key(idx(n)).
//
// A median-of-three quicksort splits the index until every range holds fewer
// than 10 entries; one straight insertion pass over the whole index finishes
// it.  The smaller range is always handled first and only the larger one is
// kept for later, so the pending ranges never exceed log2(n / 10).  Equal
// keys keep their input order for n < 10; for larger n their order is the one
// these steps give.  Nothing is allocated; each call keeps its own pending
// ranges, so calls may run side by side.
//
// MYQUICKSORT is the quicksort of the pedigree set-up: it orders an index of
// records that the caller has filled, finishing ranges of up to 7 entries by
// insertion, and keeps its pending ranges on a stack that grows.
#pragma once

#include <span>
#include <string>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Keys and index are 1-based in meaning: idx holds the numbers 1 ... n of the
// keys.  n <= 0 leaves idx untouched.
void INDEX_SORT_INTEGER(i8 n, std::span<const i8> key, std::span<i8> idx);

// Real keys, ascending (the index sort of the relationship-matrix
// log-determinants).
void INDEX_SORT_REAL_2(i8 n, std::span<const wp> key, std::span<i8> idx);

// Texts of one fixed length L compared as such: the first L characters of
// each key, byte by byte, shorter keys padded with blanks (case-sensitive).
// The whole key takes part in every comparison, whatever its length.
void INDEX_SORT_TEXT(i8 n, std::span<const std::string> key, std::span<i8> idx, i8 L);

// The columns of a real table ordered by row k: the key of item i is
// A(k, i), element (k - 1) + (i - 1) * lda of A (columns of lda values).
// idx(1 ... n) is filled with 1 ... n and then ordered.  A key that is not a
// number stops the scans as any other key would; idx stays a permutation and
// only keys of columns 1 ... n are read, but the order is then not defined.
void INDEX_SORT_REAL_COLUMN(i8 n, i8 k, i8 lda, std::span<const wp> A, std::span<i8> idx);

// Orders idx(1 ... n), a permutation of record numbers that the caller fills,
// by the first member of each record's pair of keys: record r's pair is
// keys(2r - 1), keys(2r), so that key(idx(1)) <= ... <= key(idx(n)).  Ranges
// of up to 7 entries are finished by straight insertion (ties keep their
// order there); longer ones are split at the median of three, the larger
// part waiting on a stack of 500 entries that grows as needed.  When the
// stack cannot be had the allocation failure is recorded (size 500) and idx
// is left untouched; when it cannot grow, the sort stops with idx partly
// ordered.  Both terminate.
void MYQUICKSORT(ERROR_HANDLER& eh, std::span<const i8> keys, std::span<i8> idx, i8 n);

}  // namespace miv
