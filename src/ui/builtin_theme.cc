// The built-in theme: our own light and dark palettes, fonts, SVG icon set and sizes.
#include <QFile>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ui/theme.h"

namespace kestrel::ui {
namespace {

struct PaletteEntry {
  std::string_view name;
  std::uint32_t light;  // 0xAARRGGBB
  std::uint32_t dark;
};

// Every colour name the built-in theme knows, with its light and dark value.
constexpr std::array kPalette{
    PaletteEntry{color::kBackground, 0xFFFFFFFF, 0xFF171717},
    PaletteEntry{color::kButton, 0xFFEEEEEE, 0xFF282828},
    PaletteEntry{color::kDisabled, 0x42000000, 0x42FFFFFF},
    PaletteEntry{color::kDisabledButton, 0xFFE5E5E5, 0xFF262626},
    PaletteEntry{color::kError, 0xFFF44336, 0xFFF44336},
    PaletteEntry{color::kFocus, 0xFF0D47A1, 0xFF90CAF9},
    PaletteEntry{color::kForeground, 0xFF212121, 0xFFF3F3F3},
    PaletteEntry{color::kForegroundOnPrimary, 0xFFFFFFFF, 0xFFFFFFFF},
    PaletteEntry{color::kHeaderBackground, 0xFFF9F9F9, 0xFF1B1B1B},
    PaletteEntry{color::kHover, 0x0F000000, 0x0FFFFFFF},
    PaletteEntry{color::kHyperlink, 0xFF0D47A1, 0xFF64B5F6},
    PaletteEntry{color::kInputBackground, 0xFFF3F3F3, 0xFF202020},
    PaletteEntry{color::kInputBorder, 0xFFE3E3E3, 0xFF393939},
    PaletteEntry{color::kMenuBackground, 0xFFFFFFFF, 0xFF282828},
    PaletteEntry{color::kOverlayBackground, 0xFFFFFFFF, 0xFF181818},
    PaletteEntry{color::kPlaceholder, 0xFF808080, 0xFFB2B2B2},
    PaletteEntry{color::kPressed, 0x19000000, 0x66000000},
    PaletteEntry{color::kPrimary, 0xFF1565C0, 0xFF1565C0},
    PaletteEntry{color::kScrollBar, 0x99000000, 0x99000000},
    PaletteEntry{color::kSelection, 0x3F2196F3, 0x3F2196F3},
    PaletteEntry{color::kSeparator, 0xFFE3E3E3, 0xFF000000},
    PaletteEntry{color::kShadow, 0x33000000, 0x66000000},
    PaletteEntry{color::kSuccess, 0xFF43A047, 0xFF43A047},
    PaletteEntry{color::kWarning, 0xFFFF9800, 0xFFFF9800},
};

struct SizeEntry {
  std::string_view name;
  float value;
};

constexpr std::array kSizes{
    SizeEntry{size::kCaptionText, 11.0f},    SizeEntry{size::kHeadingText, 24.0f},
    SizeEntry{size::kInlineIcon, 20.0f},     SizeEntry{size::kInnerPadding, 8.0f},
    SizeEntry{size::kInputBorder, 1.0f},     SizeEntry{size::kInputRadius, 5.0f},
    SizeEntry{size::kLineSpacing, 4.0f},     SizeEntry{size::kPadding, 6.0f},
    SizeEntry{size::kScrollBar, 16.0f},      SizeEntry{size::kScrollBarSmall, 3.0f},
    SizeEntry{size::kSelectionRadius, 3.0f}, SizeEntry{size::kSeparatorThickness, 1.0f},
    SizeEntry{size::kSubHeadingText, 18.0f}, SizeEntry{size::kText, 14.0f},
};

struct IconEntry {
  std::string_view name;
  const char* resource;
};

// The icon set is a fixed table: a name never becomes part of a resource path.
// Windows gets PNG renderings of the same drawings (with @2x variants for high-DPI screens): the
// Qt built for it has no SVG module, and a tray balloon without an icon never shows.
#ifdef _WIN32
#define KESTREL_ICON(name) ":/icons/" name ".png"
#else
#define KESTREL_ICON(name) ":/icons/" name ".svg"
#endif
constexpr std::array kIcons{
    IconEntry{icon::kApplication, KESTREL_ICON("kestrel")},
    IconEntry{icon::kContentCopy, KESTREL_ICON("contentCopy")},
    IconEntry{icon::kDocument, KESTREL_ICON("document")},
    IconEntry{icon::kError, KESTREL_ICON("error")},
    IconEntry{icon::kInfo, KESTREL_ICON("info")},
    IconEntry{icon::kWarning, KESTREL_ICON("warning")},
};
#undef KESTREL_ICON

// Font families, first choice first. Each list ends in a Korean face and the colour emoji face, so
// that Hangul and the report's emoji (U+1F534, U+1F7E1, U+1F7E2, U+1F6A9, U+1F50D) render in every
// style; the Linux faces come from the fonts-nanum and fonts-noto-color-emoji packages.
// On Windows the faces ship with Windows 10 and 11 (GulimChe, a monospace face with Hangul, with
// the Korean language's fonts); the Nanum faces follow for machines that lack them.
#ifdef _WIN32
const char* const kRegularFamilies[] = {"Segoe UI", "Malgun Gothic", "NanumGothic",
                                        "Segoe UI Emoji"};
const char* const kMonospaceFamilies[] = {"Consolas", "GulimChe", "Malgun Gothic",
                                          "NanumGothicCoding", "Segoe UI Emoji"};
const char* const kSymbolFamilies[] = {"Segoe UI Symbol", "Malgun Gothic", "NanumGothic",
                                       "Segoe UI Emoji"};
#else
const char* const kRegularFamilies[] = {"NanumGothic", "DejaVu Sans", "Noto Color Emoji"};
const char* const kMonospaceFamilies[] = {"NanumGothicCoding", "DejaVu Sans Mono",
                                          "Noto Color Emoji"};
const char* const kSymbolFamilies[] = {"DejaVu Sans", "NanumGothic", "Noto Color Emoji"};
#endif

template <std::size_t N>
QStringList Families(const char* const (&names)[N]) {
  QStringList out;
  for (const char* n : names) out << QString::fromUtf8(n);
  return out;
}

class BuiltinTheme final : public Theme {
 public:
  // With `fixed`, every colour comes from that variant's palette.
  explicit BuiltinTheme(std::optional<Variant> fixed) : fixed_(fixed) {}

  QColor Color(std::string_view name, Variant variant) const override {
    Variant v = fixed_.value_or(variant);
    for (const PaletteEntry& e : kPalette) {
      if (e.name == name) return QColor::fromRgba(v == Variant::kLight ? e.light : e.dark);
    }
    return QColor(Qt::transparent);
  }

  QFont Font(const TextStyle& style) const override {
    QFont font;
    if (style.Monospace) {
      font.setFamilies(Families(kMonospaceFamilies));
      font.setStyleHint(QFont::TypeWriter);
      font.setFixedPitch(true);
    } else if (style.Symbol) {
      font.setFamilies(Families(kSymbolFamilies));
    } else {
      font.setFamilies(Families(kRegularFamilies));
      font.setStyleHint(QFont::SansSerif);
      font.setBold(style.Bold);
      font.setItalic(style.Italic);
    }
    font.setPixelSize(static_cast<int>(Size(size::kText)));
    return font;
  }

  QIcon Icon(std::string_view name) const override {
    for (const IconEntry& e : kIcons) {
      if (e.name == name) return QIcon(QString::fromUtf8(e.resource));
    }
    return QIcon();
  }

  float Size(std::string_view name) const override {
    for (const SizeEntry& e : kSizes) {
      if (e.name == name) return e.value;
    }
    return 0.0f;
  }

 private:
  std::optional<Variant> fixed_;
};

}  // namespace

const Theme& DefaultTheme() {
  static const BuiltinTheme theme(std::nullopt);
  return theme;
}

const Theme& LightTheme() {
  static const BuiltinTheme theme(Variant::kLight);
  return theme;
}

}  // namespace kestrel::ui
