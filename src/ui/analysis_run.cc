#include "ui/analysis_run.h"

#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "batch/inputs.h"
#include "batch/process.h"
#include "batch/runner.h"
#include "report/display_text.h"

namespace kestrel::ui {
namespace {

// The files of a drop: folders walked like kestrel-scan -r (symbolic links to folders inside are
// not followed; a folder that cannot be listed stays an item, and its report says so). A file
// found in a walk is analysed only when its first bytes say it is a document.
std::vector<batch::Input> FilesOf(const std::vector<std::string>& items) {
  std::vector<batch::Input> files;
  for (const std::string& item : items) {
    // One item at a time: an item is a file of that name even when it reads "-".
    for (batch::Input& in :
         batch::ExpandOperands({item}, /*recursive=*/true, /*follow_symlinks=*/false)) {
      in.standard_input = false;
      files.push_back(std::move(in));
    }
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
  bool skipped = false;  // found in a walk and no document: no report
};

FileReport AnalyzeOne(const batch::Input& input, report::AnalysisOptions options) {
  options.documents_only = input.by_content;
  report::Analysis a = report::AnalyzeFileAt(input.path, report::CurrentLocalTime(), options);
  return FileReport{std::move(a.text), report::WorstOutcome(a), a.skipped};
}

}  // namespace

AnalysisRun::AnalysisRun(std::vector<std::string> items, report::AnalysisOptions options,
                         unsigned jobs, QObject* parent)
    : QObject(parent), items_(std::move(items)), options_(options), jobs_(jobs) {
  if (jobs_ == 0) jobs_ = batch::ProcessorsAvailable();
}

AnalysisRun::~AnalysisRun() {
  cancel_ = true;
  if (thread_.joinable()) thread_.join();
}

void AnalysisRun::Start() {
  thread_ = std::thread([this] { Work(); });
}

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
  std::vector<batch::Input> files = cancel_ ? std::vector<batch::Input>{} : FilesOf(items_);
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
  std::function<bool(std::size_t, FileReport &&)> deliver = [&](std::size_t i, FileReport&& f) {
    if (cancel_) return false;
    ++r.done;
    PostProgress(r.done, r.total);
    if (f.skipped) return true;
    ++r.analysed;
    const std::size_t outcome = static_cast<std::size_t>(f.outcome);
    if (outcome < 4) ++r.counts[outcome];
    if (f.outcome == report::Outcome::kDanger) {
      if (r.first_attention_line == static_cast<std::size_t>(-1)) r.first_attention_line = lines;
      if (r.danger_names.size() < kNamesKept) r.danger_names.push_back(FileName(files[i].path));
    } else if (f.outcome == report::Outcome::kCaution &&
               first_caution_line == static_cast<std::size_t>(-1)) {
      first_caution_line = lines;
    }
    lines += static_cast<std::size_t>(std::count(f.text.begin(), f.text.end(), '\n')) + 2;
    if (r.pieces.empty() || r.pieces.back().size() + f.text.size() + 2 > kPieceSize) {
      r.pieces.emplace_back().reserve(std::max(kPieceSize, f.text.size() + 2));
    }
    report::AppendToBatch(r.pieces.back(), f.text);
    return true;
  };
  std::function<void()> idle = [] {};
  batch::RunInOrder<FileReport>(files.size(), jobs_, work, deliver, idle);

  if (!r.pieces.empty()) r.pieces.back().shrink_to_fit();
  r.cancelled = r.done < r.total;
  if (r.first_attention_line == static_cast<std::size_t>(-1)) {
    r.first_attention_line = first_caution_line;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    result_ = std::move(r);
  }
  QMetaObject::invokeMethod(
      this, [this] { Q_EMIT Finished(); }, Qt::QueuedConnection);
}

std::string Joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const std::string& p : pieces) out += p;
  return out;
}

std::string AnalyzeItemsInOrder(const std::vector<std::string>& items,
                                const report::AnalysisOptions& options) {
  std::string text;
  for (const batch::Input& input : FilesOf(items)) {
    FileReport f = AnalyzeOne(input, options);
    if (!f.skipped) report::AppendToBatch(text, f.text);
  }
  return text;
}

}  // namespace kestrel::ui
