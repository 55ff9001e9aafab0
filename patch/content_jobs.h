#pragma once
// The contents of a guarded package's items, and the deltas that may carry them,
// worked out on worker threads. Each job holds one item's bytes while it runs (the new
// content and one old content at a time, besides the mappings); a delta goes to a
// scratch file as soon as it is made, so that the release is never held, and so does
// the stream of a loose new content that ships whole, made once to learn its cost.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "delta/content_hash.h"
#include "pak/archive.h"
#include "pak/directory_view.h"

namespace patch {

// Where one content lies: a loose file, or a pack entry's stored bytes inside a pack
// that stays mapped while the jobs run.
struct ContentSource {
  std::filesystem::path file;  // a loose file (native path), when not in_pack
  pak::ByteView entry;         // a pack entry's stored bytes
  bool in_pack = false;
};

struct ContentJob {
  // What the job is given.
  std::string label;                   // the item as messages name it (UTF-8)
  std::vector<ContentSource> olds;     // the old contents of the releases that have the item
  std::optional<ContentSource> fresh;  // the new content; none: NEW lacks the item
  // Make deltas from each distinct old content to the new one, and keep them when
  // together they are smaller than shipping the new content whole.
  bool want_deltas = false;

  // What the job finds.
  std::vector<delta::ContentId> old_ids;  // distinct and not the new one, in the order of olds
  bool old_unreadable = false;            // an old pack entry whose stream does not decode
  std::optional<delta::ContentId> new_id;
  bool new_encoded = false;  // a pack entry NEW stores EnCode-compressed
  // A pack entry whose stored stream is not what the exact encoder gives for its
  // decoded bytes: an installer cannot rebuild it from decoded bytes, so it ships whole.
  bool inexact_stream = false;
  std::uint64_t whole_cost = 0;  // what shipping it whole costs: stream size (loose), stored size (entry)
  // A loose new content whose stream was made to learn whole_cost and that ships whole
  // after all: the stream, in the scratch folder, for the payload to store as it is.
  std::filesystem::path whole_stream;
  struct Delta {
    delta::ContentId old_id;
    std::filesystem::path file;  // the delta's bytes, in the scratch folder
    std::uint64_t size = 0;
  };
  std::vector<Delta> deltas;  // not empty: the item ships as these deltas, not whole
  std::string error;          // not empty: the job failed (one line naming the file)
};

// Runs every job on threads workers (0: one per core), telling progress (null: nobody)
// jobs done of all. Deltas are written into scratch (a native folder that exists) as
// files named by number. False, with error, when a job fails.
bool run_content_jobs(std::vector<ContentJob>& jobs, const std::filesystem::path& scratch, unsigned threads,
                      ProgressListener* progress, std::string& error);

}  // namespace patch
