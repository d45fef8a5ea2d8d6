#include "ui/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "ui/analysis_run.h"
#include "ui/local_paths.h"
#include "ui/report_view.h"
#include "ui/theme.h"
#include "ui/theme_adapter.h"

#ifndef KESTREL_VERSION
#error "KESTREL_VERSION (the build's version) must be defined"
#endif

namespace kestrel::ui {
namespace {

constexpr char kWindowTitle[] = "HWP 기초 보안 스캐너";
constexpr int kInitialWidth = 750;
constexpr int kInitialHeight = 600;

constexpr char kTitleText[] = "HWP/HWPX 악성코드 기초 분석기";
constexpr char kVersionText[] = "버전 " KESTREL_VERSION " | 제작자: Tovrel |";
constexpr char kCaptionText[] = "프로젝트 URL: ";
constexpr char kLinkText[] = "Github";
constexpr char kInstructionText[] = "파일을 아래로 드래그하면 보안 분석 리포트가 생성됩니다.";

constexpr char kInitialReportText[] = "대기 중...\n\n(여기에 상세 분석 리포트가 표시됩니다.)";
constexpr char kWaitingText[] = "🔍 정밀 분석 중입니다... 잠시만 기다려주세요.";

constexpr char kOpenButtonText[] = "파일 열기…";
constexpr char kOpenDialogTitle[] = "검사할 파일 열기";
constexpr char kOpenDialogFilters[] = "HWP/HWPX 문서 (*.hwp *.hwpx *.HWP *.HWPX);;모든 파일 (*)";
constexpr char kDeepBoxText[] = "압축·내장 개체까지 정밀 검사";
constexpr char kCopyButtonText[] = "리포트 전체 복사";
constexpr char kCancelButtonText[] = "분석 취소";
constexpr char kCopiedTitle[] = "복사 완료";
constexpr char kCopiedBody[] = "분석 리포트가 클립보드에 복사되었습니다.";

// A drop that lasts longer than this shows its progress.
constexpr int kProgressDelayMs = 1000;
// The focus indicator: its width and its gap to the widget it surrounds.
constexpr int kFocusWidth = 2;
constexpr int kFocusGap = 1;

// Status-line colours on the window's white: each at least 7:1, so the text reads without them
// too. Danger red, caution brown, failure grey, safe green.
constexpr QRgb kDangerColour = 0xFFB71C1C;
constexpr QRgb kCautionColour = 0xFF6D4C00;
constexpr QRgb kFailedColour = 0xFF424242;
constexpr QRgb kSafeColour = 0xFF1B5E20;

int Pixels(float size) { return static_cast<int>(std::lround(size)); }

QLabel* MakeLabel(const char* object_name, const char* text, Qt::Alignment alignment,
                  QWidget* parent) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setObjectName(QString::fromUtf8(object_name));
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(alignment);
  return label;
}

// A box around `layout`'s items, inset on every side by the standard spacing.
QWidget* Inset(QLayout* layout, int padding, QWidget* parent) {
  auto* box = new QWidget(parent);
  layout->setContentsMargins(padding, padding, padding, padding);
  box->setLayout(layout);
  return box;
}

bool IsActivationKey(const QKeyEvent* e) {
  return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space;
}

// The project link: plain text, underlined, in the theme's link colour; one Tab stop (a rich-text
// label would take two, the label and then its link), opened in the system's browser by a click
// or by Enter or Space when it has the focus.
class LinkLabel final : public QLabel {
 public:
  explicit LinkLabel(QWidget* parent) : QLabel(parent) {}

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) Open();
    QLabel::mouseReleaseEvent(e);
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (IsActivationKey(e)) {
      Open();
      return;
    }
    QLabel::keyPressEvent(e);
  }

  // The underline, drawn here: QFont's underline does not show with the Korean faces under
  // every platform plugin. One pixel below the baseline plus one, across the text.
  void paintEvent(QPaintEvent* e) override {
    QLabel::paintEvent(e);
    QPainter p(this);
    const QFontMetrics m(font());
    const QRect box = contentsRect();
    const int top = box.top() + (box.height() - m.height()) / 2;
    const int y = top + m.ascent() + 2;
    p.fillRect(QRect(box.left(), y, std::min(box.width(), m.horizontalAdvance(text())),
                     std::max(1, m.lineWidth())),
               palette().color(QPalette::WindowText));
  }

 private:
  static void Open() { QDesktopServices::openUrl(QUrl(QString::fromUtf8(kProjectUrl))); }
};

// The status line: a label that runs `activate` on a click, or on Enter or Space.
class StatusLine final : public QLabel {
 public:
  StatusLine(QWidget* parent, std::function<void()> activate)
      : QLabel(parent), activate_(std::move(activate)) {}

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) activate_();
    QLabel::mouseReleaseEvent(e);
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (IsActivationKey(e)) {
      activate_();
      return;
    }
    QLabel::keyPressEvent(e);
  }

 private:
  std::function<void()> activate_;
};

// The focus indicator: a ring of kFocusWidth pixels around whichever widget of the window has the
// keyboard focus, drawn above the widgets (which draw no focus frame of their own, see
// theme_adapter.cc) and transparent to the mouse.
class FocusRing final : public QWidget {
 public:
  FocusRing(QWidget* window, QColor colour) : QWidget(window), window_(window), colour_(colour) {
    setObjectName(QString::fromUtf8(kFocusRingName));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
    QObject::connect(qApp, &QApplication::focusChanged, this,
                     [this](QWidget*, QWidget* now) { Follow(now); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(QRect(r.left(), r.top(), r.width(), kFocusWidth), colour_);
    p.fillRect(QRect(r.left(), r.bottom() - kFocusWidth + 1, r.width(), kFocusWidth), colour_);
    p.fillRect(QRect(r.left(), r.top(), kFocusWidth, r.height()), colour_);
    p.fillRect(QRect(r.right() - kFocusWidth + 1, r.top(), kFocusWidth, r.height()), colour_);
  }

  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == target_ && (e->type() == QEvent::Move || e->type() == QEvent::Resize ||
                               e->type() == QEvent::Show || e->type() == QEvent::Hide)) {
      Place();
    }
    return false;
  }

 private:
  void Follow(QWidget* now) {
    if (target_ != nullptr) target_->removeEventFilter(this);
    // isAncestorOf: within this window only (a dialog is a window of its own).
    target_ = now != nullptr && now != window_ && window_->isAncestorOf(now) ? now : nullptr;
    if (target_ != nullptr) target_->installEventFilter(this);
    Place();
  }

  void Place() {
    if (target_ == nullptr || !target_->isVisible()) {
      hide();
      return;
    }
    const int out = kFocusGap + kFocusWidth;
    const QPoint origin = target_->mapTo(window_, QPoint(0, 0));
    setGeometry(QRect(origin, target_->size()).adjusted(-out, -out, out, out));
    raise();
    show();
    update();
  }

  QWidget* window_;
  QColor colour_;
  QPointer<QWidget> target_;  // cleared when the widget goes
};

QString CountsText(const RunResult& r) {
  struct Part {
    report::Outcome outcome;
    const char* emoji;
    const char* word;
  };
  // Worst first, as report::WorstOutcome ranks them.
  static constexpr Part kParts[] = {
      {report::Outcome::kDanger, "🔴", "위험"},
      {report::Outcome::kCaution, "🟡", "주의"},
      {report::Outcome::kFailed, "⚪", "오류"},
      {report::Outcome::kSafe, "🟢", "안전"},
  };
  QStringList parts;
  const char* emoji = nullptr;
  for (const Part& p : kParts) {
    const std::size_t n = r.counts[static_cast<std::size_t>(p.outcome)];
    if (n == 0) continue;
    if (emoji == nullptr) emoji = p.emoji;
    parts << QStringLiteral("%1 %2").arg(QString::fromUtf8(p.word)).arg(n);
  }
  QString text;
  if (emoji == nullptr) {
    text = QString::fromUtf8("분석한 파일 없음");
  } else {
    text = QString::fromUtf8(emoji) + QLatin1Char(' ') + parts.join(QString::fromUtf8(" · ")) +
           QString::fromUtf8(" (%1개 파일)").arg(r.analysed);
  }
  if (r.cancelled) {
    text += QString::fromUtf8(" · 취소: %1개 파일 분석 안 함").arg(r.total - r.done);
  }
  const std::size_t danger = r.counts[static_cast<std::size_t>(report::Outcome::kDanger)];
  if (!r.danger_names.empty()) {
    QStringList names;
    for (const std::string& n : r.danger_names) names << QString::fromStdString(n);
    text += QString::fromUtf8("\n위험 파일: ") + names.join(QStringLiteral(", "));
    if (danger > r.danger_names.size()) {
      text += QString::fromUtf8(" 외 %1개").arg(danger - r.danger_names.size());
    }
  }
  return text;
}

QColor CountsColour(const RunResult& r) {
  if (r.counts[static_cast<std::size_t>(report::Outcome::kDanger)] > 0) {
    return QColor::fromRgba(kDangerColour);
  }
  if (r.counts[static_cast<std::size_t>(report::Outcome::kCaution)] > 0) {
    return QColor::fromRgba(kCautionColour);
  }
  if (r.counts[static_cast<std::size_t>(report::Outcome::kFailed)] > 0) {
    return QColor::fromRgba(kFailedColour);
  }
  return QColor::fromRgba(kSafeColour);
}

}  // namespace

MainWindow::MainWindow(Notifier& notifier, QWidget* parent) : QWidget(parent), notifier_(notifier) {
  const Theme& theme = CurrentTheme();
  const Variant variant = CurrentVariant();
  const int padding = Pixels(theme.Size(size::kPadding));

  setWindowTitle(QString::fromUtf8(kWindowTitle));
  setWindowIcon(theme.Icon(icon::kApplication));
  resize(kInitialWidth, kInitialHeight);
  // The whole window takes drops; none of its parts does (see below), so a drop anywhere ends here.
  setAcceptDrops(true);

  // Header: title, the centred link row, the instruction, the status line.
  auto* header_layout = new QVBoxLayout;
  header_layout->setSpacing(padding);
  QWidget* header = Inset(header_layout, padding, this);

  QLabel* title = MakeLabel(kTitleLabelName, kTitleText, Qt::AlignHCenter, header);
  title->setFont(theme.Font(TextStyle{.Bold = true}));

  auto* link_row = new QWidget(header);
  auto* link_layout = new QHBoxLayout(link_row);
  link_layout->setContentsMargins(0, 0, 0, 0);
  link_layout->setSpacing(padding);
  QLabel* version = MakeLabel(kVersionLabelName, kVersionText, Qt::AlignHCenter, link_row);
  QLabel* caption = MakeLabel(kCaptionLabelName, kCaptionText, Qt::AlignLeading, link_row);
  auto* link = new LinkLabel(link_row);
  link->setObjectName(QString::fromUtf8(kLinkLabelName));
  link->setTextFormat(Qt::PlainText);
  link->setText(QString::fromUtf8(kLinkText));
  link->setToolTip(QString::fromUtf8(kProjectUrl));
  link->setAlignment(Qt::AlignLeading);
  // The theme's link colour reads at least 4.5:1 on the window.
  QPalette link_palette = link->palette();
  SetInAllGroups(link_palette, QPalette::WindowText, theme.Color(color::kHyperlink, variant));
  link->setPalette(link_palette);
  link->setCursor(Qt::PointingHandCursor);
  link->setFocusPolicy(Qt::StrongFocus);
  // Room below the text for the link's underline, which may lie below the descent; the same for
  // the row's other labels, so that the three texts keep one baseline.
  const QFontMetrics metrics(link->font());
  const int underline_room =
      std::max(0, 2 + std::max(1, metrics.lineWidth()) - metrics.descent()) + 1;
  for (QLabel* label : {version, caption, static_cast<QLabel*>(link)}) {
    label->setContentsMargins(0, 0, 0, underline_room);
    link_layout->addWidget(label);
  }

  QLabel* instruction =
      MakeLabel(kInstructionLabelName, kInstructionText, Qt::AlignHCenter, header);

  status_line_ = new StatusLine(header, [this] { ShowFirstAttentionReport(); });
  status_line_->setObjectName(QString::fromUtf8(kStatusLineName));
  status_line_->setTextFormat(Qt::PlainText);
  status_line_->setAlignment(Qt::AlignHCenter);
  status_line_->setFont(theme.Font(TextStyle{.Bold = true}));
  status_line_->setFocusPolicy(Qt::StrongFocus);
  status_line_->setCursor(Qt::PointingHandCursor);
  status_line_->hide();  // until the first analysis ends

  progress_row_ = new QWidget(header);
  auto* progress_layout = new QHBoxLayout(progress_row_);
  progress_layout->setContentsMargins(0, 0, 0, 0);
  progress_layout->setSpacing(padding);
  progress_bar_ = new QProgressBar(progress_row_);
  progress_bar_->setObjectName(QString::fromUtf8(kProgressBarName));
  progress_bar_->setFormat(QStringLiteral("%v / %m"));
  progress_bar_->setFocusPolicy(Qt::NoFocus);
  auto* cancel = new QPushButton(QString::fromUtf8(kCancelButtonText), progress_row_);
  cancel->setObjectName(QString::fromUtf8(kCancelButtonName));
  connect(cancel, &QPushButton::clicked, this, &MainWindow::CancelAnalysis);
  progress_layout->addWidget(progress_bar_, 1);
  progress_layout->addWidget(cancel);
  progress_row_->hide();

  header_layout->addWidget(title);
  header_layout->addWidget(link_row, 0, Qt::AlignHCenter);
  header_layout->addWidget(instruction);
  header_layout->addWidget(status_line_);
  header_layout->addWidget(progress_row_);

  // Report area: a read-only view (see report_view.h) that can be scrolled and selected, drawn
  // like a disabled entry: text and border in the "disabled" colour on an "inputBackground" box.
  auto* report_layout = new QVBoxLayout;
  QWidget* report_box = Inset(report_layout, padding, this);
  report_area_ = new ReportView(report_box);
  report_area_->setObjectName(QString::fromUtf8(kReportAreaName));
  report_area_->setFont(theme.Font(TextStyle{.Monospace = true}));
  report_area_->setAcceptDrops(false);
  report_area_->viewport()->setAcceptDrops(false);
  QPalette area_palette = report_area_->palette();
  const QColor disabled = theme.Color(color::kDisabled, variant);
  SetInAllGroups(area_palette, QPalette::Text, disabled);
  SetInAllGroups(area_palette, QPalette::WindowText, disabled);  // a plain frame's colour
  SetInAllGroups(area_palette, QPalette::Base, theme.Color(color::kInputBackground, variant));
  report_area_->setPalette(area_palette);
  report_area_->setFrameStyle(QFrame::Box | QFrame::Plain);
  report_area_->setLineWidth(std::max(1, Pixels(theme.Size(size::kInputBorder))));
  // At least one line of the report stays visible, with the scroll bar below it.
  report_area_->setMinimumHeight(QFontMetrics(report_area_->font()).lineSpacing() +
                                 2 * (report_area_->frameWidth() + 4) +
                                 report_area_->horizontalScrollBar()->sizeHint().height());
  SetReportText(std::string(kInitialReportText));
  report_layout->addWidget(report_area_);

  // The bottom row: open, the deep-inspection box, and the copy button with the theme's copy icon
  // looked up once, now.
  auto* button_layout = new QHBoxLayout;
  button_layout->setSpacing(padding);
  QWidget* button_box = Inset(button_layout, padding, this);
  open_button_ = new QPushButton(QString::fromUtf8(kOpenButtonText), button_box);
  open_button_->setObjectName(QString::fromUtf8(kOpenButtonName));
  open_button_->setShortcut(QKeySequence::Open);
  connect(open_button_, &QPushButton::clicked, this, &MainWindow::OpenFiles);
  // The program keeps no state between runs: the box starts checked at every start.
  deep_box_ = new QCheckBox(QString::fromUtf8(kDeepBoxText), button_box);
  deep_box_->setObjectName(QString::fromUtf8(kDeepCheckBoxName));
  deep_box_->setChecked(true);
  copy_button_ = new QPushButton(theme.Icon(icon::kContentCopy), QString::fromUtf8(kCopyButtonText),
                                 button_box);
  copy_button_->setObjectName(QString::fromUtf8(kCopyButtonName));
  const int icon_side = Pixels(theme.Size(size::kInlineIcon));
  copy_button_->setIconSize(QSize(icon_side, icon_side));
  SetHighImportance(*copy_button_);
  connect(copy_button_, &QPushButton::clicked, this, &MainWindow::CopyReport);
  button_layout->addWidget(open_button_);
  button_layout->addWidget(deep_box_);
  button_layout->addWidget(copy_button_, 1);

  // Ctrl+V anywhere in the window analyses the files the clipboard names.
  auto* paste = new QShortcut(QKeySequence::Paste, this);
  connect(paste, &QShortcut::activated, this, &MainWindow::PasteFiles);

  // Border arrangement: header on top, buttons at the bottom, the report area fills the rest.
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  root->addWidget(header);
  root->addWidget(report_box, 1);
  root->addWidget(button_box);

  // Tab stops in reading order, one per element.
  QWidget* order[] = {link,         status_line_, cancel,      report_area_,
                      open_button_, deep_box_,    copy_button_};
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

  new FocusRing(this, theme.Color(color::kFocus, variant));

  // The window never shrinks below what keeps the header whole and one report line visible.
  root->activate();
  setMinimumSize(root->minimumSize());
}

MainWindow::~MainWindow() = default;

bool MainWindow::ShowReports(std::span<const std::string> paths) {
  if (run_ != nullptr) return false;
  SetReportText(std::string(kWaitingText));
  copy_button_->setEnabled(false);
  open_button_->setEnabled(false);
  progress_bar_->setRange(0, 0);
  progress_bar_->setValue(0);
  report::AnalysisOptions options{.deep = deep_box_->isChecked()};
  // As kestrel-scan does by default: a file that takes longer ends in a failure of its own.
  options.file_timeout = report::kDefaultFileTimeout;
  run_ = new AnalysisRun(std::vector<std::string>(paths.begin(), paths.end()), std::move(options),
                         0, this);
  connect(run_, &AnalysisRun::Progress, this, [this](std::size_t done, std::size_t total) {
    progress_bar_->setRange(0, static_cast<int>(std::min<std::size_t>(total, INT32_MAX)));
    progress_bar_->setValue(static_cast<int>(std::min<std::size_t>(done, INT32_MAX)));
  });
  connect(run_, &AnalysisRun::Finished, this, &MainWindow::Finish);
  AnalysisRun* started = run_;
  QTimer::singleShot(kProgressDelayMs, this, [this, started] {
    if (run_ == started) progress_row_->show();
  });
  run_->Start();
  return true;
}

void MainWindow::Finish() {
  RunResult result = run_->TakeResult();
  delete run_;
  run_ = nullptr;
  if (result.cancelled) {
    result.pieces.push_back("분석 취소: " + std::to_string(result.total) + "개 파일 중 " +
                            std::to_string(result.total - result.done) +
                            "개는 분석하지 않았습니다.\n");
  }
  report_area_->SetPieces(std::move(result.pieces));
  first_attention_line_ = result.first_attention_line;
  ShowStatus(result);
  progress_row_->hide();
  copy_button_->setEnabled(true);
  open_button_->setEnabled(true);
  Q_EMIT AnalysisFinished();
}

void MainWindow::ShowStatus(const RunResult& result) {
  status_line_->setText(CountsText(result));
  QPalette palette = status_line_->palette();
  SetInAllGroups(palette, QPalette::WindowText, CountsColour(result));
  status_line_->setPalette(palette);
  status_line_->show();
}

void MainWindow::CancelAnalysis() {
  if (run_ != nullptr) run_->Cancel();
}

void MainWindow::CopyReport() {
  if (run_ != nullptr) return;  // the waiting text is no report
  QGuiApplication::clipboard()->setText(QString::fromStdString(report_area_->Text()));
  notifier_.Notify(QString::fromUtf8(kCopiedTitle), QString::fromUtf8(kCopiedBody));
}

void MainWindow::OpenFiles() {
  if (run_ != nullptr) return;
  auto* dialog = new QFileDialog(this, QString::fromUtf8(kOpenDialogTitle));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setNameFilters(QString::fromUtf8(kOpenDialogFilters).split(QStringLiteral(";;")));
  connect(dialog, &QFileDialog::filesSelected, this, [this](const QStringList& names) {
    std::vector<std::string> paths;
    for (const QString& n : names) paths.push_back(PathOfName(n));
    ShowReports(paths);
  });
  dialog->open();
}

void MainWindow::PasteFiles() {
  const QMimeData* clipboard = QGuiApplication::clipboard()->mimeData();
  if (clipboard == nullptr || run_ != nullptr) return;
  const std::vector<std::string> paths = LocalPathsOf(*clipboard);
  if (!paths.empty()) ShowReports(paths);
}

void MainWindow::ShowFirstAttentionReport() {
  if (first_attention_line_ == static_cast<std::size_t>(-1)) return;
  report_area_->ScrollToLine(first_attention_line_);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (run_ == nullptr && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
  if (run_ == nullptr && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  if (run_ != nullptr || !event->mimeData()->hasUrls()) return;
  // Paths keep their bytes (see local_paths.h). An item without a local path (a web address)
  // gives the empty path, which reports as unreadable.
  const std::vector<std::string> paths = LocalPathsOf(*event->mimeData());
  event->acceptProposedAction();
  ShowReports(paths);
}

void MainWindow::SetReportText(std::string text) { report_area_->SetText(std::move(text)); }

}  // namespace kestrel::ui
