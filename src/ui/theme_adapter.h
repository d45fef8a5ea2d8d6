// Applies a theme to the Qt application: the Fusion style with the theme's spacing, a palette for
// every colour role in the active, inactive and disabled groups, and the theme's regular font.
#pragma once

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QPushButton>

#include "ui/theme.h"

namespace kestrel::ui {

// The variant the platform prefers, read from its palette before any theme is applied: dark when
// its window colour is darker than its window text.
[[nodiscard]] Variant SystemVariant(const QPalette& platform_palette);

// Makes `theme` the application's theme, asking it for the colours of `variant`. `theme` must
// outlive every widget of the application. A theme that answers the same for both variants (as
// HighContrastTheme does) keeps the application light whatever `variant` is.
void ApplyTheme(QApplication& app, const Theme& theme, Variant variant);

// ApplyTheme with the variant the platform prefers. Call it before any widget exists.
void InstallTheme(QApplication& app, const Theme& theme);

// The theme last applied, and the variant it was asked for; before any, LightTheme() and light.
[[nodiscard]] const Theme& CurrentTheme();
[[nodiscard]] Variant CurrentVariant();

// The palette that ApplyTheme installs.
[[nodiscard]] QPalette PaletteFor(const Theme& theme, Variant variant);

// Sets `color` for `role` in the active, inactive and disabled groups.
void SetInAllGroups(QPalette& palette, QPalette::ColorRole role, const QColor& color);

// `icon` redrawn in one colour (its shape kept by its alpha), at the common icon sizes.
[[nodiscard]] QIcon TintedIcon(const QIcon& icon, const QColor& color);

// The prominent, high-importance button: filled with the current theme's "primary" colour, its
// text and icon in "foregroundOnPrimary". Set the button's icon before calling.
void SetHighImportance(QPushButton& button);

}  // namespace kestrel::ui
