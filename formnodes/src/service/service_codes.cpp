// The form service's keyword codes, base64 helpers, value conversions, literal batches and
// the signature questions (no signing engine is present: every answer is "none").
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ComputeSystem.h"
#include "Config.h"
#include "ConfigManager.h"
#include "Document.h"
#include "FTCheckRec.h"
#include "FTManager.h"
#include "Node.h"
#include "OMUtils.h"
#include "SecurityEngine.h"
#include "SecurityManager.h"
#include "Store.h"
#include "XFDL.h"
#include "platform/xml_chars.h"
#include "formNodeP.h"
#include "platform/places.h"
#include "platform/replace_file.h"
#include "platform/utf.h"
#include "service/service_internal.h"
#include "signatures/lists.h"
#include "tamberly/cp_string.h"
#include "tamberly/edit_check_functions.h"
#include "tamberly/form_globals.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_compress.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/tb_messages.h"
#include "tamberly/xfdl_functions.h"
#include "xfdlcodes/codes.h"

// Implements the methods that fill_code_slots puts into the form service's table. Most are thin:
// they clear their outputs, check the service object and hand the work to a library function,
// turning its failure into an error record and -1. More happens in code_file, which stages the
// coder's output before replacing a file, in convert_to_long, which tries several readings of a
// text in order, and in set_batch, which pauses the form's computes while it sets literals. The
// date order is shared through the current configuration: set_check_rec_user_data writes it and
// convert_to_long reads it back.
#define NC_SOURCE u"DOMXFDL"

namespace tb::nodecompat::service {
namespace {

constexpr int32_t kLocGetLibVersion = 0;
constexpr int32_t kLocSignaturesAvailable = 1777;
constexpr int32_t kLocSignerExists = 101122;
constexpr int32_t kLocEncodeFromMemory = 1780;
constexpr int32_t kLocDecodeFromMemory = 1781;
constexpr int32_t kLocEncodeFromFile = 1782;
constexpr int32_t kLocDecodeFromFile = 1783;
constexpr int32_t kLocValidOption = 1784;
constexpr int32_t kLocValidOptionByVersion = 1785;
constexpr int32_t kLocFindCodeByName = 1786;
constexpr int32_t kLocFindNameByCode = 1787;
constexpr int32_t kLocSetCheckRecUserData = 1789;
constexpr int32_t kLocItemTypeCount = 1790;
constexpr int32_t kLocOptionTypeCount = 1791;
constexpr int32_t kLocConvertToLong = 1793;
constexpr int32_t kLocConvertToDouble = 1794;
constexpr int32_t kLocEngineAvailable = 1798;
constexpr int32_t kLocSetLiterals = 1799;
constexpr int32_t kLocCertificateList = 1883;
constexpr int32_t kLocSetLiteralsEx = 3596;
constexpr int32_t kLocMissingDocument = 114444;

constexpr uint32_t kNewestVersion = 0x7F7F9399u;
// Kinds are compared for equality, not tested as bits. 0x10000 and 0x20000 ORed give 0x30000,
// which is not kKindBoth and is refused as invalid, while 0x60000 is answered as unimplemented.
constexpr int32_t kKindOptions = 0x10000;
constexpr int32_t kKindItems = 0x20000;
constexpr int32_t kKindBoth = 0x60000;
constexpr int16_t kRefCodeFormat = 0x400D;
constexpr int16_t kCheckTypeDate = 10;
constexpr const char16_t *kDateFormatKey = u"defaultDateFormat";

// The caller receives a fresh copy, not the literal itself.
TBWChar *get_lib_version(VQSObject) {
    (void)kLocGetLibVersion; // no record of its own: a failed copy answers null
    return cp_strdupW(u"6.0.0");
}

// ---- signatures ----

// Yes (0) when the security manager has at least one engine factory.
int32_t signatures_available(VQSObject self, int16_t *available) {
    // The answer and the status are separate: the return value tells whether the question could be
    // asked, and the flag holds 0 for yes or -1 for no. With no factories the call returns 0 and
    // the flag stays -1.
    if (!self || !available) {
        NC_INVALID(kLocSignaturesAvailable);
        return -1;
    }
    *available = -1;
    OwnedRef manager;
    VQSObject *factories = nullptr;
    int32_t count = 0;
    int32_t st = SecurityManager_GetSingleton(manager.out());
    if (st == 0 && !manager.o) st = -1;
    if (st == 0) st = SecurityManager_GetSecurityEngineFactories(manager.o, &factories, &count);
    // Only the count matters, so the list is released before the status is examined, which covers
    // the failure path too.
    if (factories) VQSObject_ReleaseRefList(factories, count);
    if (st != 0) {
        NC_CALL(kLocSignaturesAvailable, st);
        return -1;
    }
    if (count > 0) *available = 0;
    return 0;
}

// Answers no and -1 for every call, and records the method as unimplemented.
int32_t signer_exists(VQSObject, const TBWChar *, const TBWChar *, int16_t *exists) {
    if (exists) *exists = -1;
    VK_UNIMPLEMENTED(NC_SOURCE, kLocSignerExists);
    return -1;
}

int32_t engine_available(VQSObject self, const TBWChar *signformat, TBWChar **engine, int16_t *available) {
    // Outputs are cleared before the arguments are checked, so a refused call still leaves defined
    // values behind.
    if (engine) *engine = nullptr;
    if (available) *available = -1;
    if (!self || !available) {
        NC_INVALID(kLocEngineAvailable);
        return -1;
    }
    return digisign::digital_signature_engine_available(signformat, engine, available, kLocEngineAvailable);
}

// The certificates of every default store of the named engine, in store order. A store
// that reports a status ends the walk with no certificates; the status tells why.
int32_t certificate_list(VQSObject self, const TBWChar *engineName, uint32_t *storeStatus, VQSObject **certificates,
                         int32_t *count) {
    constexpr int32_t loc = kLocCertificateList;
    if (certificates) *certificates = nullptr;
    if (count) *count = 0;
    if (storeStatus) *storeStatus = 0;
    // The store status is optional, while the list and its count are required.
    if (!self || !certificates || !count) {
        NC_INVALID(loc);
        return -1;
    }
    OwnedRef manager, engine;
    int32_t st = SecurityManager_GetSingleton(manager.out());
    if (st == 0 && !manager.o) st = -1;
    if (st == 0) st = SecurityManager_GetSecurityEngineW(manager.o, engineName, nullptr, engine.out());
    if (st == 0 && !engine.o) st = -1;
    if (st != 0) {
        NC_CALL(loc, st);
        return -1;
    }
    TBWChar **locations = nullptr;
    int32_t locationCount = 0;
    if ((st = SecurityEngine_GetDefaultStoreLocationListW(engine.o, &locations, &locationCount)) != 0) {
        NC_CALL(loc, st);
        return -1;
    }
    // Holds one counted reference for each certificate gathered so far. Every exit must either
    // move them into the output array or call drop_all, or they leak.
    std::vector<VQSObject> gathered;
    auto drop_all = [&] {
        for (VQSObject c : gathered) release(c);
        gathered.clear();
    };
    for (int32_t i = 0; i < locationCount && st == 0; ++i) {
        OwnedRef store;
        st = SecurityEngine_GetStoreW(engine.o, locations[i], store.out());
        if (st == 0 && !store.o) {
            NC_INVALID(104523);
            st = -1;
        }
        if (st != 0) break;
        uint32_t status = 0;
        VQSObject *found = nullptr;
        int32_t n = 0;
        // The status is requested only when the caller wants it. Otherwise the local value stays 0
        // and the branch below is not entered, which is why that branch can write through
        // storeStatus without a test.
        st = Store_GetFilteredCertificates(store.o, 0, nullptr, storeStatus ? &status : nullptr, &found, &n);
        if (st != 0) {
            if (found) VQSObject_ReleaseRefList(found, n);
            break;
        }
        // A store's own status is not an error of this call: it returns 0 with the status set and
        // an empty list. Certificates from earlier stores are dropped, so the caller never gets a
        // partial list.
        if (status != 0) {
            if (found) VQSObject_ReleaseRefList(found, n);
            drop_all();
            cp_freelistW(&locations, locationCount);
            *storeStatus = status;
            return 0;
        }
        for (int32_t k = 0; k < n; ++k) gathered.push_back(found[k]); // the references move over
        // Only the array is freed. VQSObject_ReleaseRefList would also drop the references that
        // were just moved into the gathered list.
        zt_free(found);
    }
    cp_freelistW(&locations, locationCount);
    if (st != 0) {
        drop_all();
        NC_CALL(loc, st);
        return -1;
    }
    // Finding no certificates is a success with a null list and a count of 0. Two stores with 2
    // and 3 certificates give one array of 5, the first store's entries in front.
    if (!gathered.empty()) {
        auto *out = static_cast<VQSObject *>(zt_malloc(static_cast<ptrdiff_t>(gathered.size() * sizeof(VQSObject))));
        if (!out) {
            drop_all();
            NC_NO_MEMORY(loc);
            return -1;
        }
        for (size_t k = 0; k < gathered.size(); ++k) out[k] = gathered[k];
        *certificates = out;
        *count = static_cast<int32_t>(gathered.size());
    }
    return 0;
}

// ---- base64 ----

int32_t encode_from_memory(VQSObject self, const uint8_t *bytes, int32_t count, TBWChar **text, int32_t *length) {
    if (text) *text = nullptr;
    if (length) *length = 0;
    if (!self) {
        NC_INVALID(kLocEncodeFromMemory);
        return -1;
    }
    // The buffer and its length are not checked here but passed on as they came. Whatever status
    // the encoder reports, the caller sees -1 and the status itself goes into the error record.
    if (int32_t st = B64EncodeFromMemoryW(bytes, count, text, length); st != 0) {
        NC_CALL(kLocEncodeFromMemory, st);
        return -1;
    }
    return 0;
}

int32_t decode_from_memory(VQSObject self, const TBWChar *text, int32_t length, uint8_t **bytes, int32_t *count) {
    if (bytes) *bytes = nullptr;
    if (count) *count = 0;
    if (!self) {
        NC_INVALID(kLocDecodeFromMemory);
        return -1;
    }
    if (int32_t st = B64DecodeFromMemoryW(text, length, bytes, count); st != 0) {
        NC_CALL(kLocDecodeFromMemory, st);
        return -1;
    }
    return 0;
}

using FileCoder = int16_t (*)(const TBWChar *, const TBWChar *);

// The coder's output, made in a folder of the process's own that no other user may
// enter, copied through the descriptor of a new file beside the output that replaces it
// only when the whole result is written: a failure leaves no partial output and keeps a
// file that was there before, and no name in the output's folder is opened again (see
// platform/replace_file.h). The output may not be the input (the coder would read what it
// is writing).
int32_t code_file(VQSObject self, const TBWChar *input, const TBWChar *output, FileCoder coder, int32_t loc) {
    if (!self || !input || !output) {
        NC_INVALID(loc);
        return -1;
    }
    std::string in = platform::utf16_to_utf8(input);
    std::string out = platform::utf16_to_utf8(output);
    struct stat inStat {}, outStat {};
    // Equal names are refused at once. Different names are compared by device and inode, which
    // catches a link to the same file. When the output does not exist yet its stat fails, and only
    // the name comparison counts.
    if (in == out || (::stat(in.c_str(), &inStat) == 0 && ::stat(out.c_str(), &outStat) == 0 &&
                      inStat.st_dev == outStat.st_dev && inStat.st_ino == outStat.st_ino)) {
        NC_REPORT(TB_ERRKIND_NEW, 0, loc, TB_MSG_INVALID_PARAMETERS, output);
        return -1;
    }
    platform::FileReplacement file;
    // Every refusal is said in the replacement's words naming the file and why.
    auto report = [&](int err) {
        // An empty explanation means the replacement has nothing to say, so the system error is
        // reported with the output's name instead.
        const std::string why = file.explain();
        if (why.empty()) NC_REPORT(TB_ERRKIND_OS, err, loc, TB_MSG_CALL_FAILED, output);
        else NC_REPORT(TB_ERRKIND_NEW, err, loc, TB_MSG_CALL_FAILED, platform::utf8_to_utf16(why).c_str());
    };
    // The replacement is opened before the coder runs, so an output that cannot be replaced is
    // refused before any work is done.
    if (int err = file.open(out); err != 0) {
        report(err);
        return -1;
    }
    // The folder is created 0700 by mkdtemp and removed with what the coder left in it.
    std::string folder = platform::temp_dir() + "/tbcode-XXXXXX";
    // mkdtemp writes the chosen name over the X characters in place, so the string must be
    // modifiable and later paths must be built from it after this call.
    if (!::mkdtemp(folder.data())) {
        NC_REPORT(TB_ERRKIND_OS, errno, loc, TB_MSG_CALL_FAILED, output);
        return -1;
    }
    const std::string staged = folder + "/coded";
    // The destructor runs on every return below. The file goes first because rmdir removes only an
    // empty folder. The members are references, so this object must be declared after both strings
    // in order to be destroyed before them.
    struct Staging {
        const std::string &folder, &file;
        ~Staging() {
            ::unlink(file.c_str());
            ::rmdir(folder.c_str());
        }
    } staging{folder, staged};
    if (int32_t st = coder(input, platform::utf8_to_utf16(staged).c_str()); st != 0) {
        NC_CALL(loc, st);
        return -1;
    }
    int err = 0;
    // O_NOFOLLOW makes the open fail if the staged name is a symbolic link, and O_CLOEXEC keeps
    // the descriptor out of programs the process may start.
    const int fd = ::open(staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // A failure must leave a non-zero error, since 0 means success in the steps below; EIO stands
    // in if errno is 0.
    if (fd < 0) err = errno ? errno : EIO;
    // Copies in pieces of at most 65536 bytes: with full reads, 150000 bytes go over as 65536,
    // 65536 and 18928. An interrupted read is repeated, a read of 0 ends the loop with no error,
    // and a failed write ends it through the loop condition.
    for (char chunk[65536]; err == 0;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno ? errno : EIO;
        if (n <= 0) break;
        err = file.write(chunk, static_cast<size_t>(n));
    }
    if (fd >= 0) ::close(fd);
    // The commit is what puts the new file in place, so it runs only when every read and write
    // succeeded.
    if (err == 0) err = file.commit();
    if (err != 0) {
        report(err);
        return -1;
    }
    return 0;
}

int32_t encode_from_file(VQSObject self, const TBWChar *input, const TBWChar *output) {
    return code_file(self, input, output, B64EncodeFromFileW, kLocEncodeFromFile);
}

int32_t decode_from_file(VQSObject self, const TBWChar *input, const TBWChar *output) {
    return code_file(self, input, output, B64DecodeFromFileW, kLocDecodeFromFile);
}

// ---- keyword codes ----

int16_t valid_option(VQSObject self, const TBWChar *itemType, int32_t itemCode, const TBWChar *option,
                     int32_t optionCode) {
    if (!self) {
        NC_INVALID(kLocValidOption);
        return -1;
    }
    // A name is needed only where its code is 0: the code is then taken from the name.
    if ((itemCode == 0 && !itemType) || (optionCode == 0 && !option)) {
        // When both names are missing, the item type is the one named in the message.
        refuse_argument_by("ZFLValidOption", kLocValidOption,
                           !itemType && itemCode == 0 ? "the itemType (its first argument) is null"
                                                      : "the option (its third argument) is null");
        return -1;
    }
    // Passes the newest version on, so the two validity methods follow the same rules for names
    // and codes.
    return ZFLValidOptionByVersionW(kNewestVersion, itemType, itemCode, option, optionCode);
}

int16_t valid_option_by_version(VQSObject self, uint32_t version, const TBWChar *itemType, int32_t itemCode,
                                const TBWChar *option, int32_t optionCode) {
    if (!self) {
        NC_INVALID(kLocValidOptionByVersion);
        return -1;
    }
    if ((itemCode == 0 && !itemType) || (optionCode == 0 && !option)) {
        refuse_argument_by("ZFLValidOptionByVersion", kLocValidOptionByVersion,
                           !itemType && itemCode == 0 ? "the itemType (its second argument) is null"
                                                      : "the option (its fourth argument) is null");
        return -1;
    }
    // A non-zero code wins and its name is ignored. The cast keeps the low 16 bits, so a lookup
    // result of -1 becomes 65535 and goes on to CDOptionOKForVersion as a code, rather than being
    // refused here.
    if (itemCode == 0) itemCode = static_cast<uint16_t>(ZFLFindCodeByNameW(itemType, kKindItems));
    if (optionCode == 0) optionCode = static_cast<uint16_t>(ZFLFindCodeByNameW(option, kKindOptions));
    return CDOptionOKForVersion(version, static_cast<uint16_t>(itemCode), static_cast<uint16_t>(optionCode));
}

int16_t find_code_by_name(VQSObject self, const TBWChar *name, int32_t kind) {
    // This test comes before the one for a null name, so kKindBoth is reported as unimplemented
    // even without a keyword.
    if (self && kind == kKindBoth) {
        VK_UNIMPLEMENTED(NC_SOURCE, kLocFindCodeByName);
        return -1;
    }
    if (self && !name) {
        NC_REPORT(TB_ERRKIND_NEW, 0, kLocFindCodeByName, TB_MSG_INVALID_PARAMETERS,
                  u"ZFLFindCodeByName: the keyword (its first argument) is null");
        return -1;
    }
    if (!self || (kind != kKindOptions && kind != kKindItems)) {
        NC_INVALID(kLocFindCodeByName);
        return -1;
    }
    return static_cast<int16_t>(kind == kKindOptions ? CDFindOptionTypeCodeW(name) : CDFindItemTypeCodeW(name));
}

// The keyword of a code as a new string: the C functions hand it to the caller, who frees
// it, so the table's own string never leaves.
TBWChar *find_name_by_code(VQSObject self, int32_t code) {
    if (!self || code == 0) {
        NC_INVALID(kLocFindNameByCode);
        return nullptr;
    }
    const TBWChar *name = nullptr;
    // The top four bits of the 16-bit code choose the table: 2 means an item type and 4 an option.
    // Thus 0x400D shifted right by 12 gives 4 and is looked up among the options. Bits above the
    // sixteenth are ignored by the tests and removed by the casts.
    if ((code & 0xF000) == 0x2000) name = CDFindItemTypeNameW(static_cast<uint16_t>(code));
    else if (((code >> 12) & 0xF) == 4) name = CDFindOptionTypeNameW(static_cast<uint16_t>(code));
    else {
        VK_UNIMPLEMENTED(NC_SOURCE, kLocFindNameByCode);
        return nullptr;
    }
    // A code in a known range but without a name gives null with no record from this method,
    // unlike a failed copy, which is recorded.
    if (!name) return nullptr;
    TBWChar *copy = cp_strdupW(name);
    if (!copy) NC_NO_MEMORY(kLocFindNameByCode);
    return copy;
}

int16_t item_type_count(VQSObject self) {
    if (!self) {
        NC_INVALID(kLocItemTypeCount);
        return -1;
    }
    return CDGetItemTypeCount();
}

int16_t option_type_count(VQSObject self) {
    if (!self) {
        NC_INVALID(kLocOptionTypeCount);
        return -1;
    }
    return CDGetOptionTypeCount();
}

// ---- date order and conversions ----

const TBWChar *date_order_name(int32_t order) {
    // Writing and reading the preference both go through these names, so the two directions cannot
    // drift apart. The codes are 1, 2 and 4; 3 has no name.
    switch (order) {
    case 1: return u"MonthDayYear";
    case 2: return u"DayMonthYear";
    case 4: return u"YearMonthDay";
    default: return nullptr;
    }
}

int32_t set_check_rec_user_data(VQSObject self, int16_t order) {
    constexpr int32_t loc = kLocSetCheckRecUserData;
    if (!self) {
        NC_INVALID(loc);
        return -1;
    }
    const TBWChar *name = date_order_name(order);
    // An order without a name is accepted and changes nothing.
    if (!name) return 0;
    // Declared outside the inner block because the configuration is still needed after the
    // manager's reference has been dropped.
    OwnedRef config;
    {
        OwnedRef manager;
        if (int32_t st = ConfigManager_GetSingleton(manager.out()); st != 0 || !manager.o) {
            NC_CALL(loc, st);
            return -1;
        }
        if (int32_t st = ConfigManager_GetCurrentConfig(manager.o, config.out()); st != 0 || !config.o) {
            NC_CALL(loc, st);
            return -1;
        }
    }
    if (int32_t st = Config_SetW(config.o, kDateFormatKey, name); st != 0) {
        NC_CALL(loc, st);
        return -1;
    }
    return 0;
}

// The date order preference of the current configuration as an edit-check code.
int32_t configured_date_order(int16_t *order, int32_t loc) {
    *order = 0;
    OwnedRef manager;
    if (int32_t st = ConfigManager_GetSingleton(manager.out()); st != 0 || !manager.o) {
        NC_CALL(loc, st);
        return -1;
    }
    TBWChar *text = nullptr;
    if (int32_t st = ConfigManager_GetFromCurrentConfigW(manager.o, kDateFormatKey, &text); st != 0) {
        NC_CALL(loc, st);
        return -1;
    }
    // A missing or unknown preference matches none of the names and leaves the order at 0, which
    // is still a success.
    for (int16_t code : {int16_t{1}, int16_t{2}, int16_t{4}})
        if (text && cp_strcmpW(text, date_order_name(code)) == 0) *order = code;
    cp_freeW(text);
    return 0;
}

// Tries the readings in a fixed order: a date by the node's own format, an integer, then a date
// without a format. A text that fits none of them still returns 0; the converted flag stays -1 and
// the value 0, so callers must look at the flag to tell this from a real zero.
int32_t convert_to_long(VQSObject self, const TBWChar *text, VQSObject node, int32_t *value, int16_t *converted) {
    constexpr int32_t loc = kLocConvertToLong;
    if (value) *value = 0;
    if (converted) *converted = -1;
    if (!self || !text || !value) {
        NC_INVALID(loc);
        return -1;
    }
    // The library yields an unsigned number and the cast keeps its bits, so 4294967295 comes out
    // as -1.
    auto done = [&](uint32_t v) {
        *value = static_cast<int32_t>(v);
        if (converted) *converted = 0;
        return 0;
    };
    uint32_t number = 0;
    if (form_was_destroyed(node)) {
        refuse_destroyed_by("ZFLConvertToLong", loc);
        return -1;
    }
    if (node) {
        VQSObject record = nullptr;
        bool own = false;
        // A node with this reference code may already have a check record, which is borrowed. If
        // fetching it fails, the code below builds a record from the node instead.
        if (ZFLGetRefCode(node) == kRefCodeFormat && ZFLGetCheckRec(node, &record) != 0) record = nullptr;
        if (!record) {
            record = FTNewRec();
            // Marks a record made here, which must be destroyed before returning; a borrowed one
            // must be left alone.
            own = record != nullptr;
            if (record && FTLoadNode(record, node) != 0) {
                FTDestroy(&record);
                own = false;
            }
            if (record) {
                // A new record gets the user's configured date order before it is used, since that
                // order decides how an ambiguous date is read.
                int16_t order = 0;
                if (configured_date_order(&order, loc) != 0) {
                    FTDestroy(&record);
                    return -1;
                }
                FTSetUserPrefs(record, order);
            }
        }
        // The date reading goes before the integer one, so digits in a date field are first read
        // by the field's format. If that fails, the text falls through to the general attempts.
        if (record && FTGetCheckType(record) == kCheckTypeDate && FTDateToLongW(text, record, &number) == 0) {
            if (own) FTDestroy(&record);
            return done(number);
        }
        if (own) FTDestroy(&record);
    }
    if (FTIntToLongW(text, &number) == 0) return done(number);
    const TBWChar *p = text;
    while (*p == u' ' || *p == u'\t' || *p == u'\n' || *p == u'\r' || *p == u'\f' || *p == u'\v') ++p;
    // A text whose first character after white space is an asterisk is not tried as a date; it
    // ends as not converted, with status 0.
    if (*p == u'*') return 0;
    if (FTDateToLongW(text, nullptr, &number) == 0) return done(number);
    return 0;
}

// The node is not used here, so a format on it has no influence. A null text is not an error: the
// call returns 0 with the value 0 and the flag at -1.
int32_t convert_to_double(VQSObject self, const TBWChar *text, VQSObject, double *value, int16_t *converted) {
    if (value) *value = 0;
    if (converted) *converted = -1;
    // The converted flag is the caller's to leave null, as ZFLConvertToLong's is.
    if (!self || !value) {
        NC_INVALID(kLocConvertToDouble);
        return -1;
    }
    double number = 0;
    if (text && FTFloatToDoubleW(text, &number) == 0) {
        *value = number;
        if (converted) *converted = 0;
    }
    return 0;
}

// ---- literal batches ----

// The compute system of a node's form, or null when it has none.
int32_t compute_system_of(VQSObject node, VQSObject *system, int32_t loc) {
    *system = nullptr;
    // Goes from the form node to its DOM node, then to the owner document and the form's globals.
    // The system is handed out as the globals hold it, without taking a reference, so callers must
    // not release it. A null system with status 0 means the form has none.
    OwnedRef element, document;
    if (int32_t st = OMUtils_ConvertToNode(node, element.out()); st != 0 || !element.o) {
        NC_CALL(loc, st);
        return -1;
    }
    if (int32_t st = Node_GetOwnerDocument(element.o, document.out()); st != 0 || !document.o) {
        if (st == 0) NC_INVALID(kLocMissingDocument);
        NC_CALL(loc, st);
        return -1;
    }
    void *raw = nullptr;
    if (int32_t st = FormModel_GetGlobals(document.o, &raw); st != 0 || !raw) {
        NC_CALL(loc, st);
        return -1;
    }
    *system = static_cast<TBFormGlobals *>(raw)->computeSystem;
    return 0;
}

// The batch of both functions, `function` naming the one called: the nodes' literals are
// set in order, and a null node ends the batch there, refused (107) under that name with its
// index, the literals before it set.
int32_t set_batch(VQSObject self, const VQSObject *nodes, int32_t count, const TBWChar *const *values,
                  const TBWChar *const *references, int32_t loc, const char *function) {
    if (!self) {
        NC_INVALID(loc);
        return -1;
    }
    // An empty batch succeeds before the node array is looked at, so a null array is allowed when
    // the count is 0 or less.
    if (count <= 0) return 0;
    if (!nodes) {
        NC_INVALID(loc);
        return -1;
    }
    auto refuse_entry = [&](int32_t i) {
        char text[128];
        std::snprintf(text, sizeof text, "%s: the entry %d of the nodes (its first argument) is null", function,
                      static_cast<int>(i));
        NC_REPORT(TB_ERRKIND_NEW, 0, loc, TB_MSG_INVALID_PARAMETERS, platform::utf8_to_utf16(text).c_str());
    };
    // The first node is checked ahead of the loop because its document supplies the compute
    // system.
    if (!nodes[0]) {
        refuse_entry(0);
        return -1;
    }
    // A literal XML cannot carry is refused under the batch's name before any is set, so a
    // refused batch changes nothing.
    for (int32_t i = 0; values && i < count; ++i) {
        // A null literal is not checked here; it is passed on as null to ZFLSetLiteralExW.
        if (!values[i]) continue;
        const std::u16string_view value(values[i]);
        if (const size_t at = xml_chars::first_unwritable(value); at != xml_chars::npos) {
            const std::string text = std::string(function) + ": the entry " + std::to_string(i) +
                                     " of the literals (its third argument): " + xml_chars::refusal(value[at]);
            NC_REPORT(TB_ERRKIND_NEW, 0, loc, TB_MSG_INVALID_PARAMETERS, platform::utf8_to_utf16(text).c_str());
            return -1;
        }
    }
    VQSObject system = nullptr;
    // Only the first node's form is asked, so the pause below covers the computes of that form and
    // not those of nodes from another one.
    if (compute_system_of(nodes[0], &system, loc) != 0) return -1;
    // Computes wait until every literal is set.
    bool paused = false;
    if (system) {
        TBWChar *active = nullptr;
        if (int32_t st = ComputeSystem_GetOptionW(system, u"active", &active); st != 0) {
            NC_CALL(loc, st);
            return -1;
        }
        // Only a system found on is switched off and later switched on again. One that the caller
        // had already turned off stays off after the batch.
        if (cp_strcmpW(active, u"on") == 0) {
            if (int32_t st = ComputeSystem_SetOptionW(system, u"active", u"off"); st != 0) {
                cp_freeW(active);
                NC_CALL(loc, st);
                return -1;
            }
            paused = true;
        }
        cp_freeW(active);
    }
    int32_t result = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (!nodes[i]) {
            refuse_entry(i);
            result = -1;
            break;
        }
        // Either array may be null as a whole, and every entry then counts as null. An array that
        // is given must hold at least as many entries as there are nodes.
        if (int32_t st = ZFLSetLiteralExW(nodes[i], references ? references[i] : nullptr, values ? values[i] : nullptr);
            st != 0) {
            NC_CALL(loc, st);
            result = -1;
            break;
        }
    }
    // Runs after a failed literal too, because otherwise the form's computes would stay off. If
    // switching back on fails, the batch answers -1 even though its literals are set.
    if (paused) {
        if (int32_t st = ComputeSystem_SetOptionW(system, u"active", u"on"); st != 0) {
            NC_CALL(loc, st);
            result = -1;
        }
    }
    return result;
}

// The two unnamed integers are ignored; the node count alone governs how far all three arrays are
// read.
int32_t set_literals_ex(VQSObject self, const VQSObject *nodes, int32_t count, const TBWChar *const *values,
                        int32_t, const TBWChar *const *references, int32_t) {
    return set_batch(self, nodes, count, values, references, kLocSetLiteralsEx, "ZFLSetLiteralsEx");
}

int32_t set_literals(VQSObject self, const VQSObject *nodes, int32_t count, const TBWChar *const *values,
                     int32_t) {
    return set_batch(self, nodes, count, values, nullptr, kLocSetLiterals, "ZFLSetLiterals");
}

} // namespace

// Called by register_xfdl_service_class before the table goes into the class definition. Each line
// names its slot, so their order has no meaning, but a method left out here is not reachable
// through the interface by this table.
void fill_code_slots(ServiceTable &table) {
    table.set(XFDL_Slot_ZFLGetLibVersion, &get_lib_version);
    table.set(XFDL_Slot_ZFLIsDigitalSignaturesAvailable, &signatures_available);
    table.set(XFDL_Slot_ZFLSignerExists, &signer_exists);
    table.set(XFDL_Slot_ZFLEncodeFromMemory, &encode_from_memory);
    table.set(XFDL_Slot_ZFLDecodeFromMemory, &decode_from_memory);
    table.set(XFDL_Slot_ZFLEncodeFromFile, &encode_from_file);
    table.set(XFDL_Slot_ZFLDecodeFromFile, &decode_from_file);
    table.set(XFDL_Slot_ZFLValidOption, &valid_option);
    table.set(XFDL_Slot_ZFLValidOptionByVersion, &valid_option_by_version);
    table.set(XFDL_Slot_ZFLFindCodeByName, &find_code_by_name);
    table.set(XFDL_Slot_ZFLFindNameByCode, &find_name_by_code);
    table.set(XFDL_Slot_ZFLSetCheckRecUserData, &set_check_rec_user_data);
    table.set(XFDL_Slot_ZFLGetItemTypeCount, &item_type_count);
    table.set(XFDL_Slot_ZFLGetOptionTypeCount, &option_type_count);
    table.set(XFDL_Slot_ZFLConvertToLong, &convert_to_long);
    table.set(XFDL_Slot_ZFLConvertToDouble, &convert_to_double);
    table.set(XFDL_Slot_ZFLDigitalSignatureEngineAvailable, &engine_available);
    table.set(XFDL_Slot_ZFLSetLiterals, &set_literals);
    table.set(XFDL_Slot_ZFLGetEngineCertificateList, &certificate_list);
    table.set(XFDL_Slot_ZFLSetLiteralsEx, &set_literals_ex);
}

} // namespace tb::nodecompat::service
