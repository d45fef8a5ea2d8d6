#include "ui/main_window.h"

#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <vector>

#include "report/report.h"
#include "ui/theme.h"
#include "ui/theme_adapter.h"

namespace kestrel::ui {
namespace {

constexpr char kWindowTitle[] = "HWP 기초 보안 스캐너";
constexpr int kInitialWidth = 750;
constexpr int kInitialHeight = 600;

constexpr char kTitleText[] = "HWP/HWPX 악성코드 기초 분석기";
constexpr char kVersionText[] = "버전 1.0 | 제작자: Tovrel |";
constexpr char kCaptionText[] = "프로젝트 URL: ";
constexpr char kLinkText[] = "Github";
constexpr char kInstructionText[] = "파일을 아래로 드래그하면 보안 분석 리포트가 생성됩니다.";

constexpr char kInitialReportText[] = "대기 중...\n\n(여기에 상세 분석 리포트가 표시됩니다.)";
constexpr char kWaitingText[] = "🔍 정밀 분석 중입니다... 잠시만 기다려주세요.";

constexpr char kCopyButtonText[] = "리포트 전체 복사";
constexpr char kCopiedTitle[] = "복사 완료";
constexpr char kCopiedBody[] = "분석 리포트가 클립보드에 복사되었습니다.";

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

}  // namespace

MainWindow::MainWindow(Notifier& notifier, QWidget* parent) : QWidget(parent), notifier_(notifier) {
  const Theme& theme = CurrentTheme();
  const Variant variant = CurrentVariant();
  const int padding = Pixels(theme.Size(size::kPadding));

  setWindowTitle(QString::fromUtf8(kWindowTitle));
  resize(kInitialWidth, kInitialHeight);
  // The whole window takes drops; none of its parts does (see below), so a drop anywhere ends here.
  setAcceptDrops(true);

  // Header: title, the centred link row, the instruction.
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
  auto* link = new QLabel(link_row);
  link->setObjectName(QString::fromUtf8(kLinkLabelName));
  link->setTextFormat(Qt::RichText);
  link->setText(
      QStringLiteral("<a href=\"%1\">%2</a>")
          .arg(QUrl(QString::fromUtf8(kProjectUrl)).toString(QUrl::FullyEncoded).toHtmlEscaped(),
               QString::fromUtf8(kLinkText)));
  link->setAlignment(Qt::AlignLeading);
  link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  // No handler of our own: the system's browser opens the address.
  link->setOpenExternalLinks(true);
  link_layout->addWidget(version);
  link_layout->addWidget(caption);
  link_layout->addWidget(link);

  QLabel* instruction =
      MakeLabel(kInstructionLabelName, kInstructionText, Qt::AlignHCenter, header);

  header_layout->addWidget(title);
  header_layout->addWidget(link_row, 0, Qt::AlignHCenter);
  header_layout->addWidget(instruction);

  // Report area. Read-only rather than disabled: a disabled QPlainTextEdit can be neither
  // scrolled nor selected, which would leave long reports unreadable. It still looks disabled:
  // text and border in the "disabled" colour on an "inputBackground" box.
  auto* report_layout = new QVBoxLayout;
  QWidget* report_box = Inset(report_layout, padding, this);
  report_area_ = new QPlainTextEdit(report_box);
  report_area_->setObjectName(QString::fromUtf8(kReportAreaName));
  report_area_->setReadOnly(true);
  report_area_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  report_area_->setUndoRedoEnabled(false);
  report_area_->setFont(theme.Font(TextStyle{.Monospace = true}));
  report_area_->setLineWrapMode(QPlainTextEdit::NoWrap);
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
  SetReportText(QString::fromUtf8(kInitialReportText));
  report_layout->addWidget(report_area_);

  // Copy button, with the theme's copy icon looked up once, now.
  auto* button_layout = new QVBoxLayout;
  QWidget* button_box = Inset(button_layout, padding, this);
  auto* copy = new QPushButton(theme.Icon(icon::kContentCopy), QString::fromUtf8(kCopyButtonText),
                               button_box);
  copy->setObjectName(QString::fromUtf8(kCopyButtonName));
  const int icon_side = Pixels(theme.Size(size::kInlineIcon));
  copy->setIconSize(QSize(icon_side, icon_side));
  SetHighImportance(*copy);
  connect(copy, &QPushButton::clicked, this, &MainWindow::CopyReport);
  button_layout->addWidget(copy);

  // Border arrangement: header on top, button at the bottom, the report area fills the rest.
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  root->addWidget(header);
  root->addWidget(report_box, 1);
  root->addWidget(button_box);
}

void MainWindow::ShowReports(std::span<const std::string> paths) {
  SetReportText(QString::fromUtf8(kWaitingText));
  // Paint the waiting text now: the analysis below keeps the event loop busy until it is done.
  report_area_->repaint();
  SetReportText(QString::fromStdString(report::AnalyzeFiles(paths)));
}

void MainWindow::CopyReport() {
  QGuiApplication::clipboard()->setText(report_text_);
  notifier_.Notify(QString::fromUtf8(kCopiedTitle), QString::fromUtf8(kCopiedBody));
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  if (!event->mimeData()->hasUrls()) return;
  // Windows paths arrive with forward slashes only (C:/Users/a/doc.hwp); on POSIX a backslash is
  // part of a name and stays. An item without a local path (a web address) gives the empty path,
  // which reports as unreadable.
  std::vector<std::string> paths;
  for (const QUrl& url : event->mimeData()->urls())
    paths.push_back(QDir::fromNativeSeparators(url.toLocalFile()).toStdString());
  event->acceptProposedAction();
  ShowReports(paths);
}

void MainWindow::SetReportText(const QString& text) {
  report_text_ = text;
  report_area_->setPlainText(text);
}

}  // namespace kestrel::ui
