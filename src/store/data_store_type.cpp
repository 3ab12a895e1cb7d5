#include "store/data_store_type.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <new>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>


namespace miv {
namespace {

constexpr i8 kMaxI8 = std::numeric_limits<i8>::max();

// Scratch blocks: one large block for sequential passes, a small one for a
// jump to a record away from the block held.
constexpr i8 kBlockBytes = i8{1} << 20;
constexpr i8 kSmallBlockBytes = i8{64} << 10;
// Longest file name that the messages quote.
constexpr std::size_t kNameLength = 100;

std::string i0(i8 v) { return std::to_string(v); }

// a * b for non-negative a and b, saturated at the largest 8-byte integer.
i8 saturated_product(i8 a, i8 b) {
  if (a <= 0 || b <= 0) return 0;
  return a > kMaxI8 / b ? kMaxI8 : a * b;
}

// Makes v exactly n values long (new values 0), asking the allocation point
// first.  False, with v unchanged, when the memory cannot be had.
bool try_allocate(std::vector<wp>& v, i8 n) { return n >= 0 && try_allocate_elements(v, n); }

// Replaces the in-memory array by one of exactly rows by cols values holding
// the values of the part the two shapes share.  False, with the array
// unchanged, when the memory cannot be had.
bool regrid_data(DATA_STORE& st, i8 rows, i8 cols) {
  std::vector<wp> fresh;
  if (rows > 0 && cols > kMaxI8 / rows) return false;
  const fmatrix<wp>& old = st.data;
  if (old.allocated() && rows == old.rows()) {
    // Same record width: the records kept are one contiguous run, copied
    // straight into fresh storage; only the new records are set to 0.  Growth
    // and shrinking of a large store so touch each value once instead of
    // zero-filling it first.
    const i8 n = rows * cols;
    if (!allocation_permitted(static_cast<std::size_t>(n) * sizeof(wp))) return false;
    try {
      fresh.reserve(static_cast<std::size_t>(n));
      fresh.assign(old.data(), old.data() + std::min(n, old.size()));
      fresh.resize(static_cast<std::size_t>(n), 0.0);
    } catch (const std::bad_alloc&) {
      return false;
    } catch (const std::length_error&) {
      return false;
    }
    st.data.adopt(std::move(fresh), rows, cols, 1, 1);
    return true;
  }
  if (!try_allocate(fresh, rows * cols)) return false;
  const i8 keep_rows = std::min(rows, old.rows());
  const i8 keep_cols = std::min(cols, old.columns());
  if (rows == old.rows()) {
    std::copy_n(old.data(), keep_rows * keep_cols, fresh.data());
  } else if (keep_rows > 0) {
    for (i8 c = 0; c < keep_cols; ++c) std::copy_n(old.data() + c * old.rows(), keep_rows, fresh.data() + c * rows);
  }
  st.data.adopt(std::move(fresh), rows, cols, 1, 1);
  return true;
}

void close_scratch(DATA_STORE& st) noexcept {
  if (st.unit != -1) ::close(st.unit);
  st.unit = -1;
  st.scratch = DST_SCRATCH{};
}

i8 slot_bytes(const DST_SCRATCH& s) { return s.slot_values * static_cast<i8>(sizeof(wp)); }

// Writes the gathered records to the file.  0 on success, else the error
// number of the failed write.
int flush_scratch(DATA_STORE& st) {
  DST_SCRATCH& s = st.scratch;
  if (s.wcount == 0) return 0;
  const char* p = reinterpret_cast<const char*>(s.wbuf.data());
  std::size_t left = static_cast<std::size_t>(s.wcount * slot_bytes(s));
  off_t at = static_cast<off_t>((s.wfirst - 1) * slot_bytes(s));
  s.wcount = 0;
  while (left > 0) {
    const ssize_t done = ::pwrite(st.unit, p, left, at);
    if (done < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (done == 0) return EIO;
    p += done;
    left -= static_cast<std::size_t>(done);
    at += done;
  }
  return 0;
}

void report_write_failure(DATA_STORE& st, ERROR_HANDLER& eh, int code) {
  EHT_ADD_MESSAGE(eh, {.message = "insufficent memory to hold data and scratch file not available",
                       .etype = ETYPE_ERROR,
                       .terminate = true,
                       .routine = "DST_WRITE_ROW"});
  const std::string lines[] = {
      i0(st.scratch.last_written) + " records read. Check TEMP directory (e.g. /tmp) is not full (df -k;ls -lt /tmp)",
      "try !NOSCRATCH     to hold data in core, or",
      "!NOSCRATCH 2   to put scratch file in current folder.",
      "can't write scratch file, unitno= " + i0(st.unit) + " iostat=" + i0(code),
  };
  for (const auto& line : lines) {
    EHT_ADD_MESSAGE(eh, {.message = line, .etype = ETYPE_CONTINUATION, .routine = "DST_WRITE_ROW"});
  }
}

void report_internal(ERROR_HANDLER& eh, const std::string& text) {
  EHT_ADD_MESSAGE(eh, {.message = text, .etype = ETYPE_INTERNAL});
}

void write_scratch(DATA_STORE& st, ERROR_HANDLER& eh, std::span<const wp> values, i8 rec, i8 count) {
  DST_SCRATCH& s = st.scratch;
  s.last_written = rec;
  if (st.unit == -1) {
    report_write_failure(st, eh, EBADF);
    return;
  }
  if (count > s.slot_values) {
    report_write_failure(st, eh, EOVERFLOW);
    return;
  }
  // A record that does not continue the gathered run starts a new one.
  const bool joins = s.wcount > 0 && rec >= s.wfirst && rec <= s.wfirst + s.wcount &&
                     rec - s.wfirst < s.block_records;
  if (s.wcount > 0 && !joins) {
    if (const int code = flush_scratch(st); code != 0) {
      report_write_failure(st, eh, code);
      return;
    }
  }
  if (s.wcount == 0) s.wfirst = rec;
  const i8 slot = rec - s.wfirst;
  wp* dst = s.wbuf.data() + slot * s.slot_values;
  const i8 n = std::max<i8>(count, 0);
  std::copy_n(values.data(), n, dst);
  std::fill(dst + n, dst + s.slot_values, 0.0);
  if (slot == s.wcount) ++s.wcount;
  // A block read earlier may hold an older copy of this record.
  if (s.rcount > 0 && rec >= s.rfirst && rec < s.rfirst + s.rcount) s.rcount = 0;
  if (s.wcount == s.block_records) {
    if (const int code = flush_scratch(st); code != 0) report_write_failure(st, eh, code);
  }
}

std::string trimmed_name(const std::string& name) {
  std::string_view v(name);
  v = v.substr(0, std::min(v.size(), kNameLength));
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  return std::string(v);
}

// Reads record rec from the file into the read block.  False on failure.
bool fill_block(DATA_STORE& st, i8 rec) {
  DST_SCRATCH& s = st.scratch;
  // Sequential passes, forward or backward, take a whole block next to the
  // block held; a jump elsewhere takes a small block starting at rec.
  i8 first = rec;
  i8 want = std::max<i8>(1, std::min(s.block_records, kSmallBlockBytes / slot_bytes(s)));
  if (s.rcount > 0 && rec == s.rfirst + s.rcount) {
    want = s.block_records;
  } else if (s.rcount > 0 && rec == s.rfirst - 1) {
    want = s.block_records;
    first = std::max<i8>(1, rec - want + 1);
  }
  s.rcount = 0;
  char* p = reinterpret_cast<char*>(s.rbuf.data());
  const std::size_t asked = static_cast<std::size_t>(want * slot_bytes(s));
  std::size_t got = 0;
  const off_t at = static_cast<off_t>((first - 1) * slot_bytes(s));
  while (got < asked) {
    const ssize_t done = ::pread(st.unit, p + got, asked - got, at + static_cast<off_t>(got));
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (done == 0) break;
    got += static_cast<std::size_t>(done);
  }
  const i8 whole = static_cast<i8>(got) / slot_bytes(s);
  if (rec >= first + whole) return false;  // the record lies beyond the end of the file
  s.rfirst = first;
  s.rcount = whole;
  return true;
}

bool read_scratch(DATA_STORE& st, ERROR_HANDLER& eh, std::span<wp> values, i8 rec, i8 count) {
  DST_SCRATCH& s = st.scratch;
  if (st.unit == -1) {
    report_internal(eh, "was expecting a scratch data file to be opened on unit " + i0(st.unit));
    return false;
  }
  if (s.wcount > 0) {
    if (const int code = flush_scratch(st); code != 0) {
      report_write_failure(st, eh, code);
      return false;
    }
  }
  const bool held = s.rcount > 0 && rec >= s.rfirst && rec < s.rfirst + s.rcount;
  if (rec < 1 || count > s.slot_values || (!held && !fill_block(st, rec))) {
    if (::fcntl(st.unit, F_GETFD) == -1) {
      report_internal(eh, "was expecting a scratch data file to be opened on unit " + i0(st.unit));
      return false;
    }
    // The caller's values would be undefined, so the run cannot go on.
    EHT_ADD_MESSAGE(eh, {.message = "unable to read from the scratch data file " + trimmed_name(s.name),
                         .etype = ETYPE_ERROR,
                         .terminate = true});
    return false;
  }
  if (count >= 1) std::copy_n(s.rbuf.data() + (rec - s.rfirst) * s.slot_values, count, values.data());
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------

DATA_STORE::~DATA_STORE() { close_scratch(*this); }

DATA_STORE::DATA_STORE(DATA_STORE&& o) noexcept
    : data(std::move(o.data)),
      unit(o.unit),
      number_of_records(o.number_of_records),
      record_width(o.record_width),
      in_core(o.in_core),
      scratch(std::move(o.scratch)) {
  o.unit = -1;
  o.scratch = DST_SCRATCH{};
  o.data.release();
  o.number_of_records = 0;
  o.record_width = 0;
  o.in_core = true;
}

DATA_STORE& DATA_STORE::operator=(DATA_STORE&& o) noexcept {
  if (this != &o) {
    close_scratch(*this);
    data = std::move(o.data);
    unit = o.unit;
    number_of_records = o.number_of_records;
    record_width = o.record_width;
    in_core = o.in_core;
    scratch = std::move(o.scratch);
    o.unit = -1;
    o.scratch = DST_SCRATCH{};
    o.data.release();
    o.number_of_records = 0;
    o.record_width = 0;
    o.in_core = true;
  }
  return *this;
}

void DST_INITIALISE(DATA_STORE& st, ERROR_HANDLER& eh, std::optional<i8> number_of_records,
                    std::optional<i8> record_width, std::optional<bool> in_core) {
  MIV_ROUTINE(eh, "DST_INITIALISE");
  // A scratch file of an earlier job would otherwise stay open for the life
  // of the object.
  close_scratch(st);
  st.in_core = in_core.value_or(true);
  st.number_of_records = 0;
  st.record_width = 0;
  if (!st.in_core) {
    st.data.release();  // records will go to the scratch file
    return;
  }
  if (number_of_records && record_width) {
    const i8 rows = std::max<i8>(*record_width, 0);
    const i8 cols = std::max<i8>(*number_of_records, 0);
    st.data.release();
    if (!regrid_data(st, rows, cols)) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = saturated_product(cols, rows)});
    }
  }
}

void DST_OPEN_SCRATCH(DATA_STORE& st, ERROR_HANDLER& eh, i8 record_width, std::optional<std::string> folder) {
  MIV_ROUTINE(eh, "DST_OPEN_SCRATCH");
  close_scratch(st);
  st.data.release();
  st.number_of_records = 0;
  st.record_width = 0;
  st.in_core = false;

  std::string dir;
  if (folder) {
    dir = *folder;
  } else {
    std::error_code ec;
    dir = std::filesystem::temp_directory_path(ec).string();
    if (ec || dir.empty()) dir = "/tmp";
  }

  // The file has no name in the folder: nothing is left behind however the
  // process ends, and no other program can guess or open it.
  std::string name = dir + "/(unnamed scratch file)";
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // Folders that cannot hold an unnamed file: a file of random name,
    // removed from the folder at once.
    std::string path = dir + "/mivern-scratch-XXXXXX";
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd >= 0) {
      ::unlink(path.c_str());
      ::fchmod(fd, S_IRUSR | S_IWUSR);
      name = path;
    }
  }
  if (fd < 0) {
    EHT_ADD_MESSAGE(eh, {.message = "error opening the scratch data file", .ecode = ehc_io_error});
    st.unit = -1;
    st.in_core = true;
    return;
  }

  DST_SCRATCH& s = st.scratch;
  s.slot_values = std::max<i8>(record_width, 1);
  s.block_records = std::max<i8>(1, kBlockBytes / slot_bytes(s));
  s.name = std::move(name);
  const i8 block = saturated_product(s.block_records, s.slot_values);
  if (!try_allocate(s.wbuf, block) || !try_allocate(s.rbuf, block)) {
    ::close(fd);
    st.scratch = DST_SCRATCH{};
    st.in_core = true;
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = saturated_product(2, block)});
    return;
  }
  st.unit = fd;
}

void DST_WRITE_ROW(DATA_STORE& st, ERROR_HANDLER& eh, std::span<const wp> values, i8 rec, i8 count) {
  MIV_ROUTINE(eh, "DST_WRITE_ROW");
  if (rec < 1) {
    report_internal(eh, "record number " + i0(rec) + " is not valid, records are numbered from 1");
    return;
  }
  if (count > static_cast<i8>(values.size())) {
    report_internal(eh, "asked to store " + i0(count) + " values from an array of " + i0(values.size()));
    return;
  }
  if (!st.in_core) {
    write_scratch(st, eh, values, rec, count);
    return;
  }

  if (st.data.allocated()) {
    if (count <= st.data.rows() && rec > st.data.columns() && !eh.terminate) {
      // More records of a width that fits: the record count at least
      // doubles, as below, without first zero-filling the records kept.
      const i8 cols = st.data.columns();
      if (!regrid_data(st, st.data.rows(), std::max(rec, cols > kMaxI8 / 2 ? kMaxI8 : 2 * cols))) {
        EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = st.data.rows(), .routine = "REALLOCATE_REAL_WP_2D_OUT"});
        EHT_ADD_MESSAGE(eh, {.message = "reallocation error thrown in DST_WRITE_ROW", .etype = ETYPE_CONTINUATION});
        return;
      }
    } else if (rec > st.data.columns() || count > st.data.rows()) {
      // Each extent that is exceeded at least doubles; the contents stay.
      const bool was_terminated = eh.terminate;
      REALLOCATE_REAL_WP_2D(eh, st.data, {.new_rows = count, .new_columns = rec, .keep = true, .exact = false});
      if (rec > st.data.columns() || count > st.data.rows()) {
        if (!was_terminated) {
          EHT_ADD_MESSAGE(eh, {.message = "reallocation error thrown in DST_WRITE_ROW", .etype = ETYPE_CONTINUATION});
        }
        return;
      }
    }
  } else if (!regrid_data(st, std::max<i8>(count, 0), rec)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = saturated_product(rec, count), .routine = "DST_WRITE_ROW"});
    return;
  }

  st.record_width = std::max(st.record_width, count);
  st.number_of_records = std::max(st.number_of_records, rec);
  if (count >= 1) std::copy_n(values.data(), count, st.data.column(rec));
}

namespace dst_detail {

// Replaces level codes by the codes of the level table.  A code outside the
// table is an internal error: the data and the level table disagree.
void translate_levels(ERROR_HANDLER& eh, const DST_TABLE& levels, std::span<wp> values, i8 rec, i8 n_entries,
                      const DST_TABLE& factors, i8 count) {
  if (factors.rows < 4 || factors.cols < n_entries) {
    MIV_ROUTINE(eh, "DST_READ_ROW");
    report_internal(eh, "the factor table holds " + i0(factors.cols) + " entries of " + i0(factors.rows) +
                            " rows where " + i0(n_entries) + " entries of 4 rows are needed");
    return;
  }
  for (i8 i = 1; i <= n_entries; ++i) {
    if (factors.at(2, i) == 0) continue;
    const i8 d = factors.at(3, i);
    const i8 p = factors.at(4, i);
    if (d < 0 || p < 1 || p > count) continue;  // nothing of this entry was read
    const wp v = values[static_cast<std::size_t>(p - 1)];
    if (!(v >= 1.0)) continue;  // missing and non-positive codes stay as they are
    const i8 room = levels.rows >= 2 ? levels.cols - d : 0;
    if (!(v < static_cast<wp>(room) + 1.0)) {
      MIV_ROUTINE(eh, "DST_READ_ROW");
      report_internal(eh, "the level code at position " + i0(p) + " of record " + i0(rec) +
                              " lies outside the level table (level offset " + i0(d) + ", " +
                              i0(std::max<i8>(room, 0)) + " levels)");
      return;
    }
    const i8 k = static_cast<i8>(v);
    values[static_cast<std::size_t>(p - 1)] = static_cast<wp>(levels.at(2, d + k));
  }
}

void read_row(DATA_STORE& st, ERROR_HANDLER& eh, const DST_TABLE& level_table, std::span<wp> values, i8 rec,
              i8 n_entries, const DST_TABLE& factor_table, i8 translation_mode, i8 count) {
  MIV_ROUTINE(eh, "DST_READ_ROW");
  if (count > static_cast<i8>(values.size())) {
    report_internal(eh, "asked to read " + i0(count) + " values into an array of " + i0(values.size()));
    return;
  }
  if (st.in_core) {
    if (count >= 1) {
      if (rec < 1 || rec > st.number_of_records) {
        report_internal(eh, "record " + i0(rec) + " is not held in memory, the store holds " +
                                i0(st.number_of_records) + " records");
        return;
      }
      if (count > st.data.rows()) {
        report_internal(eh, "asked for " + i0(count) + " values of record " + i0(rec) +
                                " where records in memory hold " + i0(st.data.rows()));
        return;
      }
      std::copy_n(st.data.column(rec), count, values.data());
    }
  } else if (!read_scratch(st, eh, values, rec, count)) {
    return;
  }
  if (translation_mode >= 2 && n_entries >= 1) {
    translate_levels(eh, level_table, values, rec, n_entries, factor_table, count);
  }
}

}  // namespace dst_detail

void DST_SHRINK(DATA_STORE& st, ERROR_HANDLER& eh) {
  MIV_ROUTINE(eh, "DST_SHRINK");
  if (st.unit != -1) {
    if (const int code = flush_scratch(st); code != 0) report_write_failure(st, eh, code);
    return;
  }
  if (!st.data.allocated()) return;
  if (st.record_width < st.data.rows() || st.number_of_records < st.data.columns()) {
    if (!regrid_data(st, st.record_width, st.number_of_records)) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = saturated_product(st.number_of_records, st.record_width)});
    }
  }
}

void DST_CLOSE(DATA_STORE& st, std::optional<bool> keep) {
  if (!st.in_core || st.unit != -1) {
    close_scratch(st);
    st.in_core = true;
  }
  if (!keep.value_or(false)) {
    st.data.release();
    st.number_of_records = 0;
    st.record_width = 0;
  }
}

}  // namespace miv
