/*
 * Checks the path from raw bytes on a descriptor to PC key codes, and what polling does to the
 * terminal on the way. Pipes come first, where only decoding and the end of input matter. A
 * pseudo-terminal follows, where the settings seen by other users of the device must come back
 * after a poll or a wait. Most tests go through KeyPressed and ReadKey, while the one on partial
 * sequences calls DecodeKey directly.
 */
#include "platform/terminal_keys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace gleaner::platform {
namespace {

// Collects codes, not keys: an extended key adds two entries, so ESC [ A becomes 0, 72. It stops
// at the first poll that finds nothing, even if more bytes are still on their way.
std::vector<int> Drain(KeyInput& keys) {
  std::vector<int> codes;
  while (keys.KeyPressed()) codes.push_back(keys.ReadKey());
  return codes;
}

// The keys that `bytes` give when they are all there is.
std::vector<int> KeysOf(const std::string& bytes) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // With the writer closed, a read past the last byte reports the end of input instead of an empty
  // pipe.
  close(fds[1]);
  TerminalKeys keys(fds[0], false);
  std::vector<int> codes = Drain(keys);
  EXPECT_FALSE(keys.KeyPressed()) << "input at its end stays without keys";
  // Without a key ReadKey gives 0, which is also the first code of an extended key, so only
  // KeyPressed tells the two apart.
  EXPECT_EQ(keys.ReadKey(), 0);
  close(fds[0]);
  return codes;
}

TEST(TerminalKeys, DecodesKeysAndSequences) {
  struct Case {
    // A std::string rather than a char pointer, so that the NUL case can carry its length; a
    // pointer would end at the NUL and give an empty input.
    std::string bytes;
    std::vector<int> codes;
  } cases[] = {
      {"x", {'x'}},
      {"\x1B", {27}},
      {"\x1BOP", {0, 59}},
      {"\x1BOQ\x1BOR\x1BOS", {0, 60, 0, 61, 0, 62}},
      {"\x1B[11~", {0, 59}},
      {"\x1B[14~", {0, 62}},
      {"\x1B[A\x1B[B\x1B[C\x1B[D", {0, 72, 0, 80, 0, 77, 0, 75}},
      {"\x1B[H\x1B[F\x1B[1~\x1B[4~", {0, 71, 0, 79, 0, 71, 0, 79}},
      {"\x1B[1;5A", {0, 72}},               // with a modifier
      {"\x1B[[B", {0, 60}},                 // Linux console F2
      {"\x1B[99~\x1B[?25h", {0, 1, 0, 1}},  // unknown, but never an ESC
      {"\x1B[12", {0, 1}},                  // cut short at the end of input
      {"\x1B[1\x01", {0, 1, 1}},            // not a sequence: the odd byte is its own key
      {"\x1Bx", {27, 'x'}},                 // ESC then an ordinary key
      {"\x1B\x1B", {27, 27}},
      {"a\x1B[Ab", {'a', 0, 72, 'b'}},
      {"M\xC3\xBC\xE2\x96\x88", {'M', 0x81, 0xDB}},  // UTF-8 as CP437
      {"\xFC", {0xFC}},                              // not UTF-8: the byte as it came
      {"\n\x7F", {13, 8}},
      {std::string("\0", 1), {0, 3}},
  };
  // PrintToString escapes control bytes, so a failing case does not send its ESC to the terminal
  // showing the results.
  for (const Case& c : cases) EXPECT_EQ(KeysOf(c.bytes), c.codes) << testing::PrintToString(c.bytes);
}

// A result of 0 must come with no codes added: the same bytes are decoded again once more have
// arrived, and early codes would then appear twice.
TEST(TerminalKeys, HoldsAKeyThatMayGoOn) {
  const char* partial[] = {"\x1B", "\x1B[", "\x1B[1;", "\x1BO", "\x1B[[", "\xC3", "\xE2\x96"};
  for (const char* bytes : partial) {
    std::deque<std::uint8_t> codes;
    EXPECT_EQ(DecodeKey(bytes, false, codes), 0u) << testing::PrintToString(std::string(bytes));
    EXPECT_TRUE(codes.empty());
  }
  std::deque<std::uint8_t> codes;
  // The final letter settles the key, so all three bytes are taken although `complete` is false.
  EXPECT_EQ(DecodeKey("\x1B[A", false, codes), 3u);
  EXPECT_EQ(codes, (std::deque<std::uint8_t>{0, 72}));
}

TEST(TerminalKeys, WithoutInputThereIsNeverAKey) {
  {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    TerminalKeys keys(fds[0], false);  // open, but nothing comes
    EXPECT_FALSE(keys.KeyPressed());
    // The open writer means no end of input settles this ESC; the poll itself has to give up on a
    // continuation.
    ASSERT_EQ(write(fds[1], "\x1B", 1), 1);  // a lone ESC, the writer still there
    EXPECT_TRUE(keys.KeyPressed());
    EXPECT_EQ(keys.ReadKey(), 27);
    close(fds[1]);
    EXPECT_FALSE(keys.KeyPressed());
    close(fds[0]);
  }
  {
    int null = open("/dev/null", O_RDONLY);
    ASSERT_GE(null, 0);
    TerminalKeys keys(null, false);
    EXPECT_FALSE(keys.KeyPressed());
    EXPECT_FALSE(keys.KeyPressed());
    close(null);
  }
  {
    int closed = open("/dev/null", O_RDONLY);
    ASSERT_GE(closed, 0);
    // The variable keeps the number, which now names no open descriptor, so polling meets an error
    // rather than an end of input.
    close(closed);
    TerminalKeys keys(closed, false);
    EXPECT_FALSE(keys.KeyPressed());
    EXPECT_EQ(keys.ReadKey(), 0);
  }
}

// The master side plays the keyboard and the slave side is the terminal that TerminalKeys reads
// and whose settings are compared.
class PseudoTerminal : public testing::Test {
 protected:
  void SetUp() override {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    // The slave can be opened only after grantpt and unlockpt.
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped at a failed assertion, so either descriptor may still
    // be -1.
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  void Type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // A terminal hands typed bytes on a moment later; asks until they are there.
  bool KeyArrives(KeyInput& keys) {
    // At most 400 pauses of 5 ms, about two seconds, before the key counts as missing.
    for (int i = 0; i < 400; ++i) {
      if (keys.KeyPressed()) return true;
      usleep(5000);
    }
    return false;
  }

  int master_ = -1;
  int slave_ = -1;
};

TEST_F(PseudoTerminal, ReadsKeysWithoutALineEndAndRestoresTheMode) {
  termios before{};
  ASSERT_EQ(tcgetattr(slave_, &before), 0);
  // Unless the terminal starts in canonical mode, finding the same flags afterwards would prove
  // nothing.
  ASSERT_TRUE(before.c_lflag & ICANON);
  TerminalKeys keys(slave_, true);
  EXPECT_FALSE(keys.KeyPressed());

  Type("x\x1B[A\x1BOP");  // no line end: only non-canonical reading sees it
  ASSERT_TRUE(KeyArrives(keys));
  std::vector<int> codes = Drain(keys);
  // The bytes may arrive in pieces. Five codes are due: one for x and two each for ESC [ A and ESC
  // O P.
  while (codes.size() < 5 && KeyArrives(keys)) {
    std::vector<int> more = Drain(keys);
    codes.insert(codes.end(), more.begin(), more.end());
  }
  EXPECT_EQ(codes, (std::vector<int>{'x', 0, 72, 0, 59}));

  Type("\x1B");
  ASSERT_TRUE(KeyArrives(keys));
  EXPECT_EQ(keys.ReadKey(), 27);

  // BeginWait was not called here, so the polls alone must have put the settings back.
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
}

TEST_F(PseudoTerminal, AWaitKeepsEchoOffBetweenPollsAndRestoresTheModeAfter) {
  termios before{};
  ASSERT_EQ(tcgetattr(slave_, &before), 0);
  ASSERT_TRUE(before.c_lflag & ECHO);
  {
    TerminalKeys keys(slave_, true);
    keys.BeginWait();
    termios during{};
    ASSERT_EQ(tcgetattr(slave_, &during), 0);
    EXPECT_FALSE(during.c_lflag & ECHO);
    EXPECT_FALSE(during.c_lflag & ICANON);
    Type("q");
    ASSERT_TRUE(KeyArrives(keys));
    EXPECT_EQ(keys.ReadKey(), 'q');
    // Still in the wait after a poll.
    ASSERT_EQ(tcgetattr(slave_, &during), 0);
    EXPECT_FALSE(during.c_lflag & ECHO);
    keys.EndWait();
    termios after{};
    ASSERT_EQ(tcgetattr(slave_, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    // A wait the program leaves by ending is undone by the destructor.
    keys.BeginWait();
  }
  // Read after the scope has closed, when the destructor has run; the slave is still open because
  // the fixture owns it.
  termios at_end{};
  ASSERT_EQ(tcgetattr(slave_, &at_end), 0);
  EXPECT_EQ(at_end.c_lflag, before.c_lflag);
}

TEST_F(PseudoTerminal, HangUpEndsTheKeys) {
  TerminalKeys keys(slave_, true);
  // Closing the only master descriptor hangs up the slave side.
  close(master_);
  // Keeps TearDown from closing the same number a second time.
  master_ = -1;
  EXPECT_FALSE(keys.KeyPressed());
  EXPECT_FALSE(keys.KeyPressed());
  EXPECT_EQ(keys.ReadKey(), 0);
}

}  // namespace
}  // namespace gleaner::platform
