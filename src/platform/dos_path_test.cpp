#include "platform/dos_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gleaner::platform::dos_path {
namespace {

TEST(DosPathParse, DriveRootComponentsAndTrailingSeparator) {
  ParsedPath p = Parse("d:\\ezy\\msgbase\\");
  EXPECT_EQ(p.drive, 'D');
  EXPECT_TRUE(p.rooted);
  EXPECT_EQ(p.components, (std::vector<std::string>{"ezy", "msgbase"}));
  EXPECT_TRUE(p.trailing_separator);

  p = Parse("CONFIG.EZY");
  EXPECT_EQ(p.drive, 0);
  EXPECT_FALSE(p.rooted);
  EXPECT_EQ(p.components, (std::vector<std::string>{"CONFIG.EZY"}));
  EXPECT_FALSE(p.trailing_separator);

  p = Parse("/srv//bbs\\out");  // '/' is a separator too; empty components vanish
  EXPECT_EQ(p.drive, 0);
  EXPECT_TRUE(p.rooted);
  EXPECT_EQ(p.components, (std::vector<std::string>{"srv", "bbs", "out"}));

  p = Parse("e:");
  EXPECT_EQ(p.drive, 'E');
  EXPECT_FALSE(p.rooted);
  EXPECT_TRUE(p.components.empty());
  EXPECT_FALSE(p.trailing_separator);

  p = Parse("C:..\\x");
  EXPECT_EQ(p.drive, 'C');
  EXPECT_FALSE(p.rooted);
  EXPECT_EQ(p.components, (std::vector<std::string>{"..", "x"}));

  p = Parse("1:foo");  // not a drive letter: an ordinary name
  EXPECT_EQ(p.drive, 0);
  EXPECT_EQ(p.components, (std::vector<std::string>{"1:foo"}));

  p = Parse("\\");
  EXPECT_TRUE(p.rooted);
  EXPECT_TRUE(p.components.empty());
  EXPECT_FALSE(p.trailing_separator);
}

TEST(DosPathNormalize, DotsAndDotDotsStopAtTheRoot) {
  EXPECT_EQ(Normalize({"a", ".", "b", "..", "c"}), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(Normalize({"..", "..", "a"}), (std::vector<std::string>{"a"}));
  EXPECT_EQ(Normalize({"a", "..", ".."}), (std::vector<std::string>{}));
  EXPECT_EQ(Normalize({"...", "a"}), (std::vector<std::string>{"...", "a"}));  // only "." and ".." are special
}

struct ExpandCase {
  const char* name;
  const char* cwd;
  const char* expected;
};

TEST(DosPathExpand, Table) {
  const ExpandCase cases[] = {
      // A trailing backslash from the caller stays.
      {"d:\\ezy\\", "C:\\SRV\\BBS", "D:\\EZY\\"},
      {"d:\\ezy", "C:\\SRV\\BBS", "D:\\EZY"},
      // A bare drive gets its backslash; other drives' current dir is the root.
      {"D:", "C:\\SRV\\BBS", "D:\\"},
      {"d:ezy", "C:\\SRV\\BBS", "D:\\EZY"},
      // The current drive's bare name is its current directory.
      {"C:", "C:\\SRV\\BBS", "C:\\SRV\\BBS"},
      {"", "C:\\SRV\\BBS\\EZY", "C:\\SRV\\BBS\\EZY"},
      {"", "C:\\", "C:\\"},
      {".", "C:\\SRV\\BBS", "C:\\SRV\\BBS"},
      // Relative names get the current directory in front.
      {"config.ezy", "C:\\SRV\\BBS\\EZY", "C:\\SRV\\BBS\\EZY\\CONFIG.EZY"},
      {"msgbase\\area1\\", "C:\\EZY", "C:\\EZY\\MSGBASE\\AREA1\\"},
      {"c:config.ezy", "C:\\EZY", "C:\\EZY\\CONFIG.EZY"},
      {"config.ezy", "C:\\", "C:\\CONFIG.EZY"},
      // "." and "..".
      {"..", "C:\\SRV\\BBS", "C:\\SRV"},
      {"..\\out\\", "C:\\SRV\\BBS", "C:\\SRV\\OUT\\"},
      {"..\\..\\..\\..", "C:\\SRV\\BBS", "C:\\"},
      {"c:\\..\\ezy", "C:\\SRV", "C:\\EZY"},  // ".." at the root stays at the root
      {"\\srv\\.\\bbs\\..\\ezy\\.", "C:\\X", "C:\\SRV\\EZY"},
      // A leading separator is the current drive's root; '/' and '\' mix.
      {"/srv/bbs/out", "C:\\HOME", "C:\\SRV\\BBS\\OUT"},
      {"/srv/bbs/ezy\\", "C:\\HOME", "C:\\SRV\\BBS\\EZY\\"},
      {"\\", "C:\\HOME", "C:\\"},
      {"d:/ezy\\msgbase/", "C:\\", "D:\\EZY\\MSGBASE\\"},
      {"c:\\\\ezy\\\\\\x", "C:\\", "C:\\EZY\\X"},
      // Only a..z are upper-cased; CP437 bytes stay.
      {"m\x81ller.txt", "C:\\", "C:\\M\x81LLER.TXT"},
      // The current drive is the one the current directory names.
      {"x", "E:\\WORK", "E:\\WORK\\X"},
      {"c:x", "E:\\WORK", "C:\\X"},
  };
  for (const ExpandCase& c : cases) {
    EXPECT_EQ(Expand(c.name, c.cwd), c.expected) << "name \"" << c.name << "\" in " << c.cwd;
  }
}

TEST(DosPathExpand, NothingIsCut) {
  std::string long_name(300, 'a');
  std::string expanded = Expand(long_name, "C:\\");
  EXPECT_EQ(expanded.size(), 303u);
  EXPECT_EQ(expanded, "C:\\" + std::string(300, 'A'));
}

struct WildcardCase {
  const char* pattern;
  const char* name;
  bool match;
};

TEST(DosPathWildcard, Table) {
  const WildcardCase cases[] = {
      {"*.MSG", "1.msg", true},
      {"*.MSG", "123.MSG", true},
      {"*.MSG", "a.b.Msg", true},
      {"*.MSG", "1.MSGX", false},
      {"*.MSG", ".msg", true},
      {"*.MSG", "MSG", false},
      {"*.MSG", "", false},
      {"*ab", "xAB", true},
      {"*?B", "B", false},
      {"*", "anything", true},
      {"*", "", true},
      {"*.*", "noext", false},  // full-name semantics: the dot must be there
      {"*.*", "a.b", true},
      {"MH?????.BBS", "mh00001.bbs", true},
      {"MH?????.BBS", "mh0001.bbs", false},
      {"CONFIG.EZY", "config.ezy", true},
      {"CONFIG.EZY", "config.ez", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"**a", "ba", true},
      {"?", "", false},
      {"", "", true},
      {"M\x9A*",
       "M\x9A"
       "LLER",
       true},
      {"M\x9A*", "M\x81LLER", false},  // CP437 letters are not case-folded
  };
  for (const WildcardCase& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
  EXPECT_TRUE(HasWildcards("*.MSG"));
  EXPECT_TRUE(HasWildcards("A?"));
  EXPECT_FALSE(HasWildcards("CONFIG.EZY"));
}

TEST(DosPathCase, AsciiOnly) {
  EXPECT_EQ(UpperAscii("abc\x81z{"), "ABC\x81Z{");
  EXPECT_TRUE(EqualsIgnoreAsciiCase("Config.Ezy", "CONFIG.EZY"));
  EXPECT_FALSE(EqualsIgnoreAsciiCase("config.ezy", "config.ezx"));
  EXPECT_FALSE(EqualsIgnoreAsciiCase("\x81", "\x9A"));
  EXPECT_EQ(Compose('D', {"EZY", "MSG"}), "D:\\EZY\\MSG");
  EXPECT_EQ(Compose('C', {}), "C:\\");
}

}  // namespace
}  // namespace gleaner::platform::dos_path
