// asset_path: the scheme handler's path for every file of a front end shaped
// like the product's (bench/config/make_asset_set): the request's
// resolution, the lookup, decoding into a new buffer and, for a page, its
// nonces and policy header. In the same run, the reference: Brotli's
// one-call decoder over the same streams, each into a new buffer of the
// known size. Best of five rounds each. The last line gives the ratio, the
// time of one lookup, of serving the largest file and of one page header.

#include <brotli/decode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "config/assets/asset_server.h"
#include "config/assets/embedded_web.h"

namespace {

using namespace mirelon::config;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;
constexpr int kLookupRepeats = 200;
constexpr int kHeaderRepeats = 200;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

template <class F>
double best_of(int rounds, F&& run) {
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) {
    const Clock::time_point start = Clock::now();
    run();
    best = std::min(best, seconds_since(start));
  }
  return best;
}

std::size_t sink = 0;

}  // namespace

int main() {
  const AssetTable& table = embedded_web();
  const AssetProvider assets(table);
  const ContentSecurityPolicy policy = ContentSecurityPolicy::parse(configured_policy_text());
  std::vector<std::string> paths;
  std::uint64_t decoded = 0;
  const AssetFile* largest = &table.files[0];
  for (const AssetFile& f : table.files) {
    paths.emplace_back(f.path);
    decoded += f.decoded_size;
    if (f.decoded_size > largest->decoded_size) largest = &f;
  }
  std::printf("asset_path: %zu files, %llu bytes stored, %llu decoded; largest %s, %llu bytes\n",
              paths.size(), static_cast<unsigned long long>(table.blob_size),
              static_cast<unsigned long long>(decoded), std::string(largest->path).c_str(),
              static_cast<unsigned long long>(largest->decoded_size));

  auto serve_all = [&] {
    for (const std::string& path : paths) sink += serve_asset(assets, policy, path).body.size();
  };
  auto decode_all = [&] {
    for (const AssetFile& f : table.files) {
      std::size_t size = f.decoded_size;
      std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[size]);
      if (BrotliDecoderDecompress(f.stored_size, table.blob + f.offset, &size, buffer.get()) !=
          BROTLI_DECODER_RESULT_SUCCESS)
        std::abort();
      sink += size;
    }
  };
  // Rounds of the two alternate, so a busy moment of the machine costs both.
  double served = 1e30, reference = 1e30;
  for (int round = 0; round < kRounds; ++round) {
    served = std::min(served, best_of(1, serve_all));
    reference = std::min(reference, best_of(1, decode_all));
  }

  const double lookups = best_of(kRounds, [&] {
    for (int i = 0; i < kLookupRepeats; ++i)
      for (const std::string& path : paths) sink += assets.find(path) != nullptr;
  });
  const double lookup_ns = 1e9 * lookups / (kLookupRepeats * static_cast<double>(paths.size()));

  const std::string largest_path(largest->path);
  const double largest_s = best_of(kRounds, [&] { sink += serve_asset(assets, policy, largest_path).body.size(); });

  // The header of the root page: every global source and its own.
  const PageHashSources hashes = assets.csp_hashes("/index.html");
  const std::optional<mirelon::shell::AssetBody> root_page = assets.get("/index.html");
  const double headers = best_of(kRounds, [&] {
    for (int i = 0; i < kHeaderRepeats; ++i) {
      mirelon::shell::AssetBody page = *root_page;
      sink += apply_page_policy(policy, hashes, page)->size();
    }
  });

  std::printf("asset_path: served %.1f ms, reference %.1f ms (best of %d rounds)\n", 1e3 * served,
              1e3 * reference, kRounds);
  std::printf("asset_path: ratio %.3f lookup_ns %.1f largest_ms %.2f header_us %.1f\n", served / reference,
              lookup_ns, 1e3 * largest_s, 1e6 * headers / kHeaderRepeats);
  return sink == 0 ? 1 : 0;
}
