// LeakSanitizer's suppressions for the one-time allocations of GLib, GIO,
// GTK, WebKitGTK and the libraries under them (type systems, bus
// connections, caches) that live for the whole process by design. Linked
// into the test binaries that use those libraries; the one list there is.

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\n"
         "leak:libgtk-3.so\n"
         "leak:libgdk-3.so\n"
         "leak:libwebkit2gtk-4.1.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:libfontconfig.so\n"
         "leak:libpango-1.0.so\n"
         "leak:libX11.so\n"
         "leak:libayatana-appindicator3.so\n"
         "leak:libdbusmenu-glib.so\n"
         "leak:libnotify.so\n";
}
