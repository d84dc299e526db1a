#pragma once
// Managed state: at most one value per type, found by its type, alive for the whole run.
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "shell/core/panic.hpp"

namespace shell {

template <class T>
std::string type_name() {
  int status = 0;
  char* demangled = abi::__cxa_demangle(typeid(T).name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : typeid(T).name();
  std::free(demangled);
  return name;
}

class StateStore {
 public:
  // Constructs the value in place from `args`.
  template <class T, class... Args>
  void manage(Args&&... args) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = values_.try_emplace(typeid(T));
    if (!inserted) panic("state for type '" + type_name<T>() + "' is already being managed");
    it->second = std::make_shared<T>(std::forward<Args>(args)...);
  }

  // The managed value of type T, or null when none is managed.
  template <class T>
  T* try_get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(typeid(T));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace shell
