// A stand-in for the viewer in embedding mode, for the plug-in's tests: it speaks the
// embedding protocol with the viewer's own protocol code, records every message it gets
// as a JSON line in $TB_STANDIN_RECORD (and a copy of each loaded file beside it, named
// <record>.copy<N>, the page URL the load named, and whether the file of the load before
// still exists), answers every request with success, and plays the requests of the
// script $TB_STANDIN_SCRIPT once the first form is loaded:
//   load fail                     FormLoaded -1 for every load
//   hang                          Close is not answered and the program does not end
//   silent                        no frame is answered (each is still recorded)
//   deaf                          nothing is ever read (the program waits to be stopped)
//   exit                          the program ends at once, reading nothing
//   available                     SiteIsAvailable
//   display <url> <target>        SiteDisplayURL (\t, \r, \n and \xHH in the URL name characters)
//   post <url> <target> <file>    SitePostURL (content type application/x-www-form-urlencoded)
//   status <text>                 StatusText
//   wait <ms>                     a pause, reading nothing meanwhile
//   end                           the program ends (recorded as "exited" just before)
//   end leaving helper            the same, but a child it made first keeps the connection
//                                 open and records each frame it reads from it ("helper")
//                                 until the connection ends or it reads Close
//   hold host                     before it answers the first load, the host is stopped
//                                 (SIGSTOP, recorded as "holding" once each of its threads
//                                 is), and a child of the stand-in continues it (SIGCONT)
//                                 once the stand-in has ended: a host held still by a
//                                 loaded machine finds the answers and the end together
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "embedding/protocol.h"

using namespace tb::viewer::embed;

namespace {

int g_fd = -1;
std::string g_record;

void record(const std::string &line) {
    std::ofstream out(g_record, std::ios::app);
    out << line << "\n";
}

std::string quoted(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

bool send(Type type, const std::vector<uint8_t> &payload) {
    const std::vector<uint8_t> frame = encode(type, payload);
    size_t done = 0;
    while (done < frame.size()) {
        const ssize_t n = write(g_fd, frame.data() + done, frame.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::vector<uint8_t> u32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// A script's URL with its escapes \t, \r, \n and \xHH made the characters they name.
std::string unescaped(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        if (c == 't') out += '\t';
        else if (c == 'r') out += '\r';
        else if (c == 'n') out += '\n';
        else if (c == 'x' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else out += c;
    }
    return out;
}

// The child that outlives the stand-in with its end of the connection, as a program the
// viewer started might: it records what still reaches it.
[[noreturn]] void be_helper() {
    alarm(60); // never left behind for long
    Decoder decoder;
    for (;;) {
        uint8_t buffer[65536];
        const ssize_t n = read(g_fd, buffer, sizeof buffer);
        if (n <= 0 || decoder.feed(buffer, static_cast<size_t>(n)) != Decoder::State::Ok) break;
        Frame f;
        while (decoder.next(&f)) {
            std::string line = "{\"helper\":" + std::to_string(static_cast<int>(f.type));
            WindowSize size;
            if (f.type == Type::SetContainerSize && read_window_size(f.payload, &size))
                line += ",\"width\":" + std::to_string(size.width) + ",\"height\":" + std::to_string(size.height);
            record(line + "}");
            if (f.type == Type::Close) _exit(0);
        }
    }
    record("{\"helper\":\"connection closed\"}");
    _exit(0);
}

// Whether every thread of the process is stopped.
bool all_threads_stopped(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(tasks.c_str());
    if (!d) return false;
    int seen = 0;
    bool stopped = true;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(tasks + "/" + e->d_name + "/stat");
        std::string text;
        std::getline(in, text);
        const size_t name_end = text.rfind(')');
        stopped = stopped && name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] == 'T';
        ++seen;
    }
    closedir(d);
    return stopped && seen > 0;
}

// Stops the host until the stand-in has ended: a child, without the connection, continues
// it then (or after a minute in any case, so that no host is left stopped).
void hold_host() {
    const pid_t host = getppid(), self = getpid();
    const pid_t child = fork();
    if (child == 0) {
        close(g_fd);
        const int ended = static_cast<int>(syscall(SYS_pidfd_open, self, 0));
        pollfd p{ended, POLLIN, 0};
        poll(&p, ended >= 0 ? 1 : 0, 60000);
        kill(host, SIGCONT);
        _exit(0);
    }
    kill(host, SIGSTOP);
    for (int tries = 0; tries < 6000 && !all_threads_stopped(host); ++tries) usleep(10000);
    record("{\"event\":\"holding\",\"stopped\":" + std::string(all_threads_stopped(host) ? "true" : "false") + "}");
}

void play_script(const std::vector<std::string> &script) {
    uint32_t call = 0;
    for (const std::string &line : script) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        SiteCall c;
        if (verb == "available") {
            send(Type::SiteIsAvailable, u32(++call));
        } else if (verb == "display") {
            c.call = ++call;
            in >> c.url >> c.target;
            c.url = unescaped(c.url);
            send(Type::SiteDisplayURL, make_site_call(Type::SiteDisplayURL, c));
        } else if (verb == "post") {
            c.call = ++call;
            in >> c.url >> c.target >> c.dataFile;
            c.url = unescaped(c.url);
            c.contentType = "application/x-www-form-urlencoded";
            send(Type::SitePostURL, make_site_call(Type::SitePostURL, c));
        } else if (verb == "wait") {
            int ms = 0;
            in >> ms;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        } else if (verb == "end") {
            std::string rest;
            std::getline(in >> std::ws, rest);
            if (rest == "leaving helper") {
                const pid_t child = fork();
                if (child == 0) be_helper();
                record("{\"event\":\"helper\",\"pid\":" + std::to_string(child) + "}");
            }
            record("{\"event\":\"exited\"}");
            std::exit(0);
        } else if (verb == "status") {
            std::string text;
            std::getline(in >> std::ws, text);
            send(Type::StatusText, make_string_payload(text));
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--ipc-fd=", 9) == 0) g_fd = std::atoi(argv[i] + 9);
    }
    const char *rec = std::getenv("TB_STANDIN_RECORD");
    if (g_fd < 0 || !rec) return 2;
    g_record = rec;
    std::vector<std::string> script;
    bool fail_loads = false, hang = false, silent = false, deaf = false, leave = false, hold = false;
    if (const char *path = std::getenv("TB_STANDIN_SCRIPT")) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            if (line == "load fail") fail_loads = true;
            else if (line == "hang") hang = true;
            else if (line == "silent") silent = true;
            else if (line == "deaf") deaf = true;
            else if (line == "exit") leave = true;
            else if (line == "hold host") hold = true;
            else if (!line.empty()) script.push_back(line);
        }
    }
    record("{\"event\":\"started\",\"pid\":" + std::to_string(getpid()) + "}");
    if (leave) return 0;
    while (deaf) pause();
    Decoder decoder;
    int loads = 0;
    std::string previous; // the file of the load before
    bool played = false;
    for (;;) {
        uint8_t buffer[65536];
        const ssize_t n = read(g_fd, buffer, sizeof buffer);
        if (n <= 0) break;
        if (decoder.feed(buffer, static_cast<size_t>(n)) != Decoder::State::Ok) break;
        Frame f;
        while (decoder.next(&f)) {
            std::string text;
            if (silent) {
                record("{\"type\":" + std::to_string(static_cast<int>(f.type)) + ",\"silent\":true}");
                if (f.type == Type::Close)
                    while (hang) pause();
                continue;
            }
            switch (f.type) {
            case Type::LoadFile: {
                std::string page;
                read_load_file(f.payload, &text, &page);
                ++loads;
                struct stat st {};
                stat(text.c_str(), &st);
                const std::string copy = g_record + ".copy" + std::to_string(loads);
                {
                    std::ifstream in(text, std::ios::binary);
                    std::ofstream out(copy, std::ios::binary);
                    out << in.rdbuf();
                }
                char mode[8];
                std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
                const bool previous_exists = !previous.empty() && access(previous.c_str(), F_OK) == 0;
                record("{\"type\":\"LoadFile\",\"path\":" + quoted(text) + ",\"page\":" + quoted(page) +
                       ",\"mode\":\"" + mode + "\",\"copy\":" + quoted(copy) +
                       ",\"previous_exists\":" + (previous_exists ? "true" : "false") + "}");
                previous = text;
                if (hold && loads == 1) hold_host();
                send(Type::Result, make_result(Type::LoadFile, 0));
                send(Type::FormLoaded, make_status(fail_loads ? kFail : kOk));
                if (!fail_loads && !played) {
                    played = true;
                    play_script(script);
                }
                break;
            }
            case Type::SetContainerWindow: {
                uint64_t id = 0;
                read_u64(f.payload, &id);
                record("{\"type\":\"SetContainerWindow\",\"id\":" + std::to_string(id) + "}");
                send(Type::Result, make_result(f.type, 0));
                break;
            }
            case Type::SetContainerSize: {
                WindowSize size;
                const bool ok = read_window_size(f.payload, &size);
                record("{\"type\":\"SetContainerSize\",\"width\":" + std::to_string(size.width) + ",\"height\":" +
                       std::to_string(size.height) + "}");
                send(Type::Result, make_result(f.type, ok ? kOk : kInvalidArg));
                break;
            }
            case Type::OfferDisplaySite: {
                uint16_t on = 0;
                read_u16(f.payload, &on);
                record("{\"type\":\"OfferDisplaySite\",\"on\":" + std::to_string(on) + "}");
                send(Type::Result, make_result(f.type, 0));
                break;
            }
            case Type::SiteAnswer: {
                SiteAnswer a;
                read_site_answer(f.payload, &a);
                record("{\"type\":\"SiteAnswer\",\"call\":" + std::to_string(a.call) + ",\"result\":" +
                       std::to_string(a.result) + ",\"available\":" + (a.available ? "true" : "false") + "}");
                break;
            }
            case Type::SiteResult: {
                SiteOutcome o;
                read_site_outcome(f.payload, &o);
                record("{\"type\":\"SiteResult\",\"call\":" + std::to_string(o.call) + ",\"success\":" +
                       (o.success ? "true" : "false") + "}");
                break;
            }
            case Type::Close:
                record("{\"type\":\"Close\"}");
                while (hang) pause();
                send(Type::Result, make_result(Type::Close, 0));
                record("{\"event\":\"ended\"}");
                return 0;
            default:
                record("{\"type\":" + std::to_string(static_cast<int>(f.type)) + "}");
                send(Type::Result, make_result(f.type, kInvalidArg));
            }
        }
    }
    record("{\"event\":\"connection closed\"}");
    return 0;
}
