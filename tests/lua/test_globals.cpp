// Script globals and the task library: fixed answers, output, the minimum waits of the legacy
// functions against the unclamped task functions, argument errors and Instance.new.
#include "lua/support/runtime_fixture.h"

#include <chrono>
#include <cmath>
#include <regex>
#include <sstream>
#include <thread>

#include "lua/globals.h"
#include "object/data_model.h"

namespace vorn::lua::test {

namespace {

using GlobalsTest = RuntimeFixture;

// The source is a whole script that calls record itself; several records in one case would be
// joined with "|".
struct Case {
  const char* source;
  const char* expected;
};

// Runs each source as its own script and compares what it recorded; positions are dropped.
void expectRecorded(RuntimeFixture& f, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    f.log.clear();
    f.run(c.source);
    // The pattern is not anchored, so positions go wherever they stand: "false test:1: message"
    // from a recorded pcall becomes "false message".
    EXPECT_EQ(std::regex_replace(joined(f.log), std::regex("test:\\d+: "), ""), c.expected)
        << c.source;
  }
}

struct Output {
  std::string out;
  std::string err;
};

// Both captures start before the script runs, and each Get call ends its own capture. The test
// framework allows one capture per stream at a time, so a caller must not have one open already.
Output captured(RuntimeFixture& f, const std::string& source) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  f.run(source);
  return {testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
}

}  // namespace

// ypcall is the same function object as pcall, while delay and Delay are separate objects, so a
// script cannot treat the two spellings as equal. The select('#') case shows that synchronize and
// desynchronize return no values at all, not a nil.
TEST_F(GlobalsTest, FixedAnswersAndAliases) {
  expectRecorded(*this, {
      {"record(version())", versionText},
      {"record(rawequal(ypcall, pcall), rawequal(game, Game), rawequal(workspace, Workspace))",
       "true true true"},
      {"record(delay == Delay, elapsedTime == ElapsedTime, settings == UserSettings)",
       "false false false"},
      {"record(rawequal(stats(), game:GetService('Stats')), stats().ClassName)", "true Stats"},
      {"record(pcall(settings))", "false this global is not available in vorn"},
      {"record(pcall(UserSettings, 'x'))", "false this global is not available in vorn"},
      {"record(workspace.ClassName, game.Name)", "Workspace Game"},
      {"record(select('#', task.synchronize(1)), select('#', task.desynchronize()))", "0 0"},
  });
}

TEST_F(GlobalsTest, ClocksCountGameTimeWallTimeAndMonotonicTime) {
  // Three frames of 1/60 s put 0.05 s on the game clock, however little real time the test has
  // taken.
  step(3);
  const double wall =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  run("record(time()) record(tick())\n"
      "local a = elapsedTime() local b = ElapsedTime() record(type(a), b >= a)");
  ASSERT_EQ(log.size(), 3u);
  EXPECT_DOUBLE_EQ(std::stod(log[0]), 3.0 / 60.0);
  // The wall time was read before the script ran, so the tolerance covers the gap between the two
  // reads on a slow machine.
  EXPECT_NEAR(std::stod(log[1]), wall, 5.0);
  EXPECT_EQ(log[2], "number true");
}

// os.clock and elapsedTime read one monotonic clock: across a wait they advance together, by
// the wall time that passed, however little processor time the process spent meanwhile.
TEST_F(GlobalsTest, OsClockAdvancesWithElapsedTimeAcrossAWait) {
  // The second os.clock read stands between two elapsedTime reads, so its advance can be checked
  // against a lower and an upper bound.
  run("local c0, e0 = os.clock(), elapsedTime()\n"
      "task.wait()\n"
      "local e1, c1, e2 = elapsedTime(), os.clock(), elapsedTime()\n"
      "record(c1 - c0, e1 - e0, e2 - e0)");
  // The script is now parked in task.wait. Sleeping uses almost no processor time, so an os.clock
  // that counted processor time would advance far less than the 0.1 s demanded below.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  step(2);
  ASSERT_EQ(log.size(), 1u);
  std::istringstream in(log[0]);
  double clock = 0, low = 0, high = 0;
  in >> clock >> low >> high;
  EXPECT_GE(clock, 0.1);
  // The slack pays for the first two reads not being simultaneous: c0 is taken just before e0, so
  // c1 - c0 can come out slightly larger than e2 - e0.
  EXPECT_GE(clock, low - 0.003);
  EXPECT_LE(clock, high + 0.003);
}

TEST_F(GlobalsTest, PrintWarnAndPrintIdentityWriteOneLine) {
  // The expected texts are std::string and not const char*, because one of them holds a zero byte
  // and has to be compared to its full length.
  struct OutCase {
    const char* source;
    std::string out;
    std::string err;
  };
  // The length 4 counts a, the zero byte, b and the newline; built from the bare literal, the
  // string would end after a. printidentity adds a string or a number to its line but leaves a
  // table out.
  const OutCase cases[] = {
      {"print('a', nil, 1.5)", "a nil 1.5\n", ""},
      {"print()", "\n", ""},
      {"print(workspace)", "Workspace\n", ""},
      {"print('a\\0b')", std::string("a\0b\n", 4), ""},
      {"warn('w', 2)", "", "w 2\n"},
      {"printidentity()", "Current identity is 2\n", ""},
      {"printidentity('x y')", "Current identity is 2 x y\n", ""},
      {"printidentity(5)", "Current identity is 2 5\n", ""},
      {"printidentity({})", "Current identity is 2\n", ""},
  };
  for (const OutCase& c : cases) {
    const Output o = captured(*this, c.source);
    EXPECT_EQ(o.out, c.out) << c.source;
    EXPECT_EQ(o.err, c.err) << c.source;
  }
}

// Frames after which each form runs; the legacy forms never wait less than 1/30 s.
TEST_F(GlobalsTest, LegacyFunctionsWaitAtLeastOneThirtiethTaskFunctionsDoNot) {
  // For "nil" the form "and nil or" falls through to tonumber("nil"), which is nil as well, so v
  // comes out right. math.floor(w * 60 + 0.5) turns the returned seconds into a whole number of
  // frames.
  ASSERT_EQ(run(R"(
    for _, s in ipairs({"nil", "0", "-1", "nan"}) do
      local v = s == "nil" and nil or (s == "nan" and 0/0 or tonumber(s))
      task.spawn(function() local w = wait(v) record("wait", s, math.floor(w * 60 + 0.5)) end)
      delay(v, function(a) record("delay", s, a) end, "x")
      task.delay(v, function() record("task.delay", s) end)
    end
    spawn(function(a, b) record("spawn", a, b) end, 1, 2)
    Delay(-1, function() record("Delay") end)
  )"),
            0);
  // Even task.delay with 0, a negative number or NaN does not run its function inside the call; it
  // needs a frame.
  EXPECT_EQ(joined(log), "");
  step();
  EXPECT_EQ(joined(log), "task.delay nil|task.delay 0|task.delay -1|task.delay nan");
  log.clear();
  step();
  // 1/30 s is two frames of 1/60 s, so the legacy forms appear on the second step. They run in the
  // order they were scheduled, and wait returns the time of both frames.
  EXPECT_EQ(joined(log),
            "wait nil 2|delay nil x|wait 0 2|delay 0 x|wait -1 2|delay -1 x|wait nan 2|"
            "delay nan x|spawn 1 2|Delay");
}

TEST_F(GlobalsTest, TaskWaitReturnsInTheSamePhaseOrOneFrameLater) {
  // record's arguments are evaluated from left to right, so the second wait starts when the first
  // has returned. The first reports 0 s and the second, with its negative time, exactly one frame.
  ASSERT_EQ(run(R"(
    game:GetService("RunService").Heartbeat:Once(function()
      record("heartbeat", task.wait(), task.wait(-3) == 1/60)
    end)
  )"),
            0);
  step(2);
  EXPECT_EQ(joined(log), "heartbeat 0 true");
}

TEST_F(GlobalsTest, TaskSpawnRunsAtOnceAndDeferRunsAtTheDrain) {
  ASSERT_EQ(run(R"(
    local co = coroutine.create(function(a, b) record("co", a, b) end)
    record(rawequal(task.spawn(co, 1, 2), co))
    local t = task.defer(function(a) record("deferred", a) end, "d")
    record(type(t), coroutine.status(t))
  )"),
            0);
  // "co 1 2" comes before "true" because task.spawn runs the thread before it returns. "deferred
  // d" is there without a step, so the deferred thread ran before run came back.
  EXPECT_EQ(joined(log), "co 1 2|true|thread suspended|deferred d");
}

// Arguments are copied through the caller's stack: many must fit without overrunning it.
TEST_F(GlobalsTest, ManyArgumentsReachTheThread) {
  // Recording the value at position 5000 as well as the count shows that the tail of the list
  // arrived intact and not just a list of the right length.
  ASSERT_EQ(run(R"(
    local t = {} for i = 1, 5000 do t[i] = i end
    task.spawn(function(...) record("spawn", select("#", ...), (select(5000, ...))) end,
      table.unpack(t))
    task.defer(function(...) record("defer", select("#", ...)) end, table.unpack(t))
    delay(0, function(...) record("delay", select("#", ...)) end, table.unpack(t))
  )"),
            0);
  step(2);
  EXPECT_EQ(joined(log), "spawn 5000 5000|defer 5000|delay 5000");
}

// A finished thread given values would look fresh: its resume would call whatever lies under
// them as its function.
TEST_F(GlobalsTest, ThreadsThatCannotResumeTakeNoValues) {
  for (const char* call : {"task.spawn(done, f, 1)", "task.defer(done, f, 1)",
                           "task.delay(0, done, f, 1)", "spawn(done, f, 1)",
                           "delay(0, done, f, 1)"}) {
    log.clear();
    testing::internal::CaptureStderr();
    // The function f is passed among the values so that a dead thread resumed by mistake could
    // call it and record 'called'. The final record shows that the call itself raises no error.
    run(std::string("local done = coroutine.create(function() end) coroutine.resume(done)\n"
                    "local function f() record('called') end\n") +
        call + "\nrecord('returned')");
    // Three frames go past the two that the legacy delay and spawn need, so a wrongly scheduled
    // resume would have happened by now.
    step(3);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(joined(log), "returned") << call;
    EXPECT_EQ(err.find("attempt to call"), std::string::npos) << call << ": " << err;
  }
}

TEST_F(GlobalsTest, ArgumentErrorsAndYieldRefusals) {
  // table.sort calls its comparison function from C, and a yield cannot cross that call, so both
  // kinds of wait have to raise an error there instead of suspending.
  const Case cases[] = {
      {"task.cancel(5)", "thread expected"},
      {"spawn(5)", "function or thread expected"},
      {"delay(1)", "function or thread expected"},
      {"task.spawn()", "function or thread"},
      {"task.delay('x', print)", "number expected"},
      {"wait({})", "number expected"},
      {"table.sort({1, 2}, function(a, b) wait() return a < b end)",
       "attempt to yield across metamethod/C-call boundary"},
      {"table.sort({1, 2}, function(a, b) task.wait(1) return a < b end)",
       "attempt to yield across metamethod/C-call boundary"},
  };
  for (const Case& c : cases) {
    log.clear();
    run(std::string("local ok, e = pcall(function() ") + c.source + " end) record(ok, e)");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(c.expected), std::string::npos) << c.source << ": " << log[0];
    // A refused call must leave no timer behind, or a later frame would try to resume a thread
    // that never went to sleep.
    EXPECT_TRUE(runtime->timers.empty()) << c.source;
  }
}

TEST_F(GlobalsTest, CancelledThreadsNeverRun) {
  // The two cancelled threads differ: t has started and sleeps in task.wait, while d has not begun
  // its function. Both have to report "dead" and stay silent.
  ASSERT_EQ(run(R"(
    local t = task.spawn(function() task.wait(0) record("woke") end)
    task.cancel(t)
    local d = task.delay(0, function() record("delayed") end)
    task.cancel(d)
    record(coroutine.status(t), coroutine.status(d))
  )"),
            0);
  step(3);
  EXPECT_EQ(joined(log), "dead dead");
}

TEST_F(GlobalsTest, InstanceNew) {
  expectRecorded(*this, {
      {"local p = Instance.new('Part', workspace) record(p.ClassName, rawequal(p.Parent, workspace))",
       "Part true"},
      {"record(Instance.new('Model').Parent)", "nil"},
      {"record(pcall(Instance.new, 'Workspace'))",
       "false Unable to create an Instance of type \"Workspace\""},
      {"record(pcall(Instance.new, 'NoSuchClass'))",
       "false Unable to create an Instance of type \"NoSuchClass\""},
      {"record(pcall(Instance.new))", "false missing argument #1 to 'new' (string expected)"},
  });
  // The count is taken before the call with the bad parent, so a part that slipped into the
  // workspace in spite of the error would show.
  const std::size_t before = workspace(*runtime->game)->children().size();
  // expectRecorded leaves the record of its last case in the log.
  log.clear();
  run("record(pcall(Instance.new, 'Part', 5))");
  EXPECT_NE(joined(log).find("Instance expected"), std::string::npos) << joined(log);
  EXPECT_EQ(workspace(*runtime->game)->children().size(), before);
}

TEST_F(GlobalsTest, LibraryTablesAreReadOnly) {
  // The extra parentheses cut pcall's results down to the first, so the error text does not
  // matter. Adding a field and replacing an existing one are both refused.
  expectRecorded(*this, {
      {"record((pcall(function() task.foo = 1 end)))", "false"},
      {"record((pcall(function() Instance.foo = 1 end)))", "false"},
      {"record((pcall(function() task.wait = print end)))", "false"},
  });
}

}  // namespace vorn::lua::test
