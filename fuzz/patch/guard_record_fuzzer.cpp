// read_guard_record on arbitrary bytes: it either refuses them with an error or gives
// a record that writes back to bytes it reads again as the same record.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "patch/guard_record.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool same(const patch::GuardRecord& a, const patch::GuardRecord& b) {
  if (a.from_label != b.from_label || a.to_label != b.to_label || a.items.size() != b.items.size()) return false;
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    const patch::GuardItem &x = a.items[i], &y = b.items[i];
    if (x.pack != y.pack || x.path != y.path || x.old_contents != y.old_contents ||
        x.old_may_be_absent != y.old_may_be_absent || x.new_content != y.new_content || x.check_only != y.check_only ||
        x.new_encoded != y.new_encoded) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  patch::GuardRecord record;
  std::string error;
  if (!patch::read_guard_record(bytes, record, error)) {
    check(!error.empty());
    return 0;
  }
  std::vector<std::uint8_t> written = patch::write_guard_record(record);
  patch::GuardRecord again;
  check(patch::read_guard_record(written, again, error));
  check(same(record, again));
  return 0;
}
