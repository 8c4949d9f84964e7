#include "run/watch.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fake_change_watch.h"
#include "support/exit_codes.h"
#include "testing/fake_process.h"

namespace gleaner::run {
namespace {

using Next = Watcher::Next;

// A watcher on a fake clock and fake files: the stamps are what the test
// sets, and each wait returns at once with what the test says.
struct Bench {
  platform::FakeProcess process;
  std::map<std::string, platform::FileStamp, std::less<>> files{
      {"FAST", {true, 1, 10, 800, 5}}, {"AREAS", {true, 1, 11, 100, 5}}, {"REG", {true, 1, 12, 40, 5}}};
  platform::ChangeWatch::Wake wake = platform::ChangeWatch::Wake::kChanged;
  std::vector<int> waits;  // the interval of each WaitForChange
  testing::FakeChangeWatch changes{[this](int interval_ms) {
                                     waits.push_back(interval_ms);
                                     return wake;
                                   },
                                   [this](std::string_view name) {
                                     auto it = files.find(name);
                                     return it == files.end() ? platform::FileStamp{} : it->second;
                                   }};
  Watcher watcher{changes, process, 7};
  PassParameters parameters{{}, "1-1536", "/out", false};

  Bench() { watcher.WatchFiles({"FAST", "AREAS"}); }

  // One pass from the register's load to its release; true when it went on
  // from where the last one left the fast index. `settled`: no export failed.
  bool Pass(std::uint32_t records, bool settled = true) {
    watcher.TakeLastPass();
    const exporting::ScanMark* resume = watcher.Resume(parameters, "REG");
    const bool resumed = resume != nullptr;
    if (resumed) {
      EXPECT_EQ(resume->records, last_records);
    }
    std::optional<exporting::ScanMark> mark = exporting::ScanMark{records, {1, 2, 3}};
    watcher.ScanEnded(mark, settled);
    EXPECT_EQ(mark.has_value(), !settled);  // taken only when kept
    watcher.RegisterReleased("REG");
    if (settled) last_records = records;
    return resumed;
  }
  std::uint32_t last_records = 0;
};

TEST(Watcher, WhatFollowsTheEndOfAPass) {
  constexpr int kTerm = 1000;  // added to a code: a request to end came in during the pass
  struct Case {
    const char* what;
    std::vector<int> ends;
    std::vector<Next> next;
  };
  const Next W = Next::kWaitForChange, R = Next::kRetryOnceSteady, E = Next::kEnd;
  const Case cases[] = {
      {"a first pass that fails is a setup mistake", {exit_code::kRefused}, {E}},
      {"a first pass stopped at runtime", {100}, {E}},
      {"normal ends go on", {0, 0, 0}, {W, W, W}},
      {"the same end five times in a row", {0, 2, 2, 2, 2, 2}, {W, R, R, R, R, E}},
      {"a normal end counts afresh", {0, 2, 2, 2, 2, 0, 2, 2, 2, 2, 2}, {W, R, R, R, R, W, R, R, R, R, E}},
      {"another code counts afresh", {0, 2, 2, 2, 2, 255, 255, 255, 255, 255}, {W, R, R, R, R, R, R, R, R, E}},
      {"a failed pass with a request to end", {0, 255 + kTerm}, {W, E}},
      {"a normal pass with a request to end leaves it to the wait", {0 + kTerm}, {W}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    std::vector<Next> got;
    for (int end : c.ends) {
      b.process.SetTerminationRequest(end >= kTerm ? 15 : 0);
      got.push_back(b.watcher.After(end % kTerm));
    }
    EXPECT_EQ(got, c.next);
  }
}

// A pass goes on from where the last one left the fast index only when
// nothing else that decides picks and their newness changed in between.
TEST(Watcher, APassGoesOnFromTheLastOnlyWhenNothingElseChanged) {
  struct Case {
    const char* what;
    std::function<void(Bench&)> between;  // after the first pass
    bool resumes;
  };
  const Case cases[] = {
      {"nothing changed", [](Bench&) {}, true},
      {"the fast index grew",
       [](Bench& b) {
         b.files["FAST"].size += 8;
         b.files["FAST"].modified_ns += 1;
       },
       true},
      {"the fast index written anew", [](Bench& b) { b.files["FAST"].inode = 99; }, false},
      {"MESSAGES.EZY written", [](Bench& b) { b.files["AREAS"].modified_ns += 1; }, false},
      {"the register written by another", [](Bench& b) { b.files["REG"].size += 4; }, false},
      {"another board list", [](Bench& b) { b.parameters.board_list = "1-5"; }, false},
      {"another output path", [](Bench& b) { b.parameters.output_path = "/other"; }, false},
      {"received messages too", [](Bench& b) { b.parameters.process_received = true; }, false},
      {"another name", [](Bench& b) { b.parameters.name_keys[0].keys[0] = 42; }, false},
      {"another configuration's files",
       [](Bench& b) {
         b.watcher.WatchFiles({"FAST2", "AREAS"});
       },
       false},
      {"a failed pass in between", [](Bench& b) { EXPECT_EQ(b.watcher.After(2), Next::kRetryOnceSteady); }, false},
      {"a pass in between that ended before its scan", [](Bench& b) { b.watcher.TakeLastPass(); }, false},
      {"a pass in between with a failed export",
       [](Bench& b) {
         EXPECT_TRUE(b.Pass(120, false));
         EXPECT_EQ(b.watcher.After(0), Next::kWaitForChange);
       },
       false},
      {"a reload request in the wait",
       [](Bench& b) {
         b.process.SetReloadRequest();
         EXPECT_TRUE(b.watcher.AwaitChange());
       },
       false},
      {"a change in the wait",
       [](Bench& b) {
         b.files["FAST"].size += 8;
         EXPECT_TRUE(b.watcher.AwaitChange());
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    // No pass left the register yet: its load reads it whole.
    EXPECT_FALSE(b.watcher.RegisterUnchanged("REG"));
    EXPECT_FALSE(b.watcher.RegisterCheck("REG"));
    EXPECT_FALSE(b.Pass(100));
    EXPECT_TRUE(b.watcher.RegisterUnchanged("REG"));
    ASSERT_TRUE(b.watcher.RegisterCheck("REG"));
    EXPECT_TRUE(b.watcher.RegisterCheck("REG")());
    EXPECT_EQ(b.watcher.After(0), Next::kWaitForChange);
    c.between(b);
    EXPECT_EQ(b.Pass(130), c.resumes);
    // Whatever the second pass was, a third with nothing changed goes on from it.
    EXPECT_EQ(b.watcher.After(0), Next::kWaitForChange);
    EXPECT_TRUE(b.Pass(140));
  }
}

TEST(Watcher, TheWaitForAChangeEndsOnARequestToEndAndSkipsOnAReload) {
  Bench b;
  EXPECT_TRUE(b.watcher.AwaitChange());
  EXPECT_EQ(b.waits, std::vector<int>{7000});  // the polling interval
  b.wake = platform::ChangeWatch::Wake::kTermination;
  EXPECT_FALSE(b.watcher.AwaitChange());
  // A signal that came in as a change woke the wait.
  b.wake = platform::ChangeWatch::Wake::kChanged;
  b.process.SetTerminationRequest(15);
  EXPECT_FALSE(b.watcher.AwaitChange());
  b.process.SetTerminationRequest(0);
  // A reload request made before the wait starts the next pass at once.
  b.waits.clear();
  b.process.SetReloadRequest();
  EXPECT_TRUE(b.watcher.AwaitChange());
  EXPECT_TRUE(b.waits.empty());
  EXPECT_FALSE(b.process.ReloadRequested());
}

// The steady base on the fake clock: a second with no change of either
// watched file, however long the rewriting lasts.
TEST(Watcher, TheBaseIsSteadyAfterASecondWithoutAChange) {
  struct Case {
    const char* what;
    int changing_sleeps;  // sleeps during which a watched file changes
    int end_at_sleep;     // a request to end during this sleep; 0 for none
    bool steady;
    int sleeps;
  };
  const Case cases[] = {
      {"already steady", 0, 0, true, 1},
      {"rewritten for three seconds", 3, 0, true, 4},
      {"a request to end while it is rewritten", 5, 2, false, 2},
      {"a request to end in the last second", 0, 1, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    b.process.SetReloadRequest();  // the pass that follows reads everything anyway
    b.process.SetSleepHook([&](int) {
      const int n = static_cast<int>(b.process.Sleeps().size());
      if (n <= c.changing_sleeps) (n % 2 ? b.files["FAST"] : b.files["AREAS"]).modified_ns += 1;
      if (n == c.end_at_sleep) b.process.SetTerminationRequest(15);
    });
    EXPECT_EQ(b.watcher.AwaitSteadyBase(), c.steady);
    EXPECT_EQ(b.process.Sleeps(), std::vector<int>(c.sleeps, kSteadyMs));
    EXPECT_EQ(b.process.ReloadRequested(), !c.steady);
    EXPECT_TRUE(b.waits.empty());
  }
}

}  // namespace
}  // namespace gleaner::run
