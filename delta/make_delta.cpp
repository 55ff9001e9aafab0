// The maker: bsdiff's approximate-match scheme over the suffix array of the old bytes.
// New bytes are covered by entries "add N bytes of old (at the old position) plus the
// diff stream, then copy M bytes from the extra stream, then move the old position".
// Where a region of new matches old with a few differing bytes (code that moved, with
// changed addresses), the diff stream holds mostly zeros and compresses well.

#include <divsufsort.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "delta/delta.h"
#include "delta/delta_format.h"
#include "delta/stream_coding.h"

namespace delta {

namespace {

using format::put_varint;

// A candidate match is taken when it beats the bytes the current alignment already
// matches by more than this many: bsdiff's value, a balance of entry cost against
// diff bytes.
constexpr std::int64_t kMatchMargin = 8;

struct Entry {
  std::uint64_t add, copy;
  std::int64_t seek;
};

struct Streams {
  std::vector<Entry> entries;
};

std::int64_t match_length(const std::uint8_t* a, std::int64_t a_size, const std::uint8_t* b, std::int64_t b_size) {
  std::int64_t n = std::min(a_size, b_size);
  std::int64_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// The longest match of target in old among the suffixes sa[lo..hi] (sorted), with
// its old position.
std::int64_t search(const std::int32_t* sa, const std::uint8_t* old, std::int64_t old_size, const std::uint8_t* target,
                    std::int64_t target_size, std::int64_t lo, std::int64_t hi, std::int64_t& pos) {
  while (hi - lo >= 2) {
    std::int64_t mid = lo + (hi - lo) / 2;
    std::int64_t at = sa[mid];
    std::int64_t n = std::min(old_size - at, target_size);
    if (std::memcmp(old + at, target, static_cast<std::size_t>(n)) < 0) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  std::int64_t x = match_length(old + sa[lo], old_size - sa[lo], target, target_size);
  std::int64_t y = match_length(old + sa[hi], old_size - sa[hi], target, target_size);
  if (x > y) {
    pos = sa[lo];
    return x;
  }
  pos = sa[hi];
  return y;
}

// The diff bytes as runs: a number of zero bytes, a number of bytes given, the bytes,
// written as the bytes come so that the diff bytes themselves are never held. Most
// diff bytes are zeros in long runs; as runs, the stream is a tenth of their size and
// LZMA stores it some 20 times faster (and smaller on most pairs) than the bytes.
class DiffRuns {
 public:
  void push(std::uint8_t byte) {
    if (byte == 0) {
      if (!given_.empty()) flush();
      ++zeros_;
    } else {
      given_.push_back(byte);
    }
  }
  std::vector<std::uint8_t> finish() {
    if (zeros_ != 0 || !given_.empty()) flush();
    return std::move(runs_);
  }

 private:
  void flush() {
    put_varint(runs_, zeros_);
    put_varint(runs_, given_.size());
    runs_.insert(runs_.end(), given_.begin(), given_.end());
    zeros_ = 0;
    given_.clear();
  }
  std::vector<std::uint8_t> runs_;
  std::uint64_t zeros_ = 0;
  std::vector<std::uint8_t> given_;
};

void add_entry(Streams& s, std::uint64_t add, std::uint64_t copy, std::int64_t seek) {
  s.entries.push_back({add, copy, seek});
}

// The control stream: blocks of entries, column by column.
std::vector<std::uint8_t> control_blocks(const std::vector<Entry>& entries) {
  std::vector<std::uint8_t> control;
  for (std::size_t first = 0; first < entries.size(); first += format::kMaxControlBlock) {
    std::size_t end = std::min<std::size_t>(entries.size(), first + format::kMaxControlBlock);
    put_varint(control, end - first);
    for (std::size_t i = first; i < end; ++i) put_varint(control, entries[i].add);
    for (std::size_t i = first; i < end; ++i) put_varint(control, entries[i].copy);
    for (std::size_t i = first; i < end; ++i) put_varint(control, format::zigzag(entries[i].seek));
  }
  return control;
}

Streams match(std::span<const std::uint8_t> old_span, std::span<const std::uint8_t> new_span) {
  Streams s;
  const std::uint8_t* old = old_span.data();
  const std::uint8_t* neu = new_span.data();
  const auto old_size = static_cast<std::int64_t>(old_span.size());
  const auto new_size = static_cast<std::int64_t>(new_span.size());

  // The suffix array with the empty suffix first, so that searches have a sentinel.
  std::vector<std::int32_t> sa(old_span.size() + 1);
  sa[0] = static_cast<std::int32_t>(old_size);
  if (old_size > 0 && divsufsort(old, sa.data() + 1, static_cast<std::int32_t>(old_size)) != 0) {
    throw std::bad_alloc();
  }

  std::int64_t scan = 0, len = 0, pos = 0;
  std::int64_t last_scan = 0, last_pos = 0, last_offset = 0;
  while (scan < new_size) {
    std::int64_t old_score = 0;
    std::int64_t scsc = scan += len;
    for (; scan < new_size; ++scan) {
      len = search(sa.data(), old, old_size, neu + scan, new_size - scan, 0, old_size, pos);
      for (; scsc < scan + len; ++scsc) {
        if (scsc + last_offset < old_size && old[scsc + last_offset] == neu[scsc]) ++old_score;
      }
      if ((len == old_score && len != 0) || len > old_score + kMatchMargin) break;
      if (scan + last_offset < old_size && old[scan + last_offset] == neu[scan]) --old_score;
    }
    if (len == old_score && scan != new_size) continue;

    // Extend the last match forward and this one backward as far as at least half
    // the bytes agree; split any overlap where the agreement is best.
    std::int64_t length_forward = 0;
    {
      std::int64_t matches = 0, best = 0;
      for (std::int64_t i = 0; last_scan + i < scan && last_pos + i < old_size;) {
        if (old[last_pos + i] == neu[last_scan + i]) ++matches;
        ++i;
        if (matches * 2 - i > best * 2 - length_forward) {
          best = matches;
          length_forward = i;
        }
      }
    }
    std::int64_t length_back = 0;
    if (scan < new_size) {
      std::int64_t matches = 0, best = 0;
      for (std::int64_t i = 1; scan >= last_scan + i && pos >= i; ++i) {
        if (old[pos - i] == neu[scan - i]) ++matches;
        if (matches * 2 - i > best * 2 - length_back) {
          best = matches;
          length_back = i;
        }
      }
    }
    if (last_scan + length_forward > scan - length_back) {
      std::int64_t overlap = (last_scan + length_forward) - (scan - length_back);
      std::int64_t score = 0, best = 0, split = 0;
      for (std::int64_t i = 0; i < overlap; ++i) {
        if (neu[last_scan + length_forward - overlap + i] == old[last_pos + length_forward - overlap + i]) ++score;
        if (neu[scan - length_back + i] == old[pos - length_back + i]) --score;
        if (score > best) {
          best = score;
          split = i + 1;
        }
      }
      length_forward += split - overlap;
      length_back -= split;
    }

    std::int64_t extra_length = (scan - length_back) - (last_scan + length_forward);
    add_entry(s, static_cast<std::uint64_t>(length_forward), static_cast<std::uint64_t>(extra_length),
              (pos - length_back) - (last_pos + length_forward));
    last_scan = scan - length_back;
    last_pos = pos - length_back;
    last_offset = pos - scan;
  }
  return s;
}

// Calls every added region: its old start, new start and length.
template <typename Visit>
void for_each_region(const std::vector<Entry>& entries, Visit visit) {
  std::int64_t old_pos = 0, new_pos = 0;
  for (const Entry& e : entries) {
    if (e.add != 0) visit(old_pos, new_pos, static_cast<std::int64_t>(e.add));
    old_pos += static_cast<std::int64_t>(e.add) + e.seek;
    new_pos += static_cast<std::int64_t>(e.add + e.copy);
  }
}

std::uint32_t load32(const std::uint8_t* p) {
  return p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// The map of target shifts, from what the maker sees: for every call or jump site in
// an added region whose opcode new keeps, where its target went. Each target's most
// frequent shift, and a segment where that changes; a shift seen fewer than
// min_support times starts none (raised until the map fits its bound).
std::vector<format::ShiftSegment> shift_map(std::span<const std::uint8_t> old_span,
                                            std::span<const std::uint8_t> new_span, const std::vector<Entry>& entries) {
  const std::uint8_t* old = old_span.data();
  const std::uint8_t* neu = new_span.data();
  const auto old_size = static_cast<std::int64_t>(old_span.size());
  struct Sighting {
    std::int64_t target, shift;
    auto operator<=>(const Sighting&) const = default;
  };
  std::vector<Sighting> seen;
  for_each_region(entries, [&](std::int64_t op, std::int64_t np, std::int64_t len) {
    for (std::int64_t k = 0; k + 5 <= len;) {
      std::int64_t target = neu[np + k] == old[op + k] ? format::branch_target(old, old_size, op + k) : -1;
      if (target < 0) {
        ++k;
        continue;
      }
      std::int64_t new_target = np + k + 5 + static_cast<std::int32_t>(load32(neu + np + k + 1));
      seen.push_back({target, new_target - target});
      k += 5;
    }
  });
  std::sort(seen.begin(), seen.end());
  // Each target's most frequent shift (the smallest of equals), with its count.
  std::vector<Sighting> best;
  std::vector<std::size_t> support;
  for (std::size_t i = 0; i < seen.size();) {
    std::size_t end = i;
    std::int64_t best_shift = 0;
    std::size_t best_count = 0;
    while (end < seen.size() && seen[end].target == seen[i].target) {
      std::size_t run = end;
      while (run < seen.size() && seen[run] == seen[end]) ++run;
      if (run - end > best_count) {
        best_count = run - end;
        best_shift = seen[end].shift;
      }
      end = run;
    }
    best.push_back({seen[i].target, best_shift});
    support.push_back(best_count);
    i = end;
  }
  for (std::size_t min_support = 1;; ++min_support) {
    std::vector<format::ShiftSegment> map;
    std::int64_t current = 0;
    for (std::size_t i = 0; i < best.size(); ++i) {
      if (best[i].shift == current || support[i] < min_support || best[i].shift < INT32_MIN ||
          best[i].shift > INT32_MAX) {
        continue;
      }
      map.push_back({static_cast<std::uint32_t>(best[i].target), static_cast<std::int32_t>(best[i].shift)});
      current = best[i].shift;
    }
    if (map.size() <= format::kMaxShiftSegments) return map;
  }
}

// The diff bytes of every added region, as runs; with a map, the 4 bytes after each
// call or jump site hold the difference from the predicted relative address.
std::vector<std::uint8_t> diff_of(std::span<const std::uint8_t> old_span, std::span<const std::uint8_t> new_span,
                                  const std::vector<Entry>& entries, const std::vector<format::ShiftSegment>* map) {
  const std::uint8_t* old = old_span.data();
  const std::uint8_t* neu = new_span.data();
  const auto old_size = static_cast<std::int64_t>(old_span.size());
  DiffRuns diff;
  for_each_region(entries, [&](std::int64_t op, std::int64_t np, std::int64_t len) {
    for (std::int64_t k = 0; k < len;) {
      const std::uint8_t d = static_cast<std::uint8_t>(neu[np + k] - old[op + k]);
      diff.push(d);
      std::int64_t target = map && d == 0 && k + 5 <= len ? format::branch_target(old, old_size, op + k) : -1;
      if (target < 0) {
        ++k;
        continue;
      }
      auto predicted = static_cast<std::uint32_t>(target + format::shift_at(*map, target) - (np + k + 5));
      std::uint32_t difference = load32(neu + np + k + 1) - predicted;
      for (int b = 0; b < 4; ++b) diff.push(static_cast<std::uint8_t>(difference >> (8 * b)));
      k += 5;
    }
  });
  return diff.finish();
}

std::vector<std::uint8_t> extra_of(std::span<const std::uint8_t> new_span, const std::vector<Entry>& entries) {
  std::vector<std::uint8_t> extra;
  std::uint64_t new_pos = 0;
  for (const Entry& e : entries) {
    new_pos += e.add;
    extra.insert(extra.end(), new_span.begin() + static_cast<std::ptrdiff_t>(new_pos),
                 new_span.begin() + static_cast<std::ptrdiff_t>(new_pos + e.copy));
    new_pos += e.copy;
  }
  return extra;
}

// The shift map at the start of the control stream: its segment count, then each
// segment's start (from the last start) and shift (from the last shift, zigzag).
void put_shift_map(std::vector<std::uint8_t>& control, const std::vector<format::ShiftSegment>& map) {
  put_varint(control, map.size());
  std::int64_t last_start = 0, last_shift = 0;
  for (const auto& segment : map) {
    put_varint(control, static_cast<std::uint64_t>(segment.start - last_start));
    put_varint(control, format::zigzag(segment.shift - last_shift));
    last_start = segment.start;
    last_shift = segment.shift;
  }
}

}  // namespace

std::vector<std::uint8_t> make_delta(std::span<const std::uint8_t> old_bytes, std::span<const std::uint8_t> new_bytes) {
  Streams s;
  if (old_bytes.size() <= format::kMaxMatchedOld) {
    s = match(old_bytes, new_bytes);
  } else {
    // Too large to match: the new bytes as they are.
    add_entry(s, 0, new_bytes.size(), 0);
  }

  // Without and with branch prediction; the smaller wins (prediction helps machine
  // code and may cost elsewhere).
  std::vector<std::uint8_t> control = compress_stream(control_blocks(s.entries));
  std::vector<std::uint8_t> diff = compress_stream(diff_of(old_bytes, new_bytes, s.entries, nullptr));
  std::uint8_t transform = format::kNoTransform;
  if (old_bytes.size() <= format::kMaxMatchedOld) {
    std::vector<format::ShiftSegment> map = shift_map(old_bytes, new_bytes, s.entries);
    std::vector<std::uint8_t> predicted_control_bytes;
    put_shift_map(predicted_control_bytes, map);
    std::vector<std::uint8_t> blocks = control_blocks(s.entries);
    predicted_control_bytes.insert(predicted_control_bytes.end(), blocks.begin(), blocks.end());
    std::vector<std::uint8_t> predicted_control = compress_stream(predicted_control_bytes);
    std::vector<std::uint8_t> predicted_diff = compress_stream(diff_of(old_bytes, new_bytes, s.entries, &map));
    if (predicted_control.size() + predicted_diff.size() < control.size() + diff.size()) {
      control = std::move(predicted_control);
      diff = std::move(predicted_diff);
      transform = format::kBranchPrediction;
    }
  }
  std::vector<std::uint8_t> extra = compress_stream(extra_of(new_bytes, s.entries));

  std::vector<std::uint8_t> out(format::kMagic, format::kMagic + 4);
  out.push_back(format::kVersion);
  ContentId old_id = content_id(old_bytes);
  ContentId new_id = content_id(new_bytes);
  for (const ContentId* id : {&old_id, &new_id}) {
    format::put_u64(out, id->size);
    out.insert(out.end(), id->hash.bytes.begin(), id->hash.bytes.end());
  }
  out.push_back(static_cast<std::uint8_t>(format::Coding::lzma));
  out.push_back(transform);
  for (const auto* stream : {&control, &diff, &extra}) format::put_u64(out, stream->size());
  for (const auto* stream : {&control, &diff, &extra}) out.insert(out.end(), stream->begin(), stream->end());
  return out;
}

}  // namespace delta
