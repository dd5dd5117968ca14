// The viewer's host of the form functions.
#include "function_host.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include <array>
#include <cstdlib>
#include <memory>

#include "XFDL.h"
#include "formNodeP.h"
#include "embedding/protocol.h"
#include "form_document.h"
#include "items/date_picker.h"
#include "items/field_item.h"
#include "items/items.h"
#include "items/rich_field_cache.h"
#include "page/page_view.h"
#include "platform/places.h"
#include "print/print_engine.h"
#include "platform/ui/message_box.h"
#include "tamberly/legacy_errors.h"
#include "viewerkit/messages.h"

namespace tb::viewer {
namespace {

constexpr uint32_t kTextPickerCaption = 14501, kTextWells = 14502;
// A multi-line field with a widget that does not wrap its words has no height for a text.
constexpr int32_t kLocError = 7020, kMsgCallFailed = 118;
constexpr uint32_t kTextMustWordWrap = 8478;
// The text's inset from the body's sides and the room added below a measured text.
constexpr int32_t kTextInset = 6, kMeasureAllowance = 6;

// The height `text` (empty: the item's own value) takes in the item's body, laid out by the
// hidden rich edit that measures for the fields: in pixels with the label and the
// allowance, or in lines of the value font (at least 1). A field in rich mode measures its
// rich text. -1 when it cannot be measured (no font, no rich edit cache, a multi-line field
// that does not wrap), with an error registered for the last two.
int32_t measure_text_extent(VisibleItem &item, const std::string &text, bool pixels) {
    FontEntry *font = item.value_font();
    if (!font) return -1;
    auto *field = dynamic_cast<FieldItem *>(&item);
    if (field && field->widget() && field->is_multi_line() && !field->is_word_wrap()) {
        const std::string why = bundle_string(kTextMustWordWrap, 0, false);
        ZERegisterStrErrorEx(nullptr, __FILE__, __DATE__ " " __TIME__, __LINE__, 8, 0, kLocError, kMsgCallFailed,
                             why.c_str());
        return -1;
    }
    const int width = std::max(1, item.body_box().width - kTextInset);
    std::string rtf;
    if (field && field->editor() && field->editor()->is_rich_mode()) rtf = field->stored_rtf();
    QTextCharFormat format;
    QString plain;
    if (rtf.empty()) {
        if (field) {
            format = field->char_format(false);
        } else {
            format.setFont(font->font());
            const uint32_t c = item.font_colour().colorref();
            format.setForeground(QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
        }
        plain = QString::fromStdString(text.empty() ? item.measure_text().value_or("") : text);
    }
    const int measured = measure_rich_text(width, rtf, plain, format);
    if (measured < 0) return -1;
    if (pixels) return measured + std::max(0, item.label_box().height) + kMeasureAllowance;
    const int line = font->lineHeight() - (item.omits_external_leading() ? font->externalLeading() : 0);
    if (line <= 0) return 1;
    const int lines = measured / line + (2 * (measured % line) >= line ? 1 : 0);
    return std::max(1, lines);
}

// The user's cache folder, where a browser keeps what it fetched ("" when there is none).
std::string cache_folder() {
    const char *cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/') return cache;
    const char *home = std::getenv("HOME");
    return home && home[0] == '/' ? std::string(home) + "/.cache" : std::string();
}

// The picker: the cards on the left, a button and a well per recipient kind on the right.
std::optional<std::vector<addr::Pick>> run_picker(QWidget *owner, const std::vector<addr::Entry> &entries,
                                                  int wells) {
    QDialog dialog(owner);
    dialog.setWindowTitle(QString::fromStdString(bundle_string(kTextPickerCaption, 0, false)));
    auto *cards = new QListWidget(&dialog);
    cards->setSelectionMode(QAbstractItemView::ExtendedSelection);
    for (const addr::Entry &e : entries)
        cards->addItem(QString::fromStdString(e.email.empty() ? e.name : e.name + " <" + e.email + ">"));
    auto *right = new QVBoxLayout;
    right->addWidget(new QLabel(QString::fromStdString(bundle_string(kTextWells, 0, false)), &dialog));
    std::array<QListWidget *, 3> well{};
    const char *names[] = {"To ->", "Cc ->", "Bcc ->"};
    for (int w = 0; w < wells && w < 3; ++w) {
        auto *row = new QHBoxLayout;
        auto *add = new QPushButton(QString::fromLatin1(names[w]), &dialog);
        well[static_cast<size_t>(w)] = new QListWidget(&dialog);
        QListWidget *target = well[static_cast<size_t>(w)];
        QObject::connect(add, &QPushButton::clicked, &dialog, [cards, target] {
            for (QListWidgetItem *i : cards->selectedItems()) {
                auto *copy = new QListWidgetItem(i->text(), target);
                copy->setData(Qt::UserRole, cards->row(i));
            }
        });
        row->addWidget(add);
        row->addWidget(target);
        right->addLayout(row);
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto *main = new QHBoxLayout;
    main->addWidget(cards);
    main->addLayout(right);
    auto *outer = new QVBoxLayout(&dialog);
    outer->addLayout(main);
    outer->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    std::vector<addr::Pick> picks;
    for (int w = 0; w < wells && w < 3; ++w)
        for (int r = 0; r < well[static_cast<size_t>(w)]->count(); ++r)
            picks.push_back({static_cast<size_t>(well[static_cast<size_t>(w)]->item(r)->data(Qt::UserRole).toInt()),
                             static_cast<addr::Well>(w)});
    return picks;
}

} // namespace

ProgramFunctionHost::ProgramFunctionHost(std::string cardsFolder, std::function<std::string(const char *)> preference)
    : cardsFolder_(std::move(cardsFolder)), preference_(std::move(preference)) {}

void ProgramFunctionHost::attach(FormDocument *doc, PageViewWidget *page, QWidget *window, bool embedded) {
    doc_ = doc;
    page_ = page;
    window_ = window;
    embedded_ = embedded;
}

bool ProgramFunctionHost::shows(VQSObject form) const { return doc_ && form && doc_->form() == form; }

std::optional<int> ProgramFunctionHost::message_box(const std::string &text, const std::string &caption,
                                                    uint32_t style) {
    return tb::ui::message_box(window_, text, caption, style);
}

std::optional<std::string> ProgramFunctionHost::file_dialog(const FileDialog &d) {
    if (tb::ui::headless()) return std::nullopt; // no window to show: as cancelled
    QFileDialog dialog(window_);
    dialog.setAcceptMode(d.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(d.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!d.folder.empty()) dialog.setDirectory(QString::fromStdString(d.folder));
    if (!d.defaultExtension.empty()) dialog.setDefaultSuffix(QString::fromStdString(d.defaultExtension));
    QStringList filters;
    for (const auto &[description, pattern] : d.filters)
        filters << QString::fromStdString(description + " (" + pattern + ")");
    dialog.setNameFilters(filters);
    if (!filters.isEmpty()) dialog.selectNameFilter(filters.back());
    if (!d.name.empty()) dialog.selectFile(QString::fromStdString(d.name));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

std::optional<std::string> ProgramFunctionHost::folder_dialog(const std::string &title) {
    if (tb::ui::headless()) return std::nullopt;
    const QString folder = QFileDialog::getExistingDirectory(window_, QString::fromStdString(title));
    if (folder.isEmpty()) return std::nullopt;
    return folder.toStdString();
}

bool ProgramFunctionHost::set_caret(const fn::CaretRange &range) {
    QWidget *focus = QApplication::focusWidget();
    if (auto *line = qobject_cast<QLineEdit *>(focus)) {
        const int n = static_cast<int>(line->text().size());
        const int start = std::min(range.start, n), end = std::min(range.end, n);
        line->setSelection(start, end - start);
        return true;
    }
    QTextCursor cursor;
    auto *rich = qobject_cast<QTextEdit *>(focus);
    auto *plain = qobject_cast<QPlainTextEdit *>(focus);
    if (!rich && !plain) return false;
    cursor = rich ? rich->textCursor() : plain->textCursor();
    cursor.movePosition(QTextCursor::End);
    const int n = cursor.position();
    cursor.setPosition(std::min(range.start, n));
    cursor.setPosition(std::min(range.end, n), QTextCursor::KeepAnchor);
    if (rich) {
        rich->setTextCursor(cursor);
        rich->ensureCursorVisible();
    } else {
        plain->setTextCursor(cursor);
        plain->ensureCursorVisible();
    }
    return true;
}

namespace {
// An item's page laid out as printing lays it out (the form pane's items, no widgets), for
// the functions that ask while a print runs about an item no window shows.
struct PaperPage {
    FontList fonts;
    WindowlessHost host;
    ItemList items{&fonts, nullptr, &host};
    explicit PaperPage(VQSObject page) { items.create_items(page, true, false, false); }
};
} // namespace

std::optional<fn::FunctionHost::ItemBox> ProgramFunctionHost::item_box(VQSObject form, VQSObject itemNode) {
    MeasurableItem *item = shows(form) && page_ ? page_->find_item_for_node(itemNode) : nullptr;
    // While printing, an item no window shows answers as the run lays it out for paper,
    // where it stands as on screen: the page being printed, else its own page laid out.
    std::optional<PaperPage> paper;
    if (!item && itemNode && PrintRunning()) {
        if (ItemList *printing = RunningPrintItems(); printing && !printing->building())
            item = printing->item_for_node(itemNode);
        if (!item && ZFLGetParent(itemNode)) item = paper.emplace(ZFLGetParent(itemNode)).items.item_for_node(itemNode);
    }
    if (!item) return std::nullopt;
    ItemBox b;
    // An item without a label (a label item's own box, an unlabelled field) has an empty
    // label box at the origin: its place is the item's.
    const Box &label = item->label_box();
    if (label.width > 0 && label.height > 0) {
        b.labelLeft = label.x;
        b.labelTop = label.y;
    }
    b.left = item->item_box().x;
    b.top = item->item_box().y;
    b.widthPixels = item->width_in(true);
    b.heightPixels = item->height_in(true);
    b.widthChars = item->width_in(false);
    b.heightChars = item->height_in(false);
    return b;
}

std::optional<int> ProgramFunctionHost::measure_height(VQSObject form, VQSObject itemNode, fn::Unit unit,
                                                       const std::string &text) {
    const bool pixels = unit == fn::Unit::Pixels;
    int32_t height = -1;
    VisibleItem *shown = nullptr;
    if (shows(form) && page_) shown = dynamic_cast<VisibleItem *>(page_->find_item_for_node(itemNode));
    // Failing that, while a print run prints this item's page, its item as laid out for
    // paper (the same node: another page's item of that name measures something else).
    if (!shown && itemNode)
        if (ItemList *printing = RunningPrintItems(); printing && !printing->building())
            shown = dynamic_cast<VisibleItem *>(printing->item_for_node(itemNode));
    if (shown) {
        height = measure_text_extent(*shown, text, pixels);
    } else {
        // An item no page shows is built alone in a list of its own (no pane, no widgets),
        // laid out and measured. The list owns the item it entered and lets it go before
        // the fonts it holds; an item it did not enter goes here.
        FontList fonts;
        ItemList list(&fonts, nullptr, nullptr);
        MeasurableItem *alone = itemNode ? list.create_item(itemNode, false) : nullptr;
        std::unique_ptr<MeasurableItem> stray;
        if (alone && list.get_by_key(alone->name()) != alone) stray.reset(alone);
        if (auto *visible = dynamic_cast<VisibleItem *>(alone)) {
            visible->layout(0, 0, 0, 0);
            height = measure_text_extent(*visible, text, pixels);
        }
    }
    if (height < 0) return std::nullopt;
    return height;
}

std::optional<std::string> ProgramFunctionHost::default_filename(VQSObject form) {
    if (!shows(form)) return std::nullopt;
    // The name of the file the form was read from says nothing of the form when the host
    // fetched that file into the temporary or cache folder.
    const std::string &name = doc_->default_name();
    const std::string &path = doc_->save_path();
    const bool fromPath = !name.empty() && path.size() > name.size() && path[path.size() - name.size() - 1] == '/' &&
                          path.compare(path.size() - name.size(), name.size(), name) == 0;
    if (fromPath && fn::in_temp_or_cache(path, embedded_, tb::platform::temp_dir(), cache_folder()))
        return std::string();
    return name;
}

bool ProgramFunctionHost::set_default_filename(VQSObject form, const std::string &name) {
    if (!shows(form)) return false;
    doc_->set_default_name(name);
    return true;
}

std::optional<bool> ProgramFunctionHost::help_mode(VQSObject form) {
    if (!shows(form)) return std::nullopt;
    return doc_->help_mode();
}

bool ProgramFunctionHost::set_help_mode(VQSObject form, bool on) {
    if (!shows(form)) return false;
    doc_->set_help_mode(on);
    return true;
}

std::string ProgramFunctionHost::host_mode_name() const {
    return embed::host_mode_name(facts_ ? static_cast<uint16_t>(facts_->host_mode()) : embed::kHostStandalone);
}

std::optional<std::string> ProgramFunctionHost::host_parameter(VQSObject, const std::string &name) {
    // The parameters belong to the session's one document, also while its form is read and
    // its computes run before the document holds it; none without a host.
    if (!facts_) return std::nullopt;
    return facts_->param(name);
}

std::optional<std::string> ProgramFunctionHost::show_calendar(VQSObject form, VQSObject itemNode,
                                                              const std::string &date, VQSObject output) {
    if (!shows(form) || !page_) return std::nullopt;
    // Only a visible item has a widget the picker can open beside.
    auto *item = dynamic_cast<VisibleItem *>(page_->find_item_for_node(itemNode));
    if (!item || !item->has_window() || !item->focus_widget()) return std::nullopt;
    // The picked date is written while computes wait for the picker to close.
    doc_->compute_suppression().raise();
    std::optional<std::string> picked = show_date_picker(item->focus_widget(), output, date);
    page_->setFocus();
    doc_->compute_suppression().lower();
    return picked.value_or(std::string());
}

std::optional<std::vector<addr::Pick>> ProgramFunctionHost::pick_addresses(const std::vector<addr::Entry> &entries,
                                                                          int wells) {
    if (tb::ui::headless()) return std::nullopt;
    return run_picker(window_, entries, wells);
}

std::string ProgramFunctionHost::address_folder() const {
    const std::string configured = preference_ ? preference_("addressBookFolder") : std::string();
    return configured.empty() ? cardsFolder_ : configured;
}

std::string ProgramFunctionHost::use_mapi() const {
    const std::string v = preference_ ? preference_("useMAPI") : std::string();
    return v.empty() ? "OFF" : v;
}

} // namespace tb::viewer
