// The program's only window: a header with title, version, author and project link, the status
// line, the read-only report area, and a row of "파일 열기…", the deep-inspection check box and the
// button that copies the report area's text.
//
// Files dropped anywhere on the window, pasted (Ctrl+V: paths or file URLs), chosen in the file
// dialog (Ctrl+O) or given on the command line are analysed in order, off the GUI thread; their
// reports replace the report area's text, and the status line sums up their verdicts. While an
// analysis runs the area shows the waiting text, copying and new drops are refused, and after a
// second a progress bar with a cancel button appears.
#pragma once

#include <QString>
#include <QWidget>
#include <cstddef>
#include <span>
#include <string>

#include "ui/notifier.h"

class QCheckBox;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QLabel;
class QProgressBar;
class QPushButton;

namespace kestrel::ui {

class AnalysisRun;
class ReportView;
struct RunResult;

// The project's public web page, opened by the header's "Github" link.
inline constexpr char kProjectUrl[] = "https://github.com/Tovrel/kestrel";

// Object names of the window's parts, for tests and accessibility tools.
inline constexpr char kTitleLabelName[] = "titleLabel";
inline constexpr char kVersionLabelName[] = "versionLabel";
inline constexpr char kCaptionLabelName[] = "captionLabel";
inline constexpr char kLinkLabelName[] = "linkLabel";
inline constexpr char kInstructionLabelName[] = "instructionLabel";
inline constexpr char kStatusLineName[] = "statusLine";
inline constexpr char kProgressBarName[] = "progressBar";
inline constexpr char kCancelButtonName[] = "cancelButton";
inline constexpr char kReportAreaName[] = "reportArea";
inline constexpr char kOpenButtonName[] = "openButton";
inline constexpr char kDeepCheckBoxName[] = "deepCheckBox";
inline constexpr char kCopyButtonName[] = "copyButton";
inline constexpr char kFocusRingName[] = "focusRing";

class MainWindow final : public QWidget {
  Q_OBJECT

 public:
  // Builds the window with the current theme (install it first). `notifier` must outlive the
  // window.
  explicit MainWindow(Notifier& notifier, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The drop handler: shows the waiting text and starts the analysis of every item in order (a
  // folder: the files under it, sorted by path) with no filtering, with the deep section when the
  // check box is on. When it ends, the reports, each followed by two line feeds, replace the
  // report area's text (an empty list leaves the area empty) and AnalysisFinished is emitted.
  // Returns false, changing nothing, while an earlier analysis still runs.
  bool ShowReports(std::span<const std::string> paths);

  // True while an analysis runs.
  [[nodiscard]] bool IsBusy() const { return run_ != nullptr; }

  // Stops the analysis under way after the files being analysed: the reports finished so far are
  // shown, followed by a line that says how many files were not analysed.
  void CancelAnalysis();

  // The copy handler: puts the report area's whole text on the clipboard and posts the "복사 완료"
  // notification. Does nothing while an analysis runs.
  void CopyReport();

  // Opens the file dialog (several files; HWP/HWPX documents or all files); the files chosen are
  // analysed as a drop.
  void OpenFiles();

  // Analyses the files that the clipboard names (file URLs, or paths one a line).
  void PasteFiles();

  // Scrolls the report area to the first danger report, else the first caution report.
  void ShowFirstAttentionReport();

 Q_SIGNALS:
  void AnalysisFinished();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void SetReportText(std::string text);
  void Finish();
  void ShowStatus(const RunResult& result);

  Notifier& notifier_;
  QLabel* status_line_ = nullptr;  // owned by the window, as are the widgets below
  QWidget* progress_row_ = nullptr;
  QProgressBar* progress_bar_ = nullptr;
  ReportView* report_area_ = nullptr;
  QPushButton* open_button_ = nullptr;
  QCheckBox* deep_box_ = nullptr;
  QPushButton* copy_button_ = nullptr;
  AnalysisRun* run_ = nullptr;  // the analysis under way, owned by the window
  std::size_t first_attention_line_ = static_cast<std::size_t>(-1);
};

}  // namespace kestrel::ui
