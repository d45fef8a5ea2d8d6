#include "ui/report_view.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStringList>
#include <algorithm>
#include <climits>
#include <utility>

namespace kestrel::ui {
namespace {

constexpr char kCopyText[] = "복사(&C)";
constexpr char kSelectAllText[] = "모두 선택(&A)";

// Columns that a code point takes in a monospace face: two for the wide scripts (Hangul, CJK,
// full-width forms) and the emoji of the reports, one otherwise. Only the scroll range uses it.
int Columns(char32_t c) {
  if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF)) {
    return 2;
  }
  return 1;
}

}  // namespace

ReportView::ReportView(QWidget* parent) : QAbstractScrollArea(parent) {
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::IBeamCursor);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void ReportView::SetText(std::string utf8) {
  std::vector<std::string> pieces;
  pieces.push_back(std::move(utf8));
  SetPieces(std::move(pieces));
}

void ReportView::SetPieces(std::vector<std::string> pieces) {
  pieces_ = std::move(pieces);
  piece_starts_.clear();
  starts_.assign(1, 0);
  widest_columns_ = 0;
  size_ = 0;
  std::size_t columns = 0;
  // One pass over the bytes: line starts, and columns counted by lead bytes (a continuation
  // byte adds nothing; a three- or four-byte character is looked at for its width, when it lies
  // in one piece).
  for (const std::string& piece : pieces_) {
    piece_starts_.push_back(size_);
    for (std::size_t i = 0; i < piece.size(); ++i) {
      const auto b = static_cast<unsigned char>(piece[i]);
      if (b == '\n') {
        widest_columns_ = std::max(widest_columns_, columns);
        columns = 0;
        starts_.push_back(size_ + i + 1);
      } else if ((b & 0xC0) != 0x80) {
        char32_t c = b;
        if (b >= 0xE0 && i + 2 < piece.size()) {
          const auto b1 = static_cast<unsigned char>(piece[i + 1]);
          const auto b2 = static_cast<unsigned char>(piece[i + 2]);
          if (b < 0xF0) {
            c = (char32_t{b & 0x0Fu} << 12) | (char32_t{b1 & 0x3Fu} << 6) | (b2 & 0x3Fu);
          } else if (i + 3 < piece.size()) {
            const auto b3 = static_cast<unsigned char>(piece[i + 3]);
            c = (char32_t{b & 0x07u} << 18) | (char32_t{b1 & 0x3Fu} << 12) |
                (char32_t{b2 & 0x3Fu} << 6) | (b3 & 0x3Fu);
          }
        }
        columns += static_cast<std::size_t>(Columns(c));
      }
    }
    size_ += piece.size();
  }
  widest_columns_ = std::max(widest_columns_, columns);
  anchor_ = cursor_ = Position{};
  UpdateScrollBars();
  verticalScrollBar()->setValue(0);
  horizontalScrollBar()->setValue(0);
  viewport()->update();
  Q_EMIT TextChanged();
}

std::string ReportView::Bytes(std::size_t begin, std::size_t end) const {
  std::string out;
  if (begin >= end || pieces_.empty()) return out;
  std::size_t p = static_cast<std::size_t>(
      std::upper_bound(piece_starts_.begin(), piece_starts_.end(), begin) - piece_starts_.begin());
  p = p == 0 ? 0 : p - 1;
  for (; p < pieces_.size() && piece_starts_[p] < end; ++p) {
    const std::size_t from = std::max(begin, piece_starts_[p]) - piece_starts_[p];
    const std::size_t to = std::min(end, piece_starts_[p] + pieces_[p].size()) - piece_starts_[p];
    if (from < to) out.append(pieces_[p], from, to - from);
  }
  return out;
}

std::string ReportView::Text() const {
  std::string out;
  out.reserve(size_);
  for (const std::string& piece : pieces_) out += piece;
  return out;
}

QString ReportView::ToPlainText() const {
  QString out;
  out.reserve(static_cast<qsizetype>(std::min<std::size_t>(size_, INT32_MAX)));
  for (const std::string& piece : pieces_) out += QString::fromStdString(piece);
  return out;
}

QString ReportView::Line(std::size_t line) const {
  if (line >= starts_.size()) return {};
  const std::size_t begin = starts_[line];
  const std::size_t end = line + 1 < starts_.size() ? starts_[line + 1] - 1 : size_;
  return QString::fromStdString(Bytes(begin, end));
}

std::size_t ReportView::FirstVisibleLine() const {
  return static_cast<std::size_t>(std::max(0, verticalScrollBar()->value()));
}

void ReportView::ScrollToLine(std::size_t line) {
  verticalScrollBar()->setValue(static_cast<int>(std::min<std::size_t>(line, INT_MAX)));
}

int ReportView::LineHeight() const { return std::max(1, fontMetrics().lineSpacing()); }

int ReportView::Margin() const { return 4; }

void ReportView::UpdateScrollBars() {
  const int visible = std::max(1, (viewport()->height() - 2 * Margin()) / LineHeight());
  const std::size_t lines = starts_.size();
  const int max_first = static_cast<int>(std::min<std::size_t>(
      lines > static_cast<std::size_t>(visible) ? lines - static_cast<std::size_t>(visible) : 0,
      INT_MAX));
  verticalScrollBar()->setRange(0, max_first);
  verticalScrollBar()->setPageStep(visible);
  verticalScrollBar()->setSingleStep(1);
  const qint64 width =
      static_cast<qint64>(widest_columns_) * fontMetrics().averageCharWidth() + 2 * Margin();
  const qint64 extra = std::max<qint64>(0, width - viewport()->width());
  horizontalScrollBar()->setRange(0, static_cast<int>(std::min<qint64>(extra, INT_MAX)));
  horizontalScrollBar()->setPageStep(std::max(1, viewport()->width()));
  horizontalScrollBar()->setSingleStep(std::max(1, fontMetrics().averageCharWidth() * 4));
}

void ReportView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBars();
}

void ReportView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) UpdateScrollBars();
}

void ReportView::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  p.fillRect(viewport()->rect(), palette().color(QPalette::Base));
  p.setFont(font());
  const QFontMetrics m = fontMetrics();
  const int height = LineHeight();
  const std::size_t first = FirstVisibleLine();
  const int x = Margin() - horizontalScrollBar()->value();
  const Position from = std::min(anchor_, cursor_);
  const Position to = std::max(anchor_, cursor_);
  for (std::size_t line = first, row = 0; line < starts_.size(); ++line, ++row) {
    const int top = Margin() + static_cast<int>(row) * height;
    if (top > viewport()->height()) break;
    const QString text = Line(line);
    if (!(from == to) && from.line <= line && line <= to.line) {
      const int a = line == from.line ? from.column : 0;
      const int b = line == to.line ? to.column : static_cast<int>(text.size()) + 1;
      const int left = m.horizontalAdvance(text.left(a));
      const int right = b > text.size() ? m.horizontalAdvance(text) + m.averageCharWidth()
                                        : m.horizontalAdvance(text.left(b));
      p.fillRect(QRect(x + left, top, right - left, height), palette().color(QPalette::Highlight));
    }
    p.setPen(palette().color(QPalette::Text));
    p.drawText(x, top + m.ascent(), text);
  }
}

ReportView::Position ReportView::PositionAt(const QPoint& point) const {
  const int row = std::max(0, (point.y() - Margin()) / LineHeight());
  Position pos;
  pos.line = std::min(FirstVisibleLine() + static_cast<std::size_t>(row), starts_.size() - 1);
  const QString text = Line(pos.line);
  const int x = point.x() - Margin() + horizontalScrollBar()->value();
  const QFontMetrics m = fontMetrics();
  int column = 0;
  while (column < text.size() && m.horizontalAdvance(text.left(column + 1)) <= x) ++column;
  pos.column = column;
  return pos;
}

void ReportView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    cursor_ = PositionAt(event->position().toPoint());
    if (!(event->modifiers() & Qt::ShiftModifier)) anchor_ = cursor_;
    viewport()->update();
  }
  QAbstractScrollArea::mousePressEvent(event);
}

void ReportView::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton) {
    cursor_ = PositionAt(event->position().toPoint());
    viewport()->update();
  }
}

QString ReportView::SelectedText() const {
  const Position from = std::min(anchor_, cursor_);
  const Position to = std::max(anchor_, cursor_);
  if (from == to) return {};
  QStringList parts;
  for (std::size_t line = from.line; line <= to.line && line < starts_.size(); ++line) {
    QString text = Line(line);
    if (line == to.line) text = text.left(to.column);
    if (line == from.line) text = text.mid(from.column);
    parts << text;
  }
  return parts.join(QLatin1Char('\n'));
}

void ReportView::SelectAll() {
  anchor_ = Position{};
  cursor_ = Position{starts_.size() - 1, static_cast<int>(Line(starts_.size() - 1).size())};
  viewport()->update();
}

void ReportView::CopySelection() const {
  const QString text = SelectedText();
  if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

void ReportView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    CopySelection();
    return;
  }
  if (event->matches(QKeySequence::SelectAll)) {
    SelectAll();
    return;
  }
  QScrollBar* v = verticalScrollBar();
  QScrollBar* h = horizontalScrollBar();
  switch (event->key()) {
    case Qt::Key_Up:
      v->triggerAction(QAbstractSlider::SliderSingleStepSub);
      return;
    case Qt::Key_Down:
      v->triggerAction(QAbstractSlider::SliderSingleStepAdd);
      return;
    case Qt::Key_PageUp:
      v->triggerAction(QAbstractSlider::SliderPageStepSub);
      return;
    case Qt::Key_PageDown:
      v->triggerAction(QAbstractSlider::SliderPageStepAdd);
      return;
    case Qt::Key_Left:
      h->triggerAction(QAbstractSlider::SliderSingleStepSub);
      return;
    case Qt::Key_Right:
      h->triggerAction(QAbstractSlider::SliderSingleStepAdd);
      return;
    case Qt::Key_Home:
      v->setValue(0);
      h->setValue(0);
      return;
    case Qt::Key_End:
      v->setValue(v->maximum());
      return;
    default:
      break;
  }
  // Everything else (typing included) changes nothing and goes up to the window.
  QAbstractScrollArea::keyPressEvent(event);
}

void ReportView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copy = menu.addAction(QString::fromUtf8(kCopyText), this, &ReportView::CopySelection);
  copy->setEnabled(!(anchor_ == cursor_));
  menu.addAction(QString::fromUtf8(kSelectAllText), this, &ReportView::SelectAll);
  menu.exec(event->globalPos());
}

}  // namespace kestrel::ui
