#pragma once
// Managed state: one value per type for the life of the process. A second
// manage of a type already present keeps the first value.
#include <any>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace kestrova::shell {

class StateRegistry {
 public:
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  template <typename T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::any> values_;
};

}  // namespace kestrova::shell
