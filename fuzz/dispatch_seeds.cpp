/*
 * Builds the dispatch fuzzer's seed scripts with DispatchInputWriter. Each helper chains writer
 * calls into one script and returns its bytes, and dispatch_seeds pairs every script with a name.
 * Settle steps wait for answers before later calls, and pump steps render frames between them.
 * Several URLs and pushed bytes carry the texts that FuzzPreparer turns into failures.
 */
#include "fuzz/dispatch_seeds.h"

#include <array>
#include <string_view>

#include "commands/dispatch/command_table.h"
#include "fuzz/dispatch_input.h"

namespace mirelon::fuzz {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the characters as bytes, with no terminator, for raw bodies and pushed stem bytes.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Little-endian floats, as native_load_cue_clip takes its samples.
Bytes float_samples(std::size_t count) {
  Bytes out;
  // Each sample adds four bytes, alternating +0.5 and -0.5, so float_samples(480) gives 1920
  // bytes.
  for (std::size_t i = 0; i < count; ++i) {
    const float sample = (i % 2 == 0) ? 0.5f : -0.5f;
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&sample);
    out.insert(out.end(), raw, raw + sizeof sample);
  }
  return out;
}

// s0 sets every mix field and has a query in its URL, while s1 gives only its URL. The s1 URL
// equals the x-stable-key that song_life pushes bytes under.
constexpr std::string_view kTwoStems =
    R"({"songId":"song-a","generation":1,"stems":[)"
    R"({"stemId":"s0","url":"https://stems.example/s0.m4a?sig=1","volumeDb":-3,"pan":-0.5,"muted":false,"outputs":[0,1]},)"
    R"({"stemId":"s1","url":"https://stems.example/s1.m4a"}]})";

// Bytes are pushed before the load, and settle waits for the load's answer. The mix, seek, jump,
// fade, meter and mipmap commands then run between pumps totalling 512 + 2048 + 1024 = 3584
// frames.
Bytes song_life() {
  DispatchInputWriter in;
  in.json("native_warmup", "{}")
      .raw("native_push_stem_bytes", bytes_of("pushed s1 bytes"), {{"x-stable-key", "https://stems.example/s1.m4a"}})
      .json("native_load_song", kTwoStems)
      .settle()
      .json("native_play", R"({"offsetSec":0,"fadeInSec":0.01,"preRollSec":null})")
      .pump(512)
      .json("native_seek", R"({"seconds":0.02})")
      .json("native_schedule_jump", R"({"atSec":0.03,"toSec":0})")
      .pump(2048)
      .json("native_output_meters", "{}")
      .json("native_set_stem_volume", R"({"stemId":"s0","db":-6})")
      .json("native_set_stem_pan", R"({"stemId":"s1","pan":2})")
      .json("native_set_stem_mute", R"({"stemId":"s0","muted":true})")
      .json("native_set_stem_solo", R"({"stemId":"s1","soloed":true})")
      .json("native_set_stem_outputs", R"({"stemId":"s0","left":0,"right":1})")
      .json("native_set_fade", R"({"faded":true,"durationSec":0.5})")
      .json("native_get_mipmap", R"({"songId":"song-a"})")
      .json("native_pause", "{}")
      .json("native_crossfade_out", R"({"durationSec":0.01,"fade":true})")
      .pump(1024)
      .json("native_evict_song", R"({"songId":"song-a"})");
  return in.bytes();
}

// A load is cancelled before settling and then repeated, a variant is swapped in, and song-b is
// loaded at generation 5 after its prefetch at generation 4.
Bytes load_prefetch_swap() {
  DispatchInputWriter in;
  in.json("native_warmup", "{}")
      .json("native_prefetch_song", R"({"songId":"song-b","generation":4,"stems":[{"stemId":"s2","url":"https://stems.example/s2.m4a"}]})")
      .json("native_load_song", kTwoStems)
      .json("native_cancel_load", R"({"songId":"song-a","generation":1})")
      .settle()
      .json("native_load_song", kTwoStems)
      .settle()
      .json("native_swap_variant", R"({"stems":[{"stemId":"s0","url":"https://stems.example/s2.m4a"}]})")
      .json("native_prepare_for_new_song", R"({"songId":"song-b"})")
      .json("native_load_song", R"({"songId":"song-b","generation":5,"stems":[{"stemId":"s2","url":"https://stems.example/s2.m4a"}]})")
      .settle()
      .json("native_dispose_all", "{}");
  return in.bytes();
}

// The cue clip's header values are percent-encoded. Later calls address the stem ids __click__ and
// __cues__, clear the click with null, and load a 3-sample clip with rate "0".
Bytes click_and_cues() {
  DispatchInputWriter in;
  in.json("native_warmup", "{}")
      .json("native_load_song", kTwoStems)
      .settle()
      .json("native_set_click",
            R"({"click":{"times":[0,0.5,1,1.5],"levels":[0,1,1,1],)"
            R"("voices":[{"freqHz":1000,"amplitude":0.8,"durationSec":0.02},{"freqHz":800,"amplitude":0.5,"durationSec":0.02}],)"
            R"("volumeDb":-6,"pan":0,"muted":false,"soloed":false,"outputs":null}})")
      .json("native_set_cue_channel", R"({"mix":{"volumeDb":0,"pan":0,"muted":false,"soloed":false,"outputs":[0,1]}})")
      .raw("native_load_cue_clip", float_samples(480), {{"x-clip-id", "intro%20A"}, {"x-sample-rate", "%34%38000"}})
      .json("native_schedule_cue", R"({"clipId":"intro A","atSec":0.01})")
      .json("native_play", R"({"offsetSec":0,"fadeInSec":0,"preRollSec":0.05})")
      .pump(4096)
      .json("native_cancel_cues", "{}")
      .json("native_set_stem_volume", R"({"stemId":"__click__","db":-12})")
      .json("native_set_stem_mute", R"({"stemId":"__cues__","muted":true})")
      .json("native_set_click", R"({"click":null})")
      .json("native_set_cue_channel", "{}")
      .raw("native_load_cue_clip", float_samples(3), {{"x-clip-id", "short"}, {"x-sample-rate", "0"}})
      .json("native_schedule_cue", R"({"clipId":"short","atSec":0})");
  return in.bytes();
}

// Output moves to another device while playing, and the stream is lost after rendering. A null
// device id and an unlisted one follow, then a cache query that repeats one key.
Bytes devices_and_meters() {
  DispatchInputWriter in;
  in.json("native_list_output_devices", "{}")
      .json("native_start_meters", R"({"onMeters":"__CHANNEL__:3"})")
      .json("native_select_output_device", R"({"deviceId":"fake:a"})")
      .json("native_load_song", kTwoStems)
      .settle()
      .json("native_play", R"({"offsetSec":0,"fadeInSec":0})")
      .pump(256)
      .json("native_select_output_device", R"({"deviceId":"fake:b"})")
      .settle()
      .pump(256)
      .lose_stream()
      .json("native_warmup", "{}")
      .json("native_select_output_device", R"({"deviceId":null})")
      .json("native_select_output_device", R"({"deviceId":"fake:gone"})")
      .settle()
      .json("native_set_master_volume", R"({"db":-200})")
      .json("native_stop_meters", "{}")
      .json("native_cache_stats", "{}")
      .json("native_cache_has", R"({"stableKeys":["https://stems.example/s0.m4a","https://stems.example/s0.m4a"]})")
      .json("native_cache_evict", R"({"stableKeys":[]})")
      .json("native_cache_clear", "{}");
  return in.bytes();
}

// The calls run back to back with no settle. The URLs hold "fetch-fails" and "full", and the
// pushed bytes begin with "bad", the three failure texts FuzzPreparer knows.
Bytes failures() {
  DispatchInputWriter in;
  in.json("native_warmup", "{}")
      .json("native_load_song", R"({"songId":"song-a","generation":1,"stems":[{"stemId":"s0","url":"https://stems.example/fetch-fails.m4a"}]})")
      .json("native_load_song", R"({"songId":"song-a","generation":2,"stems":[{"stemId":"s0","url":"https://stems.example/full.m4a"}]})")
      .raw("native_push_stem_bytes", bytes_of("bad bytes"), {{"x-stable-key", "https://stems.example/s0.m4a"}})
      .json("native_load_song", R"({"songId":"song-a","generation":3,"stems":[{"stemId":"s0","url":"https://stems.example/s0.m4a?sig=1"}]})")
      .json("native_load_song", R"({"songId":"song-a","generation":0,"stems":[]})")
      .json("native_get_mipmap", R"({"songId":"nothing"})")
      .json("native_swap_variant", R"({"stems":[]})");
  return in.bytes();
}

// There is one malformed argument per call: a generation written 3.0, output index 65536, wrong
// types, non-object bodies, and raw bodies for JSON commands. Others are a channel number of 2^32,
// a lone 0x80 byte as clip id, a trailing space, a repeated header and a plus-signed upload id.
Bytes argument_edges() {
  DispatchInputWriter in;
  in.json("native_cancel_load", R"({"songId":"a","generation":3.0})")
      .json("native_set_stem_outputs", R"({"stemId":"s0","left":65536,"right":0})")
      .json("native_set_stem_outputs", R"({"left":"x"})")
      .json("native_play", R"({"offsetSec":0,"fadeInSec":0,"preRollSec":"1"})")
      .json("native_play", "[1,2]")
      .json("native_seek", "null")
      .json("native_seek", R"({"seconds":-5})")
      .raw("native_set_master_volume", bytes_of("raw"))
      .raw("native_pause", {})
      .json("native_start_meters", R"({"onMeters":"__CHANNEL__:4294967296"})")
      .json("native_start_meters", R"({"onMeters":7})")
      .json("native_load_cue_clip", "{}")
      .raw("native_load_cue_clip", float_samples(2), {{"X-Clip-Id", "\x80"}, {"x-sample-rate", "48000 "}})
      .raw("native_push_stem_bytes", {}, {{"x-stable-key", "k"}, {"x-stable-key", "second"}})
      .json("native_push_stem_bytes", "{}", {{"x-stable-key", "k"}})
      .raw("desktop_upload_chunk", bytes_of("chunk"), {{"x-upload-id", "+7"}})
      .json("desktop_upload_progress", R"({"id":1})")
      .json("desktop_set_keep_awake", R"({"enabled":true})")
      .json("desktop_midi_start", R"({"onEvent":"__CHANNEL__:1"})")
      .json("native_set_click", R"({"click":[[0],[0],[[1000,1,0.01]],0,0,false,false,null]})")
      .json("native_load_song", R"({"songId":"a","generation":1,"stems":[{"url":"u"}]})")
      .json("native_audio_supported", "{}");
  return in.bytes();
}

// Origins with a trailing slash, a path, and an IPv6 address with a port. The last call finishes
// an id for which this script began no upload.
Bytes sign_in() {
  DispatchInputWriter in;
  in.json("desktop_login", R"({"webOrigin":"https://mirelon.example/","provider":"google","mode":"register","challenge":"c0ffee","state":"ABCDEF"})")
      .json("desktop_login", R"({"webOrigin":"https://mirelon.example/path","challenge":"c0ffee","state":"ABCDEF"})")
      .json("desktop_login", R"({"webOrigin":"http://[::1]:8080","challenge":"xyz","state":"1"})")
      .json("desktop_upload_finish", R"({"id":1})");
  return in.bytes();
}

// Chunks of 3 and 2 bytes fill the declared size of 5, and the second chunk's id has a plus sign.
// A later begin carries a user, mixed case, an escaped non-ASCII host, CR LF in the content type,
// and a size of 2^64 - 1.
Bytes uploads() {
  DispatchInputWriter in;
  in.json("desktop_upload_begin", R"({"url":"https://songs.storage.mirelon.test/u/a.m4a?sig=1","contentType":"audio/mp4","size":5})")
      .raw("desktop_upload_chunk", bytes_of("abc"), {{"x-upload-id", "1"}})
      .json("desktop_upload_progress", R"({"id":1})")
      .settle()
      .raw("desktop_upload_chunk", bytes_of("de"), {{"x-upload-id", "+1"}})
      .json("desktop_upload_finish", R"({"id":1})")
      .json("desktop_upload_begin", R"({"url":"HTTPS://user@B\u00dcCHER.storage.mirelon.test:8443/x","contentType":"a\r\nb: c","size":18446744073709551615})")
      .json("desktop_upload_abort", R"({"id":2})")
      .json("desktop_upload_begin", R"({"url":"http://songs.storage.mirelon.test/x","contentType":"audio/mp4","size":1})")
      .json("desktop_upload_finish", R"({"id":2})");
  return in.bytes();
}

// These names are close to table names but are not table names: other case, a trailing space, a
// suffix, an empty name and a plural.
Bytes unknown_names() {
  DispatchInputWriter in;
  in.unknown("native_Play").unknown("native_play ").unknown("native_plays_x").unknown("").unknown(
      "native_select_output_devices");
  return in.bytes();
}

// Every command once through the typed generator, with the first choices:
// every argument present and of its kind.
Bytes every_command_typed() {
  DispatchInputWriter in;
  // The same 24 choice bytes feed every command's generator.
  const std::array<std::uint8_t, 24> choices = {2, 0, 2, 1, 2, 2, 2, 3, 2, 4, 2, 0, 2, 1, 2, 2, 2, 3, 2, 0, 2, 1, 2, 2};
  // Each entry gets one call in table order. The reader ignores calls past kMaxCalls, so every
  // command is read only while the table holds at most 48.
  for (const commands::CommandEntry& entry : commands::command_table()) in.typed(entry.name, choices);
  return in.bytes();
}

}  // namespace

// Each name becomes a file name in the folder make_fuzz_corpus writes to, so names must stay
// distinct and contain no path separators.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> dispatch_seeds() {
  return {
      {"song-life", song_life()},
      {"load-prefetch-swap", load_prefetch_swap()},
      {"click-and-cues", click_and_cues()},
      {"devices-and-meters", devices_and_meters()},
      {"failures", failures()},
      {"argument-edges", argument_edges()},
      {"sign-in", sign_in()},
      {"uploads", uploads()},
      {"unknown-names", unknown_names()},
      {"every-command-typed", every_command_typed()},
  };
}

}  // namespace mirelon::fuzz
