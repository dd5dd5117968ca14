// The throw-away PKI of the certificate tests: made by make_pki.py (openssl command line)
// into the build tree on first use, under a file lock so that test programs running side
// by side make it once; made again when the generator is newer than what it made.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/x509/x509.h"

#ifndef TB_TEST_PKI_DIR
#error TB_TEST_PKI_DIR names the folder of the test PKI
#endif

namespace pkitest {

inline std::string quote(const std::string &s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// Runs a shell command; its exit status (or -1).
inline int run(const std::string &cmd) {
    int r = std::system(cmd.c_str());
    return r != -1 && WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

// Runs a shell command and gives its standard output.
inline std::string run_out(const std::string &cmd, int *status = nullptr) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        if (status)
            *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int r = pclose(p);
    if (status)
        *status = r != -1 && WIFEXITED(r) ? WEXITSTATUS(r) : -1;
    return out;
}

inline std::string generator() { return std::string(TB_SOURCE_DIR) + "/signing/x509seal/tests/make_pki.py"; }

inline long mtime(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_mtime) : -1;
}

// The PKI's folder, made when missing or older than its generator.
inline const std::string &dir() {
    static const std::string d = [] {
        std::string path = TB_TEST_PKI_DIR;
        ::mkdir(path.c_str(), 0700);
        int lock = ::open((path + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (lock >= 0)
            ::flock(lock, LOCK_EX);
        std::string manifest = path + "/pki.json";
        if (mtime(manifest) < mtime(generator())) {
            run("rm -rf " + quote(path) + " && mkdir -p " + quote(path));
            if (run("python3 " + quote(generator()) + " " + quote(path) + " >/dev/null") != 0)
                std::fprintf(stderr, "make_pki.py failed\n");
        }
        if (lock >= 0) {
            ::flock(lock, LOCK_UN);
            ::close(lock);
        }
        return path;
    }();
    return d;
}

inline std::string file(const std::string &name) { return dir() + "/" + name; }

inline std::string read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline tb::x509::Cert cert(const std::string &name) { return tb::x509::Cert::from_pem(read(file(name + ".pem"))); }
inline tb::x509::Crl crl(const std::string &name) { return tb::x509::Crl::from_pem(read(file(name + ".crl.pem"))); }

// A temporary folder removed with everything in it when the holder ends.
class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/tb-pki-test-XXXXXX";
        if (char *p = ::mkdtemp(tmpl))
            path_ = p;
    }
    ~TempDir() {
        if (!path_.empty())
            run("rm -rf " + quote(path_));
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// Points the application-data and Windows places at folders for the holder's lifetime.
class Places {
  public:
    Places(const std::string &appdata, const std::string &windows) {
        save("TAMBERLY_APPDATA_DIR", appdata);
        save("TAMBERLY_WINDOWS_DIR", windows);
    }
    ~Places() {
        for (auto &[name, value, had] : saved_) {
            if (had)
                ::setenv(name.c_str(), value.c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    Places(const Places &) = delete;
    Places &operator=(const Places &) = delete;

  private:
    struct Saved {
        std::string name, value;
        bool had;
    };
    void save(const char *name, const std::string &v) {
        const char *old = std::getenv(name);
        saved_.push_back({name, old ? old : "", old != nullptr});
        ::setenv(name, v.c_str(), 1);
    }
    std::vector<Saved> saved_;
};

// The stores of the PKI, copied so that a test may change them.
class StoreCopy {
  public:
    StoreCopy() {
        run("cp -a " + quote(dir() + "/appdata") + " " + quote(tmp_.path() + "/appdata") + " && cp -a " +
            quote(dir() + "/windows") + " " + quote(tmp_.path() + "/windows"));
        places_ = std::make_unique<Places>(appdata(), windows());
    }
    std::string appdata() const { return tmp_.path() + "/appdata"; }
    std::string windows() const { return tmp_.path() + "/windows"; }
    std::string user_store(const std::string &name) const { return appdata() + "/tamberly/certificates/" + name; }

  private:
    TempDir tmp_;
    std::unique_ptr<Places> places_;
};

// A local HTTP server (Python's http.server) over a folder, for the test's lifetime.
class HttpServer {
  public:
    explicit HttpServer(const std::string &folder) {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::execlp("python3", "python3", "-u", "-c",
                     "import http.server,functools,sys\n"
                     "class Quiet(http.server.SimpleHTTPRequestHandler):\n"
                     "    def log_message(self,*a): pass\n"
                     "h=functools.partial(Quiet,directory=sys.argv[1])\n"
                     "s=http.server.HTTPServer(('127.0.0.1',0),h)\n"
                     "import os\n"
                     "os.write(1,b'%d\\n'%s.server_address[1])\n"
                     "os.close(1)\n"
                     "s.serve_forever()\n",
                     folder.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // The port, one line.
        std::string line;
        char c;
        while (line.size() < 16 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(fds[0]);
        port_ = std::atoi(line.c_str());
    }
    ~HttpServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
};

} // namespace pkitest
