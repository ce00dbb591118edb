// [Setup] install, uninstall and link registration in a temporary home.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "app/desktop_entry.h"
#include "app/setup.h"
#include "assets/resources.h"

namespace vorn::setup {
namespace {

namespace fs = std::filesystem;

// Calls install, uninstall, registerLinks, unregisterLinks and installFonts in this process and
// compares the files they leave with the ones expected. The fixture points HOME and the XDG
// variables at a new folder, and puts the old values back afterwards because the whole test
// program shares them. To make one step fail, a test puts a folder where that step wants a file,
// checks the message and what had been written by then, and clears it for the next step. Those
// checks pin the order in which install and uninstall work.
const std::string kBrand = "Quillet";
const std::string kApi = "https://play.example/api";
// The complete content of assets/fonts after an install, licence texts included. A font added to
// or taken from the program has to be changed here too, as well as the count in the last test.
const char* kFonts[] = {"Arimo-Bold.ttf",         "Arimo-BoldItalic.ttf",     "Arimo-Italic.ttf",
                        "Arimo-OFL.txt",          "Arimo-Regular.ttf",        "SourceSans3-Bold.ttf",
                        "SourceSans3-It.ttf",     "SourceSans3-LICENSE.md",   "SourceSans3-Light.ttf",
                        "SourceSans3-Regular.ttf", "SourceSans3-Semibold.ttf"};

// Binary mode keeps line endings as they are. A file that cannot be opened reads as empty text, so
// two missing files would compare equal; the tests check the set of files separately.
std::string readAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Creates the missing parents too. Tests use that to block a path: writing target / "x" turns
// target into a folder that is not empty.
void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A home of its own under the build folder (the same file system as the test program, so the
// installed copy can be a hard link to it), with every variable the install reads pointed there.
class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path base = fs::path(VORN_BINARY_DIR) / "tmp";
    fs::create_directories(base);
    std::string pattern = (base / "home-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home = pattern;
    data = home / "data";
    config = home / "config";
    // The old values have to be saved before the calls below replace them.
    saveEnv("HOME");
    saveEnv("XDG_DATA_HOME");
    saveEnv("XDG_CONFIG_HOME");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    folder = data / kBrand;
    target = folder / "QuilletPlayer";
  }

  void TearDown() override {
    for (const auto& [name, value] : saved) {
      // saveEnv stores an empty string for a variable that was not set, so that one is removed
      // again rather than set to nothing.
      if (value.empty()) {
        ::unsetenv(name.c_str());
      } else {
        ::setenv(name.c_str(), value.c_str(), 1);
      }
    }
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  void saveEnv(const char* name) {
    const char* value = std::getenv(name);
    // The value is copied into the map, since the text getenv points to may change with the next
    // setenv.
    saved[name] = value ? value : "";
  }

  // Every file (not folder) under the home, relative to it.
  std::set<std::string> files() const {
    // Folders are left out, so an empty result can still mean empty folders. Being a set, it does
    // not depend on the order in which the disk lists entries.
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
      if (!entry.is_directory()) out.insert(fs::relative(entry.path(), home).string());
    }
    return out;
  }

  // Five fixed paths plus the eleven fonts. They are relative to the home and assume the folders
  // SetUp chose.
  std::set<std::string> installedFiles() const {
    std::set<std::string> out = {"data/Quillet/QuilletPlayer", "data/Quillet/QuilletPlayer.png",
                                 "data/applications/Quillet.desktop", "data/applications/vorn-url-handler.desktop",
                                 "config/mimeapps.list"};
    for (const char* font : kFonts) out.insert(std::string("data/Quillet/assets/fonts/") + font);
    return out;
  }

  // The handler entry in full, so comparing against it catches an extra or missing line. It quotes
  // with quoteExecArgument itself; a mistake there would not show here, which is why
  // RegisterAndUnregisterLinks also compares text written out by hand.
  std::string linkEntry(const fs::path& program, const std::string& api) const {
    return "[Desktop Entry]\nType=Application\nVersion=1.5\nName=URL:vorn\nNoDisplay=true\nExec=" +
           quoteExecArgument(program.string()) + " --api " + quoteExecArgument(api) +
           " %u\nMimeType=x-scheme-handler/vorn;\n";
  }

  fs::path home, data, config, folder, target;
  std::map<std::string, std::string> saved;
};

TEST_F(SetupTest, InstallWritesEveryFile) {
  std::string message;
  ASSERT_TRUE(install(kBrand, kApi, message)) << message;
  EXPECT_EQ(message, "Quillet is installed. Go back to the website and press Play.");
  EXPECT_EQ(files(), installedFiles());  // and no temporary file left behind

  // The program being installed is this test program, as that is what programPath() gives here.
  EXPECT_EQ(readAll(target), readAll(programPath()));
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permissions: the installed copy must be
  // executable for everyone but writable only by its owner.
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  for (const char* font : kFonts) {
    EXPECT_EQ(readAll(folder / "assets/fonts" / font),
              readAll(fs::path(VORN_SOURCE_DIR) / "engine/assets/fonts" / font))
        << font;
  }
  EXPECT_EQ(readAll(folder / "QuilletPlayer.png"), std::string(assets::resource(assets::kIconResource)));

  EXPECT_EQ(readAll(data / "applications/vorn-url-handler.desktop"), linkEntry(target, kApi));
  EXPECT_EQ(readAll(config / "mimeapps.list"),
            "[Default Applications]\nx-scheme-handler/vorn=vorn-url-handler.desktop;\n");
  // Only the lines that matter are looked up. The line break on each side makes each match a whole
  // line, so a longer value would not pass.
  const std::string apps = readAll(data / "applications/Quillet.desktop");
  const std::string exec = "\"" + target.string() + "\"";
  EXPECT_NE(apps.find("\nName=Quillet\n"), std::string::npos) << apps;
  EXPECT_NE(apps.find("\nIcon=" + (folder / "QuilletPlayer.png").string() + "\n"), std::string::npos) << apps;
  EXPECT_NE(apps.find("\nPath=" + folder.string() + "\n"), std::string::npos) << apps;
  EXPECT_NE(apps.find("\nExec=" + exec + "\n"), std::string::npos) << apps;
  EXPECT_NE(apps.find("\n[Desktop Action Uninstall]\nName=Uninstall Quillet\nExec=" + exec + " --uninstall\n"),
            std::string::npos)
      << apps;
}

TEST_F(SetupTest, DefaultFoldersUnderHome) {
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  std::string message;
  ASSERT_TRUE(install(kBrand, kApi, message)) << message;
  std::set<std::string> expected;
  for (std::string path : installedFiles()) {
    // Maps the fixture's folders to the defaults: data/ is 5 characters and becomes .local/share/,
    // config/ is 7 and becomes .config/. So config/mimeapps.list is expected at
    // .config/mimeapps.list.
    path = path.rfind("data/", 0) == 0 ? ".local/share/" + path.substr(5) : ".config/" + path.substr(7);
    expected.insert(path);
  }
  EXPECT_EQ(files(), expected);
  ASSERT_TRUE(uninstall(kBrand, message)) << message;
  EXPECT_TRUE(files().empty());
}

TEST_F(SetupTest, SecondInstallOverwritesAndKeepsOtherSettings) {
  // The second install must neither lose this line nor add our own twice. The files below cover
  // both sides: what the install owns is replaced, and a stranger in its folder stays.
  writeText(config / "mimeapps.list", "[Default Applications]\ntext/html=browser.desktop\n");
  writeText(folder / "notes.txt", "mine");
  writeText(folder / "assets/fonts/Arimo-Bold.ttf", "stale");
  writeText(target, "old program");
  std::string message;
  ASSERT_TRUE(install(kBrand, kApi, message)) << message;
  // The other address shows that the handler entry is rewritten, not kept because it already
  // exists.
  ASSERT_TRUE(install(kBrand, "http://other.example", message)) << message;
  EXPECT_EQ(readAll(target), readAll(programPath()));
  EXPECT_EQ(readAll(folder / "assets/fonts/Arimo-Bold.ttf"),
            readAll(fs::path(VORN_SOURCE_DIR) / "engine/assets/fonts/Arimo-Bold.ttf"));
  EXPECT_EQ(readAll(folder / "notes.txt"), "mine");
  EXPECT_EQ(readAll(config / "mimeapps.list"),
            "[Default Applications]\ntext/html=browser.desktop\nx-scheme-handler/vorn=vorn-url-handler.desktop;\n");
  EXPECT_EQ(readAll(data / "applications/vorn-url-handler.desktop"), linkEntry(target, "http://other.example"));
}

TEST_F(SetupTest, InstallFromTheInstalledProgramDoesNotCopy) {
  fs::create_directories(folder);
  // A hard link makes the target the same file as the running program, as if the installed copy
  // had been started.
  fs::create_hard_link(programPath(), target);
  struct stat before {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);
  std::string message;
  ASSERT_TRUE(install(kBrand, kApi, message)) << message;
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  // A copy put in its place would have a new inode number even with equal content.
  EXPECT_EQ(before.st_ino, after.st_ino);  // the running file was left in place
  EXPECT_EQ(files(), installedFiles());
}

TEST_F(SetupTest, InstallFailuresStopAtTheFirstStep) {
  std::string message;
  // The program's place is taken by a folder: the copy fails and nothing else is written.
  writeText(target / "x", "");
  // The folder is not empty, so it cannot simply be replaced by the new program.
  EXPECT_FALSE(install(kBrand, kApi, message));
  EXPECT_EQ(message, "Couldn't copy the player. If Quillet is running, close it and try again.");
  EXPECT_EQ(files(), std::set<std::string>{"data/Quillet/QuilletPlayer/x"});
  fs::remove_all(target);

  // A bad platform address: program and fonts are written, no link and no apps entry.
  EXPECT_FALSE(install(kBrand, "ftp://play.example", message));
  EXPECT_EQ(message, "Installing failed: --api must be an http(s) address without spaces, quotes or %");
  EXPECT_FALSE(fs::exists(data / "applications"));
  EXPECT_FALSE(fs::exists(config / "mimeapps.list"));
  // Fonts come before the links, so they stay behind when registering fails. The later steps in
  // this test build on them.
  EXPECT_TRUE(fs::exists(folder / "assets/fonts/SourceSans3-Semibold.ttf"));

  // A font that cannot be written.
  fs::remove(folder / "assets/fonts/Arimo-Italic.ttf");
  // The font of that name was removed first, because a folder cannot be created where a file
  // stands.
  writeText(folder / "assets/fonts/Arimo-Italic.ttf/x", "");
  EXPECT_FALSE(install(kBrand, kApi, message));
  EXPECT_EQ(message, "Installing failed: could not write " + (folder / "assets/fonts/Arimo-Italic.ttf").string());
  fs::remove_all(folder / "assets/fonts/Arimo-Italic.ttf");

  // The link handler's entry cannot be written.
  writeText(data / "applications/vorn-url-handler.desktop/x", "");
  // Each obstacle is cleared before the next one is set up, so a failure here means that the
  // program and the fonts went through again.
  EXPECT_FALSE(install(kBrand, kApi, message));
  EXPECT_EQ(message, "Installing failed: could not write the desktop entry (error 21)");
  fs::remove_all(data / "applications/vorn-url-handler.desktop");

  // mimeapps.list cannot be read.
  writeText(config / "mimeapps.list/x", "");
  EXPECT_FALSE(install(kBrand, kApi, message));
  // Reading fails after the handler's desktop entry has been written, so that entry is already
  // there when the message appears.
  EXPECT_EQ(message, "Installing failed: could not read mimeapps.list (error 21)");
  fs::remove_all(config / "mimeapps.list");

  // The installed-apps entry cannot be written.
  writeText(data / "applications/Quillet.desktop/x", "");
  EXPECT_FALSE(install(kBrand, kApi, message));
  // The apps entry is the last step; everything before it has succeeded by now.
  EXPECT_EQ(message, "Installing failed: could not add Quillet to the list of apps.");
}

TEST_F(SetupTest, NowhereToInstall) {
  ::unsetenv("HOME");
  ::unsetenv("XDG_DATA_HOME");
  std::string message;
  // XDG_CONFIG_HOME is still set, but it does not help: the program goes under the data folder.
  EXPECT_FALSE(install(kBrand, kApi, message));
  EXPECT_EQ(message, "Couldn't find where to install.");
  ::setenv("XDG_DATA_HOME", "relative/data", 1);  // not absolute: ignored
  EXPECT_FALSE(install(kBrand, kApi, message));
  EXPECT_EQ(message, "Couldn't find where to install.");
  EXPECT_TRUE(files().empty());
}

TEST_F(SetupTest, UninstallRemovesWhatInstallWrote) {
  writeText(config / "mimeapps.list", "[Added Associations]\ntext/plain=editor.desktop;\n");
  writeText(data / "applications/other.desktop", "[Desktop Entry]\n");
  std::string message;
  ASSERT_TRUE(install(kBrand, kApi, message)) << message;
  ASSERT_TRUE(uninstall(kBrand, message)) << message;
  EXPECT_EQ(message, "Quillet has been uninstalled.");
  // Another program's entry and the user's own associations stay, though they share folders with
  // ours.
  EXPECT_EQ(files(), (std::set<std::string>{"config/mimeapps.list", "data/applications/other.desktop"}));
  // Installing added a blank line and a [Default Applications] group with one key. Removing the
  // key empties the group, and both the group and the blank line go, which gives back the first
  // text exactly.
  EXPECT_EQ(readAll(config / "mimeapps.list"), "[Added Associations]\ntext/plain=editor.desktop;\n");
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(SetupTest, UninstallOfAFreshInstallLeavesNoFile) {
  std::string message;
  ASSERT_TRUE(install(kBrand, kApi, message)) << message;
  ASSERT_TRUE(uninstall(kBrand, message)) << message;
  // mimeapps.list did not exist before and holds nothing once our key is gone, so it is deleted
  // rather than left empty.
  EXPECT_TRUE(files().empty());
}

TEST_F(SetupTest, UninstallWhenNothingIsInstalled) {
  std::string message;
  // Missing files do not count as failures, so uninstalling twice is fine.
  EXPECT_TRUE(uninstall(kBrand, message));
  EXPECT_EQ(message, "Quillet has been uninstalled.");
  EXPECT_TRUE(files().empty());
}

TEST_F(SetupTest, UninstallDeletesOnlyARealFolderNamedAfterTheBrand) {
  std::string message;
  writeText(folder, "a file, not a folder");
  // Something of another kind at the folder's path is left alone and still counts as success.
  EXPECT_TRUE(uninstall(kBrand, message));
  EXPECT_EQ(message, "Quillet has been uninstalled.");
  EXPECT_EQ(readAll(folder), "a file, not a folder");
  fs::remove(folder);

  writeText(home / "elsewhere/keep.txt", "keep");
  fs::create_directories(data);
  fs::create_directory_symlink(home / "elsewhere", folder);
  EXPECT_TRUE(uninstall(kBrand, message));
  // Following the link would delete files outside the data folder, so both the link and its target
  // have to survive.
  EXPECT_TRUE(fs::is_symlink(folder));
  EXPECT_EQ(readAll(home / "elsewhere/keep.txt"), "keep");

  // A brand that is no plain name never turns into the data folder itself.
  for (const std::string brand : {"", ".", "..", "a/b"}) {
    // Joined to the data folder, an empty name or a dot would give that folder itself, .. its
    // parent, and a/b a path further down. An empty result makes uninstall skip the deletion and
    // install stop.
    EXPECT_TRUE(installFolder(brand).empty()) << brand;
    EXPECT_TRUE(uninstall(brand, message)) << brand;
  }
  EXPECT_TRUE(fs::exists(data));
  EXPECT_FALSE(install("..", kApi, message));
  EXPECT_EQ(message, "Couldn't find where to install.");
}

TEST_F(SetupTest, UninstallReportsWhatCouldNotBeRemoved) {
  std::string message;
  ASSERT_TRUE(install(kBrand, kApi, message)) << message;
  // The link handler cannot be removed: nothing else is touched.
  fs::remove(data / "applications/vorn-url-handler.desktop");
  // A folder with something in it cannot be removed as a single file would be, which makes this
  // step fail.
  writeText(data / "applications/vorn-url-handler.desktop/x", "");
  EXPECT_FALSE(uninstall(kBrand, message));
  EXPECT_EQ(message, "Uninstalling failed: could not remove the desktop entry (error 39)");
  // The link handler is removed first, so a failure there leaves the apps entry and the program in
  // place and the uninstall can be tried again.
  EXPECT_TRUE(fs::exists(data / "applications/Quillet.desktop"));
  EXPECT_TRUE(fs::exists(target));
  fs::remove_all(data / "applications/vorn-url-handler.desktop");

  // The installed-apps entry cannot be removed: the folder stays.
  fs::remove(data / "applications/Quillet.desktop");
  writeText(data / "applications/Quillet.desktop/x", "");
  // The link handler is already gone by now, which does not stop this run. The program's folder
  // comes last, so it outlives a failure with the apps entry.
  EXPECT_FALSE(uninstall(kBrand, message));
  EXPECT_EQ(message, "Uninstalling failed: could not remove Quillet from the list of apps.");
  EXPECT_TRUE(fs::exists(target));
}

TEST_F(SetupTest, RegisterAndUnregisterLinks) {
  std::string error = "untouched";
  // The space and the $ need quoting. The path does not exist, and registering does not ask for it
  // to.
  const fs::path program = home / "my games/$bin/QuilletPlayer";
  ASSERT_TRUE(registerLinks("http://", program, error));
  EXPECT_EQ(error, "untouched");
  EXPECT_EQ(readAll(data / "applications/vorn-url-handler.desktop"), linkEntry(program, "http://"));
  // Written out by hand instead of through quoteExecArgument. The four backslashes in this literal
  // are two in the file.
  EXPECT_NE(readAll(data / "applications/vorn-url-handler.desktop")
                .find("Exec=\"" + home.string() + "/my games/\\\\$bin/QuilletPlayer\" --api \"http://\" %u\n"),
            std::string::npos);

  ASSERT_TRUE(unregisterLinks(error));
  EXPECT_TRUE(files().empty());
  ASSERT_TRUE(unregisterLinks(error));  // nothing left to remove: still fine
  EXPECT_EQ(error, "untouched");
}

TEST_F(SetupTest, UnregisterKeepsAnotherHandler) {
  writeText(config / "mimeapps.list", "[Default Applications]\nx-scheme-handler/vorn=other.desktop;\n");
  std::string error;
  // Only an entry that names our own handler may be removed; finding someone else's is no error
  // either.
  ASSERT_TRUE(unregisterLinks(error));
  EXPECT_EQ(readAll(config / "mimeapps.list"), "[Default Applications]\nx-scheme-handler/vorn=other.desktop;\n");
}

TEST_F(SetupTest, MimeappsKeptAsALinkIsEditedInPlace) {
  writeText(home / "dotfiles/mimeapps.list", "[Default Applications]\n");
  fs::create_directories(config);
  fs::create_symlink(home / "dotfiles/mimeapps.list", config / "mimeapps.list");
  std::string error;
  ASSERT_TRUE(registerLinks(kApi, "/opt/q", error)) << error;
  // Replacing the file with a new one of the same name would have turned the link into a plain
  // file and left the real one unchanged.
  EXPECT_TRUE(fs::is_symlink(config / "mimeapps.list"));
  EXPECT_EQ(readAll(home / "dotfiles/mimeapps.list"),
            "[Default Applications]\nx-scheme-handler/vorn=vorn-url-handler.desktop;\n");
}

TEST_F(SetupTest, RegisterLinksWithoutUsableFolders) {
  std::string error;
  // The configuration folder is a file: mimeapps.list cannot be written.
  writeText(home / "not-a-folder", "");
  ::setenv("XDG_CONFIG_HOME", (home / "not-a-folder").c_str(), 1);
  EXPECT_FALSE(registerLinks(kApi, "/opt/q", error));
  EXPECT_EQ(error, "could not write mimeapps.list (error 20)");

  ::unsetenv("HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  // XDG_DATA_HOME is still set here. Registering needs both folders, so losing the configuration
  // folder alone is enough to fail.
  EXPECT_FALSE(registerLinks(kApi, "/opt/q", error));
  EXPECT_EQ(error, "could not find the user's data and configuration folders (HOME is not set)");
}

TEST_F(SetupTest, RegisterLinksRefusesBadInput) {
  // The check is on the exact text: the scheme must be in lower case and followed by two slashes,
  // and white space, quotes and % are refused anywhere in the address.
  const char* badAddresses[] = {"ftp://x",           "HTTP://x", "https:/x", "http:/",   "https://a b",
                                "http://a%20b",      "http://a\"b", "http://a\tb", "http://a\nb", ""};
  for (const char* api : badAddresses) {
    std::string error;
    EXPECT_FALSE(registerLinks(api, "/opt/q", error)) << api;
    EXPECT_EQ(error, "--api must be an http(s) address without spaces, quotes or %") << api;
  }
  std::string error;
  EXPECT_FALSE(registerLinks(kApi, fs::path(), error));
  EXPECT_EQ(error, "could not find this program's path");
  // Both checks come before the first write, so a refused call leaves no file behind.
  EXPECT_TRUE(files().empty());
}

// A fake set of built-in files for installFonts.
ResourceLookup fakeResources(std::string list) {
  // The list moves into the lambda, so the view handed out stays valid as long as the lookup
  // itself does.
  return [list = std::move(list)](int id) -> std::string_view {
    // Static, because the caller gets views into these strings after the call has returned.
    static const std::string a = "font a", b = "font b";
    if (id == assets::kAssetListResource) return list;
    if (id == 101) return a;
    if (id == 102) return b;
    // An empty view stands for an id the program does not carry, such as 103 in the test below.
    return {};
  };
}

TEST_F(SetupTest, InstallFontsFromAList) {
  const fs::path assetsFolder = home / "assets";
  struct Case {
    std::string list;
    bool ok;
    std::string error;
    // Files present after the call, failed or not, since fonts written before a fault stay. Id
    // 65637 is 65536 + 101 and so gives font a. For the unknown id 103 the file c.ttf is created
    // before the failure is reported, so it is listed as well. A first line that does not parse
    // counts as having no fonts, a later one as a damaged list.
    std::set<std::string> written;
  } cases[] = {
      {"101 fonts/a.ttf\r\n102 fonts/b.ttf\r\n", true, "", {"assets/fonts/a.ttf", "assets/fonts/b.ttf"}},
      {"65637 fonts/a.ttf\n", true, "", {"assets/fonts/a.ttf"}},  // ids wrap at 16 bits
      {"", false, "this program carries no fonts to install", {}},
      {"fonts/a.ttf 101\n", false, "this program carries no fonts to install", {}},
      {"101 fonts/a.ttf\n102 ../b.ttf\n", false, "the program's asset list is damaged", {"assets/fonts/a.ttf"}},
      {"101 /tmp/a.ttf\n", false, "the program's asset list is damaged", {}},
      {"101 fonts/a.ttf\n103 fonts/c.ttf\n", false, "could not write " + (assetsFolder / "fonts/c.ttf").string(),
       {"assets/fonts/a.ttf", "assets/fonts/c.ttf"}},
      // A line that does not parse must not end the list quietly.
      {"101 fonts/a.ttf\nbroken\n102 fonts/b.ttf\n", false, "the program's asset list is damaged",
       {"assets/fonts/a.ttf"}},
  };
  for (const Case& c : cases) {
    std::string error = "untouched";
    EXPECT_EQ(installFonts(assetsFolder, fakeResources(c.list), error), c.ok) << c.list;
    // On success the error text must not be touched.
    EXPECT_EQ(error, c.ok ? "untouched" : c.error) << c.list;
    EXPECT_EQ(files(), c.written) << c.list;
    // Cleared after each case, because files() would otherwise count fonts from the one before.
    fs::remove_all(assetsFolder);
  }
}

TEST_F(SetupTest, BuiltInAssetListNamesElevenFiles) {
  std::string error;
  // Without a lookup argument the fonts come from the resources built into the program. The count
  // matches kFonts; the names are checked by InstallWritesEveryFile.
  ASSERT_TRUE(installFonts(home / "assets", error)) << error;
  EXPECT_EQ(files().size(), 11u);
}

}  // namespace
}  // namespace vorn::setup
