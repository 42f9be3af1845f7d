#pragma once
// The embedded front end as the shell reads it: one table of Brotli streams
// found by a perfect hash, and the content-security hash sources that go
// with its pages. Read-only after construction: every method may be called
// from any thread at once, without a lock.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>

#include "config/assets/asset_table.h"
#include "shell/api/asset_response.h"

namespace mirelon::config {

// The hash sources of one page's policy: those of every script file, then
// the page's own inline scripts'. Views into constant data.
struct PageHashSources {
  std::span<const std::string_view> global;
  std::span<const std::string_view> page;
};

// One file as stored: its path and its Brotli stream.
struct StoredFile {
  std::string_view path;
  std::span<const std::uint8_t> stream;
};

class AssetProvider {
 public:
  explicit AssetProvider(const AssetTable& table) noexcept : table_(table) {}

  // Main thread, once, when the shell starts; the embedded files need no
  // set-up, so it does nothing.
  void set_up() const noexcept {}

  // Any thread; never blocks. The file stored under exactly `path` (byte for
  // byte), or null. One hash and one comparison; no allocation.
  const AssetFile* find(std::string_view path) const noexcept;

  // Any thread; takes as long as decoding the file does (tens of
  // milliseconds for ten megabytes). The decoded contents in a buffer of
  // their own, or none when no file has that path, or when the stream does
  // not decode to exactly its recorded size with no input left over, or the
  // buffer cannot be had (each of these last written to standard error
  // once per call).
  std::optional<shell::AssetBody> get(std::string_view path) const;
  std::optional<shell::AssetBody> decode(const AssetFile& file) const;

  // Any thread; never blocks. The MIME type the file is served with.
  std::string_view content_type(const AssetFile& file) const noexcept;

  // Any thread; never blocks. The sources for the page stored under `path`:
  // the global ones alone when the path is no page.
  PageHashSources csp_hashes(std::string_view path) const noexcept;

  // Any thread; never blocks. Every file as stored (its stream still
  // compressed), in slot order.
  class StoredFiles;
  StoredFiles stored_files() const noexcept;

  const AssetTable& table() const noexcept { return table_; }

 private:
  AssetTable table_;
};

class AssetProvider::StoredFiles {
 public:
  class iterator {
   public:
    using value_type = StoredFile;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const AssetTable* table, std::size_t i) : table_(table), i_(i) {}
    StoredFile operator*() const noexcept {
      const AssetFile& f = table_->files[i_];
      return {f.path, {table_->blob + f.offset, static_cast<std::size_t>(f.stored_size)}};
    }
    iterator& operator++() noexcept {
      ++i_;
      return *this;
    }
    iterator operator++(int) noexcept {
      iterator before = *this;
      ++i_;
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.i_ == b.i_; }

   private:
    const AssetTable* table_ = nullptr;
    std::size_t i_ = 0;
  };

  explicit StoredFiles(const AssetTable& table) noexcept : table_(&table) {}
  iterator begin() const noexcept { return {table_, 0}; }
  iterator end() const noexcept { return {table_, table_->files.size()}; }
  std::size_t size() const noexcept { return table_->files.size(); }

 private:
  const AssetTable* table_;
};

inline AssetProvider::StoredFiles AssetProvider::stored_files() const noexcept {
  return StoredFiles(table_);
}

}  // namespace mirelon::config
