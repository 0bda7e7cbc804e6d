#include "foundation/time.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "tests/support/scoped_time_zone.h"

namespace time_test {

using namespace std::chrono;

// US Eastern rules written out, so no zone database is needed.
constexpr const char* kEastern = "EST5EDT,M3.2.0,M11.1.0";

// Seconds from 1901 of a UTC calendar time.
CMTime::Seconds utc(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  return CMTime(year{y} / m / d, hh, mm, ss, CMTime::Zone::kUtc).seconds();
}

std::string attrText(const CMTime& t, int size = 32) {
  char buf[32];
  std::memset(buf, 'Z', sizeof buf);
  buf[31] = '\0';
  t.getAttrValue(buf, size);
  return buf;
}

// The attribute text of `t` in the zone TZ names now (the machine's own when unset), as
// localtime reads it.
std::string localAttrText(const CMTime& t) {
  tzset();
  std::time_t plain = t.toTimeT();
  std::tm local{};
  if (localtime_r(&plain, &local) == nullptr) return "<no local time>";
  return std::to_string(local.tm_year + 1900) + "," + std::to_string(local.tm_yday + 1) + "," +
         std::to_string(local.tm_hour) + "," + std::to_string(local.tm_min) + "," + std::to_string(local.tm_sec);
}

std::string vtText(const CMTime& t, int size = 32) {
  char buf[32];
  std::memset(buf, 'Z', sizeof buf);
  buf[31] = '\0';
  t.getVTTime(buf, size);
  return buf;
}

CMTime fromAttr(const char* text) {
  CMTime t(CMTime::Seconds{12345});
  t.convertFromCharAttr(text);
  return t;
}

CMTime fromVT(const char* text) {
  CMTime t(CMTime::Seconds{12345});
  t.convertFromVTTime(text);
  return t;
}

TEST(Time, UtcFieldsCountFrom1901) {
  EXPECT_EQ(utc(1901, 1, 1, 0, 0, 0), 0);
  EXPECT_EQ(utc(1970, 1, 1, 0, 0, 0), CMTime::kUnixOffset);
  EXPECT_EQ(utc(2007, 2, 16, 14, 5, 30), 3349087530);
  EXPECT_EQ(utc(2037, 2, 6, 6, 28, 15), 0xFFFFFFFFLL);
  EXPECT_EQ(utc(1900, 12, 31, 23, 59, 59), -1);
  // Fields out of range carry over.
  EXPECT_EQ(utc(2007, 1, 47, 14, 5, 30), 3349087530);
}

TEST(Time, TextFormsInLocalTime) {
  zebtest::ScopedTimeZone zone(kEastern);
  struct Case {
    CMTime::Seconds value;
    const char* attr;
    const char* vt;
  } cases[] = {
      // 09:05:30 EST is 14:05:30 UTC.
      {3349087530, "2007,47,9,5,30", "1070216090530000"},
      // Summer: 12:00 EDT is 16:00 UTC.
      {3360758400, "2007,182,12,0,0", "1070701120000000"},
      {utc(2000, 1, 1, 4, 59, 59), "1999,365,23,59,59", "0991231235959000"},
      {utc(1989, 1, 1, 5, 0, 0), "1989,1,0,0,0", "1890101000000000"},
      {utc(2037, 2, 6, 6, 28, 16), "2037,37,1,28,16", "1370206012816000"},
      {utc(2041, 3, 1, 5, 0, 0), "2041,60,0,0,0", "1410301000000000"},
      // The 2090s take the century digit 1, like every year outside the 1990s.
      {utc(2095, 6, 1, 4, 0, 0), "2095,152,0,0,0", "1950601000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attr);
    CMTime t(c.value);
    EXPECT_EQ(attrText(t), c.attr);
    EXPECT_EQ(vtText(t), c.vt);
    EXPECT_EQ(fromAttr(c.attr).seconds(), c.value);
  }
  EXPECT_EQ(fromVT("1070216090530000").seconds(), 3349087530);
  EXPECT_EQ(fromVT("1070701120000000").seconds(), 3360758400);
  EXPECT_EQ(fromVT("0991231235959000").seconds(), utc(2000, 1, 1, 4, 59, 59));
  EXPECT_EQ(fromVT("1410301000000000").seconds(), utc(2041, 3, 1, 5, 0, 0));
  EXPECT_EQ(fromVT("1950601000000000").seconds(), utc(2095, 6, 1, 4, 0, 0));
  // The century digit of 1989 reads back as 2089.
  EXPECT_EQ(fromVT("1890101000000000").seconds(), utc(2089, 1, 1, 5, 0, 0));
}

TEST(Time, TextFormsFollowTheZone) {
  CMTime t(CMTime::Seconds{3349087530});
  {
    zebtest::ScopedTimeZone zone("UTC0");
    EXPECT_EQ(attrText(t), "2007,47,14,5,30");
    EXPECT_EQ(vtText(t), "1070216140530000");
  }
  {
    zebtest::ScopedTimeZone zone("JST-9");
    EXPECT_EQ(attrText(t), "2007,47,23,5,30");
    EXPECT_EQ(fromAttr("2007,47,23,5,30").seconds(), 3349087530);
  }
}

// The text of one second is made once and kept: each step must still give its own
// second's text, in the zone of the moment, whatever the step before it gave.
TEST(Time, AttributeTextOfEachSecondAcrossBoundariesAndZones) {
  zebtest::ScopedTimeZone zone(kEastern);
  struct Step {
    CMTime::Seconds value;
    int size;
    const char* attr;
  } steps[] = {
      {3349087559, 32, "2007,47,9,5,59"},
      {3349087559, 32, "2007,47,9,5,59"},
      {3349087559, 5, "2007"},
      {3349087560, 32, "2007,47,9,6,0"},  // next minute
      {3349087559, 32, "2007,47,9,5,59"},  // back to the earlier second
      {utc(2008, 1, 1, 4, 59, 59), 32, "2007,365,23,59,59"},
      {utc(2008, 1, 1, 5, 0, 0), 32, "2008,1,0,0,0"},  // next day and year
      {utc(2007, 3, 11, 6, 59, 59), 32, "2007,70,1,59,59"},
      {utc(2007, 3, 11, 7, 0, 0), 32, "2007,70,3,0,0"},  // into summer time
      {utc(2007, 11, 4, 5, 59, 59), 32, "2007,308,1,59,59"},
      {utc(2007, 11, 4, 6, 0, 0), 32, "2007,308,1,0,0"},  // out of it: the hour again
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.attr);
    EXPECT_EQ(attrText(CMTime(s.value), s.size), s.attr);
  }

  const CMTime t(CMTime::Seconds{3349087530});
  EXPECT_EQ(attrText(t), "2007,47,9,5,30");
  {
    zebtest::ScopedTimeZone utc0("UTC0");
    EXPECT_EQ(attrText(t), "2007,47,14,5,30");
    // A zone named in TZ and not yet taken up is the one the text is made in, and stays
    // so once it is.
    setenv("TZ", "JST-9", 1);
    EXPECT_EQ(attrText(t), "2007,47,23,5,30");
    tzset();
    EXPECT_EQ(attrText(t), "2007,47,23,5,30");
    unsetenv("TZ");
    tzset();
    EXPECT_EQ(attrText(t), localAttrText(t));
  }
  EXPECT_EQ(attrText(t), "2007,47,9,5,30");
}

// However the environment's TZ is changed between two texts of one second (set, added,
// removed, moved by another variable's removal, edited where putenv put it), the
// second text is made in the zone of the moment.
TEST(Time, AttributeTextFollowsEveryKindOfChangeOfTheZoneSetting) {
  const CMTime t(CMTime::Seconds{3349087530});
  const std::string utc = "2007,47,14,5,30", tokyo = "2007,47,23,5,30", eastern = "2007,47,9,5,30";
  zebtest::ScopedTimeZone start(kEastern);
  // A buffer handed to putenv stays the variable's text: edits show without a call.
  static char given[] = "TZ=UTC0\0\0\0\0";
  struct Step {
    const char* what;
    void (*change)();
    std::string expected;
  };
  const Step steps[] = {
      {"set", [] { setenv("TZ", "JST-9", 1); }, tokyo},
      {"removed", [] { unsetenv("TZ"); }, ""},
      {"added back last", [] { setenv("TZ", "UTC0", 1); }, utc},
      {"another added after it", [] { setenv("ZEB_TIME_TEST_AFTER", "1", 1); }, utc},
      {"removed and added back with the same text", [] {
         unsetenv("TZ");
         setenv("TZ", "UTC0", 1);
       }, utc},
      {"the one before it removed", [] {
         unsetenv("ZEB_TIME_TEST_AFTER");
         setenv("ZEB_TIME_TEST_BEFORE", "1", 1);
         setenv("TZ", "JST-9", 1);
         unsetenv("ZEB_TIME_TEST_BEFORE");
       }, tokyo},
      {"given with putenv", [] { putenv(given); }, utc},
      {"its text edited", [] { std::memcpy(given, "TZ=JST-9", 9); }, tokyo},
      {"removed, another removed, then added", [] {
         unsetenv("TZ");
         setenv("ZEB_TIME_TEST_AFTER", "1", 1);
         setenv("ZEB_TIME_TEST_LAST", "1", 1);
       }, ""},
      {"added after a removal", [] {
         unsetenv("ZEB_TIME_TEST_AFTER");
         setenv("TZ", "UTC0", 1);
       }, utc},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    (void)attrText(t);  // the text of the moment before, kept
    step.change();
    const std::string text = attrText(t);
    // No TZ: the machine's own zone.
    EXPECT_EQ(text, step.expected.empty() ? localAttrText(t) : step.expected);
  }
  unsetenv("ZEB_TIME_TEST_LAST");
  setenv("TZ", kEastern, 1);  // not the putenv buffer: the scope puts its zone back
  EXPECT_EQ(attrText(t), eastern);

  // An environment the program keeps itself and changes in place: the array stays.
  char** const before = environ;
  char plain[] = "ZEB_TIME_TEST=1";
  char tokyoEntry[] = "TZ=JST-9";
  char utcEntry[] = "TZ=UTC0";
  char* own[] = {plain, nullptr, nullptr, nullptr};
  environ = own;
  const std::string local = localAttrText(t);
  EXPECT_EQ(attrText(t), local);
  own[1] = tokyoEntry;  // added at the end
  EXPECT_EQ(attrText(t), tokyo);
  own[1] = utcEntry;  // replaced
  EXPECT_EQ(attrText(t), utc);
  own[0] = utcEntry;  // the one before removed: TZ moves down
  own[1] = nullptr;
  EXPECT_EQ(attrText(t), utc);
  own[0] = plain;  // TZ removed
  EXPECT_EQ(attrText(t), local);
  own[0] = tokyoEntry;  // put where another was
  EXPECT_EQ(attrText(t), tokyo);
  environ = before;
  tzset();
  EXPECT_EQ(attrText(t), eastern);
}

TEST(Time, CalendarDateFollowsTheZone) {
  using namespace std::chrono;
  // 20:00 UTC on 31 December 2006 is already 1 January in a zone nine hours ahead.
  const CMTime t(year_month_day{year{2006}, December, day{31}}, 20, 0, 0, CMTime::Zone::kUtc);
  EXPECT_EQ(t.date(CMTime::Zone::kUtc), (year_month_day{year{2006}, December, day{31}}));
  {
    zebtest::ScopedTimeZone zone("JST-9");
    EXPECT_EQ(t.date(), (year_month_day{year{2007}, January, day{1}}));
  }
  {
    zebtest::ScopedTimeZone zone("UTC0");
    EXPECT_EQ(t.date(), (year_month_day{year{2006}, December, day{31}}));
  }
}

TEST(Time, AttributeFormReading) {
  zebtest::ScopedTimeZone zone(kEastern);
  const CMTime::Seconds expected = 3349087530;
  struct Case {
    const char* text;
    CMTime::Seconds value;
  } cases[] = {
      {"2007,47,9,5,30", expected},
      {"2007,,47,9,5,30", expected},
      {",2007,47,,,9,5,30,", expected},
      {"2007,47,9,5,30xyz", expected},
      {"2007,47,9,5", 0},
      {"2007,47,9,5,30,1", 0},
      {"", 0},
      {",,,,", 0},
      // No range test: day 60 of 2007 is 1 March, hour 24 the next day.
      {"2007,60,0,0,0", utc(2007, 3, 1, 5, 0, 0)},
      {"2007,46,33,5,30", expected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fromAttr(c.text).seconds(), c.value);
  }
  EXPECT_EQ(fromAttr(nullptr).seconds(), 0);
  // Digit runs beyond int are held, not overflowed.
  fromAttr("99999999999999999999,1,0,0,0");
}

TEST(Time, HostTimestampReading) {
  zebtest::ScopedTimeZone zone(kEastern);
  struct Case {
    const char* text;
    CMTime::Seconds value;
  } cases[] = {
      {"1070216090530000", 3349087530},
      {"1070216090530999XYZ", 3349087530},
      {"107021609053000", 0},
      {"", 0},
      {"1070216090560000", 3349087530 - 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fromVT(c.text).seconds(), c.value);
  }
  EXPECT_EQ(fromVT(nullptr).seconds(), 0);
}

TEST(Time, WritersCutAndLeaveTheBufferForTheZeroTime) {
  zebtest::ScopedTimeZone zone(kEastern);
  CMTime t(CMTime::Seconds{3349087530});
  EXPECT_EQ(attrText(t, 5), "2007");
  EXPECT_EQ(attrText(t, 1), "");
  EXPECT_EQ(vtText(t, 5), "1070");
  EXPECT_EQ(vtText(t, 17), "1070216090530000");
  EXPECT_EQ(vtText(t, 16), "107021609053000");
  EXPECT_EQ(attrText(t, 0), std::string(31, 'Z'));

  CMTime zero(CMTime::Seconds{0});
  EXPECT_EQ(attrText(zero), std::string(31, 'Z'));
  EXPECT_EQ(vtText(zero), std::string(31, 'Z'));
}

TEST(Time, AttributeValueLongerThan18CharactersIsNoTime) {
  zebtest::ScopedTimeZone zone(kEastern);
  EXPECT_EQ(CMTime::fromAttrValue("2007,047,09,05,030").seconds(), 3349087530);  // 18
  EXPECT_EQ(CMTime::fromAttrValue("2007,047,09,05,0030").seconds(), 0);          // 19
  EXPECT_EQ(CMTime::fromAttrValue("").seconds(), 0);
  EXPECT_EQ(CMTime::fromAttrValue(nullptr).seconds(), 0);
}

TEST(Time, Arithmetic) {
  CMTime t(CMTime::Seconds{3349087530});
  CMTime later = t + 3600;
  EXPECT_EQ(t - later, -3600);
  EXPECT_EQ(later - t, 3600);
  EXPECT_LT(t, later);
  EXPECT_EQ(later - CMTime::Seconds{3600}, t);
  CMTime moved = t;
  moved += 10;
  moved -= 4;
  EXPECT_EQ(moved.seconds(), 3349087536);
  EXPECT_FALSE(CMTime(0).isValid());
  EXPECT_EQ(CMTime(0xFFFFFFFFu).seconds(), 0xFFFFFFFFLL);
  EXPECT_TRUE(t.isValid());
  EXPECT_EQ(CMTime::fromTimeT(0).seconds(), CMTime::kUnixOffset);
  EXPECT_EQ(CMTime::fromTimeT(1171634730).toTimeT(), 1171634730);
}

TEST(Time, CountsPast2037StayExactAndAreRefusedForStorage) {
  const CMTime last(CMTime::Seconds{0xFFFFFFFF});
  std::uint32_t stored = 7;
  ASSERT_TRUE(last.toStored(stored));
  EXPECT_EQ(stored, 0xFFFFFFFFu);
  EXPECT_EQ(CMTime::fromStored(0xFFFFFFFFu), last);

  const CMTime next = last + 1;
  EXPECT_EQ(next.seconds(), 0x100000000LL);
  EXPECT_GT(next, last);
  EXPECT_EQ(next - last, 1);
  stored = 7;
  EXPECT_FALSE(next.toStored(stored));
  EXPECT_EQ(stored, 7u);
  EXPECT_FALSE(CMTime(CMTime::Seconds{-1}).toStored(stored));
  EXPECT_TRUE(CMTime(CMTime::Seconds{0}).toStored(stored));
  EXPECT_EQ(stored, 0u);

  zebtest::ScopedTimeZone zone("UTC0");
  EXPECT_EQ(vtText(next), "1370206062816000");
  EXPECT_EQ(attrText(next), "2037,37,6,28,16");
  EXPECT_EQ(fromVT("1370206062816000"), next);
  EXPECT_EQ(fromAttr("2037,37,6,28,16"), next);
}

TEST(Time, ConstructorsFromFields) {
  zebtest::ScopedTimeZone zone(kEastern);
  EXPECT_EQ(CMTime(year{2007} / 2 / 16, 9, 5, 30).seconds(), 3349087530);
  std::tm tm{};
  tm.tm_year = 107;
  tm.tm_mon = 1;
  tm.tm_mday = 16;
  tm.tm_hour = 9;
  tm.tm_min = 5;
  tm.tm_sec = 30;
  EXPECT_EQ(CMTime(&tm).seconds(), 3349087530);
  EXPECT_EQ(CMTime(&tm, CMTime::Zone::kUtc).seconds(), 3349087530 - 5 * 3600);
  EXPECT_EQ(CMTime(static_cast<const std::tm*>(nullptr)).seconds(), 0);

  struct Case {
    const char* text;
    CMTime::Seconds value;
  } cases[] = {
      {"09:05:30", 3349087530},      {"9:05", 3349087530 - 30}, {"9:05:30 am", 3349087530},
      {"9:05:30 PM", 3349087530 + 12 * 3600}, {"12:00 am", utc(2007, 2, 16, 5, 0, 0)},
      {"25:00", 0},                  {"abc", 0},                {"9:05 xm", 0},
      {"13:00 pm", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CMTime(year{2007} / 2 / 16, std::string(c.text)).seconds(), c.value);
  }
}

TEST(Time, NowAndTodayAreTakenFromTheClock) {
  std::time_t before = std::time(nullptr);
  CMTime now;
  CMTime today(13, 14, 15, CMTime::Zone::kUtc);
  std::time_t after = std::time(nullptr);
  EXPECT_GE(now, CMTime::fromTimeT(before));
  EXPECT_LE(now, CMTime::fromTimeT(after));

  std::time_t t = today.toTimeT();
  std::tm got{};
  gmtime_r(&t, &got);
  EXPECT_EQ(got.tm_hour, 13);
  EXPECT_EQ(got.tm_min, 14);
  EXPECT_EQ(got.tm_sec, 15);
  std::tm b{}, a{};
  gmtime_r(&before, &b);
  gmtime_r(&after, &a);
  EXPECT_TRUE(got.tm_yday == b.tm_yday || got.tm_yday == a.tm_yday);
}

}  // namespace time_test
