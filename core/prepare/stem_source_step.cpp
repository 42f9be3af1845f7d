#include "core/prepare/stem_source_step.h"

#include <string>
#include <utility>
#include <vector>

#include "core/cache/sha256.h"
#include "core/fetch/http_get_with_resume.h"

namespace mirelon::core {

Result<HttpClient*> WorkerHttpClient::get() {
  if (!client_) {
    auto built = build_http_client(options_);
    if (!built) return fail(std::move(built).error());
    client_.emplace(std::move(built).value());
  }
  return &*client_;
}

Result<FoundSource> find_stem_source(const StemJob& job, std::string_view key,
                                                        const StemCache* cache, WorkerHttpClient& client,
                                                        const CancelToken& cancel, const PcmStore* store) {
  if (job.pushed) {
    // Only bytes in memory are worth a copy in the cache; the cache itself
    // keeps ".m4a" keys only.
    if (cache != nullptr && job.pushed->kind() == StemSource::Kind::kSharedBytes) {
      cache->put(key, job.pushed->bytes());
    }
    return FoundSource{job.pushed, SourceOrigin::Pushed};
  }
  if (cache != nullptr && store != nullptr) {
    if (auto mapped = cache->open_file(key)) return FoundSource{std::move(mapped), SourceOrigin::Cache};
  } else if (cache != nullptr) {
    if (auto cached = cache->read(key)) {
      return FoundSource{StemSource::from_bytes(std::move(*cached)), SourceOrigin::Cache};
    }
  }

  auto http = client.get();
  const auto failed = [&job](Error error) {
    if (error.code != ErrorCode::Cancelled) error.stem_id = job.stem_id;
    return fail(std::move(error));
  };
  if (!http) return failed(std::move(http).error());
  auto downloaded = http_get_with_resume(**http, job.url, cancel);
  if (!downloaded) return failed(std::move(downloaded).error());
  // Cached before decoding: a load cancelled while it decodes still leaves
  // the stem in the cache for the next one.
  if (cache != nullptr) cache->put(key, *downloaded);
  if (store == nullptr) {
    return FoundSource{StemSource::from_bytes(std::move(downloaded).value()), SourceOrigin::Download};
  }
  if (cache != nullptr) {
    // The downloaded bytes go with this scope once the entry is mapped.
    if (auto mapped = cache->open_file(key)) return FoundSource{std::move(mapped), SourceOrigin::Download};
  }
  Ref<StemSource> source = StemSource::from_bytes(std::move(downloaded).value());
  if (const std::optional<std::string> name = sha256_hex(key)) {
    source = StemSource::spill_to_file(std::move(source), store->dir() / "src", *name);
  }
  return FoundSource{std::move(source), SourceOrigin::Download};
}

bool evicts_cache_entry(SourceOrigin origin, const Error& error) {
  return origin != SourceOrigin::Pushed && error.code == ErrorCode::DecodeFailed;
}

}  // namespace mirelon::core
