// The painted widgets of labels and lines, and the frame of an item's bounding box. None
// takes the focus or a click: mouse input passes to the pane beneath.
#pragma once

#include <QPainter>
#include <QWidget>

#include <string>

#include "platform/ui/painter.h"

namespace tb::viewer {

class LabelItem;
class LineItem;
class VisibleItem;

class LabelWidget : public QWidget {
    Q_OBJECT
  public:
    LabelWidget(QWidget *parent, LabelItem *item);
    void setText(const std::string &text);
    const QString &text() const { return text_; }
    // The item goes before the widget: forget it.
    void detach() { item_ = nullptr; }

    // Draws the label at 100 % within an area.
    void draw(QPainter &painter, const QRect &area);

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    LabelItem *item_;
    QString text_;
    tb::ui::TextMemo lines_; // the text's lines as the last paint wrapped them
};

class LineWidget : public QWidget {
    Q_OBJECT
  public:
    LineWidget(QWidget *parent, LineItem *item);
    void detach() { item_ = nullptr; }
    // Draws the line at 100 % within an area.
    void draw(QPainter &painter, const QRect &area);

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    void draw_at_origin(QPainter &painter, int width, int height);
    LineItem *item_;
};

// A bordered, disabled window around an item when bounding boxes are displayed.
class BorderBox : public QWidget {
    Q_OBJECT
  public:
    explicit BorderBox(QWidget *parent);

  protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace tb::viewer
