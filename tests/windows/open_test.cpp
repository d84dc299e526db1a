// Starting a program through the Windows shell: its parameters arrive as given.
// The argument is the path of record_args.exe, which is copied into a folder with a blank and
// non-ASCII letters in its name.
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "shell/core/os.hpp"
#include "shell/windows/text.hpp"
#include "tests/windows/check.hpp"

using wintest::check;

namespace {

// The file's content once it exists; empty after about 30 s without it.
std::string wait_for(const std::wstring& path) {
  // Tries 1500 times with 20 ms pauses, so about 30 s in all before giving up with an empty
  // string.
  for (int i = 0; i < 1500; ++i) {
    // record_args writes record.tmp and then renames it to record.txt, so once this open succeeds
    // the whole content is there.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      std::string text(GetFileSize(file, nullptr), '\0');
      DWORD read = 0;
      ReadFile(file, text.data(), DWORD(text.size()), &read, nullptr);
      CloseHandle(file);
      text.resize(read);
      return text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

// Splits on '\n', keeping only text that a newline ends; record_args ends every line with one, and
// empty text gives no lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Exit code 2 means the test could not run; failures() only ever returns 0 or 1.
  if (argc != 2) return 2;
  std::wstring temp(MAX_PATH, L'\0');
  temp.resize(GetTempPathW(DWORD(temp.size()), temp.data()));
  const std::wstring folder = temp + L"kelbri installer \u00e4";
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring program = folder + L"\\record_args.exe";
  const std::wstring record = folder + L"\\record.txt";
  if (!CopyFileW(argv[1], program.c_str(), FALSE)) return 2;

  const struct {
    std::string parameters;
    std::vector<std::string> args;
  } cases[] = {
      {"/P /R /UPDATE /ARGS", {"/P", "/R", "/UPDATE", "/ARGS"}},
      {"/S /R /UPDATE /ARGS --name=\xc3\xa4\xe2\x82\xac \"two words\"",
       {"/S", "/R", "/UPDATE", "/ARGS", "--name=\xc3\xa4\xe2\x82\xac", "two words"}},
      {"/i \"C:\\a b\\k.msi\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"",
       {"/i", "C:\\a b\\k.msi", "/passive", "/promptrestart", "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS="}},
  };
  for (const auto& c : cases) {
    // Without this, wait_for could read the record left by the previous case.
    DeleteFileW(record.c_str());
    auto started = shell::os::open_with_parameters(program, c.parameters);
    check(started.ok(), "started with " + c.parameters);
    const auto got = lines(wait_for(record));
    // The leading blank makes the parameters follow the program part as a separate run: for "/P /R
    // /UPDATE /ARGS" the first line must end in " /P /R /UPDATE /ARGS" and be longer than that.
    const std::string tail = " " + c.parameters;
    check(!got.empty() && got[0].size() > tail.size() && got[0].ends_with(tail),
          "the command line ends with the parameters unchanged: " + (got.empty() ? std::string() : got[0]));
    // got[0] is the raw command line, so one line more than the arguments is expected; in the
    // third case LAUNCHAPPARGS="" must arrive as LAUNCHAPPARGS=.
    check(got.size() == c.args.size() + 1 && std::vector<std::string>(got.begin() + 1, got.end()) == c.args,
          "the program's arguments");
  }

  // missing.exe is never created in the folder, so this start must fail.
  auto missing = shell::os::open_with_parameters(folder + L"\\missing.exe", "/P");
  check(!missing.ok(), "a missing program is reported: " + (missing.ok() ? std::string() : missing.error().message));

  // Both files go first, because RemoveDirectoryW only removes an empty folder.
  DeleteFileW(record.c_str());
  DeleteFileW(program.c_str());
  RemoveDirectoryW(folder.c_str());
  return wintest::failures();
}
