#include "ezycom/config.h"

#include <gtest/gtest.h>

namespace gleaner::ezycom {
namespace {

// TASK and -N are whole decimal numbers: a board-list style "$" number is
// no number and sets task 1.
TEST(TaskNumberFromText, DecimalOnly) {
  const struct {
    const char* text;
    int task;
  } cases[] = {
      {"12", 12}, {" 7", 7}, {"+3", 3},  {"0", 1},    {"251", 250}, {"99999", 250}, {"-4", 1},
      {"x", 1},   {"$C", 1}, {"-$C", 1}, {" $0C", 1}, {"12x", 1},   {"", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(TaskNumberFromText(c.text), c.task) << "text '" << c.text << "'";
}

}  // namespace
}  // namespace gleaner::ezycom
