/*
 * Checks the 255-character limit from both sides and the exact layout of the refusal line.
 */
#include "support/file_name.h"

#include <gtest/gtest.h>

#include <string>

namespace gleaner {
namespace {

TEST(JoinFileName, JoinsUpTo255CharactersAndRefusesOneMore) {
  // 3 + 239 + 1 characters; a 12-character name then fills 255 exactly, and a 13-character one
  // makes 256.
  const std::string dir = "E:\\" + std::string(239, 'D') + "\\";       // 243 characters
  EXPECT_EQ(JoinFileName(dir, "12345678.MSG"), dir + "12345678.MSG");  // 255
  EXPECT_EQ(JoinFileName("", std::string(255, 'N')), std::string(255, 'N'));
  EXPECT_EQ(JoinFileName(dir, "123456789.MSG"), std::nullopt);
  EXPECT_EQ(JoinFileName(std::string(256, 'D'), ""), std::nullopt);
}

TEST(JoinFileName, TheLineShowsTheStartAndTheName) {
  // The 40 characters shown are "E:\" and 37 of the P's.
  const std::string dir = "E:\\" + std::string(300, 'P') + "\\";
  EXPECT_EQ(FileNameTooLongLine(dir, "GLEANER.DUP"),
            "\xFE File name longer than 255 characters: E:\\" + std::string(37, 'P') + "...GLEANER.DUP");
}

}  // namespace
}  // namespace gleaner
