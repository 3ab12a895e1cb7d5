#include "core/fileio/units.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "core/fileio/unwritten_files.hpp"

namespace miv {
namespace {

constexpr std::size_t IO_BUFFER_BYTES = 1 << 16;

enum class Form { formatted, unformatted };
enum class Access { sequential, direct };
enum class LastOp { none, read, write };

struct UnitFile {
  // Held for the whole of every operation on the unit, so that threads that
  // share a unit (standard output above all) never interleave within a line
  // or a record, and a close waits for the operation in progress.
  std::mutex op;
  std::FILE* fp = nullptr;  // null once the unit is closed
  bool std_stream = false;  // units 0 and 6: never closed, flushed at line ends
  std::string name;
  dev_t dev = 0;
  ino_t ino = 0;
  Form form = Form::formatted;
  Access access = Access::sequential;
  bool can_read = false;
  bool can_write = false;
  bool scratch = false;
  // A write to the file failed (a full disk, a file-size limit): the file is
  // not whole, and the close removes it.
  bool write_failed = false;
  bool written = false;  // a write reached the unit
  bool regular = false;  // the file is a regular file (not a device or a pipe)
  i8 recl = 0;
  // A direct file is read and written through one block of the file held in
  // memory (its slots change there and go back to the file when another
  // block is needed, at a flush and at the close); direct_size counts the
  // slots written so far.
  i8 direct_size = 0;
  std::vector<char> block;
  i8 block_start = -1;             // file offset of the block; -1: none held
  bool block_read = false;         // the block was read from the file (not on a write-only unit)
  i8 dirty_lo = 0, dirty_hi = 0;   // the changed bytes of the block, [lo, hi) as file offsets
  LastOp last = LastOp::none;
  // A sequential write makes its record the last of the file: the first write
  // after opening, rewinding or reading cuts the file at the write position.
  bool cut_on_write = false;
  bool line_open = false;  // a write left its line open
  // A non-advancing read has taken part of the current line (the rest is
  // still in the file).
  bool in_line = false;
  // Working storage of getline().
  char* gl_buf = nullptr;
  std::size_t gl_cap = 0;
  std::unique_ptr<char[]> iobuf;

  ~UnitFile() { std::free(gl_buf); }
};

i8 flush_block(UnitFile& u);

// A failed transfer marks its unit's file as not whole.
i8 watch_write(UnitFile* u, i8 status) {
  if (status == IOERR_SYSTEM && u != nullptr && !u->std_stream) u->write_failed = true;
  return status;
}

struct Registry {
  std::mutex mutex;
  std::map<i4, std::shared_ptr<UnitFile>> units;
  // Files removed at their close because a write to them failed, until taken.
  std::vector<std::string> unwritten;

  Registry() {
    for (const i4 u : {UNIT_STDERR, UNIT_STDOUT}) {
      auto f = std::make_shared<UnitFile>();
      f->fp = u == UNIT_STDERR ? stderr : stdout;
      f->std_stream = true;
      f->can_write = true;
      units.emplace(u, std::move(f));
    }
  }
  ~Registry() {
    for (auto& [u, f] : units) {
      if (f->std_stream) {
        std::fflush(f->fp);
        continue;
      }
      if (f->line_open) std::fputc('\n', f->fp);
      flush_block(*f);
      std::fclose(f->fp);
    }
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

std::atomic<i8> g_subrecord_limit{UNIT_MAX_SUBRECORD};

// A unit taken for one operation: it stays alive and locked while this is
// held; get() is null when the unit is not open (or was closed meanwhile).
class LockedUnit {
 public:
  explicit LockedUnit(std::shared_ptr<UnitFile> f) : f_(std::move(f)) {
    if (f_) lock_ = std::unique_lock<std::mutex>(f_->op);
  }
  UnitFile* get() const { return f_ && f_->fp != nullptr ? f_.get() : nullptr; }

 private:
  std::shared_ptr<UnitFile> f_;
  std::unique_lock<std::mutex> lock_;
};

LockedUnit find_unit(i4 unit) {
  std::shared_ptr<UnitFile> f;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.units.find(unit);
    if (it != r.units.end()) f = it->second;
  }
  return LockedUnit(std::move(f));
}

// Open words: blanks around them and case do not count.
std::string word(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  std::string w(s.substr(b, e - b));
  for (char& c : w) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return w;
}

std::string trimmed_name(std::string_view s) {
  std::size_t e = s.size();
  while (e > 0 && s[e - 1] == ' ') --e;
  return std::string(s.substr(0, e));
}

i8 file_size(std::FILE* fp, i8& size) {
  struct stat st{};
  if (fstat(fileno(fp), &st) != 0) return IOERR_SYSTEM;
  size = static_cast<i8>(st.st_size);
  return IOSTAT_OK;
}

// The bookkeeping before a read: stdio needs a seek between a write and a read.
i8 prepare_read(UnitFile& u) {
  if (!u.can_read) return IOERR_WRONG_ACTION;
  if (u.last == LastOp::write) {
    if (u.line_open) {
      // A read after a line left open ends that line first.
      std::fputc('\n', u.fp);
      u.line_open = false;
    }
    if (std::fseek(u.fp, 0, SEEK_CUR) != 0) return IOERR_SYSTEM;
  }
  u.last = LastOp::read;
  return IOSTAT_OK;
}

i8 prepare_write(UnitFile& u) {
  if (!u.can_write) return IOERR_WRONG_ACTION;
  if (u.std_stream) {
    u.last = LastOp::write;
    return IOSTAT_OK;
  }
  u.written = true;
  if (u.last == LastOp::read) {
    u.in_line = false;
    if (std::fseek(u.fp, 0, SEEK_CUR) != 0) return IOERR_SYSTEM;
  }
  u.last = LastOp::write;
  if (u.cut_on_write && u.access == Access::sequential) {
    u.cut_on_write = false;
    if (std::fflush(u.fp) != 0) return IOERR_SYSTEM;
    const off_t pos = ftello(u.fp);
    i8 size = 0;
    if (pos < 0 || file_size(u.fp, size) != IOSTAT_OK) return IOERR_SYSTEM;
    if (size > pos && ftruncate(fileno(u.fp), pos) != 0) return IOERR_SYSTEM;
  }
  return IOSTAT_OK;
}

i8 end_open_line(UnitFile& u) {
  if (!u.line_open) return IOSTAT_OK;
  u.line_open = false;
  if (std::fputc('\n', u.fp) == EOF) return IOERR_SYSTEM;
  return IOSTAT_OK;
}

constexpr i8 DIRECT_BLOCK_BYTES = 1 << 16;

i8 flush_block(UnitFile& u) {
  if (u.dirty_hi <= u.dirty_lo) return IOSTAT_OK;
  const char* p = u.block.data() + (u.dirty_lo - u.block_start);
  i8 left = u.dirty_hi - u.dirty_lo;
  off_t at = static_cast<off_t>(u.dirty_lo);
  while (left > 0) {
    const ssize_t w = pwrite(fileno(u.fp), p, static_cast<std::size_t>(left), at);
    if (w <= 0) return IOERR_SYSTEM;
    p += w;
    at += w;
    left -= w;
  }
  u.dirty_lo = u.dirty_hi = 0;
  return IOSTAT_OK;
}

// Makes the block that starts at `start` the one held (zero beyond the end of
// the file).
i8 hold_block(UnitFile& u, i8 start) {
  if (u.block_start == start) return IOSTAT_OK;
  if (const i8 s = flush_block(u); s != IOSTAT_OK) return s;
  u.block.assign(static_cast<std::size_t>(DIRECT_BLOCK_BYTES), '\0');
  u.block_start = -1;
  u.block_read = u.can_read;
  std::size_t got = 0;
  while (u.block_read && got < u.block.size()) {
    const ssize_t r = pread(fileno(u.fp), u.block.data() + got, u.block.size() - got, static_cast<off_t>(start) + static_cast<off_t>(got));
    if (r < 0) return IOERR_SYSTEM;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  u.block_start = start;
  return IOSTAT_OK;
}

// The next line of the file.  Returns 0 with the line (its line end and a CR
// before it removed), or IOSTAT_END when no character is left; at_eof tells
// that the line ended at the end of the file rather than at a line end.
i8 next_line(UnitFile& u, std::string& out, bool& at_eof) {
  errno = 0;
  const ssize_t n = getline(&u.gl_buf, &u.gl_cap, u.fp);
  if (n < 0) {
    out.clear();
    if (std::ferror(u.fp)) {
      std::clearerr(u.fp);
      return IOERR_SYSTEM;
    }
    std::clearerr(u.fp);  // so that a file that grows can be read on
    at_eof = true;
    return IOSTAT_END;
  }
  std::size_t len = static_cast<std::size_t>(n);
  at_eof = true;
  if (len > 0 && u.gl_buf[len - 1] == '\n') {
    at_eof = false;
    --len;
    if (len > 0 && u.gl_buf[len - 1] == '\r') --len;
  }
  out.assign(u.gl_buf, len);
  return IOSTAT_OK;
}

i8 check_formatted_sequential(const UnitFile* u) {
  if (u == nullptr) return IOERR_NOT_OPEN;
  if (u->form != Form::formatted || u->access != Access::sequential) return IOERR_WRONG_FORM;
  return IOSTAT_OK;
}

i8 check_unformatted(const UnitFile* u, Access access) {
  if (u == nullptr) return IOERR_NOT_OPEN;
  if (u->form != Form::unformatted || u->access != access) return IOERR_WRONG_FORM;
  return IOSTAT_OK;
}

void put_le32(unsigned char* p, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  p[0] = static_cast<unsigned char>(u & 0xFF);
  p[1] = static_cast<unsigned char>((u >> 8) & 0xFF);
  p[2] = static_cast<unsigned char>((u >> 16) & 0xFF);
  p[3] = static_cast<unsigned char>((u >> 24) & 0xFF);
}

std::int32_t get_le32(const unsigned char* p) {
  const std::uint32_t u = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                          (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  return static_cast<std::int32_t>(u);
}

i8 write_marker(std::FILE* fp, std::int32_t v) {
  unsigned char b[4];
  put_le32(b, v);
  return std::fwrite(b, 1, 4, fp) == 4 ? IOSTAT_OK : IOERR_SYSTEM;
}

// Reads one framing length.  IOSTAT_END when the file ends cleanly before it;
// a marker cut by the end of the file is corrupt.
i8 read_marker(std::FILE* fp, std::int32_t& v) {
  unsigned char b[4];
  const std::size_t got = std::fread(b, 1, 4, fp);
  if (got == 4) {
    v = get_le32(b);
    return IOSTAT_OK;
  }
  const bool err = std::ferror(fp) != 0;
  std::clearerr(fp);
  if (err) return IOERR_SYSTEM;
  return got == 0 ? IOSTAT_END : IOERR_CORRUPT_RECORD;
}

// Walks the pieces of the next record.  For every piece `take(len)` is called
// with the file positioned at the start of its payload; `take` must leave it
// at the payload's end (read or seek).  `length` receives the payload length.
template <class Take>
i8 walk_record(UnitFile& u, i8& length, Take&& take) {
  length = 0;
  bool first = true;
  for (;;) {
    std::int32_t lead = 0;
    i8 s = read_marker(u.fp, lead);
    if (s == IOSTAT_END && !first) return IOERR_CORRUPT_RECORD;
    if (s != IOSTAT_OK) return s;
    const bool more = lead < 0;
    const i8 len = lead < 0 ? -static_cast<i8>(lead) : static_cast<i8>(lead);
    s = take(len, length);
    if (s != IOSTAT_OK) return s;
    length += len;
    std::int32_t trail = 0;
    s = read_marker(u.fp, trail);
    if (s != IOSTAT_OK) return IOERR_CORRUPT_RECORD;
    const i8 tlen = trail < 0 ? -static_cast<i8>(trail) : static_cast<i8>(trail);
    // The trailing length is negative exactly when a piece came before.
    if (tlen != len || (trail < 0) != !first) return IOERR_CORRUPT_RECORD;
    first = false;
    if (!more) return IOSTAT_OK;
  }
}

i8 skip_bytes(std::FILE* fp, i8 n) {
  if (n == 0) return IOSTAT_OK;
  return fseeko(fp, static_cast<off_t>(n), SEEK_CUR) == 0 ? IOSTAT_OK : IOERR_SYSTEM;
}

i8 read_bytes(std::FILE* fp, void* dst, std::size_t n) {
  if (n == 0) return IOSTAT_OK;
  if (std::fread(dst, 1, n, fp) == n) return IOSTAT_OK;
  const bool err = std::ferror(fp) != 0;
  std::clearerr(fp);
  return err ? IOERR_SYSTEM : IOERR_CORRUPT_RECORD;
}

i8 open_locked(Registry& r, i4 unit, const UNIT_OPEN_ARGS& request) {
  if (unit < 0) return IOERR_BAD_UNIT;
  if (r.units.count(unit) != 0) return IOERR_UNIT_IN_USE;

  const std::string status = word(request.status);
  const std::string access = word(request.access);
  const std::string form = word(request.form);
  const std::string action = word(request.action);
  const std::string position = word(request.position);

  auto u = std::make_shared<UnitFile>();
  if (access.empty() || access == "SEQUENTIAL") {
    u->access = Access::sequential;
  } else if (access == "DIRECT") {
    u->access = Access::direct;
  } else {
    return IOERR_BAD_SPECIFIER;
  }
  if (form.empty()) {
    u->form = u->access == Access::sequential ? Form::formatted : Form::unformatted;
  } else if (form == "FORMATTED") {
    u->form = Form::formatted;
  } else if (form == "UNFORMATTED") {
    u->form = Form::unformatted;
  } else {
    return IOERR_BAD_SPECIFIER;
  }
  if (u->access == Access::direct) {
    // Direct files here are binary slots; a slot needs a positive length.
    if (u->form != Form::unformatted || !request.recl || *request.recl <= 0) return IOERR_BAD_SPECIFIER;
    if (!position.empty() && position != "ASIS") return IOERR_BAD_SPECIFIER;
    u->recl = *request.recl;
  } else if (request.recl && *request.recl <= 0) {
    return IOERR_BAD_SPECIFIER;
  }
  int flags = O_CLOEXEC;
  const char* mode = nullptr;
  if (action.empty() || action == "READWRITE") {
    u->can_read = u->can_write = true;
    flags |= O_RDWR;
    mode = "r+b";
  } else if (action == "READ") {
    u->can_read = true;
    flags |= O_RDONLY;
    mode = "rb";
  } else if (action == "WRITE") {
    u->can_write = true;
    flags |= O_WRONLY;
    mode = "wb";  // fdopen does not truncate
  } else {
    return IOERR_BAD_SPECIFIER;
  }
  if (!position.empty() && position != "ASIS" && position != "REWIND" && position != "APPEND") {
    return IOERR_BAD_SPECIFIER;
  }

  const std::string name = trimmed_name(request.file);
  std::FILE* fp = nullptr;
  if (status == "SCRATCH") {
    if (!name.empty()) return IOERR_BAD_SPECIFIER;
    fp = std::tmpfile();
    if (fp == nullptr) return IOERR_OPEN_FAILED;
    u->scratch = true;
  } else {
    if (name.empty()) return IOERR_BAD_SPECIFIER;
    if (status.empty() || status == "UNKNOWN") {
      // A file that is only to be read is not created.
      if (u->can_write) flags |= O_CREAT;
    } else if (status == "OLD") {
    } else if (status == "NEW") {
      flags |= O_CREAT | O_EXCL;
    } else if (status == "REPLACE") {
      flags |= O_CREAT | O_TRUNC;
    } else {
      return IOERR_BAD_SPECIFIER;
    }
    // One file, one unit: a file connected already is refused before anything
    // (such as the truncation of "replace") happens to it.
    struct stat st{};
    if (stat(name.c_str(), &st) == 0) {
      for (const auto& [n, f] : r.units) {
        if (!f->std_stream && !f->scratch && f->dev == st.st_dev && f->ino == st.st_ino) {
          return IOERR_FILE_IN_USE;
        }
      }
      if (S_ISDIR(st.st_mode)) return IOERR_OPEN_FAILED;
    }
    // A file that is written is never reached through a symbolic link in the
    // last part of its name: a link planted under an output name would have
    // another file overwritten.  A link to a device (an output sent to
    // /dev/null on purpose) overwrites no file and is followed.
    int fd = ::open(name.c_str(), flags | (u->can_write ? O_NOFOLLOW : 0), 0666);
    if (fd < 0 && errno == ELOOP && u->can_write && stat(name.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
      fd = ::open(name.c_str(), flags, 0666);
      if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))) {
        ::close(fd);
        return IOERR_OPEN_FAILED;
      }
    }
    if (fd < 0) return IOERR_OPEN_FAILED;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      ::close(fd);
      return IOERR_OPEN_FAILED;
    }
    fp = fdopen(fd, mode);
    if (fp == nullptr) {
      ::close(fd);
      return IOERR_OPEN_FAILED;
    }
    u->dev = st.st_dev;
    u->ino = st.st_ino;
    u->regular = S_ISREG(st.st_mode);
  }
  if (u->access == Access::direct && file_size(fp, u->direct_size) != IOSTAT_OK) {
    std::fclose(fp);
    return IOERR_OPEN_FAILED;
  }
  u->fp = fp;
  u->name = name;
  u->iobuf = std::make_unique<char[]>(IO_BUFFER_BYTES);
  std::setvbuf(fp, u->iobuf.get(), _IOFBF, IO_BUFFER_BYTES);
  if (position == "APPEND") {
    if (fseeko(fp, 0, SEEK_END) != 0) {
      std::fclose(fp);
      return IOERR_OPEN_FAILED;
    }
  } else {
    u->cut_on_write = true;
  }
  r.units.emplace(unit, std::move(u));
  return IOSTAT_OK;
}

}  // namespace

std::string UNIT_IOSTAT_TEXT(i8 iostat) {
  switch (iostat) {
    case IOSTAT_OK: return "no error";
    case IOSTAT_END: return "end of file";
    case IOSTAT_EOR: return "end of record";
    case IOERR_NOT_OPEN: return "unit not open";
    case IOERR_BAD_SPECIFIER: return "invalid open specifier";
    case IOERR_UNIT_IN_USE: return "unit already connected";
    case IOERR_OPEN_FAILED: return "file cannot be opened";
    case IOERR_WRONG_ACTION: return "transfer not permitted by the action of the unit";
    case IOERR_WRONG_FORM: return "transfer of the wrong form or access";
    case IOERR_SHORT_RECORD: return "record shorter than the items read";
    case IOERR_CORRUPT_RECORD: return "damaged record";
    case IOERR_SYSTEM: return "system input/output error";
    case IOERR_NO_FREE_UNIT: return "no free unit";
    case IOERR_BAD_RECORD_NUMBER: return "invalid record number or record length";
    case IOERR_BAD_UNIT: return "invalid unit number";
    case IOERR_FILE_IN_USE: return "file already connected to another unit";
    case IOERR_NO_MEMORY: return "no memory for the record";
    default: return "input/output error";
  }
}

i8 UNIT_OPEN(i4 unit, const UNIT_OPEN_ARGS& request) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return open_locked(r, unit, request);
}

i8 UNIT_OPEN_NEW(i4& unit, const UNIT_OPEN_ARGS& request) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  i4 candidate = UNIT_FIRST_FREE;
  for (auto it = r.units.lower_bound(UNIT_FIRST_FREE); it != r.units.end() && it->first == candidate; ++it) {
    if (candidate == INT32_MAX) return IOERR_NO_FREE_UNIT;
    ++candidate;
  }
  const i8 s = open_locked(r, candidate, request);
  if (s == IOSTAT_OK) unit = candidate;
  return s;
}

i8 UNIT_CLOSE(i4 unit, std::string_view status) {
  const std::string st = word(status);
  if (!st.empty() && st != "KEEP" && st != "DELETE") return IOERR_BAD_SPECIFIER;
  std::shared_ptr<UnitFile> u;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.units.find(unit);
    if (it == r.units.end()) return IOSTAT_OK;
    u = it->second;
    if (!u->std_stream) r.units.erase(it);
  }
  // Waits for an operation in progress on the unit; one that comes later
  // finds it closed.
  std::lock_guard<std::mutex> op(u->op);
  if (u->std_stream) {
    std::fflush(u->fp);
    return IOSTAT_OK;
  }
  i8 s = end_open_line(*u);
  if (const i8 f = flush_block(*u); f != IOSTAT_OK && s == IOSTAT_OK) s = f;
  // Buffered bytes that could not be written show only at the flush.
  if (u->written && (std::fflush(u->fp) != 0 || std::ferror(u->fp) != 0) && s == IOSTAT_OK) s = IOERR_SYSTEM;
  if (std::fclose(u->fp) != 0 && s == IOSTAT_OK) s = IOERR_SYSTEM;
  u->fp = nullptr;
  const bool cut = u->written && (u->write_failed || s != IOSTAT_OK);
  if (cut && !u->scratch && u->regular) {
    // A file that could not be written whole is not left for a later job
    // to read as if it were.
    std::remove(u->name.c_str());
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.unwritten.push_back(u->name);
    return IOERR_SYSTEM;
  }
  if (st == "DELETE" && !u->scratch && std::remove(u->name.c_str()) != 0 && s == IOSTAT_OK) s = IOERR_SYSTEM;
  return s;
}

i8 UNIT_REWIND(i4 unit) {
  const LockedUnit held = find_unit(unit);
  UnitFile* u = held.get();
  if (u == nullptr) return IOERR_NOT_OPEN;
  if (u->std_stream) return IOSTAT_OK;
  i8 s = end_open_line(*u);
  if (std::fseek(u->fp, 0, SEEK_SET) != 0) return IOERR_SYSTEM;
  std::clearerr(u->fp);
  u->in_line = false;
  u->last = LastOp::none;
  u->cut_on_write = true;
  return s;
}

i8 UNIT_FLUSH(i4 unit) {
  const LockedUnit held = find_unit(unit);
  UnitFile* u = held.get();
  if (u == nullptr) return IOERR_NOT_OPEN;
  if (const i8 s = flush_block(*u); s != IOSTAT_OK) return watch_write(u, s);
  return watch_write(u, std::fflush(u->fp) == 0 ? IOSTAT_OK : IOERR_SYSTEM);
}

std::vector<std::string> UNIT_TAKE_UNWRITTEN_FILES() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::vector<std::string> names;
  names.swap(r.unwritten);
  return names;
}

bool UNIT_IS_OPEN(i4 unit) { return find_unit(unit).get() != nullptr; }

std::optional<std::string> UNIT_FILE_NAME(i4 unit) {
  const LockedUnit held = find_unit(unit);
  UnitFile* u = held.get();
  if (u == nullptr) return std::nullopt;
  return u->name;
}

i8 UNIT_INQUIRE_FILE(std::string_view name, UNIT_INQUIRY& result) {
  result = UNIT_INQUIRY{};
  const std::string n = trimmed_name(name);
  if (n.empty()) return IOSTAT_OK;
  struct stat st{};
  if (stat(n.c_str(), &st) != 0) {
    return (errno == ENOENT || errno == ENOTDIR) ? IOSTAT_OK : IOERR_SYSTEM;
  }
  result.exists = true;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (const auto& [unit, f] : r.units) {
    if (!f->std_stream && !f->scratch && f->dev == st.st_dev && f->ino == st.st_ino) {
      result.unit = unit;
      break;
    }
  }
  return IOSTAT_OK;
}

i8 UNIT_FILE_SIZE(i4 unit, i8& size) {
  size = 0;
  const LockedUnit held = find_unit(unit);
  UnitFile* u = held.get();
  if (u == nullptr) return IOERR_NOT_OPEN;
  if (u->access == Access::direct) {
    size = u->direct_size;
    return IOSTAT_OK;
  }
  if (u->last == LastOp::write && std::fflush(u->fp) != 0) return IOERR_SYSTEM;
  return file_size(u->fp, size);
}

// ---------------------------------------------------------------------------
// Formatted sequential

namespace {
i8 write_text(UnitFile* u, std::string_view text, bool advance) {
  if (const i8 s = check_formatted_sequential(u); s != IOSTAT_OK) return s;
  if (const i8 s = prepare_write(*u); s != IOSTAT_OK) return s;
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), u->fp) != text.size()) return IOERR_SYSTEM;
  if (advance) {
    u->line_open = false;
    if (std::fputc('\n', u->fp) == EOF) return IOERR_SYSTEM;
    if (u->std_stream && std::fflush(u->fp) != 0) return IOERR_SYSTEM;
  } else {
    u->line_open = true;
  }
  return IOSTAT_OK;
}
}  // namespace

i8 UNIT_WRITE(i4 unit, std::string_view text, bool advance) {
  const LockedUnit held = find_unit(unit);
  UnitFile* u = held.get();
  return watch_write(u, write_text(u, text, advance));
}

namespace {

// Characters of the current record, read from the file one at a time so that
// no more than asked for is ever held: up to `limit` of them go to `out` (none
// when out is null) and the rest of the record stays unread.  Returns
// IOSTAT_OK when the limit was reached inside the record, IOSTAT_EOR at the
// record's end (its line end and a CR before it are taken), IOSTAT_END at the
// end of the file.  A record that is begun counts as in progress.
i8 read_record_chars(UnitFile& u, std::size_t limit, std::string* out) {
  std::FILE* fp = u.fp;
  for (std::size_t taken = 0; taken < limit; ++taken) {
    int c = getc_unlocked(fp);
    if (c == EOF) {
      u.in_line = false;
      const bool failed = std::ferror(fp) != 0;
      std::clearerr(fp);  // so that a file that grows can be read on
      return failed ? IOERR_SYSTEM : IOSTAT_END;
    }
    if (c == '\r') {
      const int next = getc_unlocked(fp);
      if (next == '\n') c = '\n';
      else if (next != EOF) ungetc(next, fp);
      else std::clearerr(fp);
    }
    if (c == '\n') {
      u.in_line = false;
      return IOSTAT_EOR;
    }
    u.in_line = true;
    if (out != nullptr) out->push_back(static_cast<char>(c));
  }
  return IOSTAT_OK;
}

// The reading that starts a record: IOSTAT_END when the file has no character
// left.
i8 start_record(UnitFile& u) {
  if (u.in_line) return IOSTAT_OK;
  const int c = getc_unlocked(u.fp);
  if (c == EOF) {
    const bool failed = std::ferror(u.fp) != 0;
    std::clearerr(u.fp);
    return failed ? IOERR_SYSTEM : IOSTAT_END;
  }
  ungetc(c, u.fp);
  u.in_line = true;
  return IOSTAT_OK;
}

// The checks and bookkeeping of a formatted read that starts a record (or
// goes on with the one in progress): IOSTAT_OK, or the status that ends it.
i8 begin_record_read(UnitFile* u) {
  if (const i8 s = check_formatted_sequential(u); s != IOSTAT_OK) return s;
  if (const i8 s = prepare_read(*u); s != IOSTAT_OK) return s;
  u->cut_on_write = true;
  return start_record(*u);
}

}  // namespace

i8 UNIT_READ_LINE(i4 unit, std::string& line) {
  const LockedUnit held = find_unit(unit);
  UnitFile* u = held.get();
  if (const i8 s = check_formatted_sequential(u); s != IOSTAT_OK) return s;
  if (const i8 s = prepare_read(*u); s != IOSTAT_OK) return s;
  u->cut_on_write = true;
  if (u->in_line) {
    line.clear();
    const i8 s = read_record_chars(*u, std::string::npos, &line);
    return s == IOERR_SYSTEM ? s : IOSTAT_OK;
  }
  bool at_eof = false;
  return next_line(*u, line, at_eof);
}

i8 UNIT_READ_LINE_HEAD(i4 unit, std::size_t n, std::string& head) {
  const LockedUnit held = find_unit(unit);
  UnitFile* u = held.get();
  head.clear();
  if (const i8 s = begin_record_read(u); s != IOSTAT_OK) return s;
  i8 s = read_record_chars(*u, n, &head);
  if (s == IOSTAT_OK) s = read_record_chars(*u, std::string::npos, nullptr);
  return s == IOERR_SYSTEM ? s : IOSTAT_OK;
}

i8 UNIT_SKIP_LINE(i4 unit) {
  std::string none;
  return UNIT_READ_LINE_HEAD(unit, 0, none);
}

i8 UNIT_READ_CHARS(i4 unit, std::size_t n, std::string& out) {
  const LockedUnit held = find_unit(unit);
  UnitFile* u = held.get();
  out.clear();
  if (const i8 s = begin_record_read(u); s != IOSTAT_OK) return s;
  return read_record_chars(*u, n, &out);
}

bool UNIT_IN_LINE(i4 unit) {
  const LockedUnit held = find_unit(unit);
  UnitFile* u = held.get();
  return u != nullptr && u->in_line;
}

// ---------------------------------------------------------------------------
// Unformatted sequential

i8 UNIT_WRITE_RECORD(i4 unit, const void* data, std::size_t n) {
  const UNIT_BYTES part{data, n};
  return UNIT_WRITE_RECORD_PARTS(unit, &part, 1);
}

namespace {
i8 write_record_parts(UnitFile* u, const UNIT_BYTES* parts, std::size_t nparts) {
  if (const i8 s = check_unformatted(u, Access::sequential); s != IOSTAT_OK) return s;
  if (const i8 s = prepare_write(*u); s != IOSTAT_OK) return s;
  i8 total = 0;
  for (std::size_t i = 0; i < nparts; ++i) total += static_cast<i8>(parts[i].size);
  const i8 limit = g_subrecord_limit.load(std::memory_order_relaxed);
  // Pieces: all full but the last; an empty record is one empty piece.
  const i8 npieces = total == 0 ? 1 : (total + limit - 1) / limit;
  std::size_t part = 0, offset = 0;
  for (i8 k = 0; k < npieces; ++k) {
    const i8 len = k + 1 < npieces ? limit : total - k * limit;
    const auto len4 = static_cast<std::int32_t>(len);
    if (write_marker(u->fp, k + 1 < npieces ? -len4 : len4) != IOSTAT_OK) return IOERR_SYSTEM;
    i8 left = len;
    while (left > 0) {
      const std::size_t avail = parts[part].size - offset;
      if (avail == 0) {
        ++part;
        offset = 0;
        continue;
      }
      const std::size_t take = static_cast<std::size_t>(std::min<i8>(left, static_cast<i8>(avail)));
      if (std::fwrite(static_cast<const char*>(parts[part].data) + offset, 1, take, u->fp) != take) {
        return IOERR_SYSTEM;
      }
      offset += take;
      left -= static_cast<i8>(take);
    }
    if (write_marker(u->fp, k > 0 ? -len4 : len4) != IOSTAT_OK) return IOERR_SYSTEM;
  }
  return IOSTAT_OK;
}
}  // namespace

i8 UNIT_WRITE_RECORD_PARTS(i4 unit, const UNIT_BYTES* parts, std::size_t nparts) {
  const LockedUnit held = find_unit(unit);
  UnitFile* u = held.get();
  return watch_write(u, write_record_parts(u, parts, nparts));
}

i8 UNIT_READ_RECORD(i4 unit, void* data, std::size_t n, i8* record_length) {
  const LockedUnit held = find_unit(unit);
  UnitFile* u = held.get();
  if (const i8 s = check_unformatted(u, Access::sequential); s != IOSTAT_OK) return s;
  if (const i8 s = prepare_read(*u); s != IOSTAT_OK) return s;
  u->cut_on_write = true;
  char* dst = static_cast<char*>(data);
  std::size_t want = n;
  i8 length = 0;
  const i8 s = walk_record(*u, length, [&](i8 len, i8) {
    const std::size_t take = static_cast<std::size_t>(std::min<i8>(len, static_cast<i8>(want)));
    if (const i8 t = read_bytes(u->fp, dst, take); t != IOSTAT_OK) return t;
    dst += take;
    want -= take;
    return skip_bytes(u->fp, len - static_cast<i8>(take));
  });
  if (record_length != nullptr) *record_length = length;
  if (s != IOSTAT_OK) return s;
  return want > 0 ? IOERR_SHORT_RECORD : IOSTAT_OK;
}

i8 UNIT_READ_RECORD_ALL(i4 unit, std::vector<char>& payload) {
  payload.clear();
  const LockedUnit held = find_unit(unit);
  UnitFile* u = held.get();
  if (const i8 s = check_unformatted(u, Access::sequential); s != IOSTAT_OK) return s;
  if (const i8 s = prepare_read(*u); s != IOSTAT_OK) return s;
  u->cut_on_write = true;
  i8 length = 0;
  i8 size = 0;
  if (const i8 s = file_size(u->fp, size); s != IOSTAT_OK) return s;
  return walk_record(*u, length, [&](i8 len, i8 sofar) {
    // A length that runs past the end of the file is damage, not a record:
    // refuse it before asking for memory.
    const off_t pos = ftello(u->fp);
    if (pos < 0) return IOERR_SYSTEM;
    if (len + 4 > size - static_cast<i8>(pos)) return IOERR_CORRUPT_RECORD;
    const auto newsize = static_cast<std::size_t>(sofar + len);
    if (!allocation_permitted(newsize)) return IOERR_NO_MEMORY;
    payload.resize(newsize);
    return read_bytes(u->fp, payload.data() + sofar, static_cast<std::size_t>(len));
  });
}

i8 UNIT_NEXT_RECORD_LENGTH(i4 unit, i8& length) {
  length = 0;
  const LockedUnit held = find_unit(unit);
  UnitFile* u = held.get();
  if (const i8 s = check_unformatted(u, Access::sequential); s != IOSTAT_OK) return s;
  if (const i8 s = prepare_read(*u); s != IOSTAT_OK) return s;
  const off_t start = ftello(u->fp);
  if (start < 0) return IOERR_SYSTEM;
  const i8 s = walk_record(*u, length, [&](i8 len, i8) { return skip_bytes(u->fp, len); });
  if (fseeko(u->fp, start, SEEK_SET) != 0) return IOERR_SYSTEM;
  return s;
}

i8 UNIT_SKIP_RECORD(i4 unit) {
  const LockedUnit held = find_unit(unit);
  UnitFile* u = held.get();
  if (const i8 s = check_unformatted(u, Access::sequential); s != IOSTAT_OK) return s;
  if (const i8 s = prepare_read(*u); s != IOSTAT_OK) return s;
  u->cut_on_write = true;
  i8 length = 0;
  return walk_record(*u, length, [&](i8 len, i8) { return skip_bytes(u->fp, len); });
}

// ---------------------------------------------------------------------------
// Unformatted direct

namespace {
i8 write_direct(UnitFile* u, i8 rec, const void* data, std::size_t n) {
  if (const i8 s = check_unformatted(u, Access::direct); s != IOSTAT_OK) return s;
  if (rec < 1 || static_cast<i8>(n) > u->recl) return IOERR_BAD_RECORD_NUMBER;
  if (!u->can_write) return IOERR_WRONG_ACTION;
  u->written = true;
  const i8 start = (rec - 1) * u->recl, end = start + u->recl;
  const i8 first = start - start % DIRECT_BLOCK_BYTES;
  if (end - first <= DIRECT_BLOCK_BYTES) {
    if (const i8 s = hold_block(*u, first); s != IOSTAT_OK) return s;
    // A block that could not be read holds only what was written to it: its
    // changed bytes must stay one stretch, so a slot apart from them sends
    // them to the file first.
    if (!u->block_read && u->dirty_hi > u->dirty_lo && (start > u->dirty_hi || end < u->dirty_lo)) {
      if (const i8 s = flush_block(*u); s != IOSTAT_OK) return s;
    }
    char* p = u->block.data() + (start - first);
    if (n > 0) std::memcpy(p, data, n);
    std::memset(p + n, 0, static_cast<std::size_t>(u->recl) - n);
    if (u->dirty_hi <= u->dirty_lo) {
      u->dirty_lo = start;
      u->dirty_hi = end;
    } else {
      u->dirty_lo = std::min(u->dirty_lo, start);
      u->dirty_hi = std::max(u->dirty_hi, end);
    }
  } else {
    // A slot wider than a block goes to the file at once.
    if (const i8 s = flush_block(*u); s != IOSTAT_OK) return s;
    u->block_start = -1;
    std::vector<char> slot(static_cast<std::size_t>(u->recl), '\0');
    if (n > 0) std::memcpy(slot.data(), data, n);
    if (pwrite(fileno(u->fp), slot.data(), slot.size(), static_cast<off_t>(start)) != static_cast<ssize_t>(slot.size())) {
      return IOERR_SYSTEM;
    }
  }
  u->direct_size = std::max(u->direct_size, end);
  return IOSTAT_OK;
}
}  // namespace

i8 UNIT_WRITE_DIRECT(i4 unit, i8 rec, const void* data, std::size_t n) {
  const LockedUnit held = find_unit(unit);
  UnitFile* u = held.get();
  return watch_write(u, write_direct(u, rec, data, n));
}

i8 UNIT_READ_DIRECT(i4 unit, i8 rec, void* data, std::size_t n) {
  const LockedUnit held = find_unit(unit);
  UnitFile* u = held.get();
  if (const i8 s = check_unformatted(u, Access::direct); s != IOSTAT_OK) return s;
  if (rec < 1 || static_cast<i8>(n) > u->recl) return IOERR_BAD_RECORD_NUMBER;
  if (!u->can_read) return IOERR_WRONG_ACTION;
  const i8 start = (rec - 1) * u->recl;
  if (start + static_cast<i8>(n) > u->direct_size) return IOSTAT_END;
  if (n == 0) return IOSTAT_OK;
  const i8 first = start - start % DIRECT_BLOCK_BYTES;
  if (start + static_cast<i8>(n) - first <= DIRECT_BLOCK_BYTES) {
    if (const i8 s = hold_block(*u, first); s != IOSTAT_OK) return s;
    std::memcpy(data, u->block.data() + (start - first), n);
    return IOSTAT_OK;
  }
  if (const i8 s = flush_block(*u); s != IOSTAT_OK) return s;
  return pread(fileno(u->fp), data, n, static_cast<off_t>(start)) == static_cast<ssize_t>(n) ? IOSTAT_OK
                                                                                             : IOERR_SYSTEM;
}

void UNIT_SET_SUBRECORD_LIMIT_FOR_TESTING(i8 bytes) {
  g_subrecord_limit.store(bytes > 0 ? std::min(bytes, UNIT_MAX_SUBRECORD) : UNIT_MAX_SUBRECORD,
                          std::memory_order_relaxed);
}

}  // namespace miv
