// The private X server that GL and end-to-end tests run on (with_xvfb.sh), and what a GL
// case does when it cannot open a display.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_folder.h"

// Xlib last, and its plain-word macros (None, Bool, True, False, Status, Success) gone right
// after it: they rewrite those words in whatever is read later, GoogleTest's own types among
// them. What this file needs of them is kept as constants.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {
constexpr Atom kNoAtom = None;
constexpr int kFalse = False;
constexpr int kSuccess = Success;
}  // namespace
#undef None
#undef Bool
#undef True
#undef False
#undef Status
#undef Success

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

const std::string kWrapper = std::string(VORN_SOURCE_DIR) + "/tests/render/with_xvfb.sh";

class TestXServer : public ::testing::Test {
 protected:
  struct Run {
    int code;
    std::string out;
    std::string err;
  };
  Run run(const std::vector<std::string>& args, const Environment& env) {
    Child child(args, env, dir / "out", dir / "err");
    const int code = child.wait();
    return {code, child.out(), child.err()};
  }

  TempFolder temp{"x-server-"};
  const fs::path dir = temp.path();
};

// Clients come and go on it: one that arrives while the server resets (after its last client
// left) has its connection broken, while opening it or at its next request.
TEST_F(TestXServer, KeepsItsStateWhenItsLastClientLeaves) {
  const char* own = std::getenv("VORN_TEST_DISPLAY");
  if (!own || !*own) GTEST_SKIP() << "not on the test's own X server";
  // Each client counts itself on the root window, which a reset makes anew.
  for (long client = 0; client < 20; ++client) {
    SCOPED_TRACE(client);
    Display* display = XOpenDisplay(own);
    ASSERT_NE(display, nullptr) << "the X server " << own << " refused client " << client;
    const Window root = DefaultRootWindow(display);
    const Atom mark = XInternAtom(display, "VORN_TEST_CLIENTS", kFalse);
    long seen = 0;
    Atom type = kNoAtom;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, root, mark, 0, 1, kFalse, XA_INTEGER, &type, &format, &count, &after,
                           &data) == kSuccess &&
        data) {
      if (type == XA_INTEGER && format == 32 && count == 1) seen = *reinterpret_cast<long*>(data);
      XFree(data);
    }
    if (client > 0) {
      EXPECT_EQ(seen, client) << "the root window lost what the clients before left: the server reset";
    }
    const long next = client + 1;
    XChangeProperty(display, root, mark, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&next), 1);
    XCloseDisplay(display);
  }
}

TEST_F(TestXServer, StartsOrSaysWhyAndEndsAsItsCommandDid) {
  // An Xvfb that cannot start, before the real one on PATH.
  const fs::path fake = dir / "bin";
  fs::create_directories(fake);
  std::ofstream(fake / "Xvfb") << "#!/bin/sh\necho 'no screen for you' >&2\nexit 1\n";
  fs::permissions(fake / "Xvfb", fs::perms::owner_all);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  const fs::path ran = dir / "ran";

  struct Case {
    const char* name;
    std::string path;
    std::string command;
    int code;
    std::vector<std::string> err;
  } cases[] = {
      {"no server", fake.string() + ":" + path, "touch " + ran.string(), 1,
       {"with_xvfb.sh: Xvfb did not start", "no screen for you"}},
      {"the command's code", path, "[ \"$DISPLAY\" = \"$VORN_TEST_DISPLAY\" ] && exit 3", 3, {}},
      {"the command's signal", path, "kill -s KILL $$", 137, {"sh was ended by signal 9 (KILL)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Run r = run({"sh", kWrapper, "sh", "-c", c.command}, {{"PATH", c.path}});
    EXPECT_EQ(r.code, c.code) << r.err;
    for (const std::string& text : c.err) EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(ran)) << "the command ran without the test's X server";
}

// A GL case on the test's own X server that cannot open it fails; elsewhere it skips.
TEST_F(TestXServer, AGlCaseThatCannotOpenItsDisplayFailsOnlyOnTheTestsOwn) {
  // A display no server has: the wrapper's environment, with the number of one that is gone.
  const std::string gone = ":59999";
  struct Case {
    std::optional<std::string> own;
    int code;
    std::string out;
  } cases[] = {
      {gone, 1, "cannot open the test's own X server " + gone},
      {std::nullopt, 0, "[  SKIPPED ]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.own.value_or("none"));
    const Run r = run({VORN_GL_PROGRAM}, {{"DISPLAY", gone},
                                                         {"VORN_TEST_DISPLAY", c.own},
                                                         {"SDL_VIDEODRIVER", "x11"},
                                                         {"WAYLAND_DISPLAY", std::nullopt}});
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace vorn::test
