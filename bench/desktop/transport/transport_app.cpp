// mirelon-transport-app MODE: the program's start-up and GTK shell with the
// benchmark's page. MODE "measure" times round trips page -> native -> page
// and prints "REPORT {...}"; "play" loads a synthesised song, plays it and
// prints "REPORT {\"playing\":true}"; "idle" prints "REPORT {\"ready\":true}".

#include <cstdio>
#include <string>

#include "commands/native/engine_services.h"
#include "desktop/plugins/process_plugin.h"
#include "desktop/run.h"
#include "engine/output/null_host.h"
#include "midi/fake/fake_midi_layer.h"
#include "shell/gtk/gtk_desktop.h"

namespace {

using namespace mirelon;

// Size of the /bulk.bin body: 10,000,000 bytes, the same as the page's bulk array, so bulkCall and
// bulkFetch move equal amounts.
constexpr std::size_t kBulkBytes = 10 * 1000 * 1000;

// The page takes its mode from its own query string, runs one scenario and sends the result
// through bench_report, which main's handler prints; any thrown error is reported as {failed:
// ...}. In measure mode it warms up with 20 of each call, then takes 21 samples of 20 small round
// trips and 9 samples of one bulk transfer.
constexpr std::string_view kPage = R"HTML(<!doctype html><html><head><meta charset=utf-8><title>transport</title></head>
<body><script>
const M = window.__MIRELON__;
const mode = new URL(location.href).searchParams.get('mode');
const report = (o) => M.invoke('bench_report', o);
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
// The page's clock is coarse (a millisecond): each sample times a batch of
// `batch` round trips, and the median sample is divided by it.
async function time(samples, batch, f) {
  const out = [];
  for (let i = 0; i < samples; i++) {
    const t = performance.now();
    for (let j = 0; j < batch; j++) await f();
    out.push((performance.now() - t) / batch);
  }
  return median(out);
}
function wav(seconds, rate) {
  const frames = seconds * rate, bytes = new ArrayBuffer(44 + frames * 4), v = new DataView(bytes);
  const text = (at, s) => { for (let i = 0; i < s.length; i++) v.setUint8(at + i, s.charCodeAt(i)); };
  text(0, 'RIFF'); v.setUint32(4, 36 + frames * 4, true); text(8, 'WAVEfmt '); v.setUint32(16, 16, true);
  v.setUint16(20, 1, true); v.setUint16(22, 2, true); v.setUint32(24, rate, true); v.setUint32(28, rate * 4, true);
  v.setUint16(32, 4, true); v.setUint16(34, 16, true); text(36, 'data'); v.setUint32(40, frames * 4, true);
  for (let i = 0; i < frames; i++) {
    const s = Math.round(8000 * Math.sin(2 * Math.PI * 440 * i / rate));
    v.setInt16(44 + i * 4, s, true); v.setInt16(46 + i * 4, s, true);
  }
  return bytes;
}
(async () => {
  if (mode === 'measure') {
    const bulk = new Uint8Array(10000000);
    for (let i = 0; i < bulk.length; i += 4096) bulk[i] = i & 255;
    for (let i = 0; i < 20; i++) { await M.invoke('native_audio_supported'); await (await fetch('/small.bin')).arrayBuffer(); }
    const small = await time(21, 20, () => M.invoke('native_audio_supported'));
    const smallFetch = await time(21, 20, async () => (await fetch('/small.bin')).arrayBuffer());
    const key = encodeURIComponent('https://bench.invalid/bulk.m4a');
    const bulkCall = await time(9, 1, () => M.invoke('native_push_stem_bytes', bulk, { headers: { 'x-stable-key': key } }));
    const bulkFetch = await time(9, 1, async () => (await fetch('/bulk.bin')).arrayBuffer());
    await report({ small, smallFetch, bulkCall, bulkFetch });
  } else if (mode === 'play') {
    const url = 'https://bench.invalid/tone.wav';
    await M.invoke('native_push_stem_bytes', wav(30, 48000), { headers: { 'x-stable-key': encodeURIComponent(url) } });
    await M.invoke('native_load_song', { songId: 'tone', generation: 1, stems: [{ stemId: 'tone', url }] });
    const playing = new Promise((resolve) => M.listen('native-audio:position', (e) => { if (e.payload.playing) resolve(); }));
    await M.invoke('native_play', { offsetSec: 0, fadeInSec: 0 });
    await playing;
    await report({ playing: true });
  } else {
    await report({ ready: true });
  }
})().catch((e) => report({ failed: String(e) }));
</script></body></html>)HTML";

shell::AssetResponse serve(std::string_view uri) {
  std::string_view path = uri.substr(0, uri.find_first_of("?#"));
  if (path.starts_with("mirelon://localhost")) path.remove_prefix(19);
  shell::AssetResponse response;
  if (path == "/bench.html") {
    response.content_type = "text/html";
    response.body.assign(kPage.begin(), kPage.end());
  } else if (path == "/small.bin") {
    response.content_type = "application/octet-stream";
    // Four bytes, so smallFetch times a fetch whose body is tiny, to set beside the small invoke.
    response.body = {'t', 'r', 'u', 'e'};
  } else if (path == "/bulk.bin") {
    response.content_type = "application/octet-stream";
    // 10 MB, each byte 7.
    response.body.assign(kBulkBytes, 7);
  } else {
    response.status = 404;
  }
  return response;
}

}  // namespace

// Without an argument the mode is "idle"; any unknown mode string also reaches the page's last
// branch and reports ready.
int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "idle";
  desktop::RunParams params;
  // The mode is captured by value, as the lambda can run after main's locals are out of reach of a
  // reference.
  params.build_context = [mode] {
    shell::ShellConfig config;
    config.identity = {"Mirelon", "0.7.3", "app.mirelon.desktop.transport"};
    shell::WindowSettings main;
    // The page reads its scenario from this query parameter, e.g. "bench.html?mode=measure".
    main.page = "bench.html?mode=" + mode;
    main.title = "Mirelon";
    main.width = 1280;
    main.height = 800;
    config.windows.push_back(main);
    config.assets = &serve;
    return config;
  };
  params.build_shell = [](shell::AppBuilder builder, shell::ShellConfig config) {
    // Wraps the builder's handler: only bench_report is answered here, and every other command
    // goes on to the wrapped handler unchanged.
    builder.command_handler = [inner = std::move(builder.command_handler)](shell::InvokeRequest& request) {
      if (request.command != "bench_report") return inner(request);
      // "REPORT " plus the request's JSON body and a newline, so a reader of standard output can
      // pick the line out.
      std::string line = "REPORT " + request.body.json_value()->dump() + "\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
      // Flushed at once, because when stdout is a pipe the line could otherwise sit in the buffer.
      std::fflush(stdout);
      // Answering with JSON null lets the page's awaited invoke resolve.
      request.reply.answer_json(nullptr);
      return true;
    };
    return shell::gtk::build_gtk_shell(std::move(builder), std::move(config));
  };
  params.setup.make_engine = [](std::shared_ptr<shell::AppHandle> app) {
    // The null output host is used, so the engine opens no audio device.
    return engine::AudioEngine::create(commands::shell_engine_services(app, engine::output::make_null_host()));
  };
  params.setup.keep_awake = shell::gtk::make_dbus_keep_awake();
  params.setup.make_midi_state = [] {
    // A fake MIDI layer, so no MIDI hardware is opened.
    return std::make_shared<midi::MidiState>(std::make_shared<midi::FakeMidiLayer>(), core::shared_system_clock());
  };
  params.process = std::make_unique<desktop::ProcessPlugin>();
  // argv is handed to finish_process along with the run's outcome.
  params.at_exit = [argv](const shell::RunOutcome& outcome) { desktop::finish_process(outcome, argv); };
  desktop::run_app(std::move(params));
  return 0;
}
