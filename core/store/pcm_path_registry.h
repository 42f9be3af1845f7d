#pragma once
// The entry files that streamed readers hold open, with their reader
// counts: pruning passes over them. Shared by the store and its readers
// (which may outlive it).

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace mirelon::core {

class PcmPathRegistry {
 public:
  // The registry's lock, held for a scope: the counts read through it stay
  // true while it lives. Taken after the store's index lock, never before.
  class Locked {
   public:
    explicit Locked(PcmPathRegistry& registry) : registry_(registry), lock_(registry.mutex_) {}
    std::uint64_t readers(const std::filesystem::path& path) const;
    // One more reader of `path`. Throws std::bad_alloc when a new path
    // cannot be entered.
    void add_reader(const std::filesystem::path& path);

   private:
    PcmPathRegistry& registry_;
    std::lock_guard<std::mutex> lock_;
  };

  // Any thread; takes the registry lock. One reader of `path` closes; the
  // path goes when its count reaches 0. An absent path changes nothing.
  void release(const std::filesystem::path& path) noexcept;

  // Any thread; takes the registry lock.
  std::uint64_t readers(const std::filesystem::path& path);

 private:
  std::mutex mutex_;
  std::map<std::string, std::uint64_t, std::less<>> readers_;
};

}  // namespace mirelon::core
