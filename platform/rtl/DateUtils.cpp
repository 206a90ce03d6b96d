/*
 * Converts between TDateTime, calendar fields, Unix seconds and packed file dates, and writes
 * date-times as text by a picture. Split underlies the decoding: it rounds the time of day to
 * whole milliseconds, so the date and the time that DecodeDateTime returns agree with each other.
 * The clock and time-zone functions go through the C library's struct tm and come back through
 * FromTm and EncodeDateTime.
 */
#include "platform/rtl/DateUtils.h"

#include <sys/time.h>

#include <cmath>
#include <cstdio>

#include "platform/rtl/StrUtils.h"
#include "platform/rtl/SysUtils.h"

namespace {
const int MonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                              {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// Milliseconds of a date-time, as the platform splits it: the day count, and
// the time of day taken from the absolute value of the fraction.
void Split(TDateTime DT, int64_t& Days, int64_t& MSecOfDay) {
  // The fraction counts forward from midnight even for negative values: -1.25 is day -1 at 06:00,
  // not 18:00.
  double r = std::floor(std::fabs(DT - std::trunc(DT)) * MSecsPerDay + 0.5);
  Days = static_cast<int64_t>(std::trunc(DT));
  MSecOfDay = static_cast<int64_t>(r);
  // Rounding can reach a full day, which no clock time can show; 1.9999999999 becomes day 2 at
  // 00:00.
  if (MSecOfDay >= 86400000) {
    MSecOfDay -= 86400000;
    Days += DT < 0 ? -1 : 1;
  }
}
}  // namespace

bool IsLeapYear(int Year) { return (Year % 4 == 0) && ((Year % 100 != 0) || (Year % 400 == 0)); }
// The truth value picks the row, 1 being the leap year. Month must be at least 1.
int DaysInMonth(int Year, int Month) { return MonthDays[IsLeapYear(Year)][(Month - 1) % 12]; }

bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Date) {
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12) return false;
  if (Day < 1 || Day > DaysInMonth(Year, Month)) return false;
  int64_t d = Day;
  for (int m = 1; m < Month; ++m) d += DaysInMonth(Year, m);
  int64_t y = Year - 1;
  // Days of the whole years before this one, shifted so that 1899-12-30 is 0. For 1970-01-01, y is
  // 1969 and the sum is 1 + 718685 + 492 - 19 + 4 - 693594 = 25569, the value of UnixDateDelta.
  d += y * 365 + y / 4 - y / 100 + y / 400 - 693594;
  Date = static_cast<double>(d);
  return true;
}

bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Time) {
  if (Hour < 0 || Hour > 23 || Min < 0 || Min > 59 || Sec < 0 || Sec > 59 || MSec < 0 || MSec > 999)
    return false;
  Time = (Hour * 3600000.0 + Min * 60000.0 + Sec * 1000.0 + MSec) / MSecsPerDay;
  return true;
}

TDateTime EncodeDate(int Year, int Month, int Day) {
  TDateTime r;
  if (!TryEncodeDate(Year, Month, Day, r)) throw EConvertError(u"Invalid argument to date encode");
  return r;
}

TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec) {
  TDateTime r;
  if (!TryEncodeTime(Hour, Min, Sec, MSec, r)) throw EConvertError(u"Invalid argument to time encode");
  return r;
}

TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Min, int Sec, int MSec) {
  TDateTime d = EncodeDate(Year, Month, Day), t = EncodeTime(Hour, Min, Sec, MSec);
  // Before day 0 the time is subtracted, matching how Split reads the fraction: 1899-12-29 06:00
  // is -1 - 0.25 = -1.25.
  return d >= 0 ? d + t : d - t;
}

void DecodeDate(TDateTime Date, int& Year, int& Month, int& Day) {
  int64_t days, ms;
  Split(Date, days, ms);
  int64_t T = days + 693594;  // days since 0001-01-01, 0-based
  if (T <= 0) {
    Year = Month = Day = 0;
    return;
  }
  // T is 1 for 0001-01-01 up to here; the divisions below need it to count from 0.
  --T;
  int64_t Y = 1;
  const int64_t D400 = 146097, D100 = 36524, D4 = 1461, D1 = 365;
  Y += (T / D400) * 400;
  T %= D400;
  int64_t i = T / D100, rem = T % D100;
  // The last day of a 400-year cycle gives i = 4, since 146096 / 36524 is exactly 4, though it
  // still belongs to the fourth century. The step back keeps 2000-12-31 in 2000.
  if (i == 4) { i = 3; rem += D100; }
  Y += i * 100;
  T = rem;
  Y += (T / D4) * 4;
  T %= D4;
  i = T / D1;
  rem = T % D1;
  // Likewise day 366 of a leap year: 1460 / 365 is 4, but the day belongs to the fourth year.
  if (i == 4) { i = 3; rem += D1; }
  Y += i;
  T = rem;
  int leap = IsLeapYear(static_cast<int>(Y));
  int m = 1;
  while (T >= MonthDays[leap][m - 1]) {
    T -= MonthDays[leap][m - 1];
    ++m;
  }
  Year = static_cast<int>(Y);
  Month = m;
  Day = static_cast<int>(T + 1);
}

void DecodeTime(TDateTime Time, int& Hour, int& Min, int& Sec, int& MSec) {
  int64_t days, ms;
  Split(Time, days, ms);
  Hour = static_cast<int>(ms / 3600000);
  Min = static_cast<int>(ms / 60000 % 60);
  Sec = static_cast<int>(ms / 1000 % 60);
  MSec = static_cast<int>(ms % 1000);
}

void DecodeDateTime(TDateTime DT, int& Year, int& Month, int& Day, int& Hour, int& Min, int& Sec, int& MSec) {
  DecodeDate(DT, Year, Month, Day);
  DecodeTime(DT, Hour, Min, Sec, MSec);
}

int DayOfWeek(TDateTime Date) {
  // Adding 7 below lifts the negative remainders of dates before day 0. Day -1 gives (-1 + 7 + 6)
  // % 7 = 5, so the result is 6, a Friday.
  int64_t d = static_cast<int64_t>(std::trunc(Date));
  // 1899-12-30 was a Saturday (7)
  int64_t r = ((d % 7) + 7 + 6) % 7;  // 0 = Sunday
  return static_cast<int>(r + 1);
}

TDateTime UnixToDateTime(int64_t Unix) { return Unix / 86400.0 + UnixDateDelta; }

int64_t DateTimeToUnix(TDateTime DT) {
  return static_cast<int64_t>(std::llround((DT - UnixDateDelta) * 86400.0));
}

namespace {
TDateTime FromTm(const struct tm& t, int ms) {
  // struct tm counts years from 1900 and months from 0. A leap second is shown as 59, because
  // EncodeTime raises an error on 60.
  return EncodeDateTime(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                        t.tm_sec > 59 ? 59 : t.tm_sec, ms);
}
}  // namespace

TDateTime Now() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm t;
  time_t s = tv.tv_sec;
  localtime_r(&s, &t);
  return FromTm(t, static_cast<int>(tv.tv_usec / 1000));
}

TDateTime NowUTC() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm t;
  time_t s = tv.tv_sec;
  gmtime_r(&s, &t);
  return FromTm(t, static_cast<int>(tv.tv_usec / 1000));
}

TDateTime Date() { return std::trunc(Now()); }

TDateTime LocalToUTC(TDateTime Local) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(Local, y, mo, d, h, mi, s, ms);
  struct tm t = {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  // -1 lets mktime work out from the zone rules whether daylight saving time applies.
  t.tm_isdst = -1;
  time_t u = mktime(&t);
  return UnixToDateTime(u) + ms / MSecsPerDay;
}

TDateTime UTCToLocal(TDateTime Utc) {
  double secs = (Utc - UnixDateDelta) * 86400.0;
  // floor keeps the millisecond part from going negative before 1970: -0.5 seconds becomes second
  // -1 and 500 ms.
  time_t s = static_cast<time_t>(std::floor(secs));
  int ms = static_cast<int>(std::llround((secs - std::floor(secs)) * 1000.0));
  if (ms >= 1000) { ++s; ms -= 1000; }
  struct tm t;
  localtime_r(&s, &t);
  return FromTm(t, ms);
}

int32_t DateTimeToFileDate(TDateTime DT) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(DT, y, mo, d, h, mi, s, ms);
  if (y < 1980 || y > 2107) return 0;
  // Seven bits of year from 1980, four of month, five of day; the time word holds half the
  // seconds, so an odd second is rounded down. 2000-01-02 03:04:06 gives 10274 and 6275. From 2044
  // on the top bit is set and the result is negative.
  uint32_t date = ((y - 1980) << 9) | (mo << 5) | d;
  uint32_t time = (h << 11) | (mi << 5) | (s >> 1);
  return static_cast<int32_t>((date << 16) | time);
}

TDateTime FileDateToDateTime(int32_t FileDate) {
  uint32_t v = static_cast<uint32_t>(FileDate);
  uint32_t date = v >> 16, time = v & 0xFFFF;
  TDateTime d, t;
  // Fields that form no real date, such as month 0 in a FileDate of 0, give 0 as the result.
  if (!TryEncodeDate(static_cast<int>((date >> 9) + 1980), static_cast<int>((date >> 5) & 15),
                     static_cast<int>(date & 31), d))
    return 0;
  if (!TryEncodeTime(static_cast<int>(time >> 11), static_cast<int>((time >> 5) & 63),
                     static_cast<int>((time & 31) * 2), 0, t))
    return 0;
  return d + t;
}

WideString LongTimeFormat;

WideString FormatDateTime(std::u16string_view Fmt, TDateTime DT) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(DT, y, mo, d, h, mi, s, ms);
  WideString out;
  auto num = [&](int v, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", width, v);
    out += Utf8ToWide(buf);
  };
  size_t i = 0;
  auto run = [&](char16_t c) {
    size_t n = 0;
    while (i + n < Fmt.size() && (Fmt[i + n] | 0x20) == (c | 0x20)) ++n;
    return n;
  };
  // Set by an hour field and kept across literals, so mm is the month in yyyy-mm but the minutes
  // in HH:mm:ss.
  bool lastWasHour = false;
  while (i < Fmt.size()) {
    char16_t c = Fmt[i];
    char16_t lc = static_cast<char16_t>(c | 0x20);
    if (c == '"' || c == '\'') {
      size_t e = Fmt.find(c, i + 1);
      if (e == std::u16string_view::npos) e = Fmt.size();
      out += Fmt.substr(i + 1, e - i - 1);
      i = e + 1;
      continue;
    }
    size_t n = (lc >= 'a' && lc <= 'z') ? run(c) : 0;
    if (lc == 'y') { if (n <= 2) num(y % 100, 2); else num(y, 4); i += n; lastWasHour = false; }
    else if (lc == 'm') {
      // "m" after an hour means minutes, as the platform reads it
      if (lastWasHour) num(mi, n >= 2 ? 2 : 1); else num(mo, n >= 2 ? 2 : 1);
      i += n; lastWasHour = false;
    }
    else if (lc == 'd') { num(d, n >= 2 ? 2 : 1); i += n; lastWasHour = false; }
    else if (lc == 'h') { num(h, n >= 2 ? 2 : 1); i += n; lastWasHour = true; }
    else if (lc == 'n') { num(mi, n >= 2 ? 2 : 1); i += n; lastWasHour = false; }
    else if (lc == 's') { num(s, n >= 2 ? 2 : 1); i += n; lastWasHour = false; }
    else if (lc == 'z') { num(ms, n >= 3 ? 3 : 1); i += n; lastWasHour = false; }
    else { out.push_back(c); ++i; }
  }
  return out;
}

WideString DateTimeToStr(TDateTime DT) { return FormatDateTime(u"yyyy-mm-dd hh:nn:ss", DT); }
