// The channel's transport: the private folder, the listening socket with its receiving
// thread, delivery of one record and the listing of listening peers.
#define TB_SOURCE "src/zec/zec_transport"

#include "eventchannel/transport.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "eventchannel/codec.h"
#include "platform/places.h"
#include "tamberly/debuglog.h"

namespace tb::core::zec {
namespace {

using Clock = std::chrono::steady_clock;

// A folder of the channel: created 0700 when missing (the mode set explicitly, whatever
// the umask), then required to be a real folder of the effective user with no group or
// other bits.
int private_dir(const std::string &path) {
    if (::mkdir(path.c_str(), 0700) == 0) {
        if (::chmod(path.c_str(), 0700) != 0) return errno;
    } else if (errno != EEXIST) {
        return errno;
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return EPERM;
    return 0;
}

bool make_address(const std::string &path, sockaddr_un *addr) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    if (path.size() >= sizeof addr->sun_path) return false;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Milliseconds left until the deadline (0 once it passed).
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

// Reads up to n bytes before the deadline; stops early at the end of the stream, on an
// error, or when `wake` (if not -1) becomes readable. Answers the bytes read.
size_t read_until(int fd, void *out, size_t n, Clock::time_point deadline, int wake) {
    size_t got = 0;
    auto *p = static_cast<unsigned char *>(out);
    while (got < n) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        const int ms = remaining_ms(deadline);
        if (ms == 0) break;
        const int r = ::poll(fds, wake >= 0 ? 2 : 1, ms);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        if (wake >= 0 && (fds[1].revents & POLLIN)) break;
        const ssize_t k = ::recv(fd, p + got, n - got, 0);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        got += static_cast<size_t>(k);
    }
    return got;
}

bool send_all(int fd, const void *bytes, size_t n) {
    const auto *p = static_cast<const unsigned char *>(bytes);
    while (n > 0) {
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

void answer(int fd, uint16_t word) {
    const unsigned char b[2] = {static_cast<unsigned char>(word & 0xff), static_cast<unsigned char>(word >> 8)};
    send_all(fd, b, 2);
}

uint32_t le32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// A new socket connected to the path: the socket, or -1 with errno set. Connecting
// waits at most the sender's time-out when the listener's backlog is full.
int connect_to(const std::string &path) {
    sockaddr_un addr;
    if (!make_address(path, &addr)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    timeval tv{kAckTimeoutMs / 1000, (kAckTimeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    while (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        if (errno == EINTR) continue;
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// Whether somebody accepts connections on the socket file.
bool is_live(const std::string &path) {
    const int fd = connect_to(path);
    if (fd < 0) return errno == EAGAIN || errno == ETIMEDOUT;
    ::close(fd);
    return true;
}

// Removes the socket file when it is still the one the listener bound (never one that
// another listener put in its place).
void unlink_own(const std::string &path, dev_t device, ino_t inode) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode) ::unlink(path.c_str());
}

bool is_request(const ZECEventRecord *r) { return r->type == ZEC_REQUEST || r->type == ZEC_REQUEST_EX; }

std::atomic<void (*)()> g_beforeQueueing{nullptr};

} // namespace

void set_before_queueing(void (*hook)()) { g_beforeQueueing.store(hook); }

bool valid_identifier(const char *identifier) {
    if (!identifier) return false;
    size_t n = 0;
    for (const char *p = identifier; *p; ++p, ++n) {
        const char c = *p;
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok || n >= kMaxIdentifier) return false;
    }
    return n > 0;
}

std::string socket_name(const char *identifier) {
    std::string s(identifier);
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

int channel_folder(std::string *folder) {
    try {
        const std::string base = tb::platform::runtime_dir();
        if (int e = private_dir(base)) return e;
        const std::string zec = base + "/zec";
        if (int e = private_dir(zec)) return e;
        if (int e = private_dir(zec + "/spool")) return e;
        *folder = zec;
        return 0;
    } catch (const std::bad_alloc &) {
        return ENOMEM;
    }
}

int spool_folder(std::string *folder) {
    std::string zec;
    if (int e = channel_folder(&zec)) return e;
    *folder = zec + "/spool";
    return 0;
}

bool peer_has_uid(int fd, uid_t uid, pid_t *pid) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    if (pid) *pid = cred.pid;
    return cred.uid == uid;
}

void apply_spool_rule(ZECEventRecord *r, const std::string &spool) {
    if (!is_request(r)) return;
    // Both request parts begin with the same fields.
    int16_t &deleteData = r->type == ZEC_REQUEST ? r->u.request.deleteData : r->u.requestEx.deleteData;
    const char *dataPath = r->type == ZEC_REQUEST ? r->u.request.dataPath : r->u.requestEx.dataPath;
    // Without a path there is nothing to delete (a ping carries deleteData -1 and no path).
    if (deleteData == 0 || !dataPath || !*dataPath) return;
    bool inside = false;
    char *real = ::realpath(dataPath, nullptr);
    char *realSpool = ::realpath(spool.c_str(), nullptr);
    if (real && realSpool) {
        const size_t n = std::strlen(realSpool);
        inside = std::strncmp(real, realSpool, n) == 0 && real[n] == '/' && real[n + 1] != 0;
    }
    std::free(real);
    std::free(realSpool);
    if (!inside) {
        deleteData = 0;
        ActualOnDebugStringf("ZEC: the data file \"%s\" of a received request lies outside the channel's spool "
                             "folder; it is delivered with deleteData 0",
                             dataPath);
    }
}

// ---- the listener ----

int Listener::open(const std::string &identifier, int readyFd, std::unique_ptr<Listener> *out) {
    if (!valid_identifier(identifier.c_str())) return EINVAL;
    std::string folder;
    if (int e = channel_folder(&folder)) return e;
    std::unique_ptr<Listener> l(new (std::nothrow) Listener);
    if (!l) return ENOMEM;
    l->path_ = folder + "/" + socket_name(identifier.c_str());
    l->spool_ = folder + "/spool";
    l->pid_ = ::getpid();
    l->readyFd_ = readyFd;
    sockaddr_un addr;
    if (!make_address(l->path_, &addr)) return ENAMETOOLONG;

    // The folder's lock makes "is it stale? replace it" one step among the user's processes.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) return errno;
    while (::flock(dirFd, LOCK_EX) != 0 && errno == EINTR) {
    }
    int e = 0;
    // A name already there is either a live program's (refused) or stale (replaced).
    struct stat old;
    if (::lstat(l->path_.c_str(), &old) == 0) {
        if (is_live(l->path_)) e = EADDRINUSE;
        else if (!S_ISSOCK(old.st_mode) || old.st_uid != ::geteuid()) e = EEXIST; // not a socket of ours: left alone
    }
    // The socket listens under a private name first and is then renamed into place, so a
    // sender never finds the name before connections are accepted (nor a stale one after).
    const std::string staging = folder + "/.listen-" + std::to_string(l->pid_) + "-" + socket_name(identifier.c_str());
    sockaddr_un stagingAddr;
    if (!e && !make_address(staging, &stagingAddr)) e = ENAMETOOLONG;
    if (!e) {
        l->listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (l->listenFd_ < 0) e = errno;
    }
    if (!e) {
        ::unlink(staging.c_str()); // left by an earlier process of this id
        if (::bind(l->listenFd_, reinterpret_cast<const sockaddr *>(&stagingAddr), sizeof stagingAddr) != 0) e = errno;
    }
    if (!e) {
        struct stat st;
        if (::listen(l->listenFd_, kListenBacklog) != 0 || ::lstat(staging.c_str(), &st) != 0) {
            e = errno;
        } else {
            const bool replacing = ::lstat(l->path_.c_str(), &old) == 0;
            if (::rename(staging.c_str(), l->path_.c_str()) != 0) {
                e = errno;
            } else {
                if (replacing) ActualOnDebugStringf("ZEC: replaced the stale socket %s", l->path_.c_str());
                l->device_ = st.st_dev;
                l->inode_ = st.st_ino;
            }
        }
        if (e) ::unlink(staging.c_str());
    }
    ::close(dirFd); // releases the lock
    if (e) {
        if (l->listenFd_ >= 0) ::close(l->listenFd_);
        l->listenFd_ = -1;
        return e;
    }
    l->wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (l->wakeFd_ < 0) return errno; // the destructor closes and removes the socket
    try {
        l->thread_ = std::thread(&Listener::run, l.get());
    } catch (...) {
        return EAGAIN;
    }
    *out = std::move(l);
    return 0;
}

Listener::~Listener() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        unlink_own(path_, device_, inode_);
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
    for (ZECEventRecord *r : queue_) free_record(r);
}

ZECEventRecord *Listener::pop() {
    std::lock_guard<std::mutex> guard(lock_);
    if (queue_.empty()) return nullptr;
    ZECEventRecord *r = queue_.front();
    queue_.pop_front();
    return r;
}

ZECEventRecord *Listener::pop_or_reset() {
    std::lock_guard<std::mutex> guard(lock_);
    if (queue_.empty()) {
        // Under the queue's lock: the receiving thread queues and signals under the same
        // lock, so no record can slip between this reset and an empty queue.
        if (readyFd_ >= 0) {
            uint64_t count = 0;
            while (::read(readyFd_, &count, sizeof count) < 0 && errno == EINTR) {
            }
        }
        return nullptr;
    }
    ZECEventRecord *r = queue_.front();
    queue_.pop_front();
    return r;
}

ZECEventRecord *Listener::pop_or_stop() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!queue_.empty()) {
        ZECEventRecord *r = queue_.front();
        queue_.pop_front();
        return r;
    }
    // Under the queue's lock, so a record is either queued before this (and handed out
    // above) or answered ZEC_ACK_GONE after the socket file has gone: its sender, looking
    // again, finds nobody under the name and may start another program.
    leaving_ = true;
    unlink_own(path_, device_, inode_);
    return nullptr;
}

bool Listener::leaving() {
    std::lock_guard<std::mutex> guard(lock_);
    return leaving_;
}

void Listener::run() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents & POLLIN) {
            // A listener that has stopped taking records still answers the connections
            // waiting in its backlog (made before its socket file went), so that none of
            // their senders is left without a word when the socket closes.
            while (leaving()) {
                pollfd pending{listenFd_, POLLIN, 0};
                if (::poll(&pending, 1, 0) <= 0) break;
                const int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) break;
                serve(c);
                ::close(c);
            }
            break;
        }
        if (fds[0].revents & POLLIN) {
            const int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            serve(c);
            ::close(c);
        }
    }
}

void Listener::serve(int c) {
    pid_t sender = 0;
    if (!peer_has_uid(c, ::geteuid(), &sender)) {
        ActualOnDebugStringf("ZEC: refused a connection from process %ld of another user", static_cast<long>(sender));
        answer(c, ZEC_ACK_REFUSED);
        return;
    }
    if (leaving()) {
        answer(c, ZEC_ACK_GONE);
        return;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(kReceiveTimeoutMs);
    unsigned char head[4];
    const size_t got = read_until(c, head, 4, deadline, wakeFd_);
    if (got < 4 && leaving()) {
        // Cut short as the listener closed: the sender learns that nobody listens here.
        answer(c, ZEC_ACK_GONE);
        return;
    }
    if (got == 0) return; // a connection attempt without a record: a peer looking for us
    const uint32_t announced = got == 4 ? le32(head) : 0;
    if (announced < static_cast<uint32_t>(kRecordHeadBytes) || announced > static_cast<uint32_t>(kMaxRecordBytes)) {
        ActualOnDebugStringf("ZEC: refused a record of process %ld announcing %lu bytes", static_cast<long>(sender),
                             static_cast<unsigned long>(announced));
        answer(c, ZEC_ACK_REFUSED);
        return;
    }
    auto *bytes = static_cast<unsigned char *>(std::malloc(announced));
    if (!bytes) {
        answer(c, ZEC_ACK_REFUSED);
        return;
    }
    std::memcpy(bytes, head, 4);
    ZECEventRecord *record = nullptr;
    Decoded d = Decoded::Malformed;
    const bool whole = read_until(c, bytes + 4, announced - 4, deadline, wakeFd_) == announced - 4;
    if (!whole && leaving()) {
        // Cut short as the listener closed: not taken, and the sender learns that nobody
        // listens here any more.
        std::free(bytes);
        answer(c, ZEC_ACK_GONE);
        return;
    }
    if (whole) d = decode(bytes, announced, &record);
    std::free(bytes);
    if (d != Decoded::Ok) {
        ActualOnDebugStringf("ZEC: refused a record of process %ld (%s)", static_cast<long>(sender),
                             d == Decoded::NewerVersion ? "newer format version"
                             : d == Decoded::NoMemory   ? "out of memory"
                                                        : "incomplete or malformed");
        answer(c, ZEC_ACK_REFUSED);
        return;
    }
    record->senderWindow = sender;
    record->targetWindow = pid_;
    apply_spool_rule(record, spool_);
    if (void (*hook)() = g_beforeQueueing.load()) hook();
    bool queued = false, gone = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        gone = leaving_;
        if (!gone && queue_.size() < kMaxQueuedRecords) {
            try {
                queue_.push_back(record);
                queued = true;
            } catch (const std::bad_alloc &) {
            }
            if (queued && readyFd_ >= 0) {
                const uint64_t one = 1;
                while (::write(readyFd_, &one, sizeof one) < 0 && errno == EINTR) {
                }
            }
        }
    }
    if (gone) {
        free_record(record);
        answer(c, ZEC_ACK_GONE);
        return;
    }
    if (!queued) {
        ActualOnDebugStringf("ZEC: refused a record of process %ld: the queue is full", static_cast<long>(sender));
        free_record(record);
        answer(c, ZEC_ACK_REFUSED);
        return;
    }
    answer(c, ZEC_ACK_ACCEPTED);
}

// ---- sending ----

Delivery deliver(const std::string &identifier, const void *bytes, int32_t length, int *cause) {
    *cause = 0;
    std::string folder;
    if (int e = channel_folder(&folder)) {
        *cause = e;
        return Delivery::Failed;
    }
    const std::string path = folder + "/" + socket_name(identifier.c_str());
    const int fd = connect_to(path);
    if (fd < 0) {
        if (errno == ENOENT || errno == ECONNREFUSED) return Delivery::NoPeer;
        *cause = errno;
        return Delivery::Failed;
    }
    // Only a program of our own user may answer under a name.
    if (!peer_has_uid(fd, ::geteuid(), nullptr)) {
        ::close(fd);
        *cause = EPERM;
        return Delivery::Failed;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(kAckTimeoutMs);
    // A receiver that refuses early closes before it read everything: its word is still
    // read.
    const bool sent = send_all(fd, bytes, static_cast<size_t>(length));
    const int sendError = sent ? 0 : errno;
    unsigned char word[2];
    const size_t got = read_until(fd, word, 2, deadline, -1);
    ::close(fd);
    if (got == 2) {
        const uint16_t w = static_cast<uint16_t>(word[0] | (word[1] << 8));
        if (w == ZEC_ACK_GONE) return Delivery::NoPeer; // it stopped listening under the name
        return w == ZEC_ACK_ACCEPTED ? Delivery::Accepted : Delivery::Refused;
    }
    *cause = sendError ? sendError : ETIMEDOUT;
    return Delivery::Failed;
}

int list_peers(const std::string &own, std::vector<std::string> *peers) {
    peers->clear();
    std::string folder;
    if (int e = channel_folder(&folder)) return e;
    DIR *dir = ::opendir(folder.c_str());
    if (!dir) return errno;
    const std::string self = socket_name(own.c_str());
    try {
        while (dirent *entry = ::readdir(dir)) {
            const char *name = entry->d_name;
            if (!valid_identifier(name) || socket_name(name) != name || self == name) continue;
            const std::string path = folder + "/" + name;
            struct stat st;
            if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) continue;
            const int fd = connect_to(path);
            if (fd < 0) continue;
            const bool ours = peer_has_uid(fd, ::geteuid(), nullptr);
            ::close(fd);
            if (!ours) continue;
            peers->push_back(name);
            if (peers->size() >= kMaxPeers) break;
        }
    } catch (const std::bad_alloc &) {
        ::closedir(dir);
        return ENOMEM;
    }
    ::closedir(dir);
    std::sort(peers->begin(), peers->end());
    return 0;
}

} // namespace tb::core::zec
