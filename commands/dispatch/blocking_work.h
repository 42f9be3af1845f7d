#pragma once
// The blocking part of an asynchronous command: a one-shot function object
// that owns everything it uses (a reference to its state, the decoded
// arguments) and answers the call's value or error. It runs on a blocking
// worker of the run time; an exception escaping it (std::bad_alloc
// included) is a failed join, which the frame answers with the command's
// "... task failed: " prefix.

#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

#include "shell/api/answer.h"

namespace mirelon::commands {

class BlockingWork {
 public:
  BlockingWork() noexcept = default;

  template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, BlockingWork> &&
             std::is_invocable_r_v<shell::Answer, std::decay_t<F>&>)
  BlockingWork(F&& f)  // NOLINT: implicit, so a body returns its lambda
      : impl_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(f))) {}

  BlockingWork(BlockingWork&&) noexcept = default;
  BlockingWork& operator=(BlockingWork&&) noexcept = default;

  explicit operator bool() const noexcept { return impl_ != nullptr; }

  // A blocking worker; may block as long as the work does, and may throw.
  shell::Answer operator()() { return impl_->call(); }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual shell::Answer call() = 0;
  };
  template <class F>
  struct Model final : Concept {
    template <class G>
    explicit Model(G&& g) : f(std::forward<G>(g)) {}
    shell::Answer call() override { return f(); }
    F f;
  };

  std::unique_ptr<Concept> impl_;
};

}  // namespace mirelon::commands
