// TDateTime: days since 1899-12-30 with the time of day as the fraction.
#pragma once

#include <ctime>

#include "platform/rtl/RtlTypes.h"

using TDateTime = double;

constexpr double MSecsPerDay = 86400000.0;
constexpr int64_t UnixDateDelta = 25569;  // days from 1899-12-30 to 1970-01-01

bool IsLeapYear(int Year);
int DaysInMonth(int Year, int Month);
bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Date);
bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Time);
// Raise EConvertError on values out of range.
TDateTime EncodeDate(int Year, int Month, int Day);
TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec);
TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Min, int Sec, int MSec);
void DecodeDate(TDateTime Date, int& Year, int& Month, int& Day);
void DecodeTime(TDateTime Time, int& Hour, int& Min, int& Sec, int& MSec);
void DecodeDateTime(TDateTime DT, int& Year, int& Month, int& Day, int& Hour, int& Min, int& Sec, int& MSec);
int DayOfWeek(TDateTime Date);  // 1 = Sunday

// Wall-clock time (not the platform's tick clock).
TDateTime Now();
TDateTime NowUTC();
TDateTime Date();

// Seconds since 1970 (UTC) <-> a TDateTime in the same zone.
TDateTime UnixToDateTime(int64_t Unix);
int64_t DateTimeToUnix(TDateTime DT);
// Local <-> UTC through the system's time zone.
TDateTime LocalToUTC(TDateTime Local);
TDateTime UTCToLocal(TDateTime Utc);

// The platform's packed file date: date in the high word, time in the low word.
int32_t DateTimeToFileDate(TDateTime DT);
TDateTime FileDateToDateTime(int32_t FileDate);

// yyyy, yy, mm, m, dd, d, hh, h, nn, n, ss, s, zzz, am/pm not supported;
// quoted text stays.
WideString FormatDateTime(std::u16string_view Fmt, TDateTime DT);
WideString DateTimeToStr(TDateTime DT);

// The program-wide time format: the time picture of the user's locale as
// the system gives it ("HH:mm:ss"), read by the login manager at start and
// when the settings change; empty until then.
extern WideString LongTimeFormat;  // "yyyy-mm-dd hh:nn:ss"
