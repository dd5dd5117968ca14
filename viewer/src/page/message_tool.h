// Help for the item in focus: the message tool, a small window beside the item with up
// to three texts (its error message in red, its help text, its signature note in blue),
// placed where the texts fit; and the item's description for screen readers, published
// through the accessibility interface only (no window carries a field's value).
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace tb::viewer {

// The description cut into pieces of at most 155 characters: a piece that must be cut ends
// before the last blank among the first 156 characters (not counting the first), which
// begins the next piece, or after 155 characters when there is none.
std::vector<QString> description_pieces(const QString &text);

// Where the message tool goes. Placements: 51 below and rightwards, 68 above and
// rightwards, 85 below and leftwards, 102 above and leftwards; extents: the view, the
// item's neighbourhood (200 pixels round it), the screen.
struct MessagePlacement {
    QRect window;                 // screen coordinates
    std::array<QRect, 3> texts{}; // window coordinates, before the 5-pixel text inset
    int placement = 0;            // the placement that won (0: none counted)
    int extent = 0;               // 17 view, 119 neighbourhood, 34 screen
};
// Measures a text within a width (word breaks): its size.
using MeasureText = std::function<QSize(const QString &text, int width)>;
// The item's box and the view's client area in screen coordinates, the usable screen
// size, and the three texts (an empty one is left out).
MessagePlacement place_message(const QRect &itemBox, const QRect &viewClient, const QSize &screen,
                               const std::array<QString, 3> &texts, const MeasureText &measure);

// The message tool's window: a frameless tool window of the viewer's window that never
// takes the focus.
class MessageTool : public QWidget {
  public:
    explicit MessageTool(QWidget *owner);
    // Shows the texts beside the item's box (screen coordinates) within the view's client
    // area; three empty texts hide the tool and change nothing else.
    void show_texts(const QRect &itemBox, const QRect &viewClient, const QString &error, const QString &help,
                    const QString &signature);
    // The page view suspends the tool (while it moves or is inactive).
    void set_enabled_tool(bool on) { enabled_ = on; }
    bool enabled_tool() const { return enabled_; }
    const std::array<QString, 3> &texts() const { return texts_; }
    const MessagePlacement &placement() const { return placed_; }
    // Texts use the tool-tip colours for every text when the system colours are asked for.
    void set_system_colours(bool on) { systemColours_ = on; }

  protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

  private:
    QSize screen_size() const;
    std::array<QString, 3> texts_;
    MessagePlacement placed_;
    bool enabled_ = true;
    bool systemColours_ = false;
};

// The description of the focused item for screen readers: kept as its pieces and handed
// to the accessibility interface as the focused widget's description (the item names its
// widget itself).
class ScreenReaderText {
  public:
    void set_text(const QString &text, QWidget *focused);
    const std::vector<QString> &pieces() const { return pieces_; }
    const QString &text() const { return text_; }

  private:
    QString text_;
    std::vector<QString> pieces_;
};

} // namespace tb::viewer
