// apply_delta on deltas that lie, two ways, chosen by the first byte:
// - the rest is a delta, its old content set to the fuzzer's old bytes so that the
//   applier gets past its first check and into the streams;
// - the rest gives old bytes and the decoded control, diff and extra streams, which
//   the target compresses (LZMA) and puts together with a header, with or
//   without branch prediction. A plain whole-buffer model
//   applies the same entries: where it finds them good, the new content named in the
//   header is its result and apply_delta must give exactly that; where it does not,
//   apply_delta must say damaged.
// The old bytes and the delta are exact-size heap blocks, so that any read past
// either end is caught.

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "delta/delta.h"
#include "delta/delta_format.h"
#include "delta/stream_coding.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void check(bool condition) {
  if (!condition) std::abort();
}

struct Collect : delta::DeltaOutput {
  Bytes bytes;
  bool write(std::span<const std::uint8_t> piece) override {
    check(!piece.empty() && piece.size() <= 64 * 1024);
    bytes.insert(bytes.end(), piece.begin(), piece.end());
    return true;
  }
};

bool varint(const Bytes& s, std::size_t& at, std::uint64_t& value) {
  value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (at == s.size()) return false;
    std::uint8_t byte = s[at++];
    if (shift == 63 && byte > 1) return false;
    value |= std::uint64_t{byte & 0x7Fu} << shift;
    if (!(byte & 0x80)) return true;
  }
  return false;
}

// The diff bytes of the diff stream's runs; nothing when a run is damaged, of
// neither zeros nor bytes, or the bytes exceed what a fuzzed delta can use.
std::optional<Bytes> diff_of_runs(const Bytes& runs) {
  Bytes diff;
  std::size_t at = 0;
  while (at < runs.size()) {
    std::uint64_t zeros, given;
    if (!varint(runs, at, zeros) || !varint(runs, at, given) || (zeros == 0 && given == 0)) return std::nullopt;
    if (zeros > 8192 || given > runs.size() - at) return std::nullopt;
    diff.insert(diff.end(), zeros, 0);
    diff.insert(diff.end(), runs.begin() + static_cast<std::ptrdiff_t>(at),
                runs.begin() + static_cast<std::ptrdiff_t>(at + given));
    at += given;
    if (diff.size() > 8192) return std::nullopt;
  }
  return diff;
}

// The entries applied to whole buffers, by the format's rules.
std::optional<Bytes> model(const Bytes& old, const Bytes& control, const Bytes& diff_stream, const Bytes& extra,
                           std::uint64_t new_size, bool predict) {
  std::optional<Bytes> runs_diff = diff_of_runs(diff_stream);
  if (!runs_diff) return std::nullopt;
  const Bytes& diff = *runs_diff;
  // With branch prediction, the shift map first.
  std::size_t c = 0;
  std::vector<delta::format::ShiftSegment> map;
  if (predict) {
    std::uint64_t count;
    if (!varint(control, c, count) || count > delta::format::kMaxShiftSegments) return std::nullopt;
    std::int64_t start = 0, shift = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
      std::uint64_t step, shift_code;
      if (!varint(control, c, step) || !varint(control, c, shift_code)) return std::nullopt;
      if ((i > 0 && step == 0) || step > UINT32_MAX || start + static_cast<std::int64_t>(step) > UINT32_MAX) {
        return std::nullopt;
      }
      start += static_cast<std::int64_t>(step);
      std::int64_t change = delta::format::unzigzag(shift_code);
      if (change < INT32_MIN - shift || change > INT32_MAX - shift) return std::nullopt;
      shift += change;
      map.push_back({static_cast<std::uint32_t>(start), static_cast<std::int32_t>(shift)});
    }
  }
  // The control blocks as a list of entries.
  std::vector<std::array<std::uint64_t, 3>> entries;
  while (c < control.size()) {
    std::uint64_t count;
    if (!varint(control, c, count) || count == 0 || count > delta::format::kMaxControlBlock) return std::nullopt;
    std::size_t first = entries.size();
    entries.resize(first + count);
    for (int column = 0; column < 3; ++column) {
      for (std::size_t i = first; i < entries.size(); ++i) {
        if (!varint(control, c, entries[i][column])) return std::nullopt;
      }
    }
  }
  Bytes out;
  std::size_t d = 0, e = 0;
  std::uint64_t pos = 0;
  for (const auto& [add, copy, seek_code] : entries) {
    if (add > old.size() - pos || add > diff.size() - d || copy > extra.size() - e) return std::nullopt;
    if (add + copy > new_size - out.size()) return std::nullopt;
    for (std::uint64_t k = 0; k < add;) {
      const std::size_t site = out.size();
      out.push_back(static_cast<std::uint8_t>(old[pos + k] + diff[d + k]));
      std::int64_t target = predict && diff[d + k] == 0 && add - k >= 5
                                ? delta::format::branch_target(old.data(), static_cast<std::int64_t>(old.size()),
                                                               static_cast<std::int64_t>(pos + k))
                                : -1;
      if (target < 0) {
        ++k;
        continue;
      }
      auto value = static_cast<std::uint32_t>(target + delta::format::shift_at(map, target) -
                                              static_cast<std::int64_t>(site + 5));
      for (int b = 0; b < 4; ++b) value += static_cast<std::uint32_t>(diff[d + k + 1 + b]) << (8 * b);
      for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
      k += 5;
    }
    pos += add;
    d += add;
    out.insert(out.end(), extra.begin() + static_cast<std::ptrdiff_t>(e),
               extra.begin() + static_cast<std::ptrdiff_t>(e + copy));
    e += copy;
    std::int64_t seek = delta::format::unzigzag(seek_code);
    if (seek < 0 ? static_cast<std::uint64_t>(-(seek + 1)) >= pos
                 : static_cast<std::uint64_t>(seek) > old.size() - pos) {
      return std::nullopt;
    }
    pos += static_cast<std::uint64_t>(seek);
  }
  if (d != diff.size() || e != extra.size() || out.size() != new_size) return std::nullopt;
  return out;
}

void put_id(Bytes& out, const delta::ContentId& id) {
  delta::format::put_u64(out, id.size);
  out.insert(out.end(), id.hash.bytes.begin(), id.hash.bytes.end());
}

void fuzz_delta(FuzzedDataProvider& in) {
  Bytes old = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 512));
  Bytes d = in.ConsumeRemainingBytes<std::uint8_t>();
  if (d.size() >= delta::format::kNewAt) {
    Bytes id;
    put_id(id, delta::content_id(old));
    std::memcpy(d.data() + delta::format::kOldAt, id.data(), id.size());
  }
  Collect out;
  delta::DeltaStatus status = delta::apply_delta(old, d, out);
  delta::DeltaHeader header;
  if (status == delta::DeltaStatus::ok) {
    check(delta::read_delta_header(d, header) && delta::content_id(out.bytes) == header.new_content);
  }
}

void fuzz_streams(FuzzedDataProvider& in) {
  Bytes old = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 512));
  Bytes control = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 64));
  Bytes diff = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 1024));
  std::uint64_t new_size = in.ConsumeIntegralInRange<std::uint64_t>(0, 4096);
  const bool predict = in.ConsumeBool();
  Bytes extra = in.ConsumeRemainingBytes<std::uint8_t>();

  std::optional<Bytes> expected = model(old, control, diff, extra, new_size, predict);
  delta::ContentId new_id = expected ? delta::content_id(*expected) : delta::ContentId{new_size, {}};
  const Bytes stored[3] = {delta::compress_stream(control), delta::compress_stream(diff),
                           delta::compress_stream(extra)};
  Bytes d(delta::format::kMagic, delta::format::kMagic + 4);
  d.push_back(delta::format::kVersion);
  put_id(d, delta::content_id(old));
  put_id(d, new_id);
  d.push_back(static_cast<std::uint8_t>(delta::format::Coding::lzma));
  d.push_back(predict ? delta::format::kBranchPrediction : delta::format::kNoTransform);
  for (const Bytes& s : stored) delta::format::put_u64(d, s.size());
  for (const Bytes& s : stored) d.insert(d.end(), s.begin(), s.end());

  Collect out;
  delta::DeltaStatus status = delta::apply_delta(old, d, out);
  if (expected) {
    check(status == delta::DeltaStatus::ok && out.bytes == *expected);
  } else {
    check(status == delta::DeltaStatus::damaged);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  if (in.ConsumeBool()) {
    fuzz_streams(in);
  } else {
    fuzz_delta(in);
  }
  return 0;
}
