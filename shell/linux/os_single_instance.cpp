// The running instance over the session bus.
//
// The lock is a well-known bus name, requested without queueing: the bus gives it to one
// connection at a time within the user's session and drops it by itself when its owner exits or
// dies, so no stale lock outlives a crash. The receiver is an object exported before the name is
// requested, so a holder can always be called; a caller waits for the method's reply, which
// comes once the message has been handled. The bus admits only its own user, where an abstract
// Unix socket name could be taken first by any local user.
#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "shell/core/os_instance.hpp"
#include "shell/linux/glib_util.hpp"

namespace shell::os {
namespace {

constexpr char kMethod[] = "CopyData";
constexpr int kAttempts = 3;
constexpr std::chrono::milliseconds kRetryPause{100};  // after a refusal, longer after each

struct BusNames {
  std::string bus_name;
  std::string path;
  std::string interface;
};

// `text` in elements of [A-Za-z0-9_] (and '-' if `hyphen`), none starting with a digit, joined
// with `dot`.
std::string bus_elements(std::string_view text, bool hyphen, char dot) {
  std::string out;
  bool element_start = true;
  for (char c : text) {
    if (c == '.') {
      out += dot;
      element_start = true;
      continue;
    }
    if (element_start && g_ascii_isdigit(c)) out += '_';
    out += g_ascii_isalnum(c) || c == '_' || (hyphen && c == '-') ? c : '_';
    element_start = false;
  }
  return out;
}

std::optional<BusNames> bus_names(const InstanceNames& names) {
  BusNames out{bus_elements(names.lock, true, '.'), "/" + bus_elements(names.receiver_class, false, '/'),
               bus_elements(names.receiver_title, false, '.')};
  if (!g_dbus_is_name(out.bus_name.c_str()) || !g_variant_is_object_path(out.path.c_str()) ||
      !g_dbus_is_interface_name(out.interface.c_str()))
    return std::nullopt;
  return out;
}

// The answer to one call; a call dropped unanswered fails at its sender.
class PendingReply {
 public:
  explicit PendingReply(GDBusMethodInvocation* invocation) : invocation_(invocation) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() { answer(false); }

  void answer(bool handled) {
    if (answered_.exchange(true)) return;
    if (handled)
      g_dbus_method_invocation_return_value(invocation_, nullptr);
    else
      g_dbus_method_invocation_return_error_literal(invocation_, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                                                    "the running instance is exiting");
  }

 private:
  GDBusMethodInvocation* invocation_;  // consumed by the answer
  std::atomic<bool> answered_{false};
};

// A private connection with the receiver exported; once it holds the name, the lock. Calls to
// the receiver are dispatched on a thread of its own.
class BusInstance final : public InstanceLock {
 public:
  explicit BusInstance(CopyDataHandler handler) : handler_(std::move(handler)), context_(g_main_context_new()) {}

  ~BusInstance() override {
    if (thread_.joinable()) {
      stop_ = true;
      g_main_context_wakeup(context_.get());
      thread_.join();
    }
    if (connection_) {
      if (registration_) g_dbus_connection_unregister_object(connection_.get(), registration_);
      g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);  // the bus drops the name
    }
  }

  // Connects and exports the receiver; false without a session bus.
  bool open(const BusNames& names) {
    names_ = names;
    const std::string xml = "<node><interface name='" + names.interface + "'><method name='" + kMethod +
                            "'><arg type='u' name='tag' direction='in'/>"
                            "<arg type='ay' name='data' direction='in'/></method></interface></node>";
    info_.reset(g_dbus_node_info_new_for_xml(xml.c_str(), nullptr));
    if (!info_) return false;
    g_autofree gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address) return false;
    constexpr auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    // The connection and the receiver belong to this object's context, not to the caller's.
    g_main_context_push_thread_default(context_.get());
    connection_.reset(g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, nullptr));
    if (connection_) {
      static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
      registration_ = g_dbus_connection_register_object(connection_.get(), names.path.c_str(), info_->interfaces[0],
                                                        &vtable, this, nullptr, nullptr);
    }
    g_main_context_pop_thread_default(context_.get());
    return connection_ && registration_;
  }

  enum class Request { Owned, Taken, Failed };

  Request request_name() {
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", names_.bus_name.c_str(), 0x4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!reply) return Request::Failed;
    guint32 code = 0;
    g_variant_get(reply, "(u)", &code);
    // 1: primary owner, 4: already the owner, 3: another connection owns it.
    if (code == 1 || code == 4) return Request::Owned;
    return code == 3 ? Request::Taken : Request::Failed;
  }

  enum class Send {
    Handled,
    TimedOut,
    Refused,  // the holder declined: it is exiting
    Gone,     // the holder left before it answered
    NotOurs,  // the holder has no receiver: another program
  };

  Send send(const CopyData& message, std::chrono::milliseconds timeout) {
    GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, message.bytes.data(), message.bytes.size(), 1);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        connection_.get(), names_.bus_name.c_str(), names_.path.c_str(), names_.interface.c_str(), kMethod,
        g_variant_new("(u@ay)", message.tag, data), G_VARIANT_TYPE_UNIT, G_DBUS_CALL_FLAGS_NO_AUTO_START,
        int(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 1, G_MAXINT)), nullptr, &error);
    if (reply) return Send::Handled;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return Send::TimedOut;
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED)) return Send::Refused;
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED))
      return Send::NotOurs;
    return Send::Gone;  // no reply, no owner, or the name changed hands
  }

  // From here on this process is the running instance.
  void start() {
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_.get());
      while (!stop_) g_main_context_iteration(context_.get(), TRUE);
      g_main_context_pop_thread_default(context_.get());
    });
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<BusInstance*>(data);
    auto reply = std::make_shared<PendingReply>(invocation);
    // A start that stopped waiting (this process did not answer in time) has ended with an
    // error: its message is not acted on later.
    if (!self->on_bus(g_dbus_method_invocation_get_sender(invocation))) return;
    CopyData message;
    g_autoptr(GVariant) bytes = nullptr;
    g_variant_get(parameters, "(u@ay)", &message.tag, &bytes);
    gsize size = 0;
    const auto* first = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
    if (size > 0) message.bytes.assign(first, first + size);
    self->handler_(std::move(message), [reply](bool handled) { reply->answer(handled); });
  }

  // Whether `peer`, a unique name, is still connected; true when the bus cannot tell.
  bool on_bus(const gchar* peer) const {
    if (!peer) return true;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", peer), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    gboolean present = TRUE;
    if (reply) g_variant_get(reply, "(b)", &present);
    return present;
  }

  CopyDataHandler handler_;
  BusNames names_;
  // Released in reverse: the connection, the interface, the context.
  glib::Held<GMainContext, g_main_context_unref> context_;
  glib::Held<GDBusNodeInfo, g_dbus_node_info_unref> info_;
  glib::Owned<GDBusConnection> connection_;
  guint registration_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

std::string duration_text(std::chrono::milliseconds timeout) {
  if (timeout.count() % 1000 == 0) return std::to_string(timeout.count() / 1000) + " s";
  return std::to_string(timeout.count()) + " ms";
}

}  // namespace

InstanceClaim claim_instance(const InstanceNames& names, const CopyData& message, CopyDataHandler handler,
                             std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  auto bus = bus_names(names);
  if (!bus) return {};
  auto instance = std::make_unique<BusInstance>(std::move(handler));
  // Without a session bus there is no way to tell whether another instance runs.
  if (!instance->open(*bus)) return {};
  const auto failed = [](std::string reason) {
    return InstanceClaim{InstanceClaim::Outcome::Failed, nullptr, std::move(reason)};
  };
  const std::string not_answered = "the running instance did not answer within " + duration_text(timeout);
  // A holder that left before or during the call frees the name: ask again. One that refuses is
  // exiting and frees it soon. Holders that keep the name without taking the message are given
  // up on after a few tries.
  std::string reason;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    switch (instance->request_name()) {
      case BusInstance::Request::Owned:
        instance->start();
        return {InstanceClaim::Outcome::Running, std::move(instance), {}};
      case BusInstance::Request::Failed: return {};
      case BusInstance::Request::Taken: break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return failed(not_answered);
    switch (instance->send(message, left)) {
      case BusInstance::Send::Handled: return {InstanceClaim::Outcome::HandedOff, nullptr, {}};
      case BusInstance::Send::TimedOut: return failed(not_answered);
      case BusInstance::Send::Refused:
        reason = "the running instance refused the hand-off " + std::to_string(attempt) + " times";
        if (attempt < kAttempts)
          std::this_thread::sleep_until(std::min(Clock::now() + kRetryPause * attempt, deadline));
        break;
      case BusInstance::Send::Gone: reason = "the running instance kept leaving without an answer"; break;
      case BusInstance::Send::NotOurs:
        reason = "the instance name " + bus->bus_name + " is held by a program that takes no hand-off";
        break;
    }
  }
  return failed(reason);
}

}  // namespace shell::os
