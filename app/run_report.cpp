/*
 * Builds the run's log lines and exit code as events arrive. Every public call goes through add,
 * which formats one line, turns its line breaks into spaces and keeps it in lines_. A line whose
 * code is not EXIT_DONE is also kept in problem_lines_, and each code is folded into exit_code_
 * through worse. Paths arrive as code page 950 and are converted to UTF-8, while English reasons
 * pass unchanged. log_text joins the lines and closes with the code as it stands when called.
 */
#include "app/run_report.h"

#include <algorithm>

#include "platform/text.h"

namespace {

std::string utf8(std::string_view system_text) { return *platform::cp950_to_utf8(system_text, true); }

// Worse outcomes win: a damaged package over an unsettled folder over files not written.
int worse(int a, int b) {
  // On equal rank the earlier code stays: EXIT_PACKAGE_DAMAGED followed by EXIT_WRONG_RELEASE
  // keeps 2. EXIT_DONE and EXIT_USAGE rank 0, so they never replace a code already raised. For
  // example, 4 followed by 3 gives rank 1 against 2, so the result is 3.
  auto rank = [](int code) {
    switch (code) {
      case EXIT_PACKAGE_DAMAGED:
      case EXIT_WRONG_RELEASE:
        return 3;
      case EXIT_FOLDER_NOT_SETTLED:
      case EXIT_GAME_RUNNING:
        return 2;
      case EXIT_FILES_NOT_WRITTEN:
        return 1;
      default:
        return 0;
    }
  };
  return rank(a) >= rank(b) ? a : b;
}

}  // namespace

void RunReport::add(std::string_view word, std::string_view path, std::string_view reason, int code) {
  std::string line = std::string(word) + " " + utf8(path);
  if (!reason.empty()) line += ": " + std::string(reason);
  // A line never breaks, whatever a path holds.
  std::replace(line.begin(), line.end(), '\n', ' ');
  std::replace(line.begin(), line.end(), '\r', ' ');
  lines_.push_back(line);
  // Lines with any code other than EXIT_DONE count as problem lines, whatever their word.
  if (code != EXIT_DONE) problem_lines_.push_back(line);
  exit_code_ = worse(exit_code_, code);
}

void RunReport::written(std::string_view path) { add("written", path, {}, EXIT_DONE); }
void RunReport::merged(std::string_view pack_path) { add("merged", pack_path, {}, EXIT_DONE); }
void RunReport::removed(std::string_view path) { add("removed", path, {}, EXIT_DONE); }
void RunReport::skipped(std::string_view path) { add("skipped", path, "already done", EXIT_DONE); }
void RunReport::up_to_date(std::string_view folder) {
  add("current", folder, "already up to date; nothing written", EXIT_DONE);
}

void RunReport::problem(RunProblem problem, std::string_view path, std::string_view detail) {
  const RunProblemText& text = text_of(problem);
  // Only a detail standing in for a missing reason is converted from code page 950. The English
  // reason is used as it is.
  add(text.word, path, text.reason != nullptr ? std::string(text.reason) : utf8(detail), text.exit_code);
}

void RunReport::folder_not_settled(std::string_view path_text, std::string_view reason) {
  add("refused", path_text, reason, EXIT_FOLDER_NOT_SETTLED);
}

void RunReport::package_damaged(std::string_view file, std::string_view reason) {
  add("refused", file, "the update package is damaged: " + std::string(reason), EXIT_PACKAGE_DAMAGED);
}

// The line names folder_, so set_folder must come first. Otherwise the path part is empty.
void RunReport::game_running(std::string_view reason) { add("refused", folder_, reason, EXIT_GAME_RUNNING); }

std::string RunReport::log_text() const {
  std::string text;
  for (const auto& line : lines_) text += line + "\n";
  text += "result " + std::to_string(exit_code_) + "\n";
  return text;
}
