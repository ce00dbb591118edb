// [DesktopEntry] Exec quoting and mimeapps.list editing.
#include <gtest/gtest.h>

#include <string>

#include "app/desktop_entry.h"

namespace vorn::setup {
namespace {

// Checks the text functions behind desktop entries: quoting an argument for an Exec line, and
// setting or removing a default application in the text of mimeapps.list. They take and return
// strings, so no test here touches the disk, and each case pairs an input with the exact text
// expected back. The editing cases also hold the functions to leaving other groups, comments and
// keys as they were.
TEST(DesktopEntry, QuoteExecArgument) {
  struct Case {
    std::string argument;
    // Two layers of escaping add up: $, a backtick, a quote or a backslash first gets a backslash,
    // then the file format doubles each backslash. So $ stands behind two of them. A newline goes
    // through the second layer only and becomes a single \n.
    std::string quoted;  // as it stands in the file
  } cases[] = {
      {"/home/a/QuilletPlayer", R"("/home/a/QuilletPlayer")"},
      {"/home/my games/Q", R"("/home/my games/Q")"},
      {"/a$HOME/`x`", R"("/a\\$HOME/\\`x\\`")"},
      {"/a\"b", R"("/a\\"b")"},
      {"/a\\b", R"("/a\\\\b")"},  // four backslashes for one
      {"/100%/x", R"("/100%%/x")"},
      {"/a\nb", R"("/a\nb")"},
  };
  for (const Case& c : cases) EXPECT_EQ(quoteExecArgument(c.argument), c.quoted) << c.argument;
}

TEST(DesktopEntry, SetDefaultApplication) {
  const std::string key = "x-scheme-handler/vorn";
  const std::string value = "vorn-url-handler.desktop;";
  struct Case {
    std::string before;
    // A new key joins the end of its group, ahead of the blank line. An existing key is replaced
    // where it stands and a later duplicate is dropped.
    std::string after;
  } cases[] = {
      {"", "[Default Applications]\nx-scheme-handler/vorn=vorn-url-handler.desktop;\n"},
      {"[Added Associations]\ntext/plain=a.desktop;\n",
       "[Added Associations]\ntext/plain=a.desktop;\n\n[Default Applications]\n"
       "x-scheme-handler/vorn=vorn-url-handler.desktop;\n"},
      {"[Default Applications]\ntext/html=b.desktop\n\n[Added Associations]\nx=y\n",
       "[Default Applications]\ntext/html=b.desktop\nx-scheme-handler/vorn=vorn-url-handler.desktop;\n\n"
       "[Added Associations]\nx=y\n"},
      {"# mine\n[Default Applications]\nx-scheme-handler/vorn = other.desktop\ntext/html=b.desktop\n"
       "x-scheme-handler/vorn=third.desktop\n",
       "# mine\n[Default Applications]\nx-scheme-handler/vorn=vorn-url-handler.desktop;\ntext/html=b.desktop\n"},
      {"[Added Associations]\nx-scheme-handler/vorn=keep.desktop;\n",
       "[Added Associations]\nx-scheme-handler/vorn=keep.desktop;\n\n[Default Applications]\n"
       "x-scheme-handler/vorn=vorn-url-handler.desktop;\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(setDefaultApplication(c.before, key, value), c.after) << c.before;
}

TEST(DesktopEntry, RemoveDefaultApplicationOnlyRemovesOurs) {
  bool removed = false;
  // The name is passed without the semicolon, yet matches the entry with or without one.
  EXPECT_EQ(removeDefaultApplication("[Default Applications]\nx-scheme-handler/vorn=vorn-url-handler.desktop;\n"
                                     "text/html=b.desktop\n",
                                     "x-scheme-handler/vorn", "vorn-url-handler.desktop", removed),
            "[Default Applications]\ntext/html=b.desktop\n");
  EXPECT_TRUE(removed);
  // A group left empty goes too, so the file is as it was before install.
  EXPECT_EQ(removeDefaultApplication("[A]\nx=y\n\n[Default Applications]\nx-scheme-handler/vorn=vorn-url-handler.desktop\n"
                                     "[B]\nz=w\n",
                                     "x-scheme-handler/vorn", "vorn-url-handler.desktop", removed),
            "[A]\nx=y\n[B]\nz=w\n");
  const std::string foreign = "[Default Applications]\nx-scheme-handler/vorn=other.desktop;\n";
  EXPECT_EQ(removeDefaultApplication(foreign, "x-scheme-handler/vorn", "vorn-url-handler.desktop", removed), foreign);
  // An earlier call set the flag to true, so the function has to write false itself.
  EXPECT_FALSE(removed);
}

}  // namespace
}  // namespace vorn::setup
