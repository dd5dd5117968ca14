// The plug-in driven by the test host, with the stand-in viewer in place of the viewer:
// downloads, their end reasons and files, the viewer's end, and the viewer's requests as
// NPAPI calls on the host's thread.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <dlfcn.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hosting/plugin/interfaces.h"
#include "hosting/plugin/viewer_link.h"
#include "platform/instrumented.h"

extern char **environ;

namespace {

class TempFolder {
  public:
    TempFolder() {
        char pattern[] = "/tmp/tb_plughost_XXXXXX";
        if (const char *made = mkdtemp(pattern)) path_ = made;
    }
    ~TempFolder() {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string &path, const std::string &text, mode_t mode = 0600) {
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool has_line(const std::vector<std::string> &lines, std::initializer_list<std::string> parts) {
    for (const std::string &line : lines) {
        bool all = true;
        for (const std::string &part : parts) all = all && line.find(part) != std::string::npos;
        if (all) return true;
    }
    return false;
}

// The value of "field":"..." in a line.
std::string field(const std::string &line, const std::string &name) {
    const std::string key = "\"" + name + "\":\"";
    const size_t at = line.find(key);
    if (at == std::string::npos) return {};
    const size_t end = line.find('"', at + key.size());
    return line.substr(at + key.size(), end - at - key.size());
}

std::string sha256_of(const std::string &path) {
    std::string out;
    if (FILE *p = popen(("sha256sum '" + path + "'").c_str(), "r")) {
        char buf[256];
        if (fgets(buf, sizeof buf, p)) out = buf;
        pclose(p);
    }
    return out.substr(0, out.find(' '));
}

std::vector<std::string> downloads_in(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            if (std::string(e->d_name).rfind("ZLK", 0) == 0) names.push_back(e->d_name);
        }
        closedir(d);
    }
    return names;
}

// One run of the test host in `dir`: its log lines, the stand-in's record lines and the
// exit status.
struct HostRun {
    int status = -1;
    std::vector<std::string> log, record;
};

// `launcher` runs before the host when given (scripts/xvfb_run.sh with its arguments); `input` is the
// host's standard input (its commands under --control).
// With `at_ready` the host runs under --control with a pipe as its input: once it logs
// host:Ready, `input` is written to the pipe, the function is called, `input_after` is
// written, then the pipe is closed, which destroys the instance. A host that has not ended after a few minutes is
// stopped, and the test fails.
HostRun run_host(const std::string &dir, std::vector<std::string> args, const std::string &script = "",
             std::vector<std::pair<std::string, std::string>> extra_env = {},
             std::vector<std::string> launcher = {}, const std::string &input = "",
             const std::function<void()> &at_ready = nullptr, const std::string &input_after = "") {
    if (!script.empty()) write_file(dir + "/script", script);
    write_file(dir + "/input", input);
    std::vector<std::pair<std::string, std::string>> env_over = {
        {"TMPDIR", dir},
        {"TAMBERLY_PLUGIN_VIEWER", TB_STANDIN_VIEWER},
        {"TB_STANDIN_RECORD", dir + "/record"},
        {"TB_STANDIN_SCRIPT", dir + "/script"},
    };
    env_over.insert(env_over.end(), extra_env.begin(), extra_env.end());
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto &[name, value] : env_over) replaced = replaced || entry.rfind(name + "=", 0) == 0;
        if (!replaced) env.push_back(entry);
    }
    for (const auto &[name, value] : env_over) env.push_back(name + "=" + value);
    std::vector<std::string> argv_s = launcher;
    for (const char *a : {TB_PLUGHOST, "--plugin", TB_PLUGIN, "--log"}) argv_s.push_back(a);
    argv_s.push_back(dir + "/log");
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv, envp;
    for (auto &a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    HostRun run;
    pid_t pid;
    int feed[2] = {-1, -1};
    if (at_ready && pipe2(feed, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (at_ready) posix_spawn_file_actions_adddup2(&actions, feed[0], 0);
    else posix_spawn_file_actions_addopen(&actions, 0, (dir + "/input").c_str(), O_RDONLY, 0);
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (at_ready) close(feed[0]);
    if (spawned != 0) {
        if (at_ready) close(feed[1]);
        return run;
    }
    if (at_ready) {
        const char *scale = std::getenv("TB_WAIT_SCALE");
        const int factor = scale && std::atoi(scale) > 1 ? std::atoi(scale) : 1;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60 * factor);
        while (!has_line(lines_of(read_file(dir + "/log")), {"host:Ready"}) && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (has_line(lines_of(read_file(dir + "/log")), {"host:Ready"})) {
            auto feed_host = [&](const std::string &text) {
                for (size_t done = 0; done < text.size();) {
                    const ssize_t n = write(feed[1], text.data() + done, text.size() - done);
                    if (n <= 0) break;
                    done += static_cast<size_t>(n);
                }
            };
            feed_host(input);
            at_ready();
            feed_host(input_after);
        } else {
            ADD_FAILURE() << "the host did not become ready";
        }
        close(feed[1]);
    }
    int status = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(240 * tb::platform::kInstrumentedWaitScale);
    pid_t ended = 0;
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ended == 0) {
        ADD_FAILURE() << "the host did not end: stopped";
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    } else if (ended == pid && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    run.log = lines_of(read_file(dir + "/log"));
    run.record = lines_of(read_file(dir + "/record"));
    return run;
}

std::string random_bytes(size_t count, unsigned seed) {
    std::mt19937 gen(seed);
    std::string bytes(count, '\0');
    for (char &c : bytes) c = static_cast<char>(gen() & 0xFF);
    return bytes;
}

TEST(PlugHost, StreamedFormArrivesWholeAndGoesWithTheInstance) {
    struct Case {
        const char *what;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"uneven chunks", {"--chunks", "1,777,32001,5000,3"}},
        {"file only", {"--file-only"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        const std::string source = dir.path() + "/source.xfdl";
        write_file(source, random_bytes(100000, 68));
        std::vector<std::string> args = {"--file", source};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const HostRun run = run_host(dir.path(), args);
        ASSERT_EQ(run.status, 0);
        ASSERT_TRUE(has_line(run.record, {"\"type\":\"LoadFile\""})) << read_file(dir.path() + "/record");
        std::string load;
        for (const auto &line : run.record) {
            if (line.find("LoadFile") != std::string::npos) load = line;
        }
        EXPECT_EQ(field(load, "mode"), "600");
        const std::string path = field(load, "path");
        EXPECT_EQ(path.rfind(dir.path() + "/ZLK", 0), 0u) << path;
        EXPECT_EQ(sha256_of(field(load, "copy")), sha256_of(source));
        EXPECT_EQ(sha256_of(source).size(), 64u);
        EXPECT_TRUE(has_line(run.log, {"\"Status\"", "Loading Form Viewer"}));
        EXPECT_TRUE(has_line(run.log, {"\"Status\"", "Form Ready"}));
        // Destroy closed the viewer and deleted the download.
        EXPECT_TRUE(has_line(run.record, {"\"type\":\"Close\""}));
        EXPECT_TRUE(has_line(run.record, {"\"event\":\"ended\""}));
        EXPECT_NE(access(path.c_str(), F_OK), 0);
        EXPECT_TRUE(downloads_in(dir.path()).empty());
    }
}

TEST(PlugHost, DownloadsThatDoNotCompleteOrLoadShowAnError) {
    struct Case {
        const char *what;
        std::vector<std::string> args;
        const char *script;
        bool loads;           // LoadFile reaches the viewer
        const char *status;   // the error status shown
    };
    const Case cases[] = {
        {"network error", {"--reason", "network"}, "", false, "An Error Occurred: the download did not complete"},
        {"user break", {"--reason", "user"}, "", false, "An Error Occurred: the download did not complete"},
        {"failed load", {}, "load fail\n", true, "An Error Occurred: the viewer could not read the form"},
        {"unknown type", {"--type", "text/html"}, "", false, "An Error Occurred: no viewer for the type"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        const std::string source = dir.path() + "/source.xfdl";
        write_file(source, random_bytes(5000, 1));
        std::vector<std::string> args = {"--file", source, "--chunks", "999"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const HostRun run = run_host(dir.path(), args, c.script);
        ASSERT_EQ(run.status, 0);
        EXPECT_EQ(has_line(run.record, {"\"type\":\"LoadFile\""}), c.loads);
        EXPECT_TRUE(has_line(run.log, {"\"Status\"", c.status})) << read_file(dir.path() + "/log");
        EXPECT_FALSE(has_line(run.log, {"Form Ready"}));
        EXPECT_TRUE(downloads_in(dir.path()).empty());
    }
}

TEST(PlugHost, SecondDownloadRemovesTheFirst) {
    TempFolder dir;
    write_file(dir.path() + "/a.xfdl", random_bytes(3000, 2));
    write_file(dir.path() + "/b.xfdl", random_bytes(4000, 3));
    const HostRun run = run_host(dir.path(), {"--file", dir.path() + "/a.xfdl", "--file", dir.path() + "/b.xfdl"});
    ASSERT_EQ(run.status, 0);
    std::vector<std::string> loads;
    for (const auto &line : run.record) {
        if (line.find("LoadFile") != std::string::npos) loads.push_back(line);
    }
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_NE(field(loads[0], "path"), field(loads[1], "path"));
    EXPECT_NE(loads[1].find("\"previous_exists\":false"), std::string::npos);
    EXPECT_EQ(sha256_of(field(loads[1], "copy")), sha256_of(dir.path() + "/b.xfdl"));
    EXPECT_TRUE(downloads_in(dir.path()).empty());
}

TEST(PlugHost, ViewerRequestsBecomeBrowserCallsOnTheHostThread) {
    TempFolder dir;
    const std::string spool = dir.path() + "/run/tamberly/zec/spool";
    ASSERT_EQ(std::system(("mkdir -p -m 0700 '" + spool + "'").c_str()), 0);
    const std::string data = spool + "/post-1";
    write_file(data, "Content-type: text/plain\r\nContent-length: 2\r\n\r\nhi");
    const std::string outside = dir.path() + "/elsewhere";
    write_file(outside, "secret");
    ASSERT_EQ(symlink(outside.c_str(), (spool + "/link").c_str()), 0);
    write_file(dir.path() + "/form.xfdl", "<XFDL/>");
    // Refused requests first: by the time the two taken ones reach the host, all are served.
    const std::string script = "available\n"
                               "display javascript:alert(1) _self\n"
                               "display data:text/html,hi _self\n"
                               "post http://forms.example/submit _self " + outside + "\n"
                               "post http://forms.example/submit _self " + spool + "/link\n"
                               "post javascript:void(0) _self " + data + "\n"
                               "display http://forms.example/next.html _blank\n"
                               "post http://forms.example/submit _self " + data + "\n";
    const HostRun run = run_host(dir.path(), {"--file", dir.path() + "/form.xfdl", "--serve-calls", "2"}, script,
                             {{"XDG_RUNTIME_DIR", dir.path() + "/run"}});
    ASSERT_EQ(run.status, 0);
    const std::string record = read_file(dir.path() + "/record");
    EXPECT_TRUE(has_line(run.record, {"OfferDisplaySite", "\"on\":1"}));
    // Answers: call 1 available; 2-6 refused; 7 and 8 taken, each with its outcome.
    EXPECT_TRUE(has_line(run.record, {"SiteAnswer", "\"call\":1,", "\"result\":0", "\"available\":true"})) << record;
    for (int call = 2; call <= 6; ++call) {
        EXPECT_TRUE(has_line(run.record, {"SiteAnswer", "\"call\":" + std::to_string(call) + ",", "\"result\":2"}))
            << call << "\n" << record;
    }
    for (int call = 7; call <= 8; ++call) {
        EXPECT_TRUE(has_line(run.record, {"SiteAnswer", "\"call\":" + std::to_string(call) + ",", "\"result\":0"}))
            << call << "\n" << record;
        EXPECT_TRUE(has_line(run.record, {"SiteResult", "\"call\":" + std::to_string(call) + ",", "\"success\":true"}))
            << call << "\n" << record;
    }
    EXPECT_TRUE(has_line(run.log, {"\"GetURL\"", "http://forms.example/next.html", "\"_blank\"", "\"host_thread\":true"}));
    EXPECT_TRUE(has_line(run.log, {"\"PostURL\"", "http://forms.example/submit", "\"data\":\"" + data + "\"",
                                   "\"file\":true", "\"host_thread\":true"}));
    EXPECT_FALSE(has_line(run.log, {"javascript:"}));
    EXPECT_FALSE(has_line(run.log, {"data:text"}));
    EXPECT_FALSE(has_line(run.log, {outside}));
    EXPECT_FALSE(has_line(run.log, {"\"host_thread\":false"}));
}

// The browser is handed only what the one rule on URLs lets a page have: http and https
// URLs, and URLs without a scheme resolved against the form's download URL, after the URL
// Standard's clean-up; a posted file must be the user's own 0600 file in the spool.
TEST(PlugHost, ThePageGetsWebUrlsAloneAndPostsOnlyPrivateFiles) {
    TempFolder dir;
    const std::string spool = dir.path() + "/run/tamberly/zec/spool";
    ASSERT_EQ(std::system(("mkdir -p -m 0700 '" + spool + "'").c_str()), 0);
    const std::string data = spool + "/post-1", readable = spool + "/post-2";
    write_file(data, "a=1");
    write_file(readable, "a=1", 0644);
    write_file(dir.path() + "/form.xfdl", "<XFDL/>");
    const char *refused[] = {
        "display vbscript:msgbox(1) _self",
        "display java\\tscript:alert(1) _self",
        "display jav\\rascript:alert(1) _self",
        "display \\x01javascript:alert(1) _self",
        "display data\\t:text/html,hi _self",
        "display file:///etc/passwd _self",
        "display ssh://-oProxyCommand=x/h _self",
        "display http://user@/x _self", // credentials and no host
        "display http://a%20b/ _self",  // a host the URL Standard refuses
        "post http://forms.example/submit _self " , // + the readable file
    };
    std::string script;
    for (const char *line : refused) script += std::string(line) + "\n";
    script.insert(script.size() - 1, readable);
    const struct {
        const char *line;
        const char *handed;
    } taken[] = {
        {"display next.html?x=1 _blank", "http://forms.example/next.html?x=1"},
        {"display http:next.html _blank", "http://forms.example/next.html"}, // the page's scheme: relative
        {"display ../up.html _blank", "http://forms.example/up.html"},
        {"display \\x01HTTPS://example.org/a\\tb _blank", "https://example.org/ab"},
        {"post submit _self ", "http://forms.example/submit"}, // + the private file
    };
    for (const auto &t : taken) script += std::string(t.line) + (std::string(t.line).rfind("post", 0) == 0 ? data : "") + "\n";
    const HostRun run = run_host(dir.path(),
                                 {"--file", dir.path() + "/form.xfdl", "--url", "http://forms.example/dir/../form.xfdl?s=1",
                                  "--serve-calls", std::to_string(std::size(taken))},
                                 script, {{"XDG_RUNTIME_DIR", dir.path() + "/run"}});
    ASSERT_EQ(run.status, 0);
    const std::string record = read_file(dir.path() + "/record");
    for (size_t call = 1; call <= std::size(refused); ++call)
        EXPECT_TRUE(has_line(run.record, {"SiteAnswer", "\"call\":" + std::to_string(call) + ",", "\"result\":2"}))
            << refused[call - 1] << "\n" << record;
    std::vector<std::string> handed;
    for (const std::string &line : run.log)
        if (line.find("\"GetURL\"") != std::string::npos || line.find("\"PostURL\"") != std::string::npos)
            handed.push_back(field(line, "url"));
    std::vector<std::string> want;
    for (const auto &t : taken) want.push_back(t.handed);
    EXPECT_EQ(handed, want) << read_file(dir.path() + "/log");
}

// A download is capped (TAMBERLY_PLUGIN_MAX_DOWNLOAD): one that says it is larger is not
// begun, one that grows past the cap is stopped and its partial file deleted at once; the
// status line says why. One of exactly the cap loads.
TEST(PlugHost, DownloadsOverTheCapAreRefusedAndTheirFileDeleted) {
    struct Case {
        const char *what;
        size_t size;
        std::vector<std::string> args;
        int status; // the host's exit status
        bool loads;
    };
    const Case cases[] = {
        {"said length over the cap", 5000, {}, 5, false},
        {"unknown length, streamed", 5000, {"--unknown-length", "--chunks", "1000"}, 0, false},
        {"unknown length, as a file", 5000, {"--unknown-length", "--file-only"}, 0, false},
        {"exactly the cap", 4096, {"--unknown-length", "--chunks", "1000"}, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        const std::string source = dir.path() + "/source.xfdl";
        write_file(source, random_bytes(c.size, 7));
        std::vector<std::string> args = {"--file", source, "--control"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        size_t partial = 99;
        const HostRun run = run_host(dir.path(), args, "", {{"TAMBERLY_PLUGIN_MAX_DOWNLOAD", "4096"}}, {}, "",
                                     [&] { partial = downloads_in(dir.path()).size(); });
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(has_line(run.record, {"\"type\":\"LoadFile\""}), c.loads);
        EXPECT_EQ(has_line(run.log, {"\"Status\"", "An Error Occurred: the form is larger than 4096 bytes"}), !c.loads)
            << read_file(dir.path() + "/log");
        // While the instance lives: the loaded form's file only, no partial one.
        EXPECT_EQ(partial, c.loads ? 1u : 0u);
        EXPECT_TRUE(downloads_in(dir.path()).empty());
    }
}

// The viewer is told the page the form came from (the download's URL), for the plug-in map.
TEST(PlugHost, TheViewerLearnsThePageTheFormCameFrom) {
    TempFolder dir;
    write_file(dir.path() + "/form.xfdl", "<XFDL/>");
    const HostRun run = run_host(dir.path(), {"--file", dir.path() + "/form.xfdl", "--url",
                                              "https://forms.example/a/form.xfdl?token=1"});
    ASSERT_EQ(run.status, 0);
    std::string load;
    for (const auto &line : run.record)
        if (line.find("LoadFile") != std::string::npos) load = line;
    EXPECT_EQ(field(load, "page"), "https://forms.example/a/form.xfdl?token=1") << load;
    EXPECT_EQ(field(load, "path").rfind(dir.path() + "/ZLK", 0), 0u) << load;
}

TEST(PlugHost, OlderHostsOfferNoDisplaySite) {
    TempFolder dir;
    write_file(dir.path() + "/form.xfdl", "<XFDL/>");
    const HostRun run = run_host(dir.path(), {"--file", dir.path() + "/form.xfdl", "--version", "18"});
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(has_line(run.record, {"\"type\":\"LoadFile\""}));
    EXPECT_FALSE(has_line(run.record, {"OfferDisplaySite"}));
    EXPECT_TRUE(has_line(run.log, {"Form Ready"}));
}

TEST(PluginModule, FactoryAndWhatAHostReadsFirst) {
    void *module = dlopen(TB_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto describe = reinterpret_cast<const char *(*)()>(dlsym(module, "NP_GetMIMEDescription"));
    auto get_value = reinterpret_cast<NPError (*)(void *, int, void *)>(dlsym(module, "NP_GetValue"));
    auto factory = reinterpret_cast<decltype(&NSGetFactory)>(dlsym(module, "NSGetFactory"));
    ASSERT_TRUE(describe && get_value && factory);
    EXPECT_STREQ(describe(), "application/vnd.xfdl:xfd:Tamberly Viewer Plug-in (*.xfd);"
                             "application/x-xfdl:xfdl:Tamberly Viewer Plug-in (*.xfdl);"
                             "application/vexo_form:frm:Tamberly Viewer Plug-in (*.frm)");
    const char *text = nullptr;
    EXPECT_EQ(get_value(nullptr, 1, &text), NPERR_NO_ERROR);
    EXPECT_STREQ(text, "Tamberly Viewer Plug-in");
    EXPECT_EQ(get_value(nullptr, 2, &text), NPERR_NO_ERROR);
    EXPECT_STREQ(text, "Responsible for the display of XFDL documents");
    EXPECT_EQ(get_value(nullptr, 2, nullptr), NPERR_INVALID_PARAM);

    EXPECT_EQ(factory(nullptr, tb::hosting::kPluginClass, nullptr, nullptr, nullptr), tb::hosting::kPointer);
    tb::hosting::Plugin *plugin = nullptr;
    ASSERT_EQ(factory(nullptr, tb::hosting::kPluginClass, nullptr, nullptr, &plugin), tb::hosting::kOk);
    ASSERT_NE(plugin, nullptr);
    tb::hosting::PluginInstance *instance = nullptr;
    EXPECT_EQ(plugin->create_plugin_instance(nullptr, &instance), tb::hosting::kInvalidArg);
    EXPECT_EQ(instance, nullptr);
    ASSERT_EQ(plugin->create_plugin_instance("application/vnd.xfdl", &instance), tb::hosting::kOk);
    instance->release();
    plugin->release(); // the one reference it was handed out with
    dlclose(module);
}

TEST(PlugHost, TheHostWindowAndItsSizeReachTheViewer) {
    // Under a virtual display the host opens its window and the viewer is given its id and
    // size; a new size by NPP_SetWindow follows, one the viewer cannot take does not.
    TempFolder dir;
    write_file(dir.path() + "/form.xfdl", "<XFDL/>");
    const HostRun run = run_host(dir.path(), {"--file", dir.path() + "/form.xfdl", "--window", "--control"}, "", {},
                                 {"sh", TB_SOURCE_DIR "/scripts/xvfb_run.sh", "1280x1024x24"}, "resize 800 600\nresize 0 300\nresize 40000 20\ndestroy\n");
    ASSERT_EQ(run.status, 0);
    for (const char *size : {"\"width\":800,\"height\":600", "\"width\":0,\"height\":300", "\"width\":40000"})
        EXPECT_TRUE(has_line(run.log, {"host:SetWindow", size, "\"result\":0"})) << size;
    std::vector<std::string> sizes;
    for (const auto &line : run.record)
        if (line.find("\"type\":\"SetContainerSize\"") != std::string::npos) sizes.push_back(line);
    const std::vector<std::string> want = {"{\"type\":\"SetContainerSize\",\"width\":640,\"height\":480}",
                                           "{\"type\":\"SetContainerSize\",\"width\":800,\"height\":600}"};
    EXPECT_EQ(sizes, want) << read_file(dir.path() + "/record");
    std::string id;
    for (const auto &line : run.log) {
        if (line.find("host:Window") != std::string::npos) {
            const size_t at = line.find("\"id\":") + 5;
            id = line.substr(at, line.find(',', at) - at);
        }
    }
    ASSERT_FALSE(id.empty()) << "no window";
    EXPECT_NE(id, "0");
    EXPECT_TRUE(has_line(run.record, {"\"type\":\"SetContainerWindow\",\"id\":" + id + "}"}))
        << read_file(dir.path() + "/record");
    EXPECT_TRUE(has_line(run.log, {"Form Ready"}));
}

TEST(PlugHost, AViewerThatDoesNotEndIsStopped) {
    // Destroy waits a bounded time for the viewer to end after Close, then stops it.
    TempFolder dir;
    write_file(dir.path() + "/form.xfdl", "<XFDL/>");
    const HostRun run = run_host(dir.path(), {"--file", dir.path() + "/form.xfdl"}, "hang\n");
    ASSERT_EQ(run.status, 0);
    ASSERT_FALSE(run.record.empty());
    const std::string &started = run.record.front();
    const size_t at = started.find("\"pid\":");
    ASSERT_NE(at, std::string::npos) << started;
    const pid_t pid = static_cast<pid_t>(std::stol(started.substr(at + 6)));
    EXPECT_TRUE(has_line(run.record, {"\"type\":\"Close\""}));
    EXPECT_FALSE(has_line(run.record, {"\"event\":\"ended\""}));
    EXPECT_TRUE(has_line(run.log, {"host:NPP_Destroy", "\"result\":0"}));
    EXPECT_NE(kill(pid, 0), 0); // stopped and reaped by the plug-in
    EXPECT_TRUE(downloads_in(dir.path()).empty());
}

TEST(PlugHost, CallsTheHostDropsAtDestroyAreFreed) {
    // The viewer's status comes while the host's thread is busy closing the page; the host
    // drops that call when it destroys the instance, as browsers do, and what the plug-in had
    // handed over with it is the plug-in's to free (a leak checker sees it otherwise).
    TempFolder dir;
    write_file(dir.path() + "/form.xfdl", "<XFDL/>");
    const HostRun run = run_host(dir.path(), {"--file", dir.path() + "/form.xfdl", "--busy-ms", "500"},
                                 "wait 100\nstatus Still working\n");
    ASSERT_EQ(run.status, 0) << read_file(dir.path() + "/log");
    EXPECT_TRUE(has_line(run.log, {"Form Ready"}));
    EXPECT_FALSE(has_line(run.log, {"Still working"}));
    EXPECT_TRUE(has_line(run.log, {"host:DroppedCalls"})) << read_file(dir.path() + "/log");
    EXPECT_FALSE(has_line(run.log, {"host:DroppedCalls", "\"count\":0"})) << read_file(dir.path() + "/log");
}

// The "ms" field of the host's log line for `call`, or -1.
long held_ms(const std::vector<std::string> &log, const std::string &call) {
    for (const auto &line : log) {
        if (line.find("\"call\":\"" + call + "\"") == std::string::npos) continue;
        const size_t at = line.find("\"ms\":");
        if (at != std::string::npos) return std::stol(line.substr(at + 5));
    }
    return -1;
}

TEST(PlugHost, TheFormLoadsBeforeTheWindowAndASilentViewerHoldsTheHostBriefly) {
    // The viewer is given the form first and the window after it; a viewer that answers
    // nothing holds the host's thread neither when the download ends nor at Destroy longer
    // than a short bound.
    TempFolder dir;
    write_file(dir.path() + "/form.xfdl", "<XFDL/>");
    const HostRun run = run_host(dir.path(), {"--file", dir.path() + "/form.xfdl", "--window", "--settle-seconds", "1"},
                                 "silent\nhang\n", {}, {"sh", TB_SOURCE_DIR "/scripts/xvfb_run.sh", "1280x1024x24"});
    ASSERT_EQ(run.status, 0);
    std::vector<std::string> frames;
    for (const auto &line : run.record)
        if (line.find("\"silent\":true") != std::string::npos) frames.push_back(line);
    ASSERT_GE(frames.size(), 4u) << read_file(dir.path() + "/record");
    EXPECT_EQ(frames[0], "{\"type\":2,\"silent\":true}"); // LoadFile
    EXPECT_EQ(frames[1], "{\"type\":6,\"silent\":true}"); // SetContainerWindow
    EXPECT_EQ(frames[2], "{\"type\":12,\"silent\":true}"); // SetContainerSize
    EXPECT_EQ(frames[3], "{\"type\":9,\"silent\":true}"); // OfferDisplaySite
    // The plug-in's own bound grows with the build's sanitizers; so does the test's.
    const long factor = tb::platform::kInstrumentedWaitScale;
    const long stream_ms = held_ms(run.log, "host:DestroyStream"), destroy_ms = held_ms(run.log, "host:NPP_Destroy");
    ASSERT_GE(stream_ms, 0);
    ASSERT_GE(destroy_ms, 0);
    EXPECT_LT(stream_ms, 1000 * factor);
    EXPECT_LT(destroy_ms, 4000 * factor);
    EXPECT_FALSE(has_line(run.log, {"Form Ready"}));
    EXPECT_TRUE(downloads_in(dir.path()).empty());
}

// The stand-in's process id, from its first record line; -1 when it did not start.
pid_t standin_pid(const HostRun &run) {
    if (run.record.empty()) return -1;
    const size_t at = run.record.front().find("\"pid\":");
    return at == std::string::npos ? -1 : static_cast<pid_t>(std::stol(run.record.front().substr(at + 6)));
}

TEST(PlugHost, AViewerThatStopsReadingNeverHoldsTheHostsThread) {
    // A viewer that reads nothing: a thousand window changes fill no socket the host waits
    // on (they replace each other while they wait), the session ends with the error status
    // once the viewer has taken nothing for the plug-in's bound, and Destroy returns. Each
    // call is held less than that bound (a bound on a stall, not a measure of speed);
    // Destroy may add the stopping of the viewer.
    TempFolder dir;
    write_file(dir.path() + "/form.xfdl", "<XFDL/>");
    std::string input;
    for (int i = 0; i < 1000; ++i)
        input += "resize " + std::to_string(300 + i % 500) + " " + std::to_string(200 + i % 300) + "\n";
    const int bound_ms = tb::hosting::kHostWaitSeconds * 1000;
    const HostRun run = run_host(
        dir.path(), {"--file", dir.path() + "/form.xfdl", "--window", "--control", "--settle-seconds", "1"}, "deaf\n",
        {}, {"sh", TB_SOURCE_DIR "/scripts/xvfb_run.sh", "1280x1024x24"}, input,
        [&] { std::this_thread::sleep_for(std::chrono::milliseconds(2 * bound_ms + 1000)); });
    const pid_t viewer = standin_pid(run);
    if (viewer > 0 && kill(viewer, 0) == 0) {
        kill(viewer, SIGKILL);
        ADD_FAILURE() << "the viewer was left running";
    }
    ASSERT_EQ(run.status, 0);
    int changes = 0;
    for (const std::string &line : run.log) {
        if (line.find("\"call\":\"host:SetWindow\"") == std::string::npos) continue;
        ++changes;
        const long ms = std::stol(line.substr(line.find("\"ms\":") + 5));
        EXPECT_LT(ms, bound_ms) << line;
    }
    EXPECT_EQ(changes, 1001); // the first window and the thousand changes
    const long destroy_ms = held_ms(run.log, "host:NPP_Destroy");
    ASSERT_GE(destroy_ms, 0);
    EXPECT_LT(destroy_ms, bound_ms + 1000);
    EXPECT_TRUE(has_line(run.log, {"\"Status\"", "An Error Occurred: the viewer stopped reading"}))
        << read_file(dir.path() + "/log").substr(0, 4000);
    EXPECT_FALSE(has_line(run.log, {"Form Ready"}));
    EXPECT_TRUE(downloads_in(dir.path()).empty());
}

// The host with its hand-over of work to its thread and without it ("--version 18").
const struct {
    const char *what;
    std::vector<std::string> args;
} kHandOverCases[] = {{"with the hand-over", {}}, {"without the hand-over", {"--version", "18"}}};

// The host run on a small form written in `dir`, with 20 seconds to settle, the host's
// options `extra` and the stand-in viewer's `script`.
HostRun run_host_small_form(const std::string &dir, const std::vector<std::string> &extra, const std::string &script) {
    write_file(dir + "/form.xfdl", "<XFDL/>");
    std::vector<std::string> args = {"--file", dir + "/form.xfdl", "--settle-seconds", "20"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_host(dir, args, script);
}

TEST(PlugHost, AViewerThatEndsAtOnceShowsAnError) {
    // The viewer ends before it reads the form: the page says so, with the host's hand-over
    // of work to its thread and without it, and never "Form Ready".
    for (const auto &c : kHandOverCases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        const HostRun run = run_host_small_form(dir.path(), c.args, "exit\n");
        ASSERT_EQ(run.status, 0);
        ASSERT_GT(standin_pid(run), 0) << read_file(dir.path() + "/record");
        EXPECT_TRUE(has_line(run.log, {"\"Status\"", "An Error Occurred"})) << read_file(dir.path() + "/log");
        EXPECT_FALSE(has_line(run.log, {"Form Ready"}));
        EXPECT_TRUE(downloads_in(dir.path()).empty());
    }
}

// Whether the process has ended: gone, or a zombie its parent has not reaped.
bool process_ended(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    const size_t name_end = text.rfind(')');
    return name_end == std::string::npos || name_end + 2 >= text.size() || text[name_end + 2] == 'Z' ||
           text[name_end + 2] == 'X';
}

TEST(PlugHost, AViewerThatEndsAfterShowingTheFormShowsAnErrorAndIsSentNothingMore) {
    // The viewer reads the form, answers, and ends a moment later: on its own, or leaving a
    // program of its own on the connection. The page says the viewer ended (after "Form
    // Ready"), and a window change made after that reaches nobody.
    const struct {
        const char *what;
        const char *script;
    } cases[] = {{"the viewer ends", "wait 500\nend\n"},
                 {"a program of the viewer keeps the connection", "wait 500\nend leaving helper\n"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        write_file(dir.path() + "/form.xfdl", "<XFDL/>");
        const std::string error = "An Error Occurred: the viewer ended";
        const HostRun run = run_host(
            dir.path(), {"--file", dir.path() + "/form.xfdl", "--window", "--control"}, c.script, {},
            {"sh", TB_SOURCE_DIR "/scripts/xvfb_run.sh", "1280x1024x24"}, "",
            [&] {
                // Until the viewer has ended and the page has said so (bounded: a plug-in that
                // never says so fails below).
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20 * tb::platform::kInstrumentedWaitScale);
                auto done = [&] {
                    HostRun seen;
                    seen.record = lines_of(read_file(dir.path() + "/record"));
                    const pid_t viewer = standin_pid(seen);
                    return viewer > 0 && has_line(seen.record, {"\"event\":\"exited\""}) && process_ended(viewer) &&
                           has_line(lines_of(read_file(dir.path() + "/log")), {"\"Status\"", error});
                };
                while (!done() && std::chrono::steady_clock::now() < limit)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            },
            "resize 777 555\n");
        ASSERT_EQ(run.status, 0);
        size_t ready = run.log.size(), ended = run.log.size();
        for (size_t i = 0; i < run.log.size(); ++i) {
            if (ready == run.log.size() && has_line({run.log[i]}, {"\"Status\"", "Form Ready"})) ready = i;
            if (ended == run.log.size() && has_line({run.log[i]}, {"\"Status\"", error})) ended = i;
        }
        EXPECT_LT(ready, run.log.size()) << read_file(dir.path() + "/log");
        EXPECT_LT(ended, run.log.size()) << read_file(dir.path() + "/log");
        EXPECT_LT(ready, ended);
        EXPECT_TRUE(has_line(run.log, {"host:SetWindow", "\"width\":777", "\"result\":0"}));
        EXPECT_FALSE(has_line(run.record, {"\"width\":777"})) << read_file(dir.path() + "/record");
        EXPECT_TRUE(downloads_in(dir.path()).empty());
    }
}

TEST(PlugHost, AViewerThatAnswersAndEndsAtOnceHasItsAnswerShown) {
    // The viewer answers the form's load and ends at once while the host is held still, as
    // a loaded machine may hold it: the host then finds the answer and the viewer's end
    // together. The answer is still taken: the page shows "Form Ready", and says the viewer
    // ended only after it; with the host's hand-over of work to its thread and without it.
    for (const auto &c : kHandOverCases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        const HostRun run = run_host_small_form(dir.path(), c.args, "hold host\nend\n");
        ASSERT_EQ(run.status, 0);
        ASSERT_TRUE(has_line(run.record, {"\"event\":\"holding\",\"stopped\":true"})) << read_file(dir.path() + "/record");
        ASSERT_TRUE(has_line(run.record, {"\"event\":\"exited\""})) << read_file(dir.path() + "/record");
        size_t ready = run.log.size(), error = run.log.size();
        for (size_t i = 0; i < run.log.size(); ++i) {
            if (ready == run.log.size() && has_line({run.log[i]}, {"\"Status\"", "Form Ready"})) ready = i;
            if (error == run.log.size() && has_line({run.log[i]}, {"\"Status\"", "An Error Occurred"})) error = i;
        }
        EXPECT_LT(ready, run.log.size()) << read_file(dir.path() + "/log");
        EXPECT_LT(ready, error) << read_file(dir.path() + "/log");
        EXPECT_TRUE(downloads_in(dir.path()).empty());
    }
}

TEST(PlugHost, TraceFollowsTheHostProgram) {
    // With the host's marker in the log folder the plug-in traces to the host's log: its
    // load and unload, the adapter's calls, and URLs without query and fragment.
    TempFolder dir;
    const std::string logs = dir.path() + "/logs";
    ASSERT_EQ(mkdir(logs.c_str(), 0700), 0);
    write_file(logs + "/plughost.qvl", "on\n");
    write_file(dir.path() + "/form.xfdl", "<XFDL/>");
    const HostRun run = run_host(dir.path(), {"--file", dir.path() + "/form.xfdl", "--serve-calls", "1"},
                                 "display http://forms.example/next.html?session=42#frag _blank\n",
                                 {{"TAMBERLY_LOG_DIR", logs}});
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(has_line(run.log, {"\"GetURL\"", "http://forms.example/next.html?session=42#frag"}));
    const std::vector<std::string> trace = lines_of(read_file(logs + "/plughost.log"));
    ASSERT_FALSE(trace.empty());
    EXPECT_NE(trace.front().find(" loaded plugin"), std::string::npos) << trace.front();
    EXPECT_NE(trace.back().find(" unloaded plugin"), std::string::npos) << trace.back();
    EXPECT_TRUE(has_line(trace, {"badapter.cpp NP_Initialize"}));
    EXPECT_TRUE(has_line(trace, {"badapter.cpp NPP_Write"}));
    EXPECT_TRUE(has_line(trace, {"ActiveDocPlugin::DisplayURL: url=\"http://forms.example/next.html\" target=\"_blank\""}));
    EXPECT_FALSE(has_line(trace, {"session=42"}));
    struct stat st;
    ASSERT_EQ(stat((logs + "/plughost.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

} // namespace
