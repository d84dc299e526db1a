#pragma once
// Application events: named, with a JSON text payload, delivered to native listeners on the
// emitting thread. An emit made from inside a listener is queued until that listener returns.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/result.hpp"

namespace shell {

// Letters, digits, '-', '/', ':' and '_' only; not empty.
bool is_valid_event_name(std::string_view name);
Status check_event_name(std::string_view name);

struct Event {
  std::string name;
  std::string payload;                // JSON text
  std::optional<std::string> target;  // one web view's label; none: every page
};

using EventListener = std::function<void(const Event&)>;
using ListenerId = std::uint64_t;

class EventBus {
 public:
  Result<ListenerId> listen(std::string name, EventListener listener);
  void unlisten(ListenerId id);
  // Drops every native listener; the sink stays.
  void clear_listeners();
  // Delivers to every native listener of the name, then hands the event to `sink` (the pages).
  Status emit(std::string name, std::string payload, std::optional<std::string> target = {});
  void set_sink(EventListener sink);

 private:
  void deliver(const Event& event);

  std::mutex mutex_;
  std::map<ListenerId, std::pair<std::string, std::shared_ptr<EventListener>>> listeners_;
  EventListener sink_;
  std::atomic<ListenerId> next_id_{1};
};

}  // namespace shell
