#include "ui/analysis_run.h"

#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "inputs.h"
#include "report/display_text.h"
#include "runner.h"

namespace kestrel::ui {
namespace {

// The files of a drop: folders walked like kestrel-scan -r (symbolic links to folders inside are
// not followed; a folder that cannot be listed stays an item, and its report says so).
std::vector<std::string> FilesOf(const std::vector<std::string>& items) {
  std::vector<std::string> files;
  for (cli::Input& in : cli::ExpandOperands(items, /*recursive=*/true, /*follow_symlinks=*/false)) {
    files.push_back(std::move(in.path));
  }
  return files;
}

std::string FileName(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
#ifdef _WIN32
  std::size_t back = path.find_last_of('\\');
  if (back != std::string::npos && (slash == std::string::npos || back > slash)) slash = back;
#endif
  return report::DisplayText(slash == std::string::npos ? path : path.substr(slash + 1));
}

struct FileReport {
  std::string text;
  report::Outcome outcome = report::Outcome::kFailed;
};

FileReport AnalyzeOne(const std::string& path, const report::AnalysisOptions& options) {
  report::Analysis a = report::AnalyzeFileAt(path, report::CurrentLocalTime(), options);
  return FileReport{std::move(a.text), report::WorstOutcome(a)};
}

}  // namespace

AnalysisRun::AnalysisRun(std::vector<std::string> items, report::AnalysisOptions options,
                         unsigned jobs, QObject* parent)
    : QObject(parent), items_(std::move(items)), options_(options), jobs_(jobs) {
  if (jobs_ == 0) jobs_ = std::max(1u, std::thread::hardware_concurrency());
}

AnalysisRun::~AnalysisRun() {
  cancel_ = true;
  if (thread_.joinable()) thread_.join();
}

void AnalysisRun::Start() { thread_ = std::thread([this] { Work(); }); }

void AnalysisRun::Cancel() { cancel_ = true; }

RunResult AnalysisRun::TakeResult() {
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mu_);
  return std::move(result_);
}

void AnalysisRun::PostProgress(std::size_t done, std::size_t total) {
  // One progress event in the queue at a time: a drop of many small files would otherwise flood
  // the GUI thread with events it shows no faster than it paints.
  if (progress_posted_.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this, done, total] {
        progress_posted_ = false;
        Q_EMIT Progress(done, total);
      },
      Qt::QueuedConnection);
}

void AnalysisRun::Work() {
  std::vector<std::string> files = cancel_ ? std::vector<std::string>{} : FilesOf(items_);
  items_.clear();
  RunResult r;
  r.total = files.size();
  std::size_t lines = 0;
  std::size_t first_caution_line = static_cast<std::size_t>(-1);
  PostProgress(0, r.total);

  // After a cancel, work that has not started yet is skipped and nothing more is delivered.
  std::function<FileReport(std::size_t)> work = [&](std::size_t i) {
    return cancel_ ? FileReport{} : AnalyzeOne(files[i], options_);
  };
  std::function<bool(std::size_t, FileReport&&)> deliver = [&](std::size_t i, FileReport&& f) {
    if (cancel_) return false;
    const std::size_t outcome = static_cast<std::size_t>(f.outcome);
    if (outcome < 4) ++r.counts[outcome];
    if (f.outcome == report::Outcome::kDanger) {
      if (r.first_attention_line == static_cast<std::size_t>(-1)) r.first_attention_line = lines;
      if (r.danger_names.size() < kNamesKept) r.danger_names.push_back(FileName(files[i]));
    } else if (f.outcome == report::Outcome::kCaution &&
               first_caution_line == static_cast<std::size_t>(-1)) {
      first_caution_line = lines;
    }
    lines += static_cast<std::size_t>(std::count(f.text.begin(), f.text.end(), '\n')) + 2;
    report::AppendToBatch(r.text, f.text);
    ++r.done;
    PostProgress(r.done, r.total);
    return true;
  };
  std::function<void()> idle = [] {};
  cli::RunInOrder<FileReport>(files.size(), jobs_, work, deliver, idle);

  r.cancelled = r.done < r.total;
  if (r.first_attention_line == static_cast<std::size_t>(-1)) {
    r.first_attention_line = first_caution_line;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    result_ = std::move(r);
  }
  QMetaObject::invokeMethod(this, [this] { Q_EMIT Finished(); }, Qt::QueuedConnection);
}

std::string AnalyzeItemsInOrder(const std::vector<std::string>& items,
                                const report::AnalysisOptions& options) {
  std::string text;
  for (const std::string& path : FilesOf(items)) {
    report::AppendToBatch(text, AnalyzeOne(path, options).text);
  }
  return text;
}

}  // namespace kestrel::ui
