// SPDX-License-Identifier: MIT
// Servo settings: the built-in types with their chains of bases, the setters' checks in
// their order, and what is refused while the library is open.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "servo_fixture.h"

namespace tarnix::test {
namespace {

using ServoSettings = ServoFixture;

// The whole record, field by field, in a form a failure message can show.
std::vector<uint32_t> fields(const ServoSetting& s) {
  // The order is shared with the rows of kTypes: 14 single fields, eight command widths, then
  // playCmd, 23 values in all. A field added here needs a value in every row. The offset is signed
  // and is cast to fit the vector, so -50 shows as 4294967246.
  std::vector<uint32_t> v{
      s.kind,        s.feedbackOptions, s.period,          s.minWidth,
      s.maxWidth,    s.preSwitchDelay,  s.postSwitchDelay, s.cmdTail,
      s.replyDelay,  s.replyMaxWidth,   s.resolution,      static_cast<uint32_t>(s.offset),
      s.maxFailures, s.samples};
  v.insert(v.end(), std::begin(s.cmdWidth), std::end(s.cmdWidth));
  v.push_back(s.playCmd);
  return v;
}

// One built-in type and the full record it must give. The vectors are compared whole, so a row of
// the wrong length fails too.
struct TypeCase {
  int type;
  std::vector<uint32_t> record;  // in the order of fields()
};

// Every type in full, as its row and the rows of its bases give it.
const TypeCase kTypes[] = {
    {0x00, {1, 2, 20000, 350, 4000, 5000, 1000, 50,  500, 4500, 10, 27,
            3, 3, 50,    100, 150,  200,  250,  300, 50,  50,   0}},
    {0x01, {2, 2, 20000, 350, 4000, 5000, 1000, 50,  500, 4500, 10, 27,
            3, 3, 50,    100, 150,  200,  250,  300, 50,  50,   0}},
    {0x10, {1, 0, 10000, 600, 2400, 5000, 500, 35, 200, 2800, 10, 27,
            3, 3, 50,    100, 150,  200,  50,  50, 50,  50,   1}},
    {0x11, {1, 0, 8000, 500, 2500, 3000, 200, 35, 150, 2800, 10, 27,
            3, 3, 50,   100, 150,  200,  50,  50, 50,  50,   1}},
    {0x12, {1, 0, 8000, 500, 2500, 3000, 200, 35, 150, 2800, 10, 27,
            3, 3, 50,   100, 150,  200,  50,  50, 50,  50,   1}},
    {0x13, {1, 0, 8000, 500, 2500, 3000, 200, 35, 150, 2800, 10, 27,
            3, 3, 50,   100, 150,  200,  50,  50, 50,  50,   1}},
    {0x14, {1, 1, 8000, 450, 2500, 3500, 200, 50, 250, 2800, 10, 17,
            3, 3, 50,   100, 150,  200,  50,  50, 50,  50,   1}},
    {0x15, {1, 0, 8000, 630, 2380, 3000, 200, 35, 150, 2800, 10, 27,
            3, 3, 50,   100, 150,  200,  50,  50, 50,  50,   1}},
    {0x20, {1, 0, 10000, 500, 2600, 5000, 500, 25, 250, 2800, 10, 27,
            3, 3, 50,    100, 150,  200,  50,  50, 50,  50,   0}},
    {0x22, {1, 0, 10000, 550, 2450, 3500, 200, 25, 250, 2800, 10, 27,
            3, 3, 50,    100, 150,  200,  50,  50, 50,  50,   0}},
    {0x31, {2, 2, 10000, 450, 2350, 5000, 1000, 50,  500, 4500, 10, 27,
            3, 3, 50,    100, 150,  200,  250,  300, 50,  50,   0}},
    {0x41, {2, 2, 4000, 600, 2350, 5000, 1000, 50,  500, 4500, 10, 27,
            3, 3, 50,   100, 150,  200,  250,  300, 50,  50,   0}},
    {0x51, {2, 2, 3500, 800, 2200, 5000, 1000, 50,  500, 4500, 10, 27,
            3, 3, 50,   100, 150,  200,  250,  300, 50,  50,   0}},
    {0x52, {2, 2, 3500, 800, 2200, 5000, 1000, 50,  500, 4500, 10, 27,
            3, 3, 50,   100, 150,  200,  250,  300, 50,  50,   0}},
    {0x61, {2, 2, 4000, 700, 2280, 5000, 1000, 50,  500, 4500, 10, 27,
            3, 3, 50,   100, 150,  200,  250,  300, 50,  50,   0}},
    {0x62, {2, 2, 4000, 670, 2230, 5000, 1000, 50,  500, 4500, 10, 27,
            3, 3, 50,   100, 150,  200,  250,  300, 50,  50,   0}},
    {0x71, {2, 2, 3500, 600, 2350, 5000, 1000, 50,  500, 4500, 10, 27,
            3, 3, 50,   100, 150,  200,  250,  300, 50,  50,   0}},
    {0x72, {2, 2, 3500, 580, 2540, 5000, 1000, 50,  500, 4500, 10, 27,
            3, 3, 50,   100, 150,  200,  250,  300, 50,  50,   0}},
    {0x73, {2, 2, 3500, 580, 2540, 5000, 1000, 50,  500, 4500, 10, 27,
            3, 3, 50,   100, 150,  200,  250,  300, 50,  50,   0}},
};

TEST_F(ServoSettings, EveryBuiltInTypeSetsTheWholeRecord) {
  for (const TypeCase& c : kTypes) {
    SCOPED_TRACE(c.type);
    // Over a record that already holds another type, so nothing is left over from it.
    ASSERT_TRUE(rcservo_SetServo(3, 0x20));
    // These two are spoiled by hand because the types hardly differ in them: cmdWidth[7] is 50 in
    // every row and the offset is 27 in all but 0x14. Without this, a type that forgot to write
    // them would still pass on the values left by 0x20.
    RCSERVO_servos[3].offset = -999;
    RCSERVO_servos[3].cmdWidth[7] = 999;
    ASSERT_TRUE(rcservo_SetServo(3, c.type));
    EXPECT_EQ(fields(RCSERVO_servos[3]), c.record);
  }
}

TEST_F(ServoSettings, UnknownTypesAndChannelsAreRefusedWithoutChange) {
  // 0x02, 0x23 and 0x74 each lie just past a known type. 0x100 has the low byte of type 0, so a
  // lookup that cut the number to a byte would wrongly accept it.
  const std::pair<int, int> refused[] = {{3, 0x23}, {3, 0x02}, {3, 0x74}, {3, -1}, {3, 0x100}};
  for (auto [channel, type] : refused) {
    SCOPED_TRACE(type);
    EXPECT_FALSE(rcservo_SetServo(channel, type));
    EXPECT_EQ(tarnix_GetErrCode(), 461);
    EXPECT_EQ(err_msg(), "can't recognize the servo type");
    // Relies on the fixture's reset having left channel 3 unset; a refused type must not fill in
    // even part of a record.
    EXPECT_EQ(RCSERVO_servos[3].kind, RCSERVO_KIND_UNSET);
  }
  // Type 0 is valid, so only the channel can be the reason for refusal. 32 is the first number
  // past the last channel, 31.
  for (int channel : {32, 100, -1}) {
    SCOPED_TRACE(channel);
    EXPECT_FALSE(rcservo_SetServo(channel, 0));
    EXPECT_EQ(tarnix_GetErrCode(), 462);
    EXPECT_EQ(err_msg(), "unsupported channel");
  }
}

TEST_F(ServoSettings, SetServosStopsAtTheFirstFailure) {
  // The mask names channels 0, 1 and 31, so the top bit is covered as well.
  EXPECT_TRUE(rcservo_SetServos(0x80000003, 0x14));
  // Type 0x14 is the only row of kTypes with feedbackOptions 1, so this value identifies it.
  EXPECT_EQ(RCSERVO_servos[31].feedbackOptions, 1u);
  // Clears the records the successful call just wrote, so the failing call starts from unset
  // channels.
  RCSERVO_servos[0] = ServoSetting{};
  RCSERVO_servos[1] = ServoSetting{};
  EXPECT_FALSE(rcservo_SetServos(0x3, 0x99));
  EXPECT_EQ(tarnix_GetErrCode(), 461);
}

// The call is deferred so that it runs after the loop has reset channel 3; `ok` selects which set
// of expectations applies.
struct SetterCase {
  const char* name;
  std::function<bool()> call;
  bool ok;
};

TEST_F(ServoSettings, SetterRangesAreCheckedAndNothingIsStoredOnFailure) {
  // Most limits come as a pair, the last value taken and the first one refused, such as a period
  // of 1000000 and 1000001. Widths are checked against the period alone and must stay below it:
  // 2500 with 600 passes under 20000, while 2000 under 2000 doesn't.
  const SetterCase cases[] = {
      {"widths not compared with each other",
       [] { return rcservo_SetServoParams1(3, 20000, 2500, 600); }, true},
      {"min width at period", [] { return rcservo_SetServoParams1(3, 2000, 2000, 1000); }, false},
      {"max width at period", [] { return rcservo_SetServoParams1(3, 2000, 1000, 2000); }, false},
      {"zero min width", [] { return rcservo_SetServoParams1(3, 2000, 0, 1000); }, false},
      {"longest period", [] { return rcservo_SetServoParams1(3, 1000000, 1, 999999); }, true},
      {"period too long", [] { return rcservo_SetServoParams1(3, 1000001, 1, 2); }, false},
      {"zero switch delay", [] { return rcservo_SetServoParams2(3, 0, 5); }, false},
      {"switch delays at their limit", [] { return rcservo_SetServoParams2(3, 1000000, 1); }, true},
      {"post switch delay too long", [] { return rcservo_SetServoParams2(3, 1, 1000001); }, false},
      {"reply limits", [] { return rcservo_SetReadFBParams1(3, 100000, 100000, 1000000); }, true},
      {"command tail too long", [] { return rcservo_SetReadFBParams1(3, 100001, 1, 1); }, false},
      {"zero reply delay", [] { return rcservo_SetReadFBParams1(3, 1, 0, 1); }, false},
      {"reply too long", [] { return rcservo_SetReadFBParams1(3, 1, 1, 1000001); }, false},
      {"negative offset", [] { return rcservo_SetReadFBParams2(3, 10, -50); }, true},
      {"largest offset", [] { return rcservo_SetReadFBParams2(3, 1000, 100000); }, true},
      {"offset too large", [] { return rcservo_SetReadFBParams2(3, 10, 100001); }, false},
      {"resolution too fine", [] { return rcservo_SetReadFBParams2(3, 1001, 0); }, false},
      {"zero resolution", [] { return rcservo_SetReadFBParams2(3, 0, 0); }, false},
      {"failures and samples at their limits",
       [] { return rcservo_SetReadFBParams3(3, 1000, 100); }, true},
      {"too many samples", [] { return rcservo_SetReadFBParams3(3, 3, 101); }, false},
      {"zero failures", [] { return rcservo_SetReadFBParams3(3, 0, 3); }, false},
      {"command 8", [] { return rcservo_SetCmdPulse(3, 8, 50); }, false},
      {"command -1", [] { return rcservo_SetCmdPulse(3, -1, 50); }, false},
      {"zero command width", [] { return rcservo_SetCmdPulse(3, 7, 0); }, false},
      {"command 7", [] { return rcservo_SetCmdPulse(3, 7, 1000000); }, true},
      {"play command 8", [] { return rcservo_SetPlayModeCMD(3, 8); }, false},
      {"play command 7", [] { return rcservo_SetPlayModeCMD(3, 7); }, true},
      {"any kind", [] { return rcservo_SetServoType(3, 77, 0xFFFFFFFF); }, true},
  };
  for (const SetterCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts type 0 back before each row, so no row depends on what an earlier one stored.
    ASSERT_TRUE(rcservo_SetServo(3, 0));
    const std::vector<uint32_t> before = fields(RCSERVO_servos[3]);
    // Clears the code left by the row before. On success it must still be 0, which shows that an
    // accepted call records no error.
    err_SetMsg(0, "none");
    EXPECT_EQ(c.call(), c.ok);
    if (c.ok) {
      EXPECT_EQ(tarnix_GetErrCode(), 0);
      // Holds only if an accepted row differs from type 0 in at least one value. The negative
      // offset row keeps resolution 10, for instance, but moves the offset from 27 to -50. A new
      // row needs such a difference too.
      EXPECT_NE(fields(RCSERVO_servos[3]), before);
    } else {
      EXPECT_EQ(tarnix_GetErrCode(), 463);
      EXPECT_EQ(err_msg(), "invalid parameters");
      // Comparing the whole record catches a setter that stores its first value before checking
      // the second: with 1 and 1000001, a preSwitchDelay of 1 instead of 5000 would show here.
      EXPECT_EQ(fields(RCSERVO_servos[3]), before);
    }
  }
}

TEST_F(ServoSettings, ChannelIsCheckedBeforeTheValues) {
  // In all rows but the first the values are invalid as well, and would give 463 on a good
  // channel. Getting 462 therefore proves that the channel is looked at first.
  const std::function<bool()> calls[] = {
      [] { return rcservo_SetServoType(32, 1, 0); },
      [] { return rcservo_SetServoParams1(-5, 0, 0, 0); },
      [] { return rcservo_SetServoParams2(32, 0, 0); },
      [] { return rcservo_SetReadFBParams1(40, 0, 0, 0); },
      [] { return rcservo_SetReadFBParams2(32, 0, 0); },
      [] { return rcservo_SetReadFBParams3(32, 0, 0); },
      [] { return rcservo_SetCmdPulse(32, 9, 0); },
      [] { return rcservo_SetPlayModeCMD(32, 9); },
  };
  for (const auto& call : calls) {
    EXPECT_FALSE(call());
    EXPECT_EQ(tarnix_GetErrCode(), 462);
    EXPECT_EQ(err_msg(), "unsupported channel");
  }
}

TEST_F(ServoSettings, SettersGiveAnUnsetChannelTypeZeroFirst) {
  ASSERT_TRUE(rcservo_SetReadFBParams3(5, 2, 4));
  // The expected record is type 0 with just the two values passed in replaced; the indexes follow
  // the order of fields().
  std::vector<uint32_t> want = kTypes[0].record;
  want[12] = 2;  // maxFailures
  want[13] = 4;  // samples
  EXPECT_EQ(fields(RCSERVO_servos[5]), want);

  ASSERT_TRUE(rcservo_SetServoType(6, RCSERVO_KIND_PLAIN, 0));
  // rcservo_SetServoType() takes no period, so 20000 can only come from type 0. That type also
  // sets a kind, so it has to be applied before the kind passed in, or it would overwrite it.
  EXPECT_EQ(RCSERVO_servos[6].period, 20000u);
  EXPECT_EQ(RCSERVO_servos[6].kind, RCSERVO_KIND_PLAIN);

  // A refused value gives no type either.
  EXPECT_FALSE(rcservo_SetCmdPulse(7, 8, 50));
  // The value check thus comes before the type-0 step: a refused call leaves an unset channel
  // unset.
  EXPECT_EQ(RCSERVO_servos[7].kind, RCSERVO_KIND_UNSET);
}

// Together with the tests above this fixes the order of checks: library open, then channel, then
// values, and last type 0 for an unset channel. Only some setters have the first check; the others
// work on an open library.
TEST_F(ServoSettings, OpenLibraryRefusesTypesAndSwitchParametersButTakesTheOthers) {
  // Has to come before opening, since an open library takes no type.
  ASSERT_TRUE(rcservo_SetServo(3, 0));
  ASSERT_TRUE(rcservo_Init(0));  // nothing used: opening needs no servo
  const std::string kTypeMsg = "can only set the servo type before initializing RCSERVO lib";
  const std::string kParamsMsg = "can only set the parameters before initializing RCSERVO lib";

  EXPECT_FALSE(rcservo_SetServo(3, 0));
  EXPECT_EQ(tarnix_GetErrCode(), 400);
  EXPECT_EQ(err_msg(), kTypeMsg);
  EXPECT_FALSE(rcservo_SetServos(0x8, 0));
  EXPECT_EQ(err_msg(), kTypeMsg);
  // Refused while open comes before the channel check.
  EXPECT_FALSE(rcservo_SetServoParams2(32, 1, 1));
  EXPECT_EQ(err_msg(), kParamsMsg);
  EXPECT_FALSE(rcservo_SetReadFBParams1(3, 1, 1, 1));
  EXPECT_EQ(err_msg(), kParamsMsg);
  EXPECT_FALSE(rcservo_SetReadFBParams2(3, 1, 1));
  EXPECT_EQ(tarnix_GetErrCode(), 400);
  EXPECT_EQ(err_msg(), kParamsMsg);
  // Still the 500 of type 0, although the refused call passed 1.
  EXPECT_EQ(RCSERVO_servos[3].replyDelay, 500u);

  EXPECT_TRUE(rcservo_SetServoParams1(3, 10000, 600, 2400));
  EXPECT_TRUE(rcservo_SetReadFBParams3(3, 5, 7));
  EXPECT_TRUE(rcservo_SetCmdPulse(3, 2, 175));
  EXPECT_TRUE(rcservo_SetPlayModeCMD(3, 2));
  EXPECT_TRUE(rcservo_SetServoType(3, 1, 1));
  // Both values differ from type 0, which has a period of 20000 and 150 for command 2, so they
  // show that the setters stored something while the library was open.
  EXPECT_EQ(RCSERVO_servos[3].period, 10000u);
  EXPECT_EQ(RCSERVO_servos[3].cmdWidth[2], 175u);

  // On an unset channel the type-0 step is refused and recorded; the values still go in.
  err_SetMsg(0, "none");
  EXPECT_TRUE(rcservo_SetServoParams1(9, 3000, 500, 2500));
  // The setter returned true and yet left code 400 behind, so its result has to be read from the
  // return value and not from the error code.
  EXPECT_EQ(tarnix_GetErrCode(), 400);
  EXPECT_EQ(err_msg(), kTypeMsg);
  EXPECT_EQ(RCSERVO_servos[9].kind, RCSERVO_KIND_UNSET);
  EXPECT_EQ(RCSERVO_servos[9].period, 3000u);
  // Type 0 would have given a resolution of 10. The 0 shows that the record holds only the values
  // passed in, with the remaining fields not filled from a type.
  EXPECT_EQ(RCSERVO_servos[9].resolution, 0u);
}

}  // namespace
}  // namespace tarnix::test
