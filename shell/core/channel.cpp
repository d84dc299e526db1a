#include "shell/core/channel.hpp"

#include "shell/core/app.hpp"

namespace shell {

std::optional<Message> decode_message(std::string_view body) {
  if (body.size() > kMaxMessageBytes) return std::nullopt;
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

acl::CallOrigin classify_origin(std::string_view frame_url, const Url& service, const std::vector<std::string>& protocols) {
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

CommandChannel::CommandChannel(std::string invoke_key, std::vector<std::string> protocols)
    : key_(std::move(invoke_key)), protocols_(std::move(protocols)) {}

bool CommandChannel::current(const std::string& webview, std::uint64_t page) const {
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
    if (in_flight_[raw.webview] >= kMaxCallsInFlight) {
      raw.reply(Json::array({false, "too many calls in flight"}).dump());
      return;
    }
    ++in_flight_[raw.webview];
  }

  auto reply = std::make_shared<std::function<void(std::string)>>(std::move(raw.reply));
  std::weak_ptr<AppState> weak = app.shared();
  auto answer = std::make_shared<Answer>([this, weak, reply, webview = raw.webview, page = raw.page](bool ok, Json value) {
    auto state = weak.lock();
    if (!state) return;
    std::string text = Json::array({ok, std::move(value)}).dump(-1, ' ', false, Json::error_handler_t::replace);
    auto finish = [this, reply, webview, page, text = std::move(text)] {
      bool deliver;
      {
        std::lock_guard lock(mutex_);
        --in_flight_[webview];
        deliver = current(webview, page);
      }
      // An answer for a document that has gone is dropped.
      if (deliver) (*reply)(text);
    };
    if (state->backend->on_loop_thread())
      finish();
    else
      state->backend->post(std::move(finish));
  });

  const auto& grant = app.context().authority.grant;
  // A page makes its calls from a few frames: parse each frame address once.
  if (last_frame_url_ != raw.frame_url) {
    last_origin_ = classify_origin(raw.frame_url, app.context().config.build.frontend, protocols_);
    last_frame_url_ = raw.frame_url;
  }
  const acl::CallOrigin origin = last_origin_;
  Invoke call(app.shared(), message->cmd, std::move(message->args), raw.window, raw.webview, origin.local, origin.url,
              answer);
  const std::string& name = call.command;
  auto granted = [&] { return !grant.resolve(name, raw.window, raw.webview, origin).empty(); };

  if (name.starts_with("plugin:")) {
    if (name != kChannelFetchCommand && !granted()) return call.reject("Command " + name + " not allowed by ACL");
    std::string_view rest = std::string_view(name).substr(7);
    auto bar = rest.find('|');
    bool handled = false;
    if (bar != std::string_view::npos) {
      std::string_view plugin = rest.substr(0, bar);
      for (auto& p : app.shared()->plugins)
        if (p->name() == plugin) {
          handled = p->handle(call, rest.substr(bar + 1));
          break;
        }
    }
    if (!handled) call.reject("Command " + name + " not found");
    return;
  }

  bool admitted = (origin.local && !grant.app_permissions) || granted();
  if (!admitted) return call.reject("Command " + name + " not allowed by ACL");
  const auto& dispatcher = app.shared()->dispatcher;
  if (!dispatcher || !dispatcher(call)) call.reject("Command " + name + " not found");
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
                                        ",\"handler\":" + std::to_string(l.handler) + ",\"payload\":" + event.payload + "}");
    }
  }
  for (auto& [label, text] : out) {
    app.post([state = app.shared(), webview = std::move(label), message = std::move(text)] {
      auto it = state->windows.find(webview);
      if (it != state->windows.end()) it->second->send_to_page(message);
    });
  }
}

}  // namespace shell
