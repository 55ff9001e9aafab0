// Writes three small releases of a game and a guarded package between two of them,
// for tests/e2e/wine_guard_e2e.sh:
//
//   guarded_package RELEASES_DIR [MEGABYTES]
//
// RELEASES_DIR/old and RELEASES_DIR/new are releases 1.0 and 2.0 (loose files and the
// game pack data.pak), RELEASES_DIR/other is 1.0 with a.bin of another branch, and
// RELEASES_DIR/package the guarded package from 1.0 to 2.0 for the install folder
// C:\PakGuard: a.bin and an entry of data.pak change by deltas, a file and an entry
// are added whole, one file is removed. With MEGABYTES, both releases also hold
// big.bin of that size (random bytes; 2.0 changes a few spots), changed by a delta:
// for measuring the run on a large file.

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>

#include "tests/support/guarded_release.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::cerr << "usage: guarded_package RELEASES_DIR [MEGABYTES]\n";
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  using test_support::Release;
  Release old_release;
  old_release.files = {{"a.bin", std::string(20000, 'a') + "release 1.0"},
                       {"bin\\game.exe", "MZ 1.0 " + std::string(4000, 'x')},
                       {"old.txt", "gone in 2.0"},
                       {"keep.txt", "the same in both"}};
  old_release.packs["data"] = {{"maps\\m1.map", "map one, 1.0 " + std::string(3000, 'm')}, {"text.txt", "text"}};
  Release new_release;
  new_release.files = {{"a.bin", std::string(20000, 'a') + "release 2.0, longer"},
                       {"bin\\game.exe", "MZ 2.0 " + std::string(4000, 'x') + "more code"},
                       {"added\\new.txt", "new in 2.0"},
                       {"keep.txt", "the same in both"}};
  new_release.packs["data"] = {
      {"maps\\m1.map", "map one, 2.0 " + std::string(3000, 'm')}, {"maps\\m2.map", "map two"}, {"text.txt", "text"}};
  if (argc == 3) {
    const std::size_t size = std::size_t(std::strtoul(argv[2], nullptr, 10)) << 20;
    std::mt19937_64 random(7);
    std::string big(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
      const std::uint64_t word = random();
      for (int b = 0; b < 8; ++b) big[i + b] = char(word >> (8 * b));
    }
    old_release.files["big.bin"] = big;
    for (std::size_t at = 4096; at < size; at += size / 16) big[at] ^= 0x5A;
    new_release.files["big.bin"] = big;
  }
  Release other_release = old_release;
  other_release.files["a.bin"] = std::string(20000, 'a') + "release 1.5 of another branch";

  test_support::lay_out(old_release, dir / "old");
  test_support::lay_out(new_release, dir / "new");
  test_support::lay_out(other_release, dir / "other");
  test_support::write_guarded_package(
      dir / "package", old_release, new_release,
      {.install_dir = "C:\\PakGuard", .from_label = "1.0", .to_label = "2.0", .deltas = true});
  std::cout << "releases old, new, other and the package from 1.0 to 2.0 in " << dir.string() << "\n";
  return 0;
}
