#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "delta/delta.h"
#include "tests/delta/delta_test_support.h"

namespace {

using delta_test::Bytes;
using delta_test::CollectingOutput;
using delta_test::Random;

// Something like a program: runs of structure with a small alphabet, repeated
// patterns and a few random bytes, so that matches are neither trivial nor absent.
Bytes program_like(Random& random, std::size_t n) {
  Bytes out;
  out.reserve(n);
  while (out.size() < n) {
    switch (random.below(3)) {
      case 0: {  // a "call" with a 32-bit relative address
        out.push_back(0xE8);
        std::uint32_t rel = random.below(1 << 16);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(rel >> (8 * i)));
        break;
      }
      case 1: {
        std::size_t len = 4 + random.below(24);
        for (std::size_t i = 0; i < len; ++i) out.push_back(static_cast<std::uint8_t>(random.below(16)));
        break;
      }
      default: {
        Bytes r = random.bytes(1 + random.below(8));
        out.insert(out.end(), r.begin(), r.end());
      }
    }
  }
  out.resize(n);
  return out;
}

// A program of functions that call each other (E8 and a 32-bit relative address);
// grown: some functions longer, so that calls across them change their addresses.
void calling_functions(Random& random, Bytes& old_bytes, Bytes& new_bytes) {
  const int count = 400;
  std::vector<Bytes> bodies(count);
  for (auto& body : bodies) {
    body = random.bytes(40 + random.below(200));
    for (auto& b : body) {
      if (b == 0xE8 || b == 0xE9) b = 0x90;
    }
  }
  std::vector<std::vector<std::pair<std::size_t, int>>> calls(count);  // offset in body, callee
  for (int f = 0; f < count; ++f) {
    for (std::size_t at = 0; at + 5 <= bodies[f].size(); at += 20 + random.below(30)) {
      calls[f].push_back({at, static_cast<int>(random.below(count))});
    }
  }
  std::vector<Bytes> grown = bodies;
  for (int f = 0; f < count; f += 25) {
    Bytes more = random.bytes(8 + random.below(64));
    for (auto& b : more) {
      if (b == 0xE8 || b == 0xE9) b = 0x90;
    }
    grown[f].insert(grown[f].end(), more.begin(), more.end());
  }
  auto lay_out = [&](const std::vector<Bytes>& functions) {
    std::vector<std::size_t> starts;
    Bytes program;
    for (const auto& body : functions) {
      starts.push_back(program.size());
      program.insert(program.end(), body.begin(), body.end());
    }
    for (int f = 0; f < count; ++f) {
      for (auto [at, callee] : calls[f]) {
        std::size_t site = starts[f] + at;
        auto relative = static_cast<std::uint32_t>(starts[callee] - (site + 5));
        program[site] = 0xE8;
        for (int b = 0; b < 4; ++b) program[site + 1 + b] = static_cast<std::uint8_t>(relative >> (8 * b));
      }
    }
    return program;
  };
  old_bytes = lay_out(bodies);
  new_bytes = lay_out(grown);
}

struct Pair {
  const char* name;
  std::function<void(Random&, Bytes& old_bytes, Bytes& new_bytes)> make;
};

void edit(Random& random, Bytes& bytes, int count) {
  for (int i = 0; i < count && !bytes.empty(); ++i)
    bytes[random.below(static_cast<std::uint32_t>(bytes.size()))] ^= 0x5A;
}
void insert(Random& random, Bytes& bytes, int count, std::size_t max_len) {
  for (int i = 0; i < count; ++i) {
    std::size_t at = random.below(static_cast<std::uint32_t>(bytes.size() + 1));
    Bytes r = random.bytes(1 + random.below(static_cast<std::uint32_t>(max_len)));
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), r.begin(), r.end());
  }
}
void erase(Random& random, Bytes& bytes, int count, std::size_t max_len) {
  for (int i = 0; i < count && !bytes.empty(); ++i) {
    std::size_t at = random.below(static_cast<std::uint32_t>(bytes.size()));
    std::size_t len = std::min<std::size_t>(bytes.size() - at, 1 + random.below(static_cast<std::uint32_t>(max_len)));
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + len));
  }
}

// calling_functions, then bytes inserted inside and right after some call sites of
// the new program, so that matched regions end at, and one byte short of, the end of
// a call's address: a predicted address must not run past its region.
void calls_cut_by_insertions(Random& random, Bytes& old_bytes, Bytes& new_bytes) {
  calling_functions(random, old_bytes, new_bytes);
  Bytes cut;
  std::size_t copied = 0;
  for (std::size_t at = 0; at + 5 <= new_bytes.size(); ++at) {
    if (new_bytes[at] != 0xE8 || random.below(40) != 0) continue;
    const std::size_t end = at + 4 + random.below(2);
    cut.insert(cut.end(), new_bytes.begin() + std::ptrdiff_t(copied), new_bytes.begin() + std::ptrdiff_t(end));
    Bytes more = random.bytes(2 + random.below(6));
    cut.insert(cut.end(), more.begin(), more.end());
    copied = end;
    at = end;
  }
  cut.insert(cut.end(), new_bytes.begin() + std::ptrdiff_t(copied), new_bytes.end());
  new_bytes = std::move(cut);
}

const Pair kPairs[] = {
    {"identical", [](Random& r, Bytes& o, Bytes& n) { o = program_like(r, 200000), n = o; }},
    {"random_edits",
     [](Random& r, Bytes& o, Bytes& n) {
       o = program_like(r, 200000);
       n = o;
       edit(r, n, 300);
     }},
    {"insertions",
     [](Random& r, Bytes& o, Bytes& n) {
       o = program_like(r, 200000);
       n = o;
       insert(r, n, 50, 2000);
     }},
    {"deletions",
     [](Random& r, Bytes& o, Bytes& n) {
       o = program_like(r, 200000);
       n = o;
       erase(r, n, 50, 2000);
     }},
    {"shifted_blocks",
     [](Random& r, Bytes& o, Bytes& n) {
       o = program_like(r, 300000);
       // The old file's blocks in another order, some twice, one left out.
       const std::size_t block = 30000;
       for (std::size_t b : {3, 0, 7, 1, 1, 9, 5, 2, 8})
         n.insert(n.end(), o.begin() + b * block, o.begin() + (b + 1) * block);
       edit(r, n, 40);
     }},
    {"all_edits_mixed",
     [](Random& r, Bytes& o, Bytes& n) {
       o = program_like(r, 150000);
       n = o;
       erase(r, n, 20, 500);
       insert(r, n, 20, 500);
       edit(r, n, 100);
     }},
    {"calls_across_grown_functions", calling_functions},
    {"calls_cut_by_insertions", calls_cut_by_insertions},
    {"unrelated", [](Random& r, Bytes& o, Bytes& n) { o = r.bytes(70000), n = r.bytes(90000); }},
    {"empty_old", [](Random& r, Bytes&, Bytes& n) { n = program_like(r, 70000); }},
    {"empty_new", [](Random& r, Bytes& o, Bytes&) { o = program_like(r, 70000); }},
    {"both_empty", [](Random&, Bytes&, Bytes&) {}},
    {"one_byte_each", [](Random&, Bytes& o, Bytes& n) { o = {1}, n = {2}; }},
    {"runs_of_zeros",
     [](Random& r, Bytes& o, Bytes& n) {
       o.assign(100000, 0);
       n.assign(120000, 0);
       edit(r, n, 10);
     }},
};

class DeltaRoundTrip : public testing::TestWithParam<Pair> {};

TEST_P(DeltaRoundTrip, apply_gives_the_new_bytes_in_bounded_pieces) {
  Random random(2024);
  Bytes old_bytes, new_bytes;
  GetParam().make(random, old_bytes, new_bytes);
  Bytes delta = delta::make_delta(old_bytes, new_bytes);

  delta::DeltaHeader header;
  ASSERT_TRUE(delta::read_delta_header(delta, header));
  EXPECT_EQ(header.old_content, delta::content_id(old_bytes));
  EXPECT_EQ(header.new_content, delta::content_id(new_bytes));

  CollectingOutput out;
  ASSERT_EQ(delta::apply_delta(old_bytes, delta, out), delta::DeltaStatus::ok);
  EXPECT_TRUE(out.bytes == new_bytes);
  EXPECT_LE(out.largest_piece, 64u * 1024);

  // The same inputs give the same delta.
  EXPECT_TRUE(delta::make_delta(old_bytes, new_bytes) == delta);
}

// On calls whose targets moved, the maker predicts the new relative addresses from a
// map of target shifts: the delta is a fraction of the plain one.
TEST(DeltaBranchPrediction, is_chosen_for_calls_whose_targets_moved) {
  Random random(5);
  Bytes old_bytes, new_bytes;
  calling_functions(random, old_bytes, new_bytes);
  Bytes d = delta::make_delta(old_bytes, new_bytes);
  EXPECT_EQ(d[54], 1);  // the transform byte: branch prediction
  // The same bytes on every platform (see DeltaDeterminism below).
  EXPECT_EQ(delta::content_id(d).hash.hex(), "d70a031104a2706b95dfceaea93b402e") << d.size() << " bytes";
  CollectingOutput out;
  ASSERT_EQ(delta::apply_delta(old_bytes, d, out), delta::DeltaStatus::ok);
  EXPECT_TRUE(out.bytes == new_bytes);
}

// The round trip of calls_cut_by_insertions tries the prediction at regions' ends only
// while the maker chooses it there.
TEST(DeltaBranchPrediction, is_chosen_for_calls_cut_by_insertions) {
  Random random(2024);
  Bytes old_bytes, new_bytes;
  calls_cut_by_insertions(random, old_bytes, new_bytes);
  EXPECT_EQ(delta::make_delta(old_bytes, new_bytes)[54], 1);  // the transform byte: branch prediction
}

INSTANTIATE_TEST_SUITE_P(Pairs, DeltaRoundTrip, testing::ValuesIn(kPairs),
                         [](const testing::TestParamInfo<Pair>& info) { return std::string(info.param.name); });

// What the matching is for: a few changes to a large file give a delta of a few
// percent of it, and an unchanged file a delta of its header and its diff stream of
// zeros (a few bytes under LZMA).
TEST(DeltaSize, small_changes_give_small_deltas) {
  Random random(7);
  Bytes old_bytes = program_like(random, 1 << 20);
  Bytes same = old_bytes;
  EXPECT_LT(delta::make_delta(old_bytes, same).size(), 200u);

  Bytes changed = old_bytes;
  edit(random, changed, 200);
  insert(random, changed, 20, 100);
  erase(random, changed, 20, 100);
  EXPECT_LT(delta::make_delta(old_bytes, changed).size(), changed.size() / 50);
}

}  // namespace

namespace {

// The maker gives the same bytes on every platform (the Windows build runs this under
// Wine): the delta of a fixed generated pair, named by its hash. A change of the
// format or of the maker's choices changes the hash: then it is set again here, on
// both platforms alike.
TEST(DeltaDeterminism, same_delta_bytes_on_every_platform) {
  Random random(99);
  Bytes old_bytes = program_like(random, 300000);
  Bytes new_bytes = old_bytes;
  erase(random, new_bytes, 30, 300);
  insert(random, new_bytes, 30, 300);
  edit(random, new_bytes, 300);
  Bytes d = delta::make_delta(old_bytes, new_bytes);
  EXPECT_EQ(delta::content_id(d).hash.hex(), "9c41e95c157d35491d9d6f60dd39714c") << d.size() << " bytes";
}

}  // namespace
