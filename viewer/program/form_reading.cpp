// Reading a form off the UI thread.
#include "form_reading.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "tamberly/debuglog.h"
#include "tamberly/legacy_errors.h"

namespace tb::viewer {

FormReading::FormReading(FormDocument &doc) : doc_(doc) {}

FormReading::~FormReading() {
    cancel();
    join();
    // A result posted but not yet delivered is the reading's to destroy: the handed call
    // dies with the courier.
    if (shared_) {
        std::lock_guard<std::mutex> g(shared_->lock);
        FormDocument::discard_read(shared_->result);
    }
}

void FormReading::join() {
    if (thread_.joinable()) thread_.join();
}

bool FormReading::start(const std::string &path, int docFlags, Done done) {
    if (busy_) return false;
    join(); // the thread of the reading before has ended (it posted its result)
    if (shared_) { // a cancelled reading's result that was not delivered yet
        std::lock_guard<std::mutex> g(shared_->lock);
        FormDocument::discard_read(shared_->result);
    }
    busy_ = true;
    wait_ = std::make_unique<DocumentWait>(WaitKind::Reading);
    done_ = std::move(done);
    auto shared = std::make_shared<Shared>();
    shared_ = shared;
    thread_ = std::thread([this, shared, path, docFlags] {
        FormDocument::ReadResult r = FormDocument::read_form_file(path, docFlags);
        // The reading thread's own errors stay with it; the UI thread reports the message.
        ZEClearError(0);
        {
            std::lock_guard<std::mutex> g(shared->lock);
            shared->result = std::move(r);
            shared->ready = true;
            shared->made = true;
        }
        courier_.post([this, shared] { finish(shared); });
    });
    return true;
}

bool FormReading::reading() const {
    if (!shared_) return false;
    std::lock_guard<std::mutex> g(shared_->lock);
    return !shared_->made;
}

void FormReading::cancel() {
    if (!busy_) return;
    busy_ = false;
    done_ = nullptr;
    wait_.reset();
}

void FormReading::finish(const std::shared_ptr<Shared> &shared) {
    FormDocument::ReadResult r;
    {
        std::lock_guard<std::mutex> g(shared->lock);
        if (!shared->ready) return;
        r = std::move(shared->result);
        shared->result = FormDocument::ReadResult{};
        shared->ready = false;
    }
    if (shared != shared_ || !busy_) { // cancelled: the document never sees the form
        FormDocument::discard_read(r);
        return;
    }
    join();
    busy_ = false;
    // The wait lasts until the window has followed the document (title, page): what the
    // person did meanwhile then reaches the form that was read.
    std::unique_ptr<DocumentWait> wait = std::move(wait_);
    const int32_t message = doc_.adopt_read(std::move(r));
    ActualOnDebugStringf("CFormViewer::ReadingThreadProc taken, message %d", static_cast<int>(message));
    Done done = std::move(done_);
    done_ = nullptr;
    if (done) done(message);
}

} // namespace tb::viewer
