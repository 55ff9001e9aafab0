// Staged raw entries encoded on worker threads ahead of the rebuild's writer.

#include "pak/encode_ahead.h"

#include "pak/archive.h"
#include "platform/files.h"

namespace pak {

// Picks the bytes in a fixed order: the mapping, then borrowed bytes, then the entry's own data
// when it has no data_path, and only otherwise reads the file. File content lands in file_bytes
// and data points into it, so the caller must keep file_bytes alive while it uses data.
bool load_entry_bytes(const PendingEntry& entry, std::vector<std::uint8_t>& file_bytes, const std::uint8_t*& data,
                      std::size_t& size, std::string& why) {
  if (entry.mapped) {
    data = entry.mapped->data();
    size = entry.mapped->size();
    return true;
  }
  if (!entry.borrowed.empty()) {
    data = entry.borrowed.data();
    size = entry.borrowed.size();
    return true;
  }
  if (entry.data_path.empty()) {
    data = entry.data.data();
    size = entry.data.size();
    return true;
  }
  auto read = platform::read_file(entry.data_path);
  if (!read) {
    why = "cannot read the file " + entry.data_path;
    return false;
  }
  file_bytes = std::move(*read);
  data = file_bytes.data();
  size = file_bytes.size();
  return true;
}

EncodeAhead::EncodeAhead(std::vector<const PendingEntry*> jobs, EncodeLevel level, unsigned threads,
                         std::uint64_t budget)
    : jobs_(std::move(jobs)), level_(level), budget_(budget), results_(jobs_.size()), ready_(jobs_.size(), 0) {
  // workers_ is the last member, so every field a worker reads is built before any thread starts.
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

EncodeAhead::~EncodeAhead() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so a waiting worker sees it; a worker that is encoding finishes that job,
    // then returns at its next wait even if jobs remain.
    stop_ = true;
  }
  changed_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

// Input plus stream, counted as three times the staged size, plus 64; a 1000-byte entry costs
// 3064.
std::uint64_t EncodeAhead::cost(const PendingEntry& entry) { return 3 * entry.staged_size() + 64; }

void EncodeAhead::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] {
      // The job the writer takes next (started_ == taken_) starts even over budget, so take()
      // cannot wait forever on a job that never starts.
      return stop_ || (started_ < jobs_.size() && (started_ == taken_ || held_ + cost(*jobs_[started_]) <= budget_));
    });
    if (stop_) return;
    const std::size_t index = started_++;
    held_ += cost(*jobs_[index]);
    lock.unlock();

    Result result;
    std::vector<std::uint8_t> file_bytes;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    // The empty branch keeps the reason load_entry_bytes left in result.error.
    if (!load_entry_bytes(*jobs_[index], file_bytes, data, size, result.error)) {
    } else if (size > 0x7FFFFFFFu) {
      result.error = "entry is too large to be compressed";
    } else {
      MemorySink sink;
      encode_stream(sink, data, std::int32_t(size), level_);
      result.stream = sink.take();
    }
    // Frees a file's bytes before relocking, so they do not stay held while this worker waits for
    // its next job.
    file_bytes = {};

    lock.lock();
    results_[index] = std::move(result);
    ready_[index] = 1;
    changed_.notify_all();
  }
}

EncodeAhead::Result EncodeAhead::take() {
  std::unique_lock lock(mutex_);
  const std::size_t index = taken_;
  changed_.wait(lock, [&] { return ready_[index] != 0; });
  Result result = std::move(results_[index]);
  // Releasing the cost may let waiting workers start more jobs, hence the notify.
  held_ -= cost(*jobs_[index]);
  ++taken_;
  lock.unlock();
  changed_.notify_all();
  return result;
}

}  // namespace pak
