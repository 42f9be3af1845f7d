#pragma once
// A move-only `void()` function object. Tasks own what they work on (a
// command's request with its one-shot reply), which std::function, needing
// copies, cannot hold.

#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

namespace mirelon::shell {

class UniqueTask {
 public:
  UniqueTask() noexcept = default;

  template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, UniqueTask> && std::invocable<std::decay_t<F>&>)
  UniqueTask(F&& f)  // NOLINT: implicit like std::function
      : impl_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(f))) {}

  UniqueTask(UniqueTask&&) noexcept = default;
  UniqueTask& operator=(UniqueTask&&) noexcept = default;

  explicit operator bool() const noexcept { return impl_ != nullptr; }
  void operator()() { impl_->call(); }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual void call() = 0;
  };
  template <class F>
  struct Model final : Concept {
    template <class G>
    explicit Model(G&& g) : f(std::forward<G>(g)) {}
    void call() override { f(); }
    F f;
  };

  std::unique_ptr<Concept> impl_;
};

}  // namespace mirelon::shell
