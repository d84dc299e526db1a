#include "shell/core/channel.hpp"

#include "shell/core/app_state.hpp"
#include "shell/core/utf8.hpp"

namespace shell {

namespace {

std::optional<Message> decode_parsed(std::string_view body) {
  Json j = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  auto cmd = j.find("cmd");
  auto key = j.find("key");
  if (cmd == j.end() || !cmd->is_string() || key == j.end() || !key->is_string()) return std::nullopt;
  Message m{cmd->get<std::string>(), key->get<std::string>(), Json::object()};
  if (auto args = j.find("args"); args != j.end()) {
    if (!args->is_object()) return std::nullopt;
    m.args = std::move(*args);
  }
  return m;
}

// Takes `"text"` off the front of `in` when the text is printable ASCII without escapes: such a
// JSON string means its own bytes.
std::optional<std::string_view> plain_string(std::string_view& in) {
  if (!in.starts_with('"')) return std::nullopt;
  for (std::size_t i = 1; i < in.size(); ++i) {
    char c = in[i];
    if (c == '"') {
      std::string_view text = in.substr(1, i - 1);
      in.remove_prefix(i + 1);
      return text;
    }
    if (c < 0x20 || c > 0x7e || c == '\\') return std::nullopt;
  }
  return std::nullopt;
}

bool take(std::string_view& in, std::string_view prefix) {
  if (!in.starts_with(prefix)) return false;
  in.remove_prefix(prefix.size());
  return true;
}

// The page script's own layout, {"cmd":"..","key":"..","args":{..}}, read without parsing the
// envelope; only the arguments go through the JSON parser. When the arguments are one JSON
// value, the body is exactly that object with these three members, so the result is the one a
// full parse gives.
std::optional<std::optional<Message>> decode_page_layout(std::string_view in) {
  // The parser takes a NUL for the end of its input: such a body is the full parse's to judge.
  if (!take(in, R"({"cmd":)") || in.find('\0') != std::string_view::npos) return std::nullopt;
  auto cmd = plain_string(in);
  if (!cmd || !take(in, R"(,"key":)")) return std::nullopt;
  auto key = plain_string(in);
  if (!key || !take(in, R"(,"args":)") || !in.ends_with('}')) return std::nullopt;
  in.remove_suffix(1);
  Json args = in == "{}" ? Json::object() : Json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded()) return std::nullopt;
  if (!args.is_object()) return std::optional<Message>{};
  return Message{std::string(*cmd), std::string(*key), std::move(args)};
}

}  // namespace

PageAnswer page_answer(bool ok, Json value) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    // A string goes as its own text where the engine's message can carry it (no NUL, well-formed
    // UTF-8): the page then parses nothing.
    if (text.find('\0') == std::string::npos && is_utf8({bytes, text.size()})) return {ok, true, std::move(text)};
  }
  return {ok, false, value.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

std::optional<Message> decode_message(std::string_view body) {
  if (body.size() > kMaxMessageBytes) return std::nullopt;
  if (auto decoded = decode_page_layout(body)) return std::move(*decoded);
  return decode_parsed(body);
}

acl::CallOrigin classify_origin(std::string_view frame_url, const Url& service,
                                const std::vector<std::string>& protocols) {
  acl::CallOrigin remote{false, std::string(frame_url)};
  auto parsed = Url::parse(frame_url);
  if (!parsed) return remote;
  const Url& u = *parsed;
  // The shell's internal pages: its scheme follows the calling address.
  const std::string internal_scheme = u.scheme == "https" ? "https" : "http";
  if (u.scheme == internal_scheme && u.host == kInternalHost) return {true, u.text};
  if (u.scheme == service.scheme && u.host == service.host && u.effective_port() == service.effective_port())
    return {true, u.text};
  for (const auto& name : protocols)
    if (u.scheme == internal_scheme && u.host == name + ".localhost") return {true, u.text};
  return remote;
}

bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

const Command* find_command(const App& app, std::string_view name) {
  if (!name.starts_with("plugin:")) return AppAccess::state(app)->commands.find(name);
  auto named = plugin_command(name);
  if (!named) return nullptr;
  for (const auto& plugin : AppAccess::state(app)->plugins)
    if (plugin->name() == named->plugin) return plugin->commands().find(named->command);
  return nullptr;
}

CommandChannel::CommandChannel(std::string invoke_key, std::vector<std::string> protocols)
    : key_(std::move(invoke_key)), protocols_(std::move(protocols)) {}

bool CommandChannel::current(std::string_view webview, std::uint64_t page) const {
  auto it = pages_.find(webview);
  return it != pages_.end() && it->second == page;
}

void CommandChannel::page_changed(const std::string& webview, std::uint64_t page) {
  std::lock_guard lock(mutex_);
  pages_[webview] = page;
  auto& list = listeners_[webview];
  std::erase_if(list, [&](const PageListener& l) { return l.page != page; });
}

void CommandChannel::receive(const App& app, RawCall raw) {
  auto message = decode_message(raw.body);
  // Without this run's key a call is dropped unanswered.
  if (!message || !same_key(message->key, key_)) return;

  {
    std::lock_guard lock(mutex_);
    if (!current(raw.webview, raw.page)) return;
    auto count = in_flight_.find(raw.webview);
    if (count == in_flight_.end()) count = in_flight_.emplace(std::string(raw.webview), 0).first;
    if (count->second >= kMaxCallsInFlight) {
      raw.reply({false, true, "too many calls in flight"});
      return;
    }
    ++count->second;
  }

  std::weak_ptr<AppState> weak = AppAccess::state(app);
  // An answer is delivered once, so the reply moves on with it, to be let go on the loop thread.
  auto answer = std::make_shared<Answer>(
      message->cmd, [this, weak, reply = std::move(raw.reply), webview = std::string(raw.webview), page = raw.page](
                        bool ok, Json value) mutable {
        auto state = weak.lock();
        if (!state) return;
        auto finish = [this, reply = std::move(reply), webview = std::move(webview), page,
                       settled = page_answer(ok, std::move(value))]() mutable {
          bool deliver;
          {
            std::lock_guard lock(mutex_);
            --in_flight_[webview];
            deliver = current(webview, page);
          }
          // An answer for a document that has gone is dropped.
          if (deliver) reply(std::move(settled));
        };
        if (state->backend->on_loop_thread())
          finish();
        else
          state->backend->post(std::move(finish));
      });
  Reply answer_reply(std::move(answer));

  const auto& grant = app.context().authority.grant;
  // A page makes its calls from a few frames: parse each frame address once.
  if (last_frame_url_ != raw.frame_url) {
    last_origin_ = classify_origin(raw.frame_url, app.context().config.build.frontend, protocols_);
    last_frame_url_ = raw.frame_url;
  }
  const acl::CallOrigin& origin = last_origin_;
  Invoke call(app, std::move(message->cmd), std::move(message->args), std::string(raw.window), std::string(raw.webview),
              origin.local, origin.url);
  const std::string& name = call.command;
  auto granted = [&] { return grant.admits(name, raw.window, raw.webview, origin); };

  if (name.starts_with("plugin:")) {
    if (name != kChannelFetchCommand && !granted())
      return answer_reply.reject("Command " + name + " not allowed by ACL");
  } else {
    bool admitted = (origin.local && !grant.app_permissions) || granted();
    if (!admitted) return answer_reply.reject("Command " + name + " not allowed by ACL");
  }
  const Command* command = find_command(app, name);
  if (!command) return answer_reply.reject("Command " + name + " not found");
  run_command(*command, std::move(call), std::move(answer_reply));
}

Result<std::uint64_t> CommandChannel::listen(const std::string& webview, std::string event, std::uint64_t handler) {
  if (auto s = check_event_name(event); !s) return s.error();
  std::lock_guard lock(mutex_);
  std::uint64_t id = next_listener_++;
  listeners_[webview].push_back({id, pages_[webview], std::move(event), handler});
  return id;
}

void CommandChannel::unlisten(const std::string& webview, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_[webview], [&](const PageListener& l) { return l.id == id; });
}

void CommandChannel::deliver(const App& app, const Event& event) {
  const auto& only = event.target;
  std::vector<std::pair<std::string, std::string>> out;  // webview, message
  {
    std::lock_guard lock(mutex_);
    for (const auto& [webview, list] : listeners_) {
      if (only && webview != *only) continue;
      for (const auto& l : list)
        if (l.event == event.name)
          out.emplace_back(webview, "{\"event\":" + Json(event.name).dump() + ",\"id\":" + std::to_string(l.id) +
                                        ",\"handler\":" + std::to_string(l.handler) + ",\"payload\":" + event.payload +
                                        "}");
    }
  }
  for (auto& [label, text] : out) {
    app.post([state = AppAccess::state(app), webview = std::move(label), message = std::move(text)] {
      auto it = state->windows.find(webview);
      if (it != state->windows.end()) it->second->send_to_page(message);
    });
  }
}

}  // namespace shell
