/*
 * Turns the system time and calendar dates into a Julian day and a count of seconds since 1901,
 * and moves that pair to and from the wire. Both calendar conversions count days in the same
 * 400-year cycle of years that start in March, so each undoes the other. Values stay signed and
 * 64-bit until Saturate narrows them for the wire.
 */
#include "framework/MODateTime.h"

#include <chrono>
#include <ctime>
#include <limits>

#include "framework/MOWireReader.h"
#include "framework/MOWireWriter.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;

int64_t FloorDiv(int64_t a, int64_t b) {
    // Plain division rounds toward zero: -1 / 86400 is 0, but one second before 1970 belongs to
    // day -1.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

int64_t CurrentUnixSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

uint32_t CMODateTime::Saturate(int64_t value) {
    if (value < 0) {
        return 0;
    }
    if (value > std::numeric_limits<uint32_t>::max()) {
        return std::numeric_limits<uint32_t>::max();
    }
    return static_cast<uint32_t>(value);
}

CMODateTime CMODateTime::Now() {
    const int64_t unixSeconds = CurrentUnixSeconds();
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) {
        return FromUnixSeconds(unixSeconds);
    }
    return CMODateTime(
        JulianDayFromCivil(int64_t{local.tm_year} + 1900, local.tm_mon + 1, local.tm_mday),
        unixSeconds + kSeconds1901To1970);
}

CMODateTime CMODateTime::FromUnixSeconds(int64_t unixSeconds) {
    return CMODateTime(kJulianDay1970 + FloorDiv(unixSeconds, kSecondsPerDay),
                       unixSeconds + kSeconds1901To1970);
}

uint32_t CMODateTime::NowWireSeconds() {
    return Saturate(CurrentUnixSeconds() + kSeconds1901To1970);
}

// Days-from-civil over 400-year eras, shifted so that the year starts in March and the leap day
// is the last day of the year.
int64_t CMODateTime::JulianDayFromCivil(int64_t year, int month, int day) {
    year -= month <= 2;
    const int64_t era = FloorDiv(year, 400);
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // For 1 January 1970 the year becomes 1969, era 4 and dayOfEra 135080; 4 * 146097 + 135080 -
    // 719468 is 0, which leaves kJulianDay1970.
    return era * 146097 + dayOfEra - 719468 + kJulianDay1970;
}

void CMODateTime::CivilFromJulianDay(int64_t julianDay, int64_t& year, int& month, int& day) {
    const int64_t z = julianDay - kJulianDay1970 + 719468;
    const int64_t era = FloorDiv(z, 146097);
    const int64_t dayOfEra = z - era * 146097;
    // The corrections take out leap days. For the era's last day, 146096, they give 145999 / 365 =
    // 399, where the bare division would give 400.
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = yearOfEra + era * 400 + (month <= 2);
}

void CMODateTime::WriteTo(CMOWireWriter& writer) const {
    writer.WriteU32(WireJulianDay());
    writer.WriteU32(WireSeconds());
}

void CMODateTime::ReadFrom(CMOWireReader& reader) {
    const uint32_t julianDay = reader.ReadU32();
    const uint32_t seconds = reader.ReadU32();
    // Both fields are stored together or not at all, so a failed read keeps the old value.
    if (reader.IsGood()) {
        julianDay_ = julianDay;
        seconds_ = seconds;
    }
}
