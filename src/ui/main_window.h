// The program's only window: a header with title, version, author and project link, the read-only
// report area, and the button that copies the report area's text.
//
// Files dropped anywhere on the window are analysed in drop order and their reports replace the
// report area's text; the copy button puts that text on the clipboard and posts a notification.
// Everything runs on the GUI thread: a drop is analysed synchronously inside its event.
#pragma once

#include <QString>
#include <QWidget>
#include <span>
#include <string>

#include "ui/notifier.h"

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QPlainTextEdit;

namespace kestrel::ui {

// The project's public web page, opened by the header's "Github" link.
inline constexpr char kProjectUrl[] = "https://github.com/Tovrel/kestrel";

// Object names of the window's parts, for tests and accessibility tools.
inline constexpr char kTitleLabelName[] = "titleLabel";
inline constexpr char kVersionLabelName[] = "versionLabel";
inline constexpr char kCaptionLabelName[] = "captionLabel";
inline constexpr char kLinkLabelName[] = "linkLabel";
inline constexpr char kInstructionLabelName[] = "instructionLabel";
inline constexpr char kReportAreaName[] = "reportArea";
inline constexpr char kCopyButtonName[] = "copyButton";

class MainWindow final : public QWidget {
  Q_OBJECT

 public:
  // Builds the window with the current theme (install it first). `notifier` must outlive the
  // window.
  explicit MainWindow(Notifier& notifier, QWidget* parent = nullptr);

  // The drop handler: shows the waiting text, analyses every path in order with no filtering and
  // replaces the report area's text with the reports, each followed by two line feeds. An empty
  // list leaves the area empty.
  void ShowReports(std::span<const std::string> paths);

  // The copy handler: puts the report area's whole text on the clipboard and posts the "복사 완료"
  // notification.
  void CopyReport();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void SetReportText(const QString& text);

  Notifier& notifier_;
  QPlainTextEdit* report_area_ = nullptr;  // owned by the window
  // The text last given to the report area. The area is read-only, so this is its text; the
  // copy handler takes it from here because QPlainTextEdit::toPlainText() turns no-break spaces
  // (which file and entry names may hold) into blanks. Line and paragraph separators in names
  // reach the area escaped, as every report prints them.
  QString report_text_;
};

}  // namespace kestrel::ui
