// The frame of the Java natives over a recording stand-in of the JNI environment and of
// the bridge: conversions (null, empty, normal, failing), the step order, the records,
// releases and their failures, and pending Java exceptions. No JVM: it runs under the
// sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jnibind/jni_frame.h"

namespace {

// ---- a small Java heap ----
struct Obj {
    enum Kind { String, Array, Bytes, Holder, Class, Proxy };
    explicit Obj(Kind k, std::u16string t = {}) : kind(k), text(std::move(t)) {}
    Kind kind;
    std::u16string text;
    std::vector<jobject> items;
    std::vector<jbyte> bytes;
    std::string fieldSig; // a holder's field "value"
    jint i = 0;
    jlong j = 0;
    jboolean z = 0;
    jobject o = nullptr;
    VQSObject object = nullptr; // a proxy's object
    int32_t status = 0;         // a proxy's conversion status
};

struct Fake {
    std::vector<std::unique_ptr<Obj>> heap;
    std::vector<std::string> log;
    bool pending = false;
    bool thrown = false;      // the exception raise left for the Java caller
    bool raiseThrows = true;  // false: the bridge cannot raise
    int32_t bindStatus = 0;
    bool wideFails = false;
    int16_t isError = -1;
    int32_t seed = 0;
    bool traceJni = false; // the order tests: array and field steps go into the log too
    std::map<VQSObject, std::pair<std::string, int32_t>> objects; // name, release status
    std::vector<std::unique_ptr<uint8_t[]>> headers;

    jobject make(Obj o) {
        heap.push_back(std::make_unique<Obj>(std::move(o)));
        return reinterpret_cast<jobject>(heap.back().get());
    }
    jstring str(const std::u16string &s) { return static_cast<jstring>(make(Obj(Obj::String, s))); }
    VQSObject object(const std::string &name, bool counted, int32_t releaseStatus = 0) {
        headers.push_back(std::make_unique<uint8_t[]>(sizeof(VQSObjectHeader) + 64));
        auto *h = reinterpret_cast<VQSObjectHeader *>(headers.back().get());
        std::memset(static_cast<void *>(h), 0, sizeof(VQSObjectHeader));
        h->flags = counted ? VQS_OBJ_COUNTED : 0;
        objects[h] = {name, releaseStatus};
        return h;
    }
    jobject proxy(VQSObject o, int32_t status = 0) {
        Obj p(Obj::Proxy);
        p.object = o;
        p.status = status;
        return make(std::move(p));
    }
    jobject holder(const std::string &sig) {
        Obj h(Obj::Holder);
        h.fieldSig = sig;
        return make(std::move(h));
    }
};

Fake *g = nullptr;
Obj *of(jobject j) { return reinterpret_cast<Obj *>(j); }
std::string name_of(VQSObject o) { return o ? g->objects[o].first : "null"; }

// ---- the JNI functions the frame uses ----
jboolean ExceptionCheck(JNIEnv *) { return g->pending || g->thrown ? JNI_TRUE : JNI_FALSE; }
void ExceptionClear(JNIEnv *) { g->pending = false; }
jsize GetStringLength(JNIEnv *, jstring s) { return static_cast<jsize>(of(s)->text.size()); }
jsize GetArrayLength(JNIEnv *, jarray a) {
    return static_cast<jsize>(of(a)->kind == Obj::Bytes ? of(a)->bytes.size() : of(a)->items.size());
}
jobject GetObjectArrayElement(JNIEnv *, jobjectArray a, jsize i) { return of(a)->items.at(i); }
void SetObjectArrayElement(JNIEnv *, jobjectArray a, jsize i, jobject v) { of(a)->items.at(i) = v; }
jclass FindClass(JNIEnv *, const char *name) {
    if (g->traceJni) g->log.push_back(std::string("find class ") + name);
    if (std::strcmp(name, "missing/Class") == 0) {
        g->pending = true;
        return nullptr;
    }
    return static_cast<jclass>(g->make(Obj(Obj::Class, std::u16string(name, name + std::strlen(name)))));
}
jobjectArray NewObjectArray(JNIEnv *, jsize n, jclass, jobject) {
    if (g->traceJni) g->log.push_back("new array " + std::to_string(n));
    Obj a(Obj::Array);
    a.items.assign(n, nullptr);
    return static_cast<jobjectArray>(g->make(std::move(a)));
}
jbyteArray NewByteArray(JNIEnv *, jsize n) {
    Obj a(Obj::Bytes);
    a.bytes.assign(n, 0);
    return static_cast<jbyteArray>(g->make(std::move(a)));
}
void GetByteArrayRegion(JNIEnv *, jbyteArray a, jsize start, jsize n, jbyte *buf) {
    std::memcpy(buf, of(a)->bytes.data() + start, n);
}
void SetByteArrayRegion(JNIEnv *, jbyteArray a, jsize start, jsize n, const jbyte *buf) {
    std::memcpy(of(a)->bytes.data() + start, buf, n);
}
jclass GetObjectClass(JNIEnv *, jobject o) { return reinterpret_cast<jclass>(o); }
// The field exists only with the holder's own signature: another raises NoSuchFieldError.
jfieldID GetFieldID(JNIEnv *, jclass c, const char *name, const char *sig) {
    if (g->traceJni) g->log.push_back(std::string("field ") + sig);
    if (std::strcmp(name, "value") != 0 || of(c)->fieldSig != sig) {
        g->pending = true;
        return nullptr;
    }
    return reinterpret_cast<jfieldID>(1);
}
void SetIntField(JNIEnv *, jobject o, jfieldID, jint v) {
    if (g->traceJni) g->log.push_back("set int");
    of(o)->i = v;
}
jint GetIntField(JNIEnv *, jobject o, jfieldID) { return of(o)->i; }
void SetLongField(JNIEnv *, jobject o, jfieldID, jlong v) { of(o)->j = v; }
jlong GetLongField(JNIEnv *, jobject o, jfieldID) { return of(o)->j; }
void SetBooleanField(JNIEnv *, jobject o, jfieldID, jboolean v) { of(o)->z = v; }
void SetObjectField(JNIEnv *, jobject o, jfieldID, jobject v) {
    if (g->traceJni) g->log.push_back("set object");
    of(o)->o = v;
}
jobject GetObjectField(JNIEnv *, jobject o, jfieldID) { return of(o)->o; }
void DeleteLocalRef(JNIEnv *, jobject) {}
jint ThrowNew(JNIEnv *, jclass, const char *) {
    g->log.push_back("IllegalStateException");
    return 0;
}

// ---- the bridge and the error system ----
// Every native call starts with no exception pending.
int32_t set_env(int32_t, JNIEnv *, int32_t) {
    g->thrown = false;
    return g->bindStatus;
}
int32_t to_object(JNIEnv *, jobject j, VQSObject *out, int32_t *family) {
    if (family) *family = 0;
    *out = nullptr;
    if (!j) return 0;
    if (of(j)->status != 0) return of(j)->status;
    *out = of(j)->object;
    g->log.push_back("in " + name_of(*out));
    return 0;
}
int32_t to_proxy(JNIEnv *, VQSObject o, jobject *out, int32_t *local, int32_t, int32_t) {
    *out = g->proxy(o);
    if (local) *local = 0;
    g->log.push_back("proxy " + name_of(o));
    return 0;
}
TBWChar *to_wide(JNIEnv *, jstring s) { return g->wideFails ? nullptr : cp_strdupW(of(s)->text.c_str()); }
jstring to_string(JNIEnv *, const TBWChar *w) { return g->str(w); }
void raise(JNIEnv *, jobject) {
    g->log.push_back("raise");
    g->thrown = g->raiseThrows;
}
void log_exception(JNIEnv *, jthrowable) {
    g->log.push_back("logged");
    g->pending = false;
}
void register_error(void *, const TBWChar *, const TBWChar *, int32_t, int32_t kind, int32_t cause, int32_t loc,
                    int32_t msg, const TBWChar *) {
    g->log.push_back("error " + std::to_string(kind) + " " + std::to_string(cause) + " " + std::to_string(loc) +
                     " " + std::to_string(msg));
}
int16_t is_error() { return g->isError; }
int32_t error_seed() { return g->seed; }
void give_up(JNIEnv *, jclass, jobject proxy) { g->log.push_back("give up " + name_of(of(proxy)->object)); }
TBStatus release(VQSObject o) {
    g->log.push_back("release " + name_of(o));
    return static_cast<TBStatus>(g->objects[o].second);
}

const tb::jni::Services kRecording{set_env, to_object, to_proxy, to_wide, to_string, raise,
                                   log_exception, register_error, is_error, error_seed, release, give_up,
                                   nullptr, nullptr, nullptr};
// The same with the proxies' lifetime marks recorded.
void own(JNIEnv *, jobject proxy, VQSObject o, int64_t) {
    g->log.push_back("own " + name_of(of(proxy)->object) + " as " + name_of(o));
}
void keep(JNIEnv *, jobject proxy, jobject from, int32_t family, bool inLoop) {
    g->log.push_back("keep " + name_of(of(proxy)->object) + " by " + name_of(of(from)->object) + " " +
                     std::to_string(family) + (inLoop ? " in a loop" : ""));
}
const tb::jni::Services kMarking{set_env, to_object,      to_proxy, to_wide,    to_string, raise, log_exception,
                                 register_error, is_error, error_seed, release, give_up,   own,   keep,
                                 nullptr};

constexpr int32_t kId = 200190;

class JniFrame : public ::testing::Test {
protected:
    void SetUp() override {
        g = &fake;
        fn.ExceptionCheck = ExceptionCheck;
        fn.ExceptionClear = ExceptionClear;
        fn.GetStringLength = GetStringLength;
        fn.GetArrayLength = GetArrayLength;
        fn.GetObjectArrayElement = GetObjectArrayElement;
        fn.SetObjectArrayElement = SetObjectArrayElement;
        fn.FindClass = FindClass;
        fn.NewObjectArray = NewObjectArray;
        fn.NewByteArray = NewByteArray;
        fn.GetByteArrayRegion = GetByteArrayRegion;
        fn.SetByteArrayRegion = SetByteArrayRegion;
        fn.GetObjectClass = GetObjectClass;
        fn.GetFieldID = GetFieldID;
        fn.SetIntField = SetIntField;
        fn.GetIntField = GetIntField;
        fn.SetLongField = SetLongField;
        fn.GetLongField = GetLongField;
        fn.SetBooleanField = SetBooleanField;
        fn.SetObjectField = SetObjectField;
        fn.GetObjectField = GetObjectField;
        fn.DeleteLocalRef = DeleteLocalRef;
        fn.ThrowNew = ThrowNew;
        env.functions = &fn;
        tb::jni::set_services(&kRecording);
        self = fake.object("self", true);
        selfProxy = fake.proxy(self);
    }
    void TearDown() override {
        tb::jni::set_services(nullptr);
        g = nullptr;
    }
    std::vector<std::string> log() const { return fake.log; }

    Fake fake;
    JNINativeInterface_ fn{};
    JNIEnv env{};
    VQSObject self = nullptr;
    jobject selfProxy = nullptr;
};

using Log = std::vector<std::string>;

TEST_F(JniFrame, StringInTable) {
    struct Case {
        const char *what;
        bool null;
        std::u16string text;
        bool wideFails;
        bool ok;
        const char16_t *seen;
        Log records;
    } cases[] = {
        {"null", true, u"", false, true, nullptr, {}},
        {"empty", false, u"", false, true, u"", {}},
        {"normal", false, u"a\U0001F600\u00e9", false, true, u"a\U0001F600\u00e9", {}},
        {"U+0000", false, std::u16string(u"a\0b", 3), false, false, nullptr, {"error 8 0 200190 107", "raise"}},
        {"failing", false, u"x", true, false, nullptr, {"error 32 0 200190 118", "raise"}},
    };
    for (const Case &c : cases) {
        fake.log.clear();
        fake.wideFails = c.wideFails;
        jstring j = c.null ? nullptr : fake.str(c.text);
        std::u16string seen = u"<not called>";
        bool called = false;
        tb::jni::Frame f(&env, selfProxy, u"test", kId, 0, __LINE__);
        tb::jni::NoResult r;
        tb::jni::StrIn w(j);
        if (f.begin(w)) {
            called = true;
            seen = w.c() ? std::u16string(w.c()) : u"<null>";
            f.status(0);
        }
        f.end(r, w);
        EXPECT_EQ(called, c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(seen, c.seen ? std::u16string(c.seen) : u"<null>") << c.what;
        }
        Log records;
        for (const std::string &l : fake.log)
            if (l.rfind("error", 0) == 0 || l == "raise") records.push_back(l);
        EXPECT_EQ(records, c.records) << c.what;
    }
}

TEST_F(JniFrame, OrderOfStepsOnSuccessAndOnFailure) {
    VQSObject arg = fake.object("arg", true);
    VQSObject plain = fake.object("uncounted", false);
    VQSObject result = fake.object("result", true);
    for (int16_t status : {int16_t{0}, int16_t{-2}}) {
        fake.log.clear();
        tb::jni::Frame f(&env, selfProxy, u"test", kId, 0, __LINE__);
        tb::jni::ObjOut r;
        tb::jni::ObjIn a(fake.proxy(arg));
        tb::jni::ObjIn b(fake.proxy(plain));
        tb::jni::ObjIn c(nullptr);
        if (f.begin(a, b, c)) {
            fake.log.push_back("call");
            *r.addr() = result;
            f.status(status); // a 16-bit status widens with its sign
        }
        jobject j = f.end(r, a, b, c);
        if (status == 0) {
            EXPECT_NE(j, nullptr);
            EXPECT_EQ(log(), (Log{"in self", "in arg", "in uncounted", "call", "proxy result", "release result",
                                  "release self", "release arg"}));
        } else {
            EXPECT_EQ(j, nullptr);
            EXPECT_EQ(log(), (Log{"in self", "in arg", "in uncounted", "call", "error 32 -2 200190 118",
                                  "release result", "release self", "release arg", "raise"}));
        }
    }
}

TEST_F(JniFrame, ReleaseFailuresAfterSuccessFailTheCallAtTheNativesId) {
    VQSObject result = fake.object("result", true, 77);
    tb::jni::Frame f(&env, selfProxy, u"test", kId, 0, __LINE__);
    tb::jni::ObjOut r;
    if (f.begin()) {
        *r.addr() = result;
        f.status(0);
    }
    EXPECT_EQ(f.end(r), nullptr);
    EXPECT_EQ(log(), (Log{"in self", "proxy result", "release result", "error 32 77 200190 118", "release self",
                          "raise"}));
}

TEST_F(JniFrame, ObjectListInReleasesEveryEntryAndReportsTheFirstFailure) {
    VQSObject a = fake.object("a", true, 5);
    VQSObject b = fake.object("b", true, 6);
    VQSObject c = fake.object("c", false);
    Obj array(Obj::Array);
    array.items = {fake.proxy(a), nullptr, fake.proxy(b), fake.proxy(c)};
    auto j = static_cast<jobjectArray>(fake.make(std::move(array)));
    tb::jni::Frame f(&env, selfProxy, u"test", kId, 0, __LINE__);
    tb::jni::NoResult r;
    tb::jni::ObjListIn w(j);
    int32_t count = -1;
    bool nullEntry = false;
    if (f.begin(w)) {
        count = w.count();
        nullEntry = w.c()[1] == nullptr;
        f.status(0);
    }
    f.end(r, w);
    EXPECT_EQ(count, 4);
    EXPECT_TRUE(nullEntry);
    EXPECT_EQ(log(), (Log{"in self", "in a", "in b", "in c", "release self", "release a", "release b",
                          "error 32 5 200190 118", "raise"}));
}

TEST_F(JniFrame, HoldersAndJniExceptions) {
    // A holder of the right type receives the value; a null one is skipped; a holder whose
    // field has another type leaves a Java exception: logged, registered, raised.
    jobject good = fake.holder("I");
    jobject wrong = fake.holder("Ljava/lang/String;");
    for (jobject h : {good, static_cast<jobject>(nullptr), wrong}) {
        fake.log.clear();
        tb::jni::Frame f(&env, selfProxy, u"test", kId, 0, __LINE__);
        tb::jni::NoResult r;
        tb::jni::Out<int32_t, jint> w(h, "I");
        if (f.begin(w)) {
            *w.addr() = 42;
            f.status(0);
        }
        f.end(r, w);
        if (h == wrong) {
            EXPECT_EQ(log(), (Log{"in self", "logged", "error 32 0 200190 118", "release self", "raise"}));
        } else {
            EXPECT_EQ(log(), (Log{"in self", "release self"}));
        }
    }
    EXPECT_EQ(of(good)->i, 42);
    // A list out whose element class cannot be found.
    fake.log.clear();
    tb::jni::Frame f(&env, selfProxy, u"test", kId, 0, __LINE__);
    tb::jni::ObjListOut r("missing/Class");
    if (f.begin()) {
        *r.count_addr() = 1;
        *r.addr() = static_cast<VQSObject *>(zt_cmalloc(sizeof(VQSObject)));
        (*r.addr())[0] = fake.object("entry", true);
        f.status(0);
    }
    EXPECT_EQ(f.end(r), nullptr);
    EXPECT_EQ(log(), (Log{"in self", "logged", "error 32 0 200190 118", "release entry", "release self", "raise"}));
}

TEST_F(JniFrame, OutsBooleansBytesAndValues) {
    // Booleans: Java true exactly for 0; bytes in and out; a value method by the error seed.
    Obj data(Obj::Bytes);
    data.bytes = {1, 2, 3};
    auto bytes = static_cast<jbyteArray>(fake.make(std::move(data)));
    tb::jni::Frame f(&env, selfProxy, u"test", kId, 0, __LINE__);
    tb::jni::BytesOut r;
    tb::jni::BytesIn in(bytes);
    tb::jni::BoolIn<int16_t> yes(JNI_TRUE), no(2);
    jobject flag = fake.holder("Z");
    tb::jni::BoolOut<int16_t> out(flag, "Z");
    ASSERT_TRUE(f.begin(in, yes, no, out));
    EXPECT_EQ(yes.c(), 0);
    EXPECT_EQ(no.c(), -1);
    EXPECT_EQ(*out.addr(), -1); // preset false
    *out.addr() = 0;
    *r.count_addr() = in.count();
    *r.addr() = static_cast<uint8_t *>(zt_cmalloc(3));
    std::memcpy(*r.addr(), in.c(), 3);
    fake.seed = 9;
    const int32_t seed = tb::jni::error_seed();
    f.value_done(seed); // the seed unchanged: success even with an error present
    auto a = f.end(r, in, yes, no, out);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(of(a)->bytes, (std::vector<jbyte>{1, 2, 3}));
    EXPECT_EQ(of(flag)->z, JNI_TRUE);

    fake.log.clear();
    tb::jni::Frame v(&env, selfProxy, u"test", kId, 0, __LINE__);
    tb::jni::Out<int32_t, jint> n;
    if (v.begin()) {
        const int32_t s = tb::jni::error_seed();
        fake.seed = 10;
        fake.isError = 0;
        n.put(7);
        v.value_done(s);
    }
    EXPECT_EQ(v.end(n), 0);
    EXPECT_EQ(log(), (Log{"in self", "error 32 0 200190 118", "release self", "raise"}));
}

TEST_F(JniFrame, BooleansWhoseEveryValueButZeroIsTrue) {
    // The security functions' rule: Java true goes in as -1; an out reads true for any value
    // but 0 and starts from the function's own preset.
    struct Case {
        int32_t preset;
        bool written;
        int32_t value;
        jboolean seen;
    } cases[] = {{0, false, 0, JNI_FALSE}, {-1, false, 0, JNI_TRUE}, {0, true, 5, JNI_TRUE}, {-1, true, 0, JNI_FALSE}};
    for (const Case &c : cases) {
        tb::jni::Frame f(&env, selfProxy, u"test", kId, 0, __LINE__);
        tb::jni::NoResult r;
        tb::jni::NzBoolIn<int32_t> yes(JNI_TRUE), no(JNI_FALSE);
        jobject flag = fake.holder("Z");
        tb::jni::NzBoolOut<int32_t> out(flag, "Z", c.preset);
        ASSERT_TRUE(f.begin(yes, no, out));
        EXPECT_EQ(yes.c(), -1);
        EXPECT_EQ(no.c(), 0);
        if (c.written) *out.addr() = c.value;
        f.status(0);
        f.end(r, yes, no, out);
        EXPECT_EQ(of(flag)->z, c.seen) << c.preset << " " << c.written;
    }
}

TEST_F(JniFrame, AVerificationWhoseHolderCannotBeWrittenRaisesInsteadOfAnswering) {
    // A verifier that writes nothing leaves the preset "not verified"; a code holder that
    // cannot take its value turns the call into a raised failure, never a status.
    for (bool storable : {true, false}) {
        fake.log.clear();
        jobject code = fake.holder(storable ? "I" : "J");
        tb::jni::Frame f(&env, selfProxy, u"test", kId, 0, __LINE__);
        tb::jni::Out<uint32_t, jint> r(nullptr, nullptr, 0x00010000u);
        tb::jni::Out<uint32_t, jint> w(code, "I", 0xFFFFFFFFu);
        if (f.begin(w)) f.status(0);
        const jint status = f.end(r, w);
        if (storable) {
            EXPECT_EQ(status, 0x10000);
            EXPECT_EQ(of(code)->i, -1);
            EXPECT_EQ(log(), (Log{"in self", "release self"}));
        } else {
            EXPECT_TRUE(fake.thrown);
            EXPECT_EQ(log(), (Log{"in self", "logged", "error 32 0 200190 118", "release self", "raise"}));
        }
    }
}

TEST_F(JniFrame, BindingAndSelfFailures) {
    fake.bindStatus = 3;
    {
        tb::jni::Frame f(&env, selfProxy, u"test", kId, 0, __LINE__);
        tb::jni::Out<int32_t, jint> r;
        EXPECT_FALSE(f.begin());
        EXPECT_EQ(f.end(r), 0);
    }
    fake.bindStatus = 0;
    {
        tb::jni::Frame f(&env, fake.proxy(self, 4), u"test", kId, 0, __LINE__);
        tb::jni::NoResult r;
        EXPECT_FALSE(f.begin());
        f.end(r);
    }
    EXPECT_EQ(log(), (Log{"error 32 3 200190 118", "raise", "error 32 4 200190 118", "raise"}));
}

TEST_F(JniFrame, AnObjectForAMissingOrRefusingHolderIsGivenBackAtOnce) {
    // No holder: no proxy is made and the reference goes back with the release; a holder of
    // another type: the proxy made gives its object up.
    jobject wrong = fake.holder("I");
    for (jobject h : {static_cast<jobject>(nullptr), wrong}) {
        fake.log.clear();
        tb::jni::Frame f(&env, selfProxy, u"test", kId, 0, __LINE__);
        tb::jni::NoResult r;
        tb::jni::ObjOut lock(h, "Lcom/Tamberly/DictionaryLock;");
        if (f.begin(lock)) {
            *lock.addr() = fake.object("lock", true);
            f.status(0);
        }
        f.end(r, lock);
        if (h) {
            EXPECT_EQ(log(), (Log{"in self", "proxy lock", "logged", "error 32 0 200190 118", "give up lock",
                                  "release self", "release lock", "raise"}));
        } else {
            EXPECT_EQ(log(), (Log{"in self", "release self", "release lock"}));
        }
    }
}

TEST_F(JniFrame, ABridgeThatCannotRaiseLeavesAnIllegalStateException) {
    fake.raiseThrows = false;
    tb::jni::Frame f(&env, selfProxy, u"test", kId, 0, __LINE__);
    tb::jni::NoResult r;
    if (f.begin()) f.status(1);
    f.end(r);
    EXPECT_EQ(log(), (Log{"in self", "error 32 1 200190 118", "release self", "raise", "IllegalStateException"}));
}

TEST_F(JniFrame, ListAllocationOverflowIsOutOfMemory) {
    tb::jni::Frame f(&env, selfProxy, u"test", kId, 0, __LINE__);
    EXPECT_EQ(tb::jni::alloc_list(f, int64_t{1} << 62, sizeof(void *)), nullptr);
    EXPECT_FALSE(f.ok());
    tb::jni::NoResult r;
    f.end(r);
    EXPECT_EQ(log().at(0), "error 8 " + std::to_string(ENOMEM) + " 200190 108");
}

} // namespace

// Times are 64-bit on both sides: values past 2038 (and before 1970) cross unchanged, in,
// out as a result and out through a holder.
TEST_F(JniFrame, SixtyFourBitTimesCrossUnchanged) {
    const jlong times[] = {jlong{2147483647} + 1, jlong{4102444800}, jlong{253402300799} * 1000, jlong{-2208988800},
                           INT64_MAX, INT64_MIN};
    for (jlong t : times) {
        fake.log.clear();
        jobject holder = fake.holder("J");
        of(holder)->j = t; // an in-out holder is read first
        int64_t seenIn = 0, seenHeld = 0;
        tb::jni::Frame f(&env, selfProxy, u"test", kId, 0, __LINE__);
        tb::jni::Out<int64_t, jlong> r;
        tb::jni::In<int64_t, jlong> w(t);
        tb::jni::InOut<int64_t, jlong> h(holder, "J");
        if (f.begin(w, h)) {
            seenIn = w.c();
            seenHeld = *h.addr();
            *r.addr() = seenIn;
            *h.addr() = seenHeld;
            f.status(0);
        }
        EXPECT_EQ(f.end(r, w, h), t);
        EXPECT_EQ(seenIn, t);
        EXPECT_EQ(seenHeld, t);
        EXPECT_EQ(of(holder)->j, t);
    }
}

// A call that destroys the object behind a proxy: the proxy gives up its handle while the
// object still lives, and the frame releases nothing once the call cleared the variable.
TEST_F(JniFrame, ADestroyingCallGivesUpTheProxyBeforeTheObjectGoes) {
    VQSObject other = fake.object("other", true);
    jobject otherProxy = fake.proxy(other);
    for (bool destroyed : {true, false}) {
        fake.log.clear();
        tb::jni::Frame f(&env, selfProxy, u"test", kId, 0, __LINE__);
        tb::jni::NoResult r;
        tb::jni::ObjIn w(otherProxy);
        auto destroy = [&](VQSObject *o) -> int32_t {
            fake.log.push_back("destroy " + name_of(*o));
            if (!destroyed) return -1;
            *o = nullptr;
            return 0;
        };
        if (f.begin(w)) {
            f.give_up(f.self());
            f.status(destroy(&f.object));
            f.give_up(otherProxy);
            f.status(destroy(w.addr()));
        }
        f.end(r, w);
        if (destroyed) {
            EXPECT_EQ(log(), (Log{"in self", "in other", "give up self", "destroy self", "give up other",
                                  "destroy other"}));
        } else {
            // A refused destruction leaves the call's own references to give back.
            EXPECT_EQ(log(), (Log{"in self", "in other", "give up self", "destroy self", "error 32 -1 200190 118",
                                  "give up other", "destroy other", "release self", "release other", "raise"}));
        }
    }
}

// A call that ends its own object whatever the object's count (a form's destroy, which
// puts the form's root back into its class's pool at once): the proxy gives up its handle
// before the call, and the frame gives nothing back after it, even when the call fails,
// since the ended object may by then be another thread's. (Before, the frame released its
// reference after the destroy: a release of a pooled object that another thread may
// already have taken, which crashed loads from several Java threads.)
TEST_F(JniFrame, ACallThatEndsItsObjectGivesNothingBackAfterIt) {
    for (bool ended : {true, false}) {
        fake.log.clear();
        tb::jni::Frame f(&env, selfProxy, u"test", kId, 0, __LINE__);
        tb::jni::NoResult r;
        auto end = [&](VQSObject o) -> int32_t {
            fake.log.push_back("end " + name_of(o));
            return ended ? 0 : -1;
        };
        if (f.begin()) f.status(end(f.ending()));
        f.end(r);
        if (ended) {
            EXPECT_EQ(log(), (Log{"in self", "give up self", "end self"}));
        } else {
            EXPECT_EQ(log(), (Log{"in self", "give up self", "end self", "error 32 -1 200190 118", "raise"}));
        }
    }
}

namespace {
// A callee that grows the caller's list by one entry with zt_resize, as a lint run does.
int32_t grow(VQSObject **list, int32_t *count, VQSObject added) {
    void *p = *list;
    const auto size = [](int32_t n) { return static_cast<ptrdiff_t>(static_cast<size_t>(n) * sizeof(VQSObject)); };
    if (zt_resize(&p, size(*count + 1), size(*count)) != 0) return -1;
    *list = static_cast<VQSObject *>(p);
    (*list)[(*count)++] = added;
    return 0;
}
} // namespace

TEST_F(JniFrame, AnInOutListIsReadGrownByTheCalleeAndWrittenBack) {
    struct Case {
        const char *what;
        bool holder;
        bool array; // the holder's field holds an array of one proxy (else null)
        size_t want; // entries written back
    };
    const Case cases[] = {
        {"an array of one grows to two", true, true, 2},
        {"a null field reads as an empty list", true, false, 1},
        {"a null holder: the callee still runs", false, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fake.log.clear();
        VQSObject first = fake.object("first", true);
        VQSObject added = fake.object("added", true);
        jobject h = c.holder ? fake.holder("[Lcom/Tamberly/zidad/ZidadError;") : nullptr;
        if (c.array) {
            Obj a(Obj::Array);
            a.items = {fake.proxy(first)};
            of(h)->o = fake.make(std::move(a));
        }
        tb::jni::Frame f(&env, selfProxy, u"test", kId, 0, __LINE__);
        tb::jni::NoResult r;
        tb::jni::ObjListInOut w(h, "[Lcom/Tamberly/zidad/ZidadError;", "com/Tamberly/zidad/ZidadError");
        int32_t before = -1;
        if (f.begin(w)) {
            before = *w.count_addr();
            f.status(grow(w.addr(), w.count_addr(), added));
        }
        f.end(r, w);
        EXPECT_EQ(before, c.array ? 1 : 0);
        EXPECT_FALSE(fake.thrown);
        if (c.holder) {
            ASSERT_NE(of(h)->o, nullptr);
            const auto &items = of(of(h)->o)->items;
            ASSERT_EQ(items.size(), c.want);
            EXPECT_EQ(of(items.back())->object, added);
        }
        // Every entry's reference is given back once, after its proxy is made.
        const Log &l = fake.log;
        EXPECT_EQ(std::count(l.begin(), l.end(), "release added"), 1);
        EXPECT_EQ(std::count(l.begin(), l.end(), "release first"), c.array ? 1 : 0);
    }
}

TEST_F(JniFrame, AKeptTextIsConvertedAndNeverFreed) {
    // The callee keeps owning the text: the native must leave it untouched (ASan sees a
    // double free otherwise when the owner frees it below).
    TBWChar *owned = cp_strdupW(u"Ada \U0001F600");
    tb::jni::Frame f(&env, selfProxy, u"test", kId, 0, __LINE__);
    tb::jni::KeptStrOut r;
    if (f.begin()) {
        *r.addr() = owned;
        f.status(0);
    }
    jstring s = f.end(r);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(of(s)->text, u"Ada \U0001F600");
    EXPECT_EQ(owned[0], u'A');
    cp_freeW(owned);
}

namespace {
// Frees a secret's copy after checking that every unit of it was overwritten first.
size_t g_secretUnits = 0;
std::vector<std::string> g_freed;
template <class T> bool all_zero(const T *p, size_t n) {
    return std::all_of(p, p + n, [](T v) { return v == 0; });
}
void free_secret_text(TBWChar *w) {
    g_freed.push_back(all_zero(w, g_secretUnits) ? "wiped text" : "text still readable");
    cp_freeW(w);
}
void free_secret_bytes(uint8_t *b) {
    g_freed.push_back(all_zero(b, g_secretUnits) ? "wiped bytes" : "bytes still readable");
    zt_free(b);
}
} // namespace

TEST_F(JniFrame, SecretCopiesAreWipedBeforeTheyAreFreedOnEveryPath) {
    struct Case {
        const char *what;
        std::u16string text;
        int32_t status; // the callee's
        bool called;
    } cases[] = {
        {"a call that succeeds", u"s3cret \U0001F511", 0, true},
        {"a call that fails", u"s3cret", -1, true},
        {"a secret holding U+0000 (refused)", std::u16string(u"ab\0cd", 5), 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_freed.clear();
        // The refused text is copied up to its U+0000: two units.
        g_secretUnits = c.called ? c.text.size() : 2;
        tb::jni::Frame f(&env, selfProxy, u"test", kId, 0, __LINE__);
        tb::jni::NoResult r;
        tb::jni::SecretStrInT<&free_secret_text> w(fake.str(c.text));
        bool called = false;
        if (f.begin(w)) {
            called = true;
            EXPECT_EQ(std::u16string(w.c()), c.text);
            f.status(c.status);
        }
        f.end(r, w);
        EXPECT_EQ(called, c.called);
        EXPECT_EQ(g_freed, (Log{"wiped text"}));
    }
    for (int32_t status : {0, -1}) {
        g_freed.clear();
        Obj bytes(Obj::Bytes);
        bytes.bytes = {1, 2, 3, 4, 5, 6, 7};
        g_secretUnits = bytes.bytes.size();
        jbyteArray j = static_cast<jbyteArray>(fake.make(std::move(bytes)));
        tb::jni::Frame f(&env, selfProxy, u"test", kId, 0, __LINE__);
        tb::jni::NoResult r;
        tb::jni::SecretBytesInT<&free_secret_bytes> w(j);
        if (f.begin(w)) {
            EXPECT_EQ(w.count(), 7);
            EXPECT_EQ(w.c()[6], 7);
            f.status(status);
        }
        f.end(r, w);
        EXPECT_EQ(g_freed, (Log{"wiped bytes"})) << status;
    }
    // Null secrets pass as null, with nothing to free.
    g_freed.clear();
    tb::jni::Frame f(&env, selfProxy, u"test", kId, 0, __LINE__);
    tb::jni::NoResult r;
    tb::jni::SecretStrInT<&free_secret_text> ws(nullptr);
    tb::jni::SecretBytesInT<&free_secret_bytes> wb(nullptr);
    if (f.begin(ws, wb)) {
        EXPECT_EQ(ws.c(), nullptr);
        EXPECT_EQ(wb.c(), nullptr);
        EXPECT_EQ(wb.count(), 0);
        f.status(0);
    }
    f.end(r, ws, wb);
    EXPECT_TRUE(g_freed.empty());
}

namespace {
int16_t destroy_logged(VQSObject o) {
    g->log.push_back("destroy " + name_of(o));
    return 0;
}
// The proxies' lifetime marks: a form that reaches Java is owned by its proxy (not when the
// call fails and the form is destroyed); an object reached through a proxy keeps what that
// proxy keeps, in its package family, whether a result, a holder or a list entry; a null
// result keeps nothing.
TEST_F(JniFrame, AFormReachingJavaIsOwnedAndANodeReachedFromANodeKeepsIt) {
    tb::jni::set_services(&kMarking);
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the call fails" : "the call succeeds");
        fake.log.clear();
        VQSObject form = fake.object("form", true);
        tb::jni::Frame f(&env, selfProxy, u"test", kId, 0, __LINE__);
        tb::jni::OwnedObjOut r(&destroy_logged);
        if (f.begin()) {
            r.put(form);
            f.status(fails ? 5 : 0);
        }
        f.end(r);
        const Log log = fake.log;
        EXPECT_EQ(std::count(log.begin(), log.end(), "own form as form"), fails ? 0 : 1);
        EXPECT_EQ(std::count(log.begin(), log.end(), "destroy form"), fails ? 1 : 0);
    }
    for (bool none : {false, true}) {
        SCOPED_TRACE(none ? "a null result" : "a node from a node");
        fake.log.clear();
        VQSObject node = fake.object("node", true);
        VQSObject child = fake.object("child", true);
        jobject nodeProxy = fake.proxy(node);
        tb::jni::Frame f(&env, nodeProxy, u"test", kId, 0, __LINE__);
        tb::jni::ObjOut r;
        if (f.begin()) {
            r.put(none ? nullptr : child);
            f.status(0);
        }
        f.end(r);
        EXPECT_EQ(std::count_if(fake.log.begin(), fake.log.end(),
                                [](const std::string &l) { return l.rfind("keep", 0) == 0; }),
                  none ? 0 : 1);
        if (!none) {
            EXPECT_EQ(std::count(fake.log.begin(), fake.log.end(), "keep child by node 0"), 1);
        }
    }
    // A list's entries each keep it too, and free the keeper's local reference at once (a
    // list may make more proxies than a native's local frame holds); a single result leaves
    // it to the native's return.
    fake.log.clear();
    VQSObject node = fake.object("node", true);
    tb::jni::Frame f(&env, fake.proxy(node), u"test", kId, 0, __LINE__);
    tb::jni::ObjListOut r("com/Tamberly/VQSObject");
    if (f.begin()) {
        EXPECT_EQ(grow(r.addr(), r.count_addr(), fake.object("first", false)), 0);
        EXPECT_EQ(grow(r.addr(), r.count_addr(), fake.object("second", false)), 0);
        f.status(0);
    }
    f.end(r);
    EXPECT_EQ(std::count(fake.log.begin(), fake.log.end(), "keep first by node 0 in a loop"), 1);
    EXPECT_EQ(std::count(fake.log.begin(), fake.log.end(), "keep second by node 0 in a loop"), 1);
}

} // namespace

// A form just read belongs to nobody else (form nodes carry no count): when it cannot
// reach Java it is destroyed, never dropped; the failure is raised as usual.
TEST_F(JniFrame, AnOwnedObjectThatDoesNotReachJavaIsDestroyed) {
    const char *sig = "Lcom/Tamberly/xfdl/FormNodeP;";
    struct Case {
        const char *what;
        bool holder;
        const char *fieldSig; // the holder's own field
        bool raised;
        Log tail; // the log after "in self"
    } cases[] = {
        {"a holder that takes it", true, sig, false, {"proxy form"}},
        {"a holder whose store fails", true, "Ljava/lang/String;", true,
         {"proxy form", "logged", "error 32 0 200190 118", "give up form", "release self", "destroy form",
          "raise"}},
        {"no holder", false, sig, false, {"release self", "destroy form"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fake.log.clear();
        VQSObject form = fake.object("form", false);
        jobject h = c.holder ? fake.holder(c.fieldSig) : nullptr;
        tb::jni::Frame f(&env, selfProxy, u"test", kId, 0, __LINE__);
        tb::jni::NoResult r;
        tb::jni::OwnedObjOut w(h, sig, &destroy_logged);
        if (f.begin(w)) {
            *w.addr() = form;
            f.status(0);
        }
        f.end(r, w);
        EXPECT_EQ(fake.thrown, c.raised);
        Log want{"in self"};
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        if (!c.raised && c.holder) want.push_back("release self");
        EXPECT_EQ(log(), want);
        if (c.holder && !c.raised) {
            EXPECT_EQ(of(of(h)->o)->object, form);
        }
    }
}

TEST_F(JniFrame, AnOwnedResultIsDestroyedWhenTheCallFailsAfterItsProxyWasMade) {
    for (bool later : {false, true}) {
        SCOPED_TRACE(later ? "a later holder fails" : "the call succeeds");
        fake.log.clear();
        VQSObject form = fake.object("form", false);
        jobject h = fake.holder(later ? "J" : "I");
        tb::jni::Frame f(&env, selfProxy, u"test", kId, 0, __LINE__);
        tb::jni::OwnedObjOut r(&destroy_logged);
        tb::jni::Out<int32_t, jint> w(h, "I");
        if (f.begin(w)) {
            r.put(form);
            *w.addr() = 7;
            f.status(0);
        }
        jobject got = f.end(r, w);
        if (later) {
            EXPECT_EQ(got, nullptr);
            EXPECT_EQ(log(), (Log{"in self", "proxy form", "logged", "error 32 0 200190 118", "give up form",
                                  "destroy form", "release self", "raise"}));
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(of(got)->object, form);
            EXPECT_EQ(log(), (Log{"in self", "proxy form", "release self"}));
        }
    }
}

// A list holder looks its field up before it builds the array (no array for a holder that
// cannot take it); a native whose definition gives "array_first" builds the array first
// (the choices of a signing engine's parameter). A null holder builds nothing either way,
// and the list the call handed over is freed on every path.
TEST_F(JniFrame, AListHolderFindsItsFieldBeforeItsArrayUnlessItsNativeSaysArrayFirst) {
    const Log build = {"find class java/lang/String", "new array 2"};
    struct Case {
        const char *what;
        bool arrayFirst;
        const char *holderSig; // null: a null holder
        Log want;
    } cases[] = {
        {"field first", false, "[Ljava/lang/String;",
         {"in self", "field [Ljava/lang/String;", build[0], build[1], "set object", "release self"}},
        {"array first", true, "[Ljava/lang/String;",
         {"in self", build[0], build[1], "field [Ljava/lang/String;", "set object", "release self"}},
        {"field first, a holder without the field", false, "I",
         {"in self", "field [Ljava/lang/String;", "logged", "error 32 0 200190 118", "release self", "raise"}},
        {"array first, a holder without the field", true, "I",
         {"in self", build[0], build[1], "field [Ljava/lang/String;", "logged", "error 32 0 200190 118",
          "release self", "raise"}},
        {"field first, a null holder", false, nullptr, {"in self", "release self"}},
        {"array first, a null holder", true, nullptr, {"in self", "release self"}},
    };
    fake.traceJni = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fake.log.clear();
        jobject holder = c.holderSig ? fake.holder(c.holderSig) : nullptr;
        tb::jni::Frame f(&env, selfProxy, u"test", kId, 0, __LINE__);
        tb::jni::NoResult r;
        tb::jni::StrListOut w(holder, "[Ljava/lang/String;");
        if (c.arrayFirst) w.array_first();
        if (f.begin(w)) {
            *w.count_addr() = 2;
            *w.addr() = static_cast<TBWChar **>(zt_cmalloc(2 * sizeof(TBWChar *)));
            (*w.addr())[0] = cp_strdupW(u"low");
            f.status(0);
        }
        f.end(r, w);
        EXPECT_EQ(log(), c.want);
        if (holder && std::string(c.holderSig) == "[Ljava/lang/String;") {
            ASSERT_NE(of(holder)->o, nullptr);
            EXPECT_EQ(of(of(holder)->o)->items.size(), 2u);
        }
    }
}

// "result_first" (a verification's start, a store's listings with their status): the result
// becomes its Java form and goes back before the status holder is written; a failure gives
// the arguments back before the object behind the proxy. The frame's own order for comparison.
TEST_F(JniFrame, ResultFirstGivesTheResultBackBeforeTheHolderIsWritten) {
    VQSObject filter = fake.object("filter", true);
    VQSObject result = fake.object("context", true);
    struct Case {
        const char *what;
        bool resultFirst;
        int32_t status;
        const char *holderSig;
        Log want;
    } cases[] = {
        {"result first", true, 0, "I",
         {"in self", "in filter", "call", "proxy context", "release context", "field I", "set int", "release self",
          "release filter"}},
        {"the frame's order", false, 0, "I",
         {"in self", "in filter", "call", "proxy context", "field I", "set int", "release context", "release self",
          "release filter"}},
        {"result first, the call fails", true, -1, "I",
         {"in self", "in filter", "call", "error 32 -1 200190 118", "release filter", "release self", "raise"}},
        {"result first, the holder cannot take the status", true, 0, "J",
         {"in self", "in filter", "call", "proxy context", "release context", "field I", "logged",
          "error 32 0 200190 118", "release filter", "release self", "raise"}},
    };
    fake.traceJni = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fake.log.clear();
        jobject holder = fake.holder(c.holderSig);
        tb::jni::Frame f(&env, selfProxy, u"test", kId, 0, __LINE__);
        tb::jni::ObjOut r;
        tb::jni::ObjIn w_filter(fake.proxy(filter));
        tb::jni::Out<uint32_t, jint> w_status(holder, "I", 0xFFFFFFFFu);
        if (f.begin(w_filter, w_status)) {
            fake.log.push_back("call");
            if (c.status == 0) {
                *r.addr() = result;
                *w_status.addr() = 7;
            }
            f.status(c.status);
        }
        jobject got = c.resultFirst ? f.end_result_first(r, w_filter, w_status) : f.end(r, w_filter, w_status);
        EXPECT_EQ(log(), c.want);
        const bool failed = c.want.back() == "raise";
        EXPECT_EQ(got == nullptr, failed);
        if (!failed) {
            EXPECT_EQ(of(holder)->i, 7);
        }
    }
}

// ---- the core's frame seam ----
// A stand-in of the seam's one call: it records the receiver's family it was told, binds
// and finds the proxy's object as the services' stand-ins do, and answers the cells below
// as the thread's error seed. The services' own seed and error flag stay put, so a frame
// that asked them instead of reading the cells would see no failure.
namespace {
tb::ErrorSeedCells g_cells;
int32_t seam_enter(JNIEnv *env, jobject proxy, int32_t proxyFamily, VQSObject *object, int32_t *family,
                   const tb::ErrorSeedCells **seed) {
    g->log.push_back("enter " + std::to_string(proxyFamily));
    if (const int32_t st = set_env(0, env, -1); st != 0) return st;
    *seed = &g_cells;
    return to_object(env, proxy, object, family);
}
// A proxy of an object whose name starts with "node" keeps the reference its caller would
// give back (a form node's shared-handle proxy); any other takes its own.
int32_t seam_to_proxy(JNIEnv *env, VQSObject o, jobject *out, int32_t *local, int32_t family, int32_t *kept) {
    const int32_t st = to_proxy(env, o, out, local, 0, family);
    *kept = name_of(o).rfind("node", 0) == 0 ? 1 : 0;
    if (*kept) g->log.back() += " kept";
    return st;
}
// A receiver whose name starts with "held" is held by its handle for the call, with no
// reference of the frame's own; any other is found as by seam_enter.
int32_t seam_enter_held(JNIEnv *env, jobject proxy, int32_t proxyFamily, VQSObject *object, int32_t *family,
                        const tb::ErrorSeedCells **seed, int64_t *held) {
    *held = 0;
    const int32_t st = seam_enter(env, proxy, proxyFamily, object, family, seed);
    if (st == 0 && name_of(*object).rfind("held", 0) == 0) {
        g->log.back() = "hold " + name_of(*object);
        *held = 77;
    }
    return st;
}
void seam_leave(int64_t held, VQSObject object, int32_t keep) {
    g->log.push_back("leave " + std::to_string(held) + " " + name_of(object) + (keep ? " with a reference" : ""));
}
// A seam without `enter_frame` (the frame then asks `enter_held`).
constexpr tb::JavaFrameSeam kStandSeam{sizeof(tb::JavaFrameSeam), &seam_enter, &seam_to_proxy, &seam_enter_held,
                                       &seam_leave,   nullptr,        nullptr,          nullptr,          nullptr};
// The count word of the stand-in's holds, as the handle table keeps one per slot: a hold adds
// one, its end takes one, and a take of the handle while it is held sets kJavaHoldOwed.
std::atomic<uint32_t> g_holds{0};
// As seam_enter_held, its answers in one record with the hold's count word.
// A receiver whose name starts with "held alone" is held alone: the word holds the stand-in's
// mark of that, and `g_taken_alone` is the flag a take sets meanwhile.
constexpr uint32_t kAloneMark = 1u << 30;
std::atomic<bool> g_taken_alone{false};
int32_t seam_enter_frame(JNIEnv *env, jobject proxy, int32_t proxyFamily, tb::JavaFrameEntry *e) {
    const int32_t st = seam_enter_held(env, proxy, proxyFamily, &e->object, &e->family, &e->seed, &e->held);
    e->holds = e->held ? &g_holds : nullptr;
    e->alone = nullptr;
    if (e->held && name_of(e->object).rfind("held alone", 0) == 0) {
        e->alone = &g_taken_alone;
        g_holds = kAloneMark;
    } else if (e->held) {
        g_holds.fetch_add(1);
    }
    return st;
}
// The core's leave ends a hold with the word (after a reference for the caller, with keep).
void seam_leave_word(int64_t held, VQSObject object, int32_t keep) {
    seam_leave(held, object, keep);
    if (g_holds.fetch_sub(1) - 1 == tb::kJavaHoldOwed) g_holds = 0;
}
void seam_settle(int64_t held) {
    g->log.push_back("settle " + std::to_string(held));
    uint32_t owed = tb::kJavaHoldOwed;
    if (!g_holds.compare_exchange_strong(owed, 0)) g->log.push_back("settled a word not owed");
}
void seam_leave_alone(int64_t held, VQSObject object, int32_t keep) {
    g->log.push_back("leave alone " + std::to_string(held) + " " + name_of(object) +
                     (keep ? " with a reference" : ""));
    g_holds = 0;
    if (g_taken_alone.exchange(false)) g->log.push_back("settle alone " + std::to_string(held));
}
void seam_settle_alone(int64_t held) {
    g->log.push_back("settle alone " + std::to_string(held));
    if (g_holds.load() != 0) g->log.push_back("settled a hold not ended");
    g_taken_alone = false;
}
constexpr tb::JavaFrameSeam kStandFrameSeam{sizeof(tb::JavaFrameSeam), &seam_enter,       &seam_to_proxy,
                                            &seam_enter_held,          &seam_leave_word, &seam_enter_frame,
                                            &seam_settle,              &seam_leave_alone, &seam_settle_alone};
} // namespace

class JniFrameSeam : public JniFrame {
protected:
    void SetUp() override {
        JniFrame::SetUp();
        g_cells.seed = 40;
        g_cells.flag = -1;
        g_cells.dropped = 0;
        g_cells.dropFlag = -1;
        tb::jni::set_frame_seam(&kStandSeam);
    }
    void TearDown() override {
        tb::jni::set_frame_seam(nullptr);
        JniFrame::TearDown();
    }
};

TEST_F(JniFrameSeam, AValueMethodFailsExactlyWhenItsCallRegisteredAnError) {
    // What the C call does to the thread's cells, and whether the native then fails with
    // its record (kind 32, message 118 at its id) and raises, as through the services.
    struct Case {
        const char *what;
        int32_t seedMoves, flag, droppedMoves, dropFlag;
        bool fails;
    };
    const Case cases[] = {
        {"an error registered", 1, 0, 0, -1, true},
        {"a record dropped on the thread's behalf", 0, -1, 1, 0, true},
        {"records registered and then cleared", 2, -1, 0, -1, false},
        {"an error present before the call, none since", 0, 0, 0, -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fake.log.clear();
        g_cells.flag = -1;
        g_cells.dropFlag = -1;
        if (c.seedMoves == 0 && c.flag == 0) g_cells.flag = 0; // present before the call
        tb::jni::Frame f(&env, selfProxy, u"test", kId, 0, __LINE__, tb::jni::Receiver::FamilyProxy);
        tb::jni::Out<int32_t, jint> r;
        if (f.begin()) {
            const int32_t seed = f.seed();
            EXPECT_EQ(seed, g_cells.value());
            g_cells.seed += c.seedMoves;
            g_cells.flag = c.flag;
            g_cells.dropped += c.droppedMoves;
            g_cells.dropFlag = c.dropFlag;
            r.put(7);
            f.value_done(seed);
        }
        EXPECT_EQ(f.end(r), c.fails ? 0 : 7);
        const Log failed{"enter 0", "in self", "error 32 0 200190 118", "release self", "raise"};
        const Log answered{"enter 0", "in self", "release self"};
        EXPECT_EQ(log(), c.fails ? failed : answered);
    }
}

TEST_F(JniFrameSeam, TheSeamIsToldTheReceiversFamilyOnlyForAGeneratedNativesProxy) {
    // A binding's failure is the native's record with its status as the cause, as before.
    struct Case {
        int32_t family;
        tb::jni::Receiver receiver;
        int32_t bindStatus;
        Log log;
    };
    const Case cases[] = {
        {0, tb::jni::Receiver::FamilyProxy, 0, {"enter 0", "in self", "release self"}},
        {-1, tb::jni::Receiver::FamilyProxy, 0, {"enter 1", "in self", "release self"}},
        {0, tb::jni::Receiver::Any, 0, {"enter -1", "in self", "release self"}},
        {0, tb::jni::Receiver::FamilyProxy, 3, {"enter 0", "error 32 3 200190 118", "raise"}},
    };
    for (const Case &c : cases) {
        fake.log.clear();
        fake.bindStatus = c.bindStatus;
        tb::jni::Frame f(&env, selfProxy, u"test", kId, c.family, __LINE__, c.receiver);
        tb::jni::NoResult r;
        if (f.begin()) f.status(0);
        f.end(r);
        EXPECT_EQ(log(), c.log);
    }
}

TEST_F(JniFrameSeam, AProxyThatKeptTheReferenceOfTheCallsObjectIsNotGivenItBack) {
    struct Case {
        const char *name;
        bool holder;
        Log log;
    };
    const Case cases[] = {
        {"node a", false, {"enter 0", "in self", "proxy node a kept", "release self"}},
        {"other", false, {"enter 0", "in self", "proxy other", "release other", "release self"}},
        {"node b", true, {"enter 0", "in self", "proxy node b kept", "release self"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.log.clear();
        VQSObject o = fake.object(c.name, true);
        jobject holder = c.holder ? fake.holder("Lcom/Tamberly/VQSObject;") : nullptr;
        tb::jni::Frame f(&env, selfProxy, u"test", kId, 0, __LINE__, tb::jni::Receiver::FamilyProxy);
        tb::jni::ObjOut r = c.holder ? tb::jni::ObjOut(holder, "Lcom/Tamberly/VQSObject;") : tb::jni::ObjOut();
        if (f.begin()) r.put(o);
        if (c.holder) {
            tb::jni::NoResult none;
            f.end(none, r);
            EXPECT_EQ(of(of(holder)->o)->object, o);
        } else {
            jobject j = f.end(r);
            ASSERT_NE(j, nullptr);
            EXPECT_EQ(of(j)->object, o);
        }
        EXPECT_EQ(log(), c.log);
    }
}

// A receiver held by its handle for the call is let go exactly once on every path, where a
// receiver with a reference of the frame's own would be given back, and a call that ends its
// object trades the hold for a reference first (the proxy's give-up gives the handle's
// reference back at once, and the call's must keep the object until it ends it).
TEST_F(JniFrameSeam, AHeldReceiverIsLetGoOnceOnEveryPath) {
    enum Use { Plain, Ends, GivesUp };
    struct Case {
        const char *what;
        int32_t status;
        Use use;
        Log log;
    };
    const Case cases[] = {
        {"a call that succeeds", 0, Plain, {"enter 0", "hold held self", "call", "leave 77 held self"}},
        {"a call that fails",
         -1,
         Plain,
         {"enter 0", "hold held self", "call", "error 32 -1 200190 118", "leave 77 held self", "raise"}},
        {"a call that ends its object",
         0,
         Ends,
         {"enter 0", "hold held self", "leave 77 held self with a reference", "give up held self", "call"}},
        // A hand-written native that gives its proxy up and then uses the call's reference
        // (a pool's close through the object's address) or gives it back.
        {"a call that gives its own proxy up",
         0,
         GivesUp,
         {"enter 0", "hold held self", "leave 77 held self with a reference", "give up held self", "call",
          "release held self"}},
    };
    const jobject heldProxy = fake.proxy(fake.object("held self", true));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fake.log.clear();
        tb::jni::Frame f(&env, heldProxy, u"test", kId, 0, __LINE__, tb::jni::Receiver::FamilyProxy);
        tb::jni::NoResult r;
        if (f.begin()) {
            if (c.use == Ends) f.ending();
            if (c.use == GivesUp) f.give_up(f.self());
            fake.log.push_back("call");
            f.status(c.status);
        }
        f.end(r);
        EXPECT_EQ(log(), c.log);
    }
    // The results' orders let it go once too.
    fake.log.clear();
    {
        tb::jni::Frame f(&env, heldProxy, u"test", kId, 0, __LINE__, tb::jni::Receiver::FamilyProxy);
        tb::jni::NoResult r;
        if (f.begin()) f.status(-1);
        f.end_arguments_first(r);
    }
    {
        tb::jni::Frame f(&env, heldProxy, u"test", kId, 0, __LINE__, tb::jni::Receiver::FamilyProxy);
        tb::jni::NoResult r;
        if (f.begin()) f.status(0);
        f.end_result_first(r);
    }
    EXPECT_EQ(log(), (Log{"enter 0", "hold held self", "error 32 -1 200190 118", "leave 77 held self", "raise",
                          "enter 0", "hold held self", "leave 77 held self"}));
}

// Through `enter_frame`, a held receiver's hold is ended from its count word by the frame
// itself, exactly once on every path; the core is called only to settle a handle taken
// while the call held it (its last hold gives the reference back), and a call that ends
// its object or gives its proxy up still trades the hold for a reference through `leave`.
TEST_F(JniFrameSeam, AHoldEndedFromItsCountWordIsEndedOnceAndSettledOnlyWhenOwed) {
    tb::jni::set_frame_seam(&kStandFrameSeam);
    enum Use { Plain, TakenMeanwhile, Ends };
    struct Case {
        const char *what;
        int32_t status;
        Use use;
        Log log;
    };
    // The same with a hold made alone: it ends with a plain store, then `settle_alone` only
    // when a take set its flag meanwhile; a call that ends its object trades it through
    // `leave_alone`.
    const Case cases[] = {
        {"a call that succeeds", 0, Plain, {"enter 0", "hold held self", "call"}},
        {"a call that fails", -1, Plain, {"enter 0", "hold held self", "call", "error 32 -1 200190 118", "raise"}},
        {"a handle taken while the call held it", 0, TakenMeanwhile, {"enter 0", "hold held self", "call", "settle 77"}},
        {"a call that ends its object",
         0,
         Ends,
         {"enter 0", "hold held self", "leave 77 held self with a reference", "give up held self", "call"}},
        {"alone: a call that succeeds", 0, Plain, {"enter 0", "hold held alone self", "call"}},
        {"alone: a call that fails",
         -1,
         Plain,
         {"enter 0", "hold held alone self", "call", "error 32 -1 200190 118", "raise"}},
        {"alone: a handle taken while the call held it",
         0,
         TakenMeanwhile,
         {"enter 0", "hold held alone self", "call", "settle alone 77"}},
        {"alone: a call that ends its object",
         0,
         Ends,
         {"enter 0", "hold held alone self", "leave alone 77 held alone self with a reference",
          "give up held alone self", "call"}},
    };
    const jobject heldProxy = fake.proxy(fake.object("held self", true));
    const jobject aloneProxy = fake.proxy(fake.object("held alone self", true));
    const jobject otherProxy = fake.proxy(fake.object("other self", true));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const bool alone = std::string(c.what).rfind("alone", 0) == 0;
        fake.log.clear();
        g_holds = 0;
        g_taken_alone = false;
        {
            tb::jni::Frame f(&env, alone ? aloneProxy : heldProxy, u"test", kId, 0, __LINE__,
                             tb::jni::Receiver::FamilyProxy);
            tb::jni::NoResult r;
            if (f.begin()) {
                EXPECT_EQ(g_holds.load(), alone ? kAloneMark : 1u);
                if (c.use == TakenMeanwhile) {
                    if (alone) g_taken_alone = true;
                    else g_holds |= tb::kJavaHoldOwed;
                }
                if (c.use == Ends) f.ending();
                fake.log.push_back("call");
                f.status(c.status);
            }
            f.end(r);
        }
        EXPECT_EQ(log(), c.log);
        EXPECT_EQ(g_holds.load(), 0u);
        EXPECT_FALSE(g_taken_alone.load());
    }
    // A receiver that is not held gets its reference given back, and no hold is ended.
    fake.log.clear();
    {
        tb::jni::Frame f(&env, otherProxy, u"test", kId, 0, __LINE__, tb::jni::Receiver::FamilyProxy);
        tb::jni::NoResult r;
        if (f.begin()) f.status(0);
        f.end(r);
    }
    EXPECT_EQ(log(), (Log{"enter 0", "in other self", "release other self"}));
    EXPECT_EQ(g_holds.load(), 0u);
}

// ---- what an object a call makes is charged ----

namespace {

// Memory the allocator hands out and the compiler cannot drop.
void *take(size_t bytes) {
    void *p = std::malloc(bytes);
    std::memset(p, 1, bytes);
    asm volatile("" : : "g"(p) : "memory");
    return p;
}

} // namespace

TEST(NativeMemoryCharges, AMeasureIsKeptOnlyWhenItsCallRanAloneAndTheEstimateIsTheLargestKept) {
    using tb::jni::ChargeWindow;
    if (tb::jni::heap_in_use() < 0) FAIL() << "the C allocator gives no count of bytes in use here";
    tb::jni::Charges forms;
    tb::jni::Charges pools;
    std::vector<void *> held;

    // The first call is measured, alone: what it allocated is its charge and the estimate.
    {
        ChargeWindow w;
        w.open(forms);
        held.push_back(take(1 << 20));
        const int64_t charged = tb::jni::charge_of(forms, w);
        EXPECT_GE(charged, 1 << 20);
        EXPECT_LT(charged, (1 << 20) + (64 << 10));
    }
    const int64_t first = forms.estimate.load();
    EXPECT_GE(first, 1 << 20);

    // A call due to be measured while another charged call (of another kind) starts during
    // it: the other's 4 MiB would fall into its measure, so it is charged the estimate, and
    // the next call measures instead.
    forms.due.store(true);
    {
        ChargeWindow w;
        w.open(forms);
        ChargeWindow other;
        other.open(pools);
        held.push_back(take(4 << 20));
        EXPECT_EQ(tb::jni::charge_of(forms, w), first);
        EXPECT_TRUE(forms.due.load());
    }
    // A call due while another one runs is not measured at all.
    {
        ChargeWindow other;
        other.open(pools);
        ChargeWindow w;
        w.open(forms);
        held.push_back(take(3 << 20));
        EXPECT_EQ(tb::jni::charge_of(forms, w), first);
        EXPECT_TRUE(forms.due.load());
    }
    // The next call alone is measured: the estimate becomes the larger measure.
    {
        ChargeWindow w;
        w.open(forms);
        held.push_back(take(2 << 20));
        EXPECT_GE(tb::jni::charge_of(forms, w), 2 << 20);
        EXPECT_FALSE(forms.due.load());
    }
    const int64_t larger = forms.estimate.load();
    EXPECT_GE(larger, 2 << 20);
    EXPECT_LT(larger, (2 << 20) + (64 << 10));

    // A smaller measure kept (as one that another thread's frees lowered: a destroy during the
    // call) leaves the estimate the largest of the last measures kept, until that many later
    // measures have pushed the largest out. (Each call here is measured and kept: the reads of
    // the count before it are taken as cheap, so that a call due measures.)
    held.reserve(held.size() + 2 + tb::jni::kRecent);
    const auto measured = [&](size_t bytes) {
        forms.due.store(true);
        forms.measureCost.store(0);
        const uint32_t keptBefore = forms.kept.load();
        ChargeWindow w;
        w.open(forms);
        held.push_back(take(bytes));
        const int64_t charged = tb::jni::charge_of(forms, w);
        EXPECT_EQ(forms.kept.load(), keptBefore + 1) << "the call was measured and its measure kept";
        return charged;
    };
    EXPECT_EQ(measured(1 << 20), larger);
    EXPECT_EQ(forms.estimate.load(), larger);
    for (int n = 0; n < tb::jni::kRecent; ++n) {
        SCOPED_TRACE(n);
        // Kept so far: the first, the larger, the 1 MiB one, then these.
        const int64_t charged = measured(64 << 10);
        if (n + 2 < tb::jni::kRecent) {
            EXPECT_EQ(charged, larger);
        } else {
            EXPECT_LT(charged, larger) << "the largest measure is pushed out by eight later ones";
        }
    }
    // No window is left open: a call now runs alone again.
    EXPECT_EQ(tb::jni::charged_calls().running.load(), 0u);
    for (void *p : held) std::free(p);
}

// A count that is slow to read (a heap of many free chunks, as one that a loop of dropped
// forms leaves) is not read call after call by the retries of measures not kept (another
// charged call started during them, as with several threads reading): every measure, kept
// or not, notes what its reads took, and after one that took long a call due again is
// charged the estimate until many times that time has passed; every kSampleEvery-th call is
// still measured. (The reads' time is set here: the sanitizers' count is never slow.)
TEST(NativeMemoryCharges, AMeasureNotKeptOfACountSlowToReadIsRetriedOnlyLater) {
    using tb::jni::ChargeWindow;
    using tb::jni::kSampleEvery;
    if (tb::jni::heap_in_use() < 0) FAIL() << "the C allocator gives no count of bytes in use here";
    tb::jni::Charges forms;
    tb::jni::Charges pools;
    auto call = [&forms] {
        ChargeWindow w;
        w.open(forms);
        tb::jni::charge_of(forms, w);
    };
    // The first call is measured, but another charged call starts during it: not kept, and
    // a next call is due; what its reads took is noted all the same.
    {
        ChargeWindow w;
        w.open(forms);
        ChargeWindow other;
        other.open(pools);
        tb::jni::charge_of(forms, w);
    }
    ASSERT_EQ(forms.kept.load(), 0u);
    ASSERT_TRUE(forms.due.load());
    ASSERT_GT(forms.measureCost.load(), 0);
    // Its reads took 10 ms: for a second after it, the calls due are not measured (the first
    // would be, at once), and the kSampleEvery-th is.
    forms.measureCost.store(10'000'000);
    forms.measuredEnd.store(tb::jni::steady_ns());
    uint32_t firstAt = 0;
    for (uint32_t n = 1; n <= kSampleEvery && firstAt == 0; ++n) {
        call();
        if (forms.kept.load() > 0) firstAt = n;
    }
    EXPECT_EQ(firstAt, kSampleEvery);
    // Reads of 1 ms that ended 300 ms ago: the next call due is measured.
    forms.measureCost.store(1'000'000);
    forms.measuredEnd.store(tb::jni::steady_ns() - 300'000'000);
    forms.due.store(true);
    const uint32_t before = forms.kept.load();
    call();
    EXPECT_EQ(forms.kept.load(), before + 1);
    // Reads of 1 ms that just ended: the calls due wait, up to the next kSampleEvery-th.
    forms.measureCost.store(1'000'000);
    forms.measuredEnd.store(tb::jni::steady_ns());
    forms.due.store(true);
    while (forms.calls.load() % kSampleEvery != 0) call();
    EXPECT_EQ(forms.kept.load(), before + 1);
    EXPECT_TRUE(forms.due.load());
}
