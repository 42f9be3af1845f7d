#include "core/prepare/stem_source_step.h"

#include <string>
#include <utility>
#include <vector>

#include "core/cache/sha256.h"
#include "core/fetch/http_get_with_resume.h"

namespace mirelon::core {
namespace {

// Every out-of-memory text of the decoder, its sink and its resampler says so.
bool is_out_of_memory(std::string_view message) {
  return message.find("out of memory") != std::string_view::npos;
}

}  // namespace

Result<HttpClient*> WorkerHttpClient::get() {
  if (!client_) {
    auto built = build_http_client(options_);
    if (!built) return fail(std::move(built).error());
    client_.emplace(std::move(built).value());
  }
  return &*client_;
}

Result<FoundSource, PrepareStemsError> find_stem_source(const StemJob& job, std::string_view key,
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

  const auto fetch_failed = [&job](std::string text) {
    return fail(PrepareStemsError::failed({job.stem_id, std::move(text), StemFailure::Kind::FetchFailed}));
  };
  auto http = client.get();
  if (!http) return fetch_failed(std::move(http).error().text);
  auto downloaded = http_get_with_resume(**http, job.url, cancel);
  if (!downloaded) {
    if (downloaded.error().kind == FetchError::Kind::Cancelled) return fail(PrepareStemsError::cancelled());
    return fetch_failed(std::move(downloaded).error().text);
  }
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

bool evicts_cache_entry(SourceOrigin origin, const PrepareError& error) {
  return origin != SourceOrigin::Pushed && error.kind == PrepareError::Kind::Failed &&
         !is_out_of_memory(error.message);
}

}  // namespace mirelon::core
