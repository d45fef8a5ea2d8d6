// The theme interface of the desktop front end and the themes behind it.
//
// A theme answers four questions, in this order: the colour of a name in a light or dark variant,
// the font of a text style, the icon of a name, and the size of a name. Names are UTF-8 texts
// compared byte for byte, case-sensitively. Themes hold no state that changes: every call with the
// same arguments gives the same answer, and one instance may serve the whole program.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <string_view>

namespace kestrel::ui {

// The appearance the system asks for.
enum class Variant { kLight, kDark };

// What a piece of text looks like. Fonts are chosen by the flags; TabWidth (0: the default) and
// Underline are carried for the widgets that draw the text and choose no font.
struct TextStyle {
  bool Bold = false;
  bool Italic = false;
  bool Monospace = false;
  bool Symbol = false;
  int TabWidth = 0;
  bool Underline = false;
};

class Theme {
 public:
  Theme() = default;
  Theme(const Theme&) = delete;
  Theme& operator=(const Theme&) = delete;
  virtual ~Theme() = default;

  // The colour called `name` in `variant`. An unknown name gives a fully transparent colour.
  [[nodiscard]] virtual QColor Color(std::string_view name, Variant variant) const = 0;
  // The font for `style`, sized to the theme's "text" size.
  [[nodiscard]] virtual QFont Font(const TextStyle& style) const = 0;
  // The icon called `name`, or a null icon when the theme has none of that name.
  [[nodiscard]] virtual QIcon Icon(std::string_view name) const = 0;
  // The size called `name` in device-independent pixels, or 0 for an unknown name.
  [[nodiscard]] virtual float Size(std::string_view name) const = 0;
};

// Colour names that the built-in themes know.
namespace color {
inline constexpr std::string_view kBackground = "background";
inline constexpr std::string_view kButton = "button";
inline constexpr std::string_view kDisabled = "disabled";
inline constexpr std::string_view kDisabledButton = "disabledButton";
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kFocus = "focus";
inline constexpr std::string_view kForeground = "foreground";
inline constexpr std::string_view kForegroundOnPrimary = "foregroundOnPrimary";
inline constexpr std::string_view kHeaderBackground = "headerBackground";
inline constexpr std::string_view kHover = "hover";
inline constexpr std::string_view kHyperlink = "hyperlink";
inline constexpr std::string_view kInputBackground = "inputBackground";
inline constexpr std::string_view kInputBorder = "inputBorder";
inline constexpr std::string_view kMenuBackground = "menuBackground";
inline constexpr std::string_view kOverlayBackground = "overlayBackground";
inline constexpr std::string_view kPlaceholder = "placeholder";
inline constexpr std::string_view kPressed = "pressed";
inline constexpr std::string_view kPrimary = "primary";
inline constexpr std::string_view kScrollBar = "scrollBar";
inline constexpr std::string_view kSelection = "selection";
inline constexpr std::string_view kSeparator = "separator";
inline constexpr std::string_view kShadow = "shadow";
inline constexpr std::string_view kSuccess = "success";
inline constexpr std::string_view kWarning = "warning";
}  // namespace color

// Size names that the built-in themes know.
namespace size {
inline constexpr std::string_view kCaptionText = "captionText";
inline constexpr std::string_view kHeadingText = "headingText";
inline constexpr std::string_view kInlineIcon = "inlineIcon";
inline constexpr std::string_view kInnerPadding = "innerPadding";
inline constexpr std::string_view kInputBorder = "inputBorder";
inline constexpr std::string_view kInputRadius = "inputRadius";
inline constexpr std::string_view kLineSpacing = "lineSpacing";
inline constexpr std::string_view kPadding = "padding";  // the standard spacing
inline constexpr std::string_view kScrollBar = "scrollBar";
inline constexpr std::string_view kScrollBarSmall = "scrollBarSmall";
inline constexpr std::string_view kSelectionRadius = "selectionRadius";
inline constexpr std::string_view kSeparatorThickness = "separatorThickness";
inline constexpr std::string_view kSubHeadingText = "subHeadingText";
inline constexpr std::string_view kText = "text";
}  // namespace size

// Icon names that the built-in icon set holds.
namespace icon {
inline constexpr std::string_view kApplication = "kestrel";  // the program's own icon
inline constexpr std::string_view kContentCopy = "contentCopy";
inline constexpr std::string_view kDocument = "document";
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kInfo = "info";
inline constexpr std::string_view kWarning = "warning";
}  // namespace icon

// The built-in theme: a light and a dark palette, the fonts for Korean text and colour emoji, the
// built-in SVG icon set and the standard sizes. It answers each colour request from the palette of
// the variant asked for.
[[nodiscard]] const Theme& DefaultTheme();

// The built-in theme fixed to its light variant: it answers every colour request from the light
// palette, whatever variant is asked for. Fonts, icons and sizes are those of DefaultTheme().
[[nodiscard]] const Theme& LightTheme();

// The window's theme: ordinary text and the text of disabled widgets pure black, the background of
// input fields pure white, and everything else as LightTheme() answers it, so the window stays
// light when the system prefers a dark appearance. Holds nothing; any two instances behave alike.
class HighContrastTheme final : public Theme {
 public:
  HighContrastTheme() = default;

  [[nodiscard]] QColor Color(std::string_view name, Variant variant) const override;
  [[nodiscard]] QFont Font(const TextStyle& style) const override;
  [[nodiscard]] QIcon Icon(std::string_view name) const override;
  [[nodiscard]] float Size(std::string_view name) const override;
};

}  // namespace kestrel::ui
