#pragma once
// A disk in memory for the tests of what writes files (os/file_io.h's FileStorage): a fixed room
// in blocks, which another program may take at any moment, so that a test fills the disk at the
// byte it chooses.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/errors.h"
#include "os/file_io.h"
#include "os/file_io_backend.h"

namespace indir::testing {

/// Files held in memory, on a disk of `capacity` bytes counted in blocks of `block` bytes as a
/// memory disk of the system counts its pages: a block costs room once something is written
/// into it; a hole (never written, as in a file grown by resize()) costs none. A write that meets
/// the end of the room puts in what fits, block by block, then fails as the system's does ("...
/// dosyasına yazılamadı: diskte yer kalmadı"); cutting a file gives back the blocks past its new
/// end, and a file's blocks come back once it has no name and nothing holds it open. Names are
/// whole paths; folders are not kept. Files opened here must not outlive the storage. Not
/// thread-safe.
class MemoryStorage : public FileStorage {
 public:
  static constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

  explicit MemoryStorage(std::uint64_t capacity = kUnlimited, std::uint64_t block = 4096)
      : capacity_(capacity), block_(block) {}

  /// Another program takes the disk's room but `bytes` (0: every free byte, and the next write
  /// that needs a block fails), or gives back what it took (kUnlimited).
  void leave_room(std::uint64_t bytes) {
    capacity_ = bytes > kUnlimited - used() ? kUnlimited : used() + bytes;
  }

  /// The bytes the files' blocks take, those without a name but still open included.
  std::uint64_t used() const {
    std::uint64_t blocks = 0;
    for (const auto& weak : nodes_) {
      if (const auto node = weak.lock()) blocks += node->blocks.size();
    }
    return blocks * block_;
  }

  /// The names there, in order.
  std::vector<std::filesystem::path> names() const {
    std::vector<std::filesystem::path> names;
    for (const auto& [name, node] : files_) names.push_back(name);
    return names;
  }

  /// The content of the file `path`; nothing when there is none.
  std::optional<std::string> content(const std::filesystem::path& path) const {
    const auto found = files_.find(path);
    if (found == files_.end()) return std::nullopt;
    return found->second->bytes;
  }

  std::unique_ptr<RandomAccessFile> open_random_access(const std::filesystem::path& path,
                                                       bool truncate) override {
    auto file = std::make_unique<File>(*this, path, node_for(path));
    if (truncate) file->resize(0);
    return file;
  }

  std::unique_ptr<RandomAccessFile> create_new_file(const std::filesystem::path& path) override {
    if (files_.contains(path)) fail(path, "dosyası açılamadı", StorageProblem::kExists);
    return std::make_unique<File>(*this, path, node_for(path));
  }

  std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path) override {
    const auto found = files_.find(path);
    if (found == files_.end()) return std::nullopt;
    return found->second->bytes.size();
  }

  std::optional<std::string> read_small_file(const std::filesystem::path& path,
                                             std::uint64_t cap) override {
    const auto bytes = content(path);
    if (!bytes || bytes->size() > cap) return std::nullopt;
    return bytes;
  }

  std::uint64_t bytes_on_disk(const std::filesystem::path& path) override {
    const auto found = files_.find(path);
    if (found == files_.end()) return 0;
    const Node& node = *found->second;
    return std::min<std::uint64_t>(node.blocks.size() * block_, node.bytes.size());
  }

  std::uint64_t free_space(const std::filesystem::path&) override {
    return capacity_ - std::min(capacity_, used());
  }

  void rename_file(const std::filesystem::path& from, const std::filesystem::path& to,
                   bool) override {
    const auto found = files_.find(from);
    if (found == files_.end()) fail(to, "dosyası yerine konamadı", StorageProblem::kNotFound);
    auto node = found->second;
    files_.erase(found);
    files_[to] = std::move(node);
  }

  bool remove_file(const std::filesystem::path& path) noexcept override {
    return files_.erase(path) > 0;
  }

 private:
  struct Node {
    std::string bytes;
    std::set<std::uint64_t> blocks;  // the numbers of those written into
    std::uint64_t index = 0;
  };

  class File : public RandomAccessFile {
   public:
    File(MemoryStorage& storage, std::filesystem::path path, std::shared_ptr<Node> node)
        : storage_(storage), path_(std::move(path)), node_(std::move(node)) {}

    void write_at(std::uint64_t offset, const char* data, std::size_t size) override {
      const std::uint64_t end = offset + size;
      const std::uint64_t fits = storage_.take_blocks(*node_, offset, end);
      if (fits > offset) {
        if (node_->bytes.size() < fits) node_->bytes.resize(fits);
        std::copy(data, data + (fits - offset), node_->bytes.begin() + offset);
      }
      if (fits < end) fail(path_, "dosyasına yazılamadı", StorageProblem::kNoSpace);
    }

    void resize(std::uint64_t size) override {
      node_->bytes.resize(size);
      const std::uint64_t kept = (size + storage_.block_ - 1) / storage_.block_;
      node_->blocks.erase(node_->blocks.lower_bound(kept), node_->blocks.end());
    }

    void sync() override {}

    void start_writeback(std::uint64_t, std::uint64_t) override {}

    void read_at(std::uint64_t offset, char* data, std::size_t size) override {
      if (offset + size > node_->bytes.size()) {
        throw_storage_error(path_, "dosyası beklenenden kısa", "dosya bitti");
      }
      std::copy_n(node_->bytes.begin() + offset, size, data);
    }

    std::uint64_t size() override { return node_->bytes.size(); }

    FileIdentity identity() override { return {1, node_->index}; }

   private:
    MemoryStorage& storage_;
    std::filesystem::path path_;
    std::shared_ptr<Node> node_;
  };

  [[noreturn]] static void fail(const std::filesystem::path& path, const char* what,
                                StorageProblem problem) {
    throw_storage_error(path, what, storage_problem_text(problem));
  }

  std::shared_ptr<Node> node_for(const std::filesystem::path& path) {
    auto& node = files_[path];
    if (!node) {
      node = std::make_shared<Node>();
      node->index = ++last_index_;
      nodes_.push_back(node);
    }
    return node;
  }

  /// Takes the blocks of [offset, end) that `node` lacks, in order, while there is room; returns
  /// where the bytes that fit end.
  std::uint64_t take_blocks(Node& node, std::uint64_t offset, std::uint64_t end) {
    for (std::uint64_t at = offset; at < end; at = (at / block_ + 1) * block_) {
      const std::uint64_t block = at / block_;
      if (node.blocks.contains(block)) continue;
      if (used() + block_ > capacity_) return at;
      node.blocks.insert(block);
    }
    return end;
  }

  std::uint64_t capacity_;
  std::uint64_t block_;
  std::map<std::filesystem::path, std::shared_ptr<Node>> files_;
  std::vector<std::weak_ptr<Node>> nodes_;  // every file made, to count what the open ones hold
  std::uint64_t last_index_ = 0;
};

}  // namespace indir::testing
