// Whether a certificate can be relied on, for the "CryptoAPI" engine's certificate,
// store and signature classes: the stores searched for issuers, revocation lists and
// roots; the search for an issuer and the chain up to a root; the verification of a
// certificate (path validation by libcrypto with the ROOT stores' certificates as the
// only anchors, local and downloaded revocation lists, validity times) into a status word;
// the collection of an issuer's revocation lists; the readers of validity times; and the
// text forms and extension data paths that the classes answer with.
//
// Routines that return TBStatus register an error record under their location id when
// they fail (0 is success); findings about certificates are never failures, they are bits
// of the status word and debug-log lines.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/x509/x509.h"
#include "tamberly/tb_export.h"

namespace tb::winseal::trust {

// ---------------------------------------------------------------------------------------
// The status word.
constexpr uint32_t DS_SIGNATUREINVALID = 0x1;        // the signature value does not fit the data
constexpr uint32_t DS_ISSUERCERTNOTFOUND = 0x8;
constexpr uint32_t DS_ISSUERSIGFAILED = 0x10;
constexpr uint32_t DS_CERTREVOKED = 0x20;
constexpr uint32_t DS_CERTEXPIRED = 0x40;
constexpr uint32_t DS_CERTNOTTRUSTED = 0x80;
constexpr uint32_t DS_ISSUERCERTEXPIRED = 0x400;
constexpr uint32_t DS_NOTVERIFIED = 0x10000;
constexpr uint32_t DS_WEAKDIGEST = 0x20000;          // an MD5 or MD2 signature
constexpr uint32_t DS_NOTCA = 0x40000;               // an issuer that is no CA
constexpr uint32_t DS_LEAFKEYUSAGE = 0x80000;        // leaf without digitalSignature/nonRepudiation
constexpr uint32_t DS_NOKEYCERTSIGN = 0x100000;      // an issuer without keyCertSign
constexpr uint32_t DS_PATHLENGTH = 0x02000000;       // a path length constraint exceeded
constexpr uint32_t DS_UNKNOWNCRITICAL = 0x04000000;  // an unhandled critical extension

// The deepest chain followed (the certificate itself included).
constexpr size_t kMaxChain = 8;

// Location ids of the routines below.
enum : int32_t {
    LOC_GET_DATA = 1193,
    LOC_GET_CRL_CHECK_FLAG = 1194,
    LOC_FROM_UNICODE = 1195,
    LOC_TIME_TO_STRING = 1196,
    LOC_INTEGER_TO_STRING = 1197,
    LOC_BIT_BLOB_TO_STRING = 1198,
    LOC_OPEN_SYSTEM_STORES = 1207,
    LOC_OPEN_STORES = 1208,
    LOC_GET_CHAIN_USING_SYSTEM = 1209,
    LOC_GET_CHAIN = 1210,
    LOC_VERIFY_AGAINST_SYSTEM = 1211,
    LOC_VERIFY_CERTIFICATE = 1212,
    LOC_PROCESS_KEY_USAGE = 1218,
    LOC_PROCESS_BASIC_CONSTRAINTS = 1219,
    LOC_DECODE_POLICY_CONSTRAINTS = 1227,
    LOC_PROCESS_POLICY_CONSTRAINTS = 1229,
    LOC_PROCESS_POLICIES = 1230,
    LOC_PROCESS_OID = 1237,
    LOC_FIND_CRL = 3398,
    LOC_PARSE_DATA_PATH = 3400,
    LOC_EXTENSION_BY_PATH = 3401,
    LOC_PROCESS_INTEGER = 3402,
    LOC_DECODE_OBJECT = 3403,
    LOC_FIND_ISSUER_IN_STORE = 3404,
    LOC_FIND_ISSUER = 3405,
    LOC_VERIFY_INTERNALLY = 3450,
    LOC_PROCESS_INTEGER_DECIMAL = 3548,
    LOC_PROCESS_ALTERNATE_NAME = 3549,
};

// ---------------------------------------------------------------------------------------
// Store lists.

using StoreRef = std::shared_ptr<const x509::Store>;

// Where issuers, revocation lists and roots are sought. An entry may be null (a store
// that does not exist here). Only the ROOT stores' certificates are anchors.
struct StoreList {
    std::vector<StoreRef> search;   // caller stores, then CA (user, machine), MY (user, machine)
    std::vector<StoreRef> roots;    // ROOT (user, machine)
};

// Opens the list: the caller's stores first (shared, not copied), then the system stores
// as their folders hold them now: read again when anything of them changed since they
// were last read (x509::store_stamp), else the stores of that reading, shared. Absent
// stores are null entries. 1207.
TBStatus open_system_store_list(const std::vector<StoreRef> &caller, StoreList &out);

// One system store, or null when its folder is absent. 1208.
TBStatus open_system_store(x509::Location where, const std::string &name, StoreRef &out);

// ---------------------------------------------------------------------------------------
// Issuers and chains. Flags are yes/no words: 0 yes, -1 no.

// The first certificate of the store that issued cert: its subject equals cert's issuer
// (names_equal) and, when cert names an authority key identifier, a v3 candidate carries
// the same subject key identifier. Empty when none. 3404.
TBStatus find_issuer_in_store(const x509::Store &store, const x509::Cert &cert, x509::Cert &issuer);

// The issuer of cert in the list: a self-issued cert has none (root = 0; trusted = 0 when a
// ROOT store holds the same certificate byte for byte); else the search stores, then the
// ROOT stores when nothing was found or what was found is self-issued (an issuer from a
// ROOT store sets trusted = 0 only when it is itself an anchor there). 3405.
TBStatus find_issuer(const x509::Cert &cert, const StoreList &list, x509::Cert &issuer, int32_t &root,
                     int32_t &trusted);

// The chain from cert upwards: cert first, each next entry the issuer of the one before,
// ending at a self-issued certificate, at a missing issuer, at a certificate met before,
// or at kMaxChain entries (then root stays -1). 1210.
TBStatus get_cert_chain(const x509::Cert &cert, const StoreList &list, std::vector<x509::Cert> &chain, int32_t &root,
                        int32_t &trusted);

// How long a pass of verifications waits for the server of a revocation list named by URL,
// from its request. A person opening a form waits for it, and a server may accept a request
// and never answer: like a browser's revocation check, the wait is a few seconds, after
// which a list not had counts as a check that could not be made (logged, nothing found). A
// pass is the verification of all the signatures of a form (a read, or the form's
// verification asked for), of a store's certificates, or a verification on its own.
constexpr std::chrono::milliseconds kListWaitPerPass{5000};

// What one pass of verifications has had from the servers of revocation lists named by
// URL: each list is asked for at most once a pass, and what came of it (the list, or why
// there is none) stands for the rest of the pass, so that many signatures under one list
// make one request. The lists are asked at the same time, each on a thread of its own, and
// each is waited for kListWaitPerPass from its own request: the lists asked ahead start
// together and end together, so that however many servers never answer, the pass waits for
// them once, and a silent server keeps no other list from being asked. A list first needed
// later (one the pass was not told of ahead, or told of after it asked ahead) is asked all
// the same and given a full wait of its own, whatever is left of the requests before it: a
// list missed ahead costs time, never the answer. A pass lives as long as its verifications
// (its end waits for its requests, which end with their waits); the lists themselves are
// also kept between passes (to be asked whether they changed).
struct ListPass {
    static constexpr uint32_t kTag = 0x4C505353u; // what state_of checks a typed value's state by
    uint32_t tag = kTag;

    struct Had {
        x509::Crl crl;       // the list that counts in this pass, or none
        std::string failure; // without a list: why (for the log)
        std::string note;    // with a list: what to log about how it was had, or nothing
    };
    struct Asked {
        bool done = false; // `had` holds what came of the request
        Had had;
        std::chrono::steady_clock::time_point deadline; // the end of its wait: its request's start + kListWaitPerPass
    };
    std::mutex lock;
    std::condition_variable answered; // a request of the pass is done
    std::map<std::string, Asked> by_url;
    std::vector<std::thread> requests;
    size_t ended = 0; // requests whose thread has nothing left to do
    // The signatures the pass was told it will verify (by their engines, whichever engine
    // wraps them): what asks ahead for each one's lists, kept until the pass first needs a
    // list and then run together; one told after that is asked for at once.
    std::vector<std::function<void(ListPass &)>> told;
    std::set<const void *> told_of; // the signatures told so far, each once
    bool named_asked = false;       // `told` has been run

    ListPass() = default;
    ListPass(const ListPass &) = delete;
    ListPass &operator=(const ListPass &) = delete;
    ~ListPass();
};

// Asks, within the pass, for the lists named by URL in cert's chain that a verification of
// cert will need (without waiting for them): none when a store's list already revokes a
// certificate of the chain, or when the chain is not anchored in a ROOT certificate and
// cert is not the user's own (`own`, see VerifyOptions), whose lists then have nothing
// to tell.
void ask_ahead(const x509::Cert &cert, const StoreList &list, ListPass &pass, bool own = false);

// What waits for a list's request where a program gave a waiter (see TbAnswerWaiter in
// internal/signing_hooks.h): called with a test of whether the request has been answered and
// the time left, it answers 1 when it waited, 0 when the pass is to wait on its own. A window's
// program gives one that keeps its event loop running while its UI thread waits; none is the
// pass's own wait.
using AnswerWaiter = int32_t (*)(int32_t (*answered)(void *context), void *context, int32_t milliseconds);
void set_answer_waiter(AnswerWaiter waiter);

struct VerifyOptions {
    // "DoCRLCheck" is exactly "yes": also fetch the lists the certificates name by URL, when
    // the chain is anchored in a ROOT certificate (or cert is the user's own) and no
    // store's list revokes it already.
    bool remote_crls = false;
    // cert is the user's own (a copy with its private key in "MY"), which the caller trusts
    // without an anchor: the lists of its chain can still revoke it, so they are asked for
    // although the chain is not anchored.
    bool own = false;
    // The pass this verification belongs to; none makes it a pass of its own.
    ListPass *pass = nullptr;
    // The time to check against, seconds since 1970 UTC; nothing means now.
    std::optional<int64_t> at;
    // The certificate signs (a leaf must allow digitalSignature or nonRepudiation).
    bool leaf_signs = true;
};

// Verifies cert against the list into the status word (0: nothing found). Every finding is
// or'ed in and logged; the check never stops early. 1212.
TBStatus verify_certificate(const x509::Cert &cert, const StoreList &list, const VerifyOptions &opts,
                            uint32_t &status);

// The same two over a store list opened for the call (the caller's stores, then the
// system's) and closed after it. 1209 and 1211.
TBStatus get_cert_chain_using_system(const x509::Cert &cert, const std::vector<StoreRef> &caller,
                                     std::vector<x509::Cert> &chain, int32_t &root, int32_t &trusted);
TBStatus verify_against_system(const x509::Cert &cert, const std::vector<StoreRef> &caller,
                               const VerifyOptions &opts, uint32_t &status);

// ---------------------------------------------------------------------------------------
// Revocation lists of an issuer.

struct CrlRecord {
    x509::Crl crl;
    std::optional<x509::Extension> number;        // 2.5.29.20
    std::optional<x509::Extension> delta;         // 2.5.29.27
    std::optional<x509::Extension> distribution;  // 2.5.29.28
};

CrlRecord make_crl_record(const x509::Crl &crl);

// Compares two lists: same_scope 0 when they cover the same scope; order < 0, 0, > 0 as a
// is older, equal or newer (CRL numbers, else this-update times).
void compare_crls(const CrlRecord &a, const CrlRecord &b, int32_t &same_scope, int &order);

// -1, 0 or 1 for two DER INTEGER values (tag, length, content).
int compare_integers(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b);

// The lists that issuer signed, from the list's search stores then its ROOT stores: newer
// lists of a scope replace older ones met before them, duplicates and deltas without a
// base are dropped; a collection made only of partitioned lists comes back empty. With
// check_times the lists outside their update period are passed over. 3398.
TBStatus find_crls(const x509::Cert &issuer, const StoreList &list, bool check_times, std::vector<CrlRecord> &out);

// Whether a full list of the collection names cert's serial number.
bool serial_in_crls(const std::vector<CrlRecord> &crls, const x509::Cert &cert);

// ---------------------------------------------------------------------------------------
// Times. A time is a FILETIME-like count: 100-nanosecond units since 1601-01-01 UTC.

using FileTime = int64_t;
constexpr FileTime kUnixEpochAsFileTime = 116444736000000000LL;
inline FileTime file_time_of_unix(int64_t s) { return s * 10000000LL + kUnixEpochAsFileTime; }
FileTime current_file_time();

// DER walkers over plain bytes (all answer 0 or null when the bytes do not fit).
size_t decode_length(const uint8_t *p, size_t n, size_t &length);
size_t match_tag(const uint8_t *p, size_t n, uint8_t tag, size_t &content);
size_t skip_element(const uint8_t *&p, size_t &n, uint8_t tag);
const uint8_t *find_cert_validity(const uint8_t *der, size_t n, size_t &remaining);
const uint8_t *find_crl_update_times(const uint8_t *der, size_t n, size_t &remaining);

// Reads one UTCTime or GeneralizedTime element; the octets used, or 0 (then out keeps
// its value). A UTCTime with year digits 50 is 1950.
size_t parse_time(const uint8_t *p, size_t n, FileTime &out);

// Not-before and not-after of a certificate (nothing when they do not decode).
void read_certificate_validity(const x509::Cert &cert, std::optional<FileTime> &not_before,
                               std::optional<FileTime> &not_after);
// This-update and next-update of a list (next-update nothing when the list has none).
void read_crl_update_times(const x509::Crl &crl, std::optional<FileTime> &this_update,
                           std::optional<FileTime> &next_update);
// A certificate's or a list's own times checked against now: 0 inside, -1 outside.
int32_t check_certificate_times(const x509::Cert &cert);
int32_t check_crl_times(const x509::Crl &crl);
// 0 inside the period (ends included), -1 outside; an absent end is no limit.
int32_t check_times(const std::optional<FileTime> &not_before, const std::optional<FileTime> &not_after,
                    std::optional<FileTime> now = std::nullopt);

// ---------------------------------------------------------------------------------------
// Text forms and extension data paths.

// "YYYY-MM-DD hh:mm:ss" of a time in UTC; nothing means now. 1196.
std::string time_to_string(std::optional<FileTime> t);
// "%02X" of each byte in the given order (serial numbers: most significant first).
std::string hex_upper(const uint8_t *p, size_t n);
// "%02X" of each byte of a little-endian integer blob, last byte first. 1197.
std::string integer_blob_to_string(const uint8_t *p, size_t n);

// Path splitting: white space is dropped, the first ':' ends the element.
void parse_data_path(const std::string &path, std::string &element, std::string &sub_path);
// A leading decimal index ending at ':' or the end: the characters used (the colon
// included), or 0.
size_t parse_index(const std::string &text, long &value);
// Yes/no (0/-1): the comma-separated list has the word as one item (white space ignored,
// case-sensitive).
int32_t list_contains(const char *list, const char *word);
// Content octets of a DER INTEGER given from its length field, without redundant sign
// octets; false when malformed.
bool get_integer_content(const uint8_t *p, size_t n, const uint8_t *&content, size_t &length);
// The value (low 32 bits) and the octets used (length field and content), or 0.
size_t get_integer_value(const uint8_t *p, size_t n, long &value);

// The answer to a data path about an extension.
struct PathAnswer {
    bool found = false;
    std::string text;     // "name=value", or the value alone
    bool binary = false;  // the text is base64 of binary data (the framework's flag 0)
};

// A certificate's data path whose first element names an extension ("KeyUsage",
// "BasicConstraints", "Policies", "PolicyConstraints", "InhibitAnyPolicy",
// "SubjectAlternateName", "Extension:<i>:...", or an OID). 3401 (and the handlers' ids).
TBStatus certificate_extension_path(const x509::Cert &cert, const std::string &path, bool value_only,
                                    PathAnswer &out);
// The same for a revocation list ("CRLNumber", "DeltaCRLIndicator",
// "IssuingDistributionPoint", or an OID).
TBStatus crl_extension_path(const x509::Crl &crl, const std::string &path, bool value_only, PathAnswer &out);

// What a signature's digest adds to its status word: DS_WEAKDIGEST for MD5 and MD2 (such
// signatures still verify, but never read as clean), else 0. The name as
// x509::CmsVerifier::digest_name gives it.
uint32_t digest_findings(const std::string &digest_name);

// Friendly names of signature and digest algorithm OIDs ("sha256RSA", "sha256", ...), or
// the OID itself.
std::string algorithm_name(const std::string &oid);

// A debug-log line "CryptoAPI: ..." (with the certificate's subject line before it when
// one is given), written only when debug logging is on.
void log_line(const x509::Cert *cert, const std::string &text);

} // namespace tb::winseal::trust
