// The instance lock and the hand-off between starts, with real second processes under Wine.
// Without arguments this is the running instance; "send TAG TIMEOUT_MS ARGS..." is a later
// start that hands its directory and arguments over and exits with its outcome.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <future>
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
constexpr std::uint32_t kRefused = 7;  // answered "not handled"
constexpr std::uint32_t kDropped = 8;  // the answer is dropped unanswered
constexpr std::uint32_t kHeld = 9;     // answered only after the sender has gone

int exit_code(Outcome outcome) { return 10 + int(outcome); }

std::wstring self_path() {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), DWORD(path.size())));
  return path;
}

// A later start: the directory, "|", the arguments joined with "|", a NUL. A failed start
// leaves its reason in reason.txt in its directory.
int second_start(int argc, wchar_t** argv) {
  std::wstring cwd(MAX_PATH, L'\0');
  cwd.resize(GetCurrentDirectoryW(DWORD(cwd.size()), cwd.data()));
  std::string text = narrow(cwd);
  for (int i = 0; i < argc; ++i) text += "|" + narrow(argv[i]);
  CopyData message{std::uint32_t(std::stoul(argv[2])), {text.begin(), text.end()}};
  message.bytes.push_back(0);
  auto claim = shell::os::claim_instance(
      kNames, message, [](CopyData, CopyDataReply reply) { reply(true); },
      std::chrono::milliseconds(std::stoul(argv[3])));
  if (claim.outcome == Outcome::Failed) {
    HANDLE file = CreateFileW(L"reason.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    if (file != INVALID_HANDLE_VALUE) {
      WriteFile(file, claim.reason.data(), DWORD(claim.reason.size()), &written, nullptr);
      CloseHandle(file);
    }
  }
  return exit_code(claim.outcome);
}

// Starts this program with `args` in `cwd`; its process, or none.
HANDLE start_second(const std::wstring& args, const std::wstring& cwd) {
  std::wstring command = L"\"" + self_path() + L"\" " + args;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, cwd.c_str(), &startup, &process))
    return nullptr;
  CloseHandle(process.hThread);
  return process.hProcess;
}

// The exit code of `process`, or -1.
int finish_second(HANDLE process) {
  if (!process) return -1;
  DWORD code = DWORD(-1);
  if (WaitForSingleObject(process, 60000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process, &code);
  } else {
    TerminateProcess(process, 1);
  }
  CloseHandle(process);
  return int(code);
}

int run_second(const std::wstring& args, const std::wstring& cwd) { return finish_second(start_second(args, cwd)); }

// What a failed start in `cwd` gave as its reason; removed once read.
std::string take_reason(const std::wstring& cwd) {
  const std::wstring path = cwd + L"\\reason.txt";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string text(GetFileSize(file, nullptr), '\0');
  DWORD read = 0;
  ReadFile(file, text.data(), DWORD(text.size()), &read, nullptr);
  CloseHandle(file);
  DeleteFileW(path.c_str());
  text.resize(read);
  return text;
}

// A hand-off window made by hand, as a running instance makes it after its mutex; it takes
// every message.
class LateWindow {
 public:
  LateWindow() {
    std::promise<void> made;
    auto ready = made.get_future();
    thread_ = std::thread([this, &made] {
      WNDCLASSEXW window_class{};
      window_class.cbSize = sizeof window_class;
      window_class.lpfnWndProc = procedure;
      window_class.hInstance = GetModuleHandleW(nullptr);
      window_class.lpszClassName = L"com.kelbri.app-sic";
      RegisterClassExW(&window_class);
      HWND window = CreateWindowExW(0, window_class.lpszClassName, L"com.kelbri.app-siw", WS_POPUP, 0, 0, 0, 0, nullptr,
                                    nullptr, window_class.hInstance, nullptr);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
      thread_id_ = GetCurrentThreadId();
      made.set_value();
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (!message.hwnd && message.message == WM_APP) DestroyWindow(window);
        DispatchMessageW(&message);
      }
      UnregisterClassW(window_class.lpszClassName, window_class.hInstance);
    });
    ready.wait();
  }
  ~LateWindow() {
    PostThreadMessageW(thread_id_, WM_APP, 0, 0);
    thread_.join();
  }
  std::vector<std::uint32_t> tags() {
    std::lock_guard lock(mutex_);
    return tags_;
  }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_DESTROY) {
      PostQuitMessage(0);
      return 0;
    }
    if (message != WM_COPYDATA) return DefWindowProcW(window, message, wparam, lparam);
    auto* self = reinterpret_cast<LateWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return 0;
    std::lock_guard lock(self->mutex_);
    self->tags_.push_back(std::uint32_t(reinterpret_cast<const COPYDATASTRUCT*>(lparam)->dwData));
    return 1;
  }

  std::thread thread_;
  DWORD thread_id_ = 0;
  std::mutex mutex_;
  std::vector<std::uint32_t> tags_;
};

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
        case kRefused: return reply(false);
        case kDropped: return;
        case kHeld: held.push_back(std::move(reply)); return;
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

  // Not handed off, and never a second instance: the start ends with the reason.
  const struct {
    const wchar_t* args;
    std::uint32_t tag;
    std::size_t messages;  // that reached the running instance
    const char* reason;
  } refusals[] = {
      {L"send 7 20000", kRefused, 3, "the running instance refused the hand-off 3 times"},
      {L"send 8 20000", kDropped, 3, "the running instance refused the hand-off 3 times"},
      {L"send 9 300", kHeld, 1, "the running instance did not answer within 300 ms"},
  };
  for (const auto& r : refusals) {
    code = run_second(r.args, folder);
    got = inbox.take();
    const std::string reason = take_reason(folder);
    check(code == exit_code(Outcome::Failed) && got.size() == r.messages && got[0].tag == r.tag && reason == r.reason,
          "a second start fails with \"" + std::string(r.reason) + "\" (exit " + std::to_string(code) + ", " +
              std::to_string(got.size()) + " messages, \"" + reason + "\")");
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

  // The mutex held by a start that has no window yet: the later start looks again for the
  // time it waits, then ends with the reason.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, L"com.kelbri.app-sim");
  code = run_second(L"send 1542 300", folder);
  std::string reason = take_reason(folder);
  check(code == exit_code(Outcome::Failed) && reason == "the running instance has no hand-off window after 300 ms",
        "a mutex without a window: the second start fails after its wait (exit " + std::to_string(code) + ", \"" +
            reason + "\")");
  // A window that comes while it waits takes the start.
  HANDLE late = start_second(L"send 1542 20000 late", folder);
  {
    LateWindow window;
    code = finish_second(late);
    check(code == exit_code(Outcome::HandedOff) && window.tags() == std::vector<std::uint32_t>{kHandOff},
          "a window made after the mutex takes the waiting start (exit " + std::to_string(code) + ")");
  }
  CloseHandle(mutex);

  RemoveDirectoryW(folder.c_str());
  return wintest::failures();
}
