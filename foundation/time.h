#pragma once
// CMTime: a point in time in whole seconds since 00:00:00 UTC on 1 January 1901; 0 is
// "no time". Two text forms in the machine's local zone: the attribute value form
// "year,dayOfYear,hour,minute,second" and the 16-character host timestamp CYYMMDDHHMMSSmmm.
// A value: no lock; every operation is safe from any thread on its own object.
//
// The count is kept in 64 bits so that arithmetic and the text forms work past
// 06:28:15 UTC on 6 February 2037, where a 32-bit count from 1901 wraps. Records that keep
// the count in a 32-bit field go through toStored/fromStored: toStored refuses (answers
// false) a time that field cannot hold instead of storing a wrapped value.

#include <chrono>
#include <compare>
#include <concepts>
#include <cstdint>
#include <ctime>
#include <string>

class CMAttribute;

class CMTime {
 public:
  using Seconds = std::int64_t;
  enum class Zone { kLocal, kUtc };

  // Seconds from 1 January 1901 to 1 January 1970, both 00:00:00 UTC.
  static constexpr Seconds kUnixOffset = 2177452800;
  // The last second a 32-bit field can hold.
  static constexpr Seconds kLastStorable = 0xFFFFFFFF;

  // The current time.
  CMTime();
  // Any integer count (a template, so that CMTime(0) is not read as a null std::tm*).
  template <std::integral T>
  explicit CMTime(T seconds) : seconds_(static_cast<Seconds>(seconds)) {}
  // Today at that time of day in `zone`.
  CMTime(int hour, int minute, int second, Zone zone = Zone::kLocal);
  // That date and time in `zone`; fields out of range carry over as in mktime.
  CMTime(std::chrono::year_month_day date, int hour, int minute, int second,
         Zone zone = Zone::kLocal);
  // tm_year, tm_mon, tm_mday, tm_hour, tm_min, tm_sec of `tm` in `zone`; null gives 0.
  explicit CMTime(const std::tm* tm, Zone zone = Zone::kLocal);
  // That date at the time read from "H:MM", "H:MM:SS", either with " am"/" pm"; a text
  // that cannot be read gives the zero time.
  CMTime(std::chrono::year_month_day date, const std::string& timeText,
         Zone zone = Zone::kLocal);
  CMTime(const CMTime&) = default;
  CMTime& operator=(const CMTime&) = default;

  // The value of an attribute's time value text: zero when it is longer than 18
  // characters, else as convertFromCharAttr reads it.
  static CMTime fromAttrValue(const char* value);
  // The attribute's value at `index` read as fromAttrValue does; zero when it has none.
  // Defined with the attribute class, which lives above this layer.
  CMTime(const CMAttribute& attribute, int index);
  // Appends the attribute value form (at most 17 characters) as a new value.
  void getAttr(CMAttribute& attribute) const;

  Seconds seconds() const { return seconds_; }
  bool isValid() const { return seconds_ != 0; }
  static CMTime fromTimeT(std::time_t t) { return CMTime(static_cast<Seconds>(t) + kUnixOffset); }
  std::time_t toTimeT() const { return static_cast<std::time_t>(seconds_ - kUnixOffset); }

  // The 32-bit count for a record field. False, and `out` untouched, when the time lies
  // before 1901 or after 06:28:15 UTC on 6 February 2037.
  bool toStored(std::uint32_t& out) const;
  static CMTime fromStored(std::uint32_t stored) { return CMTime(static_cast<Seconds>(stored)); }

  // The calendar date of this time in `zone` (1 January 1970 when the zone's conversion
  // fails), for rules that count whole days by the calendar rather than by seconds.
  std::chrono::year_month_day date(Zone zone = Zone::kLocal) const;

  // This time minus the other, in seconds (negative when the other is later).
  long operator-(const CMTime& other) const { return static_cast<long>(seconds_ - other.seconds_); }
  CMTime operator+(Seconds s) const { return CMTime(seconds_ + s); }
  CMTime operator-(Seconds s) const { return CMTime(seconds_ - s); }
  CMTime& operator+=(Seconds s) {
    seconds_ += s;
    return *this;
  }
  CMTime& operator-=(Seconds s) {
    seconds_ -= s;
    return *this;
  }
  friend auto operator<=>(const CMTime&, const CMTime&) = default;
  friend bool operator==(const CMTime&, const CMTime&) = default;

  // Attribute value form "%i,%i,%i,%i,%i" in local time, cut to size - 1 characters and
  // terminated. For the zero time nothing is written, not even a terminator.
  void getAttrValue(char* buffer, int size) const;
  // Reads the attribute value form: exactly five numbers (runs of "," are one separator,
  // each number read as atoi does, no range test); anything else gives the zero time.
  void convertFromCharAttr(const char* text);

  // Host timestamp form "CYYMMDDHHMMSS000" in local time (C is 0 for 1990..1999, else 1),
  // cut to size - 1 characters and terminated; nothing is written for the zero time.
  void getVTTime(char* buffer, int size) const;
  // Reads the host timestamp form (year = 1900 + the first three digits); a text shorter
  // than 16 characters gives the zero time, characters after the sixteenth are ignored.
  void convertFromVTTime(const char* text);

  // How far local time is ahead of UTC at this moment, in seconds (west of Greenwich
  // negative), taken from the zone's own offset: zones beyond 12 hours east keep their
  // sign. 0 when the time cannot be broken down.
  Seconds localOffset() const;

 private:
  Seconds seconds_ = 0;
};
