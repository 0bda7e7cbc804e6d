#include "foundation/time.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/config_environment.h"
#include "foundation/text_utils.h"
#include "foundation/tokenizer.h"
#include "host/trace.h"

namespace {

constexpr const char* kUnit = "ZEBCCMTI";

// Constant-initialised: traced calls made while other files are initialised find it ready.
constinit const zebhost::TraceUnit kTrace(kUnit);

// atoi's reading (blanks, sign, leading digits; 0 when there are none), held to the range
// of int so that a long digit run in outside text cannot overflow.
int readInt(std::string_view text) {
  std::string copy(text);
  long long value = std::strtoll(copy.c_str(), nullptr, 10);
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// Days from 1 January 1970 to the given day of the proleptic Gregorian calendar.
long long daysFromCivil(long long year, long long month, long long day) {
  year -= month <= 2 ? 1 : 0;
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const long long yearOfEra = year - era * 400;
  const long long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// The time of broken-down fields in a zone; fields out of range carry over into the next
// larger one. Answers 0 (no time) when the result cannot be represented.
CMTime::Seconds fromFields(CMTime::Zone zone, long long year, long long month0, long long mday,
                           long long hour, long long minute, long long second) {
  if (zone == CMTime::Zone::kUtc) {
    year += month0 >= 0 ? month0 / 12 : (month0 - 11) / 12;
    long long month = ((month0 % 12) + 12) % 12;
    long long days = daysFromCivil(year, month + 1, 1) + (mday - 1);
    return days * 86400 + hour * 3600 + minute * 60 + second + CMTime::kUnixOffset;
  }
  auto field = [](long long v) { return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX)); };
  std::tm tm{};
  tm.tm_year = field(year - 1900);
  tm.tm_mon = field(month0);
  tm.tm_mday = field(mday);
  tm.tm_hour = field(hour);
  tm.tm_min = field(minute);
  tm.tm_sec = field(second);
  tm.tm_isdst = -1;
  tm.tm_wday = -1;  // mktime sets it on success; -1 is also a valid time, so test this
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1) && tm.tm_wday == -1) return 0;
  return static_cast<CMTime::Seconds>(t) + CMTime::kUnixOffset;
}

bool brokenDown(std::time_t t, CMTime::Zone zone, std::tm& out) {
  return (zone == CMTime::Zone::kUtc ? gmtime_r(&t, &out) : localtime_r(&t, &out)) != nullptr;
}

// The attribute value text of the last second this thread wrote, and the zone (TZ as it
// read then) it was written in. Every item an import makes stamps itself with the same
// few seconds: the local breakdown and the formatting are done once per second, not per
// item. A zone named anew in TZ is taken up (tzset) before its first text is made, so a
// text is never kept under a zone it was not made in.
struct LastAttrValueText {
  CMTime::Seconds seconds = 0;  // 0: none kept
  std::optional<std::string> zone;  // none: TZ was unset
  std::string text;

  bool sameZone(const char* tz) const { return tz == nullptr ? !zone : zone && *zone == tz; }
};

// The attribute value text of a non-zero time in local time; false when the zone cannot
// break it down.
bool attrValueText(CMTime::Seconds seconds, std::time_t t, std::string_view& out) {
  static thread_local LastAttrValueText last;
  const char* tz = std::getenv("TZ");
  const bool sameZone = last.sameZone(tz);
  if (seconds != last.seconds || !sameZone) {
    if (!sameZone) {
      tzset();
      last.zone = tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
    }
    last.seconds = 0;
    std::tm local{};
    if (!brokenDown(t, CMTime::Zone::kLocal, local)) return false;
    char text[80];
    const int length = std::snprintf(text, sizeof text, "%i,%i,%i,%i,%i", local.tm_year + 1900, local.tm_yday + 1,
                                     local.tm_hour, local.tm_min, local.tm_sec);
    last.text.assign(text, static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(sizeof text) - 1)));
    last.seconds = seconds;
  }
  out = last.text;
  return true;
}

}  // namespace

CMTime::CMTime() : seconds_(fromTimeT(std::time(nullptr)).seconds_) {}

CMTime::CMTime(int hour, int minute, int second, Zone zone) {
  std::tm today{};
  if (brokenDown(std::time(nullptr), zone, today)) {
    seconds_ = fromFields(zone, today.tm_year + 1900LL, today.tm_mon, today.tm_mday, hour, minute,
                          second);
  }
}

CMTime::CMTime(std::chrono::year_month_day date, int hour, int minute, int second, Zone zone)
    : seconds_(fromFields(zone, static_cast<int>(date.year()),
                          static_cast<long long>(static_cast<unsigned>(date.month())) - 1,
                          static_cast<unsigned>(date.day()), hour, minute, second)) {}

CMTime::CMTime(const std::tm* tm, Zone zone) {
  if (tm == nullptr) return;
  seconds_ = fromFields(zone, tm->tm_year + 1900LL, tm->tm_mon, tm->tm_mday, tm->tm_hour,
                        tm->tm_min, tm->tm_sec);
}

CMTime::CMTime(std::chrono::year_month_day date, const std::string& timeText, Zone zone) {
  CMTraceScope trace(kTrace, "CMTime constructor", kTraceLevelMinor);
  int hour = 0, minute = 0, second = 0, used = 0;
  const char* text = timeText.c_str();
  if (std::sscanf(text, "%2d:%2d%n:%2d%n", &hour, &minute, &used, &second, &used) < 2) return;
  std::string_view rest(text + used);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  std::string suffix;
  for (char c : rest) suffix.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return;
  if (suffix == "am" || suffix == "pm") {
    if (hour < 1 || hour > 12) return;
    hour = hour % 12 + (suffix == "pm" ? 12 : 0);
  } else if (!suffix.empty()) {
    return;
  }
  *this = CMTime(date, hour, minute, second, zone);
}

CMTime CMTime::fromAttrValue(const char* value) {
  CMTraceScope trace(kTrace, "fromAttrValue", kTraceLevelPublic);
  CMTime time(Seconds{0});
  if (value != nullptr && std::strlen(value) <= 18) time.convertFromCharAttr(value);
  return time;
}

bool CMTime::toStored(std::uint32_t& out) const {
  if (seconds_ < 0 || seconds_ > kLastStorable) return false;
  out = static_cast<std::uint32_t>(seconds_);
  return true;
}

std::chrono::year_month_day CMTime::date(Zone zone) const {
  std::tm fields{};
  if (!brokenDown(toTimeT(), zone, fields)) return std::chrono::year_month_day{std::chrono::sys_days{}};
  return std::chrono::year_month_day{std::chrono::year{fields.tm_year + 1900},
                                     std::chrono::month{static_cast<unsigned>(fields.tm_mon + 1)},
                                     std::chrono::day{static_cast<unsigned>(fields.tm_mday)}};
}

void CMTime::getAttrValue(char* buffer, int size) const {
  CMTraceScope trace(kTrace, "getAttrValue", kTraceLevelPublic);
  if (seconds_ == 0) return;
  std::string_view text;
  if (!attrValueText(seconds_, toTimeT(), text)) return;
  CMCopyText(buffer, size, text);
}

void CMTime::convertFromCharAttr(const char* text) {
  CMTraceScope trace(kTrace, "convertFromCharAttr", kTraceLevelPublic);
  seconds_ = 0;
  if (text == nullptr) return;
  ZEB_Tokenizer tokens{std::string(text)};
  int numbers[5] = {};
  int count = 0;
  while (ZEB_SubString token = tokens(",")) {
    if (count < 5) numbers[count] = readInt(*token);
    ++count;
  }
  if (count != 5) return;
  // The day of the year as the day of January; mktime carries it into its month.
  seconds_ = fromFields(Zone::kLocal, numbers[0], 0, numbers[1], numbers[2], numbers[3],
                        numbers[4]);
}

void CMTime::getVTTime(char* buffer, int size) const {
  CMTraceScope trace(kTrace, "getVTTime", kTraceLevelPublic);
  if (seconds_ == 0) return;
  std::tm local{};
  if (!brokenDown(toTimeT(), Zone::kLocal, local)) return;
  if (local.tm_sec < 0 || local.tm_sec > 59) local.tm_sec = 0;
  char text[64];
  if (std::strftime(text, sizeof text, "0%y%m%d%H%M%S000", &local) == 0) return;
  // The century digit follows the full year: only the 1990s are written with 0 (the
  // reader takes 0 as 1900), so the 2090s do not come back a century early.
  if (local.tm_year < 90 || local.tm_year > 99) text[0] = '1';
  std::replace(text, text + std::strlen(text), ' ', '0');
  CMCopyText(buffer, size, text);
}

void CMTime::convertFromVTTime(const char* text) {
  CMTraceScope trace(kTrace, "convertFromVTTime", kTraceLevelPublic);
  seconds_ = 0;
  if (text == nullptr || std::strlen(text) < 16) return;
  std::string_view vt(text, 16);
  int second = readInt(vt.substr(11, 2));
  if (second > 59) second = 0;
  seconds_ = fromFields(Zone::kLocal, 1900LL + readInt(vt.substr(0, 3)),
                        readInt(vt.substr(3, 2)) - 1LL, readInt(vt.substr(5, 2)),
                        readInt(vt.substr(7, 2)), readInt(vt.substr(9, 2)), second);
}

CMTime::Seconds CMTime::localOffset() const {
  std::tm local{};
  std::tm utc{};
  const std::time_t t = toTimeT();
  if (!brokenDown(t, Zone::kLocal, local) || !brokenDown(t, Zone::kUtc, utc)) return 0;
  // Whole dates take part, so a local date a day ahead of (or behind) UTC counts as such.
  auto secondsOf = [](const std::tm& tm) {
    return daysFromCivil(tm.tm_year + 1900LL, tm.tm_mon + 1LL, tm.tm_mday) * 86400 + tm.tm_hour * 3600LL +
           tm.tm_min * 60LL + tm.tm_sec;
  };
  return secondsOf(local) - secondsOf(utc);
}
