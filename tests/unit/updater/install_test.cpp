/*
 * Checks the updater's install path from package bytes to a started installer. detect_package_kind
 * sorts the bytes by how they begin. prepare_installer then writes them, or unpacks a ZIP through
 * unpack_zip and zip_entry_path, into a fresh private folder from make_update_dir.
 * installer_parameters and installer_program build the command that install() starts after running
 * the request's hook. Pure functions are checked against tables of cases, while file tests run
 * under InstallTest, which points TMPDIR at a per-test folder so update folders can be counted and
 * removed. The end-to-end tests fork a child that calls install(), with a shell script as the
 * installer that records its arguments.
 */
#include "shell/plugins/updater/install.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "shell/core/cmdline.hpp"
#include "shell/core/os.hpp"

namespace fs = std::filesystem;
using namespace shell::updater;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// The eight bytes that detect_package_kind takes as the start of an msi package; every msi body in
// these tests begins with them.
const std::string kOle = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// One archive member for make_zip: a name ending in '/' becomes a folder and its content is
// ignored, and symlink marks a file as a Unix symbolic link whose target is the content.
struct Entry {
  std::string name;
  std::string content;
  bool symlink = false;
};

// A ZIP archive made with libzip; names are stored exactly as given.
Bytes make_zip(const fs::path& dir, const std::vector<Entry>& entries) {
  const fs::path file = dir / "made.zip";
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  for (const auto& e : entries) {
    if (e.name.ends_with('/')) {
      zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    // freep is 0, so the buffer stays owned by the Entry; libzip reads it only at zip_close, which
    // runs while entries is still alive.
    zip_source_t* source = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
    const zip_int64_t index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(index, 0) << e.name;
    if (e.symlink) {
      // For the Unix host, the file type and permission bits sit in the upper 16 bits of the
      // external attributes, which is what marks this entry as a symbolic link.
      zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
  }
  EXPECT_EQ(zip_close(archive), 0);
  // libzip writes the archive only at zip_close, so the file is read back afterwards and then
  // removed, so the test folder holds only what the code under test creates.
  const std::string data = read_text(file);
  fs::remove(file);
  return bytes_of(data);
}

// Every test runs with its own temporary folder as the user's temporary folder.
class InstallTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the six X's and creates the folder with mode 0700; the old TMPDIR is kept,
  // including whether it was unset at all, so TearDown can put it back.
  void SetUp() override {
    char tmpl[] = "/tmp/install-test-XXXXXX";
    tmp_ = mkdtemp(tmpl);
    old_tmpdir_ = std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
    setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir_) {
      setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    fs::remove_all(tmp_);
  }
  // Folders directly in tmp_ whose names contain "-updater-", the part make_update_dir puts in
  // every name; tests compare counts before and after a call to see whether a folder was left
  // behind.
  std::vector<fs::path> update_dirs() const {
    std::vector<fs::path> dirs;
    for (const auto& e : fs::directory_iterator(tmp_)) {
      if (e.path().filename().string().find("-updater-") != std::string::npos) dirs.push_back(e.path());
    }
    return dirs;
  }

  fs::path tmp_;
  std::optional<std::string> old_tmpdir_;
};

// Three four-byte ZIP signatures are recognised, also after other leading bytes as in the "PK00"
// case. A cut-off signature, or "PK" followed by other bytes, is not. Two bytes "MZ" are enough
// for exe, while the msi marker needs all eight bytes. ELF and script heads give no kind.
TEST(PackageKind, RecognisedByFirstBytes) {
  struct Case {
    std::string bytes;
    std::optional<PackageKind> kind;
  };
  const std::vector<Case> cases = {
      {std::string("PK\x03\x04", 4), PackageKind::zip},
      {std::string("PK\x05\x06", 4) + "rest", PackageKind::zip},
      {std::string("PK\x07\x08", 4), PackageKind::zip},
      {std::string("PK00PK\x03\x04", 8), PackageKind::zip},
      {std::string("PK00PK\x03", 7), std::nullopt},
      {std::string("PK\x03", 3), std::nullopt},
      {std::string("PK\x01\x02", 4), std::nullopt},
      {"MZ", PackageKind::exe},
      {"MZ\x90", PackageKind::exe},
      {"M", std::nullopt},
      {"", std::nullopt},
      {kOle, PackageKind::msi},
      {kOle + "more", PackageKind::msi},
      {kOle.substr(0, 7), std::nullopt},
      {"\x7f"
       "ELF",
       std::nullopt},
      {"#!/bin/sh", std::nullopt},
  };
  for (const auto& c : cases) {
    // PrintToString shows the bytes escaped, so a failing case with control bytes stays readable.
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(detect_package_kind(bytes_of(c.bytes)), c.kind);
  }
}

// Where each entry name lands, or that it is refused. A drive in a later part would replace the
// path before it on Windows ("a/C:/x" is "C:x" there), so it is refused wherever it stands.
TEST(ZipEntryPath, PlainPartsBelowTheFolderOnly) {
  struct Case {
    std::string name;
    std::optional<fs::path> path;
  };
  // Backslashes count as separators, and "." parts and empty parts vanish, so a name of only "."
  // gives the empty path, the folder itself; "..." is a plain name. A ".." part, a leading
  // separator, an empty name, or a part with a colon as its second character (even ".:") is
  // refused.
  const std::vector<Case> cases = {
      {"setup.exe", fs::path("setup.exe")},
      {"./a//b\\c.exe", fs::path("a") / "b" / "c.exe"},
      {"docs/", fs::path("docs")},
      {".", fs::path()},
      {"a/.../b", fs::path("a") / "..." / "b"},
      {"", std::nullopt},
      {"/abs", std::nullopt},
      {"\\abs", std::nullopt},
      {"..", std::nullopt},
      {"a/../b", std::nullopt},
      {"a\\..\\b", std::nullopt},
      {"C:", std::nullopt},
      {"C:evil.exe", std::nullopt},
      {"a/C:/evil.exe", std::nullopt},
      {"./C:\\evil.exe", std::nullopt},
      {"a\\.:\\b", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zip_entry_path(c.name), c.path);
  }
}

// NSIS gets the mode flags (passive /P /R, quiet /S /R, basicUi none), then /UPDATE /ARGS, the
// program arguments, and last the installer arguments. An empty mode parses as passive. For msi,
// the installer arguments come before AUTOLAUNCHAPP, and all program arguments are escaped into
// one quoted LAUNCHAPPARGS value, so an empty list leaves LAUNCHAPPARGS="".
TEST(InstallerParameters, FollowKindAndMode) {
  const Installer nsis{InstallerKind::nsis, "/tmp/x/app-0.22.0-installer.exe"};
  // The space in this path shows that the msi path after /i is wrapped in quotes.
  const Installer msi{InstallerKind::msi, "/tmp/a b/app-0.22.0-installer.msi"};
  struct Case {
    // A reference is enough: nsis and msi are locals that outlive the cases vector.
    const Installer& installer;
    std::string mode;
    std::vector<std::string> program_args;
    std::vector<std::string> installer_args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {nsis, "passive", {}, {}, "/P /R /UPDATE /ARGS"},
      {nsis, "quiet", {}, {}, "/S /R /UPDATE /ARGS"},
      {nsis, "basicUi", {}, {}, "/UPDATE /ARGS"},
      {nsis, "", {}, {}, "/P /R /UPDATE /ARGS"},
      {nsis,
       "passive",
       {"--minimized", "kelbri://x"},
       {"/D=C:\\K"},
       "/P /R /UPDATE /ARGS --minimized kelbri://x /D=C:\\K"},
      {msi,
       "passive",
       {},
       {},
       R"(/i "/tmp/a b/app-0.22.0-installer.msi" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"},
      {msi,
       "quiet",
       {},
       {},
       R"(/i "/tmp/a b/app-0.22.0-installer.msi" /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"},
      {msi,
       "basicUi",
       {},
       {},
       R"(/i "/tmp/a b/app-0.22.0-installer.msi" /qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"},
      {msi,
       "passive",
       {"a b", "--x=1 2", "plain"},
       {"TARGETDIR=C:\\K", "/l*v"},
       R"(/i "/tmp/a b/app-0.22.0-installer.msi" /passive /promptrestart TARGETDIR=C:\K /l*v AUTOLAUNCHAPP=True LAUNCHAPPARGS="""a b"" --x=""1 2"" plain")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(installer_parameters(c.installer, parse_install_mode(c.mode), c.program_args, c.installer_args),
              c.expected);
  }
}

// An argument without spaces passes unchanged. One with a space is wrapped in doubled quotes; for
// a -k= or --k= option only the part after the first '=' is wrapped. Each quote inside becomes
// four. Splitting the quoted LAUNCHAPPARGS value undoes one doubling, so "a b" escapes to ""a b""
// and reads back as "a b" (see the last CommandLine case). Bytes that are not valid UTF-8 become
// U+FFFD.
TEST(InstallerParameters, MsiArgumentEscaping) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("""")"},
      {"plain", "plain"},
      {"--flag", "--flag"},
      {"--k=v", "--k=v"},
      {"a b", R"(""a b"")"},
      {R"(say "hi")", R"(""say """"hi"""""")"},
      {R"(x"y)", R"(""x""""y"")"},
      {"-k=v w", R"(-k=""v w"")"},
      {"--k=a=b c", R"(--k=""a=b c"")"},
      {R"(-k="v")", R"(-k=""""""v"""""")"},
      {"-a b", R"(""-a b"")"},
      {"x=y z", R"(""x=y z"")"},
      {"a\xff"
       "b c",
       "\"\"a\xEF\xBF\xBD"
       "b c\"\""},
      {"a\xff", "a\xEF\xBF\xBD"},
  };
  for (const auto& [arg, escaped] : cases) {
    SCOPED_TRACE(arg);
    EXPECT_EQ(escape_msi_argument(arg), escaped);
  }
}

// msiexec comes from SYSTEMROOT's System32 when the variable is set, and is the bare name
// otherwise; NSIS runs its own file. SYSTEMROOT is saved and restored so later tests see it
// unchanged.
TEST(InstallerProgram, MsiexecFromSystemRoot) {
  const Installer nsis{InstallerKind::nsis, "/tmp/x/setup.exe"};
  const Installer msi{InstallerKind::msi, "/tmp/x/setup.msi"};
  const char* old = std::getenv("SYSTEMROOT");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  unsetenv("SYSTEMROOT");
  EXPECT_EQ(installer_program(msi), "msiexec.exe");
  setenv("SYSTEMROOT", "C:\\Windows", 1);
  EXPECT_EQ(installer_program(msi), "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(installer_program(nsis), "/tmp/x/setup.exe");
  if (saved) {
    setenv("SYSTEMROOT", saved->c_str(), 1);
  } else {
    unsetenv("SYSTEMROOT");
  }
}

// Windows C runtime rules: whitespace splits outside quotes, and quotes toggle quoting and are
// dropped. 2n backslashes before a quote give n backslashes and the quote still acts; 2n+1 give n
// and a literal quote. Backslashes not before a quote stay. Inside quotes a doubled quote gives
// one literal quote and stays quoted ("a""b" gives a"b), while outside it is an empty quoted part
// (a""b gives ab). An unterminated quote runs to the end.
TEST(CommandLine, SplitLikeTheWindowsRuntime) {
  using Args = std::vector<std::string>;
  const std::vector<std::pair<std::string, Args>> cases = {
      {"", {}},
      {" \t ", {}},
      {"/P /R /UPDATE /ARGS", {"/P", "/R", "/UPDATE", "/ARGS"}},
      {"  a\t\tb  ", {"a", "b"}},
      {R"("a b" c)", {"a b", "c"}},
      {R"(a"b c"d)", {"ab cd"}},
      {R"("")", {""}},
      {R"(a "" b)", {"a", "", "b"}},
      {R"(C:\dir\file)", {R"(C:\dir\file)"}},
      {R"(a\\b)", {R"(a\\b)"}},
      {R"(a\")", {R"(a")"}},
      {R"(a\\"b c")", {R"(a\b c)"}},
      {R"(a\\\"b)", {R"(a\"b)"}},
      {R"("a\\" b)", {R"(a\)", "b"}},
      {R"("dir\\")", {R"(dir\)"}},
      {R"(trailing\)", {R"(trailing\)"}},
      {R"("a""b")", {R"(a"b)"}},
      {R"("a""")", {R"(a")"}},
      {R"(a""b)", {"ab"}},
      {R"("unterminated arg)", {"unterminated arg"}},
      {R"(/i "C:\a b\x.msi" LAUNCHAPPARGS="""a b"" --x=""1 2""")",
       {"/i", R"(C:\a b\x.msi)", R"(LAUNCHAPPARGS="a b" --x="1 2")"}},
      {R"(LAUNCHAPPARGS="")", {"LAUNCHAPPARGS="}},
  };
  for (const auto& [text, args] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(shell::split_windows_command_line(text), args);
  }
}

// Two calls with the same name and version still get different folders. Each is named
// <app>-<version>-updater- plus six letters or digits and is created directly in TMPDIR with mode
// 0700, readable only by its owner.
TEST_F(InstallTest, UpdateFolderIsNewAndPrivate) {
  auto a = make_update_dir("app", "0.22.0-beta.1");
  auto b = make_update_dir("app", "0.22.0-beta.1");
  ASSERT_TRUE(a.ok()) << a.error().message;
  ASSERT_TRUE(b.ok()) << b.error().message;
  EXPECT_NE(*a, *b);
  for (const fs::path& dir : {*a, *b}) {
    EXPECT_EQ(dir.parent_path(), tmp_);
    EXPECT_TRUE(std::regex_match(dir.filename().string(), std::regex(R"(app-0\.22\.0-beta\.1-updater-[A-Za-z0-9]{6})")))
        << dir;
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
}

// OS errors read as the system message followed by "(os error N)". write_file refuses to replace
// an existing file and leaves its content, make_update_dir fails when TMPDIR is a file, and
// open_with_parameters reports a program that does not exist.
TEST_F(InstallTest, OsFailuresNameTheError) {
  const fs::path file = tmp_ / "f";
  write_text(file, "x");
  auto exists = shell::os::write_file(file, bytes_of("y"));
  ASSERT_FALSE(exists.ok());
  EXPECT_EQ(exists.error().message, "File exists (os error 17)");
  EXPECT_EQ(read_text(file), "x");

  setenv("TMPDIR", (tmp_ / "f").c_str(), 1);  // a file, not a folder
  auto dir = make_update_dir("app", "1.0.0");
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().message, "Not a directory (os error 20)");

  auto started = shell::os::open_with_parameters(tmp_ / "missing.exe", "/P");
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message, "No such file or directory (os error 2)");
}

TEST_F(InstallTest, WritesExeAndMsiPackages) {
  // After "MZ" the content does not matter; the embedded NUL and 5000 filler bytes check that the
  // file is written whole, byte for byte.
  const std::string exe = std::string("MZ\x90\0\x03", 5) + std::string(5000, 'x');
  auto nsis = prepare_installer("app", "0.22.0", bytes_of(exe));
  ASSERT_TRUE(nsis.ok()) << nsis.error().message;
  EXPECT_EQ(nsis->kind, InstallerKind::nsis);
  EXPECT_EQ(nsis->path.filename(), "app-0.22.0-installer.exe");
  EXPECT_EQ(read_text(nsis->path), exe);

  auto msi = prepare_installer("app", "0.22.0", bytes_of(kOle + "msi body"));
  ASSERT_TRUE(msi.ok()) << msi.error().message;
  EXPECT_EQ(msi->kind, InstallerKind::msi);
  EXPECT_EQ(msi->path.filename(), "app-0.22.0-installer.msi");
  EXPECT_EQ(read_text(msi->path), kOle + "msi body");
  EXPECT_TRUE(std::regex_match(msi->path.parent_path().filename().string(),
                               std::regex(R"(app-0\.22\.0-updater-[A-Za-z0-9]{6})")));

  auto invalid = prepare_installer("app", "0.22.0", bytes_of("#!/bin/sh\necho not a package\n"));
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error().message, "invalid updater binary format");
  // The two folders are from the exe and msi calls above; the script is refused by its first bytes
  // before any folder is made.
  EXPECT_EQ(update_dirs().size(), 2u) << "nothing is written for an unrecognised package";
}

TEST_F(InstallTest, ZipInstallerIsFoundAtTopLevel) {
  // Only a top-level entry ending in lower-case .exe or .msi is taken, so SETUP.EXE,
  // docs/other.msi and setup.exe.txt are passed over. The kind follows the name, so a script named
  // setup.exe counts as NSIS. The whole archive is unpacked beside it, subfolders included.
  const Bytes zip = make_zip(tmp_, {{"docs/", ""},
                                    {"docs/readme.txt", "read me"},
                                    {"docs/other.msi", "nested"},
                                    {"SETUP.EXE", "upper case"},
                                    {"setup.exe.txt", "no"},
                                    {"setup.exe", "#!/bin/sh\n"}});
  auto installer = prepare_installer("app", "0.22.0", zip);
  ASSERT_TRUE(installer.ok()) << installer.error().message;
  EXPECT_EQ(installer->kind, InstallerKind::nsis);
  EXPECT_EQ(installer->path.filename(), "setup.exe");
  EXPECT_EQ(read_text(installer->path), "#!/bin/sh\n");
  EXPECT_EQ(read_text(installer->path.parent_path() / "docs/readme.txt"), "read me");

  auto msi = prepare_installer("app", "0.22.0", make_zip(tmp_, {{"notes.txt", "n"}, {"app.msi", "m"}}));
  ASSERT_TRUE(msi.ok()) << msi.error().message;
  EXPECT_EQ(msi->kind, InstallerKind::msi);
  EXPECT_EQ(msi->path.filename(), "app.msi");
}

TEST_F(InstallTest, ZipFailures) {
  struct Case {
    const char* name;
    Bytes zip;
    std::string error;  // exact, or a prefix when it ends with ": "
  };
  // An installer in a subfolder, a wrong-case name, a .msi.bak suffix, a folder named setup.exe
  // and an archive without entries all give the same not-found text. Bytes that only start like a
  // ZIP fail when opened, with a detail after the prefix.
  const std::vector<Case> cases = {
      {"no installer", make_zip(tmp_, {{"sub/setup.exe", "x"}, {"Setup.EXE", "x"}, {"setup.msi.bak", "x"}}),
       "binary for the current target not found in the archive"},
      {"folder named like an installer", make_zip(tmp_, {{"setup.exe/", ""}, {"setup.exe/readme.txt", "x"}}),
       "binary for the current target not found in the archive"},
      {"empty archive", bytes_of(std::string("PK\x05\x06", 4) + std::string(18, '\0')),
       "binary for the current target not found in the archive"},
      {"not an archive", bytes_of(std::string("PK\x03\x04", 4) + std::string(100, 'z')), "invalid Zip archive: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = update_dirs().size();
    auto installer = prepare_installer("app", "0.22.0", c.zip);
    ASSERT_FALSE(installer.ok());
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(installer.error().message.starts_with(c.error)) << installer.error().message;
    } else {
      EXPECT_EQ(installer.error().message, c.error);
    }
    EXPECT_EQ(update_dirs().size(), before) << "the failed update folder is removed";
  }
}

// The target must stay empty even when a good entry comes before the bad one, so no entry is
// written before all are accepted. The target sits two levels below tmp_, so an escape through
// "../" or "a/../../" would land where the checks look. A symbolic link is refused, so
// "link/evil.exe" cannot be written through it into the parent.
TEST_F(InstallTest, ZipEntriesNeverLeaveTheFolder) {
  const fs::path target = tmp_ / "deep" / "target";
  struct Case {
    std::vector<Entry> entries;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"setup.exe", "ok"}, {"../evil.exe", "evil"}},
       R"(invalid Zip archive: entry "../evil.exe" lies outside the target folder)"},
      {{{"/abs.exe", "evil"}}, R"(invalid Zip archive: entry "/abs.exe" lies outside the target folder)"},
      {{{"a/../../evil.exe", "evil"}},
       R"(invalid Zip archive: entry "a/../../evil.exe" lies outside the target folder)"},
      {{{"..\\evil.exe", "evil"}}, R"(invalid Zip archive: entry "..\evil.exe" lies outside the target folder)"},
      {{{"C:\\evil.exe", "evil"}}, R"(invalid Zip archive: entry "C:\evil.exe" lies outside the target folder)"},
      {{{"ok.exe", "ok"}, {"a/C:/evil.exe", "evil"}},
       R"(invalid Zip archive: entry "a/C:/evil.exe" lies outside the target folder)"},
      {{{"link", "..", true}, {"link/evil.exe", "evil"}},
       R"(unsupported Zip archive: entry "link" is a symbolic link)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    fs::create_directories(target);
    const auto status = unpack_zip(make_zip(tmp_, c.entries), target);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, c.error);
    EXPECT_TRUE(fs::is_empty(target)) << "nothing is unpacked from a rejected archive";
    EXPECT_FALSE(fs::exists(tmp_ / "deep" / "evil.exe"));
    EXPECT_FALSE(fs::exists(tmp_ / "evil.exe"));
    EXPECT_FALSE(fs::exists("/abs.exe"));
    // Each case starts again from a fresh, empty target.
    fs::remove_all(target);
  }

  // Harmless "." parts and doubled separators stay inside.
  fs::create_directories(target);
  // The "." part and doubled separator drop out and the missing folder "a" is created.
  ASSERT_TRUE(unpack_zip(make_zip(tmp_, {{"./a//b.exe", "b"}}), target).ok());
  EXPECT_EQ(read_text(target / "a" / "b.exe"), "b");
}

// The whole install in a child process: the installer (a shell script) records its arguments
// and whether the hook had run; the child must end with 0 without running exit handlers.
class InstallProcessTest : public InstallTest {
 protected:
  // A script that writes "hook" or "no hook" and then one argument per line to `out`.
  std::string recorder(const fs::path& out) const {
    // The list goes to a .part file that is then renamed, so wait_for, which only checks that the
    // file exists, never reads half a list. The hook file is tested when the script starts, so
    // "hook" shows the hook had run by the time the installer began.
    const std::string o = out.string();
    return "#!/bin/sh\n{ if [ -e '" + (tmp_ / "hook").string() +
           "' ]; then echo hook; else echo 'no hook'; fi\n"
           "  for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" +
           o + ".part' && mv '" + o + ".part' '" + o + "'\n";
  }

  // Runs install() in a child and returns its wait status.
  int run_install(const std::vector<std::string>& program_args, Bytes package) const {
    const fs::path hook = tmp_ / "hook";
    const fs::path at_exit = tmp_ / "atexit";
    const pid_t pid = fork();
    if (pid == 0) {
      // atexit takes a plain function, so the lambda captures nothing and reads the marker path
      // from a static; the marker file shows whether exit handlers ran.
      static std::string at_exit_path;
      at_exit_path = at_exit.string();
      std::atexit([] { std::ofstream(at_exit_path) << "ran"; });
      InstallRequest request{"app", "0.22.0", "passive", {}, program_args, [hook] { std::ofstream(hook) << "ran"; }};
      // On success install() is expected not to return: the tests want exit status 0 and no atexit
      // marker. If it returns, the error is printed and _exit(3) ends the child without exit
      // handlers, so the parent sees 3.
      const auto status = install(request, std::move(package));
      std::fprintf(stderr, "install returned: %s\n", status.error().message.c_str());
      _exit(3);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }

  // The detached installer runs on its own; wait (bounded) until it has written its record.
  static std::string wait_for(const fs::path& file) {
    // 600 tries of 50 ms bound the wait at 30 seconds; if the file never appears, read_text gives
    // an empty string and the comparison fails.
    for (int i = 0; i < 600 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return read_text(file);
  }
};

TEST_F(InstallProcessTest, NsisFromZipInPassiveMode) {
  const fs::path out = tmp_ / "argv.txt";
  // The first program argument is the program's own path and is not passed on, so the record holds
  // only the NSIS flags.
  const int status =
      run_install({"/opt/kelbri/kelbri"}, make_zip(tmp_, {{"readme.txt", "r"}, {"setup.exe", recorder(out)}}));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(wait_for(out), "hook\n/P\n/R\n/UPDATE\n/ARGS\n");
  EXPECT_FALSE(fs::exists(tmp_ / "atexit")) << "exit handlers must not run";
  const auto dirs = update_dirs();
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_TRUE(fs::exists(dirs[0] / "setup.exe")) << "the unpacked installer stays for the installer";
}

TEST_F(InstallProcessTest, MsiThroughMsiexecWithProgramArguments) {
  const fs::path out = tmp_ / "argv.txt";
  const std::string root = (tmp_ / "Windows").string();
  const fs::path msiexec = root + "\\System32\\msiexec.exe";  // one file name on Linux
  write_text(msiexec, recorder(out));
  // owner_all gives the owner read, write and execute, so the script can be started.
  fs::permissions(msiexec, fs::perms::owner_all);
  setenv("SYSTEMROOT", root.c_str(), 1);
  const int status = run_install({"/opt/kelbri/kelbri", "--x=1 2", "kelbri://open"}, bytes_of(kOle + "package"));
  // The child inherited SYSTEMROOT at fork, so it can be cleared as soon as the child has ended.
  unsetenv("SYSTEMROOT");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const auto dirs = update_dirs();
  ASSERT_EQ(dirs.size(), 1u);
  const fs::path package = dirs[0] / "app-0.22.0-installer.msi";
  EXPECT_EQ(read_text(package), kOle + "package");
  // "--x=1 2" is escaped to --x=""1 2"" inside the quoted LAUNCHAPPARGS value and reaches msiexec
  // as --x="1 2"; the program path, as the first argument, is left out.
  EXPECT_EQ(wait_for(out),
            "hook\n/i\n" + package.string() +
                "\n/passive\n/promptrestart\nAUTOLAUNCHAPP=True\nLAUNCHAPPARGS=--x=\"1 2\" kelbri://open\n");
  EXPECT_FALSE(fs::exists(tmp_ / "atexit"));
}

TEST_F(InstallProcessTest, FailureReturnsBeforeTheHook) {
  // An archive with no installer makes install() return its error before the hook, so the child
  // exits with 3 and no hook file exists.
  const int status = run_install({"/opt/kelbri/kelbri"}, make_zip(tmp_, {{"readme.txt", "r"}}));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3) << "install() returned its failure";
  EXPECT_FALSE(fs::exists(tmp_ / "hook"));
}

}  // namespace
