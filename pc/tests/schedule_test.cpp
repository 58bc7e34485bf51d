/*
 * Checks the schedule helpers against a clock fixed through g_now. Times of day are packed as
 * HHMMSS integers, and periods come from ScheduledTime in pinpad.ini. Each case rewrites the file
 * and sets the time before it calls.
 */
#include <string>

#include "pc_fixture.h"
#include "pc/schedule.h"

namespace {

// Each case sets this before its call; SetUp routes the schedule's time-of-day source here.
int32_t g_now = 0;
int32_t FixedNow() { return g_now; }

class Schedule : public PcFixture {
 protected:
  void SetUp() override {
    PcFixture::SetUp();
    pcc_SetTimeOfDaySourceForTests(FixedNow);
  }
};

// Packed differences borrow across the fields. 100000 minus 93001 gives 2959 (29 minutes 59
// seconds), which is 1799 seconds. 0 minus 235959 stays negative, at -86399 seconds.
TEST_F(Schedule, TimeOfDayArithmetic) {
  struct Case {
    int32_t a, b, diff_packed, diff_seconds;
  } cases[] = {
      {233000, 232900, 100, 60},
      {233000, 233100, -100, -60},
      {0, 235959, -235959, -86399},
      {1, 235959, -235958, -86398},
      {120000, 120000, 0, 0},
      {100000, 93001, 2959, 1799},
  };
  // The packed difference is fed straight into the seconds conversion, so a sign or borrow slip
  // shows in both columns.
  for (const auto& c : cases) {
    EXPECT_EQ(auxDiffTime(c.a, c.b), c.diff_packed) << c.a << "-" << c.b;
    EXPECT_EQ(auxTimeToSeconds(auxDiffTime(c.a, c.b)), c.diff_seconds) << c.a << "-" << c.b;
  }
}

TEST_F(Schedule, ParsingPeriodsAndTimes) {
  int32_t out = -1;
  EXPECT_TRUE(ParseAsPeriodInSeconds("15", &out));
  EXPECT_EQ(out, 15);
  EXPECT_FALSE(ParseAsPeriodInSeconds("15a", &out));
  EXPECT_FALSE(ParseAsPeriodInSeconds("", &out));
  // A period of 99 nines still parses, and to a positive count.
  EXPECT_TRUE(ParseAsPeriodInSeconds(std::string(99, '9').c_str(), &out));
  EXPECT_GT(out, 0);
  EXPECT_TRUE(ReadTimeAsSeconds("23:30:0", &out));
  EXPECT_EQ(out, 233000);
  // 257 becomes 1, so 257:1:2 packs as 01:01:02, that is 10102, although the function's name
  // speaks of seconds.
  EXPECT_TRUE(ReadTimeAsSeconds("257:1:2", &out));  // each number modulo 256
  EXPECT_EQ(out, 10102);
  EXPECT_FALSE(ReadTimeAsSeconds("23:30", &out));
  EXPECT_FALSE(ReadTimeAsSeconds(nullptr, &out));
  g_now = 232900;
  EXPECT_TRUE(ParseAsCurrentTimeDifferenceInSeconds("23:30:00", &out));
  EXPECT_EQ(out, 60);
  // A failed parse leaves the output at zero, not at the previous value.
  EXPECT_FALSE(ParseAsCurrentTimeDifferenceInSeconds("x", &out));
  EXPECT_EQ(out, 0);
}

// Results are 0 with a delay in seconds, 249 for a time of the wrong shape, and 101 when the time
// is empty or missing. Period 0 still gives 60, 15 gives 900, and a time already passed gives a
// negative delay.
TEST_F(Schedule, ReadingTheScheduledCommand) {
  struct Case {
    const char* ini;
    int32_t now;
    int result;
    int32_t delay;
  } cases[] = {
      {"ScheduledTime=23:30:00\nScheduledCommand=7 /b=1\n", 232900, 0, 60},
      {"ScheduledTime=23:30:00\nScheduledCommand=7\n", 233100, 0, -60},
      {"ScheduledTime=0\nScheduledCommand=7\n", 0, 0, 60},
      {"ScheduledTime=15\nScheduledCommand=7\n", 0, 0, 900},
      {"ScheduledTime=23:30\nScheduledCommand=7\n", 0, 249, 0},
      {"ScheduledTime=\nScheduledCommand=7\n", 0, 101, 0},
      {"ScheduledTime=15\n", 0, 101, 0},
  };
  for (const auto& c : cases) {
    WritePinpadIni(c.ini);
    g_now = c.now;
    char command[256] = "junk";
    int32_t delay = 0;
    EXPECT_EQ(pcc_ReadIniScheduledCommand(command, sizeof command, &delay), c.result) << c.ini;
    if (c.result == 0) {
      EXPECT_EQ(delay, c.delay) << c.ini;
    }
  }
  // The command is copied out as written, with its arguments.
  WritePinpadIni("ScheduledTime=15\nScheduledCommand=7 /b=1\n");
  char command[256];
  int32_t delay = 0;
  pcc_ReadIniScheduledCommand(command, sizeof command, &delay);
  EXPECT_STREQ(command, "7 /b=1");
}

TEST_F(Schedule, WindowOfTheScheduledRun) {
  WritePinpadIni("ScheduledTime=23:30:00\nScheduledCommand=7\n");
  struct Case {
    int32_t now;
    bool in_window;
  } cases[] = {{232955, false}, {232956, true}, {233000, true}, {233029, true}, {233030, false}, {120000, false}};
  // The window runs from four seconds before the scheduled time to 29 seconds after it: 232956 to
  // 233029 inclusive.
  for (const auto& c : cases) {
    g_now = c.now;
    EXPECT_EQ(pcc_IsTimeForRDL(), c.in_window) << c.now;
  }
  g_now = 120000;
  WritePinpadIni("ScheduledCommand=7\n");
  EXPECT_TRUE(pcc_IsTimeForRDL());  // no schedule: every run is the scheduled one
  // A command whose run needs no schedule counts as in its window whatever the time.
  WritePinpadIni("ScheduledTime=23:30:00\nScheduledCommand=47\n");
  EXPECT_TRUE(pcc_IsTimeForRDL());
  // A period, or a time that does not parse, never opens a window.
  WritePinpadIni("ScheduledTime=15\nScheduledCommand=7\n");
  EXPECT_FALSE(pcc_IsTimeForRDL());
  WritePinpadIni("ScheduledTime=bad\nScheduledCommand=7\n");
  EXPECT_FALSE(pcc_IsTimeForRDL());
}

TEST_F(Schedule, SupportedCommands) {
  EXPECT_TRUE(IsSupportedCommand("7"));
  EXPECT_TRUE(IsSupportedCommand("47 1"));
  EXPECT_FALSE(IsSupportedCommand("21"));
  EXPECT_FALSE(IsSupportedCommand("4"));
  // Both "7 x" and "47 1" are supported, but only a command led by 7 needs the scheduled run.
  EXPECT_TRUE(pcc_IsScheduledRDLReqired("7 x"));
  EXPECT_FALSE(pcc_IsScheduledRDLReqired("47"));
}

}  // namespace
