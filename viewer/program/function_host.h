// The running viewer as the host of the "viewer" form functions: its boxes and file
// dialogs, the caret of the focused field, the items of the window's page and the height a
// text takes in one, the document's file name, the embedding host's kind and parameters,
// the date picker, and the address book's picker over the card folder.
#pragma once

#include <functional>
#include <string>

#include "functions/viewer_package.h"

class QWidget;

namespace tb::viewer {

class FormDocument;
class PageViewWidget;

// What the embedding host told the viewer: its kind (embed::kHost*) and the parameters it
// passed. The program's container server answers while the viewer runs embedded.
class HostFacts {
  public:
    virtual ~HostFacts() = default;
    virtual int host_mode() const = 0;
    // A parameter the host passed ("" when none).
    virtual std::string param(const std::string &name) const = 0;
};

class ProgramFunctionHost : public fn::FunctionHost {
  public:
    // `cardsFolder` the folder of the address book's cards; `preference` reads a
    // configuration value by its key.
    ProgramFunctionHost(std::string cardsFolder, std::function<std::string(const char *)> preference);
    // The window's document and page once they exist (null: none).
    void attach(FormDocument *doc, PageViewWidget *page, QWidget *window, bool embedded);
    // The embedding host's facts while there is one (null: none, the viewer stands alone).
    void set_host_facts(const HostFacts *facts) { facts_ = facts; }

    std::optional<int> message_box(const std::string &text, const std::string &caption, uint32_t style) override;
    std::optional<std::string> file_dialog(const FileDialog &d) override;
    std::optional<std::string> folder_dialog(const std::string &title) override;
    bool set_caret(const fn::CaretRange &range) override;
    std::optional<ItemBox> item_box(VQSObject form, VQSObject itemNode) override;
    std::optional<int> measure_height(VQSObject form, VQSObject itemNode, fn::Unit unit,
                                      const std::string &text) override;
    std::optional<std::string> default_filename(VQSObject form) override;
    bool set_default_filename(VQSObject form, const std::string &name) override;
    std::optional<bool> help_mode(VQSObject form) override;
    bool set_help_mode(VQSObject form, bool on) override;
    // The host's kind by name: "standalone" without a host.
    std::string host_mode_name() const override;
    std::optional<std::string> host_parameter(VQSObject form, const std::string &name) override;
    std::optional<std::string> show_calendar(VQSObject form, VQSObject itemNode, const std::string &date,
                                             VQSObject output) override;
    std::optional<std::vector<addr::Pick>> pick_addresses(const std::vector<addr::Entry> &entries, int wells) override;
    std::string address_folder() const override;
    std::string use_mapi() const override;

  private:
    bool shows(VQSObject form) const;

    std::string cardsFolder_;
    std::function<std::string(const char *)> preference_;
    FormDocument *doc_ = nullptr;
    PageViewWidget *page_ = nullptr;
    QWidget *window_ = nullptr;
    bool embedded_ = false;
    const HostFacts *facts_ = nullptr;
};

} // namespace tb::viewer
