#!/usr/bin/env bash
# Renders the SVG icons of src/ui/icons to PNG (32 px and @2x 64 px) with Qt's SVG icon engine, for
# the Windows build, whose Qt has no SVG module, and the program's icon packaging/kestrel.svg to
# packaging/windows/kestrel.ico (16 to 256 px, for kestrel.exe and the installer). Run it after
# changing an SVG; commit the PNGs and the .ico.
set -euo pipefail
icons=$(cd "$(dirname "$0")/../src/ui/icons" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/render.cc" <<'CC'
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
// render OUT.png SIZE IN.svg
int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const int size = QString::fromLocal8Bit(argv[2]).toInt();
  const QPixmap p = QIcon(QString::fromLocal8Bit(argv[3])).pixmap(QSize(size, size));
  return !p.isNull() && p.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
CC
g++ -std=c++17 -fPIC "$work/render.cc" -o "$work/render" $(pkg-config --cflags --libs Qt6Gui)
for svg in "$icons"/*.svg; do
  base=${svg%.svg}
  QT_QPA_PLATFORM=offscreen "$work/render" "$base.png" 32 "$svg"
  QT_QPA_PLATFORM=offscreen "$work/render" "$base@2x.png" 64 "$svg"
done

program=$(cd "$icons/../../../packaging" && pwd)
pngs=()
for size in 16 24 32 48 64 128 256; do
  QT_QPA_PLATFORM=offscreen "$work/render" "$work/kestrel-$size.png" "$size" "$program/kestrel.svg"
  pngs+=("$work/kestrel-$size.png")
done
convert "${pngs[@]}" "$program/windows/kestrel.ico"
