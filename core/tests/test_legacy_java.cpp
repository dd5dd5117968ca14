// The Java glue functions and natives through a started core: the natives pass everything
// through to the procedure of their id (each export binding on its own), the glue
// functions convert strings where the procedure takes the other kind, and before anything
// fills their ids every export gives its failure value. No Java virtual machine is needed:
// the test implementations never touch the environment.
#include <gtest/gtest.h>

#include <string>

#include "legacy_link_fixture.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_java.h"
#include "tamberly/legacy_objects.h"

namespace {

int g_calls = 0;
std::string g_seen;
int g_token = 0;

jobject instance_old(JNIEnv *, jclass) { return ++g_calls, reinterpret_cast<jobject>(&g_token); }
jobject instance_new(JNIEnv *, jclass) { return g_calls += 10, reinterpret_cast<jobject>(&g_calls); }
void clear_proxy(JNIEnv *, jclass, jobject proxy) {
    ++g_calls;
    g_seen = proxy == reinterpret_cast<jobject>(&g_token) ? "token" : "other";
}
jlong get_long_long(JNIEnv *, jobject) { return ++g_calls, -0x123456789abLL; }
jdouble get_double(JNIEnv *, jobject) { return ++g_calls, 2.25; }
jboolean is_listener(JNIEnv *, jobject, jint id) { return ++g_calls, id == 7 ? JNI_TRUE : JNI_FALSE; }

// Glue implementations: 552 and 553 take wide strings, 559 narrow.
TBWChar *jstring_to_wide(JNIEnv *, jstring) {
    ++g_calls;
    TBWChar *r = cp_mallocW(4);
    r[0] = u'd', r[1] = u'\u00e9', r[2] = u'j', r[3] = 0;
    return r;
}
jstring wide_to_jstring(JNIEnv *, const TBWChar *text) {
    ++g_calls;
    g_seen = text ? (text[0] == u'\u00e0' ? "converted" : "other") : "null";
    return reinterpret_cast<jstring>(&g_token);
}
int16_t check_security(JNIEnv *, const char *text) {
    ++g_calls;
    g_seen = text ? text : "<null>";
    return 0;
}

class Java : public tbtest::LegacyTableLink {
  protected:
    void SetUp() override {
        LegacyTableLink::SetUp();
        g_calls = 0;
        g_seen.clear();
    }
    void TearDown() override {
        ZEClearError(0);
        LegacyTableLink::TearDown();
    }
};

TEST_F(Java, FamiliesReachTheirOwnOrTheSharedProcedure) {
    put(481, instance_old, -1);
    put(686, instance_new, -1);
    put(482, clear_proxy, -1);
    EXPECT_EQ(Java_com_vexo_vod_getInstance(nullptr, nullptr), reinterpret_cast<jobject>(&g_token));
    EXPECT_EQ(Java_com_Tamberly_VOD_getInstance(nullptr, nullptr), reinterpret_cast<jobject>(&g_calls));
    EXPECT_EQ(g_calls, 11);
    Java_com_vexo_vod_ClearProxy(nullptr, nullptr, reinterpret_cast<jobject>(&g_token));
    EXPECT_EQ(g_seen, "token");
    Java_com_Tamberly_VOD_ClearProxy(nullptr, nullptr, nullptr);
    EXPECT_EQ(g_seen, "other");
    EXPECT_EQ(g_calls, 13);
}

TEST_F(Java, NativesPassResultsOfEveryWidthThrough) {
    put(675, get_long_long, -1);
    put(522, get_double, -1);
    put(493, is_listener, -1);
    EXPECT_EQ(Java_com_vexo_marshal_MarshalParameterProxy_GetLongLongValue(nullptr, nullptr), -0x123456789abLL);
    EXPECT_EQ(Java_com_Tamberly_marshal_MarshalParameterProxy_GetLongLongValue(nullptr, nullptr), -0x123456789abLL);
    EXPECT_EQ(Java_com_Tamberly_marshal_MarshalParameterProxy_GetDoubleValue(nullptr, nullptr), 2.25);
    EXPECT_EQ(Java_com_vexo_marshal_MarshallerProxy_GIIsListener(nullptr, nullptr, 7), JNI_TRUE);
    EXPECT_EQ(Java_com_Tamberly_marshal_MarshallerProxy_GIIsListener(nullptr, nullptr, 8), JNI_FALSE);
}

// Before the language bridge fills the ids, every native gives the zero value of its
// Java result type (all 64 bits of a long) and every glue function its failure value.
TEST_F(Java, EmptyIdsGiveZeroValues) {
    EXPECT_EQ(Java_com_vexo_vod_getInstance(nullptr, nullptr), nullptr);
    // The toolkit's version needs no environment: it is the API library's own.
    EXPECT_EQ(static_cast<uint32_t>(Java_com_Tamberly_VOD_getVODVersion(nullptr, nullptr)), VQSGetVODVersion());
    EXPECT_NE(VQSGetVODVersion(), 0u);
    EXPECT_EQ(Java_com_vexo_marshal_MarshalParameterProxy_GetLongLongValue(nullptr, nullptr), 0);
    EXPECT_EQ(Java_com_vexo_marshal_MarshalParameterProxy_GetOctetValue(nullptr, nullptr), 0);
    EXPECT_EQ(Java_com_Tamberly_marshal_MarshalParameterProxy_GetFloatValue(nullptr, nullptr), 0.0f);
    EXPECT_EQ(Java_com_Tamberly_marshal_MarshalParameterProxy_GetBooleanValue(nullptr, nullptr), JNI_FALSE);
    EXPECT_EQ(Java_com_Tamberly_marshal_MarshalRequestProxy_GetArgList(nullptr, nullptr), nullptr);
    Java_com_Tamberly_marshal_MarshalRequestProxy_RunOperation(nullptr, nullptr, 0);
    EXPECT_EQ(VQSJjstring2charP(nullptr, nullptr), nullptr);
    EXPECT_EQ(VQSJCheckSecurityw(nullptr, u"x"), -1);
    EXPECT_EQ(VQSJConvertToJavaExW(nullptr, nullptr, nullptr, nullptr, 0, 0), -1);
    VQSJThrowExceptionW(nullptr);
    VQSJLogException(nullptr, nullptr);
}

TEST_F(Java, GlueConvertsStringsForTheOtherKind) {
    put(552, jstring_to_wide, 0);
    put(553, wide_to_jstring, 0);
    put(559, check_security, -1);
    // The wide string that the implementation made is freed (the sanitizer run checks).
    char *narrow = VQSJjstring2charP(nullptr, nullptr);
    EXPECT_EQ(std::string(narrow ? narrow : "<null>"), "d\xc3\xa9j");
    cp_freeA(narrow);
    TBWChar *wide = VQSJjstring2charPW(nullptr, nullptr);
    EXPECT_EQ(std::u16string(wide ? wide : u"<null>"), u"d\u00e9j");
    cp_freeW(wide);

    EXPECT_EQ(VQSJcharP2jstring(nullptr, "\xc3\xa0 la"), reinterpret_cast<jstring>(&g_token));
    EXPECT_EQ(g_seen, "converted");
    EXPECT_EQ(VQSJcharP2jstring(nullptr, nullptr), reinterpret_cast<jstring>(&g_token));
    EXPECT_EQ(g_seen, "null");
    // A text that does not convert calls nothing.
    g_calls = 0;
    tb::legacy::set_conversion_fault(0);
    EXPECT_EQ(VQSJcharP2jstring(nullptr, "text"), nullptr);
    EXPECT_EQ(g_calls, 0);
    // A result that does not convert is freed all the same, and null returned.
    tb::legacy::set_conversion_fault(0);
    EXPECT_EQ(VQSJjstring2charP(nullptr, nullptr), nullptr);
    EXPECT_EQ(g_calls, 1);

    EXPECT_EQ(VQSJCheckSecurityw(nullptr, u"com.x.Request.r\u00fcn"), 0);
    EXPECT_EQ(g_seen, "com.x.Request.r\xc3\xbcn");
    g_calls = 0;
    tb::legacy::set_conversion_fault(0);
    EXPECT_EQ(VQSJCheckSecurityw(nullptr, u"com.x.Request.run"), -1);
    EXPECT_EQ(g_calls, 0);
    EXPECT_EQ(VQSJCheckSecurity(nullptr, "plain"), 0);
    EXPECT_EQ(g_seen, "plain");
}

} // namespace
