// The "CryptoAPI" engine's signatures against the user's stores as they change: a
// signature verified again sees a certificate taken from or put back into the stores
// since its last verification (also once the stores had settled, and through a symbolic
// link), a certificate of its chain that has ended since, and a revocation list named by
// URL that changed at its server, also while verifications run on several threads. A read
// of a form asks each such list once for all its signatures, and all its lists at once:
// however many servers never answer, it waits once, boundedly, and none of them keeps
// another signer's list from being asked, through every engine that identifies signers by
// certificate and after a failed call whose record the program left pending, in the C API
// and in the viewer; the lists of an untrusted signer are not asked, those of the user's own
// certificate under a CA that is no ROOT certificate are (and revoke it). A store's listing
// asks for the lists of all its certificates at once too, the user's own among them. The
// lists of a pass are each waited for a full window from their own request, one first
// needed late included (also while another's window is open: a revoked co-signer whose list
// the look-ahead missed reads revoked however late it is asked), and a signature the pass is
// told of after it asked ahead is asked for as it is told. A list past its next update no longer counts, and a signature verified on its
// own after a read asks for its list again.
#include <sys/stat.h>
#include <sys/wait.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "Config.h"
#include "ConfigManager.h"
#include "SecurityEngineFactory.h"
#include "VQSUserData.h"
#include "modulekit/verification_pass.h"
#include "platform/instrumented.h"
#include "support/many_signatures.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"
#include "trust/trust.h"
#include "winseal_fixture.h"

namespace {

using namespace wstest;

std::string store_file(const std::string &store, const std::string &name) {
    return places().appdata + "/tamberly/certificates/" + store + "/" + name;
}

// The files that make the leaf "Test Signer" trusted: the root in "ROOT", and the leaf
// with its key in "MY" (a certificate of the user's own counts as trusted). Moved out of
// the stores' folders (a store takes every file in its folder by content, whatever its
// name) and back; back at the end of the holder in any case.
class TrustFiles {
  public:
    TrustFiles()
        : files_{{store_file("ROOT", "root.crt"), places().work + "/away-root.crt"},
                 {store_file("MY", "leaf.p12"), places().work + "/away-leaf.p12"}} {}
    ~TrustFiles() { put_back(); }
    TrustFiles(const TrustFiles &) = delete;
    TrustFiles &operator=(const TrustFiles &) = delete;
    void take_out() {
        for (const auto &[in, away] : files_) EXPECT_EQ(std::rename(in.c_str(), away.c_str()), 0) << in;
        out_ = true;
    }
    void put_back() {
        if (!out_) return;
        for (const auto &[in, away] : files_) EXPECT_EQ(std::rename(away.c_str(), in.c_str()), 0) << in;
        out_ = false;
    }

  private:
    std::vector<std::pair<std::string, std::string>> files_;
    bool out_ = false;
};

// The status word of a verification of the signature object over the data.
uint32_t verify_again(VQSObject sig, const std::string &data) {
    uint32_t code = 0, status = 0xFFFFFFFFu;
    EXPECT_EQ(Signature_Verify(sig, reinterpret_cast<const uint8_t *>(data.data()), static_cast<int32_t>(data.size()),
                               &code, &status),
              0);
    return status;
}

// What the named certificate of "MY" signs over the data, as the engine makes it, and a
// signature object read from it; the parts that could not be made are left empty, a
// failure recorded.
struct Signed {
    std::string blob;
    Ref sig;
};
Signed signed_by(VQSObject engine, const char16_t *name, const std::string &data) {
    Ref cert = certificate(engine, 0, name);
    if (!cert.o) {
        ADD_FAILURE() << "no certificate of that name";
        return {};
    }
    std::string blob = sign(cert.o, data);
    if (blob.empty()) {
        ADD_FAILURE() << "the certificate signed nothing";
        return {};
    }
    Ref sig = signature(engine, blob);
    if (!sig.o) ADD_FAILURE() << "the signature could not be read";
    return Signed{std::move(blob), std::move(sig)};
}

// What a leaf whose root is gone may read: issuer not found or not trusted.
constexpr uint32_t kUntrusted = 0x8u | 0x80u;

// openssl's time text (YYYYMMDDHHMMSSZ) of a moment.
std::string openssl_time(time_t t) {
    struct tm at {};
    gmtime_r(&t, &at);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &at);
    return text;
}

// A certificate authority of a test's own over the fixture's keys: `openssl ca` with a
// database of its own, so that what it issues or revokes reaches no other test's lists.
// Its leaves name `cdp` as their revocation list's URL when given.
class TestCa {
  public:
    explicit TestCa(const std::string &name, const std::string &cdp = "") : dir_(places().work + "/" + name) {
        int st = -1;
        sh("rm -rf " + shell_quoted(dir_) + " && mkdir -p " + shell_quoted(dir_), &st);
        EXPECT_EQ(st, 0);
        write_file(dir_ + "/db", "");
        write_file(dir_ + "/serial", "1000\n");
        write_file(dir_ + "/crlnumber", "01\n");
        write_file(dir_ + "/ca.cnf", "[ca]\ndefault_ca = t\n[t]\ndatabase = " + dir_ + "/db\ncrlnumber = " + dir_ +
                                         "/crlnumber\nnew_certs_dir = " + dir_ + "\nserial = " + dir_ +
                                         "/serial\npolicy = any\ndefault_md = sha256\ndefault_crl_days = 30\n"
                                         "crl_extensions = crl_ext\nunique_subject = no\n"
                                         "[any]\ncommonName = supplied\norganizationalUnitName = optional\n"
                                         "[crl_ext]\nauthorityKeyIdentifier = keyid\n"
                                         "[ca_ext]\nbasicConstraints = critical, CA:TRUE\n"
                                         "keyUsage = critical, keyCertSign, cRLSign\nsubjectKeyIdentifier = hash\n"
                                         "[leaf_ext]\nbasicConstraints = CA:FALSE\n"
                                         "keyUsage = critical, digitalSignature, nonRepudiation\n" +
                                         (cdp.empty() ? std::string() : "crlDistributionPoints = URI:" + cdp + "\n"));
    }
    ~TestCa() { sh("rm -rf " + shell_quoted(dir_)); }
    TestCa(const TestCa &) = delete;
    TestCa &operator=(const TestCa &) = delete;

    std::string path(const std::string &stem) const { return dir_ + "/" + stem; }
    // Issues <stem>.pem with a new key <stem>.key in this CA's folder, signed by the
    // certificate and key of `issuer` (a path without ".pem"/".key"), a CA's or a leaf's,
    // ending at `end` (30 days from now when 0). False when openssl refused.
    bool issue(const std::string &stem, const std::string &subject, const std::string &issuer, bool ca, time_t end = 0) {
        int st = -1;
        const std::string d = shell_quoted(dir_);
        sh("cd " + d + " && openssl req -new -newkey rsa:2048 -nodes -keyout " + stem + ".key -out " + stem +
               ".csr -subj " + shell_quoted(subject) + " 2>/dev/null && openssl ca -config ca.cnf -batch -notext -in " +
               stem + ".csr -keyfile " + shell_quoted(issuer + ".key") + " -cert " + shell_quoted(issuer + ".pem") +
               " -extensions " + (ca ? "ca_ext" : "leaf_ext") +
               (end ? " -enddate " + openssl_time(end) : std::string(" -days 30")) + " -out " + stem +
               ".pem 2>/dev/null",
           &st);
        return st == 0;
    }
    // <stem>.pem and its key as a PKCS #12 file of the friendly name at `target` (0600).
    bool export_p12(const std::string &stem, const std::string &friendly, const std::string &target) {
        int st = -1;
        sh("cd " + shell_quoted(dir_) + " && openssl pkcs12 -export -in " + stem + ".pem -inkey " + stem +
               ".key -passout pass: -name " + shell_quoted(friendly) + " -out " + shell_quoted(target) +
               " && chmod 600 " + shell_quoted(target),
           &st);
        return st == 0;
    }
    // A revocation list (DER) at `target` signed by `issuer` (a path without ".pem"/".key"),
    // the fixture's intermediate unless given, listing what this CA revoked so far, due for
    // its next update at `next` (30 days from now when 0).
    bool list(const std::string &target, time_t next = 0, const std::string &issuer = places().work + "/inter") {
        int st = -1;
        sh("cd " + shell_quoted(dir_) + " && openssl ca -config ca.cnf -gencrl -keyfile " +
               shell_quoted(issuer + ".key") + " -cert " + shell_quoted(issuer + ".pem") +
               (next ? " -crl_nextupdate " + openssl_time(next) : std::string()) +
               " -out list.pem 2>/dev/null && openssl crl -in list.pem -outform DER -out " + shell_quoted(target),
           &st);
        return st == 0;
    }
    // A self-signed CA certificate <stem>.pem with its key <stem>.key, of a root of its own.
    bool self_signed(const std::string &stem, const std::string &subject) {
        int st = -1;
        sh("cd " + shell_quoted(dir_) + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout " + stem +
               ".key -out " + stem + ".pem -subj " + shell_quoted(subject) +
               " -days 30 -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
               " 2>/dev/null",
           &st);
        return st == 0;
    }
    bool revoke(const std::string &stem) {
        int st = -1;
        sh("cd " + shell_quoted(dir_) + " && openssl ca -config ca.cnf -revoke " + stem + ".pem -keyfile " +
               shell_quoted(places().work + "/inter.key") + " -cert " + shell_quoted(places().work + "/inter.pem") +
               " 2>/dev/null",
           &st);
        return st == 0;
    }

  private:
    std::string dir_;
};

// Removes a file at the end of the holder.
struct Removed {
    std::string path;
    ~Removed() { std::remove(path.c_str()); }
};

// Waits until every store has been left alone for longer than a stamp's recent window (two
// seconds): the newest modification or change time of the stores' folders, the folders
// above them, their entries and what links among them name. A change's own time cannot be
// set back (the change time follows the clock), so this waits for the clock.
void settle_stores() {
    time_t newest = 0;
    auto see = [&](const std::string &path) {
        struct stat st {};
        for (int follow = 0; follow < 2; ++follow) {
            if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) continue;
            newest = std::max({newest, st.st_mtime, st.st_ctime});
        }
    };
    for (const std::string &top : {places().appdata, places().windows}) {
        see(top);
        see(top + "/tamberly");
        const std::string certs = top == places().appdata ? top + "/tamberly/certificates" : top + "/certificates";
        see(certs);
        for (const char *store : {"MY", "CA", "ROOT"}) {
            const std::string folder = certs + "/" + store;
            see(folder);
            if (DIR *d = ::opendir(folder.c_str())) {
                while (dirent *e = ::readdir(d)) see(folder + "/" + e->d_name);
                ::closedir(d);
            }
        }
    }
    while (std::time(nullptr) <= newest + 2) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Sets a path's modification time (not following a link) as `touch -h -d @<t>` does.
void set_time(const std::string &path, time_t t) {
    const struct timespec times[2] = {{t, 0}, {t, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(CryptoAPIStores, ASignatureVerifiedAgainSeesTheStoresAsTheyAreNow) {
    Ref e = engine();
    const std::string data = "<form>signed while the stores change</form>\n";
    auto [blob, sig] = signed_by(e.o, u"Test Signer", data);
    ASSERT_NE(sig.o, nullptr);
    EXPECT_EQ(verify_again(sig.o, data), 0u);
    TrustFiles files;
    files.take_out();
    const uint32_t without = verify_again(sig.o, data);
    EXPECT_NE(without & kUntrusted, 0u) << std::hex << without;
    EXPECT_EQ(without & ~kUntrusted, 0u) << std::hex << without;
    // A signature object made now reads the same.
    EXPECT_EQ(verify(e.o, blob, data), without);
    files.put_back();
    EXPECT_EQ(verify_again(sig.o, data), 0u);
    // A changed byte is still caught with the stores read again.
    EXPECT_EQ(verify_again(sig.o, data + "!") & 0x1u, 0x1u);
}

// A signer's path validation is not repeated while nothing it reads changes, but time is
// among what it reads: a signature verified valid moments before a certificate of its chain
// ends reads expired once it has ended, the stores untouched in between: the signer's
// certificate, or the intermediate authority that issued it.
TEST(CryptoAPIStores, ACertificateThatEndsReadsExpiredAtTheNextVerification) {
    struct Case {
        const char *what;
        bool intermediate; // the intermediate ends, not the signer's certificate
        uint32_t bit;      // what the verification reads once it has ended
    };
    const Case cases[] = {{"the signer's certificate", false, 0x40u}, {"its intermediate", true, 0x400u}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestCa ca("brief-ca");
        const std::string my = places().appdata + "/tamberly/certificates/MY/brief.p12";
        const std::string caFile = places().appdata + "/tamberly/certificates/CA/brief-ca.pem";
        Removed removeLeaf{my}, removeCa{caFile};
        const time_t ends = std::time(nullptr) + 6 * tb::platform::kInstrumentedWaitScale;
        if (c.intermediate) {
            ASSERT_TRUE(ca.issue("mid", "/CN=Test Brief Authority", places().work + "/root", true, ends));
            ASSERT_TRUE(ca.issue("brief", "/CN=Test Brief/OU=Test Unit", ca.path("mid"), false));
            write_file(caFile, read_file(ca.path("mid.pem")));
        } else {
            ASSERT_TRUE(ca.issue("brief", "/CN=Test Brief/OU=Test Unit", places().work + "/inter", false, ends));
        }
        ASSERT_TRUE(ca.export_p12("brief", "Test Brief", my));
        Ref e = engine();
        const std::string data = "<form>signed by a chain about to end</form>\n";
        auto [blob, sig] = signed_by(e.o, u"Test Brief", data);
        ASSERT_NE(sig.o, nullptr);
        ASSERT_LT(std::time(nullptr), ends) << "the certificate ended before its first verification";
        EXPECT_EQ(verify_again(sig.o, data), 0u);
        EXPECT_EQ(verify(e.o, blob, data), 0u); // a second signature object over the same stores
        ASSERT_LT(std::time(nullptr), ends) << "the certificate ended before its second verification";
        while (std::time(nullptr) <= ends + 1) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const uint32_t after = verify_again(sig.o, data);
        EXPECT_EQ(after & c.bit, c.bit) << std::hex << after;
        EXPECT_EQ(verify(e.o, blob, data) & c.bit, c.bit);
    }
}

// The stores are read again when anything they read changed, also once they have been left
// alone long enough for a reading to be kept: the root taken out, its file written over in
// place with its size and modification time kept (as a copy that keeps times leaves it),
// the file a symbolic link in a store names replaced, and the link made to name another
// file. (The intermediate comes with the signature, so the root decides.)
TEST(CryptoAPIStores, AStoreChangedAfterItSettledIsSeenAtTheNextVerification) {
    const std::string root = store_file("ROOT", "root.crt"), inter = store_file("CA", "inter.pem");
    const std::string target = places().work + "/linked-root.crt", other = places().work + "/linked-other.crt";
    const std::string rootBytes = read_file(root), interBytes = read_file(inter);
    ASSERT_FALSE(rootBytes.empty());
    ASSERT_FALSE(interBytes.empty());
    // Another self-signed certificate, not the root (DER), and the store's root as a link to
    // a copy of it outside the store.
    int st = -1;
    sh("openssl x509 -in " + shell_quoted(places().work + "/twin.pem") + " -outform DER -out " + shell_quoted(other), &st);
    ASSERT_EQ(st, 0);
    const std::string otherBytes = read_file(other);
    auto link_root = [&] {
        write_file(target, rootBytes);
        EXPECT_EQ(std::remove(root.c_str()), 0);
        EXPECT_EQ(::symlink(target.c_str(), root.c_str()), 0);
    };
    auto replace = [](const std::string &path, const std::string &bytes) {
        write_file(path + ".new", bytes);
        EXPECT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0) << path;
    };
    auto relink = [&](const std::string &to) {
        EXPECT_EQ(::symlink(to.c_str(), (root + ".new").c_str()), 0);
        EXPECT_EQ(std::rename((root + ".new").c_str(), root.c_str()), 0);
    };
    struct Case {
        const char *what;
        std::function<void()> prepare, change;
    };
    const time_t old = std::time(nullptr) - 3600;
    const Case cases[] = {
        {"the root taken out", nullptr,
         [&] { EXPECT_EQ(std::rename(root.c_str(), (places().work + "/away-root.crt").c_str()), 0); }},
        {"the root's file written over, its size and time kept",
         [&] { set_time(root, old); },
         [&] {
             write_file(root, std::string(rootBytes.size(), 'x'));
             set_time(root, old);
         }},
        {"the file a link names replaced", link_root,
         [&] {
             replace(target, otherBytes);
             set_time(target, old);
         }},
        {"a link made to name another file", link_root,
         [&] {
             relink(other);
             set_time(root, old);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Whatever the case did, the stores are as the fixture made them after it.
        struct Restore {
            std::string root, rootBytes, inter, interBytes, leaf, away;
            ~Restore() {
                std::remove(root.c_str());
                write_file(root, rootBytes);
                write_file(inter, interBytes);
                std::rename(away.c_str(), leaf.c_str());
            }
        } restore{root, rootBytes, inter, interBytes, store_file("MY", "leaf.p12"), places().work + "/away-leaf.p12"};
        if (c.prepare) c.prepare();
        Ref e = engine();
        const std::string data = "<form>verified while the stores stand still</form>\n";
        auto [blob, sig] = signed_by(e.o, u"Test Signer", data);
        ASSERT_NE(sig.o, nullptr);
        // Signed, the signer's certificate leaves "MY" (a certificate of the user's own is
        // trusted as it is): its trust rests on the intermediate and the root.
        ASSERT_EQ(std::rename(restore.leaf.c_str(), restore.away.c_str()), 0);
        settle_stores();
        EXPECT_EQ(verify_again(sig.o, data), 0u);
        EXPECT_EQ(verify_again(sig.o, data), 0u); // the reading kept
        c.change();
        const uint32_t changed = verify_again(sig.o, data);
        EXPECT_NE(changed & kUntrusted, 0u) << std::hex << changed;
        EXPECT_EQ(changed & ~kUntrusted, 0u) << std::hex << changed;
        EXPECT_EQ(verify(e.o, blob, data), changed);
    }
    std::remove((places().work + "/away-root.crt").c_str());
    EXPECT_EQ(read_file(root), rootBytes);
}

// A local HTTP server of the folder's files, as a program: "stock" is Python's own file
// server (it gives Last-Modified and answers If-Modified-Since), "etag" one that gives the
// SHA-256 of a file as its ETag and answers If-None-Match (and no Last-Modified). Each
// answer's status is written as a line to <folder>.log. "slow" is the stock server
// answering each request after 50 ms, "after:<seconds>" the stock server answering each
// request after that many seconds. "silent" accepts every connection, writes the line
// "accepted" and never answers.
class ListServer {
  public:
    ListServer(const std::string &folder, const std::string &kind) : log_(folder + ".log") {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::execlp("python3", "python3", "-u", "-c",
                     "import hashlib, http.server, functools, os, socketserver, sys, time\n"
                     "folder, kind, log = sys.argv[1:4]\n"
                     "class Files(http.server.SimpleHTTPRequestHandler):\n"
                     "    def log_message(self, *a): pass\n"
                     "    def send_response(self, code, message=None):\n"
                     "        with open(log, 'a') as f: f.write('%d\\n' % code)\n"
                     "        super().send_response(code, message)\n"
                     "class Slow(Files):\n"
                     "    def do_GET(self):\n"
                     "        time.sleep(0.05)\n"
                     "        super().do_GET()\n"
                     "class After(Files):\n"
                     "    def do_GET(self):\n"
                     "        time.sleep(float(kind.split(':')[1]))\n"
                     "        super().do_GET()\n"
                     "class Tagged(Files):\n"
                     "    def do_GET(self):\n"
                     "        path = os.path.join(folder, self.path.lstrip('/'))\n"
                     "        try: body = open(path, 'rb').read()\n"
                     "        except OSError: return self.send_error(404)\n"
                     "        tag = '\"%s\"' % hashlib.sha256(body).hexdigest()\n"
                     "        if self.headers.get('If-None-Match') == tag:\n"
                     "            self.send_response(304); self.send_header('ETag', tag); self.end_headers(); return\n"
                     "        self.send_response(200); self.send_header('ETag', tag)\n"
                     "        self.send_header('Content-Length', str(len(body))); self.end_headers()\n"
                     "        self.wfile.write(body)\n"
                     "class Silent(socketserver.BaseRequestHandler):\n"
                     "    def handle(self):\n"
                     "        with open(log, 'a') as f: f.write('accepted\\n')\n"
                     "        while self.request.recv(4096): pass\n"
                     "socketserver.ThreadingTCPServer.daemon_threads = True\n"
                     "if kind == 'silent': s = socketserver.ThreadingTCPServer(('127.0.0.1', 0), Silent)\n"
                     "elif kind.startswith('after:'): s = http.server.ThreadingHTTPServer(('127.0.0.1', 0),\n"
                     "    functools.partial(After, directory=folder))\n"
                     "else: s = http.server.HTTPServer(('127.0.0.1', 0), functools.partial(\n"
                     "    {'etag': Tagged, 'slow': Slow}.get(kind, Files), directory=folder))\n"
                     "os.write(1, b'%d\\n' % s.server_address[1])\n"
                     "os.close(1)\n"
                     "s.serve_forever()\n",
                     folder.c_str(), kind.c_str(), log_.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string line;
        char c;
        while (line.size() < 16 && ::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(fds[0]);
        port_ = std::atoi(line.c_str());
    }
    ~ListServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::remove(log_.c_str());
    }
    ListServer(const ListServer &) = delete;
    ListServer &operator=(const ListServer &) = delete;
    int port() const { return port_; }
    // The statuses answered so far, one a line.
    std::string statuses() const { return read_file(log_); }
    // The requests answered (or, silent, accepted) so far.
    size_t requests() const {
        const std::string lines = statuses();
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), '\n'));
    }

  private:
    std::string log_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// Runs `what` and gives how many requests the server had had `into` it (counted from before
// it; at its end when it ended sooner): what a pass asked ahead, while a silent server
// still holds it.
size_t requests_into(const ListServer &server, std::chrono::milliseconds into, const std::function<void()> &what) {
    const size_t before = server.requests();
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    size_t seen = 0;
    std::thread watcher([&] {
        std::unique_lock<std::mutex> hold(lock);
        ended.wait_for(hold, into, [&] { return done; });
        seen = server.requests() - before;
    });
    what();
    {
        std::lock_guard<std::mutex> hold(lock);
        done = true;
    }
    ended.notify_all();
    watcher.join();
    return seen;
}

// How far into a read a list asked ahead has surely been asked: before the silent servers'
// window (which opens with the read's first request) has ended, where a list asked only
// after that window would be asked.
constexpr std::chrono::milliseconds kAskedAheadBy{4000};

// With "DoCRLCheck" a signer's revocation list named by URL is asked for at each
// verification: one that changed at its server since the last verification counts at the
// next one, whichever way its server tells a list's versions apart (its time of change, or
// a tag of its content); an unchanged list is not sent again.
TEST(CryptoAPIStores, ARevocationListChangedAtItsServerIsSeenAtTheNextVerification) {
    for (const char *kind : {"stock", "etag"}) {
        SCOPED_TRACE(kind);
        const std::string served = places().work + "/served-" + kind;
        sh("rm -rf " + shell_quoted(served) + " && mkdir -p " + shell_quoted(served));
        ListServer server(served, kind);
        ASSERT_GT(server.port(), 0);
        TestCa ca(std::string("listing-") + kind,
                  "http://127.0.0.1:" + std::to_string(server.port()) + "/inter.crl");
        const std::string my = places().appdata + "/tamberly/certificates/MY/listed.p12";
        Removed removeLeaf{my};
        ASSERT_TRUE(ca.issue("listed", "/CN=Test Listed/OU=Test Unit", places().work + "/inter", false));
        ASSERT_TRUE(ca.export_p12("listed", "Test Listed", my));
        // The list served first lists nothing and changed an hour ago.
        const std::string list = served + "/inter.crl";
        ASSERT_TRUE(ca.list(list));
        set_time(list, std::time(nullptr) - 3600);
        Ref e = engine({{u"DoCRLCheck", u"yes"}});
        const std::string data = "<form>signed by a certificate its issuer may revoke</form>\n";
        auto [blob, sig] = signed_by(e.o, u"Test Listed", data);
        ASSERT_NE(sig.o, nullptr);
        EXPECT_EQ(verify_again(sig.o, data), 0u);
        EXPECT_EQ(verify_again(sig.o, data), 0u);
        // The unchanged list was not sent again.
        const std::string asked = server.statuses();
        EXPECT_EQ(asked.substr(asked.size() >= 4 ? asked.size() - 4 : 0), "304\n") << asked;
        EXPECT_EQ(asked.find("200\n"), asked.rfind("200\n")) << asked;
        // The issuer revokes the certificate: the new list replaces the old one at the server.
        ASSERT_TRUE(ca.revoke("listed"));
        ASSERT_TRUE(ca.list(list + ".new"));
        ASSERT_EQ(std::rename((list + ".new").c_str(), list.c_str()), 0);
        const uint32_t revoked = verify_again(sig.o, data);
        EXPECT_EQ(revoked, 0x20u) << std::hex << revoked;
        EXPECT_EQ(verify(e.o, blob, data), 0x20u);
        sh("rm -rf " + shell_quoted(served));
    }
}

// The configuration's revocation check by distribution point on for the holder's lifetime,
// as a user turns it on (the signatures of a form read then check their lists by URL).
class RevocationCheckOn {
  public:
    RevocationCheckOn() {
        EXPECT_EQ(ConfigManager_GetSingleton(manager_.out()), 0);
        EXPECT_EQ(ConfigManager_GetCurrentConfig(manager_.o, config_.out()), 0);
        if (config_.o) {
            EXPECT_EQ(Config_SetW(config_.o, u"checkCRLDistributionPoints", u"on"), 0);
        }
    }
    ~RevocationCheckOn() {
        if (config_.o) Config_SetW(config_.o, u"checkCRLDistributionPoints", u"");
    }
    RevocationCheckOn(const RevocationCheckOn &) = delete;
    RevocationCheckOn &operator=(const RevocationCheckOn &) = delete;

  private:
    Ref manager_, config_;
};

// A signer of a test's own whose certificate names the server's "<name>.crl" as its
// revocation list: `who` ("Test Listed" unless named) in "MY" (taken out again at the end),
// issued by a CA of the test's own over the fixture's intermediate, and the first list
// served (listing nothing, due in 30 days).
struct ListedSigner {
    std::string served, list, who;
    std::string issuer = places().work + "/inter"; // what issued the certificate and signs its lists
    std::unique_ptr<ListServer> server;
    std::unique_ptr<TestCa> ca;
    Removed leaf;

    ListedSigner(const std::string &name, const std::string &kind, const std::string &signer = "Test Listed")
        : served(places().work + "/served-" + name), who(signer),
          leaf{places().appdata + "/tamberly/certificates/MY/" +
               (signer == "Test Listed" ? std::string("listed") : "listed-" + name) + ".p12"} {
        sh("rm -rf " + shell_quoted(served) + " && mkdir -p " + shell_quoted(served));
        // A path of the test's own: a port another test's server had may come again, and
        // the engine keeps lists by URL.
        list = served + "/" + name + ".crl";
        server = std::make_unique<ListServer>(served, kind);
        ca = std::make_unique<TestCa>("listing-" + name, "http://127.0.0.1:" + std::to_string(server->port()) + "/" +
                                                             name + ".crl");
    }
    ~ListedSigner() { sh("rm -rf " + shell_quoted(served)); }
    // False when a step failed. The certificate is issued by `by` (a path without
    // ".pem"/".key"), which also signs its lists; the fixture's intermediate unless given.
    bool make(time_t listDue = 0, const std::string &by = places().work + "/inter") {
        issuer = by;
        return server->port() > 0 && ca->issue("listed", "/CN=" + who + "/OU=Test Unit", issuer, false) &&
               ca->export_p12("listed", who, leaf.path) && ca->list(list, listDue, issuer);
    }
    // The issuer revokes the certificate and serves the new list (due at `listDue`, in 30
    // days when 0) in place of the old one.
    bool revoke(time_t listDue = 0) {
        return ca->revoke("listed") && ca->list(list + ".new", listDue, issuer) &&
               std::rename((list + ".new").c_str(), list.c_str()) == 0;
    }
};

// The name of the "CryptoAPI" identity of "Test Listed", as a program finds it; "" when none.
std::u16string listed_identity() { return sigtest::first_identity("CryptoAPI", "Test Listed"); }

// A read of the signed form, as a user opens it, and what the form's signatures rate after
// it: ZFLGetSignatureVerificationStatus (0 all valid, -2 unverifiable: a revoked
// certificate's signature rates so; 99 when the read failed). `between` runs after the
// read, before the rating is asked for.
int16_t read_signed(const std::string &bytes, const std::function<void()> &between = nullptr) {
    VQSObject form = sigtest::read_many_signatures_form(bytes);
    EXPECT_NE(form, nullptr);
    if (between) between();
    int16_t summary = 99;
    if (form && ZFLGetSignatureVerificationStatus(form, &summary) != 0) summary = 99;
    if (form) ZFLDestroy(form);
    return summary;
}

// The name of the signer's "CryptoAPI" identity, as a program finds it; "" when none.
std::u16string identity_of(const ListedSigner &signer) { return sigtest::first_identity("CryptoAPI", signer.who); }

// The form of one signature button for each identity, button i signed by identity i
// through the engine the buttons name (button i the engine `others[i - 1]` where given), as
// written; "" when a step failed.
std::string signed_by_each(const std::vector<std::u16string> &identities, const std::string &engine = "CryptoAPI",
                           const std::vector<std::string> &others = {}) {
    const int count = static_cast<int>(identities.size());
    std::string text = sigtest::many_signatures_form(2, count, engine);
    const std::string named = "engine=\"" + engine + "\"";
    size_t at = text.find(named);
    for (const std::string &other : others) {
        at = at == std::string::npos ? at : text.find(named, at + 1);
        if (at == std::string::npos) return {};
        text.replace(at, named.size(), "engine=\"" + other + "\"");
    }
    VQSObject form = sigtest::read_many_signatures_form(text);
    bool ok = form != nullptr;
    for (int i = 0; ok && i < count; ++i) {
        VQSObject button = ZFLDereferenceW(form, u16("PAGE1.B" + std::to_string(i)).c_str(), 0, 0x20000);
        ok = button && ZFLCreateSignatureW(form, button, identities[i].c_str()) == 0;
    }
    std::string bytes = ok ? sigtest::written_bytes(form) : std::string();
    if (form) ZFLDestroy(form);
    return bytes;
}

constexpr int16_t kMsgRevoked = 13554; // "The certificate was revoked."

// What a read of a form of `count` signatures tells of each: the message that verifying
// its signature item S<i> gives after the read (the state the read found: 0 valid), the
// form's summary, and how long the read took. A summary of 99 means the read failed.
struct ReadOutcome {
    std::vector<int16_t> messages;
    int16_t summary = 99;
    std::chrono::steady_clock::duration took{};
};
// With `pending`, the read follows a failed call whose error record the program has not
// cleared (cleared after the read).
ReadOutcome read_each(const std::string &bytes, int count, bool pending = false) {
    ReadOutcome out;
    if (pending) {
        EXPECT_EQ(ZFLDereferenceW(nullptr, u"PAGE1.S0", 0, 0x20000), nullptr);
        EXPECT_EQ(ZEIsError(), 0) << "the failed call left no record";
    }
    struct Cleared {
        bool pending;
        ~Cleared() {
            if (pending) ZEClearError(0);
        }
    } cleared{pending};
    const auto began = std::chrono::steady_clock::now();
    VQSObject form = sigtest::read_many_signatures_form(bytes);
    out.took = std::chrono::steady_clock::now() - began;
    EXPECT_NE(form, nullptr);
    if (!form) return out;
    for (int i = 0; i < count; ++i) {
        VQSObject item = ZFLDereferenceW(form, u16("PAGE1.S" + std::to_string(i)).c_str(), 0, 0x20000);
        int16_t message = -1;
        EXPECT_TRUE(item && ZFLVerifySignature(form, item, nullptr, -1, &message) == 0) << i;
        out.messages.push_back(message);
    }
    if (ZFLGetSignatureVerificationStatus(form, &out.summary) != 0) out.summary = 99;
    ZFLDestroy(form);
    return out;
}

// A list server that never answers keeps no other signer's list from being asked: the lists
// of a read are asked at once, so a certificate that its list revokes reads revoked
// whichever button its signature is on.
TEST(CryptoAPIStores, ASilentListServerKeepsNoOtherSignersListFromBeingAsked) {
    ListedSigner quiet("quiet", "silent", "Signer Quiet"), served("served", "slow", "Signer Served");
    ASSERT_TRUE(quiet.make());
    ASSERT_TRUE(served.make());
    const std::u16string a = identity_of(quiet), b = identity_of(served);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    const std::string quietFirst = signed_by_each({a, b}), servedFirst = signed_by_each({b, a});
    ASSERT_FALSE(quietFirst.empty());
    ASSERT_FALSE(servedFirst.empty());
    ASSERT_TRUE(served.revoke());
    RevocationCheckOn on;
    struct Case {
        const char *order;
        const std::string &bytes;
        int revokedAt; // the button of the revoked signer
    };
    const Case cases[] = {{"silent list first", quietFirst, 1}, {"revoking list first", servedFirst, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.order);
        const size_t before = served.server->requests();
        const ReadOutcome read = read_each(c.bytes, 2);
        EXPECT_EQ(served.server->requests() - before, 1u) << served.server->statuses();
        ASSERT_EQ(read.messages.size(), 2u);
        EXPECT_EQ(read.messages[c.revokedAt], kMsgRevoked);
        EXPECT_EQ(read.messages[1 - c.revokedAt], 0);
        EXPECT_EQ(read.summary, -2);
    }
}

// The names of the engines of the security manager's table that identify signers by
// certificate (their factory's status has the bit that says so), in the table's order.
std::vector<std::string> certificate_engines() {
    Ref manager;
    EXPECT_EQ(SecurityManager_GetSingleton(manager.out()), 0);
    VQSObject *factories = nullptr;
    int32_t count = 0;
    EXPECT_EQ(SecurityManager_GetSecurityEngineFactories(manager.o, &factories, &count), 0);
    std::vector<std::string> names;
    for (int32_t i = 0; i < count; ++i) {
        uint32_t status = 0;
        TBWChar *name = nullptr;
        if (SecurityEngineFactory_GetStatus(factories[i], &status) == 0 && (status & 0x1u) &&
            SecurityEngineFactory_GetNameW(factories[i], &name) == 0 && name)
            names.push_back(utf8(name));
        cp_freeW(name);
    }
    if (factories) VQSObject_ReleaseRefList(factories, count);
    return names;
}

// The identity that a button of the engine offers for the signer, as a program finds it
// (ZFLGetIdentityList); "" when none. An engine that stands for others offers theirs.
std::u16string identity_through(const std::string &engine, const std::string &who) {
    VQSObject form = sigtest::read_many_signatures_form(sigtest::many_signatures_form(1, 1, engine));
    VQSObject button = form ? ZFLDereferenceW(form, u"PAGE1.B0", 0, 0x20000) : nullptr;
    char **names = nullptr;
    int32_t count = 0;
    std::u16string found;
    if (button && ZFLGetIdentityList(button, nullptr, &names, &count) == 0) {
        for (int32_t i = 0; i < count; ++i) {
            const std::string name = names[i];
            if (found.empty() && name.find(who) != std::string::npos) found.assign(name.begin(), name.end());
            cp_freeA(names[i]);
        }
        zt_free(names);
    }
    if (form) ZFLDestroy(form);
    return found;
}

// Two signers, A under a list whose server never answers and B under a list served after
// 50 ms that revokes B, their keys taken out of "MY" after signing: through every engine
// of the table that identifies signers by certificate, with either signer on the first
// button, and whether or not the program left an earlier failure's record pending, B reads
// revoked and its list's server is asked ahead. So too where A signs through one of these
// engines and B through another. The read costs one wait for the silent server.
TEST(CryptoAPIStores, ARevokedCoSignerReadsRevokedThroughEveryCertificateEngine) {
    ListedSigner quiet("co-quiet", "silent", "Signer Co Quiet"), served("co-served", "slow", "Signer Co Served");
    ASSERT_TRUE(quiet.make());
    ASSERT_TRUE(served.make());
    const std::vector<std::string> engines = certificate_engines();
    ASSERT_NE(std::find(engines.begin(), engines.end(), "CryptoAPI"), engines.end());
    ASSERT_NE(std::find(engines.begin(), engines.end(), "Generic RSA"), engines.end());
    struct Form {
        std::string engine, order, bytes;
        int revokedAt; // the button of the revoked signer
    };
    std::vector<Form> forms;
    for (const std::string &engine : engines) {
        SCOPED_TRACE(engine);
        const std::u16string a = identity_through(engine, quiet.who), b = identity_through(engine, served.who);
        ASSERT_FALSE(a.empty());
        ASSERT_FALSE(b.empty());
        forms.push_back({engine, "silent list first", signed_by_each({a, b}, engine), 1});
        forms.push_back({engine, "revoking list first", signed_by_each({b, a}, engine), 0});
        ASSERT_FALSE(forms[forms.size() - 2].bytes.empty());
        ASSERT_FALSE(forms.back().bytes.empty());
    }
    for (const std::string &first : engines)
        for (const std::string &second : engines) {
            if (first == second) continue;
            SCOPED_TRACE(first + " then " + second);
            const std::u16string a = identity_through(first, quiet.who), b = identity_through(second, served.who);
            forms.push_back({first + " then " + second, "silent list first", signed_by_each({a, b}, first, {second}), 1});
            ASSERT_FALSE(forms.back().bytes.empty());
        }
    // The reader has the signatures only.
    ASSERT_EQ(std::remove(quiet.leaf.path.c_str()), 0);
    ASSERT_EQ(std::remove(served.leaf.path.c_str()), 0);
    ASSERT_TRUE(served.revoke());
    RevocationCheckOn on;
    for (const Form &f : forms)
        for (bool pending : {false, true}) {
            SCOPED_TRACE(f.engine + ", " + f.order + (pending ? ", a record pending" : ""));
            const size_t before = served.server->requests();
            ReadOutcome read;
            const size_t ahead =
                requests_into(*served.server, kAskedAheadBy, [&] { read = read_each(f.bytes, 2, pending); });
            EXPECT_EQ(served.server->requests() - before, 1u) << served.server->statuses();
            // Asked ahead: while the silent server still held the read.
            EXPECT_EQ(ahead, 1u);
            ASSERT_EQ(read.messages.size(), 2u);
            EXPECT_EQ(read.messages[f.revokedAt], kMsgRevoked);
            EXPECT_EQ(read.messages[1 - f.revokedAt], 0);
            EXPECT_EQ(read.summary, -2);
            // One wait for the silent server, not one for each list one after another.
            EXPECT_LT(read.took, tb::winseal::trust::kListWaitPerPass + std::chrono::seconds(3));
        }
}

// The same form opened in the viewer, as a person opens it with the revocation check on in
// the viewer's preferences: through every engine of the table that identifies signers by
// certificate, the viewer tells the user that a signature does not hold (its error form),
// and the revoking list's server is asked.
TEST(CryptoAPIStores, TheViewerTellsOfARevokedCoSignerThroughEveryCertificateEngine) {
    ListedSigner quiet("view-quiet", "silent", "Signer View Quiet"), served("view-served", "slow", "Signer View Served");
    ASSERT_TRUE(quiet.make());
    ASSERT_TRUE(served.make());
    const std::vector<std::string> engines = certificate_engines();
    ASSERT_NE(std::find(engines.begin(), engines.end(), "Generic RSA"), engines.end());
    std::vector<std::pair<std::string, std::string>> forms; // engine, form file
    for (const std::string &engine : engines) {
        const std::u16string a = identity_through(engine, quiet.who), b = identity_through(engine, served.who);
        ASSERT_FALSE(a.empty()) << engine;
        ASSERT_FALSE(b.empty()) << engine;
        const std::string bytes = signed_by_each({a, b}, engine);
        ASSERT_FALSE(bytes.empty()) << engine;
        forms.emplace_back(engine, places().work + "/cosigned-" + std::to_string(forms.size()) + ".xfdl");
        write_file(forms.back().second, bytes);
    }
    ASSERT_EQ(std::remove(quiet.leaf.path.c_str()), 0);
    ASSERT_EQ(std::remove(served.leaf.path.c_str()), 0);
    ASSERT_TRUE(served.revoke());
    // The viewer's preferences, in the user's folder of the test's own.
    const std::string prefs = places().appdata + "/Tamberly/Viewer 6.5/prefs";
    sh("mkdir -p " + shell_quoted(prefs));
    write_file(prefs + "/prefs.config", "checkCRLDistributionPoints = on\n");
    Removed removePrefs{prefs + "/prefs.config"};
    // The viewer of the build whose installation the tests start.
    std::string build = TB_TEST_INI;
    build = build.substr(0, build.rfind('/'));
    build = build.substr(0, build.rfind('/'));
    const std::string viewer = build + "/stage/bin/lumaview";
    for (const auto &[engine, file] : forms) {
        SCOPED_TRACE(engine);
        const size_t before = served.server->requests();
        int st = -1;
        const std::string said = sh("python3 " + shell_quoted(std::string(TB_SOURCE_DIR) +
                                                              "/signing/x509seal/tests/check_cosigned_xvfb.py") +
                                        " " + shell_quoted(viewer) + " " + shell_quoted(file) + " 'Page 1' 2>&1",
                                    &st);
        EXPECT_EQ(st, 0) << said;
        EXPECT_GE(served.server->requests() - before, 1u) << served.server->statuses();
    }
}

// Each list of a pass is waited for a full window from its own request: one asked ahead a
// second after the first is given its window from then, not what is left of the first's. A
// list first needed after the windows before it closed (one the pass was not told of ahead,
// as a verification needs it) is asked all the same, in a window of its own of the same
// length from its request: a certificate that list revokes reads revoked, and a silent
// server there costs no more than that window.
TEST(CryptoAPIStores, AListFirstNeededAfterThePassWindowIsAskedInAWindowOfItsOwn) {
    namespace trust = tb::winseal::trust;
    using Clock = std::chrono::steady_clock;
    ListedSigner first("window-first", "silent", "Signer Window First"),
        within("window-within", "silent", "Signer Window Within"),
        lateQuiet("window-late-quiet", "silent", "Signer Window Late Quiet"),
        lateServed("window-late-served", "slow", "Signer Window Late Served");
    for (ListedSigner *s : {&first, &within, &lateQuiet, &lateServed}) ASSERT_TRUE(s->make());
    ASSERT_TRUE(lateServed.revoke());
    auto cert_of = [](const ListedSigner &s) {
        return tb::x509::Cert::from_pem(read_file(s.ca->path("listed.pem")));
    };
    auto url_of = [](const ListedSigner &s) {
        return "http://127.0.0.1:" + std::to_string(s.server->port()) + "/" +
               s.list.substr(s.list.rfind('/') + 1);
    };
    trust::StoreList stores;
    ASSERT_EQ(trust::open_system_store_list({}, stores), 0);
    trust::VerifyOptions opts;
    opts.remote_crls = true;
    trust::ListPass pass;
    auto deadline_of = [&](const ListedSigner &s) {
        std::lock_guard<std::mutex> lock(pass.lock);
        const auto it = pass.by_url.find(url_of(s));
        return it == pass.by_url.end() ? Clock::time_point{} : it->second.deadline;
    };

    const auto opened = Clock::now();
    trust::ask_ahead(cert_of(first), stores, pass);
    const auto window = deadline_of(first);
    EXPECT_GE(window, opened + trust::kListWaitPerPass);
    EXPECT_LE(window, Clock::now() + trust::kListWaitPerPass);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto second = Clock::now();
    trust::ask_ahead(cert_of(within), stores, pass);
    const auto withinWindow = deadline_of(within);
    EXPECT_GE(withinWindow, second + trust::kListWaitPerPass)
        << "a list asked while another's window is open must have a full window of its own";
    EXPECT_LE(withinWindow, Clock::now() + trust::kListWaitPerPass);
    uint32_t status = 1;
    // Within the pass: waits for its own window's end, and finds nothing.
    opts.pass = &pass;
    ASSERT_EQ(trust::verify_certificate(cert_of(within), stores, opts, status), 0);
    EXPECT_EQ(status, 0u);
    EXPECT_GE(Clock::now(), withinWindow);

    const size_t before = lateServed.server->requests();
    const auto late = Clock::now();
    ASSERT_EQ(trust::verify_certificate(cert_of(lateServed), stores, opts, status), 0);
    EXPECT_EQ(status, trust::DS_CERTREVOKED);
    EXPECT_EQ(lateServed.server->requests() - before, 1u) << lateServed.server->statuses();
    const auto lateWindow = deadline_of(lateServed);
    EXPECT_GE(lateWindow, late + trust::kListWaitPerPass);
    EXPECT_LE(lateWindow, Clock::now() + trust::kListWaitPerPass);
    // Asked after that: a window from its own request, and a silent server costs no more.
    const auto last = Clock::now();
    ASSERT_EQ(trust::verify_certificate(cert_of(lateQuiet), stores, opts, status), 0);
    EXPECT_GE(deadline_of(lateQuiet), last + trust::kListWaitPerPass);
    EXPECT_EQ(lateQuiet.server->requests(), 1u);
    EXPECT_EQ(status, 0u);
    EXPECT_LT(Clock::now(), last + trust::kListWaitPerPass + std::chrono::seconds(2));
}

// A look-ahead that missed a signer costs time, never the answer: the pass asked ahead for
// A's list only, A's verification waited for it (answered at each moment of a table up to
// the end of its window), and B, whose list revokes B and answers after 0.3 s, is verified
// after it. B's list, first asked then, is waited for as long as a list asked ahead, and B
// reads revoked every time, however little of A's window was left.
TEST(CryptoAPIStores, AListFirstNeededLateInThePassIsGivenAFullWait) {
    namespace trust = tb::winseal::trust;
    trust::StoreList stores;
    ASSERT_EQ(trust::open_system_store_list({}, stores), 0);
    auto cert_of = [](const ListedSigner &s) {
        return tb::x509::Cert::from_pem(read_file(s.ca->path("listed.pem")));
    };
    for (const char *answersAfter : {"1.0", "3.0", "4.5", "4.8", "4.95"}) {
        SCOPED_TRACE(std::string("A's list answers after ") + answersAfter + " s");
        // Fresh servers and lists for each case: a list kept from an earlier case would stand
        // in for one not had in time.
        const std::string tag = std::string("late-") + answersAfter;
        ListedSigner a(tag + "-a", std::string("after:") + answersAfter, "Signer " + tag + " A"),
            b(tag + "-b", "after:0.3", "Signer " + tag + " B");
        ASSERT_TRUE(a.make());
        ASSERT_TRUE(b.make());
        ASSERT_TRUE(b.revoke());
        trust::ListPass pass;
        trust::VerifyOptions opts;
        opts.remote_crls = true;
        opts.pass = &pass;
        trust::ask_ahead(cert_of(a), stores, pass); // B is the planted miss
        uint32_t status = 1;
        ASSERT_EQ(trust::verify_certificate(cert_of(a), stores, opts, status), 0);
        EXPECT_EQ(status & trust::DS_CERTREVOKED, 0u);
        ASSERT_EQ(trust::verify_certificate(cert_of(b), stores, opts, status), 0);
        EXPECT_EQ(status, trust::DS_CERTREVOKED) << std::hex << status;
        EXPECT_EQ(b.server->requests(), 1u) << b.server->statuses();
    }
}

// A signature the pass is told of after it has asked ahead (its first verification asked for
// the lists of the signatures told before it) is asked for at once, as it is told, not kept
// until a verification of its own needs its list: the engine is told through its object data
// as the form layer tells it (modulekit/verification_pass.h), A verified first, B told after.
// B's list is asked while nothing verifies B, and B's verification uses that answer: B reads
// revoked with one request to its server.
TEST(CryptoAPIStores, ASignatureToldAfterThePassAskedAheadIsAskedAtOnce) {
    ListedSigner a("told-first", "slow", "Signer Told First"), b("told-after", "slow", "Signer Told After");
    ASSERT_TRUE(a.make());
    ASSERT_TRUE(b.make());
    Ref e = engine({{u"DoCRLCheck", u"yes"}});
    const std::string data = "<form>signed by two signers of one pass</form>\n";
    auto [blobA, sigA] = signed_by(e.o, u16(a.who).c_str(), data);
    auto [blobB, sigB] = signed_by(e.o, u16(b.who).c_str(), data);
    ASSERT_NE(sigA.o, nullptr);
    ASSERT_NE(sigB.o, nullptr);
    ASSERT_TRUE(b.revoke());
    // A list newer than what the server said before, whatever the second.
    set_time(b.list, std::time(nullptr) + 5);

    Ref pass(VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, -1, 0));
    ASSERT_NE(pass.o, nullptr);
    ASSERT_EQ(SecurityEngine_SetObjectDataW(e.o, tb::modulekit::kVerificationPassKey, pass.o), 0);
    struct TakenOut {
        VQSObject engine;
        ~TakenOut() {
            SecurityEngine_SetObjectDataW(engine, tb::modulekit::kVerificationPassSignaturesKey, nullptr);
            SecurityEngine_SetObjectDataW(engine, tb::modulekit::kVerificationPassKey, nullptr);
        }
    } takenOut{e.o};
    EXPECT_EQ(verify_again(sigA.o, data), 0u); // the pass has asked ahead

    const size_t before = b.server->requests();
    Ref named(VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, -1, 0));
    ASSERT_NE(named.o, nullptr);
    VQSObject list[1] = {sigB.o};
    ASSERT_EQ(VQUDSetObjectList(named.o, list, 1), 0);
    ASSERT_EQ(SecurityEngine_SetObjectDataW(e.o, tb::modulekit::kVerificationPassSignaturesKey, named.o), 0);
    // Asked without a verification of B: the server answers within its 50 ms.
    const auto told = std::chrono::steady_clock::now();
    while (b.server->requests() == before && std::chrono::steady_clock::now() - told < std::chrono::seconds(3))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(b.server->requests() - before, 1u) << "B's list was not asked as B was told of: " << b.server->statuses();
    EXPECT_EQ(verify_again(sigB.o, data), 0x20u);
    EXPECT_EQ(b.server->requests() - before, 1u) << b.server->statuses();
}

// However many list servers of a read never answer, the read waits for them once, near the
// bound of a pass's wait, and each of them is asked.
TEST(CryptoAPIStores, SilentListServersCostAReadOneWaitHoweverMany) {
    for (int count : {2, 3}) {
        SCOPED_TRACE(count);
        std::vector<std::unique_ptr<ListedSigner>> signers;
        std::vector<std::u16string> identities;
        for (int i = 0; i < count; ++i) {
            const std::string name = "quiet" + std::to_string(count) + std::to_string(i);
            signers.push_back(std::make_unique<ListedSigner>(name, "silent", "Signer " + name));
            ASSERT_TRUE(signers.back()->make());
            identities.push_back(identity_of(*signers.back()));
            ASSERT_FALSE(identities.back().empty());
        }
        const std::string bytes = signed_by_each(identities);
        ASSERT_FALSE(bytes.empty());
        RevocationCheckOn on;
        const ReadOutcome read = read_each(bytes, count);
        for (const auto &signer : signers) EXPECT_EQ(signer->server->requests(), 1u) << signer->who;
        // One bounded wait for all of them: near the bound, with room for a loaded machine,
        // and far from a wait for each server one after another.
        EXPECT_LT(read.took, tb::winseal::trust::kListWaitPerPass + std::chrono::seconds(3));
        EXPECT_EQ(read.messages, std::vector<int16_t>(count, 0));
        EXPECT_EQ(read.summary, 0);
    }
}

// The lists of a certificate already known to be untrusted are not asked for: a signature
// that anyone may add keeps no trusted signer's list from being asked.
TEST(CryptoAPIStores, AnUntrustedSignersListIsNotAskedAndKeepsNoOtherListFromBeingAsked) {
    ListedSigner stranger("stranger", "silent", "Signer Stranger"), served("served", "slow", "Signer Served");
    // The stranger's issuer is a root of its own, which the user's stores hold only as an
    // intermediate.
    ASSERT_TRUE(stranger.ca->self_signed("own-root", "/CN=Own Root/OU=Test Unit"));
    const std::string ownRoot = places().appdata + "/tamberly/certificates/CA/own-root.pem";
    Removed removeRoot{ownRoot};
    write_file(ownRoot, read_file(stranger.ca->path("own-root.pem")));
    ASSERT_TRUE(stranger.make(0, stranger.ca->path("own-root")));
    ASSERT_TRUE(served.make());
    const std::u16string a = identity_of(stranger), b = identity_of(served);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    const std::string bytes = signed_by_each({a, b});
    ASSERT_FALSE(bytes.empty());
    // Not the user's own certificate any more: the reader only has the signature.
    ASSERT_EQ(std::remove(stranger.leaf.path.c_str()), 0);
    ASSERT_TRUE(served.revoke());
    RevocationCheckOn on;
    const ReadOutcome read = read_each(bytes, 2);
    EXPECT_EQ(stranger.server->requests(), 0u);
    EXPECT_EQ(served.server->requests(), 1u) << served.server->statuses();
    ASSERT_EQ(read.messages.size(), 2u);
    EXPECT_NE(read.messages[0], 0);
    EXPECT_NE(read.messages[0], kMsgRevoked);
    EXPECT_EQ(read.messages[1], kMsgRevoked);
}

// A certificate of the user's own (its key in "MY") counts as trusted though its CA is no
// ROOT certificate, and its CA's list named by URL still revokes it: its signature reads
// revoked, also behind a list server that never answers, its verification on its own too,
// and it is no longer offered among the user's certificates. Its list is asked once a read.
TEST(CryptoAPIStores, AUsersOwnCertificateUnderACaThatIsNoRootIsRevokedByItsList) {
    auto quiet = std::make_unique<ListedSigner>("own-quiet", "silent", "Signer Quiet");
    ListedSigner own("own", "slow", "Signer Own");
    // The own certificate's CA is a root of its own, which the user's stores hold only as an
    // intermediate.
    ASSERT_TRUE(own.ca->self_signed("own-ca", "/CN=Own CA/OU=Test Unit"));
    const std::string ownCa = places().appdata + "/tamberly/certificates/CA/own-ca.pem";
    Removed removeCa{ownCa};
    write_file(ownCa, read_file(own.ca->path("own-ca.pem")));
    ASSERT_TRUE(quiet->make());
    ASSERT_TRUE(own.make(0, own.ca->path("own-ca")));
    const std::u16string q = identity_of(*quiet), o = identity_of(own);
    ASSERT_FALSE(q.empty());
    ASSERT_FALSE(o.empty());
    const std::string alone = signed_by_each({o}), behindSilent = signed_by_each({q, o});
    ASSERT_FALSE(alone.empty());
    ASSERT_FALSE(behindSilent.empty());
    Ref e = engine({{u"DoCRLCheck", u"yes"}});
    const std::string data = "<form>signed by the user's own certificate</form>\n";
    auto [blob, sig] = signed_by(e.o, u"Signer Own", data);
    ASSERT_NE(sig.o, nullptr);
    EXPECT_EQ(verify_again(sig.o, data), 0u);
    ASSERT_TRUE(own.revoke());
    {
        RevocationCheckOn on;
        struct Case {
            const char *what;
            const std::string &bytes;
            std::vector<int16_t> messages;
        };
        const Case cases[] = {{"alone", alone, {kMsgRevoked}},
                              {"behind a silent list", behindSilent, {0, kMsgRevoked}}};
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            const size_t before = own.server->requests();
            const ReadOutcome read = read_each(c.bytes, static_cast<int>(c.messages.size()));
            EXPECT_EQ(own.server->requests() - before, 1u) << own.server->statuses();
            EXPECT_EQ(read.messages, c.messages);
            EXPECT_EQ(read.summary, -2);
        }
    }
    quiet.reset(); // its silent server would cost the listing a wait
    const uint32_t revoked = verify_again(sig.o, data);
    EXPECT_EQ(revoked, 0x20u) << std::hex << revoked;
    const std::vector<std::u16string> names = listed(e.o, 0);
    EXPECT_EQ(std::find(names.begin(), names.end(), u"Signer Own"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), u"Test Signer"), names.end());
}

// A store's listing with "DoCRLCheck" asks for the lists of all its certificates at once: a
// list server that never answers keeps no other certificate's list from being asked, so a
// certificate that its list revokes is not offered, whichever of the two comes first in the
// store.
TEST(CryptoAPIStores, AStoresListingAsksForTheListsOfAllItsCertificatesAtOnce) {
    struct Case {
        const char *quiet, *served; // their names order their files in "MY"
    };
    const Case cases[] = {{"a-quiet", "z-served"}, {"z-quiet", "a-served"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.quiet);
        ListedSigner quiet(c.quiet, "silent", "Signer Quiet"), served(c.served, "slow", "Signer Served");
        ASSERT_TRUE(quiet.make());
        ASSERT_TRUE(served.make());
        ASSERT_TRUE(served.revoke());
        Ref e = engine({{u"DoCRLCheck", u"yes"}});
        const std::vector<std::u16string> names = listed(e.o, 1);
        EXPECT_EQ(quiet.server->requests(), 1u);
        EXPECT_EQ(served.server->requests(), 1u) << served.server->statuses();
        EXPECT_NE(std::find(names.begin(), names.end(), u"Signer Quiet"), names.end());
        EXPECT_EQ(std::find(names.begin(), names.end(), u"Signer Served"), names.end());
    }
}

// A store's listing asks ahead for the lists of the user's own certificates (their keys in
// "MY") as for those of others, also where the CA is no ROOT certificate: a certificate of
// the user's own that its list revokes is not offered, and its list is asked at once, not
// only once a certificate listed before it has spent the wait for a server that never
// answers.
TEST(CryptoAPIStores, AStoresListingAsksAheadForTheListsOfTheUsersOwnCertificates) {
    // Their names order their files in "MY": the silent one first.
    ListedSigner quiet("a-own-quiet", "silent", "Signer Own Quiet"), own("z-own", "slow", "Signer Own Listed");
    ASSERT_TRUE(own.ca->self_signed("own-ca", "/CN=Own Listing CA/OU=Test Unit"));
    const std::string ownCa = places().appdata + "/tamberly/certificates/CA/own-listing-ca.pem";
    Removed removeCa{ownCa};
    write_file(ownCa, read_file(own.ca->path("own-ca.pem")));
    ASSERT_TRUE(quiet.make());
    ASSERT_TRUE(own.make(0, own.ca->path("own-ca")));
    ASSERT_TRUE(own.revoke());
    Ref e = engine({{u"DoCRLCheck", u"yes"}});
    std::vector<std::u16string> names;
    const size_t ahead = requests_into(*own.server, kAskedAheadBy, [&] { names = listed(e.o, 0); });
    EXPECT_EQ(ahead, 1u);
    EXPECT_EQ(own.server->requests(), 1u) << own.server->statuses();
    EXPECT_EQ(quiet.server->requests(), 1u);
    EXPECT_NE(std::find(names.begin(), names.end(), u"Signer Own Quiet"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), u"Signer Own Listed"), names.end());
}

// A signature verified on its own after the read of its form is a pass of its own: its list
// changed at its server since the read counts.
TEST(CryptoAPIStores, ASignatureVerifiedAfterAReadSeesItsListAsItIsNow) {
    ListedSigner signer("after", "etag");
    ASSERT_TRUE(signer.make());
    const std::u16string identity = listed_identity();
    ASSERT_FALSE(identity.empty());
    const std::string bytes = sigtest::signed_many_signatures_form(2, 1, -1, identity, "CryptoAPI");
    ASSERT_FALSE(bytes.empty());
    RevocationCheckOn on;
    VQSObject form = sigtest::read_many_signatures_form(bytes);
    ASSERT_NE(form, nullptr);
    int16_t summary = 99;
    EXPECT_EQ(ZFLGetSignatureVerificationStatus(form, &summary), 0);
    EXPECT_EQ(summary, 0);
    Ref sig;
    VQSObject item = ZFLDereferenceW(form, u"PAGE1.S0", 0, 0x20000);
    EXPECT_TRUE(item && ZFLGetSignature(item, sig.out()) == 0 && sig.o);
    ASSERT_TRUE(signer.revoke());
    const size_t before = signer.server->requests();
    const uint32_t status = sig.o ? verify_again(sig.o, "the form's bytes or any others") : 0;
    EXPECT_EQ(signer.server->requests() - before, 1u) << signer.server->statuses();
    EXPECT_EQ(status & 0x20u, 0x20u) << std::hex << status;
    if (sig.o) VQSObject_ReleaseRef(sig.o);
    sig.o = nullptr;
    ZFLDestroy(form);
}

// A form whose signatures are all by one signer under one revocation list named by URL asks
// for that list once at each read, not once a signature: the whole list at the first read,
// whether it changed at the next; and a list changed at its server counts at the next read.
TEST(CryptoAPIStores, AFormOfManySignaturesUnderOneListAsksForItOnceARead) {
    ListedSigner signer("many", "etag");
    ASSERT_TRUE(signer.make());
    const std::u16string identity = listed_identity();
    ASSERT_FALSE(identity.empty());
    constexpr int kSignatures = 80;
    const std::string bytes = sigtest::signed_many_signatures_form(2, kSignatures, -1, identity, "CryptoAPI");
    ASSERT_FALSE(bytes.empty());
    RevocationCheckOn on;
    struct Case {
        const char *read;
        bool revoked;       // the issuer revokes the certificate before the read
        const char *answer; // what the server answered the read's request
        int16_t summary;    // what the signatures rate after the read
    };
    const Case cases[] = {{"the first", false, "200\n", 0},
                          {"the next", false, "304\n", 0},
                          {"after the revocation", true, "200\n", -2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.read);
        if (c.revoked) {
            ASSERT_TRUE(signer.revoke());
        }
        const size_t before = signer.server->requests();
        std::string asked;
        const int16_t summary = read_signed(bytes, [&] { asked = signer.server->statuses(); });
        EXPECT_EQ(std::count(asked.begin(), asked.end(), '\n') - static_cast<std::ptrdiff_t>(before), 1) << asked;
        EXPECT_EQ(asked.substr(asked.size() >= 4 ? asked.size() - 4 : 0), c.answer) << asked;
        EXPECT_EQ(summary, c.summary);
    }
}

// A list server that accepts the connection and never answers costs a read one wait,
// bounded, for all the signatures under its list, not a wait for each; the check that
// could not be made finds nothing, so the signatures stand.
TEST(CryptoAPIStores, AListServerThatNeverAnswersCostsAReadOneBoundedWait) {
    ListedSigner signer("silent", "silent");
    ASSERT_TRUE(signer.make());
    const std::u16string identity = listed_identity();
    ASSERT_FALSE(identity.empty());
    constexpr int kSignatures = 5;
    const std::string bytes = sigtest::signed_many_signatures_form(2, kSignatures, -1, identity, "CryptoAPI");
    ASSERT_FALSE(bytes.empty());
    RevocationCheckOn on;
    for (size_t read = 1; read <= 2; ++read) {
        SCOPED_TRACE(read);
        const auto began = std::chrono::steady_clock::now();
        size_t accepted = 0;
        const int16_t summary = read_signed(bytes, [&] { accepted = signer.server->requests(); });
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_EQ(accepted, read);
        // Generous: a read's wait for lists is a few seconds; one for each signature would
        // be more than a minute.
        EXPECT_LT(took, std::chrono::seconds(60));
        EXPECT_EQ(summary, 0);
    }
}

// A list named by URL counts until its next update: once that has passed, its server's
// answer that the list is unchanged does not make the kept list count again. The check
// cannot be made, which finds nothing.
TEST(CryptoAPIStores, AListPastItsNextUpdateDoesNotCountWhenItsServerSaysItIsUnchanged) {
    ListedSigner signer("due", "etag");
    ASSERT_TRUE(signer.make());
    Ref e = engine({{u"DoCRLCheck", u"yes"}});
    const std::string data = "<form>signed under a list about to be due</form>\n";
    auto [blob, sig] = signed_by(e.o, u"Test Listed", data);
    ASSERT_NE(sig.o, nullptr);
    // Revoked by a list due moments from now.
    const time_t due = std::time(nullptr) + 6 * tb::platform::kInstrumentedWaitScale;
    ASSERT_TRUE(signer.revoke(due));
    const uint32_t listed = verify_again(sig.o, data);
    ASSERT_LT(std::time(nullptr), due) << "the list was due before its first verification";
    EXPECT_EQ(listed, 0x20u) << std::hex << listed;
    while (std::time(nullptr) <= due + 1) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const uint32_t after = verify_again(sig.o, data);
    const std::string asked = signer.server->statuses();
    EXPECT_EQ(asked.substr(asked.size() >= 4 ? asked.size() - 4 : 0), "304\n") << asked;
    EXPECT_EQ(after, 0u) << std::hex << after;
}

// Two forms read at once on two threads are two passes: each read asks for the list once.
TEST(CryptoAPIStoresThreads, TwoFormsReadOnTwoThreadsAskForTheirListOnceEach) {
    ListedSigner signer("threads", "etag");
    ASSERT_TRUE(signer.make());
    const std::u16string identity = listed_identity();
    ASSERT_FALSE(identity.empty());
    constexpr int kSignatures = 20;
    const std::string bytes = sigtest::signed_many_signatures_form(2, kSignatures, -1, identity, "CryptoAPI");
    ASSERT_FALSE(bytes.empty());
    RevocationCheckOn on;
    int16_t summaries[2] = {99, 99};
    {
        std::vector<std::thread> readers;
        for (int16_t &summary : summaries) readers.emplace_back([&] { summary = read_signed(bytes); });
        for (std::thread &t : readers) t.join();
    }
    EXPECT_EQ(signer.server->requests(), 2u) << signer.server->statuses();
    for (int16_t summary : summaries) EXPECT_EQ(summary, 0);
}

TEST(CryptoAPIStoresThreads, VerificationsOnSeveralThreadsWhileTheStoresChange) {
    Ref e = engine();
    const std::string data = "<form>verified on several threads</form>\n";
    // Each thread verifies a signature object of its own and one that all of them share.
    Signed made = signed_by(e.o, u"Test Signer", data);
    const std::string &blob = made.blob;
    Ref &shared = made.sig;
    ASSERT_NE(shared.o, nullptr);
    constexpr int kThreads = 4, kRounds = 12;
    std::vector<std::vector<uint32_t>> seen(kThreads);
    std::vector<Ref> own;
    for (int t = 0; t < kThreads; ++t) {
        own.push_back(signature(e.o, blob));
        ASSERT_NE(own.back().o, nullptr);
    }
    TrustFiles files;
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kRounds; ++i) {
                    seen[t].push_back(verify_again(own[t].o, data));
                    seen[t].push_back(verify_again(shared.o, data));
                }
            });
        for (int i = 0; i < kRounds; ++i) {
            files.take_out();
            std::this_thread::yield();
            files.put_back();
        }
        for (std::thread &t : threads) t.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<size_t>(2 * kRounds));
        for (uint32_t status : seen[t]) EXPECT_EQ(status & ~kUntrusted, 0u) << std::hex << status;
        // The stores are whole again: every signature reads valid.
        EXPECT_EQ(verify_again(own[t].o, data), 0u);
    }
    EXPECT_EQ(verify_again(shared.o, data), 0u);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new wstest::EngineSystem);
    return RUN_ALL_TESTS();
}
