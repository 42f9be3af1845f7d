// make_asset_set <folder> <percent>
//
// Writes a front end shaped like the product's for the asset_path
// benchmark: 45 pages (each with a style nonce placeholder and inline
// scripts), 44 page-data files, 549 script files, a 12.7 MB compressible
// WebAssembly module, 210 spoken cues and other incompressible media, icons
// and a few small files: about 900 files and 23 MB at 100 percent. Every
// size is scaled by <percent> (the sanitizer builds make a small set only to
// compile the benchmark). The same arguments always give the same bytes.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

struct Writer {
  fs::path root;
  double scale;
  std::size_t files = 0;
  std::uint64_t bytes = 0;

  std::size_t scaled(std::size_t size) const {
    return std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(size) * scale));
  }
  void write(const std::string& path, std::string_view contents) {
    const fs::path file = root / path.substr(1);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(contents.data(), static_cast<std::streamsize>(contents.size()));
    ++files;
    bytes += contents.size();
  }
};

constexpr std::string_view kWords[] = {
    "const", "let", "function", "return", "if", "else", "for", "await", "async", "import",
    "export", "from", "new", "this", "null", "true", "false", "=>", "(", ")", "{", "}", ";",
    "=", "===", "&&", "||", "+", ".", ",", "[", "]", "props", "state", "value", "track",
    "stem", "song", "volumeDb", "setlist", "render", "signal", "store", "useTask$",
    "component$", "qrl", "document", "window", "event", "target", "length", "push", "map",
};

// Minified-script-like text: words from a small vocabulary, identifiers
// with random suffixes; about four to one under Brotli.
std::string script_text(Random& r, std::size_t size) {
  std::string out;
  out.reserve(size + 16);
  while (out.size() < size) {
    if (r.below(5) == 0) {
      out += "_" + std::to_string(r.below(4096));
    } else {
      out += kWords[r.below(std::size(kWords))];
    }
    out += r.below(3) == 0 ? "\n" : " ";
  }
  out.resize(size);
  return out;
}

std::string random_bytes(Random& r, std::size_t size, std::string_view signature) {
  std::string out(signature);
  while (out.size() < size) out += static_cast<char>(r.next());
  out.resize(std::max(size, signature.size()));
  return out;
}

// Instruction-like bytes: a small alphabet of opcodes with random
// immediates and repeated runs, compressing about four to one.
std::string module_bytes(Random& r, std::size_t size) {
  std::string out("\0asm\1\0\0\0", 8);
  out.reserve(size);
  while (out.size() < size) {
    const std::size_t kind = r.below(8);
    if (kind < 5) {
      out += static_cast<char>(0x20 + kind);
      out += static_cast<char>(r.below(16));
    } else if (kind < 7) {
      const std::size_t back = 1 + r.below(std::min<std::size_t>(out.size() - 1, 4096));
      const std::size_t length = 4 + r.below(28);
      for (std::size_t i = 0; i < length; ++i) out += out[out.size() - back];
    } else {
      out += static_cast<char>(r.next());
    }
  }
  out.resize(size);
  return out;
}

std::string page(Random& r, const std::string& route, std::size_t scripts, std::size_t size) {
  std::string out = "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + route +
                    "</title><style nonce=\"__MIRELON_STYLE_NONCE__\">body{margin:0}</style>";
  for (std::size_t s = 0; s < scripts; ++s)
    out += "<script type=\"module\">" + script_text(r, 400 + r.below(800)) + "</script>";
  out += "</head><body><main>";
  const std::string body = script_text(r, size > out.size() ? size - out.size() : 1);
  for (char c : body) out += (c == '<' || c == '>' || c == '&') ? ' ' : c;
  return out + "</main></body></html>\n";
}

std::string page_data(const std::string& route) {
  return "{\"_entry\":\"4\",\"_objs\":[{},\"\\u0001\",200,\"" + route +
         "\",{\"loaders\":\"0\",\"action\":\"1\",\"status\":\"2\",\"href\":\"3\"}]}";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_asset_set <folder> <percent>\n");
    return 2;
  }
  const fs::path root = argv[1];
  fs::remove_all(root);
  Writer w{root, std::atof(argv[2]) / 100.0};
  Random r{2024};

  // Pages: the root, 43 routes and a 404 page; 9, 7 or 5 inline scripts.
  std::vector<std::string> routes = {"/"};
  for (int i = 0; i < 43; ++i) routes.push_back("/route-" + std::to_string(i));
  for (std::size_t i = 0; i < routes.size(); ++i) {
    const std::string& route = routes[i];
    const std::string dir = route == "/" ? "" : route;
    const std::size_t scripts = i < 3 ? 9 : i < 29 ? 7 : 5;
    w.write(dir + "/index.html", page(r, route, scripts, w.scaled(16000)));
    w.write(dir + "/q-data.json", page_data(route));
  }
  w.write("/404.html", page(r, "/404", 0, w.scaled(2000)));

  // Script bundles, a worker, worklets and a service worker: 549 in all,
  // three of them identical.
  const std::string shared = script_text(r, w.scaled(3000));
  for (int i = 0; i < 543; ++i) {
    const std::string name = "/build/q-" + std::to_string(10000000 + i) + ".js";
    w.write(name, i < 3 ? shared : script_text(r, w.scaled(1500 + r.below(20000))));
  }
  w.write("/assets/worker-00000000.js", script_text(r, w.scaled(30000)));
  for (std::string_view name : {"meter-worklet", "phase-vocoder", "pitch-worklet", "wasm-processor"})
    w.write("/worklets/" + std::string(name) + ".js", script_text(r, w.scaled(8000)));
  w.write("/sw.js", script_text(r, w.scaled(12000)));
  w.write("/q-manifest.json", "{\"bundles\":" + std::to_string(543) + "}");
  w.write("/assets/00000000-bundle-graph.json", "[" + std::string(w.scaled(20000), '1') + "]");
  w.write("/assets/00000000-style.css", "body{color:#fff}" + script_text(r, w.scaled(60000)));

  // The large compressible module and the small one.
  w.write("/assets/00000000-sync.wasm32-wasi.wasm", module_bytes(r, w.scaled(12770249)));
  w.write("/wasm/audio-processor.wasm", module_bytes(r, w.scaled(200000)));

  // Incompressible media: cues in three languages, icons, videos.
  for (std::string_view language : {"en", "es", "pt"}) {
    for (int i = 0; i < 70; ++i)
      w.write("/cues/" + std::string(language) + "/cue-" + std::to_string(i) + ".mp3",
              random_bytes(r, w.scaled(3885 + r.below(6529)), "ID3\4\0\0\0\0\0\0"));
    w.write("/cues/" + std::string(language) + "/manifest.json", "{\"version\":2}");
  }
  for (int i = 0; i < 18; ++i)
    w.write("/icons/icon-" + std::to_string(i) + ".png",
            random_bytes(r, w.scaled(2000 + r.below(30000)), "\x89PNG\r\n\x1a\n"));
  w.write("/media/demo-loop-v3.mp4", random_bytes(r, w.scaled(1200000), std::string("\0\0\0\x18" "ftypmp42", 12)));
  w.write("/media/demo-loop-v3.webm", random_bytes(r, w.scaled(900000), "\x1a\x45\xdf\xa3"));
  w.write("/icon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
  w.write("/silence.mp3", "");
  w.write("/api/health", "{\"status\":\"ok\"}");
  w.write("/robots.txt", "User-agent: *\n");

  std::printf("make_asset_set: %zu files, %llu bytes in %s\n", w.files,
              static_cast<unsigned long long>(w.bytes), root.string().c_str());
  return 0;
}
