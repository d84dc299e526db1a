#pragma once
// The command channel: the only way from a page to native code. It checks the run's invoke key,
// classifies the calling frame's origin, admits the call against the command grant, hands it to
// a command of a plugin's or the program's table, and routes every answer back to the page that asked.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/acl.hpp"
#include "shell/core/backend.hpp"
#include "shell/core/command.hpp"
#include "shell/core/event.hpp"
#include "shell/core/json.hpp"
#include "shell/core/url.hpp"

namespace shell {

class App;

// The host of the shell's own internal pages.
inline constexpr std::string_view kInternalHost = "kelbri.localhost";
// The shell's internal message-channel command, admitted without a grant entry.
inline constexpr std::string_view kChannelFetchCommand = "plugin:channel|fetch";
inline constexpr std::size_t kMaxMessageBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxCallsInFlight = 1024;

struct Message {
  std::string cmd;
  std::string key;
  Json args;
};

// Reads a page message: a JSON object with "cmd" and "key" strings and an optional "args"
// object. Null for anything else.
std::optional<Message> decode_message(std::string_view body);

// The answer to a call as the page script takes it.
PageAnswer page_answer(bool ok, Json value);

// Origin of a call from the calling frame's address: local for the shell's internal host, the
// service's scheme, host and port, or "<protocol>.localhost" of a registered URI-scheme protocol.
acl::CallOrigin classify_origin(std::string_view frame_url, const Url& service,
                                const std::vector<std::string>& protocols = {});

// The command a call names: a plugin's for "plugin:<name>|<command>", else the program's own;
// null when there is none.
const Command* find_command(const App& app, std::string_view name);

// Constant-time comparison for the invoke key.
bool same_key(std::string_view a, std::string_view b);

class CommandChannel {
 public:
  CommandChannel(std::string invoke_key, std::vector<std::string> protocols = {});

  const std::string& invoke_key() const { return key_; }

  // Loop thread: a call from a web view.
  void receive(const App& app, RawCall call);
  // Loop thread: a new document in `webview`; its older calls and listeners are gone.
  void page_changed(const std::string& webview, std::uint64_t page);

  // Page listeners registered through the event plugin, for the web view's current document.
  Result<std::uint64_t> listen(const std::string& webview, std::string event, std::uint64_t handler);
  void unlisten(const std::string& webview, std::uint64_t id);
  // Any thread: the event to the page listeners of its name (of its target web view only, when it has one).
  void deliver(const App& app, const Event& event);

 private:
  struct PageListener {
    std::uint64_t id;
    std::uint64_t page;
    std::string event;
    std::uint64_t handler;
  };

  bool current(std::string_view webview, std::uint64_t page) const;

  std::string key_;
  std::vector<std::string> protocols_;
  // Loop thread only: the origin of the last calling frame address.
  std::optional<std::string> last_frame_url_;
  acl::CallOrigin last_origin_{false, {}};
  mutable std::mutex mutex_;
  std::map<std::string, std::uint64_t, std::less<>> pages_;
  std::map<std::string, std::size_t, std::less<>> in_flight_;
  std::map<std::string, std::vector<PageListener>, std::less<>> listeners_;
  std::uint64_t next_listener_ = 1;
};

}  // namespace shell
