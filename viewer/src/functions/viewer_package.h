// The "viewer" package of form functions over the API library: its registration with the
// function-call manager (the viewer extension's start-up) and its evaluation procedure,
// which reads the call's arguments, asks the running viewer through a host and writes the
// result. The host is the seam between the functions and the windows: the program gives
// its own, tests give a scripted one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "functions/function_rules.h"
#include "functions/vcard.h"
#include "tamberly/vqs_object.h"

namespace tb::viewer::fn {

// What the functions need of the running viewer. Every answer concerns `form`, the form
// whose compute called; a host that does not show that form answers "none".
class FunctionHost {
  public:
    virtual ~FunctionHost() = default;
    // A message box; answers the button pressed (button::k*). None: no owner window.
    virtual std::optional<int> message_box(const std::string &text, const std::string &caption, uint32_t style) = 0;
    // The file dialogs: `folder` the initial folder (empty: the working folder), `name`
    // the initial file name, `filters` pairs of description and pattern; the chosen path, or
    // none when cancelled.
    struct FileDialog {
        bool save = false;
        std::string folder, name, defaultExtension;
        std::vector<std::pair<std::string, std::string>> filters;
    };
    virtual std::optional<std::string> file_dialog(const FileDialog &d) = 0;
    virtual std::optional<std::string> folder_dialog(const std::string &title) = 0;
    // The caret of the focused field; false without one.
    virtual bool set_caret(const CaretRange &range) = 0;
    // An item shown for `itemNode` in the active page of `form`.
    struct ItemBox {
        int labelLeft = -1, labelTop = -1, left = 0, top = 0;
        int widthPixels = 0, heightPixels = 0, widthChars = 0, heightChars = 0;
    };
    virtual std::optional<ItemBox> item_box(VQSObject form, VQSObject itemNode) = 0;
    // The height `text` (empty: the item's own) would take in the item, in the unit.
    virtual std::optional<int> measure_height(VQSObject form, VQSObject itemNode, Unit unit,
                                              const std::string &text) = 0;
    // The active document's file name and help mode, when it shows `form`. A file name the
    // embedding host fetched into a temporary or cache folder is not the form's: "".
    virtual std::optional<std::string> default_filename(VQSObject form) = 0;
    virtual bool set_default_filename(VQSObject form, const std::string &name) = 0;
    virtual std::optional<bool> help_mode(VQSObject form) = 0;
    virtual bool set_help_mode(VQSObject form, bool on) = 0;
    // The embedding host's kind by name and the parameters it gave.
    virtual std::string host_mode_name() const = 0;
    virtual std::optional<std::string> host_parameter(VQSObject form, const std::string &name) = 0;
    // The date picker for an item shown in the active page of `form`; none when that page
    // does not show the item.
    virtual std::optional<std::string> show_calendar(VQSObject form, VQSObject itemNode, const std::string &date,
                                                     VQSObject output) = 0;
    // The address book: the entries offered and the picks made over `wells` recipient
    // wells (1 to 3), or none when the user cancelled.
    virtual std::optional<std::vector<addr::Pick>> pick_addresses(const std::vector<addr::Entry> &entries,
                                                                  int wells) = 0;
    // The folder of the address book's cards (empty: none configured) and the "useMAPI"
    // preference ("ON" or "OFF"; anything else is refused).
    virtual std::string address_folder() const = 0;
    virtual std::string use_mapi() const = 0;
};

// The host the evaluation procedure asks; null until the viewer sets one.
void set_function_host(FunctionHost *host);

// Whether an address provider is configured and readable: its folder exists and can be
// listed.
bool address_provider_available(const FunctionHost &host);

// The viewer extension's start-up: the package object published in `registry` and its
// functions registered with the manager (the address book's only with a provider).
// 0, or the failing status with an error registered.
int32_t viewer_extension_init(VQSObject extension, VQSObject registry);

// The evaluation procedure as the function-call manager calls it.
int16_t viewer_function_call(VQSObject package, const char16_t *packageName, const char16_t *functionName,
                             uint32_t functionId, intptr_t instanceKey, int16_t reason, VQSObject form,
                             VQSObject caller, VQSObject *functionData, VQSObject *instanceData,
                             const VQSObject *arguments, int32_t count, VQSObject result);

} // namespace tb::viewer::fn
