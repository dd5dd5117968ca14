// The release order "arguments_first" of the native frame (the web-service natives), path
// by path, over recording stand-ins of the bridge: on success the result, the object
// behind the proxy, then the arguments; once the call, a conversion or a release failed,
// what is still held goes back as the arguments, the object, then the result. No JVM: it
// runs under the sanitizers.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "jnibind/jni_frame.h"

namespace {

struct Stand {
    std::map<jobject, VQSObject> proxies;      // Java object -> object behind it
    std::map<VQSObject, std::string> names;    // for the record
    std::map<std::string, int32_t> conversion; // a failing conversion's status, by name
    std::map<std::string, int32_t> releases;   // a failing release's status, by name
    std::vector<std::string> record;
    std::vector<std::vector<uint8_t>> headers;

    VQSObject object(const std::string &name) {
        headers.emplace_back(sizeof(VQSObjectHeader) + 16);
        auto *h = reinterpret_cast<VQSObjectHeader *>(headers.back().data());
        std::memset(static_cast<void *>(h), 0, sizeof(VQSObjectHeader));
        h->flags = VQS_OBJ_COUNTED;
        names[h] = name;
        return h;
    }
};
Stand *g_stand = nullptr;

int32_t set_env(int32_t, JNIEnv *, int32_t) { return 0; }
int32_t to_object(JNIEnv *, jobject j, VQSObject *o, int32_t *family) {
    if (family) *family = 0;
    *o = g_stand->proxies.at(j);
    auto it = g_stand->conversion.find(g_stand->names[*o]);
    return it == g_stand->conversion.end() ? 0 : it->second;
}
int32_t to_proxy(JNIEnv *, VQSObject o, jobject *out, int32_t *local, int32_t, int32_t) {
    auto it = g_stand->conversion.find(g_stand->names[o]);
    if (it != g_stand->conversion.end()) return it->second;
    *out = reinterpret_cast<jobject>(o);
    *local = -1;
    return 0;
}
void raise(JNIEnv *, jobject) { g_stand->record.push_back("throw"); }
void register_error(void *, const TBWChar *, const TBWChar *, int32_t, int32_t, int32_t, int32_t, int32_t,
                    const TBWChar *) {}
TBStatus release(VQSObject o) {
    const std::string &n = g_stand->names[o];
    auto it = g_stand->releases.find(n);
    g_stand->record.push_back(n + (it == g_stand->releases.end() ? "" : " fails"));
    return it == g_stand->releases.end() ? 0 : static_cast<TBStatus>(it->second);
}
const tb::jni::Services kStand{set_env, to_object, to_proxy, nullptr, nullptr, raise, nullptr,
                               register_error, nullptr, nullptr, release, nullptr, nullptr, nullptr, nullptr};

// A raised exception is pending at once: the frame adds none of its own.
jboolean pending(JNIEnv *) { return JNI_TRUE; }

class FrameOrder : public ::testing::Test {
protected:
    void SetUp() override {
        g_stand = &stand;
        tb::jni::set_services(&kStand);
        functions.ExceptionCheck = pending;
        env.functions = &functions;
        self = stand.object("self");
        stand.proxies[kSelf] = self;
        stand.proxies[kFirst] = stand.object("first");
        stand.proxies[kSecond] = stand.object("second");
        result = stand.object("result");
    }
    void TearDown() override {
        tb::jni::set_services(nullptr);
        g_stand = nullptr;
    }
    // One native of two object arguments and an object result, ending arguments first.
    jobject call(int32_t status) {
        tb::jni::Frame f(&env, kSelf, u"gen_java/c/TestNativeGenProxy", 200010, 0, __LINE__);
        tb::jni::ObjOut r;
        tb::jni::ObjIn w_first(kFirst), w_second(kSecond);
        if (f.begin(w_first, w_second)) {
            stand.record.push_back("call");
            if (status == 0) r.put(result);
            f.status(status);
        }
        return f.end_arguments_first(r, w_first, w_second);
    }

    Stand stand;
    JNINativeInterface_ functions{};
    JNIEnv env{};
    VQSObject self = nullptr, result = nullptr;
    jobject const kSelf = reinterpret_cast<jobject>(0x10), kFirst = reinterpret_cast<jobject>(0x20),
                  kSecond = reinterpret_cast<jobject>(0x30);
};

TEST_F(FrameOrder, EveryPathGivesBackInItsOrder) {
    struct Case {
        const char *path;
        int32_t status;
        const char *failingConversion, *failingRelease;
        std::vector<std::string> want;
    } cases[] = {
        {"success", 0, nullptr, nullptr, {"call", "result", "self", "first", "second"}},
        {"the call fails", -1, nullptr, nullptr, {"call", "first", "second", "self", "throw"}},
        {"the second argument does not convert", 0, "second", nullptr, {"first", "self", "throw"}},
        {"the result does not convert", 0, "result", nullptr, {"call", "first", "second", "self", "result", "throw"}},
        {"the result's release fails", 0, nullptr, "result",
         {"call", "result fails", "first", "second", "self", "throw"}},
        {"the object's release fails", 0, nullptr, "self", {"call", "result", "self fails", "first", "second", "throw"}},
        {"the first argument's release fails", 0, nullptr, "first",
         {"call", "result", "self", "first fails", "second", "throw"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        stand.record.clear();
        stand.conversion.clear();
        stand.releases.clear();
        if (c.failingConversion) stand.conversion[c.failingConversion] = -5;
        if (c.failingRelease) stand.releases[c.failingRelease] = -3;
        const jobject got = call(c.status);
        EXPECT_EQ(stand.record, c.want);
        const bool failed = c.want.back() == "throw";
        EXPECT_EQ(got, failed ? nullptr : reinterpret_cast<jobject>(result));
    }
}

} // namespace
