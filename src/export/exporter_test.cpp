/*
 * Checks that a checksum registered by a duplicate lookup leaves the register when its claim ends,
 * unless the claim was kept. Each test loads an empty register, looks up a made-up header, lets a
 * claim go out of scope and then inspects the register.
 */
#include "export/exporter.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/program_end.h"
#include "test_platform.h"

namespace gleaner::exporting {
namespace {

ezycom::MessageHeader Header(std::uint8_t seed) {
  ezycom::MessageHeader h{};
  for (std::size_t i = 0; i < h.size(); ++i) h[i] = static_cast<std::uint8_t>(i * 5 + seed);
  return h;
}

// A register on drive E:, loaded, holding nothing yet.
struct Env : testing::TestPlatform {
  DuplicateRegister reg;
  // Must stay declared after reg: members initialise in declaration order, and this one calls Load
  // on it.
  bool loaded = reg.Load(p, "E:\\GLEANER.DUP");
};

TEST(InFlightClaim, AClaimNotKeptTakesItsChecksumOutOfTheRegister) {
  Env env;
  ASSERT_TRUE(env.loaded);
  const ezycom::MessageHeader h = Header(1);
  // The lookup itself registers a header it finds new, so Size() is 1 before the claim begins.
  ASSERT_FALSE(env.reg.IsDuplicate(h));
  { InFlightClaim claim(env.reg, HeaderChecksum(h)); }
  EXPECT_EQ(env.reg.Size(), 0u);
  EXPECT_FALSE(env.reg.IsDuplicate(h)) << "a later pick of it is new again";
}

TEST(InFlightClaim, AKeptClaimLeavesItsChecksumRegistered) {
  Env env;
  ASSERT_TRUE(env.loaded);
  const ezycom::MessageHeader h = Header(2);
  ASSERT_FALSE(env.reg.IsDuplicate(h));
  std::optional<std::uint32_t> kept;
  {
    InFlightClaim claim(env.reg, HeaderChecksum(h));
    kept = claim.Keep();
  }
  EXPECT_EQ(kept, HeaderChecksum(h));
  EXPECT_EQ(env.reg.Size(), 1u);
  EXPECT_TRUE(env.reg.IsDuplicate(h));
}

TEST(InFlightClaim, AClaimOfNothingKeepsNothingAndTakesNothingBack) {
  Env env;
  ASSERT_TRUE(env.loaded);
  const ezycom::MessageHeader h = Header(3);
  ASSERT_FALSE(env.reg.IsDuplicate(h));
  {
    InFlightClaim claim(env.reg, std::nullopt);
    EXPECT_EQ(claim.Keep(), std::nullopt);
  }
  // The one left is the lookup's own entry, which an empty claim must not remove.
  EXPECT_EQ(env.reg.Size(), 1u);
}

TEST(InFlightClaim, AClaimEndedByAProgramEndStillTakesItsChecksumBack) {
  Env env;
  ASSERT_TRUE(env.loaded);
  const ezycom::MessageHeader h = Header(4);
  ASSERT_FALSE(env.reg.IsDuplicate(h));
  try {
    InFlightClaim claim(env.reg, HeaderChecksum(h));
    // Throws ProgramEnd; unwinding destroys the claim before the handler runs.
    EndProgram(3);
  } catch (const ProgramEnd& e) {
    EXPECT_EQ(e.code, 3);
  }
  EXPECT_EQ(env.reg.Size(), 0u);
}

}  // namespace
}  // namespace gleaner::exporting
