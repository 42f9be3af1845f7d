#pragma once
// A D-Bus daemon of the test's own, and a thread that runs fake services on
// it. Nothing here touches the machine's buses.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "shell/dbus/gio_handles.h"

namespace mirelon::test {

class PrivateBus {
 public:
  // Starts dbus-daemon with the session configuration; null when it cannot.
  static std::unique_ptr<PrivateBus> start();
  ~PrivateBus();

  const std::string& address() const { return address_; }
  // A new connection to this bus, made for the calling thread's default
  // main context.
  shell::gio::Object<GDBusConnection> connect() const;

 private:
  PrivateBus() = default;
  shell::gio::Object<GSubprocess> daemon_;
  std::string address_;
};

// A thread running a main context of its own; the services' callbacks run
// there.
class ServiceThread {
 public:
  ServiceThread();
  ~ServiceThread();
  // Runs `work` on the service thread and waits for it.
  void run(const std::function<void()>& work);

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

}  // namespace mirelon::test
