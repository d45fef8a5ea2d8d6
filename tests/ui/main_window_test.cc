// The main window: its parts, the drop handler, the copy handler and the notification it posts.
#include "ui/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#if KESTREL_UI_HAVE_DBUS
#include <QDBusConnection>
#endif
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QMenu>
#include <QTest>
#include <QTextDocument>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "report/report.h"
#include "support/cfb_writer.h"
#include "support/test_files.h"
#include "support/text_checks.h"
#include "support/zip_writer.h"
#include "ui/notifier.h"
#if KESTREL_UI_HAVE_DBUS
#include "fake_notifications.h"
#endif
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

// Delivers a drag of `paths` onto `target` the way Qt does: enter, then drop. Returns whether the
// target took the drop.
bool Drop(QWidget& target, const std::vector<std::string>& paths) {
  QMimeData mime;
  QList<QUrl> urls;
  for (const std::string& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p));
  mime.setUrls(urls);
  const QPoint pos = target.rect().center();
  QDragEnterEvent enter(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&target, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(pos), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&target, &drop);
  return drop.isAccepted();
}

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<MainWindow>(*notifier_);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    area_ = window_->findChild<QPlainTextEdit*>(kReportAreaName);
    button_ = window_->findChild<QPushButton*>(kCopyButtonName);
    ASSERT_NE(area_, nullptr);
    ASSERT_NE(button_, nullptr);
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

  std::string AreaText() const { return Utf8(area_->toPlainText()); }

  // Every text the report area shows while `action` runs.
  template <typename F>
  std::vector<QString> TextsShownDuring(F action) {
    std::vector<QString> shown;
    auto connection = QObject::connect(area_, &QPlainTextEdit::textChanged,
                                       [&] { shown.push_back(area_->toPlainText()); });
    action();
    QObject::disconnect(connection);
    return shown;
  }

  const QString app_name_ = OwnAppName();
  std::unique_ptr<Notifier> notifier_ = MakeDesktopNotifier(app_name_);
  std::unique_ptr<MainWindow> window_;
  QPlainTextEdit* area_ = nullptr;
  QPushButton* button_ = nullptr;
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

  struct Row {
    const char* name;
    const char* text;
    Qt::Alignment alignment;
  };
  const Row rows[] = {
      {kTitleLabelName, "HWP/HWPX 악성코드 기초 분석기", Qt::AlignHCenter},
      {kVersionLabelName, "버전 1.0 | 제작자: Tovrel |", Qt::AlignHCenter},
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
  EXPECT_EQ(Utf8(link->text()), "<a href=\"https://github.com/Tovrel/kestrel\">Github</a>");
  EXPECT_TRUE(link->openExternalLinks());

  EXPECT_EQ(Utf8(button_->text()), "리포트 전체 복사");
  EXPECT_EQ(area_->toPlainText(), kInitialText);
}

TEST_F(MainWindowTest, HeaderAreaAndButtonAreStackedAndTheLinkRowIsCentred) {
  auto* title = Child<QLabel>(kTitleLabelName);
  auto* version = Child<QLabel>(kVersionLabelName);
  auto* caption = Child<QLabel>(kCaptionLabelName);
  auto* link = Child<QLabel>(kLinkLabelName);
  auto* instruction = Child<QLabel>(kInstructionLabelName);
  ASSERT_TRUE(title && version && caption && link && instruction);
  auto top = [&](QWidget* w) { return w->mapTo(window_.get(), QPoint(0, 0)).y(); };
  auto left = [&](QWidget* w) { return w->mapTo(window_.get(), QPoint(0, 0)).x(); };

  EXPECT_LT(top(title), top(version));
  EXPECT_EQ(top(version), top(caption));
  EXPECT_EQ(top(caption), top(link));
  EXPECT_LT(top(version), top(instruction));
  EXPECT_LT(top(instruction), top(area_));
  EXPECT_LT(top(area_), top(button_));
  EXPECT_LT(left(version), left(caption));
  EXPECT_LT(left(caption), left(link));
  // The row at its natural width, centred.
  const int row_left = left(version);
  const int row_right = left(link) + link->width();
  EXPECT_NEAR(row_left + row_right, window_->width(), 2);
  EXPECT_LT(row_right - row_left, window_->width() / 2);

  // Button and area span the width less the insets; the area takes the height that is left.
  const int padding = static_cast<int>(CurrentTheme().Size("padding"));
  EXPECT_EQ(button_->width(), window_->width() - 2 * padding);
  EXPECT_EQ(area_->width(), window_->width() - 2 * padding);
  EXPECT_EQ(top(button_) + button_->height() + padding, window_->height());
  const int area_height = area_->height();
  window_->resize(900, 760);
  QApplication::processEvents();
  EXPECT_EQ(area_->width(), 900 - 2 * padding);
  EXPECT_EQ(area_->height(), area_height + 160);
}

TEST_F(MainWindowTest, ReportAreaIsReadOnlyMonospaceUnwrappedAndBlackOnWhite) {
  EXPECT_TRUE(area_->isReadOnly());
  EXPECT_TRUE(area_->isEnabled()) << "a disabled area could not be scrolled or selected";
  EXPECT_TRUE(area_->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_FALSE(area_->textInteractionFlags() & Qt::TextEditable);
  EXPECT_EQ(area_->lineWrapMode(), QPlainTextEdit::NoWrap);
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
  EXPECT_EQ(area_->toPlainText(), kInitialText);

  // Long reports scroll both ways: many failures down, a long path line across.
  std::vector<std::string> many(60, missing_);
  many.push_back(dir_.Write(std::string(150, 'x') + ".hwp", testing::ToBytes("ab")));
  ASSERT_TRUE(Drop(*window_, many));
  EXPECT_GT(area_->verticalScrollBar()->maximum(), 0);
  EXPECT_GT(area_->horizontalScrollBar()->maximum(), 0);
  area_->verticalScrollBar()->setValue(area_->verticalScrollBar()->maximum());
  EXPECT_EQ(area_->verticalScrollBar()->value(), area_->verticalScrollBar()->maximum());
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
  const std::string open_failure = kOpenFailure;
  const std::string read_failure = kReadFailure;
  struct Row {
    const char* label;
    std::vector<std::string> paths;
    std::string expected;     // empty: compare with AnalyzeFiles without the date lines
    bool has_header = false;  // the first report names the first path
  };
  const std::vector<Row> rows = {
      {"missing file", {missing_}, open_failure + "\n\n"},
      {"empty file", {empty_}, read_failure + "\n\n"},
      {"two files", {missing_, empty_}, open_failure + "\n\n" + read_failure + "\n\n"},
      {"two files, other order", {empty_, missing_}, read_failure + "\n\n" + open_failure + "\n\n"},
      {"one file twice", {empty_, empty_}, read_failure + "\n\n" + read_failure + "\n\n"},
      {"file with a header", {two_bytes_}, "", true},
      {"any extension", {dir_.Write("notes.txt", testing::ToBytes("hello"))}, "", true},
      {"folder", {dir_.path().string()}, open_failure + "\n\n"},
#ifndef _WIN32
      // A pipe that nobody writes to is refused at once instead of holding up the window.
      {"FIFO", {dir_.MakeFifo("pipe.hwp")}, open_failure + "\n\n"},
#endif
      {"mixed", {two_bytes_, missing_, dir_.path().string()}, "", true},
      {"Korean folder and name",
       {dir_.Write("받은 편지함/보고서 사본.hwp", testing::ToBytes("\xD0\xCF"))}, "", true},
#ifndef _WIN32
      // Only Windows paths have their separators turned into forward slashes.
      {"backslash inside a name", {dir_.Write("보고서\\사본.hwp", testing::ToBytes("\xD0\xCF"))},
       "", true},
#endif
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    bool dropped = false;
    const std::vector<QString> shown =
        TextsShownDuring([&] { dropped = Drop(*window_, row.paths); });
    EXPECT_TRUE(dropped);
    const std::string want = report::AnalyzeFiles(row.paths);
    if (!row.expected.empty()) {
      EXPECT_EQ(AreaText(), row.expected);
      EXPECT_EQ(want, row.expected) << "the command-line tool's joining";
    } else {
      EXPECT_EQ(WithoutDateLines(AreaText()), WithoutDateLines(want));
      if (row.has_header) {
        EXPECT_NE(AreaText().find("파일 경로: " + row.paths.front() + "\n"), std::string::npos);
      }
    }
    // Waiting text first, then the reports in one replacement.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], kWaitingText);
    EXPECT_EQ(Utf8(shown[1]), AreaText());
  }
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
  ASSERT_TRUE(Drop(*window_, paths));
  const std::string shown = AreaText();
  EXPECT_EQ(testing::PrintableTextFault(shown), "");
  EXPECT_EQ(WithoutDateLines(shown), WithoutDateLines(report::AnalyzeFiles(paths)));
  EXPECT_NE(shown.find("🚩 탐지 항목: BinData/x.png" + forged_shown + "\n"), std::string::npos);
  EXPECT_NE(shown.find("🚩 탐지 항목: x\\u{2028}\\u{202E}gnp.exe\n"), std::string::npos);
  EXPECT_NE(shown.find("파일 경로: " + dir_.path().string() + "/c" + forged_shown + ".hwp\n"),
            std::string::npos);
  // As many lines as the widget holds blocks: no separator inside a name started a line.
  EXPECT_EQ(area_->document()->blockCount(),
            static_cast<int>(std::count(shown.begin(), shown.end(), '\n')) + 1);
  // Every verdict line is a real one: three reports, three danger verdicts, nothing safe.
  std::size_t danger = 0;
  for (std::size_t at = 0; (at = shown.find("\n🔴 결과: [위험]", at)) != std::string::npos; ++at) {
    ++danger;
  }
  EXPECT_EQ(danger, 3u);
  EXPECT_EQ(shown.find("\n🟢"), std::string::npos);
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
  EXPECT_EQ(area_->toPlainText(), QString());

  // And over the reports of an earlier drop.
  ASSERT_TRUE(Drop(*window_, {empty_}));
  const std::vector<QString> shown = TextsShownDuring([&] { window_->ShowReports({}); });
  EXPECT_EQ(area_->toPlainText(), QString());
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], kWaitingText);
}

TEST_F(MainWindowTest, SecondDropReplacesTheFirst) {
  ASSERT_TRUE(Drop(*window_, {two_bytes_, empty_}));
  ASSERT_NE(AreaText().find("파일 경로: "), std::string::npos);
  ASSERT_TRUE(Drop(*window_, {missing_}));
  EXPECT_EQ(AreaText(), std::string(kOpenFailure) + "\n\n");
}

// An item without a local path (a web address dragged from a browser) is still one item: its
// path is empty and its report says the file cannot be read.
TEST_F(MainWindowTest, DropOfAWebAddressReportsAnUnreadableFile) {
  QMimeData mime;
  mime.setUrls({QUrl(QStringLiteral("https://example.com/a.hwp")),
                QUrl::fromLocalFile(QString::fromStdString(empty_))});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window_.get(), &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window_.get(), &drop);
  EXPECT_EQ(AreaText(), std::string(kOpenFailure) + "\n\n" + kReadFailure + "\n\n");
}

TEST_F(MainWindowTest, DropOfSomethingElseIsRefused) {
  QMimeData mime;
  mime.setText(QStringLiteral("/tmp/not-a-file-drop"));
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window_.get(), &enter);
  EXPECT_FALSE(enter.isAccepted());
  EXPECT_EQ(area_->toPlainText(), kInitialText);
}

// The link opens the project's page through the system's URL handling.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public Q_SLOTS:
  void Open(const QUrl& url) { opened << url; }
};

TEST_F(MainWindowTest, LinkOpensTheProjectPage) {
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "Open");
  auto* link = Child<QLabel>(kLinkLabelName);
  ASSERT_NE(link, nullptr);
  QTest::mouseClick(link, Qt::LeftButton, Qt::NoModifier, link->rect().center());
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
  ASSERT_EQ(catcher.opened.size(), 1);
  EXPECT_EQ(catcher.opened.front(), QUrl(QStringLiteral("https://github.com/Tovrel/kestrel")));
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

// A picture of the window after a drop, for a look by eye (saved in the working folder), and the
// colours that matter checked on it: black text and border on a white box, a blue button.
TEST_F(MainWindowTest, RendersBlackOnWhiteWithABlueButton) {
  std::vector<std::string> paths;
  const std::filesystem::path corpus = testing::CorpusDir();
  if (!corpus.empty()) {
    for (const auto& f : testing::FilesUnder(corpus)) {
      if (f.extension() == ".hwp" || f.extension() == ".hwpx") {
        paths.push_back(f.string());
        break;
      }
    }
  }
  if (paths.empty()) paths.push_back(two_bytes_);
  ASSERT_TRUE(Drop(*window_, paths));
  QApplication::processEvents();
  const QImage shot = window_->grab().toImage();
  ASSERT_FALSE(shot.isNull());
  shot.save(QStringLiteral("kestrel_window_after_drop.png"));

  const QPoint area_origin = area_->mapTo(window_.get(), QPoint(0, 0));
  const double dpr = shot.devicePixelRatio();
  auto pixel = [&](QPoint p) {
    return shot.pixelColor(QPoint(static_cast<int>(p.x() * dpr), static_cast<int>(p.y() * dpr)));
  };
  // Border: the area's first pixel row; inside: a spot below the last line of text.
  EXPECT_EQ(pixel(area_origin + QPoint(area_->width() / 2, 0)), QColor(Qt::black));
  EXPECT_EQ(pixel(area_origin + QPoint(area_->width() - 30, area_->height() - 30)),
            QColor(Qt::white));
  int black_text = 0;
  for (int y = 4; y < 40; ++y) {
    for (int x = 4; x < 200; ++x) black_text += pixel(area_origin + QPoint(x, y)) == Qt::black;
  }
  EXPECT_GT(black_text, 20);
  const QPoint button_origin = button_->mapTo(window_.get(), QPoint(0, 0));
  const QColor fill = pixel(button_origin + QPoint(12, button_->height() / 2));
  EXPECT_EQ(fill, CurrentTheme().Color("primary", Variant::kLight)) << fill.name().toStdString();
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
  ASSERT_TRUE(Drop(*window_, {missing_, empty_}));
  QTest::mouseClick(button_, Qt::LeftButton);
  EXPECT_EQ(Utf8(QApplication::clipboard()->text()),
            std::string(kOpenFailure) + "\n\n" + kReadFailure + "\n\n");

  ASSERT_TRUE(Drop(*window_, {two_bytes_}));
  button_->setFocus();
  QTest::keyClick(button_, Qt::Key_Space);  // activation from the keyboard
  EXPECT_EQ(WithoutDateLines(Utf8(QApplication::clipboard()->text())),
            WithoutDateLines(report::AnalyzeFiles(std::vector<std::string>{two_bytes_})));

  ASSERT_TRUE(WaitForNotifications(2));
  ASSERT_EQ(Received().size(), 2u);
  for (const auto& n : Received()) ExpectCopiedNotification(n);
}

// A no-break space in a path reaches the clipboard as it is in the report, not as the text widget
// would hand it back (a blank); a line separator is escaped in the report itself.
TEST_F(MainWindowCopyTest, CopyKeepsTheReportsCharactersExactly) {
  const std::string path = dir_.Write("a\u00A0b\u2028c.hwp", testing::ToBytes("\xD0\xCF"));
  ASSERT_TRUE(Drop(*window_, {path}));
  window_->CopyReport();
  const std::string copied = Utf8(QApplication::clipboard()->text());
  EXPECT_NE(copied.find("파일 경로: " + dir_.path().string() + "/a\u00A0b\\u{2028}c.hwp\n"),
            std::string::npos);
  EXPECT_EQ(WithoutDateLines(copied), WithoutDateLines(report::AnalyzeFiles(std::vector{path})));
}

#endif  // KESTREL_UI_HAVE_DBUS

TEST_F(MainWindowTest, CopyWithoutANotificationServiceStillCopies) {
  ASSERT_TRUE(Drop(*window_, {empty_}));
  window_->CopyReport();
  EXPECT_EQ(Utf8(QApplication::clipboard()->text()), std::string(kReadFailure) + "\n\n");
  QApplication::processEvents();
}

// Qt's own texts in the window, such as the report area's context menu, are Korean like ours; a
// folder without the catalogue leaves them English and says so.
TEST(MainWindowQtTexts, ContextMenuOfTheReportAreaIsKorean) {
  QCoreApplication& app = *QCoreApplication::instance();
  testing::TempDir empty;
  EXPECT_FALSE(InstallQtKoreanTranslations(app, {QString::fromStdString(empty.path().string())}));
  EXPECT_EQ(QCoreApplication::translate("QWidgetTextControl", "Select All"), "Select All");

  ASSERT_TRUE(InstallQtKoreanTranslations(app, TranslationFolders()))
      << "qtbase_ko.qm not found in " << TranslationFolders().join(", ").toStdString()
      << " (Debian package qt6-translations-l10n)";
  std::unique_ptr<Notifier> notifier = MakeDesktopNotifier(QStringLiteral("kestrel-test"));
  MainWindow window(*notifier);
  auto* area = window.findChild<QPlainTextEdit*>(kReportAreaName);
  ASSERT_NE(area, nullptr);
  std::unique_ptr<QMenu> menu(area->createStandardContextMenu());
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
