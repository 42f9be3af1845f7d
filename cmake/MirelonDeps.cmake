# Third-party libraries, all from Debian's packages (scripts/install-deps).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)

pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET flac)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0 gio-2.0)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
# EGL: the GTK shell asks it whether a GPU renders, to choose how pages are
# drawn (shell/gtk/page_rendering.h).
pkg_check_modules(WEBKIT IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 egl)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
# The desktop shell: D-Bus with descriptor passing, tray, media keys,
# notifications, the updater's signatures, X11 for key grabs in tests.
pkg_check_modules(GIO_UNIX REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
pkg_check_modules(DESKTOP IMPORTED_TARGET ayatana-appindicator3-0.1 keybinder-3.0 libnotify x11)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

if(MIRELON_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(MIRELON_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
