// plughost: a small host of NPAPI plug-ins that drives a plug-in as a browser did, for
// tests and for trying the plug-in by hand. It loads the plug-in, offers the browser's
// functions at a chosen interface version, opens a window when asked (X11 through xcb),
// makes one instance, hands it a file as one or more downloads, runs the queue of calls the
// plug-in hands to its thread, and writes each browser call the plug-in makes as a JSON
// line. --unknown-length hands the downloads over without saying their length.
//
//   plughost --plugin PATH --file FORM [--file FORM2] [--type MIME] [--url URL]
//            [--chunks N,N,...] [--reason done|network|user] [--file-only] [--unknown-length]
//            [--version MINOR] [--window] [--serve-calls N] [--serve-seconds S]
//            [--attr NAME=VALUE]... [--log PATH] [--control] [--settle-seconds S] [--busy-ms MS]
//
// After each download the host runs its queue, as a browser runs its loop, until the
// plug-in shows the load's outcome ("Form Ready" or an error) or S seconds (60 by default)
// have passed. The time the plug-in held the host's thread in NPP_SetWindow,
// NPP_DestroyStream and NPP_Destroy is logged with each ("ms"). --busy-ms keeps the host's
// thread busy for MS milliseconds, its queue not run, just before NPP_Destroy, as a browser
// closing a page is. The calls still queued when the instance is destroyed are dropped, as a
// browser drops them, and counted in host:DroppedCalls.
//
// With --control the host, once the downloads are handed over, logs host:Ready and takes
// commands from standard input, one a line, running its queue of calls meanwhile:
//   resize W H   its window takes that size and the instance is told by NPP_SetWindow
//   destroy      the instance is destroyed (so is it at the input's end)
#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include "hosting/npapi/npapi.h"

namespace {

struct Options {
    std::string plugin, type = "application/vnd.xfdl", url = "http://forms.example/form.xfdl", log;
    std::vector<std::string> files;
    std::vector<uint32_t> chunks{65536};
    NPReason reason = NPRES_DONE;
    bool file_only = false, window = false, control = false, unknown_length = false;
    uint16_t minor = NPVERS_HAS_PLUGIN_THREAD_ASYNC_CALL;
    int serve_calls = 0, serve_seconds = 0, settle_seconds = 60, busy_ms = 0;
    std::vector<std::string> names, values;
};

Options g_options;
FILE *g_log = nullptr;
std::mutex g_log_lock;
pthread_t g_host_thread;

std::string json_string(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// One JSON line: {"call":<name>, fields..., "host_thread":true|false}.
void log_call(const char *call, const std::vector<std::pair<std::string, std::string>> &fields) {
    std::string line = std::string("{\"call\":") + json_string(call);
    for (const auto &[name, value] : fields) {
        line += ',';
        line += json_string(name);
        line += ':';
        line += value;
    }
    line += std::string(",\"host_thread\":") + (pthread_equal(pthread_self(), g_host_thread) ? "true" : "false") + "}\n";
    std::lock_guard<std::mutex> guard(g_log_lock);
    std::fputs(line.c_str(), g_log);
    std::fflush(g_log);
}

std::string s(const char *text) { return text ? json_string(text) : "null"; }

// ---- the queue of calls handed to the host's thread ----
std::mutex g_queue_lock;
std::condition_variable g_queue_changed;
std::deque<std::pair<void (*)(void *), void *>> g_queue;
int g_requests = 0; // GetURL and PostURL calls seen
int g_outcomes = 0; // statuses that end a load: "Form Ready" or an error

// Runs the queued calls until `done` holds (asked with the queue's lock held) or `limit`
// has passed with the queue empty.
template <typename Done> void run_queue(std::chrono::steady_clock::duration limit, Done done) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::unique_lock<std::mutex> hold(g_queue_lock);
    for (;;) {
        while (!g_queue.empty()) {
            auto [work, data] = g_queue.front();
            g_queue.pop_front();
            hold.unlock();
            work(data);
            hold.lock();
        }
        if (done()) return;
        if (g_queue_changed.wait_until(hold, until) == std::cv_status::timeout && g_queue.empty()) return;
    }
}

// Until `until_requests` GetURL and PostURL calls (0: none awaited) or `limit`.
void run_queue_for(std::chrono::steady_clock::duration limit, int until_requests) {
    run_queue(limit, [until_requests] { return until_requests > 0 && g_requests >= until_requests; });
}

// Until the plug-in has shown more load outcomes than `seen`, or `limit`.
void run_queue_until_outcome(int seen, std::chrono::steady_clock::duration limit) {
    run_queue(limit, [seen] { return g_outcomes > seen; });
}

// Milliseconds since `start`, as log text.
std::string ms_since(std::chrono::steady_clock::time_point start) {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// ---- the browser's functions ----
NPError n_geturl(NPP, const char *url, const char *target) {
    log_call("GetURL", {{"url", s(url)}, {"target", s(target)}});
    std::lock_guard<std::mutex> guard(g_queue_lock);
    ++g_requests;
    return NPERR_NO_ERROR;
}
NPError n_posturl(NPP, const char *url, const char *target, uint32_t len, const char *buf, NPBool file) {
    std::string data = buf ? std::string(buf, len) : std::string();
    if (!data.empty() && data.back() == '\0') data.pop_back();
    log_call("PostURL", {{"url", s(url)}, {"target", s(target)}, {"data", json_string(data)},
                         {"file", file ? "true" : "false"}});
    std::lock_guard<std::mutex> guard(g_queue_lock);
    ++g_requests;
    return NPERR_NO_ERROR;
}
NPError n_geturlnotify(NPP, const char *url, const char *target, void *) {
    log_call("GetURLNotify", {{"url", s(url)}, {"target", s(target)}});
    return NPERR_GENERIC_ERROR; // no notification is ever sent
}
NPError n_posturlnotify(NPP, const char *url, const char *target, uint32_t, const char *, NPBool, void *) {
    log_call("PostURLNotify", {{"url", s(url)}, {"target", s(target)}});
    return NPERR_GENERIC_ERROR;
}
NPError n_requestread(NPStream *, NPByteRange *) {
    log_call("RequestRead", {});
    return NPERR_STREAM_NOT_SEEKABLE;
}
NPError n_newstream(NPP, NPMIMEType type, const char *target, NPStream **) {
    log_call("NewStream", {{"type", s(type)}, {"target", s(target)}});
    return NPERR_GENERIC_ERROR;
}
int32_t n_write(NPP, NPStream *, int32_t len, void *) {
    log_call("Write", {{"length", std::to_string(len)}});
    return -1;
}
NPError n_destroystream(NPP, NPStream *, NPReason reason) {
    log_call("DestroyStream", {{"reason", std::to_string(reason)}});
    return NPERR_NO_ERROR;
}
void n_status(NPP, const char *text) {
    log_call("Status", {{"text", s(text)}});
    const std::string t = text ? text : "";
    std::lock_guard<std::mutex> guard(g_queue_lock);
    if (t.rfind("Form Ready", 0) == 0 || t.rfind("An Error Occurred", 0) == 0) ++g_outcomes;
    g_queue_changed.notify_all();
}
const char *n_uagent(NPP) {
    log_call("UserAgent", {});
    return "plughost/1";
}
void *n_memalloc(uint32_t size) { return std::malloc(size ? size : 1); }
void n_memfree(void *p) { std::free(p); }
uint32_t n_memflush(uint32_t) { return 0; }
void n_reloadplugins(NPBool) { log_call("ReloadPlugins", {}); }
void n_asynccall(NPP, void (*work)(void *), void *data) {
    std::lock_guard<std::mutex> guard(g_queue_lock);
    g_queue.emplace_back(work, data);
    g_queue_changed.notify_all();
}

bool read_file(const std::string &path, std::string *out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    *out = text.str();
    return true;
}

bool parse(int argc, char **argv, Options *o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string *out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--plugin") {
            if (!value(&o->plugin)) return false;
        } else if (a == "--file") {
            if (!value(&v)) return false;
            o->files.push_back(v);
        } else if (a == "--type") {
            if (!value(&o->type)) return false;
        } else if (a == "--url") {
            if (!value(&o->url)) return false;
        } else if (a == "--log") {
            if (!value(&o->log)) return false;
        } else if (a == "--chunks") {
            if (!value(&v)) return false;
            o->chunks.clear();
            std::stringstream list(v);
            std::string n;
            while (std::getline(list, n, ',')) {
                const unsigned long size = std::strtoul(n.c_str(), nullptr, 10);
                if (size == 0 || size > (1u << 30)) return false;
                o->chunks.push_back(static_cast<uint32_t>(size));
            }
            if (o->chunks.empty()) return false;
        } else if (a == "--reason") {
            if (!value(&v)) return false;
            if (v == "done") o->reason = NPRES_DONE;
            else if (v == "network") o->reason = NPRES_NETWORK_ERR;
            else if (v == "user") o->reason = NPRES_USER_BREAK;
            else return false;
        } else if (a == "--unknown-length") {
            o->unknown_length = true;
        } else if (a == "--file-only") {
            o->file_only = true;
        } else if (a == "--control") {
            o->control = true;
        } else if (a == "--window") {
            o->window = true;
        } else if (a == "--version") {
            if (!value(&v)) return false;
            o->minor = static_cast<uint16_t>(std::strtoul(v.c_str(), nullptr, 10));
        } else if (a == "--serve-calls") {
            if (!value(&v)) return false;
            o->serve_calls = std::atoi(v.c_str());
        } else if (a == "--serve-seconds") {
            if (!value(&v)) return false;
            o->serve_seconds = std::atoi(v.c_str());
        } else if (a == "--settle-seconds") {
            if (!value(&v)) return false;
            o->settle_seconds = std::atoi(v.c_str());
        } else if (a == "--busy-ms") {
            if (!value(&v)) return false;
            o->busy_ms = std::atoi(v.c_str());
        } else if (a == "--attr") {
            if (!value(&v)) return false;
            const size_t eq = v.find('=');
            if (eq == std::string::npos) return false;
            o->names.push_back(v.substr(0, eq));
            o->values.push_back(v.substr(eq + 1));
        } else {
            return false;
        }
    }
    return !o->plugin.empty() && !o->files.empty();
}

// Streams one file to the instance as the options say; false when the plug-in refused it.
bool deliver(const NPPluginFuncs &p, NPP npp, const std::string &path) {
    std::string data;
    if (!read_file(path, &data)) {
        std::fprintf(stderr, "plughost: cannot read %s\n", path.c_str());
        return false;
    }
    NPStream stream{};
    stream.url = g_options.url.c_str();
    stream.end = g_options.unknown_length ? 0 : static_cast<uint32_t>(data.size());
    std::string type = g_options.type;
    uint16_t stype = NP_NORMAL;
    const NPError e = p.newstream(npp, type.data(), &stream, 0, &stype);
    log_call("host:NewStream", {{"result", std::to_string(e)}, {"stype", std::to_string(stype)}});
    if (e != NPERR_NO_ERROR) return false;
    if (g_options.file_only) {
        p.asfile(npp, &stream, path.c_str());
    } else {
        size_t at = 0, next = 0;
        while (at < data.size()) {
            const int32_t ready = p.writeready(npp, &stream);
            if (ready <= 0) break;
            uint32_t size = g_options.chunks[next++ % g_options.chunks.size()];
            if (size > static_cast<uint32_t>(ready)) size = static_cast<uint32_t>(ready);
            if (size > data.size() - at) size = static_cast<uint32_t>(data.size() - at);
            const int32_t took = p.write(npp, &stream, static_cast<int32_t>(at), static_cast<int32_t>(size), data.data() + at);
            if (took < 0) {
                log_call("host:WriteRefused", {{"offset", std::to_string(at)}});
                break;
            }
            at += size;
        }
    }
    const auto start = std::chrono::steady_clock::now();
    const NPError end = p.destroystream(npp, &stream, g_options.reason);
    log_call("host:DestroyStream", {{"result", std::to_string(end)}, {"ms", ms_since(start)}});
    return true;
}

// Tells the instance of its window and the window's size.
void set_window(const NPPluginFuncs &p, NPP npp, uint32_t window_id, uint32_t width, uint32_t height) {
    NPWindow w{};
    w.window = reinterpret_cast<void *>(static_cast<uintptr_t>(window_id));
    w.width = width;
    w.height = height;
    w.clipRect.right = static_cast<uint16_t>(width > 0xFFFF ? 0xFFFF : width);
    w.clipRect.bottom = static_cast<uint16_t>(height > 0xFFFF ? 0xFFFF : height);
    w.type = NPWindowTypeWindow;
    const auto start = std::chrono::steady_clock::now();
    const NPError e = p.setwindow(npp, &w);
    log_call("host:SetWindow", {{"width", std::to_string(width)}, {"height", std::to_string(height)},
                                {"result", std::to_string(e)}, {"ms", ms_since(start)}});
}

// The commands of --control, until "destroy" or the input's end.
void take_commands(const NPPluginFuncs &p, NPP npp, xcb_connection_t *x, uint32_t window_id) {
    log_call("host:Ready", {});
    std::string pending;
    bool open = true;
    while (open) {
        run_queue_for(std::chrono::milliseconds(0), 0);
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (poll(&in, 1, 50) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t end; open && (end = pending.find('\n')) != std::string::npos;) {
            std::istringstream line(pending.substr(0, end));
            pending.erase(0, end + 1);
            std::string command;
            line >> command;
            unsigned long width = 0, height = 0;
            if (command == "destroy") {
                open = false;
            } else if (command == "resize" && (line >> width >> height) && width <= 0xFFFFFFFFul &&
                       height <= 0xFFFFFFFFul) {
                // The browser's window changes first; then the plug-in is told.
                if (x && width > 0 && height > 0 && width <= 0xFFFF && height <= 0xFFFF) {
                    const uint32_t size[] = {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
                    xcb_configure_window(x, window_id, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
                    xcb_flush(x);
                }
                set_window(p, npp, window_id, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
            } else if (!command.empty()) {
                log_call("host:UnknownCommand", {{"command", json_string(command)}});
            }
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    g_host_thread = pthread_self();
    if (!parse(argc, argv, &g_options)) {
        std::fprintf(stderr, "usage: plughost --plugin PATH --file FORM [--file FORM2] [--type MIME] [--url URL]\n"
                             "  [--chunks N,N,...] [--reason done|network|user] [--file-only] [--unknown-length] [--version MINOR]\n"
                             "  [--window] [--serve-calls N] [--serve-seconds S] [--attr NAME=VALUE]... [--log PATH] [--control]\n"
                             "  [--settle-seconds S] [--busy-ms MS]\n");
        return 2;
    }
    g_log = g_options.log.empty() ? stdout : std::fopen(g_options.log.c_str(), "a");
    if (!g_log) {
        std::perror("plughost: log");
        return 2;
    }
    void *module = dlopen(g_options.plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "plughost: %s\n", dlerror());
        return 3;
    }
    auto initialize = reinterpret_cast<NPError (*)(NPNetscapeFuncs *, NPPluginFuncs *)>(dlsym(module, "NP_Initialize"));
    auto shutdown = reinterpret_cast<NPError (*)()>(dlsym(module, "NP_Shutdown"));
    if (!initialize || !shutdown) {
        std::fprintf(stderr, "plughost: %s has no NP_Initialize or NP_Shutdown\n", g_options.plugin.c_str());
        return 3;
    }
    NPNetscapeFuncs b{};
    b.size = sizeof b;
    b.version = g_options.minor;
    b.geturl = n_geturl;
    b.posturl = n_posturl;
    b.requestread = n_requestread;
    b.newstream = n_newstream;
    b.write = n_write;
    b.destroystream = n_destroystream;
    b.status = n_status;
    b.uagent = n_uagent;
    b.memalloc = n_memalloc;
    b.memfree = n_memfree;
    b.memflush = n_memflush;
    b.reloadplugins = n_reloadplugins;
    b.geturlnotify = n_geturlnotify;
    b.posturlnotify = n_posturlnotify;
    if (g_options.minor >= NPVERS_HAS_PLUGIN_THREAD_ASYNC_CALL) b.pluginthreadasynccall = n_asynccall;
    NPPluginFuncs p{};
    p.size = sizeof p;
    NPError e = initialize(&b, &p);
    log_call("host:NP_Initialize", {{"result", std::to_string(e)}});
    if (e != NPERR_NO_ERROR) return 4;

    // A window of our own when asked and a display is there.
    xcb_connection_t *x = nullptr;
    uint32_t window_id = 0;
    if (g_options.window && std::getenv("DISPLAY")) {
        int screen_number = 0;
        x = xcb_connect(nullptr, &screen_number);
        if (xcb_connection_has_error(x)) {
            xcb_disconnect(x);
            x = nullptr;
        } else {
            xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(x));
            for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
            window_id = xcb_generate_id(x);
            const uint32_t values[] = {it.data->white_pixel};
            xcb_create_window(x, XCB_COPY_FROM_PARENT, window_id, it.data->root, 0, 0, 640, 480, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, it.data->root_visual, XCB_CW_BACK_PIXEL, values);
            const char title[] = "plughost";
            xcb_change_property(x, XCB_PROP_MODE_REPLACE, window_id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                                sizeof title - 1, title);
            xcb_map_window(x, window_id);
            xcb_flush(x);
        }
        log_call("host:Window", {{"id", std::to_string(window_id)}});
    }

    NPP_t npp{};
    std::vector<char *> names, values;
    for (auto &n : g_options.names) names.push_back(n.data());
    for (auto &v : g_options.values) values.push_back(v.data());
    std::string type = g_options.type;
    e = p.newp(type.data(), &npp, NP_EMBED, static_cast<int16_t>(names.size()), names.data(), values.data(), nullptr);
    log_call("host:NPP_New", {{"result", std::to_string(e)}});
    int status = 0;
    if (e == NPERR_NO_ERROR) {
        if (window_id) set_window(p, &npp, window_id, 640, 480);
        for (const std::string &file : g_options.files) {
            int seen = 0;
            {
                std::lock_guard<std::mutex> guard(g_queue_lock);
                seen = g_outcomes;
            }
            if (!deliver(p, &npp, file)) status = 5;
            run_queue_until_outcome(seen, std::chrono::seconds(g_options.settle_seconds > 0 ? g_options.settle_seconds : 0));
        }
        if (g_options.control) take_commands(p, &npp, x, window_id);
        if (g_options.serve_calls > 0 || g_options.serve_seconds > 0) {
            const int seconds = g_options.serve_seconds > 0 ? g_options.serve_seconds : 60;
            run_queue_for(std::chrono::seconds(seconds), g_options.serve_calls);
            // What the viewer still has on the way for the calls just made.
            run_queue_for(std::chrono::milliseconds(200), 0);
        }
        if (g_options.busy_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(g_options.busy_ms));
        const auto start = std::chrono::steady_clock::now();
        const NPError destroyed = p.destroy(&npp, nullptr);
        log_call("host:NPP_Destroy", {{"result", std::to_string(destroyed)}, {"ms", ms_since(start)}});
        size_t dropped = 0;
        {
            std::lock_guard<std::mutex> guard(g_queue_lock);
            dropped = g_queue.size();
            g_queue.clear();
        }
        log_call("host:DroppedCalls", {{"count", std::to_string(dropped)}});
    } else {
        status = 4;
    }
    log_call("host:NP_Shutdown", {{"result", std::to_string(shutdown())}});
    if (x) xcb_disconnect(x);
    dlclose(module);
    if (g_log != stdout) std::fclose(g_log);
    return status;
}
