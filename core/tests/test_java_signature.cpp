// JNI signatures of marshalled parameters, checked against javap -s on a class whose
// methods take the same Java types (javac compiles it with stand-in holder classes), the
// package name mapping, and the signature buffer that grows to fit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "java/jni_signature.h"

using namespace tb::core::java;

namespace {

namespace fs = std::filesystem;

bool run(const std::string &command, std::string *out) {
    FILE *p = ::popen(command.c_str(), "r");
    if (!p) return false;
    char buf[4096];
    size_t n;
    out->clear();
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
    return ::pclose(p) == 0;
}

struct Row {
    MarshalParamType type;
    int32_t flags;
    int32_t options;
    const char *java; // the Java type declaring the same parameter
};

const char *kIface = "com.Tamberly.xfdl.FormNodeP";

std::vector<Row> rows() {
    auto t = [](int32_t code, int32_t element = 0, const char *iface = "") {
        return MarshalParamType{code, element, iface};
    };
    return {
        {t(kMarshalULong), 1, 0, "int"},
        {t(kMarshalLong), 1, 0, "int"},
        {t(kMarshalUShort), 1, 0, "short"},
        {t(kMarshalShort), 1, 0, "short"},
        {t(kMarshalString), 1, 0, "String"},
        {t(kMarshalInterface, 0, kIface), 1, 1, "com.Tamberly.xfdl.FormNodeP"},
        {t(kMarshalInterface, 0, "com.vexo.xfdl.formNodeP"), 1, 1, "com.Tamberly.xfdl.FormNodeP"},
        {t(kMarshalInterface, 0, "com.vexo.xfdl.formNodeP"), 1, 0, "com.vexo.xfdl.formNodeP"},
        {t(kMarshalAny), 1, 0, "com.vexo.VQSUserData"},
        {t(kMarshalAny), 1, 2, "com.Tamberly.VQSUserData"},
        {t(kMarshalBoolean), 1, 0, "boolean"},
        {t(kMarshalChar), 1, 0, "char"},
        {t(kMarshalFloat), 1, 0, "float"},
        {t(kMarshalDouble), 1, 0, "double"},
        {t(kMarshalOctets), 1, 0, "byte[]"},
        {t(kMarshalLongLong), 1, 0, "long"},
        {t(kMarshalULongLong), 1, 0, "long"},
        {t(kMarshalOctet), 1, 0, "byte"},
        {t(kMarshalSequence, kMarshalLong), 1, 0, "int[]"},
        {t(kMarshalSequence, kMarshalString), 1, 0, "String[]"},
        {t(kMarshalSequence, kMarshalInterface, kIface), 1, 1, "com.Tamberly.xfdl.FormNodeP[]"},
        {t(kMarshalSequence, kMarshalOctets), 1, 0, "byte[][]"},
        {t(kMarshalSequence, kMarshalBoolean), 1, 0, "boolean[]"},
        {t(kMarshalSequence, kMarshalChar), 1, 0, "char[]"},
        {t(kMarshalSequence, kMarshalDouble), 1, 0, "double[]"},
        {t(kMarshalSequence, kMarshalULongLong), 1, 0, "long[]"},
        {t(kMarshalLong), 0, 0, "com.vexo.IntHolder"},
        {t(kMarshalLong), 0, 2, "com.Tamberly.IntHolder"},
        {t(kMarshalShort), 0, 0, "com.vexo.ShortHolder"},
        {t(kMarshalString), 0, 0, "com.vexo.StringHolder"},
        {t(kMarshalSequence, kMarshalString), 0, 0, "com.vexo.StringListHolder"},
        {t(kMarshalSequence, kMarshalString), 0, 2, "com.Tamberly.StringListHolder"},
        {t(kMarshalAny), 0, 2, "com.Tamberly.VQSUserDataHolder"},
        {t(kMarshalBoolean), 0, 0, "com.vexo.BooleanHolder"},
        {t(kMarshalChar), 0, 2, "com.Tamberly.CharHolder"},
        {t(kMarshalFloat), 0, 0, "com.vexo.FloatHolder"},
        {t(kMarshalDouble), 0, 0, "com.vexo.DoubleHolder"},
        {t(kMarshalOctets), 0, 0, "com.vexo.OctetListHolder"},
        {t(kMarshalLongLong), 0, 0, "com.vexo.LongHolder"},
        {t(kMarshalOctet), 0, 2, "com.Tamberly.ByteHolder"},
        {t(kMarshalInterface, 0, kIface), 0, 1, "com.Tamberly.xfdl.FormNodePHolder"},
        {t(kMarshalSequence, kMarshalInterface, kIface), 0, 1, "com.Tamberly.xfdl.FormNodePListHolder"},
        {t(kMarshalSequence, kMarshalLong), 0, 0, "com.vexo.IntListHolder"},
    };
}

// The stand-in class of a qualified Java type name (arrays and primitives need none).
void write_stub(const fs::path &src, const std::string &java, std::set<std::string> *done) {
    std::string name = java.substr(0, java.find('['));
    if (name.find('.') == std::string::npos || !done->insert(name).second) return;
    size_t dot = name.rfind('.');
    std::string package = name.substr(0, dot), simple = name.substr(dot + 1);
    fs::path dir = src;
    std::string rest = package;
    for (size_t p; (p = rest.find('.')) != std::string::npos; rest = rest.substr(p + 1)) dir /= rest.substr(0, p);
    dir /= rest;
    fs::create_directories(dir);
    std::ofstream(dir / (simple + ".java")) << "package " << package << ";\npublic class " << simple << " {}\n";
}

TEST(JniSignature, AgreesWithJavap) {
    char tmpl[] = "/tmp/tb_jnisig_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    fs::path base = tmpl, src = base / "src", out = base / "classes";
    fs::create_directories(src);
    std::vector<Row> table = rows();
    std::set<std::string> stubs;
    std::ostringstream sig;
    sig << "public class Sig {\n";
    for (size_t i = 0; i < table.size(); ++i) {
        write_stub(src, table[i].java, &stubs);
        sig << "    public void m" << i << "(" << table[i].java << " p) {}\n";
    }
    sig << "}\n";
    std::ofstream(src / "Sig.java") << sig.str();
    std::string text;
    ASSERT_TRUE(run("cd '" + src.string() + "' && javac -d '" + out.string() + "' $(find . -name '*.java') 2>&1", &text))
        << "javac: " << text;
    ASSERT_TRUE(run("javap -s -cp '" + out.string() + "' Sig 2>&1", &text)) << "javap: " << text;
    // "public void m<i>(...);" then "descriptor: (<type>)V".
    std::vector<std::string> descriptors(table.size());
    std::istringstream lines(text);
    std::string line;
    long current = -1;
    while (std::getline(lines, line)) {
        size_t m = line.find("void m");
        if (m != std::string::npos) current = std::stol(line.substr(m + 6));
        size_t d = line.find("descriptor: (");
        if (d != std::string::npos && current >= 0 && static_cast<size_t>(current) < table.size()) {
            std::string desc = line.substr(d + 13);
            descriptors[static_cast<size_t>(current)] = desc.substr(0, desc.rfind(")V"));
            current = -1;
        }
    }
    for (size_t i = 0; i < table.size(); ++i) {
        std::string got;
        ASSERT_EQ(append_param_signature(table[i].type, table[i].flags, table[i].options, &got), 0) << table[i].java;
        EXPECT_EQ(got, descriptors[i]) << "row " << i << ": " << table[i].java;
    }
    fs::remove_all(base);
}

TEST(JniSignature, TypesWithoutASignatureAreRefused) {
    struct Case {
        MarshalParamType type;
        int32_t flags;
    } cases[] = {
        {{kMarshalSequence, kMarshalSequence, ""}, 1},
        {{kMarshalSequence, kMarshalSequence, ""}, 0},
        {{0, 0, ""}, 1},
        {{17, 0, ""}, 0},
        {{kMarshalSequence, 99, ""}, 1},
        {{kMarshalInterface, 0, ""}, 1},
    };
    for (const Case &c : cases) {
        std::string out = "kept";
        EXPECT_EQ(append_param_signature(c.type, c.flags, 0, &out), 144) << c.type.code << "/" << c.type.element;
        EXPECT_EQ(out, "kept");
    }
}

TEST(JniSignature, PackageNamesMapBothWays) {
    struct Case {
        const char *older, *newer;
    } cases[] = {
        {"com.vexo.vod", "com.Tamberly.VOD"},
        {"com.vexo.xfdl.formNodeP", "com.Tamberly.xfdl.FormNodeP"},
        {"com.vexo.marshal.MarshalRequest", "com.Tamberly.marshal.MarshalRequest"},
        {"com.vexo.", "com.Tamberly."},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vexo_to_tamberly(c.older), c.newer);
        EXPECT_EQ(tamberly_to_vexo(c.newer), c.older);
    }
    for (const char *other : {"java.lang.String", "com.vexox.a", "com.tamberly.VOD", ""}) {
        EXPECT_EQ(vexo_to_tamberly(other), other);
        EXPECT_EQ(tamberly_to_vexo(other), other);
    }
}

TEST(JniSignature, TheFormNodesOlderSpellingUnderTheCurrentPackageNamesTheCurrentClass) {
    // A proxy's request may name the form node by the older class name under the current
    // package: the current class it is, in both directions.
    EXPECT_EQ(vexo_to_tamberly("com.Tamberly.xfdl.formNodeP"), "com.Tamberly.xfdl.FormNodeP");
    EXPECT_EQ(tamberly_to_vexo("com.Tamberly.xfdl.formNodeP"), "com.vexo.xfdl.formNodeP");
    EXPECT_EQ(vexo_to_tamberly("com.Tamberly.xfdl.formNodePHolder"), "com.Tamberly.xfdl.formNodePHolder");
}

TEST(JniSignature, BufferGrowsToFitAnyAppend) {
    SignatureBuffer b;
    signature_buffer_init(&b);
    std::string want;
    // Pieces longer than one 128-byte step, and many short ones.
    for (size_t n : {3u, 300u, 1u, 129u, 1000u, 127u, 128u}) {
        std::string piece(n, static_cast<char>('a' + n % 26));
        ASSERT_EQ(signature_buffer_append(&b, piece.c_str()), 0);
        want += piece;
        ASSERT_EQ(b.length, static_cast<int32_t>(want.size()));
        ASSERT_GT(b.capacity, b.length);
        EXPECT_EQ(std::string(b.text), want);
    }
    signature_buffer_free(&b);
    EXPECT_EQ(b.text, nullptr);
    EXPECT_EQ(b.length, 0);
}

} // namespace
