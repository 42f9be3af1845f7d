/*
 * Runs a dbus-daemon of the test's own as a child process and reads its address from the daemon's
 * stdout. Connections are then made to that address. ServiceThread owns a main context and loop on
 * a thread of its own. run() posts work into that context and blocks until it has run, which gives
 * the test thread synchronous control over everything that lives there.
 */
#include "tests/shell/dbus/private_bus.h"

#include <future>

namespace mirelon::test {

std::unique_ptr<PrivateBus> PrivateBus::start() {
  std::unique_ptr<PrivateBus> bus(new PrivateBus());
  GError* raw = nullptr;
  // `--print-address=1` writes the address to standard output, which is piped here; stderr is
  // silenced.
  bus->daemon_.reset(g_subprocess_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                                    G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                                      &raw, "dbus-daemon", "--session", "--nofork", "--nosyslog",
                                      "--print-address=1", nullptr));
  shell::gio::Error error(raw);
  if (bus->daemon_ == nullptr) return nullptr;
  GInputStream* out = g_subprocess_get_stdout_pipe(bus->daemon_.get());
  char c = 0;
  while (g_input_stream_read(out, &c, 1, nullptr, nullptr) == 1 && c != '\n') bus->address_.push_back(c);
  // Returning null destroys `bus`, and its destructor kills the daemon it started.
  if (bus->address_.empty()) return nullptr;
  return bus;
}

PrivateBus::~PrivateBus() {
  if (daemon_ != nullptr) {
    // Kill the daemon, then wait to reap it.
    g_subprocess_force_exit(daemon_.get());
    g_subprocess_wait(daemon_.get(), nullptr, nullptr);
  }
}

shell::gio::Object<GDBusConnection> PrivateBus::connect() const {
  // Null on failure, with the error ignored. As a message-bus connection it performs the bus
  // handshake and gets a unique name.
  return shell::gio::Object<GDBusConnection>(g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr));
}

// The thread uses context_ and loop_ at once, so both must be initialized before thread_, as the
// member order in the header provides.
ServiceThread::ServiceThread()
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)), thread_([this] {
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
      }) {}

ServiceThread::~ServiceThread() {
  // Quitting through run() stops the loop from its own thread, and join() follows only once the
  // quit has been made.
  run([this] { g_main_loop_quit(loop_); });
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void ServiceThread::run(const std::function<void()>& work) {
  std::promise<void> done;
  struct Call {
    const std::function<void()>* work;
    std::promise<void>* done;
  } call{&work, &done};
  g_main_context_invoke(
      context_,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        (*c->work)();
        c->done->set_value();
        return G_SOURCE_REMOVE;
      },
      &call);
  done.get_future().wait();
}

}  // namespace mirelon::test
