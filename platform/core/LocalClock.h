#pragma once

#include <functional>
#include <string>

class QDateTime;

// Local wall-clock time as days since 1899-12-30, the time of day as the
// fraction. Every unit reads time through Now(), so tests can move it.
using TDateTime = double;

constexpr double OneSecond = 1.0 / 86400.0;
constexpr double OneMinute = 1.0 / 1440.0;

TDateTime Now();
// Now() from the clock the kernel advances once per tick: behind by up to a
// tick (1 to 10 ms), and a fraction of the cost. For stamps that count in
// seconds and are taken often, such as an alert's arrival.
TDateTime CoarseNow();

// Like tzset(): code that changes TZ in this process calls it after the
// change, and the next Now() uses the new zone. Without it a new zone shows
// from the next whole second on, as a change of the system's zone does.
void LocalZoneChanged();

// Replaces the clock; an empty function restores the system clock.
void SetClockForTesting(std::function<TDateTime()> clock);

TDateTime DateTimeFromQDateTime(const QDateTime &value);
QDateTime QDateTimeFromDateTime(TDateTime value);

// The time of day of a date-time in the system's long time format.
std::string LongTimeString(TDateTime value);
