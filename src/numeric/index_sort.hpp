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
#pragma once

#include <span>
#include <string>

#include "core/base/kinds.hpp"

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

}  // namespace miv
