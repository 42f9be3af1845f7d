#pragma once
// The first half of a worker's job: finding a stem's compressed file. Pushed
// bytes come first (and are kept in the stem cache when their key ends in
// ".m4a"), then the stem cache, then a download, which is cached before it
// is decoded.

#include <optional>
#include <string_view>

#include "core/base/cancel_token.h"
#include "core/base/ref.h"
#include "core/base/result.h"
#include "core/cache/stem_cache.h"
#include "core/cache/stem_source.h"
#include "core/fetch/http_client.h"
#include "core/prepare/stem_job.h"
#include "core/store/pcm_store.h"

namespace mirelon::core {

// Where a stem's bytes came from: it decides what a failed decode does to the
// stem cache.
enum class SourceOrigin { Pushed, Cache, Download };

struct FoundSource {
  Ref<StemSource> source;
  SourceOrigin origin = SourceOrigin::Pushed;
};

// A worker's HTTP client: built at its first download, then reused (with its
// connections) for every later one, and dropped with the worker.
class WorkerHttpClient {
 public:
  explicit WorkerHttpClient(const HttpClientOptions& options) : options_(options) {}

  // The worker's thread. Fails with "http client: {}".
  Result<HttpClient*> get();

 private:
  const HttpClientOptions& options_;
  std::optional<HttpClient> client_;
};

// The worker's thread; blocks on the cache's files and on the download.
// `key` is the stem's stable key. Fails as Cancelled, or as FetchFailed with
// the client's or the download's text and the job's stem id.
//
// With a prepared-stem store (`store` not null) the compressed file need not
// stay in memory: a cache hit is mapped rather than read, and a download is
// mapped from its new cache entry or, failing that, spilled to the store's
// "src" folder under the SHA-256 of `key`.
Result<FoundSource> find_stem_source(const StemJob& job, std::string_view key,
                                                        const StemCache* cache, WorkerHttpClient& client,
                                                        const CancelToken& cancel,
                                                        const PcmStore* store = nullptr);

// Whether a stem that failed to prepare loses its stem cache entry, decided
// by the failure's code alone. Bytes that do not decode (DecodeFailed) would
// otherwise fail every later load until the user clears the cache, so an
// entry read from the cache or just downloaded goes. Never for pushed bytes
// (the front end pushes them again), a cancellation, a full store, or
// memory running out anywhere on the way (the file may be sound).
bool evicts_cache_entry(SourceOrigin origin, const Error& error);

}  // namespace mirelon::core
