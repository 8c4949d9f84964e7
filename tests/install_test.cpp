// Installing: `cmake --install` puts the program, the viewer and the man
// page under a prefix; `cpack -G DEB` packs the same three files.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "external_support.h"
#include "harness.h"

namespace gleaner::testing {
namespace {

namespace fs = std::filesystem;

int Shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Install, PutsTheThreeFilesUnderThePrefix) {
  TempDir prefix;
  ASSERT_EQ(Shell("cmake --install '" GLEANER_BUILD_DIR "' --prefix '" + prefix.path() + "' >/dev/null"), 0);
  for (const char* f : {"bin/gleaner", "bin/gleaner-msgview", "share/man/man1/gleaner.1"})
    EXPECT_TRUE(fs::is_regular_file(prefix / f)) << f;
  EXPECT_EQ(Shell("'" + (prefix / "bin/gleaner") + "' /? >/dev/null 2>&1"), 1);
}

TEST(Install, DebianPackageHoldsTheSameFiles) {
  GLEANER_NEEDS_TOOL(Shell("command -v dpkg-deb >/dev/null") == 0, "dpkg-deb is not installed");
  TempDir out;
  ASSERT_EQ(Shell("cd '" + out.path() + "' && cpack -G DEB --config '" GLEANER_BUILD_DIR
                  "/CPackConfig.cmake' >/dev/null 2>&1"),
            0);
  std::string deb;
  for (const auto& e : fs::directory_iterator(out.path()))
    if (e.path().extension() == ".deb") deb = e.path().string();
  ASSERT_FALSE(deb.empty());
  const std::string listing = out / "listing.txt";
  ASSERT_EQ(Shell("dpkg-deb -c '" + deb + "' > '" + listing + "'"), 0);
  const auto bytes = fixture::ReadFile(listing);
  const std::string text(bytes.begin(), bytes.end());
  for (const char* f : {"/bin/gleaner\n", "/bin/gleaner-msgview\n", "/man1/gleaner.1"})
    EXPECT_NE(text.find(f), std::string::npos) << f << "\n" << text;
}

}  // namespace
}  // namespace gleaner::testing
