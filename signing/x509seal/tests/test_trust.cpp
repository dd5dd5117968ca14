// Chain building, certificate verification into the status word, revocation-list
// collection, validity times and the text forms of certificate data, over the throw-away
// PKI of make_pki.py. openssl's own verify is the second opinion on every verdict.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <thread>

#include "pki_fixture.h"
#include "started_system.h"
#include "trust/trust.h"

using namespace tb::winseal::trust;
namespace x509 = tb::x509;

namespace {

// Error records need the system: started once for the program.
::testing::Environment *const system_env = ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);

// Each test gets its own copy of the certificate stores and a list opened from it. Tests that add
// or remove certificate files open a second list afterwards instead of using list_, which was
// filled before the change. The members are destroyed in reverse order, so the list goes before
// the store copy.
class Trust : public ::testing::Test {
  protected:
    void SetUp() override {
        // The copy has to exist before the list is opened, because opening reads the stores that
        // are in place at that moment. The empty first argument means that no caller's stores are
        // added.
        stores_ = std::make_unique<pkitest::StoreCopy>();
        ASSERT_EQ(open_system_store_list({}, list_), 0);
    }
    std::unique_ptr<pkitest::StoreCopy> stores_;
    StoreList list_;
};

// Gives the status word of one certificate at the default options. The call's return value and the
// verdict are separate: a refused certificate still returns 0 and is described by the bits. The
// word starts with all bits set, so a call that never wrote it could not be taken for the verdict
// 0. EXPECT is used because ASSERT needs a function returning void.
uint32_t verify(const x509::Cert &c, const StoreList &list) {
    uint32_t status = 0xFFFFFFFF;
    EXPECT_EQ(verify_certificate(c, list, VerifyOptions{}, status), 0);
    return status;
}

// openssl verify with the same roots and candidates; true when it accepts.
bool openssl_accepts(const std::string &name, const std::string &extra) {
    // The two PEM bundles are rebuilt on each call from the ROOT and CA folders. Certificates
    // given by -CAfile may end a chain, while those given by -untrusted may only fill the gap
    // between the certificate and a root.
    std::string d = pkitest::dir();
    std::string roots = d + "/ossl-roots.pem", untrusted = d + "/ossl-untrusted.pem";
    pkitest::run("cat " + pkitest::quote(d) + "/appdata/tamberly/certificates/ROOT/*.pem > " + pkitest::quote(roots));
    pkitest::run("cat " + pkitest::quote(d) + "/appdata/tamberly/certificates/CA/*.pem > " + pkitest::quote(untrusted));
    // End entities are checked as signers (digitalSignature or nonRepudiation).
    const char *purpose = X509_check_ca(pkitest::cert(name).get()) ? "" : "-purpose smimesign ";
    // extra goes into the command unquoted, so that it can hold several arguments, as
    // "-verify_depth 6" does. A path inside it must therefore already be quoted by the caller. The
    // output is thrown away and only the exit status counts.
    int st = pkitest::run(std::string("openssl verify ") + purpose + "-CAfile " + pkitest::quote(roots) + " -untrusted " +
                          pkitest::quote(untrusted) + " " + extra + " " + pkitest::quote(d + "/" + name + ".pem") +
                          " >/dev/null 2>&1");
    return st == 0;
}

} // namespace

// One row per certificate of the PKI: the status word, and what openssl verify says with
// the extra arguments that ask it for the same check.
TEST_F(Trust, VerificationTable) {
    struct Row {
        const char *name;
        // The whole word is compared, not single bits, so an unexpected additional finding fails
        // the row as much as a missing one.
        uint32_t bits;
        // Extra arguments for openssl. The word "CRL" is a marker that the loop replaces by the
        // contents of crl, because that text is only put together at run time.
        const char *openssl;
    };
    // Given to openssl for the leaf_revoked row alone. With -crl_check openssl also refuses a
    // certificate for whose issuer it has no list, so handing it to each row would make valid ones
    // fail, such as inter, which the root issued.
    const std::string crl = "-crl_check -CRLfile " + pkitest::quote(pkitest::file("inter_5.crl.pem"));
    // A bit names either the certificate or its issuer: leaf_expired is itself out of date, while
    // leaf_of_expired is within its own period and has an issuer that is not. The one bit
    // DS_CERTEXPIRED serves both ends of the period, as leaf_future shows. deep_leaf passes
    // openssl a smaller depth limit, so that it too gives up on the long chain.
    const Row rows[] = {
        {"root", 0, ""},
        {"inter", 0, ""},
        {"leaf", 0, ""},
        {"signer", 0, ""},
        {"leaf_v1", 0, ""},
        {"leaf_sha1", 0, ""},
        {"ext_demo", 0, ""},
        {"leaf_expired", DS_CERTEXPIRED, ""},
        {"leaf_future", DS_CERTEXPIRED, ""},
        {"inter_expired", DS_CERTEXPIRED, ""},
        {"leaf_of_expired", DS_ISSUERCERTEXPIRED, ""},
        {"leaf_revoked", DS_CERTREVOKED, "CRL"},
        {"child_of_leaf", DS_NOTCA, ""},
        {"child_of_nocertsign", DS_NOKEYCERTSIGN, ""},
        {"leaf_of_twin", DS_CERTNOTTRUSTED, ""},
        {"root_twin", DS_CERTNOTTRUSTED, ""},
        {"own_self", DS_CERTNOTTRUSTED, ""},
        {"own_forged", DS_CERTNOTTRUSTED, ""},
        {"leaf_kenc", DS_LEAFKEYUSAGE, ""},
        {"leaf_crit", DS_UNKNOWNCRITICAL, ""},
        {"leaf_pl", DS_PATHLENGTH, ""},
        {"deep_leaf", DS_ISSUERCERTNOTFOUND | DS_CERTNOTTRUSTED, "-verify_depth 6"},
        {"cross_leaf", DS_ISSUERCERTNOTFOUND | DS_CERTNOTTRUSTED, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        x509::Cert c = pkitest::cert(r.name);
        ASSERT_TRUE(c);
        EXPECT_EQ(verify(c, list_), r.bits) << std::hex << verify(c, list_);
        std::string extra = std::string(r.openssl) == "CRL" ? crl : r.openssl;
        // openssl gives only yes or no, so it is compared with "no bits set". A certificate for
        // which this library reports a finding must be refused by openssl, and one without
        // findings must be accepted.
        EXPECT_EQ(openssl_accepts(r.name, extra), r.bits == 0);
    }
}

TEST_F(Trust, NoStoresMeansNoIssuerAndNoTrust) {
    StoreList empty;
    // With nothing to search, the chain stops at the leaf. It has no issuer and does not end in a
    // trusted root, and each of the two facts sets its own bit.
    EXPECT_EQ(verify(pkitest::cert("leaf"), empty), DS_ISSUERCERTNOTFOUND | DS_CERTNOTTRUSTED);
    // A self-signed certificate outside the ROOT stores is untrusted, but its issuer is found.
    EXPECT_EQ(verify(pkitest::cert("root"), empty), DS_CERTNOTTRUSTED);
}

TEST_F(Trust, OpeningTheSystemStoresForOneCall) {
    // Starts at 1 so that the 0 expected below proves that the call wrote the verdict.
    uint32_t status = 1;
    ASSERT_EQ(verify_against_system(pkitest::cert("leaf"), {}, VerifyOptions{}, status), 0);
    EXPECT_EQ(status, 0u);
    // A caller's store is searched first: the twin given there issues its leaf, which is
    // still not anchored.
    auto mine = std::make_shared<x509::Store>();
    // An entry for the certificate alone: KeyKind::none says that no private key comes with it,
    // and the remaining fields stay empty.
    mine->certs.push_back({pkitest::cert("root_twin"), "", false, "", x509::StoreEntry::KeyKind::none, ""});
    std::vector<x509::Cert> chain;
    // Both flags use 0 for yes and -1 for no. Starting at 1, a value that stands for neither,
    // shows up a flag that the call left alone.
    int32_t root = 1, trusted = 1;
    ASSERT_EQ(get_cert_chain_using_system(pkitest::cert("leaf_of_twin"), {mine}, chain, root, trusted), 0);
    // The chain is leaf_of_twin and root_twin. It ends in a self-signed certificate, so root is 0,
    // but that certificate came from the caller's store and not from a ROOT store, so trusted is
    // -1.
    EXPECT_EQ(chain.size(), 2u);
    EXPECT_EQ(root, 0);
    EXPECT_EQ(trusted, -1);
    // The same chain seen through the status word: DS_ISSUERCERTNOTFOUND stays clear, because the
    // caller's store did supply the issuer.
    ASSERT_EQ(verify_against_system(pkitest::cert("leaf_of_twin"), {mine}, VerifyOptions{}, status), 0);
    EXPECT_EQ(status, DS_CERTNOTTRUSTED);
}

TEST_F(Trust, FindingsAddUp) {
    // Checked at 1955, leaf_of_expired (begins 2020) and its issuer inter_expired (ends
    // 1950) are both outside their periods: both bits.
    VerifyOptions at1955;
    // Seconds relative to 1970, so earlier dates are negative. From 1955 to 1970 there are 15
    // years with 4 leap days, 15 * 365 + 4 = 5479 days, and 5479 * 86400 = 473385600.
    at1955.at = -473385600; // 1955-01-01 00:00:00 UTC, by Python's calendar.timegm
    uint32_t status = 0;
    ASSERT_EQ(verify_certificate(pkitest::cert("leaf_of_expired"), list_, at1955, status), 0);
    // The mask limits the check to the two period bits; whatever else the chain may report for
    // that date is left open.
    EXPECT_EQ(status & (DS_CERTEXPIRED | DS_ISSUERCERTEXPIRED), DS_CERTEXPIRED | DS_ISSUERCERTEXPIRED);
}

TEST_F(Trust, AnchorIsTheRootCertificateItselfNotItsName) {
    // The twin has the root's name and sits in a ROOT store of the machine: a chain through
    // the real root is still anchored, and the twin anchors only what it issued.
    pkitest::run("cp " + pkitest::quote(pkitest::file("root_twin.pem")) + " " +
                 pkitest::quote(stores_->windows() + "/certificates/ROOT/"));
    // A new list is needed: list_ was opened in SetUp, before the twin was copied into the ROOT
    // folder.
    StoreList list;
    ASSERT_EQ(open_system_store_list({}, list), 0);
    EXPECT_EQ(verify(pkitest::cert("leaf"), list), 0u);
    EXPECT_EQ(verify(pkitest::cert("leaf_of_twin"), list), 0u);
    // The real root taken away: the leaf's chain cannot be anchored by the twin.
    pkitest::run("rm " + pkitest::quote(stores_->user_store("ROOT") + "/root.pem"));
    // The list still holds the stores of the first opening. The next check works only because
    // opening replaces its contents; were the new stores merely added, the removed root would
    // still anchor the leaf.
    ASSERT_EQ(open_system_store_list({}, list), 0);
    // Only the trust bit is tested, since the test makes no statement about other bits that the
    // broken chain may set.
    EXPECT_NE(verify(pkitest::cert("leaf"), list) & DS_CERTNOTTRUSTED, 0u);
}

TEST_F(Trust, ChainsByIssuerSearch) {
    struct Row {
        const char *name;
        std::vector<const char *> chain;
        // 0 for yes and -1 for no: root tells whether the chain ends in a self-signed certificate,
        // trusted whether that end is anchored in a ROOT store. own_self has 0 and -1, being
        // self-signed but not trusted.
        int32_t root, trusted;
    };
    // The start certificate is the first element and each later one is the issuer of the one
    // before. The last two chains end without a root. deep_leaf stops at eight certificates,
    // itself and the seven from deep8 to deep2, and the incomplete chain is still handed back with
    // return value 0.
    const Row rows[] = {
        {"leaf", {"leaf", "inter", "root"}, 0, 0},
        {"root", {"root"}, 0, 0},
        {"own_self", {"own_self"}, 0, -1},
        {"leaf_of_twin", {"leaf_of_twin", "root_twin"}, 0, -1},
        {"cross_leaf", {"cross_leaf", "cross_a", "cross_b"}, -1, -1},
        {"deep_leaf", {"deep_leaf", "deep8", "deep7", "deep6", "deep5", "deep4", "deep3", "deep2"}, -1, -1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<x509::Cert> chain;
        // Neither flag may keep the 1 it starts with, as the rows expect 0 or -1.
        int32_t root = 1, trusted = 1;
        ASSERT_EQ(get_cert_chain(pkitest::cert(r.name), list_, chain, root, trusted), 0);
        // This has to stop the test on a mismatch, because the loop below indexes the expected
        // chain by the length of the chain found.
        ASSERT_EQ(chain.size(), r.chain.size());
        for (size_t i = 0; i < chain.size(); ++i)
            EXPECT_TRUE(chain[i].same_as(pkitest::cert(r.chain[i]))) << i;
        EXPECT_EQ(root, r.root);
        EXPECT_EQ(trusted, r.trusted);
    }
}

TEST_F(Trust, IssuerMustCarryTheNamedKeyIdentifier) {
    // root_twin has the root's name but another key identifier: it is not inter's issuer.
    x509::Store only_twin;
    only_twin.certs.push_back({pkitest::cert("root_twin"), "", false, "", x509::StoreEntry::KeyKind::none, ""});
    x509::Cert issuer;
    // Finding no issuer is not an error: the call returns 0 and leaves the certificate empty, so
    // callers have to test the certificate as well as the return value.
    ASSERT_EQ(find_issuer_in_store(only_twin, pkitest::cert("inter"), issuer), 0);
    EXPECT_FALSE(issuer);
    // The twin stays in front of the real root. The search therefore has to go on past a candidate
    // whose name fits but whose key identifier does not, instead of giving up at the first
    // matching name.
    x509::Store with_root = only_twin;
    with_root.certs.push_back({pkitest::cert("root"), "", false, "", x509::StoreEntry::KeyKind::none, ""});
    ASSERT_EQ(find_issuer_in_store(with_root, pkitest::cert("inter"), issuer), 0);
    EXPECT_TRUE(issuer.same_as(pkitest::cert("root")));
}

TEST(TrustNames, ComparisonRules) {
    // Builds a name with a single CN of the given string type. The first -1 takes the length from
    // the terminating zero, the second appends the entry at the end. The name belongs to the
    // caller, who frees it.
    auto name = [](int type, const char *cn) {
        X509_NAME *n = X509_NAME_new();
        X509_NAME_add_entry_by_txt(n, "CN", type, reinterpret_cast<const unsigned char *>(cn), -1, -1, 0);
        return n;
    };
    struct Row {
        int type_a;
        const char *a;
        int type_b;
        const char *b;
        bool equal;
    };
    // The string type decides the rule. Two PrintableStrings are compared without regard to case,
    // with outer blanks dropped and inner runs of blanks counted as one, so "test  ROOT " equals
    // "Test Root". Two UTF8Strings must match exactly, and strings of different types are unequal
    // even with the same text.
    const Row rows[] = {
        {V_ASN1_PRINTABLESTRING, "Test Root", V_ASN1_PRINTABLESTRING, "test  ROOT ", true},
        {V_ASN1_PRINTABLESTRING, " Test Root", V_ASN1_PRINTABLESTRING, "Test Root", true},
        {V_ASN1_UTF8STRING, "Test Root", V_ASN1_UTF8STRING, "test root", false},
        {V_ASN1_UTF8STRING, "Test Root", V_ASN1_UTF8STRING, "Test  Root", false},
        {V_ASN1_UTF8STRING, "Test Root", V_ASN1_PRINTABLESTRING, "Test Root", false},
        {V_ASN1_UTF8STRING, "Test Root", V_ASN1_UTF8STRING, "Test Root", true},
    };
    for (const Row &r : rows) {
        X509_NAME *a = name(r.type_a, r.a), *b = name(r.type_b, r.b);
        EXPECT_EQ(x509::names_equal(a, b), r.equal) << r.a << " / " << r.b;
        X509_NAME_free(a);
        X509_NAME_free(b);
    }
}

// --- Revocation lists ----------------------------------------------------------------------

namespace {

// Keeps the lists in the order of the names. That order matters to the tests below, because the
// records collected from {5, 255} and from {255, 5} are not the same.
StoreRef crl_store(std::initializer_list<const char *> names) {
    auto s = std::make_shared<x509::Store>();
    for (const char *n : names)
        s->crls.push_back(pkitest::crl(n));
    return s;
}

// Turns records into their CRL numbers, in the order found, so that one vector comparison checks
// which lists were collected, how many and in what order. The argument true asks for the bare
// value, "05" instead of "CRLNumber=05".
std::vector<std::string> numbers(const std::vector<CrlRecord> &got) {
    std::vector<std::string> out;
    for (const CrlRecord &r : got) {
        PathAnswer a;
        crl_extension_path(r.crl, "CRLNumber", true, a);
        out.push_back(a.text);
    }
    return out;
}

} // namespace

TEST(TrustCrls, CollectionRules) {
    const x509::Cert inter = pkitest::cert("inter");
    struct Row {
        std::vector<StoreRef> stores;
        // When set, lists outside their update period at the current time are left out. inter_3
        // ran from 2000 to 2001, so it is collected only without this check.
        bool check_times;
        // Hexadecimal text of the number's content octets, so 255 appears as 00FF with the leading
        // octet that keeps it positive, 256 as 0100 and 300 as 012C.
        std::vector<std::string> numbers;
    };
    const Row rows[] = {
        // Two copies in two stores: one record.
        {{crl_store({"inter_5"}), crl_store({"inter_5"})}, false, {"05"}},
        // 5 then 255: the newer replaces; 255 then 5: two records, 255 first.
        {{crl_store({"inter_5", "inter_255"})}, false, {"00FF"}},
        {{crl_store({"inter_255", "inter_5"})}, false, {"00FF", "05"}},
        // An outdated list counts only when times are not checked.
        {{crl_store({"inter_3"})}, false, {"03"}},
        {{crl_store({"inter_3"})}, true, {}},
        // Lists of another issuer are not collected.
        {{crl_store({"root_1"})}, false, {}},
        // A delta list needs a full list of its scope.
        {{crl_store({"inter_delta_256"})}, false, {}},
        {{crl_store({"inter_delta_256", "inter_255"})}, false, {"0100", "00FF"}},
        // Partitioned lists alone come back empty; with one full list, all come back.
        {{crl_store({"inter_idp_300"})}, false, {}},
        {{crl_store({"inter_idp_300"}), crl_store({"inter_5"})}, false, {"012C", "05"}},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        StoreList list;
        // The search stores are set directly, without opening the system's, so a row sees only the
        // lists it names.
        list.search = rows[i].stores;
        std::vector<CrlRecord> got;
        // A row that collects nothing still expects 0: an empty result is an answer and not a
        // failure.
        ASSERT_EQ(find_crls(inter, list, rows[i].check_times, got), 0);
        EXPECT_EQ(numbers(got), rows[i].numbers);
    }
}

TEST(TrustCrls, SerialTest) {
    StoreList list;
    list.search = {crl_store({"inter_5"})};
    std::vector<CrlRecord> got;
    ASSERT_EQ(find_crls(pkitest::cert("inter"), list, false, got), 0);
    // Only the serial number is looked up, among the records that find_crls has already restricted
    // to lists of the issuer given. The records must therefore come from the issuer of the
    // certificate being tested.
    EXPECT_TRUE(serial_in_crls(got, pkitest::cert("leaf_revoked")));
    EXPECT_FALSE(serial_in_crls(got, pkitest::cert("leaf")));
    EXPECT_FALSE(serial_in_crls(got, pkitest::cert("leaf_old_revoked")));
    // Named only in a delta list: not listed.
    list.search = {crl_store({"inter_255", "inter_delta_256"})};
    ASSERT_EQ(find_crls(pkitest::cert("inter"), list, false, got), 0);
    // got still held the record of the first search, so a size of 2 shows that it was replaced. It
    // also shows that the delta list was collected, which makes the next result meaningful: the
    // serial is passed over although its list is there.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_FALSE(serial_in_crls(got, pkitest::cert("leaf_delta_only")));
    EXPECT_TRUE(serial_in_crls(got, pkitest::cert("leaf_revoked")));
}

TEST(TrustCrls, IntegerComparison) {
    using V = std::vector<uint8_t>;
    struct Row {
        // Whole DER integers: the tag 2, the length, then the content octets.
        V a, b;
        int want;
    };
    // The content is two's complement with the high octet first, so neither the length nor the raw
    // octets decide the order. FF 7F is 0xFF7F - 0x10000 = -129, which is less than 80 = -128
    // although it is longer. The result is exactly -1, 0 or 1.
    const Row rows[] = {
        {{2, 1, 5}, {2, 2, 0, 0xFF}, -1},       // 5 < 255
        {{2, 2, 0, 0xFF}, {2, 1, 5}, 1},
        {{2, 1, 0x80}, {2, 1, 5}, -1},          // -128 < 5
        {{2, 2, 0xFF, 0x7F}, {2, 1, 0x80}, -1}, // -129 < -128
        {{2, 2, 0, 5}, {2, 1, 5}, 0},           // a redundant sign octet
        {{2, 1, 7}, {2, 1, 7}, 0},
    };
    for (const Row &r : rows)
        EXPECT_EQ(compare_integers(r.a, r.b), r.want);
}

// --- Times ---------------------------------------------------------------------------------

namespace {

// Wraps a text in a tag and a length without checking either, so that the tests can also build
// wrong tags and malformed times. The length is written as a single octet, which limits the text
// to 127 characters. "500101000000Z" has 13 characters and gives 15 octets.
std::vector<uint8_t> der_time(uint8_t tag, const std::string &text) {
    std::vector<uint8_t> v(text.size() + 2);
    v[0] = tag;
    v[1] = static_cast<uint8_t>(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        v[i + 2] = static_cast<uint8_t>(text[i]);
    return v;
}

} // namespace

TEST(TrustTimes, Parsing) {
    // Expected seconds since 1970 from Python's calendar.timegm.
    struct Row {
        // 0x17 is UTCTime with a two-digit year, 0x18 GeneralizedTime with four digits. Another
        // tag is refused even if the text would parse, as the last row shows.
        uint8_t tag;
        const char *text;
        bool ok;
        int64_t unix_seconds;
    };
    // Two-digit years from 50 on belong to the 1900s, lower ones to the 2000s. The seconds may be
    // missing. A zone offset is subtracted to reach UTC: midnight at +0100 is 23:00 of the day
    // before, -631152000 - 3600 = -631155600, while -0130 adds 5400 seconds.
    const Row rows[] = {
        {0x17, "500101000000Z", true, -631152000},   // 1950-01-01 00:00:00, not 2050
        {0x17, "5001010000+0100", true, -631155600}, // 1949-12-31 23:00:00
        {0x17, "491231235959Z", true, 2524607999},   // 2049-12-31 23:59:59
        {0x17, "200101000000Z", true, 1577836800},
        {0x17, "2001010000-0130", true, 1577842200}, // 2020-01-01 01:30
        {0x18, "20400101000000Z", true, 2208988800},
        {0x18, "19490101000000Z", true, -662688000},
        {0x18, "20400101000000.5Z", true, 2208988800},
        {0x17, "500101000000X", false, 0},
        {0x17, "5001010000+01", false, 0},
        {0x17, "5013010000Z", false, 0},
        {0x04, "500101000000Z", false, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        std::vector<uint8_t> d = der_time(r.tag, r.text);
        // A marker value: a failed parse has to leave the output as it was, which the else branch
        // checks.
        FileTime t = 7;
        // The result is the number of octets consumed, tag and length included, so success means
        // the whole element and 0 means failure.
        size_t used = parse_time(d.data(), d.size(), t);
        if (r.ok) {
            EXPECT_EQ(used, d.size());
            // FileTime counts units of 100 ns, so the half second in the text ".5Z" adds 5000000.
            // The fraction is kept and not cut off, although the table lists whole seconds only.
            EXPECT_EQ(t, file_time_of_unix(r.unix_seconds) + (std::string(r.text).find(".5") != std::string::npos ? 5000000 : 0));
        } else {
            EXPECT_EQ(used, 0u);
            EXPECT_EQ(t, 7);
        }
    }
    // Truncated: the length claims more than there is.
    std::vector<uint8_t> cut = der_time(0x17, "500101000000Z");
    // The length octet announces 13 characters but only 12 are within the size given. The parser
    // has to refuse this rather than read past the end.
    EXPECT_EQ(parse_time(cut.data(), cut.size() - 1, *std::make_unique<FileTime>()), 0u);
}

TEST(TrustTimes, CertificatesAndLists) {
    std::optional<FileTime> nb, na;
    read_certificate_validity(pkitest::cert("leaf_expired"), nb, na);
    ASSERT_TRUE(nb && na);
    EXPECT_EQ(*nb, file_time_of_unix(-662688000)); // 1949-01-01
    EXPECT_EQ(*na, file_time_of_unix(-631152000)); // 1950-01-01
    // Without a third argument the period is compared with the current time; the calls further
    // down pass a moment of their own to test the exact limits.
    EXPECT_EQ(check_times(nb, na), -1);
    // A version 1 certificate (no explicit version) is walked the same way.
    read_certificate_validity(pkitest::cert("leaf_v1"), nb, na);
    ASSERT_TRUE(nb && na);
    EXPECT_EQ(*nb, file_time_of_unix(1577836800)); // 2020-01-01
    EXPECT_EQ(*na, file_time_of_unix(2208988800)); // 2040-01-01
    EXPECT_EQ(check_times(nb, na), 0);
    EXPECT_EQ(check_times(nb, na, *nb), 0); // the ends belong to the period
    EXPECT_EQ(check_times(nb, na, *nb - 1), -1);
    // A missing end sets no limit, so a period with neither end is met at any time.
    EXPECT_EQ(check_times(std::nullopt, std::nullopt), 0);
    EXPECT_EQ(check_certificate_times(pkitest::cert("leaf")), 0);
    EXPECT_EQ(check_certificate_times(pkitest::cert("leaf_expired")), -1);
    EXPECT_EQ(check_certificate_times(pkitest::cert("leaf_future")), -1);
    EXPECT_EQ(check_crl_times(pkitest::crl("inter_3")), -1);
    EXPECT_EQ(check_crl_times(pkitest::crl("inter_5")), 0);

    std::optional<FileTime> tu, nu;
    read_crl_update_times(pkitest::crl("inter_3"), tu, nu);
    // Both values are tested before use, because dereferencing an empty optional is undefined.
    ASSERT_TRUE(tu && nu);
    EXPECT_EQ(*tu, file_time_of_unix(946684800)); // 2000-01-01
    EXPECT_EQ(*nu, file_time_of_unix(978307200)); // 2001-01-01

    // The DER walker on malformed input.
    std::vector<uint8_t> junk{0x30, 0x05, 0x30, 0x03, 0x02, 0x01};
    size_t left = 0;
    // Each length in the input claims more octets than are left: the outer element announces 5
    // where 4 follow. Both walkers must notice this and return null instead of a position beyond
    // the buffer.
    EXPECT_EQ(find_cert_validity(junk.data(), junk.size(), left), nullptr);
    EXPECT_EQ(find_crl_update_times(junk.data(), junk.size(), left), nullptr);
    size_t len = 0;
    const uint8_t long_form[] = {0x82, 0x01, 0x00};
    // The input starts at the length octet, after the tag. 0x82 says that two octets hold the
    // length, and 01 00 makes 256. The result counts the octets used, 1 + 2 = 3. With only 2
    // octets available the length is incomplete and the result is 0.
    EXPECT_EQ(decode_length(long_form, 3, len), 3u);
    EXPECT_EQ(len, 256u);
    EXPECT_EQ(decode_length(long_form, 2, len), 0u);
}

TEST(TrustTimes, Text) {
    // 2001-01-01 00:00:00 UTC as 100-ns units since 1601 (Python: (978307200 * 10**7) +
    // 116444736000000000), whatever the local zone.
    setenv("TZ", "America/Toronto", 1);
    // Toronto is five hours behind UTC in January, so a conversion through local time would print
    // 2000-12-31 19:00:00.
    EXPECT_EQ(time_to_string(FileTime{126227808000000000LL}), "2001-01-01 00:00:00");
    EXPECT_EQ(time_to_string(file_time_of_unix(-631155600)), "1949-12-31 23:00:00");
    // The environment belongs to the whole process, so the zone is removed again before later
    // tests run.
    unsetenv("TZ");
    // Even without a time the text has the usual 19 characters of "2001-01-01 00:00:00". Only the
    // length is checked here, not the contents.
    EXPECT_EQ(time_to_string(std::nullopt).size(), 19u);
}

// --- Text forms and data paths -------------------------------------------------------------

TEST(TrustFormat, ExtensionPaths) {
    const x509::Cert demo = pkitest::cert("ext_demo");
    struct Row {
        const char *path;
        bool found;
        const char *text;
    };
    // A path names an extension, optionally followed by a part of it. "KeyUsage:All" writes the
    // nine usage bits starting with bit 0: DigitalSignature (0), KeyCertSign (5), CRLSign (6) and
    // DecipherOnly (8) give 100001101. A known usage that is not set is found with the value 0,
    // while an unknown one is not found. List positions count from 0, so "Policies:1" is the
    // second policy and "Policies:2" lies past the end.
    const Row rows[] = {
        {"KeyUsage", true, "KeyUsage=DigitalSignature, KeyCertSign, CRLSign, DecipherOnly"},
        {"KeyUsage:All", true, "KeyUsage=100001101"},
        {" KeyUsage : CRLSign ", true, "CRLSign=1"},
        {"KeyUsage:NonRepudiation", true, "NonRepudiation=0"},
        {"KeyUsage:Foo", false, ""},
        {"BasicConstraints", true, "fCA=1"},
        {"BasicConstraints:fCA", true, "fCA=1"},
        {"BasicConstraints:pathLength", false, ""},
        {"Policies", true, "Policies=1.2.3.4, 1.2.3.5"},
        {"Policies:1", true, "Policies[1]=1.2.3.5"},
        {"Policies:x1", false, ""},
        {"Policies:2", false, ""},
        {"PolicyConstraints:requireExplicitPolicy", true, "requireExplicitPolicy=3"},
        {"PolicyConstraints:inhibitPolicyMapping", true, "inhibitPolicyMapping=1"},
        {"InhibitAnyPolicy", true, "InhibitAnyPolicy=0"},
        {"SubjectAlternateName:RFC822Name", true, "RFC822Name=demo@example.com"},
        {"SubjectAlternateName:DNSName", true, "DNSName=demo.example.com"},
        {"SubjectAlternateName:URI", true, "URI=http://example.com/demo"},
        {"SubjectAlternateName:X400", false, ""},
        {"Extension:0:Critical", true, "Critical=1"},
        {"Extension:0:OID", true, "OID=2.5.29.19"},
        {"Extension:99:OID", false, ""},
        {"Extension:x", false, ""},
        // The key usage's value 03 03 07 86 80 in base64 (Python's base64.b64encode).
        {"2.5.29.15", true, "2.5.29.15=AwMHhoA="},
        {"2.5.29.15:Sub", false, ""},
        {"1.2.3.4.5", false, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.path);
        PathAnswer a;
        // All rows expect 0, also those for missing extensions and unknown parts. "Not found" is
        // reported in the answer, with an empty text, and not as an error.
        ASSERT_EQ(certificate_extension_path(demo, r.path, false, a), 0);
        EXPECT_EQ(a.found, r.found);
        EXPECT_EQ(a.text, r.text);
    }
    PathAnswer a;
    ASSERT_EQ(certificate_extension_path(demo, "2.5.29.15", false, a), 0);
    // An extension addressed by its number comes back undecoded as base64, and the flag tells the
    // caller so.
    EXPECT_TRUE(a.binary);
    ASSERT_EQ(certificate_extension_path(demo, "Policies:0", true, a), 0);
    EXPECT_EQ(a.text, "1.2.3.4");
    ASSERT_EQ(certificate_extension_path(demo, "KeyUsage:CRLSign", true, a), 0);
    EXPECT_EQ(a.text, "1");
}

TEST(TrustFormat, KeyUsageAndDatesAgreeWithOpenssl) {
    // From openssl's wording to the names used here. The lookup by at() throws on a word that is
    // not in the map, so an unknown usage fails the test instead of being skipped.
    const std::map<std::string, std::string> ours = {
        {"Digital Signature", "DigitalSignature"}, {"Non Repudiation", "NonRepudiation"},
        {"Key Encipherment", "KeyEncipherment"},   {"Data Encipherment", "DataEncipherment"},
        {"Key Agreement", "KeyAgreement"},         {"Certificate Sign", "KeyCertSign"},
        {"CRL Sign", "CRLSign"},                   {"Encipher Only", "EncipherOnly"},
        {"Decipher Only", "DecipherOnly"}};
    for (const char *name : {"ext_demo", "leaf", "leaf_kenc", "root", "ca_nocertsign"}) {
        SCOPED_TRACE(name);
        const std::string pem = pkitest::quote(pkitest::file(std::string(name) + ".pem"));
        std::string out = pkitest::run_out("openssl x509 -noout -ext keyUsage -in " + pem);
        // The first line of openssl's output is the heading of the extension and the second holds
        // the usages. What follows the first line break is taken, then freed of its indentation
        // and of the final line break.
        std::string line = out.substr(out.find('\n') + 1);
        line = line.substr(line.find_first_not_of(' '));
        line.erase(line.find_last_not_of("\n") + 1);
        std::string expected;
        // Cuts the line at each ", ". In "Digital Signature, CRL Sign" the comma is at 17, so the
        // next word starts at 19. After the last word no comma is found, and at is set to the end
        // of the line to finish the loop.
        for (size_t at = 0; at < line.size();) {
            size_t comma = line.find(", ", at);
            std::string word = line.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            expected += (expected.empty() ? "" : ", ") + ours.at(word);
            at = comma == std::string::npos ? line.size() : comma + 2;
        }
        PathAnswer a;
        ASSERT_EQ(certificate_extension_path(pkitest::cert(name), "KeyUsage", true, a), 0);
        EXPECT_EQ(a.text, expected);

        std::optional<FileTime> nb, na;
        read_certificate_validity(pkitest::cert(name), nb, na);
        ASSERT_TRUE(nb && na);
        // openssl ends its ISO dates with a Z that time_to_string leaves out, so it is added
        // before comparing. Both dates are checked at once, in the order in which openssl prints
        // them.
        EXPECT_EQ(pkitest::run_out("openssl x509 -noout -startdate -enddate -dateopt iso_8601 -in " + pem),
                  "notBefore=" + time_to_string(nb) + "Z\nnotAfter=" + time_to_string(na) + "Z\n");
    }
}

TEST(TrustFormat, ExtensionOrderAgreesWithOpenssl) {
    // openssl x509 -text lists the extensions in the certificate's order.
    std::string text = pkitest::run_out("openssl x509 -noout -text -in " + pkitest::quote(pkitest::file("ext_demo.pem")));
    // The heading "X509v3 extensions:" itself starts with the text searched for, so the search
    // begins one character further on and finds the first extension below it. That one must be
    // Basic Constraints, marked critical, which agrees with the answers to "Extension:0:OID" and
    // "Extension:0:Critical" in ExtensionPaths.
    size_t first = text.find("X509v3 ", text.find("X509v3 extensions:") + 1);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.compare(first, std::strlen("X509v3 Basic Constraints: critical"), "X509v3 Basic Constraints: critical"), 0);
}

TEST(TrustFormat, CrlNumbers) {
    struct Row {
        const char *crl, *text;
    };
    const Row rows[] = {{"inter_5", "CRLNumber=05"}, {"inter_255", "CRLNumber=00FF"}, {"root_1", "CRLNumber=01"}};
    for (const Row &r : rows) {
        PathAnswer a;
        ASSERT_EQ(crl_extension_path(pkitest::crl(r.crl), "CRLNumber", false, a), 0);
        EXPECT_EQ(a.text, r.text);
        // openssl agrees on the number (decimal).
        std::string out = pkitest::run_out("openssl crl -noout -crlnumber -in " +
                                           pkitest::quote(pkitest::file(std::string(r.crl) + ".crl.pem")));
        size_t at = out.find("crlNumber=0x");
        ASSERT_NE(at, std::string::npos) << out;
        // 12 is the length of "crlNumber=0x" and 10 that of "CRLNumber=". Both remainders are read
        // as base 16 and compared as numbers, so leading zeros such as those in 00FF make no
        // difference.
        EXPECT_EQ(std::stoul(out.substr(at + 12), nullptr, 16), std::stoul(std::string(r.text).substr(10), nullptr, 16));
    }
    PathAnswer a;
    ASSERT_EQ(crl_extension_path(pkitest::crl("inter_5"), "DeltaCRLIndicator", false, a), 0);
    // inter_5 is a full list. The missing delta indicator is a normal answer, with 0 returned and
    // found left false.
    EXPECT_FALSE(a.found);
}

TEST(TrustFormat, SerialAgreesWithOpenssl) {
    for (const char *name : {"leaf", "own_self", "root"}) {
        x509::Cert c = pkitest::cert(name);
        // The serial number is handled as octets and not as an integer, since serial numbers may
        // be longer than any built-in integer type.
        std::vector<uint8_t> s = c.serial();
        std::string out = pkitest::run_out("openssl x509 -noout -serial -in " + pkitest::quote(pkitest::file(std::string(name) + ".pem")));
        EXPECT_EQ("serial=" + hex_upper(s.data(), s.size()) + "\n", out) << name;
    }
}

TEST(TrustFormat, SmallParsers) {
    std::string e, s;
    // The path is split at the first colon only, so "2:Critical" stays in one piece for
    // parse_index to take apart. Blanks, tabs and line breaks are dropped everywhere, also inside
    // a word: "Digital Signature" becomes "DigitalSignature".
    parse_data_path(" KeyUsage :\tDigital Signature\r\n", e, s);
    EXPECT_EQ(e, "KeyUsage");
    EXPECT_EQ(s, "DigitalSignature");
    parse_data_path("Extension:2:Critical", e, s);
    EXPECT_EQ(e, "Extension");
    EXPECT_EQ(s, "2:Critical");
    parse_data_path("Plain", e, s);
    EXPECT_EQ(e, "Plain");
    EXPECT_EQ(s, "");

    struct Index {
        const char *text;
        size_t used;
        long value;
    };
    // The result is the number of digits read, with 0 for no index. The digits must be followed by
    // a colon or by the end of the text, so "2x" is refused as a whole and not read as 2.
    for (const Index &r : {Index{"2:Critical", 2, 2}, Index{"12", 2, 12}, Index{"x", 0, 0}, Index{"2x", 0, 0},
                           Index{"", 0, 0}}) {
        long v = 0;
        EXPECT_EQ(parse_index(r.text, v), r.used) << r.text;
        // After a refusal the value has no meaning, so it is not looked at.
        if (r.used) {
            EXPECT_EQ(v, r.value);
        }
    }

    struct List {
        const char *list, *word;
        int32_t flag;
    };
    // 0 means contained and -1 not contained, so the result must not be used as a truth value.
    // Blanks around an entry are ignored, but case counts and the whole entry has to match: "A" is
    // not found in "AB, C". A null list and an empty word both give -1.
    for (const List &r : {List{"A,B", "A", 0}, List{"A ,B", "A", 0}, List{"B, A", "A", 0}, List{"AB, C", "A", -1},
                          List{"A,B", "a", -1}, List{"A,B", "", -1}, List{nullptr, "A", -1}, List{" \tA\n", "A", 0}})
        EXPECT_EQ(list_contains(r.list, r.word), r.flag) << (r.list ? r.list : "(none)") << " / " << r.word;

    struct Int {
        // Starts with the length octet; the tag is not part of it.
        std::vector<uint8_t> bytes;
        bool ok;
        std::vector<uint8_t> content;
        long value;
    };
    // A leading octet that only repeats the sign is dropped: 00 7F becomes 7F. In 00 FF the zero
    // stays, because FF alone would mean -1 and not 255. An integer without content and a length
    // beyond the buffer are both refused.
    for (const Int &r : {Int{{1, 5}, true, {5}, 5}, Int{{2, 0, 0xFF}, true, {0, 0xFF}, 255},
                         Int{{2, 0, 0x7F}, true, {0x7F}, 127}, Int{{2, 0xFF, 0x80}, true, {0x80}, -128},
                         Int{{2, 0xFF, 0x7F}, true, {0xFF, 0x7F}, -129}, Int{{0}, false, {}, 0}, Int{{3, 1}, false, {}, 0}}) {
        const uint8_t *c = nullptr;
        size_t n = 0;
        EXPECT_EQ(get_integer_content(r.bytes.data(), r.bytes.size(), c, n), r.ok);
        long v = 0;
        // get_integer_value returns nonzero on success, the opposite of the calls in this test
        // program that return 0 when they succeed.
        EXPECT_EQ(get_integer_value(r.bytes.data(), r.bytes.size(), v) != 0, r.ok);
        if (r.ok) {
            EXPECT_EQ(std::vector<uint8_t>(c, c + n), r.content);
            EXPECT_EQ(v, r.value);
        }
    }

    const uint8_t blob[] = {0x01, 0x02, 0xAB};
    // The blob holds its lowest octet first, so the text is written from the last octet to the
    // first. hex_upper, checked below, keeps the order as given and suits serial numbers taken
    // from a certificate.
    EXPECT_EQ(integer_blob_to_string(blob, 3), "AB0201");
    EXPECT_EQ(integer_blob_to_string(blob, 0), "");
    EXPECT_EQ(hex_upper(blob, 3), "0102AB");
    // A known object identifier is given its name; an unknown one comes back unchanged, so the
    // caller has a text to show either way.
    EXPECT_EQ(algorithm_name("1.2.840.113549.1.1.11"), "sha256RSA");
    EXPECT_EQ(algorithm_name("1.2.3"), "1.2.3");
    for (const char *weak : {"md5", "MD5", "md2"})
        EXPECT_EQ(digest_findings(weak), DS_WEAKDIGEST) << weak;
    // Only the digests in the loop above lead to a finding. sha1 passes, in line with the status 0
    // of leaf_sha1 in the verification table, and so does an empty name.
    for (const char *fine : {"sha256", "sha1", "sha-512", ""})
        EXPECT_EQ(digest_findings(fine), 0u) << fine;
}

TEST(TrustFormat, MalformedPolicyConstraintsFail) {
    // A certificate whose PolicyConstraints value is not the SEQUENCE it must be.
    pkitest::TempDir tmp;
    std::string d = pkitest::dir();
    std::string cnf = tmp.path() + "/e.cnf";
    // The DER: prefix makes openssl put the octets into the extension as they are, without
    // checking that they form a valid value. The doubled backslashes leave \n for printf to turn
    // into line breaks.
    pkitest::run("printf '[req]\\ndistinguished_name=dn\\n[dn]\\n[e]\\n2.5.29.36=DER:300382010A\\n' > " +
                 pkitest::quote(cnf));
    int st = pkitest::run("openssl req -x509 -new -key " + pkitest::quote(d + "/leaf.key") +
                          " -subj /CN=Bad -days 1 -extensions e -config " + pkitest::quote(cnf) + " -out " +
                          pkitest::quote(tmp.path() + "/bad.pem") + " 2>/dev/null");
    // Stops here if the certificate could not be made, so that trouble with the openssl command is
    // not mistaken for a failure of the decoder.
    ASSERT_EQ(st, 0) << "openssl refused the test certificate";
    x509::Cert bad = x509::Cert::from_pem(pkitest::read(tmp.path() + "/bad.pem"));
    ASSERT_TRUE(bad);
    PathAnswer a;
    // Removes records left by earlier calls, so that the ones looked up below come from this call
    // alone.
    xdomtest::clear_errors();
    // Malformed contents are an error, unlike a missing extension, for which the call returns 0
    // and only leaves found false.
    EXPECT_NE(certificate_extension_path(bad, "PolicyConstraints:requireExplicitPolicy", false, a), 0);
    EXPECT_FALSE(a.found);
    auto errors = xdomtest::thread_errors();
    // The failure is recorded at two levels, first by the decoder of the policy constraints and
    // then by the path lookup that called it. Both records must be there.
    EXPECT_NE(xdomtest::find_error(errors, 1228, LOC_DECODE_POLICY_CONSTRAINTS), nullptr);
    EXPECT_NE(xdomtest::find_error(errors, 118, LOC_EXTENSION_BY_PATH), nullptr);
}

// --- Revocation lists named by URL ------------------------------------------------------------

namespace {

// A certificate from ca (inter unless said) with the given serial number and distribution
// point.
x509::Cert issue_with_cdp(const pkitest::TempDir &tmp, const std::string &name, const std::string &serial,
                          const std::string &url, const std::string &ca = "inter") {
    using pkitest::quote;
    // The extension file, request and certificate are all named after name, so it must be unique
    // within tmp. The subject key is leaf.key for all of them; what sets the certificates apart is
    // the serial number, the URL and the issuer.
    std::string d = pkitest::dir(), t = tmp.path();
    std::string ext = t + "/" + name + ".ext";
    // The URL becomes part of a printf format inside single quotes, so it must not contain a
    // quote, a percent sign or a backslash.
    pkitest::run("printf 'basicConstraints=CA:FALSE\\nkeyUsage=critical,digitalSignature\\n"
                 "authorityKeyIdentifier=keyid\\ncrlDistributionPoints=URI:" + url + "\\n' > " + quote(ext));
    pkitest::run("openssl req -new -key " + quote(d + "/leaf.key") + " -subj /CN=" + name + " -out " +
                 quote(t + "/" + name + ".csr") + " 2>/dev/null");
    // The caller chooses the serial number, which allows a certificate to carry one that an
    // existing revocation list already names. The exit codes are not looked at here; callers test
    // the certificate returned.
    pkitest::run("openssl x509 -req -in " + quote(t + "/" + name + ".csr") + " -CA " + quote(d + "/" + ca + ".pem") +
                 " -CAkey " + quote(d + "/" + ca + ".key") + " -set_serial " + serial + " -days 30 -extfile " + quote(ext) +
                 " -out " + quote(t + "/" + name + ".pem") + " 2>/dev/null");
    return x509::Cert::from_pem(pkitest::read(t + "/" + name + ".pem"));
}

} // namespace

TEST_F(Trust, RevocationByDistributionPoint) {
    using pkitest::quote;
    // The local list is taken away: only the one named by URL can tell.
    pkitest::run("rm " + quote(stores_->user_store("CA") + "/inter_5.crl"));
    StoreList list;
    ASSERT_EQ(open_system_store_list({}, list), 0);
    // Two separate folders: the server hands out what is in the first, while the second only holds
    // the issued certificates and their working files.
    pkitest::TempDir served, certs;
    pkitest::run("cp " + quote(pkitest::file("inter_5.crl")) + " " + quote(served.path() + "/inter.crl"));
    pkitest::HttpServer server(served.path());
    ASSERT_GT(server.port(), 0);
    std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/";

    // The serial number inter_5 lists (leaf_revoked's).
    std::vector<uint8_t> s = pkitest::cert("leaf_revoked").serial();
    std::string revoked_serial = "0x" + hex_upper(s.data(), s.size());
    x509::Cert listed = issue_with_cdp(certs, "listed", revoked_serial, base + "inter.crl");
    x509::Cert clean = issue_with_cdp(certs, "clean", "0x7777", base + "inter.crl");
    // Names a file that is not served yet; it is put in place at the end of the test.
    x509::Cert late = issue_with_cdp(certs, "late", revoked_serial, base + "late.crl");
    // The root's certificate with the same serial names inter's list: that list is not
    // its issuer's and counts for nothing.
    x509::Cert foreign = issue_with_cdp(certs, "foreign", revoked_serial, base + "inter.crl", "root");
    ASSERT_TRUE(listed && clean && late && foreign);

    VerifyOptions remote;
    // Off by default: the first row verifies the listed certificate without it and gets 0, since
    // neither a download nor a local list tells of the revocation.
    remote.remote_crls = true;
    struct Row {
        const x509::Cert *cert;
        bool remote;
        uint32_t bits;
    };
    // The order matters to the rest of the test: late is verified here while its list is missing,
    // so that the last check can show that a failed download is tried again.
    const Row rows[] = {
        {&listed, false, 0},
        {&listed, true, DS_CERTREVOKED},
        {&clean, true, 0},
        {&late, true, 0}, // the list is not there: logged, nothing found
        {&foreign, true, 0},
    };
    for (const Row &r : rows) {
        uint32_t status = 1;
        ASSERT_EQ(verify_certificate(*r.cert, list, r.remote ? remote : VerifyOptions{}, status), 0);
        EXPECT_EQ(status, r.bits);
    }
    // Threads verifying at once share the downloaded lists.
    std::vector<std::thread> threads;
    // Starts at 1 and not at 0, so a call that fails for the clean certificate is not taken for a
    // verdict without findings. The vector keeps its size and each thread writes only its own
    // element, so no lock is needed.
    std::vector<uint32_t> seen(4, 1);
    // t is captured by value because the loop goes on changing it while the threads run. Threads 0
    // and 2 verify the clean certificate, 1 and 3 the listed one, so both verdicts are reached at
    // the same time from the same list.
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&, t] {
            uint32_t st = 0;
            if (verify_certificate(t % 2 ? listed : clean, list, remote, st) == 0)
                seen[t] = st;
        });
    // All threads are joined before any result is read; the join makes their writes visible here
    // and keeps seen alive for as long as they use it.
    for (std::thread &t : threads)
        t.join();
    for (size_t t = 0; t < seen.size(); ++t)
        EXPECT_EQ(seen[t], t % 2 ? DS_CERTREVOKED : 0u) << t;
    // The failed download was not remembered as "not revoked".
    pkitest::run("cp " + quote(pkitest::file("inter_5.crl")) + " " + quote(served.path() + "/late.crl"));
    // Set back to 0, so the revoked verdict must come from this call and not from an earlier
    // value.
    uint32_t status = 0;
    ASSERT_EQ(verify_certificate(late, list, remote, status), 0);
    EXPECT_EQ(status, DS_CERTREVOKED);
}
