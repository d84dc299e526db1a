// The instance lock and the hand-off between starts, with real second processes under Wine.
// Without arguments this is the running instance; "send TAG TIMEOUT_MS ARGS..." is a later
// start that hands its directory and arguments over and exits with its outcome.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/core/os_instance.hpp"
#include "shell/windows/text.hpp"
#include "tests/windows/check.hpp"

using shell::os::CopyData;
using shell::os::CopyDataReply;
using Outcome = shell::os::InstanceClaim::Outcome;
using shell::win::narrow;
using wintest::check;

namespace {

const shell::os::InstanceNames kNames{"com.kelbri.app-sim", "com.kelbri.app-sic", "com.kelbri.app-siw"};

// Tags with which the running instance answers in other ways.
constexpr std::uint32_t kHandOff = 1542;
constexpr std::uint32_t kRefused = 7;   // answered "not handled"
constexpr std::uint32_t kDropped = 8;   // the answer is dropped unanswered
constexpr std::uint32_t kHeld = 9;      // answered only after the sender has gone

int exit_code(Outcome outcome) { return 10 + int(outcome); }

std::wstring self_path() {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), DWORD(path.size())));
  return path;
}

// A later start: the directory, "|", the arguments joined with "|", a NUL.
int second_start(int argc, wchar_t** argv) {
  std::wstring cwd(MAX_PATH, L'\0');
  cwd.resize(GetCurrentDirectoryW(DWORD(cwd.size()), cwd.data()));
  std::string text = narrow(cwd);
  for (int i = 0; i < argc; ++i) text += "|" + narrow(argv[i]);
  CopyData message{std::uint32_t(std::stoul(argv[2])), {text.begin(), text.end()}};
  message.bytes.push_back(0);
  auto claim = shell::os::claim_instance(kNames, message, [](CopyData, CopyDataReply reply) { reply(true); },
                                         std::chrono::milliseconds(std::stoul(argv[3])));
  return exit_code(claim.outcome);
}

// Runs this program with `args` in `cwd`; its exit code, or -1.
int run_second(const std::wstring& args, const std::wstring& cwd) {
  std::wstring command = L"\"" + self_path() + L"\" " + args;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, cwd.c_str(), &startup, &process))
    return -1;
  DWORD code = DWORD(-1);
  if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &code);
  } else {
    TerminateProcess(process.hProcess, 1);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return int(code);
}

// What reached the running instance.
struct Inbox {
  std::mutex mutex;
  std::vector<CopyData> messages;
  std::vector<CopyDataReply> held;
  std::vector<std::thread> repliers;
  std::atomic<bool> answered{false};

  std::vector<CopyData> take() {
    std::lock_guard lock(mutex);
    return std::exchange(messages, {});
  }

  shell::os::CopyDataHandler handler() {
    return [this](CopyData message, CopyDataReply reply) {
      std::lock_guard lock(mutex);
      const auto tag = message.tag;
      messages.push_back(std::move(message));
      switch (tag) {
        case kRefused:
          return reply(false);
        case kDropped:
          return;
        case kHeld:
          held.push_back(std::move(reply));
          return;
        default:
          // Answered later from another thread, as the shell answers from its loop.
          answered = false;
          repliers.emplace_back([this, reply] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            answered = true;
            reply(true);
          });
      }
    };
  }

  ~Inbox() {
    for (auto& t : repliers) t.join();
  }
};

std::string bytes_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 4 && std::wstring(argv[1]) == L"send") return second_start(argc, argv);

  // A working folder with a blank and non-ASCII letters, as UTF-16 and as the UTF-8 expected.
  std::wstring temp(MAX_PATH, L'\0');
  temp.resize(GetTempPathW(DWORD(temp.size()), temp.data()));
  const std::wstring folder = temp + L"kelbri hand-off \u00e4\u20ac";
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::string folder_utf8 = narrow(temp) + "kelbri hand-off \xc3\xa4\xe2\x82\xac";
  const std::string self_utf8 = narrow(self_path());

  Inbox inbox;
  const CopyData unused{kHandOff, {0}};
  auto first = shell::os::claim_instance(kNames, unused, inbox.handler(), std::chrono::seconds(10));
  check(first.outcome == Outcome::Running && first.lock, "the first start is the running instance");

  // A hand-off: the bytes arrive as sent, and the sender waits until they have been answered.
  int code = run_second(L"send 1542 20000 \"a b\" x|y \u00fcn\u00ef \"\"", folder);
  check(code == exit_code(Outcome::HandedOff), "a second start hands off (exit " + std::to_string(code) + ")");
  check(inbox.answered, "the second start ended after the running instance had answered");
  auto got = inbox.take();
  const std::string expected =
      folder_utf8 + "|" + self_utf8 + "|send|1542|20000|a b|x|y|\xc3\xbcn\xc3\xaf|" + std::string(1, '\0');
  const bool exact = got.size() == 1 && got[0].tag == kHandOff && bytes_text(got[0].bytes) == expected;
  const std::string seen = got.size() == 1 ? bytes_text(got[0].bytes).c_str() : "";
  check(exact, "the running instance receives the directory and the arguments, UTF-8, NUL-terminated" +
                   (exact ? std::string() : " (got \"" + seen + "\")"));

  // Not handed off: a refusal, an answer dropped, no answer in time.
  const struct {
    const wchar_t* args;
    std::uint32_t tag;
    const char* what;
  } refusals[] = {
      {L"send 7 20000", kRefused, "an instance that refuses the message"},
      {L"send 8 20000", kDropped, "an instance that drops the answer"},
      {L"send 9 300", kHeld, "an instance that does not answer in time"},
  };
  for (const auto& r : refusals) {
    code = run_second(r.args, folder);
    got = inbox.take();
    check(code == exit_code(Outcome::Independent) && !got.empty() && got[0].tag == r.tag,
          std::string("a second start runs on alone after ") + r.what + " (exit " + std::to_string(code) + ")");
  }
  {
    std::lock_guard lock(inbox.mutex);
    for (auto& reply : inbox.held) reply(true);
    inbox.held.clear();
  }
  code = run_second(L"send 1542 20000 again", folder);
  got = inbox.take();
  check(code == exit_code(Outcome::HandedOff) && got.size() == 1, "the running instance still takes hand-offs");

  // Released: the next start is the running instance, and so is this process again.
  first.lock.reset();
  code = run_second(L"send 1542 20000", folder);
  check(code == exit_code(Outcome::Running), "after the release a new start runs (exit " + std::to_string(code) + ")");
  check(inbox.take().empty(), "nothing reached the released instance");
  auto again = shell::os::claim_instance(kNames, unused, inbox.handler(), std::chrono::seconds(10));
  check(again.outcome == Outcome::Running, "the same process can claim the instance again");
  code = run_second(L"send 1542 20000 third", folder);
  got = inbox.take();
  check(code == exit_code(Outcome::HandedOff) && got.size() == 1 &&
            bytes_text(got[0].bytes) == folder_utf8 + "|" + self_utf8 + "|send|1542|20000|third" + std::string(1, '\0'),
        "a hand-off reaches the instance claimed again");
  again.lock.reset();

  // The mutex held by a start that has no window yet: the later start runs on alone.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, L"com.kelbri.app-sim");
  code = run_second(L"send 1542 20000", folder);
  check(code == exit_code(Outcome::Independent), "a mutex without a window: the second start runs on alone");
  CloseHandle(mutex);

  RemoveDirectoryW(folder.c_str());
  return wintest::failures();
}
