// The high-contrast theme, the built-in theme behind it, and the adapter that applies a theme to
// the application.
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QProxyStyle>
#include <QRawFont>
#include <QTextLayout>
#include <cstdlib>
#include <optional>
#include <utility>
#include <string_view>

#include "ui/theme_adapter.h"

namespace kestrel::ui {
namespace {

using namespace std::string_view_literals;

quint64 Rgba64(const QColor& c) { return static_cast<quint64>(c.rgba64()); }

const quint64 kBlack16 = static_cast<quint64>(QRgba64::fromRgba64(0x0000, 0x0000, 0x0000, 0xFFFF));
const quint64 kWhite16 = static_cast<quint64>(QRgba64::fromRgba64(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF));

TEST(ThemeColorTest, HighContrastTable) {
  struct Row {
    const char* label;
    std::string_view name;
    Variant variant;
    std::optional<quint64> expected;  // none: the light theme's light answer
  };
  const Row rows[] = {
      {"foreground, light", "foreground", Variant::kLight, kBlack16},
      {"foreground, dark", "foreground", Variant::kDark, kBlack16},
      {"disabled, light", "disabled", Variant::kLight, kBlack16},
      {"disabled, dark", "disabled", Variant::kDark, kBlack16},
      {"inputBackground, light", "inputBackground", Variant::kLight, kWhite16},
      {"inputBackground, dark", "inputBackground", Variant::kDark, kWhite16},
      {"capital F", "Foreground", Variant::kLight, std::nullopt},
      {"capital F, dark", "Foreground", Variant::kDark, std::nullopt},
      {"upper case", "DISABLED", Variant::kDark, std::nullopt},
      {"lower-case b", "inputbackground", Variant::kDark, std::nullopt},
      {"trailing blank", "foreground ", Variant::kLight, std::nullopt},
      {"trailing NUL", "foreground\0"sv, Variant::kLight, std::nullopt},
      {"prefix", "input", Variant::kLight, std::nullopt},
      {"empty name", "", Variant::kDark, std::nullopt},
      {"background, dark", "background", Variant::kDark, std::nullopt},
      {"primary, dark", "primary", Variant::kDark, std::nullopt},
      {"button, dark", "button", Variant::kDark, std::nullopt},
      {"separator, dark", "separator", Variant::kDark, std::nullopt},
  };
  const HighContrastTheme theme;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const QColor got = theme.Color(row.name, row.variant);
    if (row.expected) {
      EXPECT_EQ(Rgba64(got), *row.expected);
    } else {
      EXPECT_EQ(got, LightTheme().Color(row.name, Variant::kLight));
    }
  }
}

// The rows above prove something only if the built-in theme answers differently: its dark palette
// differs from its light one, and its own foreground and input background are not pure.
TEST(ThemeColorTest, BuiltinThemeDiffersWhereTheOverridesMatter) {
  for (std::string_view name : {"background"sv, "foreground"sv, "inputBackground"sv, "button"sv}) {
    SCOPED_TRACE(std::string(name));
    EXPECT_NE(DefaultTheme().Color(name, Variant::kDark),
              DefaultTheme().Color(name, Variant::kLight));
    EXPECT_EQ(LightTheme().Color(name, Variant::kDark),
              DefaultTheme().Color(name, Variant::kLight));
  }
  EXPECT_NE(Rgba64(LightTheme().Color("foreground", Variant::kLight)), kBlack16);
  EXPECT_NE(Rgba64(LightTheme().Color("disabled", Variant::kLight)), kBlack16);
  EXPECT_NE(Rgba64(LightTheme().Color("inputBackground", Variant::kLight)), kWhite16);
  // The primary colour is blue; an unknown name is transparent.
  const QColor primary = LightTheme().Color("primary", Variant::kLight);
  EXPECT_GT(primary.blue(), primary.red() + 100);
  EXPECT_EQ(LightTheme().Color("Foreground", Variant::kLight).alpha(), 0);
}

TEST(ThemeFontTest, DelegatesEveryStyleToTheLightTheme) {
  struct Row {
    const char* label;
    TextStyle style;
    bool bold;
    bool italic;
    bool fixed_pitch;
  };
  const Row rows[] = {
      {"regular", {}, false, false, false},
      {"bold", {.Bold = true}, true, false, false},
      {"italic", {.Italic = true}, false, true, false},
      {"bold italic", {.Bold = true, .Italic = true}, true, true, false},
      {"monospace", {.Monospace = true}, false, false, true},
      {"monospace with tab width and underline",
       {.Monospace = true, .TabWidth = 8, .Underline = true},
       false,
       false,
       true},
      {"symbol", {.Symbol = true}, false, false, false},
  };
  const HighContrastTheme theme;
  const int text_size = static_cast<int>(theme.Size("text"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const QFont font = theme.Font(row.style);
    EXPECT_EQ(font, LightTheme().Font(row.style));
    EXPECT_EQ(font.bold(), row.bold);
    EXPECT_EQ(font.italic(), row.italic);
    EXPECT_EQ(font.fixedPitch(), row.fixed_pitch);
    EXPECT_EQ(font.pixelSize(), text_size);
    ASSERT_FALSE(font.families().isEmpty());
#ifdef _WIN32
    EXPECT_EQ(font.families().back(), "Segoe UI Emoji");
    EXPECT_TRUE(font.families().contains("Malgun Gothic"));
#else
    EXPECT_EQ(font.families().back(), "Noto Color Emoji");
#endif
  }
}

// The glyphs of one line of text in `font`, as the font of each run.
QStringList FamiliesOfRuns(const QFont& font, const QString& text) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  QStringList families;
  for (const QGlyphRun& run : layout.glyphRuns()) families << run.rawFont().familyName();
  return families;
}

// Hangul and the report's emoji are drawn from the Korean and the colour emoji font, not as
// empty boxes. Fails when fonts-nanum or fonts-noto-color-emoji is missing.
TEST(ThemeFontTest, KoreanAndEmojiComeFromTheirFonts) {
  const QFont mono = HighContrastTheme().Font({.Monospace = true});
  const QString korean_family = mono.families().front();
  const QString emoji_family = mono.families().back();
  ASSERT_TRUE(QFontDatabase::hasFamily(korean_family)) << korean_family.toStdString();
  ASSERT_TRUE(QFontDatabase::hasFamily(emoji_family)) << emoji_family.toStdString();

  EXPECT_EQ(FamiliesOfRuns(mono, QStringLiteral("분석 결과")), QStringList{korean_family});
  for (const char* emoji : {"🔴", "🟡", "🟢", "🚩", "🔍"}) {
    SCOPED_TRACE(emoji);
    EXPECT_EQ(FamiliesOfRuns(mono, QString::fromUtf8(emoji)), QStringList{emoji_family});
  }

  // And the emoji is drawn in colour.
  QImage image(64, 64, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setFont(mono);
  painter.drawText(image.rect(), Qt::AlignCenter, QString::fromUtf8("🔴"));
  painter.end();
  int red = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > 150 && c.green() < 100 && c.blue() < 100) ++red;
    }
  }
  EXPECT_GT(red, 20);
}

TEST(ThemeIconTest, CopyIconExistsAndUnknownNamesGiveNone) {
  const HighContrastTheme theme;
  const QIcon copy = theme.Icon("contentCopy");
  ASSERT_FALSE(copy.isNull()) << "SVG icon engine missing? (libqt6svg6)";
  const QImage image = copy.pixmap(QSize(24, 24), 1.0).toImage();
  ASSERT_FALSE(image.isNull()) << "SVG icon engine missing? (libqt6svg6)";
  int opaque = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) opaque += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
  }
  EXPECT_GT(opaque, 50);
  EXPECT_EQ(image, LightTheme().Icon("contentCopy").pixmap(QSize(24, 24), 1.0).toImage());

  for (std::string_view name :
       {"ContentCopy"sv, "contentCopy "sv, "contentcopy"sv, ""sv, "noSuchIcon"sv,
        "../icons/contentCopy.svg"sv, ":/icons/contentCopy.svg"sv, "contentCopy.svg"sv}) {
    SCOPED_TRACE(std::string(name));
    EXPECT_TRUE(theme.Icon(name).isNull());
  }
  for (std::string_view name : {"document"sv, "error"sv, "info"sv, "warning"sv}) {
    SCOPED_TRACE(std::string(name));
    EXPECT_FALSE(theme.Icon(name).pixmap(QSize(24, 24), 1.0).isNull());
  }
}

// Windows shows PNG renderings of the SVG drawings (scripts/render-icons.sh): every drawing has
// them, at 32 px and @2x 64 px, and they show the same shape as the drawing.
TEST(ThemeIconTest, EverySvgIconHasItsPngRenderings) {
  const QDir dir(QStringLiteral(KESTREL_ICON_DIR));
  const QStringList svgs = dir.entryList({QStringLiteral("*.svg")}, QDir::Files);
  ASSERT_FALSE(svgs.isEmpty()) << KESTREL_ICON_DIR;
  for (const QString& svg : svgs) {
    const QString base = svg.chopped(4);
    SCOPED_TRACE(base.toStdString());
    for (const auto& [suffix, size] : {std::pair{".png", 32}, std::pair{"@2x.png", 64}}) {
      const QImage png(dir.filePath(base + QString::fromLatin1(suffix)));
      ASSERT_EQ(png.size(), QSize(size, size)) << suffix;
      const QImage drawn = QIcon(dir.filePath(svg))
                               .pixmap(QSize(size, size), 1.0)
                               .toImage()
                               .convertToFormat(QImage::Format_ARGB32);
      const QImage stored = png.convertToFormat(QImage::Format_ARGB32);
      int differ = 0;
      for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
          differ += std::abs(qAlpha(drawn.pixel(x, y)) - qAlpha(stored.pixel(x, y))) > 64 ? 1 : 0;
        }
      }
      EXPECT_LE(differ, size / 4) << suffix << ": the PNG is not a rendering of the SVG";
    }
  }
}

TEST(ThemeSizeTest, DelegatesToTheLightTheme) {
  const HighContrastTheme theme;
  for (std::string_view name :
       {"padding"sv, "innerPadding"sv, "text"sv, "headingText"sv, "subHeadingText"sv,
        "captionText"sv, "inlineIcon"sv, "inputBorder"sv, "scrollBar"sv, "separatorThickness"sv}) {
    SCOPED_TRACE(std::string(name));
    EXPECT_EQ(theme.Size(name), LightTheme().Size(name));
    EXPECT_GT(theme.Size(name), 0.0f);
  }
  EXPECT_EQ(theme.Size("Padding"), 0.0f);
  EXPECT_EQ(theme.Size("noSuchSize"), 0.0f);
}

// Puts the theme installed at start-up back after each test.
class ThemeAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_theme_ = &CurrentTheme();
    saved_variant_ = CurrentVariant();
  }
  void TearDown() override { ApplyTheme(app(), *saved_theme_, saved_variant_); }

  static QApplication& app() { return *qApp; }

  static const HighContrastTheme high_contrast_;
  const Theme* saved_theme_ = nullptr;
  Variant saved_variant_ = Variant::kLight;
};

const HighContrastTheme ThemeAdapterTest::high_contrast_{};

TEST_F(ThemeAdapterTest, FusionWithTheThemesSpacing) {
  ApplyTheme(app(), high_contrast_, Variant::kLight);
  const auto* proxy = qobject_cast<const QProxyStyle*>(QApplication::style());
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->baseStyle()->name().toLower(), "fusion");
  const int padding = static_cast<int>(high_contrast_.Size("padding"));
  EXPECT_EQ(QApplication::style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing), padding);
  EXPECT_EQ(QApplication::style()->pixelMetric(QStyle::PM_LayoutVerticalSpacing), padding);
  EXPECT_EQ(QApplication::style()->pixelMetric(QStyle::PM_LayoutLeftMargin), padding);
  EXPECT_EQ(QApplication::font(), high_contrast_.Font({}));
  EXPECT_EQ(&CurrentTheme(), &high_contrast_);
}

// Text black and input boxes white in every group, the rest light, even when the system prefers
// dark; while a theme that answers by variant does go dark.
TEST_F(ThemeAdapterTest, PaletteStaysLightWhenTheSystemPrefersDark) {
  const QColor light_window = LightTheme().Color("background", Variant::kLight);
  const QColor light_button = LightTheme().Color("button", Variant::kLight);
  for (Variant system : {Variant::kLight, Variant::kDark}) {
    SCOPED_TRACE(system == Variant::kLight ? "system light" : "system dark");
    ApplyTheme(app(), high_contrast_, system);
    const QPalette palette = QApplication::palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      SCOPED_TRACE(static_cast<int>(group));
      EXPECT_EQ(Rgba64(palette.color(group, QPalette::Text)), kBlack16);
      EXPECT_EQ(Rgba64(palette.color(group, QPalette::WindowText)), kBlack16);
      EXPECT_EQ(Rgba64(palette.color(group, QPalette::ButtonText)), kBlack16);
      EXPECT_EQ(Rgba64(palette.color(group, QPalette::Base)), kWhite16);
      EXPECT_EQ(palette.color(group, QPalette::Window), light_window);
    }
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::Button), light_button);
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::Link),
              LightTheme().Color("hyperlink", Variant::kLight));
  }
  ApplyTheme(app(), DefaultTheme(), Variant::kDark);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window),
            DefaultTheme().Color("background", Variant::kDark));
}

TEST(ThemeAdapterVariantTest, SystemVariantFollowsThePlatformPalette) {
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
  dark.setColor(QPalette::WindowText, QColor(0xF0, 0xF0, 0xF0));
  EXPECT_EQ(SystemVariant(dark), Variant::kDark);
  QPalette light;
  light.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));
  light.setColor(QPalette::WindowText, QColor(0x10, 0x10, 0x10));
  EXPECT_EQ(SystemVariant(light), Variant::kLight);
}

}  // namespace
}  // namespace kestrel::ui
