// One drop's analysis, run off the GUI thread.
//
// The items of a drop (files and folders; a folder becomes the documents under it, told by their
// first bytes and sorted by path, as kestrel-scan -r walks it) are analysed on worker threads, and
// the reports are joined in item order exactly as report::AppendToBatch joins them, so the text is
// the same bytes as a synchronous run or kestrel-scan gives. Besides the text only a few numbers
// per file are kept (its verdict), so memory grows with the text and nothing else.
#pragma once

#include <QObject>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "report/report.h"

namespace kestrel::ui {

// What a finished (or cancelled) run leaves.
struct RunResult {
  // The joined reports of the files analysed, in order, in pieces of about kPieceSize bytes that
  // each end between two reports: a long text grows without being copied into ever larger
  // buffers (which would hold it about twice while it grows).
  std::vector<std::string> pieces;
  std::size_t total = 0;     // files found in the drop
  std::size_t done = 0;      // files taken in turn (a prefix of them, in order)
  std::size_t analysed = 0;  // of those, the files that got a report (documents of a walk)
  bool cancelled = false;
  // Files per verdict (report::WorstOutcome), indexed by report::Outcome.
  std::size_t counts[4] = {0, 0, 0, 0};
  // The file names (last path component, escaped as a report prints it) of the first danger
  // files, at most kNamesKept of them.
  std::vector<std::string> danger_names;
  // The line (0-based) where the first danger report begins, else the first caution report;
  // npos when there is neither.
  std::size_t first_attention_line = static_cast<std::size_t>(-1);
};

inline constexpr std::size_t kNamesKept = 5;
inline constexpr std::size_t kPieceSize = std::size_t{4} << 20;

// The pieces joined.
[[nodiscard]] std::string Joined(const std::vector<std::string>& pieces);

class AnalysisRun final : public QObject {
  Q_OBJECT

 public:
  // `items` as the window received them (absolute local paths). `jobs` threads analyse; 0 means
  // one per processor.
  AnalysisRun(std::vector<std::string> items, report::AnalysisOptions options, unsigned jobs = 0,
              QObject* parent = nullptr);
  // Cancels and waits for the work under way.
  ~AnalysisRun() override;

  // Starts the work; returns at once. Progress and Finished arrive on the thread of this object.
  void Start();
  // Asks the run to stop after the files under way; Finished still follows.
  void Cancel();
  // The result, once Finished has been emitted.
  [[nodiscard]] RunResult TakeResult();

 Q_SIGNALS:
  // Files analysed of those found; sent at most every few dozen milliseconds.
  void Progress(std::size_t done, std::size_t total);
  void Finished();

 private:
  void Work();
  void PostProgress(std::size_t done, std::size_t total);

  std::vector<std::string> items_;
  report::AnalysisOptions options_;
  unsigned jobs_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> progress_posted_{false};
  std::mutex mu_;
  RunResult result_;  // guarded by mu_ until Finished
  std::thread thread_;
};

// The text of a run without threads: what a drop of `items` shows, for comparison.
[[nodiscard]] std::string AnalyzeItemsInOrder(const std::vector<std::string>& items,
                                              const report::AnalysisOptions& options);

}  // namespace kestrel::ui
