// Tabulate statements: HANDLE_TABULATE, MI_AITABL

#include "results/report/tabulate_statements.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "core/alloc/huge_pages.hpp"
#include "core/alloc/reallocate.hpp"
#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "core/text/edit_fields.hpp"
#include "job/statements/qualifiers.hpp"
#include "job/statements/statement_term_parser.hpp"
#include "job/vocabulary/term_kinds.hpp"
#include "job/statements/upcase_directives.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"
#include "model/design/design_lookups.hpp"
#include "run/insert_field_separators.hpp"
#include "run/text_output_files.hpp"

namespace miv {

namespace {

constexpr wp MISSING = -1e-37;
constexpr i8 MAX_FACTORS = 6;
constexpr i8 FACTOR_WIDTH = 20;
constexpr i8 NAME_WIDTH = 18;
constexpr i4 STAT_WIDTH = 11;
constexpr i8 POLYNOMIAL = -7;
constexpr i8 ROW = 5;  // reals per statistics row
constexpr wp NO_MINIMUM = 1e20;

// The thresholds of the deviation and decimals rules are single-precision
// constants.
constexpr wp SMALL_S = static_cast<wp>(1e-9F);
constexpr wp HUNDREDTH = static_cast<wp>(0.01F);
constexpr wp NEAR_ONE = static_cast<wp>(1.01F);

const std::string INVALID_TAIL = " has an invalid variable, wrong syntax, too many factors or is too large";

// x with its fraction dropped; 0 for a value no level can have.
i8 whole(wp x) { return x > -9.0e18 && x < 9.0e18 ? static_cast<i8>(x) : 0; }

// The first n characters of the text without trailing blanks.
std::string head(std::string_view text, i8 n) {
  return trim(text.substr(0, static_cast<std::size_t>(std::clamp<i8>(n, 0, static_cast<i8>(text.size())))));
}

// The values of known matrix id (empty when there is none).
std::span<const wp> matrix_values(const AINV_MTXS& known, i8 id) {
  if (id < 1 || id > known.size()) return {};
  const fvector<wp>& v = known.entry(id).AINV;
  if (!v.allocated() || v.lbound() > 1 || v.ubound() < 1) return {};
  return {&v(1), static_cast<std::size_t>(v.ubound())};
}

// A classifying factor of a statement: where its value lies in a record and
// how the value becomes a level.
struct TAB_FACTOR {
  i8 entry = 0;
  i8 field = -1;  // 0-based position in the record; -1 when outside it
  i8 code = 0;    // INTER(1): the coding of its levels
  i8 count = 0;   // INTER(4): values of its level list
  i8 levels = 0;
  i8 stride = 1;
  std::span<const wp> values;  // codings -37 and -27: the level list
  std::span<const i8> index;   // coding -33: the identifiers of the linked matrix
  i8 indexed = 0;              // coding -33: the levels renumbered through `index`
};

// A factor whose level is its value with the fraction dropped (no level
// list): the value x gives a level exactly when 1 <= x < top, top being the
// level count + 1 (a missing value, -1e-37, lies below 1), so that the level
// is found by two comparisons of reals and one conversion.
struct PLAIN_FACTOR {
  std::size_t field = 0;
  wp top = 1.0;
  i8 stride = 1;
};

// The qualifiers of a statement.
struct TAB_OPTIONS {
  i8 FIL = 0, DEC = 0, SEL = 0, COU = 0, SUM = 0, ST = 0, S = 0, R = 0, WT = 0, PR = 0;
  bool count = false, deviation = false, range = false;
};

// The placed records of sparse storage, gathered by the leading bits of
// their keys: bucket b holds, in record order, the records whose keys lie in
// [b << shift, (b + 1) << shift).  An entry is the key's bits below the
// bucket's (4 bytes when they fit, else the whole key in 8), then the
// `values` reals the record adds (its weight and responses), unaligned.  A
// bucket is a chain of blocks of one pool taken at the start with room for
// every record, so that placing a record never allocates; the buckets are
// few enough that the block each one is filling stays in the cache.
class RECORD_BUCKETS {
  // What placing a record reads (kept apart, so that it stays in the
  // nearest cache) and the bucket's chain of blocks.
  struct HEAD {
    unsigned char* cursor = nullptr;  // where its next entry goes
    unsigned char* end = nullptr;     // the end of the block it fills
  };
  struct CHAIN {
    i8 first = -1, last = -1, blocks = 0;
  };
  // How far ahead of an entry being written its bucket's lines are asked
  // for; the pool keeps that much room behind its last block.
  static constexpr std::size_t WRITE_AHEAD = 128;

 public:
  // Room for `records` entries of keys below `bound`; false when the pool
  // cannot be had.
  bool open(i8 records, i8 bound, std::size_t values) {
    constexpr std::size_t BLOCK_BYTES = 8192;
    constexpr std::size_t RECORDS_PER_BUCKET = 4096;
    constexpr int MOST_BUCKET_BITS = 12;
    const auto n = static_cast<std::size_t>(std::max<i8>(records, 0));
    const int key_bits = bound > 1 ? std::bit_width(static_cast<std::uint64_t>(bound - 1)) : 0;
    const int bucket_bits = std::min({key_bits, MOST_BUCKET_BITS,
                                      static_cast<int>(std::bit_width(n / RECORDS_PER_BUCKET))});
    shift_ = key_bits - bucket_bits;
    key_bytes_ = shift_ <= 32 ? sizeof(std::uint32_t) : sizeof(i8);
    entry_bytes_ = key_bytes_ + values * sizeof(wp);
    per_block_ = std::max<std::size_t>(1, BLOCK_BYTES / entry_bytes_);
    block_bytes_ = per_block_ * entry_bytes_;
    const std::size_t buckets = std::size_t{1} << bucket_bits;
    const std::size_t blocks = n / per_block_ + 1 + buckets;
    if (blocks > (std::numeric_limits<std::size_t>::max() - WRITE_AHEAD) / block_bytes_) return false;
    pool_bytes_ = blocks * block_bytes_ + WRITE_AHEAD;
    const std::size_t bytes = pool_bytes_ + blocks * sizeof(i8) + buckets * (sizeof(HEAD) + sizeof(CHAIN));
    return try_gated_growth(bytes, [&] {
      // Left uninitialised: a page is first touched when an entry is written.
      pool_.allocate(pool_bytes_);
      next_.assign(blocks, -1);
      heads_.assign(buckets, HEAD{});
      chains_.assign(buckets, CHAIN{});
    });
  }
  // Bytes asked for by the last open.
  std::size_t pool_bytes() const { return pool_bytes_; }

  // Places records: what placing one reads is copied here once, so that
  // the stores of the entries (bytes, which may alias anything) do not make
  // it be read again for every record.
  class WRITER {
   public:
    explicit WRITER(RECORD_BUCKETS& b)
        : owner_(b), heads_(b.heads_.data()), low_mask_(b.low_mask()), shift_(b.shift_),
          narrow_(b.key_bytes_ == sizeof(std::uint32_t)), key_bytes_(b.key_bytes_), entry_bytes_(b.entry_bytes_) {}
    // The entry of a record of key `key`, its values to be stored from
    // `values()` on.
    unsigned char* append(i8 key) {
      const std::size_t b = static_cast<std::size_t>(key) >> shift_;
      HEAD& h = heads_[b];
      if (h.cursor == h.end) [[unlikely]] owner_.new_block(b);
      unsigned char* e = h.cursor;
      h.cursor = e + entry_bytes_;
      // The bucket's next lines asked for ahead: the buckets fill many lines
      // at once, more than the processor follows by itself, and a line
      // written without being asked for first stalls the loop.
      __builtin_prefetch(e + WRITE_AHEAD, 1);
      if (narrow_) {
        const auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(key) & low_mask_);
        std::memcpy(e, &low, sizeof low);
      } else {
        std::memcpy(e, &key, sizeof key);
      }
      return e;
    }
    unsigned char* values(unsigned char* e) const { return e + key_bytes_; }

   private:
    RECORD_BUCKETS& owner_;
    HEAD* heads_;
    std::uint64_t low_mask_;
    int shift_;
    bool narrow_;
    std::size_t key_bytes_, entry_bytes_;
  };

  // The key of an entry of bucket b.
  i8 key(std::size_t b, const unsigned char* e) const {
    if (key_bytes_ == sizeof(std::uint32_t)) {
      std::uint32_t low = 0;
      std::memcpy(&low, e, sizeof low);
      return static_cast<i8>((static_cast<std::uint64_t>(b) << shift_) | low);
    }
    i8 k = 0;
    std::memcpy(&k, e, sizeof k);
    return k;
  }

  std::size_t buckets() const { return heads_.size(); }
  // The bits of a key below those that choose its bucket.
  int shift() const { return shift_; }
  std::size_t key_bytes() const { return key_bytes_; }
  std::size_t entry_bytes() const { return entry_bytes_; }
  // The entries of bucket b: those of its full blocks and of its last.
  i8 count(std::size_t b) const {
    const CHAIN& c = chains_[b];
    if (c.blocks == 0) return 0;
    const unsigned char* last = pool_.data() + static_cast<std::size_t>(c.last) * block_bytes_;
    return (c.blocks - 1) * static_cast<i8>(per_block_) +
           static_cast<i8>(heads_[b].cursor - last) / static_cast<i8>(entry_bytes_);
  }
  i8 largest() const {
    i8 most = 0;
    for (std::size_t b = 0; b < heads_.size(); ++b) most = std::max(most, count(b));
    return most;
  }
  // Calls f(first, n) for the blocks of bucket b in record order: n
  // entries from `first` on.
  template <class F>
  void for_each_block(std::size_t b, F&& f) const {
    i8 left = count(b);
    for (i8 k = chains_[b].first; left > 0; k = next_[static_cast<std::size_t>(k)]) {
      const i8 n = std::min(left, static_cast<i8>(per_block_));
      f(pool_.data() + static_cast<std::size_t>(k) * block_bytes_, n);
      left -= n;
    }
  }

 private:
  std::uint64_t low_mask() const { return shift_ >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << shift_) - 1; }
  void new_block(std::size_t b) {
    const i8 k = used_++;
    CHAIN& c = chains_[b];
    if (c.last >= 0)
      next_[static_cast<std::size_t>(c.last)] = k;
    else
      c.first = k;
    c.last = k;
    ++c.blocks;
    heads_[b].cursor = pool_.data() + static_cast<std::size_t>(k) * block_bytes_;
    heads_[b].end = heads_[b].cursor + block_bytes_;
  }

  HUGE_PAGE_ARRAY<unsigned char> pool_;
  std::size_t pool_bytes_ = 0;
  std::vector<i8> next_;  // the block after each block of a chain
  std::vector<HEAD> heads_;
  std::vector<CHAIN> chains_;
  std::size_t key_bytes_ = sizeof(i8), entry_bytes_ = sizeof(i8), per_block_ = 1, block_bytes_ = 1;
  int shift_ = 0;
  i8 used_ = 0;
};

class TABULATION {
 public:
  TABULATION(ERROR_HANDLER& eh, TABULATE_DATA& d, i4 unit, std::string& line, std::string_view separator,
             i8& cells)
      : eh_(eh), d_(d), f_(d.model.factors), unit_(unit), line_(line), separator_(separator), cells_(cells) {}

  void run() {
    if (!read()) return;
    if (!set_up()) return;
    pass();
    if (eh_.terminate) return;
    for (std::size_t r = 0; r < responses_.size(); ++r) {
      print(r);
      if (eh_.terminate) return;
    }
  }

 private:
  // ---- Reading the statement.
  i8 option(std::string_view names, i8 n, i8 default_value, const MI_OPTION_FULL_ARGS& a = {}) {
    return MI_OPTION_FULL(eh_, d_.model, line_, names, n, default_value, a);
  }

  void invalid(i8 location) {
    EHT_ADD_MESSAGE(eh_, {.message = head(line_, 70) + INVALID_TAIL, .etype = ETYPE_ERROR,
                          .ecode = ehc_invalid_syntax, .terminate = true, .location = location});
  }

  // The entry of the term at `position` (left on its last column); 0 after
  // an error: `location` when it is no term, the next location when its
  // entry is out of range.
  i8 term(i8& position, i8 location) {
    i8 e = 0, not_a_term = 0;
    MI_PICKDS(eh_, d_.model, line_, e, position, MI_PICKDS_KNOWN_FACTOR, false, not_a_term);
    if (eh_.terminate) return 0;
    if (not_a_term != 0 || e < 1 || e > f_.NFACT) {
      invalid(not_a_term != 0 ? location : location + 1);
      return 0;
    }
    return e;
  }

  // The level count of an entry (FLEVEL) and the fields it reads (NLEV).
  i8 levels(i8 e) const { return f_.FLEVEL(e); }
  i8 fields(i8 e) const { return f_.NLEV(e); }
  // The 0-based record position of an entry's field; -1 outside the record.
  i8 field(i8 e) const {
    const i8 p = f_.INTER(3, e);
    return p >= 0 && p < d_.record_length ? p : -1;
  }

  bool read() {
    UPCASE_DIRECTIVES(line_, static_cast<i8>(line_.size()));
    TAB_OPTIONS& o = o_;
    // The qualifiers in the order they are taken out of the text: a longer
    // name before the shorter one it begins with, !SEL after !FIL so that a
    // quoted level is read for the filter's factor.
    struct QUALIFIER {
      std::string_view names;
      i8 n, default_value;
      i8 TAB_OPTIONS::*value;
    };
    static constexpr QUALIFIER qualifiers[] = {
        {"!FIL!fil", 4, 0, &TAB_OPTIONS::FIL}, {"!DEC!dec", 4, 2, &TAB_OPTIONS::DEC}, {"!SEL!sel", 4, 0, &TAB_OPTIONS::SEL},
        {"!COU!cou", 4, 1, &TAB_OPTIONS::COU}, {"!SUM!sum", 4, 1, &TAB_OPTIONS::SUM}, {"!ST!st", 3, 1, &TAB_OPTIONS::ST},
        {"!S!s", 2, 1, &TAB_OPTIONS::S},       {"!R!r", 2, 2, &TAB_OPTIONS::R},       {"!WT!wt", 3, 0, &TAB_OPTIONS::WT},
        {"!PR!pr", 3, 1, &TAB_OPTIONS::PR}};
    for (const QUALIFIER& q : qualifiers) {
      MI_OPTION_FULL_ARGS a;
      if (q.value == &TAB_OPTIONS::SEL && o.FIL != 0 && d_.levels != nullptr) {
        a.level_factor = o.FIL;
        a.levels = d_.levels;
      }
      o.*q.value = option(q.names, q.n, q.default_value, a);
      if (eh_.terminate) return false;
    }
    const bool all = o.ST == 1;
    o.count = all || o.COU >= 1;
    o.deviation = all || o.S >= 1;
    o.range = all || o.R >= 1;

    const std::size_t b = line_.find(' ');
    const std::size_t p = b == std::string::npos ? std::string::npos : line_.find('!', b);
    if (p != std::string::npos) {
      EHT_ADD_MESSAGE(eh_, {.message = "TABULATE ignored because of unrecognised  qualifier: " +
                                       head(line_, static_cast<i8>(p - b) + 11),
                            .etype = ETYPE_WARNING});
      return false;
    }
    const std::size_t tilde = line_.find('~');
    if (tilde == std::string::npos) {
      invalid(1);
      return false;
    }
    const i8 T = static_cast<i8>(tilde) + 1;
    const i8 L = static_cast<i8>(line_.size());

    // The responses, from the first blank up to the "~".
    i8 position = static_cast<i8>(b) + 1;
    for (;;) {
      const i8 e = term(position, 2);
      if (e == 0) return false;
      if (fields(e) != 1) return invalid(4), false;
      responses_.push_back(e);
      ++position;
      if (position >= T || is_blank(std::string_view(line_).substr(static_cast<std::size_t>(position - 1),
                                                                   static_cast<std::size_t>(T - position))))
        break;
    }

    // The classifying factors after it.
    position = T + 1;
    i8 N = 1;
    for (;;) {
      const i8 e = term(position, 5);
      if (e == 0) return false;
      ++position;
      const std::string rest = position <= L ? line_.substr(static_cast<std::size_t>(position - 1)) : std::string();
      if (fields(e) == 1 && levels(e) == 1) {
        EHT_ADD_MESSAGE(eh_, {.message = "Covariate " + trim(f_.FACTOR(e)) + " is excluded from " + head(line_, 40),
                              .etype = ETYPE_WARNING});
        if (is_blank(std::string_view(rest).substr(0, std::min<std::size_t>(11, rest.size())))) {
          if (factors_.empty()) return invalid(7), false;
          break;
        }
        continue;
      }
      // A factor without levels would make no cell (and no stride).
      if (!((fields(e) == 1 || levels(e) >= 2) && levels(e) >= 1)) {
        EHT_ADD_MESSAGE(eh_, {.message = trim(f_.FACTOR(e)) + " is not in TABULATE factor", .etype = ETYPE_ERROR,
                              .ecode = ehc_invalid_syntax, .terminate = true});
        return false;
      }
      if (f_.INTER(1, e) == POLYNOMIAL) return invalid(8), false;
      // The number of cells must stay within the 8-byte integers.
      if (N > std::numeric_limits<i8>::max() / levels(e)) return invalid(9), false;
      N *= levels(e);
      factors_.push_back({.entry = e, .levels = levels(e), .stride = N});
      if (is_blank(rest)) break;
      if (static_cast<i8>(factors_.size()) == MAX_FACTORS) return invalid(10), false;
    }
    N_ = N;
    for (TAB_FACTOR& t : factors_) t.stride = N / t.stride;

    // The filter field and the weight must lie in the record.
    if (o.FIL != 0 && (o.FIL < 1 || o.FIL > d_.record_length)) return invalid(11), false;
    if (o.WT != 0 && (o.WT < 1 || o.WT > f_.NFACT || fields(o.WT) != 1 || field(o.WT) < 0))
      return invalid(12), false;
    return true;
  }

  // ---- Storage and the pass over the records.
  // Room for `rows` statistics rows, not yet set.
  bool reserve(i8 rows) {
    const std::size_t n = static_cast<std::size_t>(rows) * ROW;
    if (try_gated_growth(n * sizeof(wp), [&] { stats_.allocate(n); })) return true;
    EHT_ADD_MESSAGE(eh_, {.etype = ETYPE_ERROR, .ecode = ehc_alloc_fail, .terminate = true,
                          .iv = static_cast<i8>(std::min<std::size_t>(n, std::numeric_limits<i8>::max()))});
    return false;
  }

  // Sets `count` rows from `rows` on to their start: 0, 0, 0, 1e20, -1e20.
  static void new_rows(wp* rows, i8 count) {
    for (i8 c = 0; c < count; ++c, rows += ROW) {
      rows[0] = rows[1] = rows[2] = 0.0;
      rows[3] = NO_MINIMUM;
      rows[4] = -NO_MINIMUM;
    }
  }

  bool set_up() {
    const AINV_MTXS& known = d_.model.known;
    for (TAB_FACTOR& t : factors_) {
      t.field = field(t.entry);
      t.code = f_.INTER(1, t.entry);
      t.count = f_.INTER(4, t.entry);
      const i8 reference = f_.INTER(2, t.entry);
      if (t.code == TERM_KIND_LEVEL_TABLE || t.code == TERM_KIND_GROUP_OF_FIELDS) {
        t.values = matrix_values(known, reference);
      } else if (t.code == TERM_KIND_FAM && d_.links != nullptr && reference >= 1 &&
                 reference <= d_.links->columns()) {
        const i8 id = (*d_.links)(1, reference);
        t.indexed = (*d_.links)(3, reference);
        if (id >= 1 && id <= known.size()) {
          const fvector<i8>& list = known.entry(id).LAINV;
          if (list.allocated() && list.lbound() <= 1 && list.ubound() >= 1)
            t.index = {&list(1), static_cast<std::size_t>(list.ubound())};
        }
      }
    }
    for (const i8 e : responses_) response_fields_.push_back(field(e));
    weight_field_ = o_.WT != 0 ? field(o_.WT) : -1;
    R_ = static_cast<i8>(responses_.size());
    const i8 Q = R_ + (o_.SUM >= 1 ? 1 : 0);
    const i8 records = std::max<i8>(d_.records, 0);
    dense_ = N_ <= records / Q;
    cells_ = 0;
    if (dense_) {
      if (!reserve(N_ * R_)) return false;
      new_rows(stats_.data(), N_ * R_);
      return true;
    }
    // No more cells than records, nor than possible cells.
    const i8 most = std::min(N_, records);
    if (!reserve(most * R_)) return false;
    const std::size_t values = (weight_field_ >= 0 ? 1 : 0) + static_cast<std::size_t>(R_);
    if (!buckets_.open(records, N_, values) ||
        !try_gated_growth(static_cast<std::size_t>(most) * sizeof(i8),
                          [&] { cell_keys_.allocate(static_cast<std::size_t>(most)); })) {
      EHT_ADD_MESSAGE(eh_, {.etype = ETYPE_ERROR, .ecode = ehc_alloc_fail, .terminate = true,
                            .iv = static_cast<i8>(std::min<std::size_t>(buckets_.pool_bytes() / sizeof(wp),
                                                                         std::numeric_limits<i8>::max()))});
      return false;
    }
    return true;
  }

  // The level of a factor's value x, by the factor's coding; 0 when none.
  static i8 level(const TAB_FACTOR& t, wp x) {
    switch (t.code) {
      case TERM_KIND_LEVEL_TABLE:
        return FIELD_LEVEL_NUMBER(x, t.values, t.count);
      case TERM_KIND_GROUP_OF_FIELDS:
        return FIND_REAL_IN_SORTED_LIST(x, t.values, t.count);
      case TERM_KIND_FAM: {
        const i8 j = whole(x);
        if (j < 1 || j > t.indexed) return j;
        return j <= static_cast<i8>(t.index.size()) ? t.index[static_cast<std::size_t>(j - 1)] : 0;
      }
      default:
        return whole(x);
    }
  }

  // Adds value y of weight w to a statistics row; a missing y adds nothing.
  static void add(wp* row, wp w, wp y) {
    if (y == MISSING) return;
    row[0] += w * y;
    row[1] += w;
    row[2] += w * y * y;
    row[3] = std::min(row[3], y);
    row[4] = std::max(row[4], y);
  }

  // One pass over the records.  A placed record's cell key is its levels in
  // mixed radix.  Dense storage adds the record to the rows of that key at
  // once; sparse storage keeps the key, weight and responses in the bucket
  // of the key's leading bits, and the buckets are tabulated after the pass.
  void pass() {
    if (std::any_of(factors_.begin(), factors_.end(), [](const TAB_FACTOR& t) { return t.field < 0; })) return;
    // Plain factors are placed by a loop made for their number.
    const bool all_plain = std::all_of(factors_.begin(), factors_.end(), [](const TAB_FACTOR& t) { return plain(t); });
    switch (all_plain ? factors_.size() : 0) {
      case 1: read_records<1>(); break;
      case 2: read_records<2>(); break;
      case 3: read_records<3>(); break;
      case 4: read_records<4>(); break;
      case 5: read_records<5>(); break;
      case 6: read_records<6>(); break;
      default: read_records<0>(); break;
    }
    if (!eh_.terminate && !dense_) tabulate_buckets();
  }

  // Whether a factor's level is its value with the fraction dropped, for
  // level counts whose bound is exact in reals.
  static bool plain(const TAB_FACTOR& t) {
    constexpr i8 EXACT = i8{1} << 52;
    return t.code != TERM_KIND_LEVEL_TABLE && t.code != TERM_KIND_GROUP_OF_FIELDS && t.code != TERM_KIND_FAM &&
           t.levels < EXACT;
  }

  // The pass itself; PLAIN is the number of factors when every factor is
  // plain, else 0.  The records are read a batch at a time into consecutive
  // slots of one buffer, and the batch is then placed, so that a value is not
  // read back just after it was copied (which can stall until the copy is
  // done).  What placing a record reads is held in locals.
  template <std::size_t PLAIN>
  void read_records() {
    constexpr std::size_t BATCH_REALS = 2048, MOST_BATCH = 128;
    const std::size_t R = static_cast<std::size_t>(R_);
    const bool weighted = weight_field_ >= 0;
    const std::size_t weight = weighted ? static_cast<std::size_t>(weight_field_) : 0;
    const bool filtered = o_.FIL > 0;
    const std::size_t filter = filtered ? static_cast<std::size_t>(o_.FIL - 1) : 0;
    const wp selected = static_cast<wp>(o_.SEL);
    // What placing a plain factor reads, for the loop made for their number.
    std::array<PLAIN_FACTOR, MAX_FACTORS> plain_factors{};
    if constexpr (PLAIN > 0) {
      for (std::size_t f = 0; f < PLAIN; ++f)
        plain_factors[f] = {.field = static_cast<std::size_t>(factors_[f].field),
                            .top = static_cast<wp>(factors_[f].levels) + 1.0, .stride = factors_[f].stride};
    }
    // Each slot holds a record and one field more, which a response outside
    // the record reads as missing.
    const std::size_t length = static_cast<std::size_t>(std::max<i8>(d_.record_length, 0));
    const std::size_t slot = length + 1;
    const std::size_t batch = std::clamp<std::size_t>(BATCH_REALS / slot, 1, MOST_BATCH);
    std::vector<wp> buffer(batch * slot, MISSING);
    std::vector<std::size_t> response(R);
    for (std::size_t r = 0; r < R; ++r)
      response[r] = response_fields_[r] >= 0 ? static_cast<std::size_t>(response_fields_[r]) : length;
    const AIDSGN_READING& g = d_.reading;
    std::optional<RECORD_BUCKETS::WRITER> out;
    if (!dense_) out.emplace(buckets_);
    wp* const stats = stats_.data();
    for (i8 next = 1; next <= d_.records;) {
      const std::size_t n = static_cast<std::size_t>(std::min<i8>(static_cast<i8>(batch), d_.records - next + 1));
      for (std::size_t j = 0; j < n; ++j) {
        DST_READ_ROW(d_.data, eh_, g.level_table, std::span<wp>(buffer.data() + j * slot, length),
                     next + static_cast<i8>(j), g.n_entries, g.factor_table, g.translation_mode, d_.record_length);
        if (eh_.terminate) return;
      }
      next += static_cast<i8>(n);
      for (std::size_t j = 0; j < n; ++j) {
        const wp* const record = buffer.data() + j * slot;
        if (filtered && std::trunc(record[filter]) != selected) continue;
        const wp w = weighted ? record[weight] : 1.0;
        // A missing weight is no weight.
        if (w == 0.0 || w == MISSING) continue;
        i8 key = 0;
        bool in_table = true;
        if constexpr (PLAIN > 0) {
          for (std::size_t f = 0; f < PLAIN; ++f) {
            const PLAIN_FACTOR& p = plain_factors[f];
            const wp x = record[p.field];
            const bool in = (x >= 1.0) & (x < p.top);
            in_table &= in;
            key += (static_cast<i8>(in ? x : 1.0) - 1) * p.stride;
          }
        } else {
          for (const TAB_FACTOR& t : factors_) {
            const wp x = record[static_cast<std::size_t>(t.field)];
            const i8 J = x == MISSING ? 0 : level(t, x);
            if (J < 1 || J > t.levels) {
              in_table = false;
              break;
            }
            key += (J - 1) * t.stride;
          }
        }
        if (!in_table) continue;
        if (dense_) {
          wp* row = stats + key * R_ * ROW;
          for (std::size_t r = 0; r < R; ++r, row += ROW) add(row, w, record[response[r]]);
          continue;
        }
        unsigned char* v = out->values(out->append(key));
        if (weighted) {
          std::memcpy(v, &w, sizeof w);
          v += sizeof w;
        }
        for (std::size_t r = 0; r < R; ++r, v += sizeof(wp)) std::memcpy(v, &record[response[r]], sizeof(wp));
      }
    }
  }

  // Sparse storage: the buckets in key order, each through a lookup table of
  // its own (small enough to stay in the cache) that makes the bucket's
  // cells as its records reach them; the cells of a bucket are then put in
  // key order after those of the buckets before.  Every cell's values are
  // added in record order, and the cells end in ascending key order.
  void tabulate_buckets() {
    const i8 largest = buckets_.largest();
    const std::size_t most_slots = std::bit_ceil(static_cast<std::size_t>(std::max<i8>(2 * largest, 16)));
    const std::size_t R = static_cast<std::size_t>(R_);
    const std::size_t row_reals = R * ROW;
    if (!try_gated_growth((2 * most_slots + 1) * sizeof(i8) +
                              static_cast<std::size_t>(largest) *
                                  (2 * sizeof(i8) + 2 * sizeof(std::uint64_t) + row_reals * sizeof(wp)),
                          [&] {
                            slots_.resize(most_slots);
                            group_ends_.resize(most_slots + 1);
                            bucket_keys_.resize(static_cast<std::size_t>(largest));
                            bucket_slots_.resize(static_cast<std::size_t>(largest));
                            bucket_order_.resize(static_cast<std::size_t>(largest));
                            bucket_sorted_.resize(static_cast<std::size_t>(largest));
                            bucket_rows_.resize(static_cast<std::size_t>(largest) * row_reals);
                          })) {
      EHT_ADD_MESSAGE(eh_, {.etype = ETYPE_ERROR, .ecode = ehc_alloc_fail, .terminate = true,
                            .iv = static_cast<i8>(most_slots) + largest * static_cast<i8>(4 + row_reals)});
      return;
    }
    // A slot holds the cell's key bits below the bucket's with its number
    // + 1 when both fit in one word, so that a lookup reads the slot alone.
    const bool packed = buckets_.key_bytes() == sizeof(std::uint32_t) && largest < (i8{1} << 32) - 1;
    for (std::size_t b = 0; b < buckets_.buckets(); ++b) {
      if (buckets_.count(b) == 0) continue;
      if (packed)
        tabulate_bucket<true>(b);
      else
        tabulate_bucket<false>(b);
      L_MERGE_CELL_KEYS();
    }
  }

  // The lookup table of the bucket being tabulated, and its cells.
  struct BUCKET_TABLE {
    std::uint64_t* slots;
    std::size_t mask;
    int hash_shift;
    i8* keys;
    std::size_t* cell_slots;
    wp* rows;
    std::size_t row_reals;
    std::size_t cells;
  };

  // The cell (from 0) of a key within the bucket being tabulated, made when
  // the key is new.  The keys are found by open addressing over the table's
  // slots (a power of two at least twice the bucket's records, so never
  // full; 0 an empty slot).  PACKED: a slot holds the key's bits below the
  // bucket's (`low`) in its upper half and the cell's number + 1 in the
  // lower, so that a lookup reads the slot alone; otherwise the number + 1,
  // the key compared in `keys`.
  template <bool PACKED>
  std::size_t L_FIND_OR_ADD_CELL(BUCKET_TABLE& t, i8 key, std::uint64_t low) const {
    std::size_t s = static_cast<std::size_t>((static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ULL) >>
                                             t.hash_shift) & t.mask;
    for (;; s = (s + 1) & t.mask) {
      const std::uint64_t v = t.slots[s];
      if (v == 0) break;
      if constexpr (PACKED) {
        if ((v >> 32) == low) return static_cast<std::size_t>(v & 0xFFFFFFFFU) - 1;
      } else if (t.keys[v - 1] == key) {
        return static_cast<std::size_t>(v) - 1;
      }
    }
    const std::size_t c = t.cells++;
    t.slots[s] = PACKED ? (low << 32) | (c + 1) : c + 1;
    t.keys[c] = key;
    t.cell_slots[c] = s;
    new_rows(t.rows + c * t.row_reals, R_);
    return c;
  }

  // Makes the cells of bucket b (`bucket_cells_` of them, their keys in
  // `bucket_keys_`, their rows in `bucket_rows_`, in the order their first
  // records come), the records' values added in record order; the lookup
  // table is left empty again.  PACKED: the entries keep the key's bits
  // below the bucket's in 4 bytes, and so do the slots.
  template <bool PACKED>
  void tabulate_bucket(std::size_t b) {
    const std::size_t size = std::bit_ceil(static_cast<std::size_t>(std::max<i8>(2 * buckets_.count(b), 16)));
    const std::size_t R = static_cast<std::size_t>(R_);
    BUCKET_TABLE t{.slots = slots_.data(), .mask = size - 1, .hash_shift = 64 - std::countr_zero(size),
                   .keys = bucket_keys_.data(), .cell_slots = bucket_slots_.data(), .rows = bucket_rows_.data(),
                   .row_reals = R * ROW, .cells = 0};
    const bool weighted = weight_field_ >= 0;
    const std::size_t entry_bytes = buckets_.entry_bytes();
    const std::size_t value_offset = buckets_.key_bytes();
    const std::uint64_t base = static_cast<std::uint64_t>(b) << buckets_.shift();
    buckets_.for_each_block(b, [&](const unsigned char* e, i8 n) {
      for (i8 j = 0; j < n; ++j, e += entry_bytes) {
        i8 key = 0;
        std::uint64_t low = 0;
        if constexpr (PACKED) {
          std::uint32_t bits = 0;
          std::memcpy(&bits, e, sizeof bits);
          low = bits;
          key = static_cast<i8>(base | low);
        } else {
          key = buckets_.key(b, e);
        }
        wp* row = t.rows + L_FIND_OR_ADD_CELL<PACKED>(t, key, low) * t.row_reals;
        const unsigned char* value = e + value_offset;
        wp w = 1.0;
        if (weighted) {
          std::memcpy(&w, value, sizeof w);
          value += sizeof w;
        }
        for (std::size_t r = 0; r < R; ++r, row += ROW, value += sizeof(wp)) {
          wp y = 0.0;
          std::memcpy(&y, value, sizeof y);
          add(row, w, y);
        }
      }
    });
    for (std::size_t c = 0; c < t.cells; ++c) t.slots[t.cell_slots[c]] = 0;
    bucket_cells_ = t.cells;
  }

  // Appends the cells of the bucket just tabulated, in key order, to the
  // cells before them (all of smaller keys): their keys to the key list and
  // their rows to the statistics.  The cells are ordered by their keys' bits
  // below the bucket's leading ones, each packed with the cell's number into
  // one integer when both fit.
  void L_MERGE_CELL_KEYS() {
    const std::size_t n = bucket_cells_;
    const int low_bits = buckets_.shift();
    const int cell_bits = std::bit_width(n);
    if (low_bits + cell_bits <= 64) {
      const std::uint64_t low_mask = low_bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << low_bits) - 1;
      for (std::size_t c = 0; c < n; ++c)
        bucket_order_[c] = ((static_cast<std::uint64_t>(bucket_keys_[c]) & low_mask) << cell_bits) | c;
      order_packed(n, low_bits + cell_bits, std::min(low_bits, static_cast<int>(std::bit_width(n))));
      const std::uint64_t cell_mask = (std::uint64_t{1} << cell_bits) - 1;
      for (std::size_t k = 0; k < n; ++k) bucket_order_[k] &= cell_mask;
    } else {
      for (std::size_t c = 0; c < n; ++c) bucket_order_[c] = c;
      std::sort(bucket_order_.begin(), bucket_order_.begin() + static_cast<std::ptrdiff_t>(n),
                [&](std::uint64_t x, std::uint64_t y) { return bucket_keys_[x] < bucket_keys_[y]; });
    }
    const std::size_t row_reals = static_cast<std::size_t>(R_) * ROW;
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t c = bucket_order_[k];
      cell_keys_.data()[static_cast<std::size_t>(cells_) + k] = bucket_keys_[c];
      std::copy_n(bucket_rows_.data() + c * row_reals, row_reals,
                  stats_.data() + (static_cast<std::size_t>(cells_) + k) * row_reals);
    }
    cells_ += static_cast<i8>(n);
  }

  // Puts the first n packed values of `bucket_order_` (of `bits` bits) in
  // ascending order: counted into 2^digits groups by their leading bits,
  // then each group put in order on its own.  Keys spread over the bucket
  // leave about one value per group; a group holding many (keys that share
  // their leading bits) is sorted in full.
  void order_packed(std::size_t n, int bits, int digits) {
    constexpr std::size_t FEW = 32;
    constexpr std::size_t SHORT_GROUP = 16;
    const auto order = bucket_order_.begin();
    if (n <= FEW || digits == 0) {
      std::sort(order, order + static_cast<std::ptrdiff_t>(n));
      return;
    }
    const int shift = bits - digits;
    const std::size_t groups = std::size_t{1} << digits;
    i8* ends = group_ends_.data();
    std::fill_n(ends, groups + 1, 0);
    for (std::size_t k = 0; k < n; ++k) ++ends[(bucket_order_[k] >> shift) + 1];
    for (std::size_t g = 1; g <= groups; ++g) ends[g] += ends[g - 1];
    // ends[g] is where group g starts; placing its values moves it to where
    // the group ends.
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint64_t v = bucket_order_[k];
      bucket_sorted_[static_cast<std::size_t>(ends[v >> shift]++)] = v;
    }
    std::uint64_t* sorted = bucket_sorted_.data();
    std::size_t begin = 0;
    for (std::size_t g = 0; g < groups; ++g) {
      const auto end = static_cast<std::size_t>(ends[g]);
      if (end - begin > SHORT_GROUP) {
        std::sort(sorted + begin, sorted + end);
      } else {
        for (std::size_t k = begin + 1; k < end; ++k) {
          const std::uint64_t v = sorted[k];
          std::size_t j = k;
          for (; j > begin && sorted[j - 1] > v; --j) sorted[j] = sorted[j - 1];
          sorted[j] = v;
        }
      }
      begin = end;
    }
    bucket_order_.swap(bucket_sorted_);
  }

  // ---- The tables.
  void write(const std::string& text) {
    if (d_.model.ct.OUTPUT_TO_FILE) UNIT_WRITE(unit_, text);
  }

  // A blank-aligned line of length L, delimited for the forms above 0 and
  // written after one blank without its trailing blanks.
  void write_line(std::string& line, i8 L) {
    line.resize(static_cast<std::size_t>(L), ' ');
    if (d_.form > 0) INSERT_FIELD_SEPARATORS(line, L, separator_);
    write(" " + trim(line));
  }

  i8 heading_length() const {
    return FACTOR_WIDTH * static_cast<i8>(factors_.size()) + STAT_WIDTH + (o_.deviation ? STAT_WIDTH : 0) +
           (o_.range ? 2 * STAT_WIDTH : 0) + (o_.count ? 6 : 0);
  }

  static void add_statistic(std::string& line, wp v, i4 decimals) {
    append_real_field(line, v, {.kind = 'F', .w = STAT_WIDTH, .d = decimals});
  }

  void print(std::size_t r) {
    const i8 e = responses_[r];
    write("");
    write(std::string(20, ' ') + "Simple tabulation of " + trim(f_.FACTOR(e)));
    write("");
    const bool output = d_.model.ct.OUTPUT_TO_FILE;
    const i8 L = heading_length();
    if (output) {
      std::string heading;
      for (const TAB_FACTOR& t : factors_) {
        std::string name = trim(f_.FACTOR(t.entry)).substr(0, NAME_WIDTH);
        name.resize(FACTOR_WIDTH, ' ');
        heading += name;
      }
      append_text_field(heading, "Mean", STAT_WIDTH);
      if (o_.deviation) append_text_field(heading, "StandDevn", STAT_WIDTH);
      if (o_.range) {
        append_text_field(heading, "Minimum", STAT_WIDTH);
        append_text_field(heading, "Maximum", STAT_WIDTH);
      }
      if (o_.count) append_text_field(heading, "Count", 6);
      write_line(heading, L);
    }

    // Finalise row r of every cell with weight, and the range of the means.
    const i8 cells = dense_ ? N_ : cells_;
    wp highest = -1e10, lowest = 1e10;
    for (i8 c = 1; c <= cells; ++c) {
      wp* s = row(c, r);
      const wp W = s[1];
      if (W == 0.0) continue;
      const wp mean = s[0] / W;
      const wp S = s[2] - mean * mean * W;
      s[2] = S > SMALL_S ? (W - 1.0 > 0.0 ? std::sqrt(S / (W - 1.0)) : std::numeric_limits<wp>::quiet_NaN()) : S;
      s[0] = mean;
      highest = std::max(highest, mean);
      lowest = std::min(lowest, mean);
    }
    const i4 decimals = table_decimals(highest, lowest);
    if (!output) return;

    const bool wide = d_.records > 99999;
    const i8 cell_length = L + (o_.count && wide ? 3 : 0);
    const wp least = static_cast<wp>(1 - o_.PR);
    std::string line;
    for (i8 k = 1; k <= cells; ++k) {
      const i8 key = dense_ ? k - 1 : cell_keys_.data()[k - 1];
      const i8 c = k;
      const wp* s = row(c, r);
      const wp W = s[1];
      if (!(W >= least)) continue;
      line.clear();
      i8 rest = key;
      for (const TAB_FACTOR& t : factors_) {
        line += FACTOR_LEVEL_TEXT(t.entry, rest / t.stride + 1, d_.texts, FACTOR_WIDTH);
        rest %= t.stride;
      }
      if (W != 0.0) {
        add_statistic(line, s[0], decimals);
        if (o_.deviation) {
          if (std::isfinite(s[2]))
            add_statistic(line, s[2], decimals);
          else
            append_text_field(line, "NA", STAT_WIDTH);
        }
        if (o_.range) {
          add_statistic(line, s[3], decimals);
          add_statistic(line, s[4], decimals);
        }
        if (o_.count) {
          const i4 w = wide ? 9 : 6;
          if (std::fabs(W) < 9.0e18)
            append_integer_field(line, std::llround(W), w);
          else
            line.append(static_cast<std::size_t>(w), '*');
        }
      }
      write_line(line, cell_length);
    }
  }

  wp* row(i8 cell, std::size_t r) { return stats_.data() + ((cell - 1) * R_ + static_cast<i8>(r)) * ROW; }

  // The decimals of a table whose means range from `lowest` to `highest`.
  i4 table_decimals(wp highest, wp lowest) {
    wp d = (highest - lowest) * 0.1;
    const wp a = std::fabs(highest);
    if (d == 0.0) d = a * HUNDREDTH;
    if (d != 0.0 && a / d > 10000.0) d = a * HUNDREDTH;
    if (d < HUNDREDTH || o_.DEC > 6) {
      o_.DEC = 0;
      return 7;
    }
    const i4 automatic = d < NEAR_ONE ? 4 : d < 121.0 ? 2 : 0;
    return o_.DEC >= 1 ? static_cast<i4>(o_.DEC) : automatic;
  }

  ERROR_HANDLER& eh_;
  TABULATE_DATA& d_;
  FACTOR_TABLES& f_;
  i4 unit_;
  std::string& line_;
  std::string_view separator_;
  i8& cells_;

  TAB_OPTIONS o_;
  std::vector<i8> responses_;
  std::vector<TAB_FACTOR> factors_;
  std::vector<i8> response_fields_;
  i8 weight_field_ = -1;
  i8 N_ = 1;
  i8 R_ = 0;
  bool dense_ = true;
  HUGE_PAGE_ARRAY<wp> stats_;  // ROW reals per response per cell, cell by cell
  // Sparse storage: the placed records by bucket; the cells' keys,
  // ascending; the bucket being tabulated (its lookup table, its cells' keys
  // and rows in the order they were made, and their key order).
  RECORD_BUCKETS buckets_;
  HUGE_PAGE_ARRAY<i8> cell_keys_;
  std::vector<std::uint64_t> slots_;  // all 0 between buckets
  std::size_t bucket_cells_ = 0;
  std::vector<i8> bucket_keys_;
  std::vector<std::size_t> bucket_slots_;
  std::vector<wp> bucket_rows_;
  std::vector<std::uint64_t> bucket_order_;
  std::vector<std::uint64_t> bucket_sorted_;
  std::vector<i8> group_ends_;
};

}  // namespace

void MI_AITABL(ERROR_HANDLER& eh, TABULATE_DATA& d, i4 unit, std::string& statement, std::string_view separator,
               i8& cells) {
  MIV_ROUTINE(eh, "MI_AITABL");
  TABULATION(eh, d, unit, statement, separator, cells).run();
}

void HANDLE_TABULATE(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job, TABULATE_DATA& d) {
  MIV_ROUTINE(eh, "HANDLE_TABULATE");
  i4 unit = -1;
  i8 cells = 0;
  std::string separator(4, ' ');
  const i8 count = json.count(job);
  JPTR node = count > 0 ? json.child_at(job, 1) : nullptr;
  for (i8 i = 1; i <= count && node != nullptr; ++i, node = json.next(node)) {
    if (!text_eq(json.name(node), "tabulate")) continue;
    if (unit == -1) {
      OPENTXTCSV(eh, d.file_root, "tab", d.form, separator, d.position, std::nullopt, &unit);
      if (eh.terminate || unit < 0) {
        unit = -1;
        break;
      }
      UNIT_WRITE(unit, " " + trim(d.title));
    }
    std::string statement;
    GET_VALUE_FROM_JPTR_STRING(eh, json, node, statement);
    if (eh.terminate) break;
    PAD_WITH_20_BLANKS(statement);
    MI_AITABL(eh, d, unit, statement, separator, cells);
    if (eh.terminate) break;
  }
  if (unit != -1) UNIT_CLOSE(unit);
  PARSE_ANY_JSON_ERRORS(eh, json);
}

}  // namespace miv
