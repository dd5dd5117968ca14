// What the click-wrap engine's units share: the module's flavour, reports, message texts,
// the signing request and the signature's recorded texts.
#pragma once

#include <array>
#include <new>
#include <cstdint>
#include <string>
#include <vector>

#include "clickwrap/engine.h"
#include "sealkit/refs.h"
#include "tamberly/vqs_object.h"

namespace tb::clickwrap {

using Bytes = std::vector<uint8_t>;

const Flavour &flavour();
void set_flavour(const Flavour &f);
inline int32_t loc(Method m) { return flavour().base + m; }

// Reports (the unit named is the module's source).
void report_invalid(int32_t location, int32_t line);
void report_no_memory(int32_t location, int32_t line);
int32_t report_failed(int32_t location, int32_t status, int32_t line); // returns status (-1 for 0)
void report_message(int32_t kind, int32_t cause, int32_t location, int32_t message, const std::string &extra,
                    int32_t line);
#define CW_INVALID(l) report_invalid((l), __LINE__)
#define CW_NO_MEMORY(l) report_no_memory((l), __LINE__)
#define CW_FAILED(l, st) report_failed((l), (st), __LINE__)

// The text of a message of the API bundle (empty when it has none).
std::string message_text(int32_t id);
// Replaces each "%s" of the format by the next argument ("%%" stays "%").
std::string format_texts(const std::string &format, std::initializer_list<std::string> args);

// A narrow string of the API library's heap as a std::string (freed); none gives "".
std::string take_text(char *s);

// The signing request: everything the consent shows and what it gives back.
struct Request {
    int64_t clickTime = 0;
    std::string title, mainPrompt, mainText;
    std::array<std::string, 5> question, answer;
    std::string echoPrompt, echoText, buttonPrompt, acceptText, rejectText;
    std::string hashAlg;
    std::string signerList, secretList, readonlyList; // keyed engine
    std::array<bool, 5> secret{}, readOnly{};
    bool rejected = false;
    Bytes data;
    ~Request();
};

// The recorded texts of a verified signature by information type (3 to 22) and, for the
// keyed engine, the notarizing signatures read by the last verification.
inline constexpr int kFirstInfo = 3;
inline constexpr int kLastInfo = 22;
struct SignatureInfo {
    std::array<std::string, kLastInfo + 1> text;
    std::array<bool, kLastInfo + 1> present{};
    std::vector<VQSObject> notarizations; // one reference each
};

// Answer names "answer1" to "answer5" in a list, as a mask of indexes 0 to 4.
std::array<bool, 5> answers_named(const std::string &list);

// The engine's object data "formNodeP": the form node (not counted), null when none.
VQSObject form_node_of(VQSObject engine);

// A digest with the engine's hash of the algorithm (107 at Hash_Hash's location when the
// engine knows no such algorithm); false after a report at `where`.
bool engine_digest(VQSObject engine, const std::string &algorithm, const Bytes &data, Bytes *out, int32_t where);
// The HMAC of the message keyed with the digest of the secret text, or with the hashed
// secret when the text is empty.
int32_t compute_hmac(VQSObject hashEngine, const std::string &algorithm, const std::string &secret,
                     const Bytes &hashedSecret, const Bytes &message, Bytes *out);

// No exception leaves a method of the engine: a procedure handed to the object system is
// wrapped so that running out of memory reports 108 and anything else 118, at the
// method's location (`Where` a Method, kWhereDataByPath or kWherePathInfo, or -location),
// and fails.
inline constexpr int32_t kWhereDataByPath = 1000, kWherePathInfo = 1001;
void report_exception(int32_t where, bool noMemory);
template <auto Fn, int32_t Where> struct Guarded;
template <class R, class... A, R (*Fn)(A...), int32_t Where> struct Guarded<Fn, Where> {
    static R call(A... args) {
        const int32_t where = Where == kWhereDataByPath ? flavour().locGetDataByPath
                              : Where == kWherePathInfo ? flavour().locPathInfo
                              : Where >= 0              ? loc(static_cast<Method>(Where))
                                                        : -Where;
        try {
            return Fn(args...);
        } catch (const std::bad_alloc &) {
            report_exception(where, true);
        } catch (...) {
            report_exception(where, false);
        }
        return static_cast<R>(-1);
    }
};

// Registration and start-up pieces (module.cpp) used elsewhere.
int32_t register_classes();
VQSObject new_certificate(VQSObject store, int32_t location);

// Signing (sign.cpp).
int32_t sign_start(VQSObject certificate, VQSObject parameters, uint32_t *status, VQSObject *state);
int32_t sign_next(VQSObject certificate, VQSObject state, const uint8_t *data, int32_t length);
int32_t sign_end(VQSObject certificate, VQSObject state, uint32_t *status, uint8_t **blob, int32_t *length);
int32_t validate_init_data(VQSObject factory, VQSObject data, char **message);
int32_t form_version_check(VQSObject engine);
int32_t set_hash_algorithm(VQSObject object, const char *name);

// Verification (verify.cpp).
int16_t signature_created(VQSObject signature);
int16_t signature_destroyed(VQSObject signature);
int32_t verify_start(VQSObject signature, uint32_t *status, VQSObject *state);
int32_t verify_start_with_data(VQSObject signature, VQSObject data, uint32_t *status, VQSObject *state);
int32_t verify_next(VQSObject signature, VQSObject state, const uint8_t *data, int32_t length);
int32_t verify_end(VQSObject signature, VQSObject state, uint32_t *status, uint32_t *result);
int32_t signature_get_info(VQSObject signature, uint32_t which, char **info);
int32_t signature_data_by_path(VQSObject signature, const char *path, int32_t valueOnly, int32_t *flag,
                               char **value);

} // namespace tb::clickwrap
