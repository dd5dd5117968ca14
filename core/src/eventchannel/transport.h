// The channel's transport: one Unix-domain stream socket per listening program in a
// private per-user folder, one record per connection, answered with a 2-byte word.
//
//   <runtime folder>/zec/             0700, owner and mode checked before each use
//   <runtime folder>/zec/<id>         the socket of the program answering as <id> (lower case)
//   <runtime folder>/zec/spool/       0700, files that a receiver may delete after use
//
// A sender connects, checks that the listener runs under its own uid, writes the record
// and waits at most kAckTimeoutMs for the word. The receiving thread checks the sender's
// uid, reads at most the announced length (kMaxRecordBytes, within kReceiveTimeoutMs),
// decodes, queues the record and only then answers ZEC_ACK_ACCEPTED; anything it cannot
// take is answered ZEC_ACK_REFUSED, and every record that comes after the listener stopped
// taking records (pop_or_stop) ZEC_ACK_GONE.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tamberly/zec_event.h"

namespace tb::core::zec {

// Identifiers are [A-Za-z0-9_]{1,kMaxIdentifier}: they name socket files, so nothing
// else may reach a path.
inline constexpr size_t kMaxIdentifier = 64;
// How long a receiver waits for the bytes of one record, and a sender for its word.
inline constexpr int kReceiveTimeoutMs = 2000;
inline constexpr int kAckTimeoutMs = 5000;
// Records waiting for ZECReceiveEvent; more are refused so that a flood cannot exhaust
// memory.
inline constexpr size_t kMaxQueuedRecords = 1024;
// Pending connections of a listening socket.
inline constexpr int kListenBacklog = 32;
// The most peers one listing gives.
inline constexpr size_t kMaxPeers = 256;

bool valid_identifier(const char *identifier);
// The identifier as its socket is named (ASCII lower case).
std::string socket_name(const char *identifier);

// The channel folder and its spool folder, created 0700 when missing; their owner (the
// effective uid) and mode (no group or other bits) are checked. 0 or an errno value
// (EPERM for a folder of another owner or with a wider mode).
int channel_folder(std::string *folder);
int spool_folder(std::string *folder);

// Whether the peer of a connected Unix socket runs under `uid`; its process id in *pid.
bool peer_has_uid(int fd, uid_t uid, pid_t *pid);

// Keeps a received request's deleteData only when its dataPath lies inside the spool
// folder; otherwise clears it and writes a debug-log line.
void apply_spool_rule(ZECEventRecord *record, const std::string &spool);

// The listening socket of one identifier and its receiving thread.
class Listener {
  public:
    // Binds <folder>/<socket name>: a stale socket (nobody accepts) is replaced; a live
    // one is refused with EADDRINUSE. 0 or an errno value. `readyFd` (an eventfd of the
    // caller, or -1) is signalled each time a record is queued; the listener does not own it.
    static int open(const std::string &identifier, int readyFd, std::unique_ptr<Listener> *out);
    // Stops the thread, closes the socket and removes its file; queued records are freed.
    ~Listener();
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    // The oldest queued record (the caller owns it), or null.
    ZECEventRecord *pop();
    // The oldest queued record, or null after the consumer's wake-up descriptor was reset:
    // a record queued after this call signals the descriptor again, so a consumer that
    // takes records until none is left never misses one.
    ZECEventRecord *pop_or_reset();
    // The oldest queued record, or null after the listener stopped taking records: its
    // socket file goes at once (a sender that looks for the name from then on finds
    // nobody), and every record that comes after is answered ZEC_ACK_GONE instead of
    // being queued.
    ZECEventRecord *pop_or_stop();

  private:
    Listener() = default;
    void run();
    void serve(int connection);

    int listenFd_ = -1;
    int wakeFd_ = -1;  // stops the receiving thread
    int readyFd_ = -1; // the consumer's wake-up descriptor (borrowed)
    std::string path_;
    std::string spool_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    pid_t pid_ = 0;
    std::thread thread_;
    std::mutex lock_; // guards queue_ and leaving_
    std::deque<ZECEventRecord *> queue_;
    bool leaving_ = false; // pop_or_stop has stopped the taking of records
    bool leaving();
};

// Test seam: called on a listener's receiving thread once a record has been read and
// decoded, just before it is queued (null: nothing is called).
void set_before_queueing(void (*hook)());

// Outcome of handing one record to a peer.
enum class Delivery {
    Accepted,  // the peer answered ZEC_ACK_ACCEPTED
    NoPeer,    // nobody listens under the name (or its listener answered ZEC_ACK_GONE)
    Refused,   // the peer answered ZEC_ACK_REFUSED
    Failed     // another uid, a closed connection, the time-out, a bad folder
};
// `cause` receives an errno value for Failed.
Delivery deliver(const std::string &identifier, const void *bytes, int32_t length, int *cause);

// The identifiers of the listening programs of the folder other than `own`, sorted.
int list_peers(const std::string &own, std::vector<std::string> *peers);

} // namespace tb::core::zec
