#include "config/embed/brotli_compress.h"

#include <brotli/encode.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

namespace mirelon::config::embed {
namespace {

constexpr int kQuality = 9;
constexpr int kWindowBits = 22;

// An encoder at quality 9 allocates tens of megabytes of hash tables, of the
// same sizes for every file. Each thread keeps the blocks its last encoder
// freed and hands them to the next, so the pages stay mapped instead of
// being mapped, faulted in and unmapped again for every file.
class BlockCache {
 public:
  ~BlockCache() {
    for (Block& b : free_) std::free(b.start);
  }

  void* allocate(std::size_t size) {
    for (std::size_t i = 0; i < free_.size(); ++i) {
      if (free_[i].size == size) {
        void* start = free_[i].start;
        free_.erase(free_.begin() + static_cast<std::ptrdiff_t>(i));
        return payload(start);
      }
    }
    void* start = std::malloc(size + kHeader);
    if (start == nullptr) return nullptr;
    std::memcpy(start, &size, sizeof size);
    return payload(start);
  }

  void release(void* p) {
    if (p == nullptr) return;
    void* start = static_cast<char*>(p) - kHeader;
    std::size_t size;
    std::memcpy(&size, start, sizeof size);
    if (free_.size() == kKeptBlocks) {
      std::free(free_.front().start);
      free_.erase(free_.begin());
    }
    free_.push_back({start, size});
  }

 private:
  struct Block {
    void* start;
    std::size_t size;
  };
  // The size before each block, keeping malloc's alignment.
  static constexpr std::size_t kHeader = alignof(std::max_align_t);
  static constexpr std::size_t kKeptBlocks = 16;

  static void* payload(void* start) { return static_cast<char*>(start) + kHeader; }

  std::vector<Block> free_;
};

thread_local BlockCache tls_blocks;

void* allocate(void*, std::size_t size) { return tls_blocks.allocate(size); }
void release(void*, void* p) { tls_blocks.release(p); }

struct EncoderDeleter {
  void operator()(BrotliEncoderState* s) const noexcept { BrotliEncoderDestroyInstance(s); }
};

}  // namespace

std::vector<std::uint8_t> brotli_compress(const std::vector<std::uint8_t>& contents) {
  std::size_t size = BrotliEncoderMaxCompressedSize(contents.size());
  if (size == 0) throw std::length_error("file too large for one Brotli stream");
  std::vector<std::uint8_t> stream(size);
  if (contents.empty()) {
    // The one-call encoder writes the one-byte empty stream itself.
    if (!BrotliEncoderCompress(kQuality, kWindowBits, BROTLI_MODE_GENERIC, 0, contents.data(), &size,
                               stream.data()))
      throw std::runtime_error("Brotli refused to compress an empty file");
    stream.resize(size);
    return stream;
  }
  // The same settings as the one-call encoder, with the thread's blocks.
  std::unique_ptr<BrotliEncoderState, EncoderDeleter> encoder(
      BrotliEncoderCreateInstance(allocate, release, nullptr));
  if (!encoder) throw std::bad_alloc();
  BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_QUALITY, kQuality);
  BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_LGWIN, kWindowBits);
  BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_MODE, BROTLI_MODE_GENERIC);
  BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_SIZE_HINT,
                            static_cast<std::uint32_t>(std::min<std::size_t>(contents.size(), 1u << 30)));
  std::size_t available_in = contents.size();
  const std::uint8_t* next_in = contents.data();
  std::size_t available_out = stream.size();
  std::uint8_t* next_out = stream.data();
  if (!BrotliEncoderCompressStream(encoder.get(), BROTLI_OPERATION_FINISH, &available_in, &next_in,
                                   &available_out, &next_out, nullptr) ||
      !BrotliEncoderIsFinished(encoder.get()))
    throw std::runtime_error("Brotli could not compress a file");
  stream.resize(stream.size() - available_out);
  return stream;
}

}  // namespace mirelon::config::embed
