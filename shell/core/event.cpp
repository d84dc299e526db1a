/*
 * Validates event names and delivers each event first to the matching native listeners and then to
 * the single sink, all on the emitting thread. emit puts every event in a per-thread queue, and
 * only the outermost emit on a thread drains it, so an emit from inside a listener is delivered
 * after the current event, in order. Listeners are held by shared pointer, so a snapshot taken
 * under the lock stays callable even after unlisten.
 */
#include "shell/core/event.hpp"

#include <deque>
#include <memory>
#include <vector>

namespace shell {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Status check_event_name(std::string_view name) {
  if (is_valid_event_name(name)) return {};
  return fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
}

Result<ListenerId> EventBus::listen(std::string name, EventListener listener) {
  // The name is checked before an id is taken, so a refused name uses up no id.
  if (auto s = check_event_name(name); !s) return s.error();
  ListenerId id = next_id_++;
  std::lock_guard lock(mutex_);
  listeners_.emplace(id, std::pair{std::move(name), std::make_shared<EventListener>(std::move(listener))});
  return id;
}

void EventBus::unlisten(ListenerId id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void EventBus::clear_listeners() {
  // The listeners are destroyed when `gone` leaves scope after the lock is released, so their
  // destructors run without the mutex held.
  decltype(listeners_) gone;
  {
    std::lock_guard lock(mutex_);
    gone.swap(listeners_);
  }
}

void EventBus::set_sink(EventListener sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

Status EventBus::emit(std::string name, std::string payload, std::optional<std::string> target) {
  if (auto s = check_event_name(name); !s) return s;
  // Per thread: events emitted while this thread delivers wait in its queue.
  thread_local std::deque<Event> pending;
  thread_local bool delivering = false;
  pending.push_back({std::move(name), std::move(payload), std::move(target)});
  if (delivering) return {};
  delivering = true;
  while (!pending.empty()) {
    Event event = std::move(pending.front());
    pending.pop_front();
    try {
      deliver(event);
    } catch (...) {
      pending.clear();
      delivering = false;
      throw;
    }
  }
  delivering = false;
  return {};
}

void EventBus::deliver(const Event& event) {
  std::vector<std::shared_ptr<EventListener>> targets;
  EventListener sink;
  {
    std::lock_guard lock(mutex_);
    // Native listeners hear events meant for everyone, not those aimed at one web view.
    if (!event.target)
      for (auto& [id, entry] : listeners_)
        if (entry.first == event.name) targets.push_back(entry.second);
    sink = sink_;
  }
  // Listeners run without the lock held, so they may listen, unlisten and emit.
  for (auto& listener : targets) (*listener)(event);
  if (sink) sink(event);
}

}  // namespace shell
