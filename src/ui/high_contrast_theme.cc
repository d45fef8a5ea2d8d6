// HighContrastTheme: three colours of its own, everything else from the light built-in theme.
#include <QRgba64>

#include "ui/theme.h"

namespace kestrel::ui {
namespace {

// A fully opaque 16-bit grey: red, green and blue all equal `level`, alpha 0xFFFF.
QColor Grey16(quint16 level) { return QColor::fromRgba64(level, level, level, 0xFFFF); }

}  // namespace

QColor HighContrastTheme::Color(std::string_view name, Variant variant) const {
  if (name == color::kForeground || name == color::kDisabled) return Grey16(0x0000);
  if (name == color::kInputBackground) return Grey16(0xFFFF);
  return LightTheme().Color(name, variant);
}

QFont HighContrastTheme::Font(const TextStyle& style) const { return LightTheme().Font(style); }

QIcon HighContrastTheme::Icon(std::string_view name) const { return LightTheme().Icon(name); }

float HighContrastTheme::Size(std::string_view name) const { return LightTheme().Size(name); }

}  // namespace kestrel::ui
