#pragma once
// What the driver's keep-awake platform answers in the run without a sound
// server: the words the D-Bus platform gives on a desktop with neither a
// screen saver nor a login manager, long enough not to fit beside the
// status line even in a wide window.

#include <string_view>

namespace mirelon::test {

inline constexpr std::string_view kKeepAwakeRefusal =
    "the screen saver: GDBus.Error:org.freedesktop.DBus.Error.NameHasNoOwner: Could not get owner of name "
    "'org.freedesktop.ScreenSaver': no such name; logind: GDBus.Error:org.freedesktop.DBus.Error.NameHasNoOwner: "
    "Could not get owner of name 'org.freedesktop.login1': no such name";

}  // namespace mirelon::test
