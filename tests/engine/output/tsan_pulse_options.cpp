// libpulse is not built with ThreadSanitizer: it hands buffers between its
// threads (and the server) through lock-free structures of its own, which
// ThreadSanitizer cannot see, so memcpy calls inside libpulse look like races.
// Interceptors called from uninstrumented libraries are therefore not checked;
// every access and every lock of our own code still is. Linked into every
// test binary that talks to a real sound server.

extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_options() {
  return "ignore_noninstrumented_modules=1";
}
