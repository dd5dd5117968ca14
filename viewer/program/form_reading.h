// Reading a form off the UI thread: the file is read on a thread of its own and the
// result is handed back on the UI thread, where the document takes it, so the window keeps
// drawing and answering while a large form reads. A reading that is cancelled, or whose
// owner goes first, never reaches the document; the form it read is destroyed. Until the
// result is taken the document waits (page/document_wait.h): nothing else opens in its place.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "form_document.h"
#include "page/document_wait.h"
#include "platform/ui/courier.h"

namespace tb::viewer {

class FormReading {
  public:
    // `message` is 0 when the document took the form, else the bundle message of the failure.
    using Done = std::function<void(int32_t message)>;

    // Made and used on the UI thread (its event loop delivers the results).
    explicit FormReading(FormDocument &doc);
    // Cancels and waits for the reading thread (a read cannot stop halfway).
    ~FormReading();
    FormReading(const FormReading &) = delete;
    FormReading &operator=(const FormReading &) = delete;

    // Starts reading `path` with the command line's flags; false while a reading runs.
    bool start(const std::string &path, int docFlags, Done done);
    // True from start until the result was handed over or dropped.
    bool busy() const { return busy_; }
    // True while the reading thread is still reading (its result not yet made), also when
    // the reading was cancelled.
    bool reading() const;
    // The result, when it comes, is dropped: the document stays as it is.
    void cancel();

  private:
    // What the reading thread hands over, under `lock`.
    struct Shared {
        std::mutex lock;
        bool ready = false;
        bool made = false; // the thread has made its result (and stays so)
        FormDocument::ReadResult result;
    };
    void finish(const std::shared_ptr<Shared> &shared);
    void join();

    FormDocument &doc_;
    ui::Courier courier_; // lives on the UI thread; the reading thread hands it the result
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    Done done_;
    bool busy_ = false;
    // A read under way is a wait of the document: the window's input and commands (another
    // Open among them) wait for the read to be taken.
    std::unique_ptr<DocumentWait> wait_;
};

} // namespace tb::viewer
