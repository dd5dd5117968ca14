// The entry points and the adapter, driven as a browser would, with a recording plug-in
// object in place of the real one (this program's NSGetFactory).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hosting/plugin/adapter.h"
#include "hosting/plugin/interfaces.h"

using namespace tb::hosting;

namespace {

std::vector<std::string> g_calls; // what the plug-in objects and the browser functions saw
// These pointers are borrowed: the fakes store them without adding a reference, so they may be
// used only while the adapter still holds the objects. SetUp clears them, so a non-null value
// shows that the current test got that far.
PluginManager *g_seen_manager = nullptr;
InstancePeer *g_seen_peer = nullptr;
PluginInstance *g_seen_instance = nullptr;
std::string g_received;

// Starts, files and stops go to g_calls, while data goes to g_received, so an expected call list
// stays the same however the bytes are cut into chunks.
class FakeListener final : public PluginStreamListener {
  public:
    Result on_start_binding(StreamInfo *info) override {
        const char *url = nullptr;
        info->url(&url);
        g_calls.push_back(std::string("start ") + url);
        return kOk;
    }
    Result on_data_available(StreamInfo *, InputStream *input, uint32_t length) override {
        // The buffer holds exactly `length` bytes although the read below asks for 10 more, so the
        // input must stop at the end of its chunk. For "abcdef" the request is 16 and `done` must
        // come back as 6; the resize then drops what was not filled.
        std::string piece(length, '\0');
        uint32_t done = 0;
        input->read(piece.data(), length + 10, &done); // asks for more than there is
        piece.resize(done);
        g_received += piece;
        return kOk;
    }
    Result on_file_available(StreamInfo *, const char *path) override {
        g_calls.push_back(std::string("file ") + path);
        return kOk;
    }
    Result on_stop_binding(StreamInfo *, Result status) override {
        g_calls.push_back("stop " + std::to_string(status));
        return kOk;
    }
    // The adapter passes this value on to the browser as the stream type of newstream;
    // StreamChunksReachTheListener checks it there.
    Result stream_type(uint16_t *type) override {
        *type = NP_NORMAL;
        return kOk;
    }
};

// Holds a counted reference to its peer from initialize() until destroy(). The destructor gives it
// back when destroy() was not called.
class FakeInstance final : public PluginInstance {
  public:
    ~FakeInstance() override {
        if (peer_) peer_->release();
    }
    Result initialize(InstancePeer *peer) override {
        peer_ = peer;
        peer_->add_ref();
        g_seen_peer = peer;
        return kOk;
    }
    // The caller gets a reference of its own and must release it. Before initialize() and after
    // destroy() there is no peer, and the result is kFail.
    Result peer(InstancePeer **out) override {
        if (!peer_) return kFail;
        peer_->add_ref();
        *out = peer_;
        return kOk;
    }
    Result start() override { return kOk; }
    Result stop() override { return kOk; }
    Result destroy() override {
        g_calls.push_back("destroy");
        // The peer holds this instance: the cycle ends here.
        InstancePeer *p = peer_;
        // The member is cleared before the release because the release may drop the peer's last
        // reference and, with it, this instance. The destructor then finds null and does not
        // release a second time; for the same reason no member is touched afterwards.
        peer_ = nullptr;
        if (p) p->release();
        return kOk;
    }
    Result set_window(NPWindow *) override { return kOk; }
    Result new_stream(PluginStreamListener **out) override {
        *out = new FakeListener();
        return kOk;
    }
    Result print(NPPrint *) override { return kOk; }

  private:
    InstancePeer *peer_ = nullptr;
};

class FakePlugin final : public Plugin {
  public:
    // The reference from `new` goes to the caller; g_seen_instance is only a second, uncounted
    // pointer for the tests to pass to the manager.
    Result create_plugin_instance(const char *, PluginInstance **out) override {
        *out = new FakeInstance();
        g_seen_instance = *out;
        return kOk;
    }
    Result initialize() override { return kOk; }
    Result shutdown() override { return kOk; }
    Result mime_description(const char **text) override {
        *text = "";
        return kOk;
    }
};

// ---- the browser's functions ----
NPError b_geturl(NPP, const char *url, const char *target) {
    // A null target is logged as "-", since appending a null pointer to a string is undefined.
    g_calls.push_back(std::string("GetURL ") + url + " " + (target ? target : "-"));
    return NPERR_NO_ERROR;
}
NPError b_posturl(NPP, const char *url, const char *, uint32_t len, const char *buf, NPBool file) {
    // The body is taken by its length, not up to a NUL, so a NUL counted in `len` shows up in the
    // log. The file flag is printed as a number, 1 for true.
    g_calls.push_back(std::string("PostURL ") + url + " " + std::string(buf, len) + " " + std::to_string(file));
    return NPERR_NO_ERROR;
}
// The pointer the adapter attaches to a GetURLNotify request. A browser returns it unchanged when
// the request ends, and the version test does the same through urlnotify.
void *g_notify_data = nullptr;
NPError b_geturlnotify(NPP, const char *url, const char *, void *data) {
    g_notify_data = data;
    g_calls.push_back(std::string("GetURLNotify ") + url);
    return NPERR_NO_ERROR;
}
void b_status(NPP, const char *text) { g_calls.push_back(std::string("Status ") + text); }

} // namespace

// This stands outside the unnamed namespace because a function in there would have internal
// linkage and the adapter could not link to it.
extern "C" Result NSGetFactory(PluginManager *manager, const char *, const char *, const char *, Plugin **out) {
    if (!out) return kPointer;
    g_seen_manager = manager;
    *out = new FakePlugin();
    return kOk;
}

namespace {

// Plays the browser: browser_ is the table handed to the plug-in, funcs_ the one NP_Initialize
// fills in, and npp_ the single instance. Calls into the plug-in's instance and streams go through
// funcs_.
class Adapter : public ::testing::Test {
  protected:
    void SetUp() override {
        g_calls.clear();
        g_received.clear();
        g_seen_manager = nullptr;
        g_seen_peer = nullptr;
        g_seen_instance = nullptr;
        g_notify_data = nullptr;
        // Zeroing leaves null every browser function not assigned below. The version also stays 0
        // until start() or the test sets it.
        std::memset(&browser_, 0, sizeof browser_);
        std::memset(&funcs_, 0, sizeof funcs_);
        browser_.size = sizeof browser_;
        browser_.geturl = b_geturl;
        browser_.posturl = b_posturl;
        browser_.geturlnotify = b_geturlnotify;
        browser_.status = b_status;
    }
    // EntryPointsAndVersions has already shut down at the end of its last round, so NP_Shutdown
    // must bear being called twice in a row.
    void TearDown() override { NP_Shutdown(); }
    // Initialises a browser of `version` and makes one instance with the attributes given.
    void start(uint16_t version, std::vector<std::string> names = {}, std::vector<std::string> values = {}) {
        browser_.version = version;
        // A failed ASSERT returns from this helper only; the calling test carries on with its next
        // line.
        ASSERT_EQ(NP_Initialize(&browser_, &funcs_), NPERR_NO_ERROR);
        // The arrays point into the by-value parameters, which are gone when start() returns.
        // PeerAndManager reads the attributes and the type after that, so the adapter must have
        // made its own copies.
        std::vector<char *> n, v;
        for (auto &x : names) n.push_back(x.data());
        for (auto &x : values) v.push_back(x.data());
        char type[] = "application/vnd.xfdl";
        ASSERT_EQ(funcs_.newp(type, &npp_, NP_EMBED, static_cast<int16_t>(n.size()), n.data(), v.data(), nullptr),
                  NPERR_NO_ERROR);
        ASSERT_NE(g_seen_instance, nullptr);
        ASSERT_NE(g_seen_peer, nullptr);
    }

    NPNetscapeFuncs browser_;
    NPPluginFuncs funcs_;
    NPP_t npp_{};
};

// The high byte of a version is the major number and the low byte the minor: 0x0100 is 1.0 and
// refused, 0x0009 is 0.9 and accepted. Minor 9 is where URL notification starts, and a request
// with a listener depends on it.
TEST_F(Adapter, EntryPointsAndVersions) {
    struct Case {
        const char *what;
        bool browser_table;
        uint16_t version;
        NPError expected;
        bool url_notify;         // NPP_URLNotify offered
        Result listener_request; // a GetURL with a listener, when initialised
    };
    const Case cases[] = {
        {"no browser table", false, 0x000C, NPERR_INVALID_FUNCTABLE_ERROR, false, 0},
        {"major version 1", true, 0x0100, NPERR_INCOMPATIBLE_VERSION_ERROR, false, 0},
        {"minor 8", true, 0x0008, NPERR_NO_ERROR, false, kIncompatibleVersion},
        {"minor 9", true, 0x0009, NPERR_NO_ERROR, true, kOk},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, entries filled in by an earlier round could satisfy the checks of a later
        // one.
        std::memset(&funcs_, 0, sizeof funcs_);
        g_seen_instance = nullptr;
        browser_.version = c.version;
        ASSERT_EQ(NP_Initialize(c.browser_table ? &browser_ : nullptr, &funcs_), c.expected);
        if (c.expected == NPERR_NO_ERROR) {
            // The plug-in reports its own version here, the same 12 for a browser of minor 8 and
            // of minor 9.
            EXPECT_EQ(funcs_.version, 12);
            for (auto f : {(void *)funcs_.newp, (void *)funcs_.destroy, (void *)funcs_.setwindow,
                           (void *)funcs_.newstream, (void *)funcs_.destroystream, (void *)funcs_.asfile,
                           (void *)funcs_.writeready, (void *)funcs_.write, (void *)funcs_.print}) {
                EXPECT_NE(f, nullptr);
            }
            EXPECT_EQ(funcs_.event, nullptr);
            EXPECT_EQ(funcs_.urlnotify != nullptr, c.url_notify);
            ASSERT_NE(g_seen_manager, nullptr);
            char type[] = "application/vnd.xfdl";
            ASSERT_EQ(funcs_.newp(type, &npp_, NP_EMBED, 0, nullptr, nullptr, nullptr), NPERR_NO_ERROR);
            auto *listener = new FakeListener();
            EXPECT_EQ(g_seen_manager->get_url(g_seen_instance, "http://h/a", "_self", listener, {}),
                      c.listener_request);
            // Gives up the test's own reference. After an accepted request the adapter must hold
            // another, because urlnotify below still reaches the listener.
            listener->release();
            if (c.url_notify) {
                // The browser ends the request: the listener hears of it, the request's stream goes.
                ASSERT_NE(g_notify_data, nullptr);
                g_calls.clear();
                funcs_.urlnotify(&npp_, "http://h/a", NPRES_DONE, g_notify_data);
                // No stream was opened for the request, so the listener hears a stop without a
                // start, and NPRES_DONE arrives as status 0.
                EXPECT_EQ(g_calls, std::vector<std::string>{"stop 0"});
            }
            EXPECT_EQ(funcs_.destroy(&npp_, nullptr), NPERR_NO_ERROR);
            // The cleared pdata lets the next round create a new instance in the same npp_.
            EXPECT_EQ(npp_.pdata, nullptr);
        }
        // Runs after refused initialisations too, so shutting down must work when nothing was set
        // up.
        NP_Shutdown();
    }
    EXPECT_EQ(NP_GetEntryPoints(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
}

TEST_F(Adapter, NullInstancesAndStreamsWithoutData) {
    start(0x000C);
    // This stream never went through newstream, so its pdata is null. With a valid instance,
    // destroystream then gives a generic error, and writeready and write return -1.
    NPStream bare{};
    char type[] = "application/vnd.xfdl";
    uint16_t stype = 0;
    char byte = 'x';
    EXPECT_EQ(funcs_.newp(type, nullptr, NP_EMBED, 0, nullptr, nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
    EXPECT_EQ(funcs_.destroy(nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
    EXPECT_EQ(funcs_.setwindow(nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
    EXPECT_EQ(funcs_.newstream(nullptr, type, &bare, 0, &stype), NPERR_INVALID_INSTANCE_ERROR);
    EXPECT_EQ(funcs_.destroystream(nullptr, &bare, NPRES_DONE), NPERR_INVALID_INSTANCE_ERROR);
    EXPECT_EQ(funcs_.destroystream(&npp_, &bare, NPRES_DONE), NPERR_GENERIC_ERROR);
    EXPECT_EQ(funcs_.writeready(&npp_, &bare), -1);
    EXPECT_EQ(funcs_.write(&npp_, &bare, 0, 1, &byte), -1);
    EXPECT_EQ(funcs_.write(nullptr, &bare, 0, 1, &byte), -1);
    // An instance whose newp never ran has null pdata. That is reported as an invalid plug-in,
    // while a null NPP is reported as an invalid instance.
    NPP_t no_peer{};
    EXPECT_EQ(funcs_.setwindow(&no_peer, nullptr), NPERR_INVALID_PLUGIN_ERROR);
    EXPECT_EQ(funcs_.newstream(&no_peer, type, &bare, 0, &stype), NPERR_INVALID_PLUGIN_ERROR);
    // The real instance must still close normally after all the refused calls.
    EXPECT_EQ(funcs_.destroy(&npp_, nullptr), NPERR_NO_ERROR);
}

TEST_F(Adapter, StreamChunksReachTheListener) {
    start(0x000C);
    NPStream stream{};
    stream.url = "http://forms.example/a.xfdl";
    // The full length, matching the two chunks below: 6 bytes at offset 0, then 3 at offset 6.
    stream.end = 9;
    char type[] = "application/vnd.xfdl";
    uint16_t stype = 0;
    ASSERT_EQ(funcs_.newstream(&npp_, type, &stream, 0, &stype), NPERR_NO_ERROR);
    EXPECT_EQ(stype, NP_NORMAL);
    // The largest 32-bit signed value: the adapter sets no limit on the size of a chunk.
    EXPECT_EQ(funcs_.writeready(&npp_, &stream), 0x7FFFFFFF);
    // Each chunk replaces the one before: the reader sees the new one only.
    char first[] = "abcdef", second[] = "ghi";
    EXPECT_EQ(funcs_.write(&npp_, &stream, 0, 6, first), 6);
    EXPECT_EQ(funcs_.write(&npp_, &stream, 6, 3, second), 3);
    EXPECT_EQ(g_received, "abcdefghi");
    EXPECT_EQ(funcs_.destroystream(&npp_, &stream, NPRES_NETWORK_ERR), NPERR_NO_ERROR);
    EXPECT_EQ(stream.pdata, nullptr);
    // A network error reaches the listener as kFail, even though all 9 bytes had arrived. No
    // "file" entry appears, since asfile was not called.
    const std::vector<std::string> expected = {"start http://forms.example/a.xfdl",
                                               "stop " + std::to_string(kFail)};
    EXPECT_EQ(g_calls, expected);
    EXPECT_EQ(funcs_.destroy(&npp_, nullptr), NPERR_NO_ERROR);
}

TEST_F(Adapter, PeerAndManager) {
    start(0x000C, {"src", "Width"}, {"form.xfdl", "600"});
    const char *value = nullptr;
    // Lookup by name ignores case: "SRC" finds "src". The full list read below keeps the page's
    // spelling, "Width".
    EXPECT_EQ(g_seen_peer->attribute("SRC", &value), kOk);
    EXPECT_STREQ(value, "form.xfdl");
    EXPECT_EQ(g_seen_peer->attribute("width", &value), kOk);
    EXPECT_STREQ(value, "600");
    EXPECT_EQ(g_seen_peer->attribute("height", &value), kFail);
    uint16_t count = 0;
    const char *const *names = nullptr;
    const char *const *values = nullptr;
    ASSERT_EQ(g_seen_peer->attributes(&count, &names, &values), kOk);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(names[1], "Width");
    const char *type = nullptr;
    EXPECT_EQ(g_seen_peer->mime_type(&type), kOk);
    EXPECT_STREQ(type, "application/vnd.xfdl");
    EXPECT_EQ(g_seen_peer->show_status("Form Ready"), kOk);
    // No thread hand-over below interface version 0.19.
    EXPECT_FALSE(g_seen_peer->call_on_browser_thread([](void *) {}, nullptr));

    PluginManager *service = nullptr;
    EXPECT_EQ(g_seen_manager->get_service("{00000000-0000-0000-0000-000000000000}", &service), kServiceNotFound);
    ASSERT_EQ(g_seen_manager->get_service(kPluginManagerClass, &service), kOk);
    EXPECT_EQ(service, g_seen_manager);
    // get_service hands out the same manager with an added reference, which the caller must give
    // back.
    service->release();

    PluginManager::Extra referrer;
    referrer.referrer = "http://elsewhere/";
    PluginManager::Extra host;
    host.alt_host = "other";
    PluginManager::Extra scripts;
    scripts.force_js = true;
    // Each of the three sets one option that the adapter refuses, for get and post alike. The
    // refusal comes before any browser function is called: the expected list at the end has no
    // entry from this loop.
    for (const auto &extra : {referrer, host, scripts}) {
        EXPECT_EQ(g_seen_manager->get_url(g_seen_instance, "http://h/a", "_self", nullptr, extra), kInvalidParam);
        EXPECT_EQ(g_seen_manager->post_url(g_seen_instance, "http://h/a", 1, "x", false, "_self", nullptr, extra),
                  kInvalidParam);
    }
    // Without a listener the request goes through plain GetURL, although this browser also offers
    // GetURLNotify.
    EXPECT_EQ(g_seen_manager->get_url(g_seen_instance, "http://h/a", "_blank", nullptr, {}), kOk);
    const char post[] = "/tmp/data";
    // sizeof counts the closing NUL, so 10 bytes are sent for the 9 characters of the path, and
    // the expected entry is built with the same length.
    EXPECT_EQ(g_seen_manager->post_url(g_seen_instance, "http://h/p", sizeof post, post, true, "_self", nullptr, {}),
              kOk);
    const std::vector<std::string> expected = {"Status Form Ready", "GetURL http://h/a _blank",
                                               std::string("PostURL http://h/p ") + std::string(post, sizeof post) + " 1"};
    EXPECT_EQ(g_calls, expected);
    EXPECT_EQ(funcs_.destroy(&npp_, nullptr), NPERR_NO_ERROR);
}

// Several browser errors share one result, so the mapping can't be reversed: 1, 2, 12 and 13 meet
// in one value, 6 and 8 in another, and 7, 9, 10 and 11 in a third.
TEST(AdapterErrors, NpErrorsBecomeResults) {
    const std::pair<NPError, Result> table[] = {
        {0, 0},
        {1, static_cast<Result>(0x80004005)},
        {2, static_cast<Result>(0x80004005)},
        {3, static_cast<Result>(0xC1F30001)},
        {4, static_cast<Result>(0x800401F8)},
        {5, static_cast<Result>(0x8007000E)},
        {6, static_cast<Result>(0x80004002)},
        {7, static_cast<Result>(0x80070057)},
        {8, static_cast<Result>(0x80004002)},
        {9, static_cast<Result>(0x80070057)},
        {10, static_cast<Result>(0x80070057)},
        {11, static_cast<Result>(0x80070057)},
        {12, static_cast<Result>(0x80004005)},
        {13, static_cast<Result>(0x80004005)},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // code tells which row failed.
    for (const auto &[error, result] : table) EXPECT_EQ(result_of_np_error(error), result) << error;
}

} // namespace
