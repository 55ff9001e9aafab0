/*
 * Stands in for the dialog and records each request in public fields that tests read back. Most
 * calls append a short line to events, so a test can compare the order of calls. show_control and
 * set_text also update visible and texts, which hold the latest state per control id. Message
 * boxes are kept in messages as well, and run progress only in progress. Tests steer the answers
 * by setting stop, browse_result and report beforehand.
 */
#pragma once
// A DialogView that records what the logic asks of it, for tests.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/dialog_view.h"
#include "app/resource.h"

class RecordingView : public DialogView {
 public:
  RecordingView() {
    // The controls that the dialog template shows at first.
    for (int id : {IDOK, IDCANCEL, IDC_PATH, IDC_NOTES, IDC_BROWSE}) visible[id] = true;
    for (int id : {IDC_PROGRESS, IDC_STATUS}) visible[id] = false;
    texts[IDC_PATH] = "PATH";
  }

  void center_on_screen() override { events.push_back("center"); }
  void show_control(int id, bool shown) override {
    visible[id] = shown;
    events.push_back((shown ? "show " : "hide ") + std::to_string(id));
  }
  void set_text(int id, std::string_view text) override {
    texts[id] = std::string(text);
    events.push_back("text " + std::to_string(id));
  }
  void set_progress_range(int count) override { events.push_back("range 0.." + std::to_string(count)); }
  void set_progress_position(int position) override { events.push_back("position " + std::to_string(position)); }
  void pause(unsigned milliseconds) override { events.push_back("pause " + std::to_string(milliseconds)); }
  // The browse is logged either way. With no browse_result it answers false and leaves folder as
  // it was; otherwise it copies the result, which stays set for later browses.
  bool browse_install_dir(std::string& folder) override {
    events.push_back("browse");
    if (!browse_result) return false;
    folder = *browse_result;
    return true;
  }
  void message_box(std::string_view text, std::string_view caption) override {
    messages.push_back({std::string(text), std::string(caption)});
    events.push_back("message");
  }
  void end_dialog(int result) override {
    ended = result;
    events.push_back("end " + std::to_string(result));
  }
  // Kept apart from events: a run reports progress many times.
  void show_run_progress(std::uint64_t done, std::uint64_t total, std::string_view activity) override {
    progress.push_back({done, total, std::string(activity)});
  }
  bool stop_requested() override { return stop; }
  RunReport* run_report() override { return report; }

  struct Message {
    std::string text;
    std::string caption;
  };
  struct Progress {
    std::uint64_t done;
    std::uint64_t total;
    std::string activity;
  };

  std::map<int, bool> visible;
  std::map<int, std::string> texts;
  std::vector<std::string> events;
  std::vector<Message> messages;
  std::vector<Progress> progress;
  bool stop = false;                         // what stop_requested answers
  std::optional<std::string> browse_result;  // what the next browse picks; nothing: cancelled
  // Empty until end_dialog is called; then it holds the last result it was given.
  std::optional<int> ended;
  RunReport* report = nullptr;  // what run_report answers
};
