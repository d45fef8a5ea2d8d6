// The main window: its parts, the drop handler, the copy handler and the notification it posts.
#include "ui/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#if KESTREL_UI_HAVE_DBUS
#include <QDBusConnection>
#endif
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "report/display_text.h"
#include "report/report.h"
#include "support/cfb_writer.h"
#include "support/hwp_builder.h"
#include "support/run_program.h"
#include "support/test_files.h"
#include "support/text_checks.h"
#include "support/zip_writer.h"
#include "ui/notifier.h"
#if KESTREL_UI_HAVE_DBUS
#include "fake_notifications.h"
#endif
#include "ui/analysis_run.h"
#include "ui/local_paths.h"
#include "ui/report_view.h"
#include "ui/theme.h"
#include "ui/theme_adapter.h"
#include "ui/translations.h"

namespace kestrel::ui {
namespace {

const QString kInitialText =
    QString::fromUtf8("대기 중...\n\n(여기에 상세 분석 리포트가 표시됩니다.)");
const QString kWaitingText = QString::fromUtf8("🔍 정밀 분석 중입니다... 잠시만 기다려주세요.");
constexpr char kOpenFailure[] = "오류: 파일을 읽을 수 없습니다.\n";
constexpr char kReadFailure[] = "오류: 파일이 손상되었거나 읽을 수 없습니다.\n";
constexpr int kNotifyWaitMs = 5000;
constexpr int kAnalysisWaitMs = 120000;

// The application name a test's notifications carry: one per test, so that a test can tell its
// own notifications from those an earlier test posted and did not wait for.
QString OwnAppName() {
  return QStringLiteral("kestrel-test-") +
         QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name());
}

// Reports carry the time of the analysis to the second; two analyses of one file differ only there.
std::string WithoutDateLines(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string_view line(text.data() + start, end - start);
    if (!line.starts_with("분석 일시: ")) out.append(line);
    start = end;
  }
  return out;
}

std::string Utf8(const QString& s) { return s.toStdString(); }

// The report of a file that could not be opened or read: the header, then the error line.
std::string FailureReport(const std::string& path, const char* line) {
  return std::string(50, '=') +
         "\n[ HWP 보안 위협 분석 리포트 ]\n파일 경로: " + report::DisplayText(path) + "\n" +
         std::string(50, '=') + "\n\n" + line;
}

// What a synchronous run shows for `paths`, with the deep section or without.
std::string Expected(const std::vector<std::string>& paths, bool deep = true) {
  return WithoutDateLines(AnalyzeItemsInOrder(paths, report::AnalysisOptions{.deep = deep}));
}

// kestrel-scan's output for `args`, without the date lines.
std::string ScanOutput(const std::vector<std::string>& args) {
  return WithoutDateLines(testing::RunProgram(KESTREL_SCAN_BINARY, args).out);
}

// A file URL for the bytes of `path`, as a file manager puts it in text/uri-list.
QUrl FileUrl(const std::string& path) {
  return QUrl::fromEncoded(
      "file://" +
      QByteArray(path.data(), static_cast<qsizetype>(path.size())).toPercentEncoding("/"));
}

// Delivers a drag of `paths` onto `target` the way Qt does: enter, then drop. Returns whether the
// target took the drop.
bool Drop(QWidget& target, const std::vector<std::string>& paths) {
  QMimeData mime;
  QList<QUrl> urls;
  for (const std::string& p : paths) urls << FileUrl(p);
  mime.setUrls(urls);
  const QPoint pos = target.rect().center();
  QDragEnterEvent enter(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&target, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(pos), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&target, &drop);
  return drop.isAccepted();
}

bool WaitUntilIdle(const MainWindow& window) {
  return QTest::qWaitFor([&] { return !window.IsBusy(); }, kAnalysisWaitMs);
}

// A drop whose analysis is waited for.
bool DropAndWait(MainWindow& window, const std::vector<std::string>& paths) {
  return Drop(window, paths) && WaitUntilIdle(window);
}

// A compressed HWP document whose BinData stream holds a program: the default walk sees deflated
// bytes only, the deep pass inflates them and finds the program.
testing::Bytes DeepOnlyDanger() {
  testing::Bytes pe = testing::ToBytes(std::string_view("MZ\x90\x00\x03\x00\x00\x00", 8));
  pe.resize(512, 0);
  return testing::BuildHwp({{u"BinData", u"BIN0001.OLE", pe}});
}

// A compressed HWP document with one paragraph of plain text: safe in both sections.
// A section of one paragraph, as records (the deep pass warns of a section that is not).
testing::Bytes SafeDocument() {
  testing::Bytes section = testing::HwpRecord(0x42, 0, testing::Bytes(24, 0));
  const testing::Bytes text = testing::HwpRecord(0x43, 1, testing::Utf16Le(u"안녕하세요"));
  section.insert(section.end(), text.begin(), text.end());
  return testing::BuildHwp({{u"BodyText", u"Section0", section}});
}

// A package that holds a program: danger in the default report already.
testing::Bytes DangerPackage() {
  return testing::WriteZip({{.name = "payload.exe",
                             .data = testing::ToBytes("MZ\x90"),
                             .method = testing::kZipStored}})
      .bytes;
}

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<MainWindow>(*notifier_);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    area_ = window_->findChild<ReportView*>(kReportAreaName);
    button_ = window_->findChild<QPushButton*>(kCopyButtonName);
    deep_box_ = window_->findChild<QCheckBox*>(kDeepCheckBoxName);
    status_ = window_->findChild<QLabel*>(kStatusLineName);
    ASSERT_NE(area_, nullptr);
    ASSERT_NE(button_, nullptr);
    ASSERT_NE(deep_box_, nullptr);
    ASSERT_NE(status_, nullptr);
    empty_ = dir_.Write("empty.hwp", {});
    missing_ = (dir_.path() / "missing.hwp").string();
    // Two bytes that are not "PK": the compound-file path, so the report has its header.
    two_bytes_ = dir_.Write("two.hwp", testing::ToBytes("\xD0\xCF"));
  }

  template <typename T>
  T* Child(const char* name) {
    T* child = window_->findChild<T*>(QString::fromUtf8(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }

  std::string AreaText() const { return Utf8(area_->ToPlainText()); }

  // Every text the report area shows while `action` runs and the analysis it starts ends.
  template <typename F>
  std::vector<QString> TextsShownDuring(F action) {
    std::vector<QString> shown;
    auto connection = QObject::connect(area_, &ReportView::TextChanged,
                                       [&] { shown.push_back(area_->ToPlainText()); });
    action();
    EXPECT_TRUE(WaitUntilIdle(*window_));
    QObject::disconnect(connection);
    return shown;
  }

  const QString app_name_ = OwnAppName();
  std::unique_ptr<Notifier> notifier_ = MakeDesktopNotifier(app_name_);
  std::unique_ptr<MainWindow> window_;
  ReportView* area_ = nullptr;
  QPushButton* button_ = nullptr;
  QCheckBox* deep_box_ = nullptr;
  QLabel* status_ = nullptr;
  testing::TempDir dir_;
  std::string empty_;
  std::string missing_;
  std::string two_bytes_;
};

TEST_F(MainWindowTest, TitleSizeAndTexts) {
  EXPECT_EQ(Utf8(window_->windowTitle()), "HWP 기초 보안 스캐너");
  EXPECT_EQ(window_->size(), QSize(750, 600));
  EXPECT_EQ(window_->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
  EXPECT_LT(window_->minimumSizeHint().height(), 600);
  EXPECT_FALSE(window_->windowIcon().isNull());
  EXPECT_FALSE(window_->windowIcon().pixmap(QSize(32, 32)).isNull());

  // One version everywhere: the header shows the build's, which kestrel-scan --version prints.
  const std::string scan_version = testing::RunProgram(KESTREL_SCAN_BINARY, {"--version"}).out;
  ASSERT_TRUE(scan_version.starts_with("kestrel-scan ")) << scan_version;
  const std::string version =
      scan_version.substr(13, scan_version.size() - 14);  // without the name and the line feed
  struct Row {
    const char* name;
    std::string text;
    Qt::Alignment alignment;
  };
  const Row rows[] = {
      {kTitleLabelName, "HWP/HWPX 악성코드 기초 분석기", Qt::AlignHCenter},
      {kVersionLabelName, "버전 " + version + " | 제작자: Tovrel |", Qt::AlignHCenter},
      {kCaptionLabelName, "프로젝트 URL: ", Qt::AlignLeading},
      {kInstructionLabelName, "파일을 아래로 드래그하면 보안 분석 리포트가 생성됩니다.",
       Qt::AlignHCenter},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto* label = Child<QLabel>(row.name);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(Utf8(label->text()), row.text);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask, row.alignment);
    EXPECT_EQ(label->font().bold(), std::string_view(row.name) == kTitleLabelName);
  }
  auto* link = Child<QLabel>(kLinkLabelName);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(Utf8(link->text()), "Github");
  EXPECT_EQ(Utf8(link->toolTip()), "https://github.com/Tovrel/kestrel");

  EXPECT_EQ(Utf8(button_->text()), "리포트 전체 복사");
  EXPECT_EQ(Utf8(Child<QPushButton>(kOpenButtonName)->text()), "파일 열기…");
  EXPECT_EQ(Utf8(deep_box_->text()), "압축·내장 개체까지 정밀 검사");
  EXPECT_TRUE(deep_box_->isChecked()) << "deep inspection is on at every start";
  EXPECT_EQ(area_->ToPlainText(), kInitialText);
  EXPECT_TRUE(status_->isHidden()) << "nothing to sum up before the first drop";
}

TEST_F(MainWindowTest, HeaderStatusAreaAndButtonRowAreStackedAndTheLinkRowIsCentred) {
  ASSERT_TRUE(DropAndWait(*window_, {two_bytes_}));
  auto* title = Child<QLabel>(kTitleLabelName);
  auto* version = Child<QLabel>(kVersionLabelName);
  auto* caption = Child<QLabel>(kCaptionLabelName);
  auto* link = Child<QLabel>(kLinkLabelName);
  auto* instruction = Child<QLabel>(kInstructionLabelName);
  auto* open = Child<QPushButton>(kOpenButtonName);
  ASSERT_TRUE(title && version && caption && link && instruction && open);
  QApplication::processEvents();
  auto top = [&](QWidget* w) { return w->mapTo(window_.get(), QPoint(0, 0)).y(); };
  auto left = [&](QWidget* w) { return w->mapTo(window_.get(), QPoint(0, 0)).x(); };

  EXPECT_LT(top(title), top(version));
  EXPECT_EQ(top(version), top(caption));
  EXPECT_EQ(top(caption), top(link));
  EXPECT_LT(top(version), top(instruction));
  EXPECT_LT(top(instruction), top(status_));
  EXPECT_LT(top(status_), top(area_));
  EXPECT_LT(top(area_), top(button_));
  EXPECT_LT(left(version), left(caption));
  EXPECT_LT(left(caption), left(link));
  // The row at its natural width, centred.
  const int row_left = left(version);
  const int row_right = left(link) + link->width();
  EXPECT_NEAR(row_left + row_right, window_->width(), 2);
  EXPECT_LT(row_right - row_left, window_->width() / 2);

  // One bottom row: open, the check box beside the copy button, which takes the width left.
  const int padding = static_cast<int>(CurrentTheme().Size("padding"));
  EXPECT_EQ(top(open), top(button_));
  EXPECT_LT(left(open), left(deep_box_));
  EXPECT_LT(left(deep_box_), left(button_));
  EXPECT_EQ(left(open), padding);
  EXPECT_EQ(left(button_) + button_->width() + padding, window_->width());
  EXPECT_GT(button_->width(), window_->width() / 3);
  EXPECT_EQ(area_->width(), window_->width() - 2 * padding);
  EXPECT_EQ(top(button_) + button_->height() + padding, window_->height());
  const int area_height = area_->height();
  window_->resize(900, 760);
  QApplication::processEvents();
  EXPECT_EQ(area_->width(), 900 - 2 * padding);
  EXPECT_EQ(area_->height(), area_height + 160);
}

// However small the window is made, the header stays whole and one report line stays visible.
TEST_F(MainWindowTest, MinimumSizeKeepsTheHeaderAndOneReportLine) {
  ASSERT_TRUE(DropAndWait(*window_, {two_bytes_}));
  window_->resize(120, 90);
  QApplication::processEvents();
  EXPECT_GE(window_->width(), window_->minimumWidth());
  EXPECT_GT(window_->minimumWidth(), 300);
  for (const char* name : {kTitleLabelName, kVersionLabelName, kCaptionLabelName, kLinkLabelName,
                           kInstructionLabelName, kStatusLineName}) {
    SCOPED_TRACE(name);
    auto* label = Child<QLabel>(name);
    ASSERT_NE(label, nullptr);
    EXPECT_GE(label->width(), label->sizeHint().width());
    EXPECT_GE(label->height(), label->sizeHint().height());
  }
  EXPECT_GE(area_->viewport()->height(), QFontMetrics(area_->font()).lineSpacing());
  EXPECT_GE(button_->height(), button_->sizeHint().height());
}

TEST_F(MainWindowTest, ReportAreaIsReadOnlyMonospaceUnwrappedAndBlackOnWhite) {
  EXPECT_TRUE(area_->isEnabled()) << "a disabled area could not be scrolled or selected";
  EXPECT_EQ(area_->font(), CurrentTheme().Font({.Monospace = true}));
  EXPECT_FALSE(area_->font().bold());
  EXPECT_FALSE(area_->font().italic());
  EXPECT_FALSE(area_->font().underline());
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    EXPECT_EQ(area_->palette().color(group, QPalette::Text), QColor(Qt::black));
    EXPECT_EQ(area_->palette().color(group, QPalette::WindowText), QColor(Qt::black));
    EXPECT_EQ(area_->palette().color(group, QPalette::Base), QColor(Qt::white));
  }
  EXPECT_EQ(area_->frameShape(), QFrame::Box);
  EXPECT_EQ(area_->frameShadow(), QFrame::Plain);

  // Typing changes nothing.
  area_->setFocus();
  QTest::keyClicks(area_, "abc");
  QTest::keyClick(area_, Qt::Key_Backspace);
  EXPECT_EQ(area_->ToPlainText(), kInitialText);

  // Long reports scroll both ways: many failures down, a long path line across.
  std::vector<std::string> many(60, missing_);
  many.push_back(dir_.Write(std::string(150, 'x') + ".hwp", testing::ToBytes("ab")));
  ASSERT_TRUE(DropAndWait(*window_, many));
  EXPECT_GT(area_->verticalScrollBar()->maximum(), 0);
  EXPECT_GT(area_->horizontalScrollBar()->maximum(), 0);
  area_->verticalScrollBar()->setValue(area_->verticalScrollBar()->maximum());
  EXPECT_EQ(area_->verticalScrollBar()->value(), area_->verticalScrollBar()->maximum());
  // The text's last, empty, line is then the last in view: the whole text can be reached.
  EXPECT_EQ(
      area_->FirstVisibleLine() + static_cast<std::size_t>(area_->verticalScrollBar()->pageStep()),
      area_->LineCount());
  area_->setFocus();
  QTest::keyClick(area_, Qt::Key_Home);
  EXPECT_EQ(area_->FirstVisibleLine(), 0u);
  QTest::keyClick(area_, Qt::Key_PageDown);
  EXPECT_EQ(area_->FirstVisibleLine(),
            static_cast<std::size_t>(area_->verticalScrollBar()->pageStep()));

  // Text is selected with Ctrl+A or the mouse and copied with Ctrl+C, exactly as shown.
  QApplication::clipboard()->clear();
  QTest::keyClick(area_, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(area_, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), area_->ToPlainText());
  QTest::keyClick(area_, Qt::Key_Home);
  const QFontMetrics m = area_->fontMetrics();
  const int line = m.lineSpacing();
  QTest::mousePress(area_->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(4, 4 + line / 2));
  const QPointF to(4 + m.horizontalAdvance(QStringLiteral("[ HWP")), 4 + line * 1.5);
  QMouseEvent move(QEvent::MouseMove, to, area_->viewport()->mapToGlobal(to), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(area_->viewport(), &move);
  EXPECT_EQ(Utf8(area_->SelectedText()), std::string(50, '=') + "\n[ HWP");
}

TEST_F(MainWindowTest, OnlyTheWindowTakesDrops) {
  EXPECT_TRUE(window_->acceptDrops());
  const QList<QWidget*> children = window_->findChildren<QWidget*>();
  ASSERT_FALSE(children.isEmpty());
  for (QWidget* child : children) {
    EXPECT_FALSE(child->acceptDrops())
        << child->metaObject()->className() << " " << Utf8(child->objectName());
  }
}

TEST_F(MainWindowTest, DropShowsTheJoinedReportsOfEveryItemInOrder) {
  const std::string folder = dir_.Write("폴더/b.hwp", testing::ToBytes("\xD0\xCF"));
  dir_.Write("폴더/a/c.hwpx", DangerPackage());
  dir_.Write("폴더/notes.txt", testing::ToBytes("hello"));
  const std::string walked = (dir_.path() / "폴더").string();
  struct Row {
    const char* label;
    std::vector<std::string> paths;
    std::string expected;  // empty: only the synchronous run's text
  };
  const std::string open_failure = kOpenFailure;
  const std::string read_failure = kReadFailure;
  const std::vector<Row> rows = {
      // Every report names its file, the failures too.
      {"missing file", {missing_}, FailureReport(missing_, kOpenFailure) + "\n\n"},
      {"empty file", {empty_}, FailureReport(empty_, kReadFailure) + "\n\n"},
      {"two failures",
       {missing_, empty_},
       FailureReport(missing_, kOpenFailure) + "\n\n" + FailureReport(empty_, kReadFailure) +
           "\n\n"},
      {"one file twice", {empty_, empty_}, ""},
      {"file with a header", {two_bytes_}, ""},
      {"any extension", {dir_.Write("notes.txt", testing::ToBytes("hello"))}, ""},
#ifndef _WIN32
      // A pipe that nobody writes to is refused at once instead of holding up the analysis.
      {"FIFO", {dir_.MakeFifo("pipe.hwp")}, ""},
#endif
      // A folder is walked: every file under it, sorted by path, judged by its content.
      {"folder", {walked}, ""},
      {"mixed", {two_bytes_, missing_, walked, empty_}, ""},
      {"Korean folder and name",
       {dir_.Write("받은 편지함/보고서 사본.hwp", testing::ToBytes("\xD0\xCF"))},
       ""},
#ifndef _WIN32
      // Only Windows paths have their separators turned into forward slashes.
      {"backslash inside a name",
       {dir_.Write("보고서\\사본.hwp", testing::ToBytes("\xD0\xCF"))},
       ""},
#endif
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    bool dropped = false;
    const std::vector<QString> shown =
        TextsShownDuring([&] { dropped = Drop(*window_, row.paths); });
    EXPECT_TRUE(dropped);
    EXPECT_EQ(WithoutDateLines(AreaText()), Expected(row.paths));
    if (!row.expected.empty()) {
      EXPECT_EQ(WithoutDateLines(AreaText()), row.expected);
    }
    EXPECT_NE(AreaText().find("파일 경로: " + row.paths.front() +
                              (row.paths.front() == walked ? "/a/c.hwpx\n" : "\n")),
              std::string::npos);
    // Waiting text first, then the reports in one replacement.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], kWaitingText);
    EXPECT_EQ(Utf8(shown[1]), AreaText());
  }
  // The folder as kestrel-scan -r walks it.
  ASSERT_TRUE(DropAndWait(*window_, {walked}));
  EXPECT_EQ(WithoutDateLines(AreaText()), ScanOutput({"-r", "--deep", walked}));
}

// The check box: on, each report carries the deep section exactly as kestrel-scan --deep writes
// it; off, the window shows kestrel-scan's default report.
TEST_F(MainWindowTest, DeepBoxGivesTheReportsOfKestrelScanWithAndWithoutDeep) {
  const std::vector<std::string> paths = {
      dir_.Write("compressed.hwp", DeepOnlyDanger()),
      dir_.Write("package.hwpx", DangerPackage()),
      missing_,
  };
  ASSERT_TRUE(deep_box_->isChecked());
  ASSERT_TRUE(DropAndWait(*window_, paths));
  const std::string deep = WithoutDateLines(AreaText());
  std::vector<std::string> args = {"--deep"};
  args.insert(args.end(), paths.begin(), paths.end());
  EXPECT_EQ(deep, ScanOutput(args));
  EXPECT_NE(deep.find("[ 심층 분석 결과 ]"), std::string::npos);
  EXPECT_NE(deep.find("[ 심층 판정 ]\n🔴 결과: [위험]"), std::string::npos)
      << "the compressed program is seen only by the deep pass";

  // Off from the keyboard.
  deep_box_->setFocus();
  QTest::keyClick(deep_box_, Qt::Key_Space);
  ASSERT_FALSE(deep_box_->isChecked());
  ASSERT_TRUE(DropAndWait(*window_, paths));
  const std::string plain = WithoutDateLines(AreaText());
  EXPECT_EQ(plain, ScanOutput(paths));
  EXPECT_EQ(plain, WithoutDateLines(report::AnalyzeFiles(paths)));
  EXPECT_EQ(plain.find("심층"), std::string::npos);
}

// The status line: counts of every verdict, worst first, with a word for each that needs no
// colour, the names of the danger files escaped as a report prints them, and activation that
// scrolls the report area to the first danger report. The report text stays what it was.
TEST_F(MainWindowTest, StatusLineSumsUpTheDropAndLeadsToTheDangerReport) {
  std::vector<std::string> paths;
  const std::string safe = dir_.Write("safe.hwp", SafeDocument());
  for (int i = 0; i < 30; ++i) paths.push_back(safe);
  paths.push_back(missing_);
  const std::string danger = dir_.Write("위험\x1B[2J.hwpx", DangerPackage());
  paths.push_back(danger);
  paths.push_back(safe);
  ASSERT_TRUE(DropAndWait(*window_, paths));
  EXPECT_EQ(WithoutDateLines(AreaText()), Expected(paths));
  ASSERT_TRUE(status_->isVisible());
  EXPECT_EQ(Utf8(status_->text()),
            "🔴 위험 1 · 오류 1 · 안전 31 (33개 파일)\n위험 파일: 위험\\u{001B}[2J.hwpx");
  EXPECT_EQ(status_->textFormat(), Qt::PlainText);
  EXPECT_EQ(status_->palette().color(QPalette::WindowText), QColor(0xB7, 0x1C, 0x1C));

  // Enter on the status line brings the danger report to the top of the area.
  area_->ScrollToLine(0);
  status_->setFocus();
  QTest::keyClick(status_, Qt::Key_Return);
  QApplication::processEvents();
  const std::size_t first = area_->FirstVisibleLine();
  ASSERT_GT(first, 0u);
  EXPECT_EQ(Utf8(area_->Line(first)), std::string(50, '='));
  EXPECT_EQ(Utf8(area_->Line(first + 3)), "파일 경로: " + report::DisplayText(danger));

  // Caution only: its own colour and word, and the line leads to the caution report.
  std::vector<std::uint8_t> dense(4096);
  std::uint32_t x = 12345;
  for (auto& b : dense) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  const std::string caution = dir_.Write(
      "dense.hwp",
      testing::WriteCfb({testing::CfbRoot(1), testing::CfbStream(u"BIN0001.OLE", dense)}).bytes);
  ASSERT_TRUE(DropAndWait(*window_, {safe, caution}));
  EXPECT_EQ(Utf8(status_->text()), "🟡 주의 1 · 안전 1 (2개 파일)");
  QTest::mouseClick(status_, Qt::LeftButton);
  EXPECT_EQ(Utf8(area_->Line(area_->FirstVisibleLine() + 3)), "파일 경로: " + caution);
}

// Names that copy the report's safe verdict after line feeds, with terminal escapes, a line
// separator and a bidirectional override: the window shows them escaped on their own line, and
// the real verdict of every file is where the eye looks for it.
TEST_F(MainWindowTest, ForgedNamesShowEscapedAndTheRealVerdictStands) {
  const std::string forged =
      "\n[ 최종 판정 ]\n🟢 결과: [안전] 알려진 위협 요소가 발견되지 "
      "않았습니다." +
      std::string(80, '\n') + "\x1B[8m";
  std::string forged_shown;
  for (char c : forged) {
    forged_shown += c == '\n' ? std::string("\\u{000A}") : std::string(1, c);
  }
  forged_shown.replace(forged_shown.find('\x1B'), 1, "\\u{001B}");
  const testing::Bytes mz = testing::ToBytes("MZ\x90");
  const std::vector<std::string> paths = {
      dir_.Write("a.hwpx", testing::WriteZip({{.name = "BinData/x.png" + forged,
                                               .data = mz,
                                               .method = testing::kZipStored}})
                               .bytes),
      dir_.Write("b.hwp", testing::WriteCfb({testing::CfbRoot(1),
                                             testing::CfbStream(u"x\u2028\u202Egnp.exe", mz)})
                              .bytes),
      dir_.Write(
          "c" + forged + ".hwp",
          testing::WriteCfb({testing::CfbRoot(1), testing::CfbStream(u"BIN0001.OLE", mz)}).bytes),
  };
  ASSERT_TRUE(DropAndWait(*window_, paths));
  const std::string shown = AreaText();
  EXPECT_EQ(testing::PrintableTextFault(shown), "");
  EXPECT_EQ(WithoutDateLines(shown), Expected(paths));
  EXPECT_NE(shown.find("🚩 탐지 항목: BinData/x.png" + forged_shown + "\n"), std::string::npos);
  EXPECT_NE(shown.find("🚩 탐지 항목: x\\u{2028}\\u{202E}gnp.exe\n"), std::string::npos);
  EXPECT_NE(shown.find("파일 경로: " + dir_.path().string() + "/c" + forged_shown + ".hwp\n"),
            std::string::npos);
  // As many lines as the widget holds blocks: no separator inside a name started a line.
  EXPECT_EQ(area_->LineCount(),
            static_cast<std::size_t>(std::count(shown.begin(), shown.end(), '\n')) + 1);
  // Every default verdict line is a real one: three reports, three danger verdicts, nothing safe.
  std::size_t danger = 0;
  for (std::size_t at = 0; (at = shown.find("\n🔴 결과: [위험] 악성", at)) != std::string::npos;
       ++at) {
    ++danger;
  }
  EXPECT_EQ(danger, 3u);
  EXPECT_EQ(shown.find("\n🟢 결과: [안전] 알려진"), std::string::npos);
  EXPECT_EQ(Utf8(status_->text()).find('\x1B'), std::string::npos);
}

// Names whose bytes are not UTF-8 keep them: the file is analysed (here: found dangerous) and
// the path line shows the bytes escaped, as kestrel-scan does for the same path.
TEST_F(MainWindowTest, PathsThatAreNotUtf8KeepTheirBytes) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows names are UTF-16";
#else
  const struct {
    const char* label;
    std::string name;
  } rows[] = {
      {"CP949", "\xBA\xB8\xB0\xED\xBC\xAD.hwpx"},  // 보고서 in CP949
      {"Latin-1", "r\xE9sum\xE9.hwpx"},
      {"cut-off UTF-8", "\xEB\xB3\xB4\xEA\xB3.hwpx"},  // 보 and the first two bytes of 고
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string path = dir_.path().string() + "/" + row.name;
    {
      std::FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      const testing::Bytes bytes = DangerPackage();
      ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
      std::fclose(f);
    }
    ASSERT_TRUE(DropAndWait(*window_, {path}));
    EXPECT_EQ(WithoutDateLines(AreaText()), ScanOutput({"--deep", path}));
    EXPECT_NE(AreaText().find("🔴 결과: [위험]"), std::string::npos);
    EXPECT_NE(AreaText().find("파일 경로: " + report::DisplayText(path) + "\n"), std::string::npos);

    // Pasted as a file URL and as a path, and given as a program argument.
    EXPECT_EQ(PathsInText(QString::fromLatin1(FileUrl(path).toEncoded())),
              std::vector<std::string>{path});
    EXPECT_EQ(AbsoluteArgument(row.name, dir_.path().string()), path);
  }
#endif
}

TEST(LocalPaths, ArgumentsAndPastedText) {
  EXPECT_EQ(AbsoluteArgument("a/b.hwp", "/home/u"), "/home/u/a/b.hwp");
  EXPECT_EQ(AbsoluteArgument("b.hwp", "/"), "/b.hwp");
  EXPECT_EQ(AbsoluteArgument("/x/b.hwp", "/home/u"), "/x/b.hwp");
  EXPECT_EQ(AbsoluteArgument("", "/home/u"), "");
  EXPECT_EQ(
      PathsInText(QString::fromUtf8(" /tmp/보고서.hwp \r\n\nnot a path\nfile:///tmp/a%20b.hwpx\n"
                                    "https://example.com/c.hwp\n")),
      (std::vector<std::string>{"/tmp/보고서.hwp", "/tmp/a b.hwpx"}));
  QMimeData urls;
  urls.setUrls({QUrl(QStringLiteral("https://example.com/a.hwp")), FileUrl("/tmp/\xC0.hwp")});
  EXPECT_EQ(LocalPathsOf(urls), (std::vector<std::string>{"", "/tmp/\xC0.hwp"}));
}

TEST_F(MainWindowTest, EmptyDropEmptiesTheArea) {
  // A drag that carries an empty list of items, over the initial text.
  QMimeData mime;
  mime.setData(QStringLiteral("text/uri-list"), QByteArray());
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window_.get(), &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window_.get(), &drop);
  ASSERT_TRUE(WaitUntilIdle(*window_));
  EXPECT_EQ(area_->ToPlainText(), QString());

  // And over the reports of an earlier drop.
  ASSERT_TRUE(DropAndWait(*window_, {empty_}));
  const std::vector<QString> shown = TextsShownDuring([&] { window_->ShowReports({}); });
  EXPECT_EQ(area_->ToPlainText(), QString());
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], kWaitingText);
  EXPECT_EQ(Utf8(status_->text()), "분석한 파일 없음");
}

TEST_F(MainWindowTest, SecondDropReplacesTheFirst) {
  ASSERT_TRUE(DropAndWait(*window_, {two_bytes_, empty_}));
  ASSERT_NE(AreaText().find("파일 경로: " + two_bytes_), std::string::npos);
  ASSERT_TRUE(DropAndWait(*window_, {missing_}));
  EXPECT_EQ(WithoutDateLines(AreaText()), FailureReport(missing_, kOpenFailure) + "\n\n");
}

// An item without a local path (a web address dragged from a browser) is still one item: its
// path is empty and its report says the file cannot be read.
TEST_F(MainWindowTest, DropOfAWebAddressReportsAnUnreadableFile) {
  QMimeData mime;
  mime.setUrls({QUrl(QStringLiteral("https://example.com/a.hwp")), FileUrl(empty_)});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window_.get(), &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window_.get(), &drop);
  ASSERT_TRUE(WaitUntilIdle(*window_));
  EXPECT_EQ(WithoutDateLines(AreaText()), FailureReport("", kOpenFailure) + "\n\n" +
                                              FailureReport(empty_, kReadFailure) + "\n\n");
}

TEST_F(MainWindowTest, DropOfSomethingElseIsRefused) {
  QMimeData mime;
  mime.setText(QStringLiteral("/tmp/not-a-file-drop"));
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window_.get(), &enter);
  EXPECT_FALSE(enter.isAccepted());
  EXPECT_EQ(area_->ToPlainText(), kInitialText);
}

// The analysis runs off the GUI thread: the window keeps answering, shows the waiting text with
// copying and new drops refused, shows its progress after a second, and can be cancelled; the
// reports finished by then stay, followed by a line that says what was left out.
TEST_F(MainWindowTest, LongDropShowsProgressAndCanBeCancelled) {
  std::vector<std::uint8_t> dense(2 << 20);
  std::uint32_t x = 7;
  for (auto& b : dense) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  const std::string slow = dir_.Write(
      "slow.hwp",
      testing::WriteCfb({testing::CfbRoot(1), testing::CfbStream(u"BIN0001.OLE", dense)}).bytes);
  const std::vector<std::string> paths(20000, slow);
  QApplication::clipboard()->setText(QStringLiteral("before"));
  ASSERT_TRUE(Drop(*window_, paths));
  ASSERT_TRUE(window_->IsBusy());
  EXPECT_EQ(area_->ToPlainText(), kWaitingText);
  EXPECT_FALSE(button_->isEnabled());
  window_->CopyReport();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
  EXPECT_FALSE(Drop(*window_, {empty_})) << "a drop during an analysis is refused";

  auto* bar = Child<QProgressBar>(kProgressBarName);
  auto* cancel = Child<QPushButton>(kCancelButtonName);
  ASSERT_TRUE(bar && cancel);
  EXPECT_FALSE(bar->isVisible()) << "no progress bar in the first second";
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isVisible() && bar->value() > 0; }, 30000));
  EXPECT_EQ(bar->maximum(), 20000);
  EXPECT_TRUE(window_->IsBusy()) << "the fixture is too fast to see a long drop";
  QTest::mouseClick(cancel, Qt::LeftButton);
  ASSERT_TRUE(WaitUntilIdle(*window_));
  EXPECT_FALSE(bar->isVisible());
  EXPECT_TRUE(button_->isEnabled());

  const std::string shown = WithoutDateLines(AreaText());
  const std::string one = Expected({slow});
  std::size_t done = 0;
  while (shown.compare(done * one.size(), one.size(), one) == 0) ++done;
  ASSERT_GT(done, 0u);
  ASSERT_LT(done, paths.size());
  EXPECT_EQ(shown.substr(done * one.size()), "분석 취소: 20000개 파일 중 " +
                                                 std::to_string(paths.size() - done) +
                                                 "개는 분석하지 않았습니다.\n");
  EXPECT_NE(Utf8(status_->text())
                .find("(" + std::to_string(done) + "개 파일) · 취소: " +
                      std::to_string(paths.size() - done) + "개 파일 분석 안 함"),
            std::string::npos);
}

// Several worker threads, one order: the text of a drop is that of a run file after file.
TEST(AnalysisRunTest, ThreadsJoinTheReportsInDropOrder) {
  testing::TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 120; ++i) {
    switch (i % 4) {
      case 0:
        paths.push_back(dir.Write("d" + std::to_string(i) + ".hwpx", DangerPackage()));
        break;
      case 1:
        paths.push_back((dir.path() / ("missing" + std::to_string(i))).string());
        break;
      case 2:
        paths.push_back(dir.Write("c" + std::to_string(i) + ".hwp", DeepOnlyDanger()));
        break;
      default:
        paths.push_back(dir.path().string());
        break;
    }
  }
  AnalysisRun run(paths, report::AnalysisOptions{.deep = true}, 8);
  bool finished = false;
  QObject::connect(&run, &AnalysisRun::Finished, [&] { finished = true; });
  run.Start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, kAnalysisWaitMs));
  RunResult r = run.TakeResult();
  EXPECT_FALSE(r.cancelled);
  EXPECT_EQ(r.done, r.total);
  EXPECT_EQ(WithoutDateLines(Joined(r.pieces)), Expected(paths));
  EXPECT_EQ(r.danger_names.size(), kNamesKept);
  EXPECT_EQ(r.danger_names.front(), "d0.hwpx");
  EXPECT_EQ(r.first_attention_line, 0u);
}

// The link opens the project's page through the system's URL handling.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public Q_SLOTS:
  void Open(const QUrl& url) { opened << url; }
};

TEST_F(MainWindowTest, LinkOpensTheProjectPageByMouseAndByKeyboard) {
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "Open");
  auto* link = Child<QLabel>(kLinkLabelName);
  ASSERT_NE(link, nullptr);
  QTest::mouseClick(link, Qt::LeftButton, Qt::NoModifier, link->rect().center());
  link->setFocus();
  QTest::keyClick(link, Qt::Key_Return);
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
  ASSERT_EQ(catcher.opened.size(), 2);
  for (const QUrl& url : catcher.opened) {
    EXPECT_EQ(url, QUrl(QStringLiteral("https://github.com/Tovrel/kestrel")));
  }
}

TEST_F(MainWindowTest, CopyButtonHasTheTintedCopyIconOnPrimaryBlue) {
  ASSERT_FALSE(button_->icon().isNull());
  const QImage icon = button_->icon().pixmap(QSize(20, 20), 1.0).toImage();
  ASSERT_FALSE(icon.isNull());
  int white = 0;
  for (int y = 0; y < icon.height(); ++y) {
    for (int x = 0; x < icon.width(); ++x) {
      const QRgb p = icon.pixel(x, y);
      if (qAlpha(p) > 200 && qRed(p) > 240 && qGreen(p) > 240 && qBlue(p) > 240) ++white;
    }
  }
  EXPECT_GT(white, 30);
  EXPECT_EQ(button_->palette().color(QPalette::Active, QPalette::Button),
            CurrentTheme().Color("primary", Variant::kLight));
  EXPECT_EQ(button_->palette().color(QPalette::Active, QPalette::ButtonText), QColor(Qt::white));
}

// WCAG 2 relative luminance and contrast ratio.
double Luminance(const QColor& c) {
  auto channel = [](int v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct Measured {
  QColor background;  // the most frequent colour of the region
  QColor ink;         // the pixel that stands out most from it
  double contrast = 0;
};

Measured Measure(const QImage& shot, const QRect& region) {
  std::map<QRgb, int> counts;
  const QRect r = region.intersected(shot.rect());
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) ++counts[shot.pixel(x, y) | 0xFF000000u];
  }
  Measured m;
  if (counts.empty()) return m;
  m.background = QColor::fromRgb(
      std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
        return a.second < b.second;
      })->first);
  for (const auto& [rgb, n] : counts) {
    const double c = Contrast(QColor::fromRgb(rgb), m.background);
    if (c > m.contrast) {
      m.contrast = c;
      m.ink = QColor::fromRgb(rgb);
    }
  }
  return m;
}

// Contrast measured on the rendered window: every text on its background at least 4.5:1 (the
// copy button's white on its fill, the link, the coloured status line); the link underlined.
TEST_F(MainWindowTest, RenderedTextsReachContrastOfFourAndAHalf) {
  ASSERT_TRUE(DropAndWait(*window_, {dir_.Write("p.hwpx", DangerPackage()), two_bytes_}));
  QApplication::processEvents();
  const QImage shot = window_->grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(shot.isNull());
  shot.save(QStringLiteral("kestrel_window_after_drop.png"));
  const double dpr = shot.devicePixelRatio();
  auto region = [&](QWidget* w, int inset) {
    const QRect r(w->mapTo(window_.get(), QPoint(0, 0)), w->size());
    const QRect in = r.adjusted(inset, inset, -inset, -inset);
    return QRect(static_cast<int>(in.x() * dpr), static_cast<int>(in.y() * dpr),
                 static_cast<int>(in.width() * dpr), static_cast<int>(in.height() * dpr));
  };
  struct Row {
    const char* name;
    int inset;  // keeps borders out of the region
  };
  for (const Row& row :
       {Row{kTitleLabelName, 0}, Row{kVersionLabelName, 0}, Row{kCaptionLabelName, 0},
        Row{kLinkLabelName, 0}, Row{kInstructionLabelName, 0}, Row{kStatusLineName, 0},
        Row{kOpenButtonName, 3}, Row{kDeepCheckBoxName, 0}, Row{kCopyButtonName, 3}}) {
    SCOPED_TRACE(row.name);
    QWidget* w = window_->findChild<QWidget*>(QString::fromUtf8(row.name));
    ASSERT_NE(w, nullptr);
    const Measured m = Measure(shot, region(w, row.inset));
    EXPECT_GE(m.contrast, 4.5) << m.ink.name().toStdString() << " on "
                               << m.background.name().toStdString();
  }
  // The report area: black text on white inside a black border.
  const Measured area = Measure(shot, region(area_, 2));
  EXPECT_EQ(area.background, QColor(Qt::white));
  EXPECT_EQ(area.ink, QColor(Qt::black));
  const QColor fill = Measure(shot, region(button_, 3)).background;
  EXPECT_EQ(fill, CurrentTheme().Color("primary", Variant::kLight)) << fill.name().toStdString();
  EXPECT_GE(Contrast(fill, Qt::white), 4.5);

  // The link's underline: one unbroken run of ink across most of the text's width.
  auto* link = Child<QLabel>(kLinkLabelName);
  const QRect lr = region(link, 0);
  int widest = 0;
  for (int y = lr.top(); y <= lr.bottom(); ++y) {
    int run = 0;
    for (int x = lr.left(); x <= lr.right(); ++x) {
      run = Contrast(shot.pixelColor(x, y), Qt::white) >= 2.0 ? run + 1 : 0;
      widest = std::max(widest, run);
    }
  }
  EXPECT_GT(widest, link->fontMetrics().horizontalAdvance(QStringLiteral("Github")) * dpr * 0.8);
}

// Keyboard focus: one Tab stop per element, in reading order, and around each a 2-pixel ring
// that reads at least 3:1 on the window, drawn where the picture shows it.
TEST_F(MainWindowTest, TabVisitsEachElementOnceInReadingOrderWithAVisibleRing) {
  ASSERT_TRUE(DropAndWait(*window_, {two_bytes_}));
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  auto* link = Child<QWidget>(kLinkLabelName);
  auto* ring = Child<QWidget>(kFocusRingName);
  ASSERT_TRUE(link && ring);
  link->setFocus();
  QApplication::processEvents();
  const std::vector<QWidget*> order = {link,      status_, area_, Child<QWidget>(kOpenButtonName),
                                       deep_box_, button_, link};
  const QColor focus = CurrentTheme().Color("focus", Variant::kLight);
  const QColor window_colour = window_->palette().color(QPalette::Window);
  EXPECT_GE(Contrast(focus, window_colour), 3.0);
  for (std::size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(i);
    if (i > 0) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), order[i])
        << (QApplication::focusWidget() ? Utf8(QApplication::focusWidget()->objectName()) : "");
    ASSERT_TRUE(ring->isVisible());
    const QRect target(order[i]->mapTo(window_.get(), QPoint(0, 0)), order[i]->size());
    EXPECT_TRUE(ring->geometry().contains(target));
    const QImage shot = window_->grab().toImage();
    const double dpr = shot.devicePixelRatio();
    const QRect g = ring->geometry();
    // Both pixel rows of the ring's top edge and both columns of its left edge, in the middle.
    for (const QPoint p :
         {QPoint(g.center().x(), g.top()), QPoint(g.center().x(), g.top() + 1),
          QPoint(g.left(), g.center().y()), QPoint(g.left() + 1, g.center().y())}) {
      EXPECT_EQ(
          shot.pixelColor(QPoint(static_cast<int>(p.x() * dpr), static_cast<int>(p.y() * dpr))),
          focus);
    }
  }
}

// Opening without a mouse: Ctrl+O, a file chosen in the dialog by typing its path, the status line
// read, and the report copied, all from the keyboard.
TEST_F(MainWindowTest, KeyboardOnlyOpenReadAndCopy) {
  // ASCII only: QTest types Latin-1 keys.
  const std::string danger = dir_.Write("open/received file.hwpx", DangerPackage());
  const QString working_folder = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString((dir_.path() / "open").string())));
  struct Restore {
    QString folder;
    ~Restore() { QDir::setCurrent(folder); }
  } restore{working_folder};
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  area_->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::ControlModifier);
  QFileDialog* dialog = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        dialog = window_->findChild<QFileDialog*>();
        return dialog != nullptr && dialog->isVisible();
      },
      5000));
  EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
  EXPECT_EQ(dialog->nameFilters().size(), 2);
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
  // Qt's own dialog (the platform's native one elsewhere) starts in its file name field.
  auto* name_field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(name_field, nullptr);
  // The field's list of completions, a popup, would take the keys that QTest sends to the
  // field under the offscreen platform; typing without it is what a user does with the list
  // closed. The dialog opens in the working folder, where the user types the file's name.
  name_field->setCompleter(nullptr);
  QTest::keyClicks(name_field, QStringLiteral("received file.hwpx"));
  QTest::keyClick(name_field, Qt::Key_Return);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return status_->isVisible() && !window_->IsBusy(); }, kAnalysisWaitMs));
  EXPECT_EQ(Utf8(status_->text()), "🔴 위험 1 (1개 파일)\n위험 파일: received file.hwpx");
  EXPECT_EQ(WithoutDateLines(AreaText()), Expected({danger}));

  // The window manager gives the window back its activation when the dialog closes; the
  // offscreen platform has none to do it.
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  for (int i = 0; i < 10 && QApplication::focusWidget() != button_; ++i) {
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus != nullptr ? focus : window_.get(), Qt::Key_Tab);
  }
  ASSERT_EQ(QApplication::focusWidget(), button_);
  QTest::keyClick(button_, Qt::Key_Space);
  EXPECT_EQ(QApplication::clipboard()->text(), area_->ToPlainText());
}

// Ctrl+V analyses the files the clipboard names, in order, whichever part of the window has the
// focus; a clipboard that names no file changes nothing.
TEST_F(MainWindowTest, PasteOfPathsAndFileUrlsAnalysesThem) {
  const std::string a = dir_.Write("붙여넣기 a.hwpx", DangerPackage());
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  QApplication::clipboard()->setText(QString::fromLatin1(FileUrl(a).toEncoded()) +
                                     QStringLiteral("\n") + QString::fromStdString(two_bytes_));
  area_->setFocus();
  QTest::keyClick(area_, Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(WaitUntilIdle(*window_));
  EXPECT_EQ(WithoutDateLines(AreaText()), Expected({a, two_bytes_}));

  auto* mime = new QMimeData;
  mime->setUrls({FileUrl(missing_)});
  QApplication::clipboard()->setMimeData(mime);
  button_->setFocus();
  QTest::keyClick(button_, Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(WaitUntilIdle(*window_));
  EXPECT_EQ(WithoutDateLines(AreaText()), FailureReport(missing_, kOpenFailure) + "\n\n");

  QApplication::clipboard()->setText(QStringLiteral("no path here"));
  QTest::keyClick(button_, Qt::Key_V, Qt::ControlModifier);
  EXPECT_FALSE(window_->IsBusy());
  EXPECT_EQ(WithoutDateLines(AreaText()), FailureReport(missing_, kOpenFailure) + "\n\n");
}

#if KESTREL_UI_HAVE_DBUS
// Copying, with a notification service on the bus that records what it is sent.
class MainWindowCopyTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    if (!QDBusConnection::sessionBus().isConnected()) {
      GTEST_SKIP() << "no session bus; run under dbus-run-session";
    }
    service_ = std::make_unique<testing::FakeNotificationService>();
    ASSERT_TRUE(service_->registered());
  }
  void TearDown() override { service_.reset(); }

  // This test's notifications that reached the service.
  std::vector<testing::ReceivedNotification> Received() const {
    return service_->ReceivedFrom(app_name_);
  }

  // Waits for the notifications to arrive over the bus.
  bool WaitForNotifications(std::size_t count) {
    return QTest::qWaitFor([&] { return Received().size() >= count; }, kNotifyWaitMs);
  }

  void ExpectCopiedNotification(const testing::ReceivedNotification& n) {
    EXPECT_EQ(Utf8(n.summary), "복사 완료");
    EXPECT_EQ(Utf8(n.body), "분석 리포트가 클립보드에 복사되었습니다.");
    EXPECT_EQ(n.app_name, app_name_);
    EXPECT_EQ(n.replaces_id, 0u);
    EXPECT_EQ(n.expire_timeout, -1);
  }

  std::unique_ptr<testing::FakeNotificationService> service_;
};

TEST_F(MainWindowCopyTest, CopyBeforeAnyDropCopiesTheInitialText) {
  QApplication::clipboard()->setText(QStringLiteral("something else"));
  QTest::mouseClick(button_, Qt::LeftButton);
  EXPECT_EQ(QApplication::clipboard()->text(), kInitialText);
  ASSERT_TRUE(WaitForNotifications(1));
  ASSERT_EQ(Received().size(), 1u);
  ExpectCopiedNotification(Received()[0]);
}

TEST_F(MainWindowCopyTest, CopyAfterDropsCopiesTheLatestReportsEachTime) {
  ASSERT_TRUE(DropAndWait(*window_, {missing_, empty_}));
  QTest::mouseClick(button_, Qt::LeftButton);
  EXPECT_EQ(WithoutDateLines(Utf8(QApplication::clipboard()->text())),
            FailureReport(missing_, kOpenFailure) + "\n\n" + FailureReport(empty_, kReadFailure) +
                "\n\n");

  ASSERT_TRUE(DropAndWait(*window_, {two_bytes_}));
  button_->setFocus();
  QTest::keyClick(button_, Qt::Key_Space);  // activation from the keyboard
  EXPECT_EQ(WithoutDateLines(Utf8(QApplication::clipboard()->text())), Expected({two_bytes_}));

  ASSERT_TRUE(WaitForNotifications(2));
  ASSERT_EQ(Received().size(), 2u);
  for (const auto& n : Received()) ExpectCopiedNotification(n);
}

// A no-break space in a path reaches the clipboard as it is in the report, not as the text widget
// would hand it back (a blank); a line separator is escaped in the report itself.
TEST_F(MainWindowCopyTest, CopyKeepsTheReportsCharactersExactly) {
  const std::string path = dir_.Write("a\u00A0b\u2028c.hwp", testing::ToBytes("\xD0\xCF"));
  ASSERT_TRUE(DropAndWait(*window_, {path}));
  window_->CopyReport();
  const std::string copied = Utf8(QApplication::clipboard()->text());
  EXPECT_NE(copied.find("파일 경로: " + dir_.path().string() + "/a\u00A0b\\u{2028}c.hwp\n"),
            std::string::npos);
  EXPECT_EQ(WithoutDateLines(copied), Expected({path}));
}

#endif  // KESTREL_UI_HAVE_DBUS

TEST_F(MainWindowTest, CopyWithoutANotificationServiceStillCopies) {
  ASSERT_TRUE(DropAndWait(*window_, {empty_}));
  window_->CopyReport();
  EXPECT_EQ(WithoutDateLines(Utf8(QApplication::clipboard()->text())),
            FailureReport(empty_, kReadFailure) + "\n\n");
  QApplication::processEvents();
}

// Qt's own texts in the window, such as those of the file dialog's name field, are Korean like
// ours; a folder without the catalogue leaves them English and says so.
TEST(MainWindowQtTexts, QtsOwnTextsAreKorean) {
  QCoreApplication& app = *QCoreApplication::instance();
  testing::TempDir empty;
  EXPECT_FALSE(InstallQtKoreanTranslations(app, {QString::fromStdString(empty.path().string())}));
  EXPECT_EQ(QCoreApplication::translate("QWidgetTextControl", "Select All"), "Select All");

  ASSERT_TRUE(InstallQtKoreanTranslations(app, TranslationFolders()))
      << "qtbase_ko.qm not found in " << TranslationFolders().join(", ").toStdString()
      << " (Debian package qt6-translations-l10n)";
  QLineEdit field;
  std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
  QStringList texts;
  for (const QAction* a : menu->actions()) {
    if (!a->isSeparator()) texts << a->text();
  }
  ASSERT_FALSE(texts.isEmpty());
  for (const QString& text : texts) {
    SCOPED_TRACE(text.toStdString());
    bool hangul = false;
    for (QChar c : text) hangul = hangul || (c.unicode() >= 0xAC00 && c.unicode() <= 0xD7A3);
    EXPECT_TRUE(hangul);
  }
}

}  // namespace
}  // namespace kestrel::ui

#include "main_window_test.moc"
