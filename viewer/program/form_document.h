// The form document: one form read through the API, its viewer settings, its modified
// state, saving (through the form writer, whole file then rename), the backup, the XML
// instances a host sets, and the form as UTF-16LE for a host's save.
#pragma once

#include <cstdint>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "document/document_state.h"
#include "document/request_queue.h"
#include "document/seams.h"
#include "tamberly/vqs_object.h"

class QWidget;

namespace tb::viewer {

struct ViewerSystem;

class FormDocument {
  public:
    explicit FormDocument(const ViewerSystem &sys) : sys_(sys) {}
    ~FormDocument();
    FormDocument(const FormDocument &) = delete;
    FormDocument &operator=(const FormDocument &) = delete;

    // Reads a file (flags of the command line: kDocTemporary files are deleted once read
    // and never become the save name). 0 or the bundle message of the failure; then
    // failure() tells why.
    int32_t open_file(const std::string &path, int docFlags);

    // Why the last open failed: the reader's own message (the parser's line and column, the
    // item and option of a bad compute, a file that is not a regular file) and the reading
    // thread's error stack. Both empty after a success.
    struct Failure {
        std::string reason;
        // The texts of the reader's error records, oldest first (each as the user reads
        // it: no source places), but the one the reason says.
        std::vector<std::string> details;
    };
    const Failure &failure() const { return failure_; }

    // A file read but not yet taken by a document: what reading off the UI thread gives.
    struct ReadResult {
        VQSObject form = nullptr; // owned until adopted (destroyed by discard_read)
        int32_t message = 0;      // 0, or the bundle message of the failure
        Failure failure;          // why, when the message is not 0
        std::string path;
        int docFlags = 0;
    };
    // The reading half of open_file, safe on any thread: it touches no document and no
    // window (a temporary file is deleted once read). Only a regular file is read: the
    // file is opened without waiting (a FIFO or a device never holds the reader up) and
    // its bytes are read from that descriptor, at most kMaxFormFileBytes of them. The
    // calling thread's error system is left empty.
    static ReadResult read_form_file(const std::string &path, int docFlags);
    // The taking half, on the UI thread: the form becomes this document's (or the document
    // is left empty with the message).
    int32_t adopt_read(ReadResult &&read);
    static void discard_read(ReadResult &read);
    // Reads a form handed over as UTF-16LE bytes.
    int32_t open_utf16le(const std::string &bytes);
    // The preferences form of the viewer bundle, filled from the current configuration
    // (the run with "-prefs").
    int32_t open_preferences_form();
    // The run with "-prefs": its form's values go to the configuration and the preference
    // files. No other form ever writes the preferences.
    bool is_prefs_run() const { return prefsRun_; }
    bool apply_preferences();
    void close();
    // Runs before the form is destroyed (the page view lets go of it and of its guard).
    std::function<void()> before_release;

    // What the signature check found when the form was taken (a form whose signed values
    // were changed, or whose signatures cannot be verified): while errors become the error
    // form, registered here as errors on the calling thread's error system and presented
    // by the error form; otherwise (-error) a box each. Once per form; false when there
    // was nothing.
    bool report_signature_check(QWidget *owner);

    bool has_form() const { return form_ != nullptr; }
    VQSObject form() const { return form_; }
    uint32_t version() const { return version_; }
    int flags() const { return flags_; }
    const ViewerSettings &settings() const { return settings_; }
    const std::string &save_path() const { return savePath_; }
    // The file name a save proposes (the last part of the save path, if any).
    const std::string &default_name() const { return defaultName_; }
    // The form was written to this file by a task: it becomes the save path.
    void saved_to(const std::string &path) {
        savePath_ = path;
        defaultName_ = path.substr(path.rfind('/') + 1);
        ++saves_;
    }
    // How many times the form was saved (to a file, or handed to a host's Save) since the
    // document was made: a request that fails restores the changed mark only when no save
    // came after it.
    uint64_t saves() const { return saves_; }
    void host_saved() { ++saves_; }
    // The name a save or a mail proposes from now on: the last part of `path` (after the
    // last slash or backslash), so a form can name a file but never a folder; "." and ".." name
    // none. An empty text leaves no name.
    void set_default_name(const std::string &path);
    // What the save prompt starts from: the default name in the folder of the save path
    // (the name alone without one); the save path when there is no name.
    std::string save_proposal() const;
    // Help mode: the page shows the items' help texts. Off whenever a form opens or closes;
    // `help_mode_changed` runs after every change.
    bool help_mode() const { return helpMode_; }
    void set_help_mode(bool on);
    std::function<void()> help_mode_changed;
    std::string title() const;

    bool is_modified() const;
    // The form's changed mark (its `dirtyflag`). Marking it unchanged is what a save, a
    // submit or a host's save does once it has the form's values: `values_taken` runs then,
    // so the page can tell what is typed afterwards from what was taken.
    void set_modified(bool modified);
    std::function<void()> values_taken;
    // Writes the form to the path (a temporary file beside it, then a rename); the save
    // path follows. False with the error stack left for the caller.
    bool save_to(const std::string &path);
    // The form as a document of its own in UTF-16LE (a byte order mark, the declaration
    // naming UTF-16).
    bool current_form_utf16le(std::string *bytes);
    // Replaces (mode 1) or appends (mode 2) an XML instance of the data model.
    int32_t set_xml_instance(const std::string &name, const std::u16string &instance, uint16_t mode,
                             const std::string &reference);
    void write_backup();

    CloseState &close_state() { return close_; }
    // The count the page's change pass waits on while the document writes options itself.
    ComputeSuppression &compute_suppression() { return suppression_; }
    // The neighbours (the program's real ones once set, the empty ones of seams.h before);
    // the document keeps what it is given.
    RequestQueue &requests() { return *requests_; }
    PrintEngine &print_engine() { return *print_; }
    void set_requests(std::unique_ptr<RequestQueue> q) { requests_ = std::move(q); }
    // The form's request queue to the URL agent, once the program has made it (else null).
    RequestList *request_list() { return dynamic_cast<RequestList *>(requests_.get()); }
    void set_print_engine(std::unique_ptr<PrintEngine> p) { print_ = std::move(p); }

  private:
    int32_t adopt(VQSObject form, const std::string &path, int docFlags);
    void check_signatures();
    void read_settings();

    // One finding of the signature check: an error message and the bundle text that
    // names the failed call (0 none).
    struct SignatureFinding {
        int32_t message;
        uint32_t extra;
    };

    const ViewerSystem &sys_;
    VQSObject form_ = nullptr;
    uint32_t version_ = 0;
    int flags_ = 0;
    std::string readPath_, savePath_, defaultName_;
    ViewerSettings settings_;
    CloseState close_;
    ComputeSuppression suppression_;
    bool prefsRun_ = false;
    bool helpMode_ = false;
    uint64_t saves_ = 0;
    Failure failure_;
    std::vector<SignatureFinding> signatureFindings_;
    std::unique_ptr<RequestQueue> requests_ = std::make_unique<NoRequests>();
    std::unique_ptr<PrintEngine> print_ = std::make_unique<NoPrintEngine>();
};

// A temporary document (an error form, -t): its file is deleted once the viewer has opened
// it, or could not, however the read ends (finished, refused, closed, the run ended).
bool is_temporary_document(int docFlags);
// Deletes a temporary document's file (nothing when it is gone already).
void remove_temporary(const std::string &path);

// The API's reading flags of every interactive read.
inline constexpr uint32_t kInteractiveRead = 0x300000;
// The largest form file the viewer reads: far above any real form (the reader's own bound
// on a decoded form is the same), far below what exhausts memory.
inline constexpr uint64_t kMaxFormFileBytes = 256ull << 20;

} // namespace tb::viewer
