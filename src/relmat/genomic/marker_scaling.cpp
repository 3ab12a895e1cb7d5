// Holds L_MARKER_COLUMN_STATS, L_MARKER_SCALING (declared in relmat/genomic/marker_scaling.hpp).

#include "relmat/genomic/marker_scaling.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/fileio/file_names.hpp"
#include "core/fileio/units.hpp"
#include "core/fileio/unit_free_format.hpp"
#include "core/text/edit_fields.hpp"
#include "core/text/format_io.hpp"
#include "core/text/value_to_text.hpp"
#include "job/vocabulary/print_histogram.hpp"
#include "run/job_files_open.hpp"

namespace miv {

namespace {

void message(ERROR_HANDLER& eh, const std::string& text, i8 etype = ETYPE_NOTE) {
  EHT_ADD_MESSAGE(eh, {.message = text, .etype = etype});
}

// The centring point in hundredths when none was given: the middle of the
// admitted range.
void default_centre(const MARKER_READING_STATE& rs, MARKER_DATA& md) {
  // Zero counts as "not given". The sum of the limits times 50 is their midpoint in hundredths, so
  // the range 0 to 2 gives 100, a centre of 1.00.
  if (md.centre == 0) md.centre = static_cast<i8>((rs.range[0] + rs.range[1]) * 50.0);
}

// Histogram class k (1-based) gains one; a class outside the table is the
// nearest end class.
void count_class(std::vector<i8>& histogram, i8 k) {
  k = std::clamp<i8>(k, 1, static_cast<i8>(histogram.size()));
  ++histogram[static_cast<std::size_t>(k - 1)];
}

// Effects and weights of an earlier fit from "<root>.mef": a heading line,
// then per marker 16 characters of label and three G16.7 fields (effect, its
// standard error, weight).  An absent file is passed over silently.
void read_previous_effects(ERROR_HANDLER& eh, MARKER_DATA& md, std::string_view file_root) {
  const std::string path = std::string(file_root) + ".mef";
  i4 unit = -1;
  // A failed open leaves the effects and the uniform weights as the caller set them.
  if (UNIT_OPEN_NEW(unit, {.file = path, .action = "read", .status = "old"}) != IOSTAT_OK) return;
  const std::string initialised = "FBA Weights initialized from previous .mef file";
  bool complete = md.markers < 1;
  if (!complete) {
    std::string line;
    // The heading line is read only to step past it.
    bool ok = UNIT_READ_LINE(unit, line) == IOSTAT_OK;
    for (i8 j = 1; ok && j <= md.markers; ++j) {
      ok = UNIT_READ_LINE(unit, line) == IOSTAT_OK;
      if (!ok) break;
      // Fields beyond the end of the line read as blanks.
      line.resize(std::max<std::size_t>(line.size(), 64), ' ');
      wp effect = 0.0, se = 0.0, weight = 0.0;
      // The fields start at offsets 16, 32 and 48. The label before them is not compared with the
      // marker, so lines match markers purely by position. The standard error must parse but is
      // not kept.
      ok = read_real_field(std::string_view(line).substr(16, 16), 7, effect) == IO_OK &&
           read_real_field(std::string_view(line).substr(32, 16), 7, se) == IO_OK &&
           read_real_field(std::string_view(line).substr(48, 16), 7, weight) == IO_OK;
      if (!ok) break;
      // Stored only once all three fields have parsed: a bad line leaves its own marker and the
      // later ones at their starting values, while earlier markers keep what the file gave.
      md.effects(j) = effect;
      md.weights(j) = weight;
    }
    complete = ok;
  }
  UNIT_CLOSE(unit);
  if (complete) {
    message(eh, initialised);
  } else {
    message(eh,
            "Issue readingFBA Weights from previous .mef file: " + path +
                ", weights may have been partially initialized",
            ETYPE_WARNING);
  }
}

}  // namespace

// codes(j, i) is marker j of record i. Each marker is passed over once for its statistics and, if
// it has gaps, a second time to fill them, so filled values never enter the mean, the histogram or
// the sums.
void L_MARKER_COLUMN_STATS(MARKER_READING_STATE& rs, ERROR_HANDLER& eh, MARKER_DATA& md,
                           std::vector<i8>& histogram) {
  MIV_ROUTINE(eh, "L_MARKER_COLUMN_STATS");
  const i8 m_count = md.markers;
  REALLOCATE_REAL_WP_1D(eh, md.centres, {.new_size = m_count});
  if (eh.terminate) return;
  REALLOCATE_REAL_WP_1D(eh, md.het, {.new_size = m_count});
  if (eh.terminate) return;
  histogram.assign(static_cast<std::size_t>(MARKER_MEAN_CLASSES), 0);
  md.sum_het = 0.0;
  md.sum_het2 = 0.0;
  rs.low_mean = 200.0;
  rs.high_mean = 0.0;
  default_centre(rs, md);
  const wp centre = static_cast<wp>(static_cast<sp>(md.centre) * 0.01F);

  // In 32-bit mode a gap is recognised by comparing stored words, not by converting back to a real
  // value.
  const i8 missing_word = MDT_WORD_OF_VALUE(static_cast<sp>(MISSING_VALUE));
  const wp class_scale = static_cast<wp>(199.99F);
  const wp value_span = rs.high_value - rs.low_value;
  for (i8 j = 1; j <= m_count; ++j) {
    wp m = 0.0;
    i8 c = 0;
    if (md.smode == 32) {
      wp sum = 0.0;
      for (i8 i = 1; i <= md.ids; ++i) {
        if (md.codes(j, i) == missing_word) continue;
        sum += MDT_GET_VALUE(md, j, i);
        ++c;
      }
      // A marker with one value or none stays out of the histogram and the range of means; its
      // sum, the value itself or 0, then serves as the fill. With values from 10 to 20, a mean of
      // 15 falls in class 100.
      if (c >= 2) {
        m = sum / static_cast<wp>(c);
        // Equal lowest and highest values leave one class.
        const i8 k = value_span > 0.0 ? static_cast<i8>((m - rs.low_value) * class_scale / value_span) + 1 : 1;
        count_class(histogram, k);
        rs.low_mean = std::min(rs.low_mean, m);
        rs.high_mean = std::max(rs.high_mean, m);
      } else {
        m = sum;
      }
      md.het(j) = 1.0;
    } else {
      i8 sum = 0;
      for (i8 i = 1; i <= md.ids; ++i) {
        const i8 code = MDT_GET_CODE(md, j, i);
        // The code equal to md.levels marks a missing value.
        if (code == md.levels) continue;
        sum += code;
        ++c;
      }
      // A marker with no values takes mean 1. It is left out of the histogram but still counts in
      // the heterozygosity sums and the range of means.
      if (c == 0) {
        m = 1.0;
      } else {
        m = static_cast<wp>(md.step) * (static_cast<wp>(sum) / static_cast<wp>(c));
        count_class(histogram, static_cast<i8>(m * 100.0) + 1);
      }
      // The mean m is 2p, so t is 4p(1-p), twice the wanted figure. A code sum of 3 over 4 records
      // with step 1 gives m 0.75, class 76, t 0.9375 and het 0.46875.
      const wp t = (2.0 - m) * m;
      md.het(j) = t * 0.5;
      md.sum_het += t;
      md.sum_het2 += t * t;
      rs.low_mean = std::min(rs.low_mean, m);
      rs.high_mean = std::max(rs.high_mean, m);
    }
    md.centres(j) = centre;

    if (c < md.ids) {
      if (md.smode == 32) {
        const i8 mean_word = MDT_WORD_OF_VALUE(static_cast<sp>(m));
        for (i8 i = 1; i <= md.ids; ++i)
          if (md.codes(j, i) == missing_word) md.codes(j, i) = mean_word;
      } else {
        // Packed codes hold whole steps only, so the fill is the nearest code: a mean of 0.75 with
        // step 1 is stored as 1.
        const auto mean_code = static_cast<i8>(std::round(m / static_cast<wp>(md.step)));
        for (i8 i = 1; i <= md.ids; ++i)
          if (MDT_GET_CODE(md, j, i) == md.levels) MDT_PUT_CODE(md, j, i, mean_code);
      }
    }
  }
  // The halving left out of t in the loop is made up here, and squared for the second sum.
  md.sum_het *= 0.5;
  md.sum_het2 *= 0.25;
}

void L_MARKER_SCALING(MARKER_READING_STATE& rs, ERROR_HANDLER& eh, MARKER_DATA& md, std::string_view file_root) {
  MIV_ROUTINE(eh, "L_MARKER_SCALING");
  std::vector<i8> histogram;
  L_MARKER_COLUMN_STATS(rs, eh, md, histogram);
  if (eh.terminate) return;

  if (UNIT_IS_OPEN(UNIT_RES))
    PRINT_HISTOGRAM("Marker Means", histogram, MARKER_MEAN_CLASSES - 1, UNIT_RES, std::min(rs.low_mean, 0.0),
                    rs.high_mean);

  const auto f52 = [](wp v) { return REAL_WP_TO_STRING(v, "f5.2"); };
  const std::string error_processing = "error processing " + rs.file_name;
  bool bad = false;
  if (md.smode != 32) {
    const sp low = static_cast<sp>(rs.low_code) * md.step;
    const sp high = static_cast<sp>(rs.high_code) * md.step;
    message(eh, "regressor values ranged " + f52(low) + " to " + f52(high) + ", regressor Means ranged " +
                    f52(rs.low_mean) + " to " + f52(rs.high_mean));
    // Fails when the values span more than 2, a code is negative, or the highest value is above 2.
    // With step 1, codes 0 to 3 fail.
    bad = static_cast<sp>(rs.high_code - rs.low_code) * md.step > 2.0F || rs.low_code < 0 || high > 2.0F;
  } else {
    // The column pass adds nothing to this sum in 32-bit mode; 1 makes the later division neutral
    // and suppresses the Sigma note for method 0.
    md.sum_het = 1.0;
    message(eh, "regressor values ranged " + f52(rs.low_value) + " to " + f52(rs.high_value) +
                    ", regressor Means ranged " + f52(rs.low_mean) + " to " + f52(rs.high_mean));
    // The means must differ. If no marker had two values, the starting limits 200 and 0 remain and
    // this fails as well.
    bad = !(rs.low_mean < rs.high_mean);
  }
  if (bad) {
    EHT_ADD_MESSAGE(eh, {.message = error_processing, .etype = ETYPE_ERROR, .terminate = true});
    return;
  }

  default_centre(rs, md);
  const wp c = static_cast<wp>(static_cast<sp>(md.centre) * 0.01F);
  message(eh, "regressors centered at " + REAL_WP_TO_STRING(c, std::nullopt, true));
  // The product is negative only when the centre lies outside the range of means: means 0.1 to 0.8
  // with centre 1.0 give -0.18. The run continues.
  if ((rs.high_mean - c) * (c - rs.low_mean) < 0.0) message(eh, "not centered near the regressor means", ETYPE_NOTICE);

  const i8 method = md.method;
  md.chidf = static_cast<wp>(method);
  // Larger method numbers are divided by ten until they are at most 21: 45 becomes 4.5 and 215
  // becomes 2.15.
  if (method >= 22) {
    while (md.chidf > 21.0) md.chidf /= 10.0;
  }
  const std::string sigma = "Sigma (2p(1-p)) is " + REAL_WP_TO_STRING(md.sum_het, "f12.5");
  if (method == 0) {
    if (md.sum_het != 1.0) message(eh, sigma);
  } else if (method >= 1) {
    message(eh, sigma + " !FBA " + INTEGER_I8B_TO_STRING(method) + " ChiDF " + REAL_WP_TO_STRING(md.chidf, "f6.2"));
  }
  const bool scaled = md.gscale > static_cast<wp>(0.001F);
  if (scaled) message(eh, "GRM matrix scaling factor is " + REAL_WP_TO_STRING(md.gscale, "f12.5"));

  md.fbb_state = 0;
  // Method 4 with offset 0 gives 4/5 = 0.8. Below method 3 the 0.25 cancels the factor 4 applied
  // to the marker weights, leaving 1 before scaling.
  sp w = method >= 3 ? static_cast<sp>((md.chidf - static_cast<wp>(md.mdfoffset)) / (md.chidf + 1.0)) : 0.25F;
  // A given scaling factor replaces the heterozygosity sum as divisor; rtmethod 2 and 3 leave the
  // weight undivided.
  if (md.rtmethod != 2 && md.rtmethod != 3)
    w = static_cast<sp>(static_cast<wp>(w) / (scaled ? md.gscale : md.sum_het));
  md.base_weight = w;
  // Raised by one part in ten million, so it does not compare equal to a nonzero base_weight.
  md.base_weight_dp = static_cast<wp>(w) + static_cast<wp>(w) * 1e-7;

  REALLOCATE_REAL_WP_1D(eh, md.effects, {.new_size = md.markers});
  if (eh.terminate) return;
  REALLOCATE_REAL_WP_1D(eh, md.weights, {.new_size = md.markers, .fill = 4.0 * static_cast<wp>(w)});
  if (eh.terminate) return;
  for (wp& v : md.weights) v = 4.0 * static_cast<wp>(w);
  if (rs.echo && UNIT_IS_OPEN(UNIT_RES))
    UNIT_WRITE_FREE(UNIT_RES, {md.chidf, md.mdfoffset, w, md.markers >= 1 ? md.weights(1) : 0.0});

  // Must follow the allocation and uniform fill above, since it writes into both arrays and may
  // stop partway.
  if (method >= 4) read_previous_effects(eh, md, file_root);
}

}  // namespace miv
