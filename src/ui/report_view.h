// The report area: a read-only, monospace, unwrapped view of a UTF-8 text that scrolls both ways.
//
// A drop of many files gives a text of millions of lines. A QPlainTextEdit keeps a block with its
// own bookkeeping and layout for every line (about 500 bytes a line: 600 MB for 100,000 reports);
// this view keeps the text once, as UTF-8, and one offset per line, and lays out only the lines it
// paints. Text is selected with the mouse (or Ctrl+A) and copied with Ctrl+C or the context menu.
#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <cstddef>
#include <string>
#include <vector>

namespace kestrel::ui {

class ReportView final : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit ReportView(QWidget* parent = nullptr);

  // Replaces the text (UTF-8; line feeds end lines) and scrolls to its start; emits TextChanged.
  void SetText(std::string utf8);
  // The same for a text held in pieces, one after the other (so that a long text never has to be
  // copied into one buffer: the pieces are kept as they are).
  void SetPieces(std::vector<std::string> pieces);
  [[nodiscard]] std::string Text() const;
  [[nodiscard]] QString ToPlainText() const;

  // Lines as an editor counts them: the line feeds plus one (a text that ends in a line feed has
  // an empty last line).
  [[nodiscard]] std::size_t LineCount() const { return starts_.size(); }
  [[nodiscard]] QString Line(std::size_t line) const;

  // The line at the top of the view, and scrolling a line there (as far as the text allows).
  [[nodiscard]] std::size_t FirstVisibleLine() const;
  void ScrollToLine(std::size_t line);

  [[nodiscard]] QString SelectedText() const;
  void SelectAll();
  void CopySelection() const;

 Q_SIGNALS:
  void TextChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Position {
    std::size_t line = 0;
    int column = 0;  // a UTF-16 index into the line's text
    friend bool operator<(const Position& a, const Position& b) {
      return a.line < b.line || (a.line == b.line && a.column < b.column);
    }
    friend bool operator==(const Position& a, const Position& b) {
      return a.line == b.line && a.column == b.column;
    }
  };

  void UpdateScrollBars();
  [[nodiscard]] int LineHeight() const;
  [[nodiscard]] int Margin() const;
  [[nodiscard]] Position PositionAt(const QPoint& viewport_point) const;

  // The bytes between two offsets of the whole text, across pieces.
  [[nodiscard]] std::string Bytes(std::size_t begin, std::size_t end) const;

  std::vector<std::string> pieces_;
  std::vector<std::size_t> piece_starts_;  // offset of each piece in the whole text
  std::size_t size_ = 0;                   // bytes of the whole text
  std::vector<std::size_t> starts_{0};     // offset of each line's first byte
  std::size_t widest_columns_ = 0;         // columns of the widest line (wide characters count 2)
  Position anchor_;
  Position cursor_;
};

}  // namespace kestrel::ui
