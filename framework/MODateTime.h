#pragma once

#include <cstdint>

class CMOWireReader;
class CMOWireWriter;

// A date and a time as the wire carries them: the date as a Julian day number (2415386 is
// 1 January 1901), the time as seconds since 1 January 1901 00:00 UTC. Object records send the
// local date and the universal time, so the two are kept side by side and may name different
// calendar days near midnight.
//
// Both are 64-bit inside; on the wire each is a u32, saturated at 0 and 0xFFFFFFFF (the time
// field runs out in February 2037).
class CMODateTime {
  public:
    // 1 January 1901, 00:00 UTC.
    CMODateTime() = default;
    CMODateTime(int64_t julianDay, int64_t seconds) : julianDay_(julianDay), seconds_(seconds) {}

    // The current time, with today's local date.
    static CMODateTime Now();
    // A moment given as seconds since 1970-01-01 00:00 UTC; the date is that moment's UTC date.
    static CMODateTime FromUnixSeconds(int64_t unixSeconds);

    // Seconds since 1901-01-01 00:00 UTC, now, as the u32 that creation and use times carry.
    static uint32_t NowWireSeconds();

    // The Julian day number of a proleptic Gregorian date (month 1-12, day 1-31).
    static int64_t JulianDayFromCivil(int64_t year, int month, int day);
    // The reverse.
    static void CivilFromJulianDay(int64_t julianDay, int64_t& year, int& month, int& day);

    int64_t JulianDay() const { return julianDay_; }
    int64_t Seconds() const { return seconds_; }
    int64_t UnixSeconds() const { return seconds_ - kSeconds1901To1970; }

    uint32_t WireJulianDay() const { return Saturate(julianDay_); }
    uint32_t WireSeconds() const { return Saturate(seconds_); }

    // Writes the date, then the time, as two u32 numbers.
    void WriteTo(CMOWireWriter& writer) const;
    // Reads the two numbers the writer wrote.
    void ReadFrom(CMOWireReader& reader);

    friend bool operator==(const CMODateTime&, const CMODateTime&) = default;

    // 69 years with 17 leap days between the two epochs.
    static constexpr int64_t kSeconds1901To1970 = 2177452800;
    static constexpr int64_t kJulianDay1901 = 2415386;
    static constexpr int64_t kJulianDay1970 = 2440588;

    static uint32_t Saturate(int64_t value);

  private:
    int64_t julianDay_ = kJulianDay1901;
    int64_t seconds_ = 0;
};
