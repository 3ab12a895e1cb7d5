// The record store: the data records of one job, each a vector of 8-byte reals,
// written and read back by record number.  Records are kept in memory (one
// record is one contiguous column of `data`) or, when a job asks for it, in an
// unnamed scratch file in the system's temporary folder.
//
// Typical life in a job:
//   DST_INITIALISE(store, eh);                       // memory, no records
//   DST_OPEN_SCRATCH(store, eh, width);              // only when records go to a file
//   DST_WRITE_ROW(store, eh, values, 1, width); ...  // records 1, 2, 3, ...
//   DST_SHRINK(store, eh);
//   DST_READ_ROW(store, eh, levels, buf, r, ...);    // passes from record 1 upward
//   DST_CLOSE(store, true);
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// A read-only view of a caller's matrix of 8-byte integers, stored column by
// column; positions are 1-based.
struct DST_TABLE {
  const i8* values = nullptr;
  i8 rows = 0;
  i8 cols = 0;

  i8 at(i8 row, i8 col) const noexcept {
    return values[static_cast<std::size_t>((col - 1) * rows + (row - 1))];
  }
};

// The view of an engine matrix whose rows and columns are numbered from 1.
inline DST_TABLE DST_TABLE_OF(const fmatrix<i8>& m) noexcept {
  return m.allocated() ? DST_TABLE{m.data(), m.rows(), m.columns()} : DST_TABLE{};
}

// State of the scratch file behind `unit`.  The file is private to the store:
// record k lies in slot k of `slot_values` 8-byte reals.  Writes are gathered
// into one block and reads are served from one block, so that the sequential
// passes of a job cost one system call per block instead of one per record.
struct DST_SCRATCH {
  i8 slot_values = 0;       // values per record slot
  i8 block_records = 0;     // records per block of the buffers below
  std::string name;         // what the messages call the file
  std::vector<wp> wbuf;     // records not yet written to the file
  i8 wfirst = 0;            // record number of the first one in wbuf
  i8 wcount = 0;            // records held in wbuf
  i8 last_written = 0;      // highest record number given to DST_WRITE_ROW
  std::vector<wp> rbuf;     // a block of records read from the file
  i8 rfirst = 0;            // record number of the first one in rbuf
  i8 rcount = 0;            // records held in rbuf
};

struct DATA_STORE {
  // Records held in memory: data(p, r) is value p of record r; one record is
  // one contiguous column.  Unallocated while nothing is held.
  fmatrix<wp> data;
  // Handle of the open scratch file; -1 when none is open.
  i4 unit = -1;
  // Highest record number and largest count written into memory.
  i8 number_of_records = 0;
  i8 record_width = 0;
  // True: records are kept in `data`; false: they go to the scratch file.
  bool in_core = true;
  DST_SCRATCH scratch;

  DATA_STORE() = default;
  // The store owns its scratch file: it is closed (and so deleted) when the
  // store goes away, and a store can be moved but not copied.
  ~DATA_STORE();
  DATA_STORE(const DATA_STORE&) = delete;
  DATA_STORE& operator=(const DATA_STORE&) = delete;
  DATA_STORE(DATA_STORE&& other) noexcept;
  DATA_STORE& operator=(DATA_STORE&& other) noexcept;
};

// Starts the store for a job.  in_core defaults to true.  With both sizes and
// in_core, the in-memory array is taken at once at width by records values.
// An open scratch file is closed first.
void DST_INITIALISE(DATA_STORE& st, ERROR_HANDLER& eh, std::optional<i8> number_of_records = std::nullopt,
                    std::optional<i8> record_width = std::nullopt, std::optional<bool> in_core = std::nullopt);

// Moves the store to its scratch file: an unnamed temporary file (mode 0600) in
// `folder`, by default the system's temporary folder, with a slot of
// `record_width` values per record.  When the file cannot be made, records
// "error opening the scratch data file" (code ehc_io_error) and leaves the
// store in memory with unit -1.
void DST_OPEN_SCRATCH(DATA_STORE& st, ERROR_HANDLER& eh, i8 record_width,
                      std::optional<std::string> folder = std::nullopt);

// Stores values 1 to count as record `rec` (1 or more).
void DST_WRITE_ROW(DATA_STORE& st, ERROR_HANDLER& eh, std::span<const wp> values, i8 rec, i8 count);

namespace dst_detail {
// The paths of DST_READ_ROW beyond a plain copy from memory.
void read_row(DATA_STORE& st, ERROR_HANDLER& eh, const DST_TABLE& level_table, std::span<wp> values, i8 rec,
              i8 n_entries, const DST_TABLE& factor_table, i8 translation_mode, i8 count);
void translate_levels(ERROR_HANDLER& eh, const DST_TABLE& level_table, std::span<wp> values, i8 rec, i8 n_entries,
                      const DST_TABLE& factor_table, i8 count);
}  // namespace dst_detail

// Reads values 1 to count of record `rec` into `values`, then, when the
// translation mode is 2 or more, replaces the level codes of the first
// `n_entries` entries of the factor table (row 2 flag, row 3 level offset d,
// row 4 position p) by row 2, column d + code of the level table.
//
// Every pass over the data calls this once per record: a record held in
// memory, or in the block of the scratch file read last, is one block copy,
// done here.
inline void DST_READ_ROW(DATA_STORE& st, ERROR_HANDLER& eh, const DST_TABLE& level_table, std::span<wp> values,
                         i8 rec, i8 n_entries, const DST_TABLE& factor_table, i8 translation_mode, i8 count) {
  const wp* from = nullptr;
  if (count >= 1 && count <= static_cast<i8>(values.size())) [[likely]] {
    if (st.in_core) {
      if (rec >= 1 && rec <= st.number_of_records && count <= st.data.rows()) from = st.data.column(rec);
    } else {
      const DST_SCRATCH& s = st.scratch;
      if (s.wcount == 0 && rec >= s.rfirst && rec < s.rfirst + s.rcount && count <= s.slot_values) {
        from = s.rbuf.data() + (rec - s.rfirst) * s.slot_values;
      }
    }
  }
  if (from != nullptr) [[likely]] {
    std::copy_n(from, count, values.data());
    if (translation_mode >= 2 && n_entries >= 1) {
      dst_detail::translate_levels(eh, level_table, values, rec, n_entries, factor_table, count);
    }
    return;
  }
  dst_detail::read_row(st, eh, level_table, values, rec, n_entries, factor_table, translation_mode, count);
}

// Fits the in-memory array to the records and width in use.  For records in
// the scratch file it writes out the records still gathered in memory.
void DST_SHRINK(DATA_STORE& st, ERROR_HANDLER& eh);

// Closes the scratch file (which deletes it) and returns the store to memory
// mode; releases the records and zeroes the counters unless keep (default false).
void DST_CLOSE(DATA_STORE& st, std::optional<bool> keep = std::nullopt);

}  // namespace miv
