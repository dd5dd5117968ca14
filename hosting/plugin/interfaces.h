// The plug-in's object interfaces: the plug-in object and its instances and stream
// listeners on one side, and the browser-side objects the entry-point adapter gives them
// (manager, instance peer, stream information, input and output streams) on the other.
// Results are 32-bit result codes (negative: failure); objects are reference counted and
// a pointer handed out carries one reference.
#pragma once

#include <atomic>
#include <cstdint>

#include "hosting/npapi/npapi.h"

namespace tb::hosting {

using Result = int32_t;

constexpr Result kOk = 0;
constexpr Result kNotImplemented = static_cast<Result>(0x80004001);
constexpr Result kNoInterface = static_cast<Result>(0x80004002);
constexpr Result kPointer = static_cast<Result>(0x80004003);
constexpr Result kFail = static_cast<Result>(0x80004005);
constexpr Result kUnexpected = static_cast<Result>(0x8000FFFF);
constexpr Result kOutOfMemory = static_cast<Result>(0x8007000E);
constexpr Result kInvalidArg = static_cast<Result>(0x80070057);
constexpr Result kModuleNotFound = static_cast<Result>(0x800401F8);
constexpr Result kInvalidFunctionTable = static_cast<Result>(0xC1F30001);
constexpr Result kServiceNotFound = static_cast<Result>(0x00460016);
// The browser stream's operating-system error: a download could not be written.
constexpr Result kStreamOsError = static_cast<Result>(0x80470003);
// A browser call that offers URL notification while the browser does not: the NPAPI error
// "incompatible version" as it is passed back.
constexpr Result kIncompatibleVersion = NPERR_INCOMPATIBLE_VERSION_ERROR;
// Extra arguments a manager call does not take: the NPAPI error "invalid parameter".
constexpr Result kInvalidParam = NPERR_INVALID_PARAM;

inline bool failed(Result r) { return r < 0; }

// The result code of an NPAPI error.
Result result_of_np_error(NPError error);

// Reference counting shared by every object here. The count is atomic: the display-site
// requests of the viewer arrive on another thread than the host's.
class RefCounted {
  public:
    void add_ref() { count_.fetch_add(1, std::memory_order_relaxed); }
    void release() {
        if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

  protected:
    RefCounted() = default;
    virtual ~RefCounted() = default;

  private:
    std::atomic<int> count_{1};
};

class PluginInstance;
class PluginStreamListener;

// What the browser says about one stream.
class StreamInfo : public RefCounted {
  public:
    virtual Result content_type(const char **type) = 0;
    virtual Result is_seekable(bool *seekable) = 0;
    virtual Result length(uint32_t *length) = 0;
    virtual Result last_modified(uint32_t *when) = 0;
    virtual Result url(const char **url) = 0;
    virtual Result request_read(NPByteRange *ranges) = 0;
};

// The data of one stream, as it arrives.
class InputStream : public RefCounted {
  public:
    virtual Result close() = 0;
    virtual Result available(uint32_t *count) = 0;
    virtual Result read(char *buffer, uint32_t count, uint32_t *done) = 0;
};

// A stream the plug-in sends to the browser.
class OutputStream : public RefCounted {
  public:
    virtual Result write(const char *buffer, uint32_t count, uint32_t *done) = 0;
    virtual Result flush() = 0;
    virtual Result close() = 0;
};

// The browser's side of one instance.
class InstancePeer : public RefCounted {
  public:
    virtual Result mime_type(const char **type) = 0;
    virtual Result mode(int *mode) = 0;
    virtual Result new_stream(const char *type, const char *target, OutputStream **out) = 0;
    virtual Result show_status(const char *text) = 0;
    // The element's attributes: names and values stay the peer's.
    virtual Result attributes(uint16_t *count, const char *const **names, const char *const **values) = 0;
    // The value of the first attribute whose name matches without regard to case.
    virtual Result attribute(const char *name, const char **value) = 0;
    // Runs `work` on the browser's thread, or answers false when the browser cannot. A null
    // `work` only asks whether it can.
    virtual bool call_on_browser_thread(void (*work)(void *), void *data) = 0;
};

// The browser's plug-in manager, as the plug-in's objects reach it.
class PluginManager : public RefCounted {
  public:
    struct Extra {
        const char *alt_host = nullptr;
        const char *referrer = nullptr;
        bool force_js = false;
        uint32_t header_count = 0;
    };
    virtual Result get_url(PluginInstance *instance, const char *url, const char *target,
                           PluginStreamListener *listener, const Extra &extra) = 0;
    virtual Result post_url(PluginInstance *instance, const char *url, uint32_t length, const char *data,
                            bool is_file, const char *target, PluginStreamListener *listener,
                            const Extra &extra) = 0;
    virtual Result user_agent(const char **agent) = 0;
    virtual Result reload_plugins(bool reload_pages) = 0;
    virtual Result register_plugin() = 0;
    virtual Result unregister_plugin() = 0;
    // Service lookup: the manager itself for either manager class, else kServiceNotFound.
    virtual Result get_service(const char *class_id, PluginManager **out) = 0;
    // The browser's memory.
    virtual void *alloc(uint32_t size) = 0;
    virtual void *realloc(void *block, uint32_t old_size, uint32_t size) = 0;
    virtual void free(void *block) = 0;
};

// Receives one stream.
class PluginStreamListener : public RefCounted {
  public:
    virtual Result on_start_binding(StreamInfo *info) = 0;
    virtual Result on_data_available(StreamInfo *info, InputStream *input, uint32_t length) = 0;
    virtual Result on_file_available(StreamInfo *info, const char *path) = 0;
    virtual Result on_stop_binding(StreamInfo *info, Result status) = 0;
    virtual Result stream_type(uint16_t *type) = 0;
};

// One embedded form.
class PluginInstance : public RefCounted {
  public:
    virtual Result initialize(InstancePeer *peer) = 0;
    virtual Result peer(InstancePeer **out) = 0;
    virtual Result start() = 0;
    virtual Result stop() = 0;
    virtual Result destroy() = 0;
    virtual Result set_window(NPWindow *window) = 0;
    virtual Result new_stream(PluginStreamListener **out) = 0;
    virtual Result print(NPPrint *record) = 0;
};

// The plug-in object: makes instances.
class Plugin : public RefCounted {
  public:
    virtual Result create_plugin_instance(const char *mime_type, PluginInstance **out) = 0;
    virtual Result initialize() = 0;
    virtual Result shutdown() = 0;
    virtual Result mime_description(const char **text) = 0;
};

// The class the adapter asks NSGetFactory for, and the manager classes of the service lookup.
inline constexpr const char *kPluginClass = "{FFC63200-CF09-11D2-A5A0-BC8F7AD21DFC}";
inline constexpr const char *kPluginManagerClass = "{CE768990-5A4E-11D2-8164-006008119D7A}";
inline constexpr const char *kPluginManagerClass2 = "{30A04E40-38E7-11D4-8CF5-0060B0FC14A3}";

} // namespace tb::hosting

// Makes the plug-in object; *out carries one reference. No out pointer: kPointer.
extern "C" tb::hosting::Result NSGetFactory(tb::hosting::PluginManager *service_manager, const char *class_id,
                                            const char *class_name, const char *contract_id,
                                            tb::hosting::Plugin **out);
