#include "ui/theme_adapter.h"

#include <QFont>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QProxyStyle>
#include <QRectF>
#include <QSize>
#include <QStyleFactory>
#include <QStyleOption>
#include <cmath>

namespace kestrel::ui {
namespace {

const Theme* g_theme = nullptr;
Variant g_variant = Variant::kLight;

constexpr char kImportanceProperty[] = "kestrelImportance";
constexpr char kHighImportance[] = "high";

// Fusion, with the theme's standard spacing between and around the items of every layout, and
// high-importance buttons filled flat with their palette's button colour (Fusion would lighten
// and shade it).
class ThemeStyle final : public QProxyStyle {
 public:
  ThemeStyle(int spacing, qreal radius)
      : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))),
        spacing_(spacing),
        radius_(radius) {}

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    // The window draws one focus indicator of its own around the focused widget (a 2-pixel ring
    // that reads on every background); the style's thin dotted frames would only add noise.
    if (element == PE_FrameFocusRect) return;
    if (element == PE_PanelButtonCommand && widget != nullptr &&
        widget->property(kImportanceProperty).toString() == QLatin1String(kHighImportance)) {
      QColor fill = option->palette.color(QPalette::Button);
      if (option->state & State_Sunken) {
        fill = fill.darker(120);
      } else if (option->state & State_MouseOver) {
        fill = fill.lighter(110);
      }
      painter->save();
      painter->setRenderHint(QPainter::Antialiasing);
      const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
      painter->setPen(QPen(fill.darker(115), 1.0));
      painter->setBrush(fill);
      painter->drawRoundedRect(box, radius_, radius_);
      painter->restore();
      return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
  }

  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    switch (metric) {
      case PM_LayoutLeftMargin:
      case PM_LayoutTopMargin:
      case PM_LayoutRightMargin:
      case PM_LayoutBottomMargin:
      case PM_LayoutHorizontalSpacing:
      case PM_LayoutVerticalSpacing:
        return spacing_;
      default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
  }

 private:
  int spacing_;
  qreal radius_;
};

// The theme colour that stands for `role` in `group`.
std::string_view ColorNameFor(QPalette::ColorRole role, QPalette::ColorGroup group) {
  const bool disabled = group == QPalette::Disabled;
  switch (role) {
    case QPalette::WindowText:
    case QPalette::Text:
    case QPalette::ButtonText:
    case QPalette::ToolTipText:
      return disabled ? color::kDisabled : color::kForeground;
    case QPalette::Button:
      return disabled ? color::kDisabledButton : color::kButton;
    case QPalette::PlaceholderText:
      return disabled ? color::kDisabled : color::kPlaceholder;
    case QPalette::Base:
      return color::kInputBackground;
    case QPalette::Window:
      return color::kBackground;
    case QPalette::AlternateBase:
      return color::kHeaderBackground;
    case QPalette::ToolTipBase:
      return color::kOverlayBackground;
    case QPalette::Light:
      return color::kBackground;
    case QPalette::Midlight:
      return color::kHeaderBackground;
    case QPalette::Mid:
      return color::kSeparator;
    case QPalette::Dark:
      return color::kPlaceholder;
    case QPalette::Shadow:
      return color::kShadow;
    case QPalette::BrightText:
    case QPalette::HighlightedText:
      return color::kForegroundOnPrimary;
    case QPalette::Highlight:
      return color::kPrimary;
    case QPalette::Link:
    case QPalette::LinkVisited:
      return color::kHyperlink;
    default:
      // Roles of later Qt versions (the accent colour among them).
      return color::kPrimary;
  }
}

}  // namespace

Variant SystemVariant(const QPalette& platform_palette) {
  const QColor window = platform_palette.color(QPalette::Active, QPalette::Window);
  const QColor text = platform_palette.color(QPalette::Active, QPalette::WindowText);
  return window.lightness() < text.lightness() ? Variant::kDark : Variant::kLight;
}

QPalette PaletteFor(const Theme& theme, Variant variant) {
  QPalette palette;
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    for (int r = 0; r < QPalette::NColorRoles; ++r) {
      const auto role = static_cast<QPalette::ColorRole>(r);
      if (role == QPalette::NoRole) continue;
      palette.setColor(group, role, theme.Color(ColorNameFor(role, group), variant));
    }
  }
  return palette;
}

void ApplyTheme(QApplication& app, const Theme& theme, Variant variant) {
  g_theme = &theme;
  g_variant = variant;
  // The application takes ownership of the style. Setting a style resets the palette, so the
  // palette comes after it.
  app.setStyle(new ThemeStyle(static_cast<int>(std::lround(theme.Size(size::kPadding))),
                              static_cast<qreal>(theme.Size(size::kInputRadius))));
  app.setPalette(PaletteFor(theme, variant));
  app.setFont(theme.Font(TextStyle{}));
}

void InstallTheme(QApplication& app, const Theme& theme) {
  ApplyTheme(app, theme, SystemVariant(QApplication::palette()));
}

const Theme& CurrentTheme() { return g_theme != nullptr ? *g_theme : LightTheme(); }

Variant CurrentVariant() { return g_variant; }

void SetInAllGroups(QPalette& palette, QPalette::ColorRole role, const QColor& color) {
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, role, color);
  }
}

QIcon TintedIcon(const QIcon& icon, const QColor& color) {
  QIcon out;
  for (int side : {16, 20, 24, 32, 40, 48, 64}) {
    QPixmap pixmap = icon.pixmap(QSize(side, side), 1.0);
    if (pixmap.isNull()) continue;
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    painter.end();
    out.addPixmap(pixmap);
  }
  return out;
}

void SetHighImportance(QPushButton& button) {
  const Theme& theme = CurrentTheme();
  const Variant variant = CurrentVariant();
  QPalette palette = button.palette();
  const QColor on_primary = theme.Color(color::kForegroundOnPrimary, variant);
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::Button, theme.Color(color::kPrimary, variant));
    palette.setColor(group, QPalette::ButtonText, on_primary);
  }
  palette.setColor(QPalette::Disabled, QPalette::Button,
                   theme.Color(color::kDisabledButton, variant));
  palette.setColor(QPalette::Disabled, QPalette::ButtonText,
                   theme.Color(color::kDisabled, variant));
  button.setPalette(palette);
  button.setProperty(kImportanceProperty, QLatin1String(kHighImportance));
  if (!button.icon().isNull()) button.setIcon(TintedIcon(button.icon(), on_primary));
}

}  // namespace kestrel::ui
