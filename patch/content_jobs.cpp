#include "patch/content_jobs.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <span>
#include <thread>

#include "delta/delta.h"
#include "encode/byte_sink.h"
#include "encode/encoder.h"
#include "pak/entry_decoding.h"
#include "patch/shown_paths.h"
#include "platform/codepage.h"
#include "platform/files.h"

namespace patch {
namespace {

namespace fs = std::filesystem;

// Compares the stream the encoder writes with an expected one as it comes. The
// header's bytes are kept and compared at the end, since the encoder writes its size
// field last.
class SameStreamSink final : public ByteSink {
 public:
  explicit SameStreamSink(pak::ByteView expected) : expected_(expected) {}
  bool write(const void* data, std::size_t size) override {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (; size > 0 && position_ < kHeld; --size) held_[position_++] = *bytes++;
    if (size > 0 &&
        (position_ + size > expected_.size() || std::memcmp(expected_.data() + position_, bytes, size) != 0))
      differs_ = true;
    position_ += size;
    end_ = std::max(end_, position_);
    return !differs_;
  }
  std::uint64_t position() override { return position_; }
  bool seek(std::uint64_t position) override {
    if (position > end_) return false;
    position_ = position;
    return true;
  }
  bool seek_to_end() override {
    position_ = end_;
    return true;
  }
  bool failed() const override { return differs_; }
  bool same() const {
    const std::size_t held = std::size_t(std::min<std::uint64_t>(end_, kHeld));
    return !differs_ && end_ == expected_.size() && std::memcmp(held_, expected_.data(), held) == 0;
  }

 private:
  static constexpr std::size_t kHeld = 16;  // the stream header and then some
  pak::ByteView expected_;
  std::uint8_t held_[kHeld] = {};
  std::uint64_t position_ = 0, end_ = 0;
  bool differs_ = false;
};

// The decoded bytes of a content: a loose file mapped, a raw entry as it lies, an
// encoded entry decoded into memory.
class Content {
 public:
  enum class Status { ok, unreadable_file, undecodable_entry };
  Status open(const ContentSource& source) {
    if (source.in_pack) {
      if (!pak::looks_encoded(source.entry)) {
        view_ = {source.entry.data(), source.entry.size()};
        return Status::ok;
      }
      pak::DecodedEntry decoded = pak::decode_entry_checked(source.entry);
      if (!decoded.ok) return Status::undecodable_entry;
      decoded_ = std::move(decoded.bytes);
      view_ = decoded_;
      return Status::ok;
    }
    const auto system = platform::file_name_to_cp950(source.file);
    if (!system || file_.open(*system) != platform::MappedFile::Status::ok) return Status::unreadable_file;
    view_ = {file_.data(), file_.size()};
    return Status::ok;
  }
  std::span<const std::uint8_t> bytes() const { return view_; }

 private:
  platform::MappedFile file_;
  std::vector<std::uint8_t> decoded_;
  std::span<const std::uint8_t> view_;
};

bool write_scratch(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  out.close();
  return bool(out);
}

// Works out one job; false, with job.error, when a file cannot be read or written.
bool run_job(ContentJob& job, const fs::path& scratch, std::atomic<std::uint64_t>& scratch_names) {
  auto fail = [&](const ContentSource& source, const char* why) {
    job.error = (source.in_pack ? job.label : shown_path(source.file)) + ": " + why;
    return false;
  };
  Content fresh;
  if (job.fresh) {
    if (fresh.open(*job.fresh) != Content::Status::ok) return fail(*job.fresh, "cannot read the new content");
    job.new_id = delta::content_id(fresh.bytes());
    job.new_encoded = job.fresh->in_pack && pak::looks_encoded(job.fresh->entry);
  }
  // The old contents, one at a time: each is hashed, and where it differs from the new
  // one and deltas are wanted, a delta is made from it.
  bool deltas_pay = job.want_deltas && job.fresh.has_value();
  MemorySink stream;  // a loose new content's stream, kept in case it ships whole
  if (deltas_pay) {
    if (job.fresh->in_pack) {
      job.whole_cost = job.fresh->entry.size();
      if (job.new_encoded && fresh.bytes().size() > 0x7FFFFFFFu) {
        job.inexact_stream = true;  // more than the encoder takes: no stream of it to compare
        deltas_pay = false;
      } else if (job.new_encoded) {
        SameStreamSink same(job.fresh->entry);
        encode_stream(same, fresh.bytes().data(), std::int32_t(fresh.bytes().size()), EncodeLevel::exact);
        job.inexact_stream = !same.same();
        deltas_pay = !job.inexact_stream;
      }
    } else {
      encode_stream(stream, fresh.bytes().data(), std::int32_t(fresh.bytes().size()), EncodeLevel::exact);
      job.whole_cost = stream.bytes().size();
    }
  }
  std::uint64_t delta_bytes = 0;
  for (const ContentSource& source : job.olds) {
    Content old;
    const Content::Status status = old.open(source);
    if (status == Content::Status::undecodable_entry) {
      job.old_unreadable = true;
      deltas_pay = false;
      continue;
    }
    if (status != Content::Status::ok) return fail(source, "cannot read the old content");
    const delta::ContentId id = delta::content_id(old.bytes());
    // A release that already holds the new content has nothing to do there: that
    // content is new, not old.
    if (id == job.new_id || std::find(job.old_ids.begin(), job.old_ids.end(), id) != job.old_ids.end()) continue;
    job.old_ids.push_back(id);
    if (!deltas_pay) continue;
    const std::vector<std::uint8_t> made = delta::make_delta(old.bytes(), fresh.bytes());
    delta_bytes += made.size();
    if (delta_bytes >= job.whole_cost) {
      deltas_pay = false;
      continue;
    }
    const fs::path file = scratch / std::to_string(scratch_names++);
    if (!write_scratch(file, made)) {
      job.error = shown_path(file) + ": cannot write the delta (disk full?)";
      return false;
    }
    job.deltas.push_back({id, file, made.size()});
  }
  if (!deltas_pay || job.deltas.empty()) {
    std::error_code ignored;
    for (const ContentJob::Delta& made : job.deltas) fs::remove(made.file, ignored);
    job.deltas.clear();
    if (!stream.bytes().empty()) {
      const fs::path file = scratch / std::to_string(scratch_names++);
      if (!write_scratch(file, stream.bytes())) {
        job.error = shown_path(file) + ": cannot write the stream (disk full?)";
        return false;
      }
      job.whole_stream = file;
    }
  }
  return true;
}

}  // namespace

bool run_content_jobs(std::vector<ContentJob>& jobs, const fs::path& scratch, unsigned threads,
                      ProgressListener* progress, std::string& error) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = unsigned(std::min<std::size_t>(threads, std::max<std::size_t>(jobs.size(), 1)));
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> scratch_names{0};
  std::atomic<bool> failed{false};
  std::mutex progress_mutex;
  std::uint64_t done = 0;
  auto work = [&] {
    for (std::size_t i; !failed && (i = next++) < jobs.size();) {
      if (!run_job(jobs[i], scratch, scratch_names)) failed = true;
      if (progress != nullptr) {
        const std::lock_guard lock(progress_mutex);
        progress->progress(++done, jobs.size());
      }
    }
  };
  std::vector<std::thread> workers;
  for (unsigned n = 1; n < threads; ++n) workers.emplace_back(work);
  work();
  for (std::thread& worker : workers) worker.join();
  if (!failed) return true;
  // The first failed job in job order, so that the message does not depend on timing.
  for (const ContentJob& job : jobs)
    if (!job.error.empty()) {
      error = job.error;
      break;
    }
  return false;
}

}  // namespace patch
