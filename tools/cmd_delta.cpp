// pak delta make OLD NEW DELTA / pak delta apply OLD DELTA NEW: one binary delta
// between two files (docs/FORMAT.md, "Binary deltas"). The inputs are mapped, not
// read; apply hands the new bytes to the output file in pieces, so its heap stays
// bounded whatever the sizes (the installer applies deltas the same way). Outputs go
// through the tool's durable write path (tools/output_file.h): a failed apply leaves
// the old NEW or none.

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "delta/delta.h"
#include "platform/files.h"
#include "tools/command_failure.h"
#include "tools/command_registry.h"
#include "tools/output_file.h"
#include "tools/regular_file.h"
#include "tools/utf8_paths.h"

namespace {

using tools::fail;
using tools::guarded;

// A whole input file: mapped, or read when its name has no system form.
class Input {
 public:
  bool open(const std::string& path) {
    std::string system, error;
    if (tools::to_system(path, system)) {
      switch (mapped_.open(system)) {
        case platform::MappedFile::Status::ok:
          return true;
        case platform::MappedFile::Status::missing:
          return fail("cannot read " + path + ": no such file"), false;
        case platform::MappedFile::Status::failed:
          break;  // read instead: the reader names what is wrong
      }
    }
    if (!tools::read_regular_file(tools::utf8_path(path), bytes_, error)) {
      return fail("cannot read " + path + ": " + error), false;
    }
    return true;
  }
  std::span<const std::uint8_t> bytes() const {
    if (mapped_.is_open()) return {mapped_.data(), mapped_.size()};
    return bytes_;
  }

 private:
  platform::MappedFile mapped_;
  std::vector<std::uint8_t> bytes_;
};

// Applies the delta into the file being written; status tells why it stopped.
class AppliedFile final : public platform::FileProducer {
 public:
  AppliedFile(std::span<const std::uint8_t> old_bytes, std::span<const std::uint8_t> delta)
      : old_(old_bytes), delta_(delta) {}
  bool produce(platform::FileWriter& writer) override {
    struct Output final : delta::DeltaOutput {
      explicit Output(platform::FileWriter& writer) : writer(writer) {}
      bool write(std::span<const std::uint8_t> piece) override { return writer.write(piece.data(), piece.size()); }
      platform::FileWriter& writer;
    } output(writer);
    status = delta::apply_delta(old_, delta_, output);
    return status == delta::DeltaStatus::ok;
  }
  delta::DeltaStatus status = delta::DeltaStatus::write_failed;

 private:
  std::span<const std::uint8_t> old_, delta_;
};

int run_make(const std::string& old_path, const std::string& new_path, const std::string& delta_path) {
  Input old_file, new_file;
  if (!old_file.open(old_path) || !new_file.open(new_path)) return 1;
  std::vector<std::uint8_t> d = delta::make_delta(old_file.bytes(), new_file.bytes());
  std::string error;
  if (!tools::write_output_file(delta_path, d, error)) return fail("cannot write " + delta_path + ": " + error), 1;
  return 0;
}

int run_apply(const std::string& old_path, const std::string& delta_path, const std::string& new_path) {
  Input old_file, delta_file;
  if (!old_file.open(old_path) || !delta_file.open(delta_path)) return 1;
  delta::DeltaHeader header;
  // Checked before the output is created: a file that is no delta, or the wrong old
  // file, leaves NEW untouched and says which.
  if (!delta::read_delta_header(delta_file.bytes(), header)) return fail(delta_path + ": not a delta"), 1;
  AppliedFile output(old_file.bytes(), delta_file.bytes());
  std::string error;
  bool written = tools::write_output_file(new_path, output, error);
  switch (output.status) {
    case delta::DeltaStatus::ok:
      break;
    case delta::DeltaStatus::wrong_old:
      return fail(old_path + ": " + delta::delta_status_text(output.status)), 1;
    case delta::DeltaStatus::write_failed:
      return fail("cannot write " + new_path + (error.empty() ? "" : ": " + error)), 1;
    default:
      return fail(delta_path + ": " + delta::delta_status_text(output.status)), 1;
  }
  if (!written) return fail("cannot write " + new_path + ": " + error), 1;
  return 0;
}

void add_delta_commands(CLI::App& app, int& exit_code) {
  struct Paths {
    std::string old_path, new_path, delta_path;
  };
  static Paths make_paths, apply_paths;
  CLI::App* group = app.add_subcommand("delta", "Make or apply a binary delta between two files");
  group->require_subcommand(1);

  CLI::App* make = group->add_subcommand("make", "Write the delta that turns OLD into NEW");
  make->add_option("OLD", make_paths.old_path, "the old file")->required();
  make->add_option("NEW", make_paths.new_path, "the new file")->required();
  make->add_option("DELTA", make_paths.delta_path, "the delta file to write")->required();
  make->callback([&exit_code] {
    exit_code = guarded([] { return run_make(make_paths.old_path, make_paths.new_path, make_paths.delta_path); });
  });

  CLI::App* apply = group->add_subcommand("apply", "Apply DELTA to OLD, writing NEW");
  apply->add_option("OLD", apply_paths.old_path, "the old file")->required();
  apply->add_option("DELTA", apply_paths.delta_path, "the delta")->required();
  apply->add_option("NEW", apply_paths.new_path, "the new file to write")->required();
  apply->callback([&exit_code] {
    exit_code = guarded([] { return run_apply(apply_paths.old_path, apply_paths.delta_path, apply_paths.new_path); });
  });
}

CommandRegistration registration{38, add_delta_commands};

}  // namespace
