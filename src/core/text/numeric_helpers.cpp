/*
 * Supplies the date-and-time text of a run and a handful of stateless numeric tests and
 * conversions. DATE_TIME_STRING takes its time from CURRENT_LOCAL_DATE_TIME, which uses the
 * installed source or, without one, the system clock. That source is the only shared state here
 * and is guarded by a mutex.
 */
#include "core/text/numeric_helpers.hpp"

#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>

#include "core/base/ftext.hpp"

namespace miv {
namespace {

std::mutex g_source_mutex;
DATE_TIME_SOURCE g_source;

LOCAL_DATE_TIME system_local_date_time() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  LOCAL_DATE_TIME d;
  d.year = tm.tm_year + 1900;
  d.month = tm.tm_mon + 1;
  d.day = tm.tm_mday;
  d.hour = tm.tm_hour;
  d.minute = tm.tm_min;
  d.second = tm.tm_sec;
  // The remainder is negative for times before 1970; adding 1000 brings it into 0 to 999, so -1
  // becomes 999.
  d.millisecond = static_cast<i4>(((ms % 1000) + 1000) % 1000);
  return d;
}

// Writes the last two digits of v, which must not be negative: 7 gives "07".
void two_digits(std::string& out, i4 v) {
  out.push_back(static_cast<char>('0' + (v / 10) % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

}  // namespace

void SET_DATE_TIME_SOURCE(DATE_TIME_SOURCE source) {
  const std::lock_guard<std::mutex> lock(g_source_mutex);
  g_source = std::move(source);
}

LOCAL_DATE_TIME CURRENT_LOCAL_DATE_TIME() {
  DATE_TIME_SOURCE source;
  {
    // Only the copy is made under the lock. The source runs after its release, so it may itself
    // call SET_DATE_TIME_SOURCE without deadlock.
    const std::lock_guard<std::mutex> lock(g_source_mutex);
    source = g_source;
  }
  return source ? source() : system_local_date_time();
}

std::string DATE_TIME_STRING(sp* seconds, std::optional<std::size_t> length) {
  static constexpr const char* MONTHS = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const LOCAL_DATE_TIME d = CURRENT_LOCAL_DATE_TIME();
  std::string out;
  out.reserve(24);
  two_digits(out, d.day);
  out.push_back(' ');
  // A month outside 1 to 12 is shown as Jan, which keeps the offset inside MONTHS; March gives
  // offset 6.
  const i4 m = d.month >= 1 && d.month <= 12 ? d.month : 1;
  out.append(MONTHS + 3 * (m - 1), 3);
  out.push_back(' ');
  two_digits(out, d.year / 100);
  two_digits(out, d.year % 100);
  out.push_back(' ');
  two_digits(out, d.hour);
  out.push_back(':');
  two_digits(out, d.minute);
  out.push_back(':');
  two_digits(out, d.second);
  out.push_back('.');
  out.push_back(static_cast<char>('0' + (d.millisecond / 100) % 10));
  two_digits(out, d.millisecond % 100);
  // Taken from the same reading as the text: 14:07:09.123 gives about 50829.123, rounded to what a
  // 32-bit real can hold.
  if (seconds != nullptr)
    *seconds = static_cast<sp>(d.hour * 3600 + d.minute * 60 + d.second) + static_cast<sp>(d.millisecond) / 1000.0f;
  if (length) return fixed_length(out, *length);
  return out;
}

i8 GET_VERSION_STAMP(i8& stamp) {
  stamp = VERSION_STAMP;
  return stamp;
}

bool IS_MISSING_VALUE(wp value) { return value == MISSING_VALUE; }

i8 PACKED_TRIANGLE_ORDER(i8 n) {
  // The positive root of k*k + k - 2n = 0: for n = 6 it is (7 - 1) / 2 = 3. A negative n has no
  // real root, so n must be at least 0.
  const wp k = (std::sqrt(8.0 * static_cast<wp>(n) + 1.0) - 1.0) / 2.0;
  return static_cast<i8>(std::round(k));
}

i8 NEAREST_INTEGER_OR_ZERO(wp value) {
  // NaN would fail both range comparisons below and reach the cast, whose result would then be
  // undefined.
  if (std::isnan(value)) return 0;
  const wp r = std::round(value);
  // 2^63 is exactly representable; anything at or beyond it saturates.
  if (r >= 9223372036854775808.0) return INT64_MAX;
  if (r <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<i8>(r);
}

bool IS_WHOLE_NUMBER(wp value) {
  if (std::isnan(value)) return false;
  const wp r = std::round(value);
  // Also rejects infinities, before the subtraction below could turn them into NaN.
  if (r < -2147483648.0 || r > 2147483647.0) return false;
  return std::fabs(r - value) <= 1e-10;
}

}  // namespace miv
