// The entry points and the adapter: each NPAPI call of the browser becomes a call on the
// plug-in's objects, and the browser-side objects those are given (manager, instance peer,
// stream information, input and output streams) carry their requests out with the
// browser's NPAPI functions.
#include "hosting/plugin/adapter.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

#include "hosting/plugin/interfaces.h"
#include "hosting/trace/hosttrace.h"

namespace tb::hosting {

Result result_of_np_error(NPError error) {
    switch (error) {
    case NPERR_NO_ERROR: return kOk;
    case NPERR_GENERIC_ERROR:
    case NPERR_INVALID_INSTANCE_ERROR: return kFail;
    case NPERR_INVALID_FUNCTABLE_ERROR: return kInvalidFunctionTable;
    case NPERR_MODULE_LOAD_FAILED_ERROR: return kModuleNotFound;
    case NPERR_OUT_OF_MEMORY_ERROR: return kOutOfMemory;
    case NPERR_INVALID_PLUGIN_ERROR:
    case NPERR_INCOMPATIBLE_VERSION_ERROR: return kNoInterface;
    case NPERR_INVALID_PLUGIN_DIR_ERROR:
    case NPERR_INVALID_PARAM:
    case NPERR_INVALID_URL:
    case NPERR_FILE_NOT_FOUND: return kInvalidArg;
    case NPERR_NO_DATA:
    case NPERR_STREAM_NOT_SEEKABLE:
    default: return kFail;
    }
}

namespace {

constexpr Result kAbort = static_cast<Result>(0x80004004);

// Process-wide state; NPAPI calls come on the browser's thread.
NPNetscapeFuncs *g_browser = nullptr;
NPPluginFuncs *g_plugin_funcs = nullptr;
PluginManager *g_manager = nullptr;
Plugin *g_plugin = nullptr;

int browser_minor() { return g_browser ? (g_browser->version & 0xFF) : 0; }

// Whether the browser's table is long enough to hold the member at `offset`.
bool browser_has(size_t offset, const void *member) {
    return g_browser && member && (g_browser->size == 0 || g_browser->size >= offset + sizeof(void *));
}
#define BROWSER_HAS(member) browser_has(offsetof(NPNetscapeFuncs, member), reinterpret_cast<const void *>(g_browser ? g_browser->member : nullptr))

std::string copy_of(const char *text) { return text ? std::string(text) : std::string(); }

// Reason of a stream's end as the listener sees it.
Result status_of_reason(NPReason reason) {
    switch (reason) {
    case NPRES_DONE: return kOk;
    case NPRES_USER_BREAK: return kAbort;
    default: return kFail;
    }
}

class AdapterStreamInfo final : public StreamInfo {
  public:
    AdapterStreamInfo(NPStream *stream, const char *type, bool seekable, const char *url = nullptr)
        : stream_(stream), url_(copy_of(url ? url : stream ? stream->url : nullptr)), type_(copy_of(type)),
          seekable_(seekable) {}
    // The browser's stream has ended: what it said stays, its record is gone.
    void forget_stream() {
        if (stream_) {
            end_ = stream_->end;
            modified_ = stream_->lastmodified;
        }
        stream_ = nullptr;
    }
    Result content_type(const char **type) override {
        if (!type) return kPointer;
        *type = type_.c_str();
        return kOk;
    }
    Result is_seekable(bool *seekable) override {
        if (!seekable) return kPointer;
        *seekable = seekable_;
        return kOk;
    }
    Result length(uint32_t *length) override {
        if (!length) return kPointer;
        *length = stream_ ? stream_->end : end_;
        return kOk;
    }
    Result last_modified(uint32_t *when) override {
        if (!when) return kPointer;
        *when = stream_ ? stream_->lastmodified : modified_;
        return kOk;
    }
    Result url(const char **url) override {
        if (!url) return kPointer;
        *url = url_.c_str();
        return kOk;
    }
    Result request_read(NPByteRange *ranges) override {
        if (!stream_ || !BROWSER_HAS(requestread)) return kFail;
        return result_of_np_error(g_browser->requestread(stream_, ranges));
    }

  private:
    NPStream *stream_;
    std::string url_, type_;
    bool seekable_;
    uint32_t end_ = 0, modified_ = 0;
};

// One browser stream's data on its way to a listener. It keeps the current chunk only: a
// new chunk replaces (and frees) the one before.
class AdapterInputStream final : public InputStream {
  public:
    AdapterInputStream(PluginStreamListener *listener, NPP npp, NPStream *stream)
        : listener_(listener), npp_(npp), stream_(stream) {
        HostDebugStringf("CPlugInputStream::CPluginInputStream");
        if (listener_) {
            listener_->add_ref();
            uint16_t type = NP_NORMAL;
            if (!failed(listener_->stream_type(&type))) type_ = type;
        }
    }
    ~AdapterInputStream() override {
        HostDebugStringf("CPlugInputStream::~CPluginInputStream");
        if (info_) info_->release();
        if (listener_) listener_->release();
    }
    PluginStreamListener *listener() const { return listener_; }
    AdapterStreamInfo *info() const { return info_; }
    uint16_t type() const { return type_; }
    void set_info(AdapterStreamInfo *info) { info_ = info; }
    void set_stream(NPStream *stream) { stream_ = stream; }
    void take_chunk(const void *buffer, uint32_t length) {
        const char *bytes = static_cast<const char *>(buffer);
        chunk_.assign(bytes, bytes + length);
        position_ = 0;
    }

    Result close() override {
        HostDebugStringf("CPlugInputStream::Close");
        if (!stream_ || !BROWSER_HAS(destroystream)) return kFail;
        return result_of_np_error(g_browser->destroystream(npp_, stream_, NPRES_USER_BREAK));
    }
    Result available(uint32_t *count) override {
        HostDebugStringf("CPlugInputStream::Available");
        if (!count) return kPointer;
        *count = stream_ ? stream_->end : 0;
        return kOk;
    }
    Result read(char *buffer, uint32_t count, uint32_t *done) override {
        HostDebugStringf("CPlugInputStream::Read");
        if (!buffer || !done) return kPointer;
        const size_t left = chunk_.size() - position_;
        const uint32_t n = count < left ? count : static_cast<uint32_t>(left);
        if (n) std::memcpy(buffer, chunk_.data() + position_, n);
        position_ += n;
        *done = n;
        return kOk;
    }

  private:
    PluginStreamListener *listener_;
    NPP npp_;
    NPStream *stream_;
    uint16_t type_ = NP_NORMAL;
    AdapterStreamInfo *info_ = nullptr;
    std::vector<char> chunk_;
    size_t position_ = 0;
};

class AdapterOutputStream final : public OutputStream {
  public:
    AdapterOutputStream(NPP npp, NPStream *stream) : npp_(npp), stream_(stream) {}
    ~AdapterOutputStream() override {
        if (stream_ && BROWSER_HAS(destroystream)) g_browser->destroystream(npp_, stream_, NPRES_DONE);
    }
    Result write(const char *buffer, uint32_t count, uint32_t *done) override {
        if (!buffer || !done) return kPointer;
        if (!BROWSER_HAS(write)) return kFail;
        const int32_t n = g_browser->write(npp_, stream_, static_cast<int32_t>(count), const_cast<char *>(buffer));
        if (n < 0) return kFail;
        *done = static_cast<uint32_t>(n);
        return kOk;
    }
    Result flush() override { return kOk; }
    Result close() override { return kOk; }

  private:
    NPP npp_;
    NPStream *stream_;
};

class AdapterPeer final : public InstancePeer {
  public:
    AdapterPeer(PluginInstance *instance, NPP npp, const char *type, uint16_t mode, int16_t argc, char **names,
                char **values)
        : instance_(instance), npp_(npp), type_(copy_of(type)), mode_(mode) {
        instance_->add_ref();
        for (int16_t i = 0; i < argc && names && values; ++i) {
            names_.push_back(copy_of(names[i]));
            values_.push_back(copy_of(values[i]));
        }
        for (size_t i = 0; i < names_.size(); ++i) {
            name_ptrs_.push_back(names_[i].c_str());
            value_ptrs_.push_back(values_[i].c_str());
        }
    }
    ~AdapterPeer() override { instance_->release(); }

    PluginInstance *instance() const { return instance_; }
    NPP npp() const { return npp_; }
    void keep_window(const NPWindow *window) {
        if (window) window_ = *window;
    }

    Result mime_type(const char **type) override {
        if (!type) return kPointer;
        *type = type_.c_str();
        return kOk;
    }
    Result mode(int *mode) override {
        if (!mode) return kPointer;
        *mode = mode_;
        return kOk;
    }
    Result new_stream(const char *type, const char *target, OutputStream **out) override {
        if (!out) return kPointer;
        *out = nullptr;
        if (!BROWSER_HAS(newstream)) return kFail;
        NPStream *stream = nullptr;
        const Result r = result_of_np_error(g_browser->newstream(npp_, const_cast<char *>(type), target, &stream));
        if (failed(r)) return r;
        *out = new (std::nothrow) AdapterOutputStream(npp_, stream);
        return *out ? kOk : kOutOfMemory;
    }
    Result show_status(const char *text) override {
        if (!BROWSER_HAS(status)) return kFail;
        g_browser->status(npp_, text ? text : "");
        return kOk;
    }
    Result attributes(uint16_t *count, const char *const **names, const char *const **values) override {
        if (!count || !names || !values) return kPointer;
        *count = static_cast<uint16_t>(names_.size());
        *names = name_ptrs_.data();
        *values = value_ptrs_.data();
        return kOk;
    }
    Result attribute(const char *name, const char **value) override {
        if (!name || !value) return kPointer;
        for (size_t i = 0; i < names_.size(); ++i) {
            if (strcasecmp(names_[i].c_str(), name) == 0) {
                *value = values_[i].c_str();
                return kOk;
            }
        }
        *value = nullptr;
        return kFail;
    }
    bool call_on_browser_thread(void (*work)(void *), void *data) override {
        if (browser_minor() < NPVERS_HAS_PLUGIN_THREAD_ASYNC_CALL || !BROWSER_HAS(pluginthreadasynccall)) return false;
        if (work) g_browser->pluginthreadasynccall(npp_, work, data);
        return true;
    }

  private:
    PluginInstance *instance_;
    NPP npp_;
    std::string type_;
    uint16_t mode_;
    NPWindow window_{};
    std::vector<std::string> names_, values_;
    std::vector<const char *> name_ptrs_, value_ptrs_;
};

AdapterPeer *peer_of(NPP npp) { return npp ? static_cast<AdapterPeer *>(npp->pdata) : nullptr; }

// The NPP of an instance, through its peer.
NPP npp_of(PluginInstance *instance) {
    if (!instance) return nullptr;
    InstancePeer *peer = nullptr;
    if (failed(instance->peer(&peer)) || !peer) return nullptr;
    NPP npp = static_cast<AdapterPeer *>(peer)->npp();
    peer->release();
    return npp;
}

// The input stream that stands for a URL request with a listener until the browser's
// NPP_URLNotify ends it; its information names the requested URL.
AdapterInputStream *notify_stream(PluginStreamListener *listener, NPP npp, const char *url) {
    auto *input = new (std::nothrow) AdapterInputStream(listener, npp, nullptr);
    if (!input) return nullptr;
    auto *info = new (std::nothrow) AdapterStreamInfo(nullptr, nullptr, false, url);
    if (!info) {
        input->release();
        return nullptr;
    }
    input->set_info(info);
    return input;
}

bool has_extra(const PluginManager::Extra &extra) {
    return extra.alt_host || extra.referrer || extra.force_js || extra.header_count;
}

class AdapterManager final : public PluginManager {
  public:
    Result get_url(PluginInstance *instance, const char *url, const char *target, PluginStreamListener *listener,
                   const Extra &extra) override {
        if (has_extra(extra)) return kInvalidParam;
        NPP npp = npp_of(instance);
        if (!npp || !url) return kInvalidArg;
        if (listener) {
            if (browser_minor() < NPVERS_HAS_NOTIFICATION || !BROWSER_HAS(geturlnotify)) return kIncompatibleVersion;
            AdapterInputStream *notify = notify_stream(listener, npp, url);
            if (!notify) return kOutOfMemory;
            const NPError e = g_browser->geturlnotify(npp, url, target, notify);
            if (e != NPERR_NO_ERROR) notify->release();
            return result_of_np_error(e);
        }
        if (!BROWSER_HAS(geturl)) return kFail;
        return result_of_np_error(g_browser->geturl(npp, url, target));
    }
    Result post_url(PluginInstance *instance, const char *url, uint32_t length, const char *data, bool is_file,
                    const char *target, PluginStreamListener *listener, const Extra &extra) override {
        if (has_extra(extra)) return kInvalidParam;
        NPP npp = npp_of(instance);
        if (!npp || !url) return kInvalidArg;
        if (listener) {
            if (browser_minor() < NPVERS_HAS_NOTIFICATION || !BROWSER_HAS(posturlnotify)) return kIncompatibleVersion;
            AdapterInputStream *notify = notify_stream(listener, npp, url);
            if (!notify) return kOutOfMemory;
            const NPError e = g_browser->posturlnotify(npp, url, target, length, data, is_file, notify);
            if (e != NPERR_NO_ERROR) notify->release();
            return result_of_np_error(e);
        }
        if (!BROWSER_HAS(posturl)) return kFail;
        return result_of_np_error(g_browser->posturl(npp, url, target, length, data, is_file));
    }
    Result user_agent(const char **agent) override {
        if (!agent) return kPointer;
        *agent = BROWSER_HAS(uagent) ? g_browser->uagent(nullptr) : nullptr;
        return *agent ? kOk : kFail;
    }
    Result reload_plugins(bool reload_pages) override {
        if (!BROWSER_HAS(reloadplugins)) return kFail;
        g_browser->reloadplugins(reload_pages);
        return kOk;
    }
    Result register_plugin() override { return kOk; }
    Result unregister_plugin() override { return kOk; }
    Result get_service(const char *class_id, PluginManager **out) override {
        if (!out) return kPointer;
        *out = nullptr;
        if (!class_id || (strcasecmp(class_id, kPluginManagerClass) != 0 && strcasecmp(class_id, kPluginManagerClass2) != 0))
            return kServiceNotFound;
        add_ref();
        *out = this;
        return kOk;
    }
    void *alloc(uint32_t size) override { return BROWSER_HAS(memalloc) ? g_browser->memalloc(size) : nullptr; }
    void *realloc(void *block, uint32_t old_size, uint32_t size) override {
        void *fresh = alloc(size);
        if (!fresh) return nullptr;
        if (block) {
            std::memcpy(fresh, block, old_size < size ? old_size : size);
            free(block);
        }
        return fresh;
    }
    void free(void *block) override {
        if (block && BROWSER_HAS(memfree)) g_browser->memfree(block);
    }
};

// ---- the plug-in's NPAPI functions ----

NPError np_error_of(Result r) {
    if (!failed(r)) return NPERR_NO_ERROR;
    return r == kOutOfMemory ? NPERR_OUT_OF_MEMORY_ERROR : NPERR_GENERIC_ERROR;
}

NPError NPP_Initialize() {
    HostDebugStringf("badapter.cpp NPP_Initialize");
    if (!g_manager) {
        g_manager = new (std::nothrow) AdapterManager();
        if (!g_manager) return NPERR_OUT_OF_MEMORY_ERROR;
    }
    if (!g_plugin) {
        Plugin *plugin = nullptr;
        Result r = NSGetFactory(g_manager, kPluginClass, nullptr, nullptr, &plugin);
        if (failed(r) || !plugin) return failed(r) ? np_error_of(r) : NPERR_GENERIC_ERROR;
        r = plugin->initialize();
        if (failed(r)) {
            plugin->release();
            return np_error_of(r);
        }
        g_plugin = plugin;
    }
    return NPERR_NO_ERROR;
}

void NPP_Shutdown() {
    HostDebugStringf("badapter.cpp NPP_Shutdown");
    if (g_plugin) {
        g_plugin->shutdown();
        g_plugin->release();
        g_plugin = nullptr;
    }
    if (g_manager) {
        g_manager->release();
        g_manager = nullptr;
    }
}

NPError NPP_New(NPMIMEType type, NPP npp, uint16_t mode, int16_t argc, char **names, char **values, NPSavedData *) {
    HostDebugStringf("badapter.cpp NPP_New");
    if (!npp) return NPERR_INVALID_INSTANCE_ERROR;
    if (!g_plugin) return NPERR_INVALID_PLUGIN_ERROR;
    PluginInstance *instance = nullptr;
    if (failed(g_plugin->create_plugin_instance(type, &instance)) || !instance) return NPERR_OUT_OF_MEMORY_ERROR;
    auto *peer = new (std::nothrow) AdapterPeer(instance, npp, type, mode, argc, names, values);
    instance->release(); // the peer holds it now
    if (!peer) return NPERR_OUT_OF_MEMORY_ERROR;
    Result r = peer->instance()->initialize(peer);
    if (!failed(r)) r = peer->instance()->start();
    if (failed(r)) {
        peer->instance()->destroy();
        peer->release();
        return np_error_of(r);
    }
    npp->pdata = peer;
    return NPERR_NO_ERROR;
}

NPError NPP_Destroy(NPP npp, NPSavedData **) {
    HostDebugStringf("badapter.cpp NPP_Destroy");
    if (!npp) return NPERR_INVALID_INSTANCE_ERROR;
    if (AdapterPeer *peer = peer_of(npp)) {
        peer->instance()->stop();
        peer->instance()->destroy();
        peer->release();
    }
    npp->pdata = nullptr;
    return NPERR_NO_ERROR;
}

NPError NPP_SetWindow(NPP npp, NPWindow *window) {
    HostDebugStringf("badapter.cpp NPP_SetWindow");
    if (!npp) return NPERR_INVALID_INSTANCE_ERROR;
    AdapterPeer *peer = peer_of(npp);
    if (!peer) return NPERR_INVALID_PLUGIN_ERROR;
    peer->keep_window(window);
    return np_error_of(peer->instance()->set_window(window));
}

NPError NPP_NewStream(NPP npp, NPMIMEType type, NPStream *stream, NPBool seekable, uint16_t *stype) {
    HostDebugStringf("badapter.cpp NPP_NewStream");
    if (!npp) return NPERR_INVALID_INSTANCE_ERROR;
    AdapterPeer *peer = peer_of(npp);
    if (!peer) return NPERR_INVALID_PLUGIN_ERROR;
    if (!stream || !stype) return NPERR_INVALID_PARAM;
    PluginStreamListener *listener = nullptr;
    const Result r = peer->instance()->new_stream(&listener);
    if (failed(r) || !listener) {
        HostDebugStringf("The instance was unable to create a new stream listener %08lx", static_cast<unsigned long>(static_cast<uint32_t>(r)));
        return failed(r) ? np_error_of(r) : NPERR_GENERIC_ERROR;
    }
    auto *input = new (std::nothrow) AdapterInputStream(listener, npp, stream);
    listener->release(); // the input stream holds it now
    if (!input) return NPERR_OUT_OF_MEMORY_ERROR;
    auto *info = new (std::nothrow) AdapterStreamInfo(stream, type, seekable != 0);
    if (!info) {
        HostDebugStringf("The input stream was unable to create a new plugin stream info");
        input->release();
        return NPERR_INVALID_PLUGIN_ERROR;
    }
    input->set_info(info);
    const Result started = input->listener()->on_start_binding(info);
    if (failed(started)) {
        HostDebugStringf("The plugin stream listener failed during the call to OnStartBinding %08lx",
                         static_cast<unsigned long>(static_cast<uint32_t>(started)));
        input->release();
        return NPERR_INVALID_PLUGIN_ERROR;
    }
    stream->pdata = input;
    *stype = input->type();
    return NPERR_NO_ERROR;
}

int32_t NPP_WriteReady(NPP npp, NPStream *stream) {
    HostDebugStringf("badapter.cpp NPP_WriteReady");
    return npp && stream && stream->pdata ? 0x7FFFFFFF : -1;
}

int32_t NPP_Write(NPP npp, NPStream *stream, int32_t, int32_t length, void *buffer) {
    HostDebugStringf("badapter.cpp NPP_Write");
    if (!npp || !stream || !stream->pdata || length < 0 || (length > 0 && !buffer)) return -1;
    auto *input = static_cast<AdapterInputStream *>(stream->pdata);
    input->take_chunk(buffer, static_cast<uint32_t>(length));
    const Result r = input->listener()->on_data_available(input->info(), input, static_cast<uint32_t>(length));
    return failed(r) ? -1 : length;
}

NPError NPP_DestroyStream(NPP npp, NPStream *stream, NPReason reason) {
    HostDebugStringf("badapter.cpp NPP_DestroyStream");
    if (!npp) return NPERR_INVALID_INSTANCE_ERROR;
    if (!stream || !stream->pdata) return NPERR_GENERIC_ERROR;
    auto *input = static_cast<AdapterInputStream *>(stream->pdata);
    input->listener()->on_stop_binding(input->info(), status_of_reason(reason));
    input->info()->forget_stream();
    input->set_stream(nullptr);
    stream->pdata = nullptr;
    input->release();
    return NPERR_NO_ERROR;
}

void NPP_StreamAsFile(NPP npp, NPStream *stream, const char *path) {
    HostDebugStringf("badapter.cpp NPP_StreamAsFile");
    if (!npp || !stream || !stream->pdata) return;
    auto *input = static_cast<AdapterInputStream *>(stream->pdata);
    input->listener()->on_file_available(input->info(), path);
}

void NPP_Print(NPP npp, NPPrint *record) {
    HostDebugStringf("badapter.cpp NPP_Print");
    AdapterPeer *peer = peer_of(npp);
    if (peer && record) peer->instance()->print(record);
}

void NPP_URLNotify(NPP npp, const char *, NPReason reason, void *notify_data) {
    HostDebugStringf("badapter.cpp NPP_URLNotify");
    if (!npp || !notify_data) return;
    auto *input = static_cast<AdapterInputStream *>(notify_data);
    input->listener()->on_stop_binding(input->info(), status_of_reason(reason));
    input->release();
}

} // namespace
} // namespace tb::hosting

using namespace tb::hosting;

extern "C" {

NPError NP_GetEntryPoints(NPPluginFuncs *funcs) {
    HostDebugStringf("badapter.cpp NP_GetEntryPoints");
    if (!funcs) return NPERR_INVALID_FUNCTABLE_ERROR;
    funcs->version = 12;
    funcs->newp = NPP_New;
    funcs->destroy = NPP_Destroy;
    funcs->setwindow = NPP_SetWindow;
    funcs->newstream = NPP_NewStream;
    funcs->destroystream = NPP_DestroyStream;
    funcs->asfile = NPP_StreamAsFile;
    funcs->writeready = NPP_WriteReady;
    funcs->write = NPP_Write;
    funcs->print = NPP_Print;
    funcs->event = nullptr;
    g_plugin_funcs = funcs;
    return NPERR_NO_ERROR;
}

NPError NP_Initialize(NPNetscapeFuncs *browser, NPPluginFuncs *funcs) {
    HostDebugStringf("badapter.cpp NP_Initialize");
    if (!browser) return NPERR_INVALID_FUNCTABLE_ERROR;
    if (funcs) {
        const NPError e = NP_GetEntryPoints(funcs);
        if (e != NPERR_NO_ERROR) return e;
    }
    // A browser of another major version is not kept: its table may not be what this
    // plug-in reads.
    if ((browser->version >> 8) >= 1) return NPERR_INCOMPATIBLE_VERSION_ERROR;
    g_browser = browser;
    if ((browser->version & 0xFF) > 8 && g_plugin_funcs) {
        g_plugin_funcs->urlnotify = NPP_URLNotify;
        g_plugin_funcs->javaClass = nullptr;
    }
    return NPP_Initialize();
}

NPError NP_Shutdown(void) {
    HostDebugStringf("badapter.cpp NP_Shutdown");
    NPP_Shutdown();
    g_browser = nullptr;
    g_plugin_funcs = nullptr;
    return NPERR_NO_ERROR;
}

} // extern "C"
