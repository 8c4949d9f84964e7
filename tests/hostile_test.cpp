// Hostile message bases, end to end: oversized length bytes, text positions
// and lengths no text has, files too short, empty, missing their records,
// directories where files belong, files nobody may read, and escape
// sequences inside names. Whatever the base holds, the run ends with a
// documented code and a line that says why, never crashes or hangs, leaves
// no partial file, exports nothing twice and registers only what it wrote.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "child_process.h"
#include "ezycom/name_key.h"
#include "ezycom/records.h"
#include "harness.h"
#include "host/control_file.h"
#include "sweep_support.h"

namespace gleaner::testing {
namespace {

namespace fs = std::filesystem;
namespace mh = ezycom::message_header;
namespace ar = ezycom::area_record;
using fixture::Bytes;
using fixture::Message;
using fixture::MessageSpec;

// Two messages for Sysop on a netmail board and one on an echomail board,
// indexed in that order; the texts lie one after the other in board 1's
// text file ("one\r" at 0, "two two\r" at 4).
struct HostileBase {
  TempDir dir;
  Installation inst{dir};
  HostileBase() {
    fixture::BoardSpec net{1, 1, "Netmail", "NETMAIL", {}};
    net.messages = {Message("Sysop", "Anke", "First", "one\r"), Message("Sysop", "Bert", "Second", "two two\r")};
    fixture::BoardSpec echo{120, 2, "German Fido", "FIDO.GER", {}};
    echo.messages = {Message("Sysop", "Carl", "Third", "three\r")};
    inst.layout.boards = {net, echo};
  }
  std::vector<std::string> Args() const { return {inst.out_dir(), "1-1536", "Sysop"}; }

  // Overwrites bytes of a file in place.
  static void Patch(const std::string& path, std::size_t at, const Bytes& bytes) {
    Bytes b = fixture::ReadFile(path);
    if (b.size() < at + bytes.size()) b.resize(at + bytes.size());
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    fixture::WriteFile(path, b);
  }
  static void Put32(const std::string& path, std::size_t at, std::uint32_t v) {
    Patch(path, at,
          {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
           static_cast<std::uint8_t>(v >> 24)});
  }
  void PutHeader32(std::uint16_t board, std::uint16_t message, std::size_t field, std::uint32_t v) const {
    Put32(inst.board_file(board, 'H'), static_cast<std::size_t>(message - 1) * mh::kSize + field, v);
  }
  void AppendIndex(std::uint32_t key, std::uint16_t board, std::uint16_t message) const {
    const auto r = fixture::EncodeFastIndexRecord({key, board, message});
    fixture::AppendFile(inst.fast_index(), Bytes(r.begin(), r.end()));
  }
  static Bytes Filled(std::size_t n, char c) { return Bytes(n, static_cast<std::uint8_t>(c)); }
  static Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
};

const std::uint32_t kSysop = ezycom::NameKey("Sysop");
constexpr std::size_t kHeader = 190;  // stored-message header
const std::string kNetArea = "AREA:NETMAIL\r";

// What must hold after any run on any base: no temporary or foreign file in
// the output path, no stored message twice, the register holding each
// checksum once and only those of headers the base has, as many new entries
// as stored messages, and nothing on standard error.
std::vector<std::string> Violations(const HostileBase& b, const RunResult& r, std::size_t register_before,
                                    std::size_t stored_before) {
  std::vector<std::string> v;
  if (r.exit_code >= 1000) v.push_back("ended by signal " + std::to_string(r.exit_code - 1000) + " (or hung)");
  if (!r.errors.empty()) v.push_back("standard error: " + r.errors.substr(0, 400));
  std::set<Bytes> contents;
  std::size_t stored = 0;
  for (const std::string& name : ListDir(b.inst.out_dir())) {
    if (fs::is_directory(b.inst.out_file(name))) continue;
    if (!sweep::IsStoredMessageName(name)) {
      v.push_back("file left in the output path: " + name);
      continue;
    }
    ++stored;
    if (!contents.insert(fixture::ReadFile(b.inst.out_file(name))).second) v.push_back(name + " is a second copy");
  }
  if (fs::is_regular_file(b.inst.register_file())) {
    const std::vector<std::uint32_t> entries = fixture::RegisterEntries(fixture::ReadFile(b.inst.register_file()));
    std::set<std::uint32_t> known;
    for (const fixture::BoardSpec& board : b.inst.layout.boards) {
      const std::string headers = b.inst.board_file(board.number, 'H');
      if (!fs::is_regular_file(headers)) continue;
      const std::size_t n = static_cast<std::size_t>(fs::file_size(headers)) / mh::kSize;
      for (std::size_t m = 1; m <= n; ++m)
        known.insert(sweep::ChecksumOnDisk(b.inst, board.number, static_cast<std::uint16_t>(m)));
    }
    std::set<std::uint32_t> seen;
    for (std::uint32_t c : entries) {
      if (!seen.insert(c).second) v.push_back("a checksum is registered twice");
      if (!known.count(c)) v.push_back("the register holds a checksum of no header");
    }
    if (entries.size() < register_before || entries.size() - register_before != stored - stored_before)
      v.push_back(std::to_string(entries.size()) + " register entries, " + std::to_string(register_before) +
                  " before the run, for " + std::to_string(stored - stored_before) + " new stored messages");
  }
  return v;
}

std::size_t StoredCount(const HostileBase& b) {
  std::size_t n = 0;
  for (const std::string& name : ListDir(b.inst.out_dir()))
    n += fs::is_regular_file(b.inst.out_file(name)) && sweep::IsStoredMessageName(name);
  return n;
}

struct Case {
  const char* name;
  std::function<void(HostileBase&)> damage;  // after the base is written
  int exit_code;
  std::string line;    // the transcript holds a line that begins so (UTF-8); "" for none
  std::size_t stored;  // stored messages after the run
  std::function<void(const HostileBase&)> check = nullptr;
  std::vector<std::string> args = {};  // instead of the usual ones
};

// Runs each case twice: the first run must end as the case says, the
// second, on the same base, must end the same way and export nothing anew.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostileBase b;
    b.inst.Write();
    c.damage(b);
    const std::vector<std::string> args = c.args.empty() ? b.Args() : c.args;
    const RunResult r = b.inst.Run(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
    if (!c.line.empty()) {
      bool found = false;
      for (const std::string& l : r.Lines()) found |= l.rfind(c.line, 0) == 0;
      EXPECT_TRUE(found) << "no line \"" << c.line << "\" in:\n" << r.output;
    }
    for (const std::string& p : Violations(b, r, 0, 0)) ADD_FAILURE() << p;
    const std::vector<std::string> first = ListDir(b.inst.out_dir());
    EXPECT_EQ(StoredCount(b), c.stored) << r.output;
    if (c.check) c.check(b);

    const std::size_t registered =
        fixture::RegisterEntries(fs::is_regular_file(b.inst.register_file()) ? fixture::ReadFile(b.inst.register_file())
                                                                             : Bytes{})
            .size();
    const std::size_t stored = StoredCount(b);
    const RunResult again = b.inst.Run(args);
    EXPECT_EQ(again.exit_code, c.exit_code) << "second run:\n" << again.output;
    EXPECT_EQ(ListDir(b.inst.out_dir()), first) << "the second run exported again";
    for (const std::string& p : Violations(b, again, registered, stored)) ADD_FAILURE() << "second run: " << p;
  }
}

std::string RuntimeError(int code, const std::string& where) {
  return "Runtime error " + std::to_string(code) + " at " + where + ".";
}

const std::string kMh1 = Installation::dos_board_file(1, 'H');

TEST(Hostile, OversizedLengthBytesStayInsideTheirFields) {
  RunCases({
      {"names and subject of 255",
       [](HostileBase& b) {
         const std::string h = b.inst.board_file(1, 'H');
         b.Patch(h, mh::kWhoTo, {255});
         b.Patch(h, mh::kWhoTo + 1, b.Filled(35, 'T'));
         b.Patch(h, mh::kWhoFrom, {255});
         b.Patch(h, mh::kWhoFrom + 1, b.Filled(35, 'F'));
         b.Patch(h, mh::kSubject, {255});
         b.Patch(h, mh::kSubject + 1, b.Filled(72, 'S'));
       },
       0, "", 3,
       [](const HostileBase& b) {
         const Bytes f = fixture::ReadFile(b.inst.out_file("2.MSG"));
         ASSERT_GE(f.size(), kHeader);
         EXPECT_EQ(Bytes(f.begin(), f.begin() + 36), [&] {
           Bytes e = b.Filled(35, 'F');
           e.push_back(0);
           return e;
         }());
         EXPECT_EQ(Bytes(f.begin() + 36, f.begin() + 72), [&] {
           Bytes e = b.Filled(35, 'T');
           e.push_back(0);
           return e;
         }());
         EXPECT_EQ(Bytes(f.begin() + 72, f.begin() + 144), b.Filled(72, 'S'));
         EXPECT_EQ(f[144], '0');  // the date follows the subject unharmed
       }},
      {"area name and tag of 255",
       [](HostileBase& b) {
         Bytes area = b.Filled(ar::kSize, 'G');
         area[ar::kAreaName] = 255;
         area[ar::kAreaTag] = 255;
         area[ar::kAreaType] = 2;
         b.Patch(b.inst.system_file("MESSAGES.EZY"), 119 * ar::kSize, area);
         Bytes net = b.Filled(ar::kSize, 'N');
         net[ar::kAreaName] = 255;
         net[ar::kAreaTag] = 0;
         net[ar::kAreaType] = 1;
         b.Patch(b.inst.system_file("MESSAGES.EZY"), 0, net);
       },
       0, " Sysop" + std::string(21, ' ') + "Anke" + std::string(22, ' ') + "N[0001]-" + std::string(18, 'N'), 3,
       [](const HostileBase& b) {
         // The tag is the record's last 240 bytes, its kind among them.
         const Bytes f = fixture::ReadFile(b.inst.out_file("4.MSG"));
         Bytes line = b.Text("AREA:");
         Bytes tag = b.Filled(240, 'G');
         tag[ar::kAreaType - ar::kAreaTag - 1] = 2;
         line.insert(line.end(), tag.begin(), tag.end());
         line.push_back('\r');
         ASSERT_GE(f.size(), kHeader + line.size());
         EXPECT_EQ(Bytes(f.begin() + kHeader, f.begin() + static_cast<std::ptrdiff_t>(kHeader + line.size())), line);
         EXPECT_EQ(fixture::ReadFile(b.inst.out_file("2.MSG")).size(), kHeader + 6 + 4);  // "AREA:" CR "one\r"
       }},
      {"version text of 255",
       [](HostileBase& b) {
         Bytes c = b.Filled(158, 'v');
         std::copy_n("1.48b0", 6, c.begin());
         c.insert(c.begin(), 255);
         b.Patch(b.inst.system_file("CONSTANT.EZY"), 0, c);
       },
       0, "", 3},
      {"message base path of 255",
       [](HostileBase& b) {
         Bytes path = b.Text("E:\\EZY\\MSGBASE\\");
         path.resize(255, 'P');
         path.insert(path.begin(), 255);
         b.Patch(b.inst.config_file(), ezycom::config_record::kMsgBasePath, path);
       },
       1, "\xE2\x96\xA0 File name longer than 255 characters: E:\\EZY\\MSGBASE\\PPP", 0},
      {"host control file texts of 255",
       [](HostileBase& b) {
         namespace cf = host::control_file;
         Bytes control = fixture::EncodeControlFile({});
         auto put = [&control](std::size_t at, const std::string& text) {
           control[at] = 255;
           std::copy(text.begin(), text.end(), control.begin() + static_cast<std::ptrdiff_t>(at + 1));
         };
         // The output path runs into the board list, which is written after it.
         put(cf::kOutputPath, "E:\\OUT" + std::string(249, ' '));
         put(cf::kBoardList, "1-1536" + std::string(249, ' '));
         // Name 1 is its first 35 characters; the rest lie over the next slots.
         put(cf::kNames, "Sysop" + std::string(250, 'X'));
         fixture::WriteFile(b.inst.root + "/SETUP.VX", control);
         b.AppendIndex(ezycom::NameKey("Sysop" + std::string(30, 'X')), 1, 1);
       },
       0,
       "",
       1,
       nullptr,
       {"-NOVERCHECK"}},
  });
}

TEST(Hostile, TextPositionsAndLengthsNoTextHas) {
  // The longest text a header can have read, behind the longest AREA line.
  auto longest = [](HostileBase& b, std::int32_t length) {
    Bytes area = b.Filled(ar::kSize, 'G');
    area[ar::kAreaTag] = 240;
    area[ar::kAreaType] = 2;
    b.Patch(b.inst.system_file("MESSAGES.EZY"), 119 * ar::kSize, area);
    fixture::WriteFile(b.inst.board_file(120, 'T'), b.Filled(static_cast<std::size_t>(length), 'x'));
    b.PutHeader32(120, 1, mh::kTextLength, static_cast<std::uint32_t>(length));
  };
  RunCases({
      {"longest text and tag", [&](HostileBase& b) { longest(b, 65000); }, 0, "", 3,
       [](const HostileBase& b) {
         const Bytes f = fixture::ReadFile(b.inst.out_file("4.MSG"));
         ASSERT_EQ(f.size(), kHeader + 246 + 65000);
         EXPECT_TRUE(std::all_of(f.begin() + kHeader + 246, f.end(), [](std::uint8_t c) { return c == 'x'; }));
       }},
      // The 65,000-byte limit of a read is gone: a longer text goes out whole.
      {"a text one byte longer than the old limit", [&](HostileBase& b) { longest(b, 65001); }, 0, "", 3,
       [](const HostileBase& b) {
         const Bytes f = fixture::ReadFile(b.inst.out_file("4.MSG"));
         ASSERT_EQ(f.size(), kHeader + 246 + 65001);
         EXPECT_TRUE(std::all_of(f.begin() + kHeader + 246, f.end(), [](std::uint8_t c) { return c == 'x'; }));
       }},
      {"a text of a million bytes", [&](HostileBase& b) { longest(b, 1'000'000); }, 0, "", 3,
       [](const HostileBase& b) {
         const Bytes f = fixture::ReadFile(b.inst.out_file("4.MSG"));
         ASSERT_EQ(f.size(), kHeader + 246 + 1'000'000);
         EXPECT_TRUE(std::all_of(f.begin() + kHeader + 246, f.end(), [](std::uint8_t c) { return c == 'x'; }));
       }},
      {"text length 0x7FFFFFFF", [](HostileBase& b) { b.PutHeader32(1, 2, mh::kTextLength, 0x7FFFFFFF); }, 0, "", 3,
       [](const HostileBase& b) {
         const Bytes f = fixture::ReadFile(b.inst.out_file("3.MSG"));
         EXPECT_EQ(f.size(), kHeader + kNetArea.size() + 8);
       }},
      {"a date no calendar has", [](HostileBase& b) { b.PutHeader32(1, 1, mh::kWrittenAt, 0xFFFFFFFF); }, 0, "", 3,
       [](const HostileBase& b) {
         const Bytes f = fixture::ReadFile(b.inst.out_file("2.MSG"));
         ASSERT_GE(f.size(), kHeader);
         EXPECT_EQ(Bytes(f.begin() + 144, f.begin() + 164), b.Text(std::string("01 Jan 80  00:00:00\0", 20)));
       }},
      {"text offset past the end", [](HostileBase& b) { b.PutHeader32(1, 2, mh::kTextOffset, 0x7FFFFFFF); }, 0, "", 3,
       [](const HostileBase& b) {
         // Nothing could be read, and the text file holds nothing there to
         // stand for: the AREA line alone.
         const Bytes f = fixture::ReadFile(b.inst.out_file("3.MSG"));
         ASSERT_EQ(f.size(), kHeader + kNetArea.size());
         EXPECT_EQ(Bytes(f.begin() + kHeader, f.end()), b.Text(kNetArea));
       }},
      // A negative offset is as broken as a negative length, and goes out
      // the same way: once, with an empty text.
      {"negative text offset", [](HostileBase& b) { b.PutHeader32(1, 2, mh::kTextOffset, 0xFFFFFFFF); }, 0, "", 3,
       [](const HostileBase& b) {
         const Bytes f = fixture::ReadFile(b.inst.out_file("3.MSG"));
         EXPECT_EQ(Bytes(f.begin() + kHeader, f.end()), b.Text(kNetArea));
       }},
      // A negative length is a broken header: the message goes out, with an
      // empty text.
      {"negative text length", [](HostileBase& b) { b.PutHeader32(1, 2, mh::kTextLength, 0xFFFFFFFF); }, 0, "", 3,
       [](const HostileBase& b) {
         EXPECT_EQ(fixture::ReadFile(b.inst.out_file("3.MSG")).size(), kHeader + kNetArea.size());
       }},
      {"negative text length with a small low half",
       [](HostileBase& b) { b.PutHeader32(1, 2, mh::kTextLength, static_cast<std::uint32_t>(-65531)); }, 0, "", 3,
       [](const HostileBase& b) {
         const Bytes f = fixture::ReadFile(b.inst.out_file("3.MSG"));
         EXPECT_EQ(Bytes(f.begin() + kHeader, f.end()), b.Text(kNetArea));
       }},
      {"text length beyond the text file", [](HostileBase& b) { b.PutHeader32(1, 2, mh::kTextLength, 70000); }, 0, "",
       3,
       [](const HostileBase& b) {
         // The eight bytes there end in CR and NUL; nothing is added for the
         // part the text file does not hold.
         const Bytes f = fixture::ReadFile(b.inst.out_file("3.MSG"));
         ASSERT_EQ(f.size(), kHeader + kNetArea.size() + 8);
         const auto text = f.begin() + static_cast<std::ptrdiff_t>(kHeader + kNetArea.size());
         EXPECT_EQ(Bytes(text, text + 8), b.Text(std::string("two tw\r\0", 8)));
       }},
      {"a corrupt length cannot fill the disk",
       [](HostileBase& b) { b.PutHeader32(1, 2, mh::kTextLength, 0x7FFF0008); }, 0, "", 3,
       [](const HostileBase& b) {
         const Bytes f = fixture::ReadFile(b.inst.out_file("3.MSG"));
         EXPECT_EQ(f.size(), kHeader + kNetArea.size() + 8);
       }},
  });
}

TEST(Hostile, RecordsTheFilesDoNotHold) {
  const std::string mh1 = RuntimeError(100, "read " + kMh1);
  const std::string areas = RuntimeError(100, "read " + Installation::dos_system_file("MESSAGES.EZY"));
  RunCases({
      {"message past the end of the header file", [](HostileBase& b) { b.AppendIndex(kSysop, 1, 5); }, 100, mh1, 3},
      {"header file cut inside a record",
       [](HostileBase& b) { fs::resize_file(b.inst.board_file(1, 'H'), mh::kSize + 100); }, 100, mh1, 1},
      {"message number 0", [](HostileBase& b) { b.AppendIndex(kSysop, 1, 0); }, 100, mh1, 3},
      {"boards 0 and 65535",
       [](HostileBase& b) {
         b.AppendIndex(kSysop, 0, 1);
         b.AppendIndex(kSysop, 65535, 1);
       },
       0, "", 3},
      {"a board of a kind no program knows",
       [](HostileBase& b) { b.Patch(b.inst.system_file("MESSAGES.EZY"), 119 * ar::kSize + ar::kAreaType, {255}); }, 2,
       "", 2},
      {"MESSAGES.EZY ends before the board",
       [](HostileBase& b) { fs::resize_file(b.inst.system_file("MESSAGES.EZY"), 119 * ar::kSize); }, 100, areas, 2},
      {"MESSAGES.EZY ends inside the board's record",
       [](HostileBase& b) { fs::resize_file(b.inst.system_file("MESSAGES.EZY"), 119 * ar::kSize + 100); }, 100, areas,
       2},
  });
}

TEST(Hostile, EmptyAndTruncatedFiles) {
  auto empty = [](std::function<std::string(const HostileBase&)> path) {
    return [path](HostileBase& b) { fixture::WriteFile(path(b), {}); };
  };
  RunCases({
      {"empty CONFIG.EZY", empty([](const HostileBase& b) { return b.inst.config_file(); }), 100,
       RuntimeError(100, "read " + Installation::dos_config_file()), 0},
      {"empty CONSTANT.EZY", empty([](const HostileBase& b) { return b.inst.system_file("CONSTANT.EZY"); }), 100,
       RuntimeError(100, "read " + Installation::dos_system_file("CONSTANT.EZY")), 0},
      {"empty MESSAGES.EZY", empty([](const HostileBase& b) { return b.inst.system_file("MESSAGES.EZY"); }), 100,
       RuntimeError(100, "read " + Installation::dos_system_file("MESSAGES.EZY")), 0},
      {"empty MSGFAST.BBS", empty([](const HostileBase& b) { return b.inst.fast_index(); }), 0, "", 0},
      {"MSGFAST.BBS cut inside a record", [](HostileBase& b) { fs::resize_file(b.inst.fast_index(), 2 * 8 + 5); }, 0,
       "", 2},
      {"empty header file", empty([](const HostileBase& b) { return b.inst.board_file(1, 'H'); }), 100,
       RuntimeError(100, "read " + kMh1), 0},
      {"empty text file", empty([](const HostileBase& b) { return b.inst.board_file(1, 'T'); }), 0, "", 3,
       [](const HostileBase& b) {
         // Nothing in the text file: the AREA line alone, nothing made up.
         EXPECT_EQ(fixture::ReadFile(b.inst.out_file("2.MSG")).size(), kHeader + kNetArea.size());
         const Bytes f = fixture::ReadFile(b.inst.out_file("3.MSG"));
         ASSERT_EQ(f.size(), kHeader + kNetArea.size());
         EXPECT_EQ(Bytes(f.begin() + kHeader, f.end()), b.Text(kNetArea));
       }},
      {"text file cut inside a text", [](HostileBase& b) { fs::resize_file(b.inst.board_file(1, 'T'), 4 + 3); }, 0, "",
       3,
       [](const HostileBase& b) {
         // Three bytes read of eight: the last two read become CR and NUL,
         // and the file ends where the text file does.
         const Bytes f = fixture::ReadFile(b.inst.out_file("3.MSG"));
         ASSERT_EQ(f.size(), kHeader + kNetArea.size() + 3);
         EXPECT_EQ(Bytes(f.begin() + kHeader, f.end()), b.Text(kNetArea + std::string("t\r\0", 3)));
       }},
      {"empty register", empty([](const HostileBase& b) { return b.inst.register_file(); }), 0, "", 3},
      {"empty host control file", [](HostileBase& b) { fixture::WriteFile(b.inst.root + "/SETUP.VX", {}); }, 100,
       RuntimeError(100, "read SETUP.VX"), 0},
      {"host control file one byte short",
       [](HostileBase& b) {
         fixture::ControlFileSpec settings;
         settings.output_path = "E:\\OUT";
         settings.board_list = "1-1536";
         settings.names[0] = "Sysop";
         Bytes control = fixture::EncodeControlFile(settings);
         control.pop_back();
         fixture::WriteFile(b.inst.root + "/SETUP.VX", control);
       },
       100, RuntimeError(100, "read SETUP.VX"), 0},
  });
}

TEST(Hostile, ADirectoryWhereAFileBelongs) {
  auto dir = [](std::function<std::string(const HostileBase&)> path) {
    return [path](HostileBase& b) {
      fs::remove(path(b));
      fs::create_directory(path(b));
    };
  };
  auto refused = [](const std::string& name) { return RuntimeError(5, "open " + name); };
  RunCases({
      {"CONFIG.EZY", dir([](const HostileBase& b) { return b.inst.config_file(); }), 5,
       refused(Installation::dos_config_file()), 0},
      {"CONSTANT.EZY", dir([](const HostileBase& b) { return b.inst.system_file("CONSTANT.EZY"); }), 5,
       refused(Installation::dos_system_file("CONSTANT.EZY")), 0},
      {"MESSAGES.EZY", dir([](const HostileBase& b) { return b.inst.system_file("MESSAGES.EZY"); }), 5,
       refused(Installation::dos_system_file("MESSAGES.EZY")), 0},
      {"MSGFAST.BBS", dir([](const HostileBase& b) { return b.inst.fast_index(); }), 5,
       refused(Installation::dos_fast_index()), 0},
      {"header file", dir([](const HostileBase& b) { return b.inst.board_file(1, 'H'); }), 5, refused(kMh1), 0},
      {"text file", dir([](const HostileBase& b) { return b.inst.board_file(1, 'T'); }), 5,
       refused(Installation::dos_board_file(1, 'T')), 0},
      {"GLEANER.DUP", dir([](const HostileBase& b) { return b.inst.register_file(); }), 5,
       refused(Installation::dos_register_file()), 0},
      {"SETUP.VX", dir([](const HostileBase& b) { return b.inst.root + "/SETUP.VX"; }), 5, refused("SETUP.VX"), 0},
      {"MSGFAST.BBS as a FIFO",
       [](HostileBase& b) {
         fs::remove(b.inst.fast_index());
         ASSERT_EQ(mkfifo(b.inst.fast_index().c_str(), 0666), 0);
       },
       5, refused(Installation::dos_fast_index()), 0},
      {"a stored message's name", dir([](const HostileBase& b) { return b.inst.out_file("2.MSG"); }), 0, "", 3,
       [](const HostileBase& b) {
         EXPECT_EQ(ListDir(b.inst.out_dir()), (std::vector<std::string>{"2.MSG", "3.MSG", "4.MSG", "5.MSG"}));
         EXPECT_TRUE(fs::is_directory(b.inst.out_file("2.MSG")));
       }},
  });
  // The output path is a file: no stored message can be made there.
  HostileBase b;
  b.inst.Write();
  fs::remove_all(b.inst.out_dir());
  fixture::WriteFile(b.inst.out_dir(), b.Text("not a directory"));
  const RunResult r = b.inst.Run(b.Args());
  EXPECT_EQ(r.exit_code, 255) << r.output;
  EXPECT_TRUE(r.Has("Fehler beim Oeffnen (Schreiben)!")) << r.output;
  EXPECT_EQ(fixture::ReadFile(b.inst.out_dir()), b.Text("not a directory"));
  EXPECT_EQ(fixture::ReadFile(b.inst.register_file()), Bytes{});
}

// ---- running the built program another way ---------------------------------

// Runs the built gleaner with its standard output on a pipe (standard
// error on it too, as `>>log 2>&1`) or on a terminal, optionally as another user; a run that outlives the timeout is
// killed (exit_code 1000 + 9). `setup` runs in the child before exec; it
// returns false when the child cannot be set up as asked (exit code 126).
RunResult RunBinary(const Installation& inst, const std::vector<std::string>& args, bool on_terminal,
                    const std::function<bool()>& setup = nullptr, int timeout_seconds = 20) {
  std::map<std::string, std::string> env = inst.Env();
  env["TERM"] = "xterm";
  std::vector<std::string> args_with_program{GLEANER_BINARY};
  args_with_program.insert(args_with_program.end(), args.begin(), args.end());
  ExecArrays exec(std::move(args_with_program), GleanerEnvironment(std::move(env)));

  int out[2] = {-1, -1};
  std::string slave_name;
  if (on_terminal) {
    out[0] = posix_openpt(O_RDWR | O_NOCTTY);
    if (out[0] < 0 || grantpt(out[0]) != 0 || unlockpt(out[0]) != 0) throw std::runtime_error("no terminal");
    slave_name = ptsname(out[0]);
  } else if (pipe(out) != 0) {
    throw std::runtime_error("pipe failed");
  }
  int err[2];
  if (pipe(err) != 0) throw std::runtime_error("pipe failed");

  // Standard input and output: the terminal, opened in the child once it
  // leads a session of its own, or /dev/null and the pipe.
  auto standard_files = [&]() {
    const int fd = on_terminal ? (setsid(), open(slave_name.c_str(), O_RDWR)) : out[1];
    const int in = on_terminal ? fd : open("/dev/null", O_RDONLY);
    if (fd < 0 || in < 0) return false;
    dup2(in, 0);
    dup2(fd, 1);
    if (!on_terminal) dup2(fd, 2);
    for (int extra : {fd, in})
      if (extra > 2) close(extra);
    return true;
  };
  const pid_t pid = StartChild(
      exec, {-1, -1, on_terminal ? err[1] : -1, {out[0], out[1], err[0], err[1]}, inst.root, standard_files, setup});
  if (out[1] >= 0) close(out[1]);
  close(err[1]);

  Collected c =
      CollectOutput(pid, out[0], err[0], std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds));
  RunResult r;
  r.exit_code = c.timed_out ? 1009 : c.exit_code;
  r.output = std::move(c.out);
  r.errors = std::move(c.err);
  return r;
}

constexpr uid_t kNobody = 65534;

// Becomes the unprivileged user in the child; as that user already, nothing to do.
bool BecomeNobody() {
  if (geteuid() != 0) return true;
  return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
}

TEST(Hostile, AFileNobodyMayReadStopsTheRunWithoutAWait) {
  // Root reads whatever the permission bits say: the runs are made as nobody.
  struct PermissionCase {
    const char* name;
    std::function<std::string(const HostileBase&)> path;
    mode_t mode;
    int exit_code;
    std::string line;
  };
  const std::vector<PermissionCase> cases = {
      {"MSGFAST.BBS", [](const HostileBase& b) { return b.inst.fast_index(); }, 0, 5,
       RuntimeError(5, "open " + Installation::dos_fast_index())},
      {"header file", [](const HostileBase& b) { return b.inst.board_file(1, 'H'); }, 0, 5,
       RuntimeError(5, "open " + kMh1)},
      {"CONFIG.EZY", [](const HostileBase& b) { return b.inst.config_file(); }, 0, 5,
       RuntimeError(5, "open " + Installation::dos_config_file())},
      {"GLEANER.DUP", [](const HostileBase& b) { return b.inst.register_file(); }, 0, 5,
       RuntimeError(5, "open " + Installation::dos_register_file())},
      {"output path", [](const HostileBase& b) { return b.inst.out_dir(); }, 0555, 255,
       "Fehler beim Oeffnen (Schreiben)!"},
  };
  for (const PermissionCase& c : cases) {
    SCOPED_TRACE(c.name);
    HostileBase b;
    b.inst.Write();
    fixture::WriteFile(b.inst.register_file(), {});
    // Everything open to everyone, then the one file closed.
    fs::permissions(b.inst.root, fs::perms::all);
    for (const auto& e : fs::recursive_directory_iterator(b.inst.root))
      fs::permissions(e.path(), e.is_directory() ? fs::perms::all : fs::perms(0666));
    fs::permissions(c.path(b), fs::perms(c.mode));
    const RunResult r = RunBinary(b.inst, b.Args(), false, BecomeNobody);
    if (r.exit_code == 126 || r.exit_code == 127) GTEST_SKIP() << "cannot run the program as an unprivileged user here";
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output << r.errors;
    EXPECT_NE(r.output.find(c.line), std::string::npos) << r.output;
    EXPECT_EQ(r.errors, "");
    for (const std::string& name : ListDir(b.inst.out_dir())) ADD_FAILURE() << "left in the output path: " << name;
  }
}

// A base the user may read but not write (a mounted share, files owned by
// the BBS user) is scanned: nothing but the register and the output path
// needs write access.
TEST(Hostile, AReadOnlyBaseIsScanned) {
  HostileBase b;
  b.inst.Write();
  fixture::WriteFile(b.inst.register_file(), {});
  fs::permissions(b.inst.root, fs::perms::all);
  for (const auto& e : fs::recursive_directory_iterator(b.inst.root))
    fs::permissions(e.path(), e.is_directory() ? fs::perms(0555) : fs::perms(0444));
  fs::permissions(b.inst.system_dir(), fs::perms::all);
  fs::permissions(b.inst.register_file(), fs::perms(0666));
  fs::permissions(b.inst.out_dir(), fs::perms::all);
  const RunResult r = RunBinary(b.inst, b.Args(), false, BecomeNobody);
  if (r.exit_code == 126 || r.exit_code == 127) GTEST_SKIP() << "cannot run the program as an unprivileged user here";
  EXPECT_EQ(r.exit_code, 0) << r.output << r.errors;
  EXPECT_EQ(ListDir(b.inst.out_dir()), (std::vector<std::string>{"2.MSG", "3.MSG", "4.MSG"})) << r.output;
  EXPECT_EQ(r.errors, "");
}

TEST(Hostile, EscapeSequencesInTheBaseAreShownAsGlyphsAndStoredAsBytes) {
  const std::string who_to = "Sys\x1b[6nop\x01";
  const std::string who_from = "\x1b]0;PWNED\x07x";
  const std::string subject = "\x1b[31mRED\r\n\x7f\x9b";
  const std::string area_name = "\x1b[5mBLINK";
  const std::string tag = "\x1b[2J\x1b[HECHO";
  HostileBase b;
  b.inst.layout.boards[0].name = area_name;
  b.inst.layout.boards[0].messages[0] = Message(who_to, who_from, subject, "one\r");
  b.inst.layout.boards[0].messages[0].in_index = false;
  b.inst.layout.boards[1].tag = tag;
  // Indexed for Sysop, the name EzyCom would have keyed.
  b.inst.layout.extra_index = {{kSysop, 1, 1}};
  b.inst.Write();

  // Glyphs as the UTF-8 terminal shows them: ESC is a left arrow, BEL a
  // bullet, 0x01 a smiley.
  const std::string esc = "\xE2\x86\x90", bel = "\xE2\x80\xA2", smiley = "\xE2\x98\xBA";
  const bool have_terminal = [] {
    const int fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0) return false;
    close(fd);
    return true;
  }();
  for (bool terminal : {false, true}) {
    if (terminal && !have_terminal) GTEST_SKIP() << "no terminal device here; the redirected run was checked";
    SCOPED_TRACE(terminal ? "on a terminal" : "redirected");
    fs::remove_all(b.inst.out_dir());
    fs::create_directories(b.inst.out_dir());
    fs::remove(b.inst.register_file());
    const RunResult r = RunBinary(b.inst, b.Args(), terminal);
    ASSERT_EQ(r.exit_code, 0) << r.output << r.errors;
    EXPECT_EQ(r.errors, "");
    const std::string& o = r.output;
    for (const std::string& raw : {std::string("\x1b[6n"), std::string("\x1b]"), std::string("\x07"), tag,
                                   std::string("\x1b[5mBLINK"), std::string("\x9b"), std::string("\x01")})
      EXPECT_EQ(o.find(raw), std::string::npos) << "raw bytes reach the screen: " << ::testing::PrintToString(raw);
    EXPECT_NE(o.find("Sys" + esc + "[6nop" + smiley), std::string::npos) << o;
    EXPECT_NE(o.find(esc + "]0;PWNED" + bel + "x"), std::string::npos) << o;
    EXPECT_NE(o.find("N[0001]-" + esc + "[5mBLINK"), std::string::npos) << o;
    EXPECT_NE(o.find(esc + "[2J" + esc + "[HECHO"), std::string::npos) << o;
    if (!terminal) {
      // Redirected, nothing but text and line ends.
      EXPECT_TRUE(std::none_of(o.begin(), o.end(), [](char c) {
        return c != '\n' && static_cast<unsigned char>(c) < 0x20;
      })) << o;
    }

    // The stored messages keep the bytes as the base has them. The hostile
    // message is indexed last, behind the other two.
    const Bytes f = fixture::ReadFile(b.inst.out_file("4.MSG"));
    ASSERT_GE(f.size(), kHeader);
    auto field = [&f](std::size_t at, std::size_t n) {
      std::string s(f.begin() + static_cast<std::ptrdiff_t>(at), f.begin() + static_cast<std::ptrdiff_t>(at + n));
      return s.substr(0, s.find('\0'));
    };
    EXPECT_EQ(field(0, 36), who_from);
    EXPECT_EQ(field(36, 36), who_to);
    EXPECT_EQ(field(72, 72), subject);
    const Bytes echo = fixture::ReadFile(b.inst.out_file("3.MSG"));
    const std::string area_line = "AREA:" + tag + "\r";
    ASSERT_GE(echo.size(), kHeader + area_line.size());
    EXPECT_EQ(
        std::string(echo.begin() + kHeader, echo.begin() + static_cast<std::ptrdiff_t>(kHeader + area_line.size())),
        area_line);
  }
}

}  // namespace
}  // namespace gleaner::testing
