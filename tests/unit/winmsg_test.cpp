// Input translation without a display: keys, double clicks, dropped URIs,
// cursor planes, the key-to-character table and touch bookkeeping.
#include <gtest/gtest.h>

#include "platform/winmsg.hpp"
#include "ui/window.hpp"
#include "ui/windows.hpp"

namespace velta::testing {
namespace {

using namespace velta::platform;

// Each keysym goes through virtualKeyOf, then two things are checked: the key code that programs
// see, and keyMakesCharacters. keyMakesCharacters must hold exactly when that code is 0 and the
// virtual key is not Shift, Control or Menu.
TEST(KeyTranslation, SpecialKeysReachProgramsAsKeyCodesAndOthersAsCharacters) {
  struct Case {
    uint32_t keysym;
    int keyCode;  // 0: the key types characters instead
  } cases[] = {
      {0xFF51, XK_LEFT},      {0xFF96, XK_LEFT},        {0xFFC2, XK_F1 + 4},    {0xFFC9, XK_F1 + 11},
      {0xFF55, XK_PAGE_UP},   {0xFF56, XK_PAGE_DOWN},   {0xFF61, XK_SYS_REQ},   {0xFFFF, XK_DELETE},
      {0xFF9F, XK_DELETE},    {0xFF13, XK_PAUSE},       {0xFFE5, XK_CAPS_LOCK}, {0xFF7F, XK_NUM_LOCK},
      {0xFF14, XK_SCROLL_LOCK}, {'a', 0},               {0xFF0D, 0},            {0xFFB7, 0},  // KP_7 with Num Lock
      {0xFFE1, 0},            {0xFFE3, 0},              {0xFFE9, 0},
  };
  for (const Case& c : cases) {
    int vk = virtualKeyOf(c.keysym);
    EXPECT_EQ(keyCodeOfVirtualKey(vk), c.keyCode) << std::hex << c.keysym;
    // Modifier virtual keys have no key code, yet they still type nothing, so they are left out of
    // the expected character flag.
    bool modifier = vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU;
    EXPECT_EQ(keyMakesCharacters(vk), c.keyCode == 0 && !modifier) << std::hex << c.keysym;
  }
}

// press answers true on the second press of a pair. The cases set the limits: presses 500 ms apart
// pair and 501 ms apart do not, 2 pixels on each axis pairs and 3 pixels does not, and presses of
// different buttons never pair.
TEST(ClickTracker, DoubleClicksNeedTheSameButtonSoonAndNearby) {
  ClickTracker t;
  EXPECT_FALSE(t.press(0, 1000, 10, 10));
  EXPECT_TRUE(t.press(0, 1500, 12, 8)) << "500 ms and 2 pixels away still pair";
  EXPECT_FALSE(t.press(0, 1600, 12, 8)) << "the third press starts a new pair";
  EXPECT_TRUE(t.press(0, 1700, 12, 8));
  EXPECT_FALSE(t.press(0, 3000, 0, 0));
  EXPECT_FALSE(t.press(0, 3501, 0, 0)) << "too late";
  EXPECT_FALSE(t.press(1, 3600, 0, 0)) << "another button";
  EXPECT_FALSE(t.press(1, 3700, 3, 0)) << "too far";
  // From 0xFFFFFF00 to 0x10 is 272 ms in wrapping 32-bit time, so this pair holds only if the gap
  // is taken modulo 2^32.
  ClickTracker wrap;
  EXPECT_FALSE(wrap.press(0, 0xFFFFFF00u, 5, 5));
  EXPECT_TRUE(wrap.press(0, 0x10, 5, 5)) << "server time wraps";
}

// With host box, file URIs with no host, localhost or box keep their paths, with percent escapes
// decoded. Other hosts, other schemes, comment lines, a cut-short escape and an escape that gives
// a NUL byte are dropped. Lines may end in CRLF or LF, and the last needs neither.
TEST(UriList, LocalFilesArePercentDecodedAndOthersLeftOut) {
  std::string text =
      "# comment\r\nfile:///home/u/a%20b.txt\r\nfile://localhost/tmp/dir\r\nfile://box/srv/x\r\n"
      "file://other/etc/passwd\r\nhttp://example.com/x\r\nfile:///back%5Cslash\nfile:///bad%2\n"
      "file:///nul%00byte\nfile:///plain";
  std::vector<std::string> want = {"/home/u/a b.txt", "/tmp/dir", "/srv/x", "/back\\slash", "/plain"};
  EXPECT_EQ(pathsFromUriList(text, "box"), want);
  EXPECT_TRUE(pathsFromUriList("", "box").empty());
}

// Nine pixels in one row give two bytes per plane, first pixel in the lowest bit. The expected
// bits set shape for pixels 1, 2, 3 and 8 and white only for 2 and 3, leaving pixel 0 clear
// although its green byte is set.
TEST(CursorPlanes, BlueAndRedBytesChooseTransparentBlackAndWhite) {
  // Pixels (blue, green, red, alpha): transparent, black, white, inverting (shown white).
  uint8_t pixels[] = {0, 9, 0, 0, 5, 0, 0, 0, 5, 0, 5, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                      1, 0, 0, 0};
  std::vector<uint8_t> shape, white;
  cursorPlanes(pixels, 36, 9, 1, &shape, &white);
  ASSERT_EQ(shape.size(), 2u);
  EXPECT_EQ(shape[0], 0b00001110);
  EXPECT_EQ(shape[1], 0b00000001);
  EXPECT_EQ(white[0], 0b00001100);
  EXPECT_EQ(white[1], 0);
}

// Remembering a key again replaces its character, and a release hands the character back once. The
// table holds 32 keys: after keys 100 to 132 the first is gone, and two releases bring count from
// 32 to 30.
TEST(CharKeyTable, ReleasesReportTheLastCharacterOfTheirKey) {
  CharKeyTable t;
  t.remember(38, 'a');
  t.remember(38, 'A');
  EXPECT_EQ(t.release(38), 'A');
  EXPECT_EQ(t.release(38), -1) << "forgotten after its release";
  for (int key = 0; key < 33; key++) t.remember(100 + key, key);
  EXPECT_EQ(t.count, 32);
  EXPECT_EQ(t.release(100), -1) << "the 33rd key pushed out the oldest";
  EXPECT_EQ(t.release(101), 1);
  EXPECT_EQ(t.release(132), 32);
  EXPECT_EQ(t.count, 30);
}

// Button-down shows the touch points only once touch input has come, and with one point that point
// takes the mouse position. A button-up followed by onMouseMove(false) ends the touch and hides
// every point.
TEST(TouchState, MouseMessagesDecideWhichPointsAreVisible) {
  TouchState t;
  t.onButtonDown(5, 5);
  EXPECT_EQ(t.visible, 0) << "no touch input yet";
  TouchPoint two[] = {{10, 20}, {30, 40}};
  t.onTouch(two, 2);
  EXPECT_EQ(t.visible, 0);
  t.onButtonDown(10, 20);
  EXPECT_EQ(t.visible, 2);
  t.onMouseMove(true);
  EXPECT_EQ(t.visible, 2);
  TouchPoint one[] = {{7, 8}};
  t.onTouch(one, 1);
  t.onButtonDown(70, 80);
  EXPECT_EQ(t.visible, 1);
  EXPECT_EQ(t.x[0], 70) << "a single touch is where the mouse is";
  t.onButtonUp();
  t.onMouseMove(false);
  EXPECT_FALSE(t.active);
  EXPECT_EQ(t.visible, 0);
}

}  // namespace
}  // namespace velta::testing
