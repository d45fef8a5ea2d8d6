#!/usr/bin/env bash
# Renders the SVG icons of src/ui/icons to PNG (32 px and @2x 64 px) with Qt's SVG icon engine, for
# the Windows build, whose Qt has no SVG module. Run it after changing an SVG; commit the PNGs.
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
