// The x509 layer: MD2 against RFC 1319, stores read from folders (kinds by content, order,
// keys and their passwords, modes), revocation lists installed into the user's store, and
// detached CMS signatures checked both ways against the openssl command line.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "pki_fixture.h"
#include "platform/x509/x509.h"

#include <openssl/rsa.h>

namespace x509 = tb::x509;
using pkitest::quote;

namespace {

// Gives two lowercase digits per byte, high half first, so 0x0F becomes "0f". The lowercase
// matters: results are compared as text with the literals below and with python's hexdigest. With
// n = 0 the result is empty.
std::string hex(const uint8_t *p, size_t n) {
    static const char *h = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += h[p[i] >> 4];
        s += h[p[i] & 15];
    }
    return s;
}

// Truncates an existing file in place, so its name stays and only bytes and times change; the
// stamp tests build on that. The mode is set by chmod after writing because the one fopen gives
// depends on the umask. A failed open is a fatal failure that leaves this helper but not the test
// that called it.
void write_file(const std::string &path, const std::string &bytes, mode_t mode = 0600) {
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    ::chmod(path.c_str(), mode);
}

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. A path
// that cannot be read gives 0, which equals none of the modes expected below, so a missing file
// shows up as a mismatch.
mode_t mode_of(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

const x509::StoreEntry *entry(const x509::Store &s, const std::string &cn) {
    for (const x509::StoreEntry &e : s.certs)
        if (x509::name_attribute(e.cert.subject(), "2.5.4.3") == cn)
            return &e;
    return nullptr;
}

// Keeps the store's order, which the tests compare along with the names. A certificate without a
// common name still takes its place as "?", so it cannot vanish from the comparison.
std::vector<std::string> common_names(const x509::Store &s) {
    std::vector<std::string> out;
    for (const x509::StoreEntry &e : s.certs)
        out.push_back(x509::name_attribute(e.cert.subject(), "2.5.4.3").value_or("?"));
    return out;
}

} // namespace

// --- MD2 -------------------------------------------------------------------------------------

TEST(Md2, Rfc1319TestSuite) {
    // The test suite of RFC 1319, appendix A.5.
    const std::pair<const char *, const char *> rows[] = {
        {"", "8350e5a3e24c153df2275c9f80692773"},
        {"a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
        {"abc", "da853b0d3f88d99b30283a69e6ded6bb"},
        {"message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
        {"abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "da33def2a42df13975352846c30338cd"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "d5976f79d83d3a0dc9806c3c66f3efd8"},
    };
    // The digest of the whole text comes first; then the same text in pieces must lead to the same
    // value, so state carried between update calls is checked as well. The empty text reaches
    // finish in the second part with no update call at all.
    for (const auto &[text, want] : rows) {
        x509::Md2 whole;
        whole.update(text, std::strlen(text));
        uint8_t d[16];
        whole.finish(d);
        EXPECT_EQ(hex(d, 16), want) << text;
        // The same in pieces of every size from 1 to 17.
        for (size_t step = 1; step <= 17; ++step) {
            // MD2 works on blocks of 16 bytes: steps below 16 leave partial blocks between calls,
            // 16 feeds exact blocks, and 17 crosses a block boundary. The 80-digit row at step 17
            // arrives as four pieces of 17 and one of 12. A fresh object is needed for each step
            // since finish ends a digest.
            x509::Md2 parts;
            for (size_t i = 0; i < std::strlen(text); i += step)
                parts.update(text + i, std::min(step, std::strlen(text) - i));
            parts.finish(d);
            EXPECT_EQ(hex(d, 16), want) << text << " in pieces of " << step;
        }
    }
}

// The two arrays run in parallel: names[i] is the spelling given to this layer, py[i] the hashlib
// function that must agree. The rows cover upper and lower case and a dash, so "SHA256" and
// "sha-256" must both find the same digest.
TEST(Digests, ByNameAgreeWithHashlib) {
    const char *names[] = {"SHA256", "sha-256", "SHA1", "md5", "SHA512", "sha384"};
    const char *py[] = {"sha256", "sha256", "sha1", "md5", "sha512", "sha384"};
    for (size_t i = 0; i < std::size(names); ++i) {
        const EVP_MD *md = x509::digest_by_name(names[i]);
        // Fatal, since EVP_Digest below cannot compute anything without a digest.
        ASSERT_NE(md, nullptr) << names[i];
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_Digest("abc", 3, out, &n, md, nullptr);
        std::string want = pkitest::run_out(std::string("python3 -c \"import hashlib;print(hashlib.") + py[i] +
                                            "(b'abc').hexdigest())\"");
        // python's print ends its line with a newline, so one is added to our side before
        // comparing.
        EXPECT_EQ(hex(out, n) + "\n", want) << names[i];
    }
    // MD2 is to be had only through the Md2 class, not by name; it gets the same null as a name
    // that is no digest at all.
    EXPECT_EQ(x509::digest_by_name("md2"), nullptr);
    EXPECT_EQ(x509::digest_by_name("whirl"), nullptr);
}

// --- Stores ----------------------------------------------------------------------------------

TEST(Stores, FoldersFromPlaces) {
    // Puts the user's and the machine's stores under two chosen folders. The checks after it
    // compare paths as text, with the user's stores one level deeper, under "tamberly".
    pkitest::Places places("/tmp/appdata-x", "/tmp/windows-x");
    EXPECT_EQ(x509::store_folder(x509::Location::current_user, "MY"), "/tmp/appdata-x/tamberly/certificates/MY");
    EXPECT_EQ(x509::store_folder(x509::Location::local_machine, "ROOT"), "/tmp/windows-x/certificates/ROOT");
    // A store name must be a single folder name. One that could climb out of the certificates
    // folder gives an empty path instead of a path elsewhere.
    EXPECT_EQ(x509::store_folder(x509::Location::current_user, "../MY"), "");
    EXPECT_EQ(x509::store_folder(x509::Location::current_user, ".."), "");
}

// One file can yield several entries: leaf.p12 gives two certificates, so three files make a list
// of four. The order follows the files' names first and the order inside a file second.
TEST(Stores, MyStoreListsKeysInNameOrder) {
    pkitest::StoreCopy copy;
    x509::Store my;
    x509::Error err;
    // The false asks for an existing store without creating one; the test of absent stores below
    // shows both settings.
    ASSERT_EQ(x509::open_store(x509::Location::current_user, "MY", false, my, &err), x509::Status::ok) << err.text;
    EXPECT_FALSE(my.read_only);
    // leaf.p12 (the leaf and its issuer), own_self.pfx, signer.pem: bytewise file order.
    EXPECT_EQ(common_names(my),
              (std::vector<std::string>{"Test Leaf", "Test Intermediate", "Own Self Signed", "Test Signer"}));
    const x509::StoreEntry *leaf = entry(my, "Test Leaf");
    ASSERT_TRUE(leaf);
    EXPECT_TRUE(leaf->has_private_key);
    EXPECT_EQ(leaf->key_kind, x509::StoreEntry::KeyKind::pkcs12);
    EXPECT_EQ(leaf->friendly_name, "Test Leaf Key");
    // The intermediate came out of leaf.p12 as the leaf's issuer. The key in that file belongs to
    // the leaf alone, so the issuer must not be marked as having one.
    EXPECT_FALSE(entry(my, "Test Intermediate")->has_private_key);
    EXPECT_TRUE(entry(my, "Own Self Signed")->has_private_key);
    const x509::StoreEntry *signer = entry(my, "Test Signer");
    ASSERT_TRUE(signer);
    EXPECT_TRUE(signer->has_private_key);
    // Here certificate and key lie in two files, signer.pem and signer.key. The kind is that of
    // the key file, unlike the leaf, whose key sits in the .p12 with its certificate.
    EXPECT_EQ(signer->key_kind, x509::StoreEntry::KeyKind::pkcs8);
}

// A key file that group or others can read loses its key but not its certificate. Mode 0644 opens
// signer.key to everybody and 0640 opens leaf.p12 to the group only; either is enough. The store
// itself still opens with status ok, and the skipped keys are told in its notes.
TEST(Stores, KeysOthersCanReadAreSkipped) {
    pkitest::StoreCopy copy;
    ::chmod((copy.user_store("MY") + "/signer.key").c_str(), 0644);
    ::chmod((copy.user_store("MY") + "/leaf.p12").c_str(), 0640);
    x509::Store my;
    ASSERT_EQ(x509::open_store(x509::Location::current_user, "MY", false, my, nullptr), x509::Status::ok);
    ASSERT_TRUE(entry(my, "Test Signer"));
    EXPECT_FALSE(entry(my, "Test Signer")->has_private_key);
    EXPECT_FALSE(entry(my, "Test Leaf")->has_private_key);
    EXPECT_GE(my.notes.size(), 2u);
}

// Opening the store needs no password: the entries are listed with their key flags first, and a
// password comes into play only when load_private_key is called. The table then checks both the
// status and how often the prompt was asked.
TEST(Stores, PasswordsEmptyFirstThenAsked) {
    pkitest::StoreCopy copy;
    x509::Store my;
    ASSERT_EQ(x509::open_store(x509::Location::current_user, "MY", false, my, nullptr), x509::Status::ok);
    // Counts the prompt calls of one row. The prompts hold it by reference, so the loop has to
    // reset it before each load.
    int asked = 0;
    auto prompt_with = [&](const char *password) {
        // The prompt's contract: fill in the password and return true, or return false to cancel.
        // The password pointer is captured by value, so the prompt stays usable after prompt_with
        // has returned.
        return x509::PasswordPrompt([&asked, password](const std::string &, std::string &out) {
            ++asked;
            if (!password)
                return false;
            out = password;
            return true;
        });
    };
    struct Row {
        const char *cn;
        const char *password; // what the prompt answers (null: cancel)
        bool with_prompt;
        x509::Status want;
        int asked;
    };
    // The leaf opens without a question, so its prompt's answer is never used. Cancelling ends
    // after one question and a missing prompt after none, both as aborted. A password that stays
    // wrong is asked for three times and then ends as crypto. The intermediate has no key, so the
    // answer is not_found before any question.
    const Row rows[] = {
        {"Test Leaf", "unused", true, x509::Status::ok, 0}, // the empty password opens it
        {"Test Signer", "pki-password", true, x509::Status::ok, 1},
        {"Own Self Signed", "pki-password", true, x509::Status::ok, 1},
        {"Test Signer", nullptr, true, x509::Status::aborted, 1},
        {"Test Signer", nullptr, false, x509::Status::aborted, 0},
        {"Test Signer", "wrong", true, x509::Status::crypto, 3},
        {"Test Intermediate", "x", true, x509::Status::not_found, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.cn) + " / " + (r.password ? r.password : "(cancel)"));
        asked = 0;
        x509::Key key;
        x509::Error err;
        const x509::StoreEntry *e = entry(my, r.cn);
        ASSERT_TRUE(e);
        // A default-made PasswordPrompt is empty and stands for nobody to ask, which differs from
        // a prompt that cancels: the count stays 0 instead of 1.
        x509::Status s = x509::load_private_key(*e, r.with_prompt ? prompt_with(r.password) : x509::PasswordPrompt(),
                                                key, &err);
        EXPECT_EQ(s, r.want) << err.text;
        EXPECT_EQ(asked, r.asked);
        // The key may be set only together with status ok; after a cancel or a wrong password it
        // must still be empty.
        EXPECT_EQ(static_cast<bool>(key), r.want == x509::Status::ok);
        if (key) {
            // Opening a key file is not enough: the private key must pair with the certificate of
            // the entry it was loaded for.
            EXPECT_TRUE(key.matches(e->cert));
        }
    }
}

// The reading goes by what a file holds, not by its ending: c.txt gives two certificates and a
// list although its name says nothing, while d.der has a fitting name and gives nothing.
TEST(Stores, FileKindsByContent) {
    pkitest::TempDir tmp;
    std::string d = tmp.path();
    // DER certificate and list, a PEM bundle under a neutral name, a file of junk.
    pkitest::run("openssl x509 -in " + quote(pkitest::file("root.pem")) + " -outform DER -out " + quote(d + "/a.cer"));
    pkitest::run("cp " + quote(pkitest::file("inter_5.crl")) + " " + quote(d + "/b.crl"));
    pkitest::run("cat " + quote(pkitest::file("inter.pem")) + " " + quote(pkitest::file("leaf.pem")) + " " +
                 quote(pkitest::file("inter_255.crl.pem")) + " > " + quote(d + "/c.txt"));
    write_file(d + "/d.der", "not a certificate at all");
    x509::Store s;
    // The junk file does not make the folder fail. The status stays ok and the file shows up as
    // the single note checked below.
    ASSERT_EQ(x509::read_store_folder(d, s, nullptr), x509::Status::ok);
    EXPECT_EQ(common_names(s), (std::vector<std::string>{"Test Root", "Test Intermediate", "Test Leaf"}));
    // One list is b.crl in DER, the other the PEM block at the end of c.txt, behind two
    // certificates.
    EXPECT_EQ(s.crls.size(), 2u);
    EXPECT_EQ(s.notes.size(), 1u);
    for (const x509::StoreEntry &e : s.certs)
        EXPECT_FALSE(e.has_private_key);
}

// Creation is asked for by the third argument of open_store and works for the user's stores. For
// the machine's stores the answer stays not_found even with true.
TEST(Stores, AbsentAndCreatedStores) {
    pkitest::TempDir tmp;
    pkitest::Places places(tmp.path() + "/appdata", tmp.path() + "/windows");
    x509::Store s;
    EXPECT_EQ(x509::open_store(x509::Location::current_user, "MY", false, s, nullptr), x509::Status::not_found);
    EXPECT_EQ(x509::open_store(x509::Location::local_machine, "ROOT", true, s, nullptr), x509::Status::not_found);
    ASSERT_EQ(x509::open_store(x509::Location::current_user, "MY", true, s, nullptr), x509::Status::ok);
    // The temporary folder held no "appdata" yet, so the folders on the way were made as well. The
    // new store is closed to group and others, as the rule on writable folders needs.
    EXPECT_EQ(mode_of(tmp.path() + "/appdata/tamberly/certificates/MY"), 0700u);
    EXPECT_TRUE(s.certs.empty());
    // A store folder that others can write is not used.
    std::string root = tmp.path() + "/appdata/tamberly/certificates/ROOT";
    ASSERT_EQ(x509::open_store(x509::Location::current_user, "ROOT", true, s, nullptr), x509::Status::ok);
    pkitest::run("cp " + quote(pkitest::file("root.pem")) + " " + quote(root));
    ::chmod(root.c_str(), 0777);
    x509::Error err;
    // A refused store is reported with the same status as an absent one; the error text alone
    // tells the two apart.
    EXPECT_EQ(x509::open_store(x509::Location::current_user, "ROOT", false, s, &err), x509::Status::not_found);
    EXPECT_NE(err.text.find("other users"), std::string::npos) << err.text;
    ::chmod(root.c_str(), 0755);
    // With 0755 others can still list and read the folder, and it opens again. For a store folder
    // it is writing by others that counts, unlike for a key file.
    ASSERT_EQ(x509::open_store(x509::Location::current_user, "ROOT", false, s, nullptr), x509::Status::ok);
    EXPECT_EQ(s.certs.size(), 1u);
}

// Every folder between the application-data folder and a store counts: with the
// "certificates" folder (or "tamberly") writable by others, a store could be swapped for
// any folder of certificates, so the stores are absent; a store or folder on the way that
// is a symbolic link is refused wherever it leads.
TEST(Stores, EveryFolderAboveAStoreMustBeTheUsers) {
    pkitest::StoreCopy copy;
    const std::string tamberly = copy.appdata() + "/tamberly", certificates = tamberly + "/certificates";
    // Opens a store afresh and counts it as open only if it also gave a certificate or a list, so
    // an empty store would not pass for a real one. The error text goes to *why when the caller
    // wants it.
    auto opens = [](x509::Location where, const std::string &name, std::string *why = nullptr) {
        x509::Store s;
        x509::Error err;
        x509::Status st = x509::open_store(where, name, false, s, &err);
        if (why)
            *why = err.text;
        return st == x509::Status::ok && (!s.certs.empty() || !s.crls.empty());
    };
    // All three stores must open before anything is changed. Otherwise the refusals below could
    // have another cause than the folder's mode.
    for (const char *name : {"MY", "CA", "ROOT"})
        ASSERT_TRUE(opens(x509::Location::current_user, name)) << name;
    for (const std::string &folder : {certificates, tamberly}) {
        SCOPED_TRACE(folder);
        // The modes differ in who may write: 0777 everybody, 0770 the group but not others, 0702
        // others who may not even read. Each of them must be enough for a refusal.
        for (mode_t mode : {0777, 0770, 0702}) {
            ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
            for (const char *name : {"MY", "CA", "ROOT"}) {
                std::string why;
                EXPECT_FALSE(opens(x509::Location::current_user, name, &why)) << name << " " << mode;
                // The message must name the folder at fault, here one above the store, and not the
                // store that was asked for.
                EXPECT_NE(why.find(folder + ": not used"), std::string::npos) << why;
            }
            // Nothing is installed through such a folder either.
            x509::Crl crl = x509::Crl::from_pem(pkitest::run_out("cat " + quote(pkitest::file("inter_5.crl.pem"))));
            // The list must have been read properly: an empty one is refused as invalid, and the
            // not_found expected next would then say nothing about the folder.
            ASSERT_TRUE(crl);
            EXPECT_EQ(x509::install_crl(crl, nullptr), x509::Status::not_found);
        }
        // Sets the folder right again before the next turn, so that one folder at a time is open
        // to others and the message can name just that one.
        ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    }
    // ROOT swapped for a link to a folder of certificates, and "certificates" itself a link
    // to a copy of the real one.
    std::string other = copy.appdata() + "/other";
    // cp -a keeps the modes, so the folders the links lead to would pass the mode rule by
    // themselves. What gets refused below is then the link and not its target.
    pkitest::run("cp -a " + quote(certificates) + " " + quote(other));
    pkitest::run("mv " + quote(certificates + "/ROOT") + " " + quote(certificates + "/ROOT.real") + " && ln -s " +
                 quote(other + "/ROOT") + " " + quote(certificates + "/ROOT"));
    std::string why;
    EXPECT_FALSE(opens(x509::Location::current_user, "ROOT", &why));
    EXPECT_NE(why.find("symbolic link"), std::string::npos) << why;
    // A link in the place of ROOT touches ROOT alone; its neighbour in the same folder still
    // opens.
    EXPECT_TRUE(opens(x509::Location::current_user, "MY"));
    pkitest::run("mv " + quote(certificates) + " " + quote(tamberly + "/real") + " && ln -s " + quote(other) + " " +
                 quote(certificates));
    // Now the link lies above the stores. All three are refused, although MY and CA are real
    // folders at its far end.
    for (const char *name : {"MY", "CA", "ROOT"})
        EXPECT_FALSE(opens(x509::Location::current_user, name)) << name;
    // The machine's stores: the same rule below the Windows directory.
    ASSERT_TRUE(opens(x509::Location::local_machine, "CA"));
    const std::string machine = copy.windows() + "/certificates";
    // The machine's CA opened just before, so the changed mode of the folder above it is the one
    // thing that can close it.
    ASSERT_EQ(::chmod(machine.c_str(), 0777), 0);
    EXPECT_FALSE(opens(x509::Location::local_machine, "CA"));
    ::chmod(machine.c_str(), 0755);
}

// --- Installing revocation lists ---------------------------------------------------------------

// A store's stamp stays while nothing of it changes and changes with anything the reading
// depends on: a file that comes, goes or gets other bytes of the same length, a key file's
// mode, a folder above the store that others may now write, another place for the stores.
// A stamp taken right after a change is not settled.
TEST(Stores, StampsChangeWithWhatTheReadingSees) {
    // A label and one change to make in a fresh copy of the stores. The changes are kept as
    // functions so that the loop can take a stamp before and after each.
    struct Case {
        const char *what;
        std::function<void(pkitest::StoreCopy &)> change;
    };
    const auto my = [](pkitest::StoreCopy &c) { return c.user_store("MY"); };
    const Case cases[] = {
        {"a file added", [&](pkitest::StoreCopy &c) { write_file(my(c) + "/more.pem", "not a certificate\n"); }},
        {"a file removed", [&](pkitest::StoreCopy &c) { EXPECT_EQ(::unlink((my(c) + "/leaf.p12").c_str()), 0); }},
        {"other bytes, the same length",
         [&](pkitest::StoreCopy &c) {
             std::string bytes = pkitest::read(my(c) + "/signer.pem");
             ASSERT_FALSE(bytes.empty());
             // One flipped bit in the middle leaves the length as it was, and the old mode is
             // passed on when writing. So neither size nor mode can give the change away. If the
             // file came back empty, the lambda would return early and the comparison of stamps in
             // the loop would fail too.
             bytes[bytes.size() / 2] ^= 1;
             write_file(my(c) + "/signer.pem", bytes, mode_of(my(c) + "/signer.pem"));
         }},
        {"a key file's mode", [&](pkitest::StoreCopy &c) { ::chmod((my(c) + "/signer.key").c_str(), 0644); }},
        {"a folder above the store", [&](pkitest::StoreCopy &c) { ::chmod((c.appdata() + "/tamberly").c_str(), 0777); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A copy for each case keeps the changes from adding up, and its files are new, which the
        // check for an unsettled stamp needs.
        pkitest::StoreCopy copy;
        // Starts as true so that the check proves store_stamp cleared it.
        bool settled = true;
        const std::string before = x509::store_stamp(x509::Location::current_user, "MY", &settled);
        EXPECT_FALSE(settled); // the copy was just made
        // Asking twice with nothing changed must give the same text, or the comparison after the
        // change would prove nothing. The settled flag may be left out with nullptr.
        EXPECT_EQ(x509::store_stamp(x509::Location::current_user, "MY", nullptr), before);
        c.change(copy);
        EXPECT_NE(x509::store_stamp(x509::Location::current_user, "MY", nullptr), before);
    }
    pkitest::StoreCopy one, other;
    const std::string here = x509::store_stamp(x509::Location::current_user, "MY", nullptr);
    // Both copies hold the same files. Pointing the places at the first one must still change the
    // stamp, so a stamp taken for one place is not mistaken for that of another.
    pkitest::Places moved(one.appdata(), one.windows());
    EXPECT_NE(x509::store_stamp(x509::Location::current_user, "MY", nullptr), here);
}

// Once a store folder's times are old enough to be trusted, its entries are listed again
// only when the folder's own line of the stamp changes: each change of what is in a
// settled folder still changes its stamp, and the stamp of several stores is the stamp of
// each, whichever stores share the folders above their own.
TEST(Stores, SettledFoldersStillShowEveryChange) {
    // Like the cases above, but the change gets the store's folder, since here one copy holds a
    // store for each case.
    struct Case {
        const char *what;
        std::function<void(const std::string &folder)> change;
    };
    const Case cases[] = {
        {"a file added", [](const std::string &f) { write_file(f + "/more.pem", "not a certificate\n"); }},
        {"a file removed", [](const std::string &f) { EXPECT_EQ(::unlink((f + "/signer.pem").c_str()), 0); }},
        {"a file renamed",
         [](const std::string &f) { EXPECT_EQ(::rename((f + "/signer.pem").c_str(), (f + "/renamed.pem").c_str()), 0); }},
        {"other bytes, the same length",
         [](const std::string &f) {
             std::string bytes = pkitest::read(f + "/signer.pem");
             ASSERT_FALSE(bytes.empty());
             bytes[bytes.size() / 2] ^= 1;
             write_file(f + "/signer.pem", bytes, mode_of(f + "/signer.pem"));
         }},
    };
    pkitest::StoreCopy copy;
    std::vector<std::string> names;
    // Each case gets its own store, CASE0 to CASE3, all copied from MY. Changing one leaves the
    // others settled, so a single wait serves all four cases.
    for (size_t i = 0; i < std::size(cases); ++i) {
        names.push_back("CASE" + std::to_string(i));
        ASSERT_EQ(pkitest::run("cp -a " + quote(copy.user_store("MY")) + " " + quote(copy.user_store(names.back()))), 0);
    }
    // Until every folder's times lie two seconds back (at most ten seconds).
    const auto settle = [&] {
        // Asks for the stamps of the four stores until a whole round leaves the flag alone. The
        // flag is set to true before each round because one recent folder is enough to clear it.
        // With 100 tries and 100 ms of sleep after a failed one, it gives up after about ten
        // seconds and returns false.
        bool settled = false;
        for (int tries = 0; tries < 100 && !settled; ++tries) {
            settled = true;
            for (const std::string &n : names) x509::store_stamp(x509::Location::current_user, n, &settled);
            if (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return settled;
    };
    ASSERT_TRUE(settle()) << "the copied folders never settled";
    // MY and the four case stores, five in all. They share the folders above them, which is what
    // the combined stamp has to cope with.
    std::vector<std::pair<x509::Location, std::string>> all{{x509::Location::current_user, "MY"}};
    for (const std::string &n : names) all.emplace_back(x509::Location::current_user, n);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const std::string before = x509::store_stamp(x509::Location::current_user, names[i], nullptr);
        EXPECT_EQ(x509::store_stamp(x509::Location::current_user, names[i], nullptr), before);
        // Taken anew in each turn: the stores of earlier cases have changed by now, so a stamp
        // from before the loop would differ anyway and hide a change that was missed.
        const std::string allBefore = x509::stores_stamp(all, nullptr);
        cases[i].change(copy.user_store(names[i]));
        EXPECT_NE(x509::store_stamp(x509::Location::current_user, names[i], nullptr), before);
        EXPECT_NE(x509::stores_stamp(all, nullptr), allBefore);
    }
    // The entries that came with a change are in the stamps after it, settled again.
    ASSERT_TRUE(settle()) << "the changed folders never settled";
    // The indexes point into names: case 0 added more.pem and case 2 made renamed.pem. These are
    // the two files whose names were not there when the folders first settled.
    const std::pair<size_t, const char *> newcomers[] = {{0, "more.pem"}, {2, "renamed.pem"}};
    for (const auto &[i, file] : newcomers) {
        SCOPED_TRACE(file);
        const std::string before = x509::store_stamp(x509::Location::current_user, names[i], nullptr);
        const std::string path = copy.user_store(names[i]) + "/" + file;
        std::string bytes = pkitest::read(path);
        ASSERT_FALSE(bytes.empty());
        // Rewriting a file in place does not touch the times of its folder, and the length and
        // mode stay too. The stamp can change only if the new entry itself is being watched.
        bytes[0] ^= 1;
        write_file(path, bytes, mode_of(path));
        EXPECT_NE(x509::store_stamp(x509::Location::current_user, names[i], nullptr), before);
    }
}

// Both lists come from the same issuer and so share one file name, which makes installing a matter
// of replacing: an equal or higher number may, a lower one is refused as stale.
TEST(Stores, InstallCrlKeepsTheNewest) {
    pkitest::StoreCopy copy;
    std::string machine_before = pkitest::run_out("ls -l " + quote(copy.windows() + "/certificates/CA"));
    // Reads the CA store again on each call, so the result shows what is on disk and not what an
    // earlier opening saw.
    auto installed = [&] {
        x509::Store ca;
        x509::open_store(x509::Location::current_user, "CA", false, ca, nullptr);
        return ca;
    };
    // Reading with -inform DER also checks the form of the installed file. openssl prints the
    // number in hex, so 255 comes out as 0xFF.
    auto numbers_in_file = [&](const std::string &path) {
        return pkitest::run_out("openssl crl -noout -crlnumber -inform DER -in " + quote(path));
    };
    std::string hash = pkitest::run_out("openssl crl -noout -hash -in " + quote(pkitest::file("inter_5.crl.pem")));
    // Cuts the newline that openssl prints, which would otherwise end up in the file name. If
    // there were no other character, npos + 1 wraps to 0 and the whole text goes.
    hash.erase(hash.find_last_not_of("\n") + 1);
    std::string file = copy.user_store("CA") + "/" + hash + ".crl";

    x509::Error err;
    ASSERT_EQ(x509::install_crl(pkitest::crl("inter_255"), &err), x509::Status::ok) << err.text;
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(numbers_in_file(file), "crlNumber=0xFF\n");
    // Again: the same number replaces it.
    ASSERT_EQ(x509::install_crl(pkitest::crl("inter_255"), &err), x509::Status::ok) << err.text;
    // A lower number never goes over a higher one.
    EXPECT_EQ(x509::install_crl(pkitest::crl("inter_5"), &err), x509::Status::stale);
    // The refused list must leave the installed file as it was, so the number is read from the
    // disk again.
    EXPECT_EQ(numbers_in_file(file), "crlNumber=0xFF\n");
    // Installing writes a file named by the hash and leaves inter_5.crl alone, although that one
    // is older and has the same issuer.
    EXPECT_EQ(installed().crls.size(), 2u); // the store's own inter_5.crl and the installed one
    // No temporary files are left, and the machine's store is untouched.
    EXPECT_EQ(pkitest::run_out("ls -a " + quote(copy.user_store("CA")) + " | grep -c install || true"), "0\n");
    EXPECT_EQ(pkitest::run_out("ls -l " + quote(copy.windows() + "/certificates/CA")), machine_before);
}

// Neither the application-data folder nor anything below it exists, so the first list installed
// has to make the whole way to the CA store. A list that holds nothing is refused as invalid.
TEST(Stores, InstallCrlMakesTheFolder) {
    pkitest::TempDir tmp;
    pkitest::Places places(tmp.path() + "/appdata", tmp.path() + "/windows");
    ASSERT_EQ(x509::install_crl(pkitest::crl("inter_5"), nullptr), x509::Status::ok);
    EXPECT_EQ(mode_of(tmp.path() + "/appdata/tamberly/certificates/CA"), 0700u);
    EXPECT_EQ(x509::install_crl(x509::Crl(), nullptr), x509::Status::invalid);
}

// --- Names ---------------------------------------------------------------------------------------

TEST(Names, TextAgreesWithOpenssl) {
    for (const char *n : {"leaf", "root", "ext_demo"}) {
        x509::Cert c = pkitest::cert(n);
        // openssl's RFC 2253 form lists the parts the other way round.
        std::string out = pkitest::run_out("openssl x509 -noout -subject -nameopt RFC2253 -in " +
                                           quote(pkitest::file(std::string(n) + ".pem")));
        std::string mine = x509::name_text(c.subject());
        std::vector<std::string> parts;
        // Cuts the text at ", ". In "CN=Test Leaf, O=Tamberly Test" the comma is at 12, so the
        // first part is "CN=Test Leaf" and the next starts at 14. For the last part comma is npos,
        // and substr takes all that is left. This holds for names whose values contain no ", "
        // themselves.
        for (size_t at = 0; at <= mine.size();) {
            size_t comma = mine.find(", ", at);
            parts.push_back(mine.substr(at, comma - at));
            if (comma == std::string::npos)
                break;
            at = comma + 2;
        }
        std::string reversed;
        // Counts down to 0 without running below it, as i is tested before it is lowered. A comma
        // follows each part but the last one written, which gives "O=Tamberly Test,CN=Test Leaf".
        for (size_t i = parts.size(); i-- > 0;)
            reversed += parts[i] + (i ? "," : "");
        EXPECT_EQ("subject=" + reversed + "\n", out) << n;
    }
    EXPECT_EQ(x509::name_text(pkitest::cert("leaf").subject()), "CN=Test Leaf, O=Tamberly Test");
    EXPECT_EQ(x509::name_attribute(pkitest::cert("leaf").issuer(), "2.5.4.3"), "Test Intermediate");
    EXPECT_FALSE(x509::name_attribute(pkitest::cert("leaf").issuer(), "2.5.4.6"));
}

// --- CMS -----------------------------------------------------------------------------------------

namespace {

// Signs with the leaf's key and verifies through this layer, while openssl works on the same bytes
// in a file. SetUp runs before each test, so tests may change copies of data_ or write files
// without touching one another.
class Cms : public ::testing::Test {
  protected:
    void SetUp() override {
        // Makes 62909 bytes, enough for many update calls: signing takes 81 pieces of up to 777
        // bytes, the last of 749, and verifying takes 63 pieces of up to 1000.
        data_ = "<form>signed bytes\n";
        for (int i = 0; i < 2000; ++i)
            data_ += "line " + std::to_string(i) + " of the canonical form\n";
        write_file(tmp_.path() + "/data", data_);
        leaf_ = pkitest::cert("leaf");
        inter_ = pkitest::cert("inter");
        // The leaf's unencrypted key, as the test PKI keeps it.
        BIO *b = BIO_new_file(pkitest::file("leaf.key").c_str(), "r");
        key_ = x509::Key(PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr));
        BIO_free(b);
        // A fatal failure in SetUp keeps googletest from running the test body, so no test starts
        // with an empty key.
        ASSERT_TRUE(key_);
    }

    // Signs data_ as the leaf and returns the detached blob, with the certificates in extra
    // carried along. The call order is start, update for each piece, then finish. The checks here
    // are the non-fatal kind because fatal ones cannot be used in a function that returns a value.
    std::vector<uint8_t> sign(const std::vector<x509::Cert> &extra) {
        x509::CmsSigner s;
        x509::Error err;
        EXPECT_EQ(s.start(leaf_, key_, extra, EVP_sha256(), &err), x509::Status::ok) << err.text;
        // In uneven pieces, as the canonical writer hands them over.
        for (size_t i = 0; i < data_.size(); i += 777)
            EXPECT_EQ(s.update(data_.data() + i, std::min<size_t>(777, data_.size() - i), &err), x509::Status::ok);
        std::vector<uint8_t> blob;
        EXPECT_EQ(s.finish(blob, &err), x509::Status::ok) << err.text;
        return blob;
    }

    // Verifies the blob against data; the match, with the verifier's findings in *v.
    bool verify(const std::vector<uint8_t> &blob, const std::string &data, std::string *digest = nullptr) {
        x509::CmsVerifier v;
        x509::Error err;
        // A blob refused at the start is a failure of its own. Without that, a caller expecting
        // false for changed data would pass for the wrong reason.
        if (v.start(blob.data(), blob.size(), {}, &err) != x509::Status::ok) {
            ADD_FAILURE() << err.text;
            return false;
        }
        for (size_t i = 0; i < data.size(); i += 1000)
            v.update(data.data() + i, std::min<size_t>(1000, data.size() - i), &err);
        // The status and the match are two answers: data that does not match still ends with
        // status ok and leaves ok false. An error status would mean that the check could not be
        // done.
        bool ok = false;
        EXPECT_EQ(v.finish(ok, &err), x509::Status::ok) << err.text;
        // Holds for changed data as well, since who signed is read from the blob and does not
        // depend on the data.
        EXPECT_TRUE(v.signer().same_as(leaf_));
        if (digest)
            *digest = v.digest_name();
        return ok;
    }

    std::string path(const std::string &n) const { return tmp_.path() + "/" + n; }

    pkitest::TempDir tmp_;
    std::string data_;
    x509::Cert leaf_, inter_;
    x509::Key key_;
};

std::string bytes_of(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

// Goes on one character after each find, so overlapping places count too: "aa" is found twice in
// "aaa".
size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

// Our blobs are given to openssl with the data in a file of its own, then their printed structure
// is searched, and last our verifier reads them. The two rows differ in whether the intermediate
// travels in the blob.
TEST_F(Cms, OurBlobsPassOpensslVerify) {
    struct Row {
        std::vector<x509::Cert> extra;
        size_t certs;
    };
    const Row rows[] = {{{inter_}, 2}, {{}, 1}}; // the chain, and the chain truncated
    for (const Row &r : rows) {
        std::vector<uint8_t> blob = sign(r.extra);
        write_file(path("blob.der"), bytes_of(blob));
        // Without the chain in the blob, openssl needs the intermediate among its roots.
        pkitest::run("cat " + quote(pkitest::file("root.pem")) +
                     (r.certs == 1 ? " " + quote(pkitest::file("inter.pem")) : std::string()) + " > " +
                     quote(path("cafile.pem")));
        // With -binary the content is taken byte for byte, without changing line ends. With
        // -purpose any the result does not hang on the uses the leaf's certificate allows.
        EXPECT_EQ(pkitest::run("openssl cms -verify -binary -inform DER -in " + quote(path("blob.der")) + " -content " +
                               quote(path("data")) + " -CAfile " + quote(path("cafile.pem")) +
                               " -purpose any -out /dev/null 2>/dev/null"),
                  0);
        std::string print = pkitest::run_out("openssl cms -cmsout -print -inform DER -in " + quote(path("blob.der")));
        EXPECT_NE(print.find("sha256"), std::string::npos);
        // The absent content is what makes the signature detached: the blob alone does not hold
        // the data.
        EXPECT_NE(print.find("eContent: <ABSENT>"), std::string::npos);
        // The value stands indented on the line after its label. With the blanks gone, the two
        // lines can be searched as one fixed text whatever the indent.
        std::string bare;
        for (char c : print)
            if (c != ' ')
                bare += c;
        EXPECT_NE(bare.find("signedAttrs:\n<ABSENT>"), std::string::npos) << print;
        EXPECT_EQ(count(print, "cert_info:"), r.certs);
        // Issuer and serial number name the signer.
        EXPECT_NE(print.find("d.issuerAndSerialNumber:"), std::string::npos);
        EXPECT_TRUE(verify(blob, data_));
    }
}

TEST_F(Cms, OneChangedByteDoesNotMatch) {
    std::vector<uint8_t> blob = sign({inter_});
    // The places lie in the first, a middle and the last of the pieces verify hands over, so an
    // update that drops one of them would be noticed.
    for (size_t at : {size_t{0}, data_.size() / 2, data_.size() - 1}) {
        std::string changed = data_;
        changed[at] ^= 0x01;
        EXPECT_FALSE(verify(blob, changed)) << at;
    }
    // Bytes added at the end or missing at the front must fail as well, not just changed ones.
    EXPECT_FALSE(verify(blob, data_ + " "));
    EXPECT_FALSE(verify(blob, data_.substr(1)));
    // A changed byte of the signature value itself.
    std::vector<uint8_t> broken = blob;
    // The signature value ends the blob, as there are no attributes after it, and ten bytes from
    // the end is inside it. The lengths around it stay right, so the blob still parses and the
    // mismatch shows up in finish.
    broken[broken.size() - 10] ^= 0x40;
    EXPECT_FALSE(verify(broken, data_));
}

// The opposite direction: openssl signs and our verifier reads. By default openssl signs a set of
// attributes that holds the data's digest; with -noattr the signature is over the data itself.
// Both ways are tried with sha256, sha1 and md5, so old digests are accepted here for verifying
// although signing refuses them below.
TEST_F(Cms, OpensslBlobsVerifyHere) {
    struct Row {
        const char *args;
        const char *digest;
    };
    const Row rows[] = {
        {"", "sha256"},          {"-noattr", "sha256"}, {"-md sha1", "sha1"},
        {"-md sha1 -noattr", "sha1"}, {"-md md5", "md5"}, {"-md md5 -noattr", "md5"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.args);
        ASSERT_EQ(pkitest::run("openssl cms -sign -binary -outform DER -in " + quote(path("data")) + " -signer " +
                               quote(pkitest::file("leaf.pem")) + " -inkey " + quote(pkitest::file("leaf.key")) + " " +
                               r.args + " -out " + quote(path("o.der")) + " 2>/dev/null"),
                  0);
        std::string b = pkitest::read(path("o.der"));
        std::vector<uint8_t> blob(b.begin(), b.end());
        std::string digest;
        EXPECT_TRUE(verify(blob, data_, &digest));
        // The digest name must come from the blob, since verify is not told which one was used.
        EXPECT_EQ(digest, r.digest);
        std::string changed = data_;
        changed[5] ^= 0x20;
        EXPECT_FALSE(verify(blob, changed));
    }
}

TEST_F(Cms, Md2BlobsVerify) {
    // libcrypto cannot make an MD2 signature: one is put together here. A blob without
    // signed attributes gets the MD2 digest algorithm and an RSA signature over the MD2
    // DigestInfo of the data (the digest by the RFC 1319 code, checked above).
    std::vector<uint8_t> blob = sign({});
    // d2i moves the pointer it is given past what it has read, so it gets a pointer of its own.
    const unsigned char *p = blob.data();
    CMS_ContentInfo *cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(blob.size()));
    ASSERT_NE(cms, nullptr);
    CMS_SignerInfo *si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
    X509_ALGOR *dig = nullptr;
    // The algorithm returned still belongs to cms, so setting it below changes the message in
    // place, and it must not be freed here.
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &dig, nullptr);
    X509_ALGOR_set0(dig, OBJ_nid2obj(NID_md2), V_ASN1_NULL, nullptr);
    x509::Md2 md2;
    md2.update(data_.data(), data_.size());
    std::vector<uint8_t> info = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86,
                                 0xf7, 0x0d, 0x02, 0x02, 0x05, 0x00, 0x04, 0x10};
    // The 18 bytes above are followed by 16 for the digest, 34 in all. finish writes straight into
    // that tail, so the resize has to come before it.
    info.resize(info.size() + 16);
    md2.finish(info.data() + info.size() - 16);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key_.get(), nullptr);
    ASSERT_NE(ctx, nullptr);
    std::vector<uint8_t> sig(static_cast<size_t>(EVP_PKEY_get_size(key_.get())));
    size_t siglen = sig.size();
    ASSERT_EQ(EVP_PKEY_sign_init(ctx), 1);
    // No digest is set on the context, so the RSA signing pads the given bytes as they are. Naming
    // one would make libcrypto expect a bare digest and wrap it itself.
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
    ASSERT_EQ(EVP_PKEY_sign(ctx, sig.data(), &siglen, info.data(), info.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    // ASN1_STRING_set copies the bytes and replaces the signature that sign made. siglen went in
    // as the size of the buffer and came back as the length written.
    ASN1_STRING_set(CMS_SignerInfo_get0_signature(si), sig.data(), static_cast<int>(siglen));
    // The first call, with a null pointer, only gives the length; the second writes and moves q
    // along, which is why the vector's own pointer is not passed.
    int n = i2d_CMS_ContentInfo(cms, nullptr);
    std::vector<uint8_t> md2_blob(static_cast<size_t>(n));
    unsigned char *q = md2_blob.data();
    i2d_CMS_ContentInfo(cms, &q);
    CMS_ContentInfo_free(cms);

    std::string digest;
    EXPECT_TRUE(verify(md2_blob, data_, &digest));
    EXPECT_EQ(digest, "md2");
    std::string changed = data_;
    changed[7] ^= 0x02;
    EXPECT_FALSE(verify(md2_blob, changed));
}

// Each refusal uses a signer or verifier of its own, so none depends on what a failed start leaves
// behind. The statuses are kept apart: invalid for a digest too weak to sign with, crypto for a
// key that does not fit, bad_data for the wrong kind of blob, not_found for a missing signer.
TEST_F(Cms, RefusesWeakDigestsAndStrangers) {
    x509::CmsSigner s;
    EXPECT_EQ(s.start(leaf_, key_, {}, EVP_sha1(), nullptr), x509::Status::invalid);
    x509::CmsSigner t;
    EXPECT_EQ(t.start(leaf_, key_, {}, EVP_md5(), nullptr), x509::Status::invalid);
    x509::CmsSigner u;
    // The key is the leaf's while the certificate is the intermediate's, so the pair must be
    // refused at the start, before any data is signed.
    EXPECT_EQ(u.start(inter_, key_, {}, EVP_sha256(), nullptr), x509::Status::crypto); // not its key
    x509::CmsVerifier v;
    const uint8_t junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    EXPECT_EQ(v.start(junk, sizeof junk, {}, nullptr), x509::Status::bad_data);
    // A blob that carries its content is not a detached signature.
    ASSERT_EQ(pkitest::run("openssl cms -sign -nodetach -binary -outform DER -in " + quote(path("data")) + " -signer " +
                           quote(pkitest::file("leaf.pem")) + " -inkey " + quote(pkitest::file("leaf.key")) +
                           " -out " + quote(path("att.der")) + " 2>/dev/null"),
              0);
    std::string b = pkitest::read(path("att.der"));
    x509::CmsVerifier w;
    EXPECT_EQ(w.start(reinterpret_cast<const uint8_t *>(b.data()), b.size(), {}, nullptr), x509::Status::bad_data);
    // Without its certificate in the blob the signer is sought among the extra ones.
    ASSERT_EQ(pkitest::run("openssl cms -sign -nocerts -binary -outform DER -in " + quote(path("data")) + " -signer " +
                           quote(pkitest::file("leaf.pem")) + " -inkey " + quote(pkitest::file("leaf.key")) +
                           " -out " + quote(path("nc.der")) + " 2>/dev/null"),
              0);
    std::string nc = pkitest::read(path("nc.der"));
    x509::CmsVerifier x;
    // The blob itself is in order, so this is not bad_data: it names its signer, but nobody handed
    // in a certificate to go with the name.
    EXPECT_EQ(x.start(reinterpret_cast<const uint8_t *>(nc.data()), nc.size(), {}, nullptr), x509::Status::not_found);
    x509::CmsVerifier y;
    // The same blob starts once the leaf is among the extra certificates, so its absence was the
    // one obstacle before.
    EXPECT_EQ(y.start(reinterpret_cast<const uint8_t *>(nc.data()), nc.size(), {leaf_}, nullptr), x509::Status::ok);
}

TEST_F(Cms, ThreadsSignAndVerifyAtOnce) {
    // Certificates and keys are shared between threads (the store's objects are).
    std::vector<uint8_t> blob = sign({inter_});
    std::vector<std::thread> threads;
    // One int per thread, so no two threads write to the same element; the packed bits of a vector
    // of bool would not allow that. The -1 stays if a thread never gets to its result.
    std::vector<int> results(4, -1);
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            // Signer and verifier belong to one thread, while leaf_, key_, inter_, blob and data_
            // are used by all four at once.
            x509::CmsSigner s;
            std::vector<uint8_t> mine;
            bool ok = s.start(leaf_, key_, {inter_}, EVP_sha256(), nullptr) == x509::Status::ok &&
                      s.update(data_.data(), data_.size(), nullptr) == x509::Status::ok &&
                      s.finish(mine, nullptr) == x509::Status::ok;
            x509::CmsVerifier v;
            bool matches = false;
            // The && stops at the first step that fails, so nothing is verified after a failed
            // signing, and a blob that merely parses without matching still counts as a failure.
            ok = ok && v.start(blob.data(), blob.size(), {}, nullptr) == x509::Status::ok &&
                 v.update(data_.data(), data_.size(), nullptr) == x509::Status::ok &&
                 v.finish(matches, nullptr) == x509::Status::ok && matches;
            results[t] = ok ? 1 : 0;
        });
    // The results may be read only after the threads have ended. A thread object destroyed before
    // being joined would also end the whole program.
    for (std::thread &t : threads)
        t.join();
    for (int r : results)
        EXPECT_EQ(r, 1);
}

// --- Downloads -----------------------------------------------------------------------------------

TEST(Fetch, ListsOverHttpOnlyAndBounded) {
    pkitest::TempDir tmp;
    pkitest::run("cp " + quote(pkitest::file("inter_5.crl")) + " " + quote(pkitest::file("inter_255.crl.pem")) + " " +
                 quote(tmp.path()));
    pkitest::HttpServer server(tmp.path());
    ASSERT_GT(server.port(), 0);
    std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    x509::Crl crl;
    x509::Error err;
    // The two good downloads cover both forms, DER here and PEM below, and same_as compares with
    // the list read directly from the test files.
    ASSERT_EQ(x509::fetch_crl(base + "inter_5.crl", crl, &err), x509::Status::ok) << err.text;
    EXPECT_TRUE(crl.same_as(pkitest::crl("inter_5")));
    ASSERT_EQ(x509::fetch_crl(base + "inter_255.crl.pem", crl, &err), x509::Status::ok) << err.text;
    EXPECT_TRUE(crl.same_as(pkitest::crl("inter_255")));
    EXPECT_EQ(x509::fetch_crl(base + "missing.crl", crl, &err), x509::Status::network);
    // The same address worked above, so the limit of 16 bytes is what makes it fail. It counts as
    // a network failure, like the missing file.
    EXPECT_EQ(x509::fetch_crl(base + "inter_5.crl", crl, &err, 16), x509::Status::network); // too large
    // The file exists, so the refusal is about the scheme. Status invalid, not network, shows that
    // the address was turned down as such; the ftp address below gets the same answer.
    EXPECT_EQ(x509::fetch_crl("file://" + pkitest::file("inter_5.crl"), crl, &err), x509::Status::invalid);
    EXPECT_EQ(x509::fetch_crl("ftp://127.0.0.1/x.crl", crl, &err), x509::Status::invalid);
}

// --- The fuzzer's seeds --------------------------------------------------------------------------

// The seeds of the DER fuzzer (a kind byte, then DER) hold real certificates, revocation
// lists and signatures that this layer reads, so the fuzzer starts from valid structure.
TEST(FuzzSeeds, CertDerSeedsAreRealCertificatesListsAndSignatures) {
    const std::string dir = std::string(TB_SOURCE_DIR) + "/fuzz/corpus/cert_der";
    std::string names = pkitest::run_out("ls " + quote(dir));
    std::map<int, int> read; // kind -> seeds this layer reads
    std::istringstream lines(names);
    for (std::string name; std::getline(lines, name);) {
        const std::string bytes = pkitest::run_out("cat " + quote(dir + "/" + name));
        // An empty seed has no kind byte, and the length computed below would wrap around from 0
        // to a huge number.
        ASSERT_FALSE(bytes.empty()) << name;
        const auto *p = reinterpret_cast<const uint8_t *>(bytes.data()) + 1;
        const size_t n = bytes.size() - 1;
        // The first byte picks the reader by its remainder: a first byte of 6 gives 1 and the rest
        // is read as a revocation list. Seeds that cannot be read are not a failure by themselves,
        // they just are not counted.
        switch (bytes[0] % 5) {
        case 0:
            if (x509::Cert::from_der(p, n)) ++read[0];
            break;
        case 1:
            if (x509::Crl::from_der(p, n)) ++read[1];
            break;
        case 4: {
            // Starting is enough to show that the blob parses and its signer is found; a seed has
            // no data along with it to check the signature against.
            x509::CmsVerifier v;
            if (v.start(p, n, {}, nullptr) == x509::Status::ok) ++read[4];
            break;
        }
        // The remaining kinds are not counted by this test.
        default:
            break;
        }
    }
    // A kind of which no seed was read has no entry in the map; looking it up gives 0, so the
    // check fails as it should.
    EXPECT_GE(read[0], 3) << "certificates";
    EXPECT_GE(read[1], 3) << "revocation lists";
    EXPECT_GE(read[4], 3) << "signatures";
}
