// The readers of the device status and switch status replies, the index in hexadecimal, the
// timers and commands of the switch operations, and the time-of-day message id.
#include <gtest/gtest.h>

#include "home/custom_controller.h"
#include "home/home_links.h"
#include "home/xd_light_sensor_controller.h"
#include "platform/clock.h"
#include "ui/date_formatter.h"

namespace {

using Strings = std::vector<std::string>;

// Feeds sample replies, numbers and rows to the functions behind the home pages and compares what
// comes back. The two reply readers yield parallel lists, so the tests compare whole lists and a
// shifted entry shows up. The switch functions are checked one by one: which timers an operation
// leaves, which command it builds and which id the message gets. Tests that loop over a table put
// the case into SCOPED_TRACE, so a failure tells which row broke. The message id test replaces the
// shared clock and default time zone and puts both back at its end.
TEST(DeviceStatusReply, ListsTheDevicesTheCountAnnounces) {
  struct Case {
    const char* name;
    const char* reply;
    // left and data start with an entry for the reply itself, the title and the count text. sub
    // has no such entry, so it is one shorter, and the device at left[k] has its second text at
    // sub[k - 1].
    Strings left, data, sub;
  };
  // Devices start at the third segment, and the count sets how far the reader goes.
  // "D:1;x;A:a:0;B:b:1" therefore gives A and leaves B out. The count text is kept as it came, so
  // "many" and "-4" appear in data although no device is read for them.
  const Case cases[] = {
      {"three devices 0/1/0",
       "Devices:3;ok;Door:front door:0;Smoke:kitchen smoke sensor:1;Window:glass:0",
       {"Devices", "Door", "Smoke", "Window"},
       {"3", "0", "1", "0"},
       {"front door", "kitchen smoke sensor", "glass"}},
      {"count 0 with devices after it", "Devices:0;ok;Door:front:1", {"Devices"}, {"0"}, {}},
      {"a two-part segment is skipped", "Devices:2;ok;Door:front;Gas:cellar:1",
       {"Devices", "Gas"}, {"2", "1"}, {"cellar"}},
      {"fewer segments than announced", "Devices:5;ok;Door:front:0", {"Devices", "Door"}, {"5", "0"}, {"front"}},
      {"segments beyond the count are not read", "D:1;x;A:a:0;B:b:1", {"Devices", "A"}, {"1", "0"}, {"a"}},
      {"no \":\" in segment 0", "Devices;ok;Door:front:1", {"Devices"}, {""}, {}},
      {"an empty reply", "", {"Devices"}, {""}, {}},
      {"a count that is no number", "Devices:many;ok;Door:front:1", {"Devices"}, {"many"}, {}},
      {"a negative count", "Devices:-4;ok;Door:front:1", {"Devices"}, {"-4"}, {}},
      {"extra parts are ignored", "Devices:1;ok;Door:front:1:x:y", {"Devices", "Door"}, {"1", "1"}, {"front"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The title comes from the second argument, not from the reply: the reply that begins with
    // "D:1" still lists "Devices" first.
    const auto lists = home::readDeviceStatus(c.reply, "Devices");
    EXPECT_EQ(lists.leftArray, c.left);
    EXPECT_EQ(lists.dataArray, c.data);
    EXPECT_EQ(lists.subArray, c.sub);
  }
}

TEST(DeviceStatusReply, StateFlagsFollowThePlatformsTruth) {
  // Leading spaces, one sign and leading zeros are passed over, then the next character decides: 1
  // to 9, Y, y, T or t is true. "007" reaches the 7 and is true, "0x1" stops at the x and "+-1" at
  // the second sign, so both are false.
  const std::pair<const char*, bool> cases[] = {
      {"1", true},   {" +1", true},  {"Y", true},   {"yes", true}, {"t", true},   {"T", true},
      {"007", true}, {"-3", true},   {"9", true},   {"00", false}, {"0", false},  {"no", false},
      {"", false},   {"  ", false},  {"N", false},  {"+", false},  {"+-1", false}, {"f", false},
      {"0x1", false},
  };
  for (const auto& [text, truth] : cases) {
    SCOPED_TRACE(std::string("\"") + text + "\"");
    EXPECT_EQ(home::textBoolValue(text), truth);
  }
}

// A text shorter than the limit comes back whole. The Chinese characters take three bytes each in
// UTF-8, so a cut after five bytes would end inside the second one.
TEST(DeviceStatusReply, SecondLinesAreCutToFiveCharacters) {
  EXPECT_EQ(home::firstCharacters("front door", 5), "front");
  EXPECT_EQ(home::firstCharacters("hall", 5), "hall");
  EXPECT_EQ(home::firstCharacters("", 5), "");
  // Characters, not bytes.
  EXPECT_EQ(home::firstCharacters("厨房烟雾传感器", 5), "厨房烟雾传");
}

TEST(SwitchStatusReply, BuildsOneEntryPerReadableSlot) {
  struct Case {
    const char* name;
    std::string reply;
    int64_t count;
    Strings names;  // part 0, or "-" for a placeholder
    // These run parallel to names. A placeholder has status "0" and empty timers, and num holds
    // the slot number as text.
    Strings status, start, end, num;
  };
  // Slots 2 to 4 given as explicit nulls. The reply "{}" shows that an absent slot gives the same
  // placeholder as a null one.
  const std::string nulls = R"("trx2":null,"trx3":null,"trx4":null)";
  // A slot needs exactly five parts. With four parts in slot 0 and six in slot 2, both are dropped
  // without a placeholder, and the remaining entries keep the numbers 1, 3 and 4. The count is
  // taken from iotnum, as number or text, and not from the slots: 5 stays 5 with two switches. A
  // null iotnum empties every list, while a missing one still gives five placeholders.
  const std::vector<Case> cases = {
      {"null iotnum with switches", R"({"iotnum":null,"trx0":"Lamp_a_b_c_d","trx0_s":"1"})", 0, {}, {}, {}, {}, {}},
      {"two switches and three empty slots",
       (std::string(R"({"iotnum":2,"trx0":"Lamp_A1_k1_A0_k0","trx0_s":"1","trx1":"Fan_B1_l1_B0_l0","trx1_s":"0",)") +
        R"("timer0_start":"07:00","timer0_end":null,"timer1_start":null,"timer1_end":"22:30",)" + nulls + "}"),
       2,
       {"Lamp", "Fan", "-", "-", "-"},
       {"1", "0", "0", "0", "0"},
       {"07:00", "", "", "", ""},
       {"", "22:30", "", "", ""},
       {"0", "1", "2", "3", "4"}},
      {"a four-part slot is skipped, the next keeps its number",
       R"({"iotnum":"2","trx0":"Lamp_a_b_c","trx0_s":"1","trx1":"Fan_a_b_c_d","trx1_s":"1","trx2":"Six_a_b_c_d_e"})",
       2,
       {"Fan", "-", "-"},
       {"1", "0", "0"},
       {"", "", ""},
       {"", "", ""},
       {"1", "3", "4"}},
      {"iotnum 5 with two switches",
       std::string(R"({"iotnum":5,"trx0":"A_1_2_3_4","trx0_s":"0","trx1":"B_1_2_3_4","trx1_s":"1",)") + nulls + "}",
       5,
       {"A", "B", "-", "-", "-"},
       {"0", "1", "0", "0", "0"},
       {"", "", "", "", ""},
       {"", "", "", "", ""},
       {"0", "1", "2", "3", "4"}},
      {"missing iotnum and slots", R"({})", 0, {"-", "-", "-", "-", "-"}, {"0", "0", "0", "0", "0"},
       {"", "", "", "", ""}, {"", "", "", "", ""}, {"0", "1", "2", "3", "4"}},
      {"a slot that is no text is skipped", R"({"iotnum":1,"trx0":7,"trx1":["x"],"trx2":"A_1_2_3_4","trx2_s":1,"trx3":null,"trx4":null})",
       1, {"A", "-", "-"}, {"1", "0", "0"}, {"", "", ""}, {"", "", ""}, {"2", "3", "4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lists = home::readSwitchStatus(c.reply);
    // Stops the test here on a refused reply, because the lines below dereference the result.
    ASSERT_TRUE(lists);
    EXPECT_EQ(lists->sensorCount, c.count);
    Strings names;
    for (const auto& parts : lists->sensorNameArray) names.push_back(parts.empty() ? "-" : parts[0]);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(lists->sensorStatusArray, c.status);
    EXPECT_EQ(lists->sensorTimerStartArray, c.start);
    EXPECT_EQ(lists->sensorTimerEndArray, c.end);
    EXPECT_EQ(lists->numArray, c.num);
  }
}

TEST(SwitchStatusReply, AReplyThatIsNoObjectIsRefused) {
  // "null", "5" and "[]" are valid JSON but no objects, and the cut-off object does not parse. All
  // are refused, unlike "{}", which is read as five empty slots.
  for (const char* reply : {"", "[]", "null", "5", "\"x\"", "{\"iotnum\":", "<html>"}) {
    SCOPED_TRACE(reply);
    EXPECT_FALSE(home::readSwitchStatus(reply));
  }
}

TEST(SwitchIndex, IsUpperCaseHexadecimalWithoutLeadingZeros) {
  // 1002 is 3 * 256 + 14 * 16 + 10, hence "3EA".
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0"}, {255, "FF"}, {3054, "BEE"}, {1002, "3EA"}, {0x10, "10"}, {0x123456789, "123456789"},
      {0x1123456789, "123456789"},  // at most nine digits: the lowest nine
  };
  for (const auto& [v, hex] : cases) {
    SCOPED_TRACE(v);
    EXPECT_EQ(home::ToHex(v), hex);
  }
}

TEST(SwitchOperations, SendTheTimersAfterTheOperation) {
  const SwitchRow withBoth{{"Lamp", "A1", "k1", "A0", "k0"}, "07:00", "22:30", "1", "0"};
  const SwitchRow noStart{{"Lamp", "A1", "k1", "A0", "k0"}, "", "22:30", "0", "3"};
  struct Case {
    SwitchOperation op;
    const SwitchRow* row;
    const char* start;
    const char* end;
  };
  // On and Off keep both timers, a set replaces only its own timer, and a delete empties only its
  // own. The picked "19:05" is passed in every case, so the rows for On, Off and the deletes also
  // show that it is ignored there.
  const Case cases[] = {
      {SwitchOperation::On, &withBoth, "07:00", "22:30"},       {SwitchOperation::Off, &noStart, "", "22:30"},
      {SwitchOperation::SetStart, &withBoth, "19:05", "22:30"}, {SwitchOperation::SetEnd, &noStart, "", "19:05"},
      {SwitchOperation::DeleteStart, &withBoth, "", "22:30"},   {SwitchOperation::DeleteEnd, &withBoth, "07:00", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    const auto [start, end] = home::timersAfter(c.op, *c.row, "19:05");
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(end, c.end);
  }
}

TEST(SwitchOperations, CommandsCarryTheNamePartsOfTheirOperation) {
  // Parts 1 and 2 are the address and key for switching on, parts 3 and 4 those for switching off.
  // The last digit of the address is the wanted state.
  const SwitchRow row{{"Lamp", "A1", "k1", "A0", "k0"}, "07:00", "", "1", "0"};
  EXPECT_EQ(home::switchCommand(SwitchOperation::On, row, "07:00", ""),
            nlohmann::json::parse(R"({"cmd":"sh","address":"A1_Lamp_1","key":"k1"})"));
  EXPECT_EQ(home::switchCommand(SwitchOperation::Off, row, "07:00", ""),
            nlohmann::json::parse(R"({"cmd":"sh","address":"A0_Lamp_0","key":"k0"})"));
  // Timer commands carry the name and both timers instead of an address and key. An unset timer
  // goes out as empty text, not left out.
  EXPECT_EQ(home::switchCommand(SwitchOperation::SetEnd, row, "07:00", "19:05"),
            nlohmann::json::parse(R"({"cmd":"sh","name":"Lamp","st":"07:00","et":"19:05"})"));
  EXPECT_EQ(home::switchCommand(SwitchOperation::DeleteStart, row, "", ""),
            nlohmann::json::parse(R"({"cmd":"sh","name":"Lamp","st":"","et":""})"));
}

TEST(SwitchOperations, MessageIdIsTheLocalTimeOfDayReadAsANumber) {
  auto clock = std::make_shared<platform::ManualClock>();
  platform::Clock::setCurrent(clock);
  ui::DateFormatter::setDefaultTimeZone("Asia/Tokyo");
  ui::DateFormatter tokyo("yyyy-MM-dd HH:mm:ss");
  // The time is read as the digits HHmmss, so leading zeros vanish: 09:00:05 is "090005" and gives
  // 90005, and midnight gives 0. The cases must stay in rising time order, since the clock is
  // moved forward from one to the next.
  const struct {
    const char* at;
    int32_t id;
  } cases[] = {{"2026-03-01 09:00:05", 90005}, {"2026-03-01 13:05:09", 130509}, {"2026-03-02 00:00:00", 0},
               {"2026-03-02 23:59:59", 235959}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    const auto target = tokyo.dateFromString(c.at);
    ASSERT_TRUE(target);
    // Guards the advance below against a negative step.
    ASSERT_GE(*target, clock->now());
    clock->advance(std::chrono::duration_cast<platform::Duration>(*target - clock->now()));
    EXPECT_EQ(home::timeOfDayMessageId(), c.id);
  }
  // Both settings are shared by the whole process, so later tests would otherwise run on Tokyo
  // time and this manual clock.
  ui::DateFormatter::setDefaultTimeZone("");
  platform::Clock::setCurrent(nullptr);
}

}  // namespace
