#pragma once
// Native objects that a page refers to by a number (its resource id), until it closes them.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>
#include <utility>

namespace shell {

class ResourceTable {
 public:
  template <class T>
  std::uint32_t add(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    std::uint32_t rid = next_++;
    entries_.emplace(rid, Entry{typeid(T), std::move(value)});
    return rid;
  }

  // The object of type T under `rid`, or null when there is none of that type.
  template <class T>
  std::shared_ptr<T> get(std::uint32_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(rid);
    if (it == entries_.end() || it->second.type != typeid(T)) return nullptr;
    return std::static_pointer_cast<T>(it->second.value);
  }

  bool close(std::uint32_t rid) {
    std::lock_guard lock(mutex_);
    return entries_.erase(rid) > 0;
  }

 private:
  struct Entry {
    std::type_index type;
    std::shared_ptr<void> value;
  };
  mutable std::mutex mutex_;
  std::map<std::uint32_t, Entry> entries_;
  std::uint32_t next_ = 1;
};

}  // namespace shell
