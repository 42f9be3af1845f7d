#pragma once
// The shape every command shares, written once. A command is a row of the
// command table: its name, sync or async, its registered state, its
// argument keys in reading order, and its body, a plain function whose
// parameter types say how each argument is read (read_arg.h):
//
//   shell::Answer body([const CommandServices&,] [State&,] args...)                  synchronous
//   core::Result<BlockingWork> body([const CommandServices&,] [std::shared_ptr<State>,] args...)
//                                                                                    asynchronous
//
//   sync_command<engine::AudioEngine, &native_seek>("native_seek", {"seconds"})
//   async_command<engine::AudioEngine, &native_cache_has>("native_cache_has",
//                                                         "cache task failed: ", {"stableKeys"})
//
// The synchronous frame runs on the calling thread (the shell's main
// thread) and has answered before it returns: 1. the registered state
// (state_not_managed_text when missing), 2. the arguments in order (the
// first failure answers and nothing else happens), 3. the body, 4. its
// answer. The asynchronous frame moves the whole request into a task of the
// shell's run time and returns; the task does steps 1 and 2, calls the body
// for its checks and its blocking work, runs that on a blocking worker and
// answers its result, or after a failed join the command's prefix and the
// run time's text. Every call is answered exactly once; an exception that
// reaches a frame answers answer_current_exception().

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "commands/dispatch/answers.h"
#include "commands/dispatch/blocking_work.h"
#include "commands/dispatch/command_services.h"
#include "commands/dispatch/managed_state.h"
#include "commands/dispatch/read_arg.h"
#include "core/base/result.h"
#include "shell/api/invoke_request.h"
#include "shell/api/runtime.h"

namespace mirelon::commands {

// The state of a command that looks none up.
struct NoState {};

// The registered state's name as the table shows it; one specialisation per
// state type.
template <class State>
struct StateName;
template <>
struct StateName<NoState> {
  static constexpr std::string_view value = "";
};

enum class CommandMode : std::uint8_t { Sync, Async };

struct ArgInfo {
  std::string_view key;  // the JSON key, the header's name, or kRawBodyKey
  ArgKind kind;
};

inline constexpr std::size_t kMaxCommandArgs = 5;

// The answer of an asynchronous command when the request came without a run time.
inline constexpr std::string_view kNoRuntimeText = "internal error: no run time for asynchronous commands";

struct CommandEntry;

// Main thread. Runs one command for a request the table selected. An
// asynchronous frame keeps `entry` for its task: entries live in static
// tables.
using CommandFrame = void (*)(const CommandEntry& entry, shell::InvokeRequest& request,
                              const CommandServices& services);

struct CommandEntry {
  std::string_view name;
  CommandMode mode = CommandMode::Sync;
  std::string_view state;  // StateName of the registered state; empty for none
  std::array<ArgInfo, kMaxCommandArgs> args{};
  std::size_t arg_count = 0;
  // Asynchronous commands: put before the run time's text of a failed join.
  std::string_view join_failure_prefix;
  CommandFrame frame = nullptr;

  constexpr std::span<const ArgInfo> arguments() const noexcept { return {args.data(), arg_count}; }
};

namespace detail {

template <class F>
struct FunctionTraits;
template <class R, class... P>
struct FunctionTraits<R (*)(P...)> {
  using Result = R;
  using Params = std::tuple<P...>;
};
template <class R, class... P>
struct FunctionTraits<R (*)(P...) noexcept> : FunctionTraits<R (*)(P...)> {};

template <class Params>
struct FirstIsServices : std::false_type {};
template <class First, class... Rest>
struct FirstIsServices<std::tuple<First, Rest...>>
    : std::is_same<std::remove_cvref_t<First>, CommandServices> {};

template <std::size_t N, class Tuple>
struct DropFront {
  using type = Tuple;
};
template <std::size_t N, class First, class... Rest>
  requires(N > 0)
struct DropFront<N, std::tuple<First, Rest...>> : DropFront<N - 1, std::tuple<Rest...>> {};

template <class Tuple>
struct Decayed;
template <class... T>
struct Decayed<std::tuple<T...>> {
  using type = std::tuple<std::remove_cvref_t<T>...>;
  using slots = std::tuple<std::optional<std::remove_cvref_t<T>>...>;
};

template <class State, auto Body, CommandMode Mode>
struct BodyShape {
  using Traits = FunctionTraits<decltype(Body)>;
  using Params = typename Traits::Params;
  static constexpr bool kTakesServices = FirstIsServices<Params>::value;
  static constexpr bool kHasState = !std::is_same_v<State, NoState>;
  static constexpr std::size_t kLeading = std::size_t{kTakesServices} + std::size_t{kHasState};
  using Args = typename Decayed<typename DropFront<kLeading, Params>::type>::type;
  using Slots = typename Decayed<typename DropFront<kLeading, Params>::type>::slots;
  static constexpr std::size_t kArgCount = std::tuple_size_v<Args>;

  static_assert(std::tuple_size_v<Params> >= kLeading, "the body lacks its state parameter");
  static_assert(Mode != CommandMode::Sync || std::is_same_v<typename Traits::Result, shell::Answer>,
                "a synchronous body answers a shell::Answer");
  static_assert(Mode != CommandMode::Async ||
                    std::is_same_v<typename Traits::Result, core::Result<BlockingWork>>,
                "an asynchronous body answers core::Result<BlockingWork>");
  static_assert(kArgCount <= kMaxCommandArgs);

  static constexpr bool state_parameter_fits() {
    if constexpr (!kHasState) {
      return true;
    } else {
      using Param = std::tuple_element_t<std::size_t{kTakesServices}, Params>;
      if constexpr (Mode == CommandMode::Sync) {
        return std::is_same_v<Param, State&> || std::is_same_v<Param, const State&>;
      } else {
        return std::is_same_v<std::remove_cvref_t<Param>, std::shared_ptr<State>>;
      }
    }
  }
  static_assert(state_parameter_fits(),
                "the state parameter is State& (synchronous) or std::shared_ptr<State> (asynchronous)");

  static constexpr std::array<ArgKind, kArgCount> kinds() {
    return []<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<ArgKind, kArgCount>{ArgReader<std::tuple_element_t<I, Args>>::kKind...};
    }(std::make_index_sequence<kArgCount>{});
  }
};

// Reads the arguments in order into `slots`; the first failure ends it.
template <class Args, class Slots, std::size_t I = 0>
core::Status read_args(const CommandEntry& entry, shell::InvokeRequest& request, Slots& slots) {
  if constexpr (I == std::tuple_size_v<Args>) {
    return {};
  } else {
    using T = std::tuple_element_t<I, Args>;
    core::Result<T> value = read_arg<T>(request, entry.name, entry.args[I].key);
    if (!value) return core::fail(std::move(value).error());
    std::get<I>(slots).emplace(std::move(value).value());
    return read_args<Args, Slots, I + 1>(entry, request, slots);
  }
}

template <class Shape, auto Body, class StateArg, class Slots, std::size_t... I>
auto call_body(const CommandServices& services, StateArg&& state, Slots& slots,
               std::index_sequence<I...>) {
  if constexpr (Shape::kTakesServices && Shape::kHasState) {
    return Body(services, std::forward<StateArg>(state), std::move(*std::get<I>(slots))...);
  } else if constexpr (Shape::kTakesServices) {
    return Body(services, std::move(*std::get<I>(slots))...);
  } else if constexpr (Shape::kHasState) {
    return Body(std::forward<StateArg>(state), std::move(*std::get<I>(slots))...);
  } else {
    return Body(std::move(*std::get<I>(slots))...);
  }
}

// Steps 1 and 2 of every command: the state (null for NoState) and the
// arguments, or the text of the first failure.
template <class State, class Shape>
core::Status look_up_and_read(const CommandEntry& entry, shell::InvokeRequest& request,
                              std::shared_ptr<State>& state, typename Shape::Slots& slots) {
  if constexpr (Shape::kHasState) {
    core::Result<std::shared_ptr<State>> found = managed_state<State>(request, entry.name);
    if (!found) return core::fail(std::move(found).error());
    state = std::move(found).value();
  }
  return read_args<typename Shape::Args>(entry, request, slots);
}

template <class State, auto Body>
shell::Answer run_sync(const CommandEntry& entry, shell::InvokeRequest& request,
                       const CommandServices& services) {
  using Shape = BodyShape<State, Body, CommandMode::Sync>;
  std::shared_ptr<State> state;
  typename Shape::Slots slots;
  if (core::Status read = look_up_and_read<State, Shape>(entry, request, state, slots); !read) {
    return shell::Answer::error(std::move(read).error().text);
  }
  constexpr auto indexes = std::make_index_sequence<Shape::kArgCount>{};
  if constexpr (Shape::kHasState) {
    return call_body<Shape, Body>(services, *state, slots, indexes);
  } else {
    return call_body<Shape, Body>(services, NoState{}, slots, indexes);
  }
}

// The continuation of an asynchronous command's blocking work, on the
// worker that ran it: answers its result or the failed join.
class AnswerJoin {
 public:
  AnswerJoin(shell::Reply reply, std::string_view prefix) noexcept
      : reply_(std::move(reply)), prefix_(prefix) {}

  void operator()(shell::JoinOutcome<shell::Answer> outcome) noexcept {
    if (outcome.ok()) {
      respond(reply_, std::move(outcome).value());
      return;
    }
    try {
      std::string text(prefix_);
      text.append(outcome.error().text);
      respond(reply_, shell::Answer::error(std::move(text)));
    } catch (...) {
      respond(reply_, answer_current_exception());
    }
  }

 private:
  shell::Reply reply_;
  std::string_view prefix_;
};

template <class State, auto Body>
void run_async_task(const CommandEntry& entry, shell::InvokeRequest& request,
                    const CommandServices& services) {
  using Shape = BodyShape<State, Body, CommandMode::Async>;
  std::shared_ptr<State> state;
  typename Shape::Slots slots;
  if (core::Status read = look_up_and_read<State, Shape>(entry, request, state, slots); !read) {
    respond(request.reply, shell::Answer::error(std::move(read).error().text));
    return;
  }
  constexpr auto indexes = std::make_index_sequence<Shape::kArgCount>{};
  core::Result<BlockingWork> work = [&] {
    if constexpr (Shape::kHasState) {
      return call_body<Shape, Body>(services, std::move(state), slots, indexes);
    } else {
      return call_body<Shape, Body>(services, NoState{}, slots, indexes);
    }
  }();
  if (!work) {
    respond(request.reply, shell::Answer::error(std::move(work).error().text));
    return;
  }
  const std::shared_ptr<shell::Runtime> runtime = request.runtime;
  runtime->spawn_blocking(std::move(work).value(),
                          AnswerJoin(std::move(request.reply), entry.join_failure_prefix));
}

}  // namespace detail

// Main thread; blocks only as long as the body does.
template <class State, auto Body>
void sync_frame(const CommandEntry& entry, shell::InvokeRequest& request,
                const CommandServices& services) noexcept {
  shell::Answer answer;
  try {
    answer = detail::run_sync<State, Body>(entry, request, services);
  } catch (...) {
    answer = answer_current_exception();
  }
  respond(request.reply, std::move(answer));
}

// Main thread; never blocks. The task runs on the run time's workers.
template <class State, auto Body>
void async_frame(const CommandEntry& entry, shell::InvokeRequest& request,
                 const CommandServices& services) noexcept {
  try {
    const std::shared_ptr<shell::Runtime> runtime = request.runtime;
    if (runtime == nullptr) {
      respond(request.reply, answer_error(std::string(kNoRuntimeText)));
      return;
    }
    // Nothing keeps the task's handle: it always runs to its answer, and a
    // task the run time drops answers the internal error through its reply.
    runtime->spawn([&entry, services, request = std::move(request)]() mutable {
      try {
        detail::run_async_task<State, Body>(entry, request, services);
      } catch (...) {
        if (request.reply.pending()) respond(request.reply, answer_current_exception());
      }
    });
  } catch (...) {
    // The request was moved into the task, whose reply has answered as it
    // went; one still here answers now.
    if (request.reply.pending()) respond(request.reply, answer_current_exception());
  }
}

namespace detail {

template <class State, auto Body, CommandMode Mode>
consteval CommandEntry make_entry(std::string_view name, std::string_view join_failure_prefix,
                                  std::initializer_list<std::string_view> keys, CommandFrame frame) {
  using Shape = BodyShape<State, Body, Mode>;
  // A table row whose keys do not match its body's arguments stops the build here.
  if (keys.size() != Shape::kArgCount) throw "the argument keys do not match the body's parameters";
  CommandEntry entry{};
  entry.name = name;
  entry.mode = Mode;
  entry.state = StateName<State>::value;
  const std::array<ArgKind, Shape::kArgCount> kinds = Shape::kinds();
  std::size_t index = 0;
  for (const std::string_view key : keys) {
    entry.args[index] = ArgInfo{key, kinds[index]};
    ++index;
  }
  entry.arg_count = Shape::kArgCount;
  entry.join_failure_prefix = join_failure_prefix;
  entry.frame = frame;
  return entry;
}

}  // namespace detail

template <class State, auto Body>
consteval CommandEntry sync_command(std::string_view name, std::initializer_list<std::string_view> keys) {
  return detail::make_entry<State, Body, CommandMode::Sync>(name, {}, keys, &sync_frame<State, Body>);
}

template <class State, auto Body>
consteval CommandEntry async_command(std::string_view name, std::string_view join_failure_prefix,
                                     std::initializer_list<std::string_view> keys) {
  return detail::make_entry<State, Body, CommandMode::Async>(name, join_failure_prefix, keys,
                                                             &async_frame<State, Body>);
}

}  // namespace mirelon::commands
