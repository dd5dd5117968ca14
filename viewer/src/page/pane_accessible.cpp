// What a screen reader finds on a pane's surface (see pane.h): the surface is read with its
// widgets as children and, after them, a child for every field shown by its face, which is
// what the field's editor would be — an editable text named as the field, whose value is
// the field's text, read-only where the editor would be, focusable — so that a page explored without moving
// the focus reads every field, though only the field being edited has a widget.
#include "page/pane.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include <algorithm>

#include "items/field_face.h"

namespace tb::viewer {
namespace {

class FaceAccessible : public QAccessibleInterface {
  public:
    FaceAccessible(Pane *pane, VisibleItem *item) : pane_(pane), item_(item) {}
    VisibleItem *item() const { return item_; }
    // The pane deletes the interface when the face goes or the item does.
    bool isValid() const override { return pane_ && item_->face(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return pane_ ? pane_->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override {
        return pane_ ? QAccessible::queryAccessibleInterface(pane_->viewport()) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        const FieldFace *f = isValid() ? item_->face() : nullptr;
        if (f && t == QAccessible::Value) return f->plain_text();
        if (f && t == QAccessible::Name) return QString::fromStdString(item_->accessible_name());
        return QString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        const QRect r = item_->window_rect();
        return QRect(pane_->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::EditableText; }
    QAccessible::State state() const override {
        QAccessible::State s;
        const FieldFace *f = isValid() ? item_->face() : nullptr;
        if (!f) {
            s.invalid = true;
            return s;
        }
        // As its editor's: it takes the focus (Tab, a click) and its text can be selected.
        s.focusable = true;
        s.invisible = !f->shown() || !pane_->viewport()->isVisible();
        s.disabled = !pane_->viewport()->isEnabled();
        s.readOnly = f->read_only();
        s.editable = !f->read_only();
        s.selectableText = true;
        return s;
    }

  private:
    QPointer<Pane> pane_;
    VisibleItem *item_;
};

class SurfaceAccessible : public QAccessibleWidget {
  public:
    SurfaceAccessible(QWidget *surface, Pane *pane) : QAccessibleWidget(surface), pane_(pane) {}
    int childCount() const override {
        return QAccessibleWidget::childCount() + (pane_ ? static_cast<int>(pane_->faced_items().size()) : 0);
    }
    QAccessibleInterface *child(int index) const override {
        const int widgets = QAccessibleWidget::childCount();
        if (index < widgets) return QAccessibleWidget::child(index);
        if (!pane_) return nullptr;
        const std::vector<VisibleItem *> &faced = pane_->faced_items();
        const size_t at = static_cast<size_t>(index - widgets);
        return at < faced.size() ? pane_->face_accessible(faced[at]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override {
        if (!child || child->object() || !pane_) return QAccessibleWidget::indexOfChild(child);
        const std::vector<VisibleItem *> &faced = pane_->faced_items();
        for (size_t i = 0; i < faced.size(); ++i)
            if (pane_->face_accessible(faced[i]) == child) return QAccessibleWidget::childCount() + static_cast<int>(i);
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override {
        if (QAccessibleInterface *w = QAccessibleWidget::childAt(x, y)) return w;
        if (!pane_) return nullptr;
        const QPoint at = widget()->mapFromGlobal(QPoint(x, y));
        VisibleItem *item = pane_->item_at(at);
        return item && !item->widget() && item->face() ? pane_->face_accessible(item) : nullptr;
    }

  private:
    QPointer<Pane> pane_;
};

QAccessibleInterface *surface_accessible_factory(const QString &, QObject *object) {
    auto *w = qobject_cast<QWidget *>(object);
    auto *pane = w ? qobject_cast<Pane *>(w->parentWidget()) : nullptr;
    if (pane && pane->viewport() == w) return new SurfaceAccessible(w, pane);
    return nullptr;
}

} // namespace

void Pane::install_accessibility() {
    static const bool installed = (QAccessible::installFactory(surface_accessible_factory), true);
    (void)installed;
}

const std::vector<VisibleItem *> &Pane::faced_items() {
    if (!facedItemsStale_) return facedItems_;
    facedItemsStale_ = false;
    facedItems_.clear();
    if (!items_) return facedItems_;
    ListCursor c = nullptr;
    while (MeasurableItem *item = items_->get_next(c))
        if (auto *v = dynamic_cast<VisibleItem *>(item); v && !v->widget() && v->face()) facedItems_.push_back(v);
    return facedItems_;
}

QAccessibleInterface *Pane::face_accessible(VisibleItem *item) {
    if (!item || !item->face()) return nullptr;
    if (auto found = faceAccessibles_.find(item); found != faceAccessibles_.end())
        return QAccessible::accessibleInterface(found->second);
    auto *face = new FaceAccessible(this, item);
    faceAccessibles_[item] = QAccessible::registerAccessibleInterface(face);
    return face;
}

void Pane::forget_face_accessible(VisibleItem *item) {
    facedItemsStale_ = true;
    if (auto found = faceAccessibles_.find(item); found != faceAccessibles_.end()) {
        QAccessible::deleteAccessibleInterface(found->second);
        faceAccessibles_.erase(found);
    }
}

void Pane::face_changed(VisibleItem *item) {
    facedItemsStale_ = true;
    if (!keep_in_paint_index(item)) paintIndex_.stale = true;
    if (item && !item->face()) forget_face_accessible(item);
}

} // namespace tb::viewer
