#pragma once
// Managed state: the application's long-lived objects (AudioEngine,
// UploadRegistry, MidiState, KeepAwakeState), registered once at setup and
// looked up by type on every command call. A lookup answers a shared
// reference: a synchronous command borrows it for the call, an asynchronous
// one keeps it while its blocking work runs.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace mirelon::shell {

class StateRegistry {
 public:
  // Main thread, during setup; never blocks for long. Registers `state` as
  // the state of type T. False, and the first registration stays, when a
  // state of that type is already registered or `state` is null.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    if (state == nullptr) return false;
    return manage_erased(std::type_index(typeid(T)), std::move(state));
  }

  // Any thread; never blocks for long. The registered state of type T, or
  // null when none was registered.
  template <class T>
  std::shared_ptr<T> get() const {
    return std::static_pointer_cast<T>(get_erased(std::type_index(typeid(T))));
  }

 private:
  bool manage_erased(std::type_index type, std::shared_ptr<void> state);
  std::shared_ptr<void> get_erased(std::type_index type) const;

  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace mirelon::shell
