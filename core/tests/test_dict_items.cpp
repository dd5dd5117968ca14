// Items of object and string dictionaries through the C functions: the keyset types,
// first-insertion order, exact keys, absent keys and items without a string, merging,
// constraints, the string lists, and the functions' presets and optional outs.
#include "dict_fixture.h"

namespace dicttest {
namespace {

using DictionaryItems = DictTest;

// Four calls run in a fixed order against a dictionary that already holds "old": replace it, add
// "new", remove "old", remove everything. The order matters, because only a key stored beforehand
// can tell replacing apart from creating.
TEST_F(DictionaryItems, KeysetTypesDecideWhatMayBeStoredOrRemoved) {
    // keyset type, then: replace an existing key, store a new key, remove a key
    // (0 for success, else the message the dictionary registers).
    struct Case {
        // Type 0 refuses even the replacement of an existing value, type 1 lets "old" change but
        // refuses "new", and type 2 allows all four calls. Type 7 is accepted by the setter and
        // lets both stores through, yet refuses removal.
        uint32_t keyset;
        int32_t replace, create, remove;
    } cases[] = {
        {0, core::kMsgKeysetNoSet, core::kMsgKeysetNoSet, core::kMsgKeysetNoRemove},
        {1, 0, core::kMsgKeysetNoCreate, core::kMsgKeysetNoRemove},
        {2, 0, 0, 0},
        {7, 0, 0, core::kMsgKeysetNoRemove},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keyset);
        VQSObject d = strings();
        // The item goes in before the keyset type is set. Afterwards type 0 would refuse this
        // store, and under type 1 "old" would itself be a new key.
        ASSERT_EQ(StringDictionary_SetStringItem(d, "old", "1"), 0);
        ASSERT_EQ(ObjectDictionary_SetKeysetType(d, c.keyset), 0);
        uint32_t k = 0;
        EXPECT_EQ(ObjectDictionary_GetKeysetType(d, &k), 0);
        EXPECT_EQ(k, c.keyset);
        // Turns a call's status into one comparable number: 0 on success, otherwise the message of
        // the last record that is not the general TB_MSG_CALL_FAILED. That general record only
        // says that an inner call failed, so it is skipped to reach the reason.
        auto outcome = [&](int32_t st) -> int32_t {
            int32_t msg = 0;
            if (st != 0) {
                // The guard lives only inside this block, so g_lock is released again before
                // clear_records runs below.
                std::lock_guard<std::mutex> g(g_lock);
                for (auto &r : g_records)
                    if (r.message != TB_MSG_CALL_FAILED) msg = r.message;
            }
            // Records are dropped after each call, so the reason read for the next call cannot
            // come from this one.
            clear_records();
            return msg;
        };
        clear_records();
        EXPECT_EQ(outcome(StringDictionary_SetStringItem(d, "old", "2")), c.replace);
        EXPECT_EQ(outcome(StringDictionary_SetStringItem(d, "new", "3")), c.create);
        EXPECT_EQ(outcome(ObjectDictionary_RemoveItem(d, "old")), c.remove);
        // RemoveAll follows the same rule as removing one key. Under type 2 only "new" is left at
        // this point; under the other types "old" is still there and the call is refused.
        EXPECT_EQ(outcome(ObjectDictionary_RemoveAll(d)), c.remove);
        release(d);
    }
    // The core's item message and the C function's record follow each other.
    VQSObject d = strings();
    ObjectDictionary_SetKeysetType(d, 1);
    clear_records();
    EXPECT_EQ(StringDictionary_SetStringItem(d, "new", "x"), -1);
    EXPECT_TRUE(has(103225, core::kMsgKeysetNoCreate));
    EXPECT_TRUE(has(103226, TB_MSG_CALL_FAILED));
    release(d);
}

TEST_F(DictionaryItems, ItemsKeepTheOrderInWhichTheirKeysWereFirstStored) {
    VQSObject d = strings();
    for (const char *k : {"b", "a", "c"}) ASSERT_EQ(StringDictionary_SetStringItem(d, k, k), 0);
    // Replacing a value does not move its key: "a" was stored second and stays second, so the walk
    // gives b=b,a=new,c=c.
    ASSERT_EQ(StringDictionary_SetStringItem(d, "a", "new"), 0);
    EXPECT_EQ(walk(d), "b=b,a=new,c=c");
    // Removal gives up the place in the order. When "a" is stored again it counts as a first
    // insertion and lands behind "c".
    ASSERT_EQ(ObjectDictionary_RemoveItem(d, "a"), 0);
    ASSERT_EQ(StringDictionary_SetStringItem(d, "a", "again"), 0);
    EXPECT_EQ(walk(d), "b=b,c=c,a=again");
    int32_t size = 0;
    EXPECT_EQ(ObjectDictionary_GetSize(d, &size), 0);
    // Five stores and one removal leave three items, because the replacement of "a" added nothing
    // and its later return made up for the removal.
    EXPECT_EQ(size, 3);
    release(d);
}

TEST_F(DictionaryItems, KeysCompareExactly) {
    VQSObject d = strings();
    ASSERT_EQ(StringDictionary_SetStringItem(d, "Name", "upper"), 0);
    ASSERT_EQ(StringDictionary_SetStringItem(d, "name", "lower"), 0);
    EXPECT_EQ(item_text(d, "Name"), "upper");
    EXPECT_EQ(item_text(d, "name"), "lower");
    // Two spellings are stored, and a third that differs from them only in case still finds
    // nothing.
    EXPECT_EQ(item_text(d, "NAME"), "<absent>");
    // An empty key is a key like any other; wide and narrow keys meet.
    ASSERT_EQ(StringDictionary_SetStringItemW(d, u"", u"empty"), 0);
    ASSERT_EQ(StringDictionary_SetStringItemW(d, u"\u00e9t\u00e9", u"summer"), 0);
    EXPECT_EQ(item_text(d, ""), "empty");
    // The bytes c3 a9 are U+00E9 in UTF-8, so this narrow key is the same key as the wide one
    // stored above, and its wide value comes back as narrow text.
    EXPECT_EQ(item_text(d, "\xc3\xa9t\xc3\xa9"), "summer");
    release(d);
}

TEST_F(DictionaryItems, AbsentKeysAndItemsWithoutAString) {
    VQSObject d = strings();
    // The out starts as the non-null value 1, which is never dereferenced. A null afterwards
    // therefore proves that the call wrote the out and did not merely leave it alone. The same
    // device is used for other outs in these tests.
    VQSObject item = reinterpret_cast<VQSObject>(1);
    EXPECT_EQ(ObjectDictionary_GetItem(d, "none", &item), 0);
    EXPECT_EQ(item, nullptr);
    char *text = reinterpret_cast<char *>(1);
    EXPECT_EQ(StringDictionary_GetStringItem(d, "none", &text), 0);
    EXPECT_EQ(text, nullptr);
    int32_t exists = 0;
    EXPECT_EQ(ObjectDictionary_ItemExists(d, "none", &exists), 0);
    // The answer is not a C truth value: -1 means the key is absent and 0 means it is present, as
    // the check on "empty" further down shows.
    EXPECT_EQ(exists, -1);
    VQSObject lock = reinterpret_cast<VQSObject>(1);
    item = reinterpret_cast<VQSObject>(1);
    // An absent key is a success here too, with both the lock and the item null, so a caller has
    // to test the outs and not only the status.
    EXPECT_EQ(ObjectDictionary_GetItemWithLock(d, "none", &lock, &item), 0);
    EXPECT_EQ(lock, nullptr);
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(ObjectDictionary_RemoveItem(d, "none"), 0);

    // A null string still makes an item. The key exists afterwards, and the helper reports
    // "<null>" for it where a missing key gives "<absent>".
    ASSERT_EQ(StringDictionary_SetStringItem(d, "empty", nullptr), 0);
    EXPECT_EQ(ObjectDictionary_ItemExists(d, "empty", &exists), 0);
    EXPECT_EQ(exists, 0);
    EXPECT_EQ(item_text(d, "empty"), "<null>");
    // An object item without a string: the typed value's failure is passed on.
    VQSObject number = core::new_typed_value();
    core::VQUDSetLong(number, 5);
    ASSERT_EQ(ObjectDictionary_SetItem(d, "number", number), 0);
    // The dictionary took a reference of its own when the value was stored, so the creating
    // reference can go at once and the item stays readable below.
    release(number);
    clear_records();
    EXPECT_EQ(StringDictionary_GetStringItem(d, "number", &text), -1);
    EXPECT_EQ(text, nullptr);
    EXPECT_TRUE(has_message(core::kMsgUserDataWrongKind));
    // A null key is refused by the function, naming it, before the dictionary is asked.
    clear_records();
    EXPECT_EQ(ObjectDictionary_SetItem(d, nullptr, nullptr), -1);
    EXPECT_TRUE(has(103226, TB_MSG_INVALID_PARAMETERS));
    // 103225 is the code under which the keyset test finds the dictionary's own refusal of a
    // store. Its absence shows that the call stopped before reaching the dictionary.
    EXPECT_FALSE(has(103225, TB_MSG_INVALID_PARAMETERS));
    release(d);
}

TEST_F(DictionaryItems, StoredObjectsAreHeldByTheDictionary) {
    VQSObject d = create(core::kTypeObjectDictionary);
    VQSObject value = core::new_typed_value();
    ASSERT_EQ(ObjectDictionary_SetItem(d, "k", value), 0);
    int32_t refs = 0;
    VQSObject_GetRefCount(value, &refs);
    // One reference comes from new_typed_value and one from the dictionary. Reading the count back
    // as 1 after the removal shows that the dictionary gave up exactly its own, and the test's
    // reference keeps the value alive for that check.
    EXPECT_EQ(refs, 2);
    ASSERT_EQ(ObjectDictionary_RemoveItem(d, "k"), 0);
    VQSObject_GetRefCount(value, &refs);
    EXPECT_EQ(refs, 1);
    release(value);
    release(d);
}

TEST_F(DictionaryItems, MergeKeepsOrReplacesByMode) {
    struct Case {
        // The key "b" is in both dictionaries and shows the mode: -1 keeps the target's 2, while 0
        // takes the source's x. In both modes "c" is new to the target and is appended after its
        // existing keys.
        int32_t mode;
        const char *expect;
    } cases[] = {{-1, "a=1,b=2,c=y"}, {0, "a=1,b=x,c=y"}};
    for (auto &c : cases) {
        VQSObject dst = strings(), src = strings();
        StringDictionary_SetStringItem(dst, "a", "1");
        StringDictionary_SetStringItem(dst, "b", "2");
        StringDictionary_SetStringItem(src, "b", "x");
        StringDictionary_SetStringItem(src, "c", "y");
        EXPECT_EQ(ObjectDictionary_Merge(dst, c.mode, src), 0);
        EXPECT_EQ(walk(dst), c.expect) << c.mode;
        release(dst);
        release(src);
    }
    // Into keyset type 1: the items before the first new key stay.
    VQSObject dst = strings(), src = strings();
    StringDictionary_SetStringItem(dst, "a", "1");
    StringDictionary_SetStringItem(dst, "b", "2");
    StringDictionary_SetStringItem(src, "a", "A");
    StringDictionary_SetStringItem(src, "new", "N");
    StringDictionary_SetStringItem(src, "b", "B");
    // The type is set after the target has been filled, since type 1 would refuse "a" and "b" as
    // new keys.
    ObjectDictionary_SetKeysetType(dst, 1);
    EXPECT_EQ(ObjectDictionary_Merge(dst, 0, src), -1);
    // The source is taken in its own order: "a" exists and becomes A, "new" is refused and ends
    // the merge, and "b" is never reached, so it keeps 2. A failed merge is not rolled back.
    EXPECT_EQ(walk(dst), "a=A,b=2");
    EXPECT_EQ(ObjectDictionary_Merge(dst, 5, src), -1);
    release(dst);
    release(src);
}

TEST_F(DictionaryItems, ConstraintsAttachDetachAndVerify) {
    register_reject_class();
    // This ties the name "reject" to the class in the manager. Creating a constraint by a name
    // that has not been registered fails, so this step comes before CreateConstraint.
    ASSERT_EQ(DictionaryManager_RegisterConstraintTypeW(manager, u"reject", kRejectClass, 0x01000300u), 0);
    VQSObject c = nullptr;
    ASSERT_EQ(DictionaryManager_CreateConstraint(manager, "reject", &c), 0);
    VQSObject d = strings();

    // Nothing attached: valid, no message.
    char *message = reinterpret_cast<char *>(1);
    // 5 is neither verdict. The call gives 0 when the constraints hold and -1 when one is
    // violated, so reading 0 proves that the out was written.
    int32_t valid = 5;
    EXPECT_EQ(ObjectDictionary_VerifyAllConstraints(d, 0, &message, &valid), 0);
    EXPECT_EQ(valid, 0);
    EXPECT_EQ(message, nullptr);
    TBWChar *wmessage = nullptr;
    EXPECT_EQ(ObjectDictionary_VerifyAllConstraintsW(d, 0, &wmessage, &valid), 0);
    EXPECT_EQ(valid, 0);

    ASSERT_EQ(ObjectDictionary_AttachContraint(d, "k", c), 0);
    // Attaching the same constraint to the same key again is not folded into one entry. The list
    // then has two entries, and a single detach takes away only one, which leaves the count at 1.
    ASSERT_EQ(ObjectDictionary_AttachContraint(d, "k", c), 0);
    VQSObject *list = nullptr;
    int32_t count = 0;
    ASSERT_EQ(ObjectDictionary_GetConstraintList(d, "k", &list, &count), 0);
    EXPECT_EQ(count, 2);
    // The list and the references in it belong to the caller. They are released with the matching
    // count before the next call overwrites the pointer.
    core::VQSObject_ReleaseRefList(list, count);
    ASSERT_EQ(ObjectDictionary_DetachConstraint(d, "k", c), 0);
    ASSERT_EQ(ObjectDictionary_GetConstraintList(d, "k", &list, &count), 0);
    EXPECT_EQ(count, 1);
    core::VQSObject_ReleaseRefList(list, count);
    // A key without constraints is no error: the list is null and the count 0, so there is nothing
    // to release.
    EXPECT_EQ(ObjectDictionary_GetConstraintList(d, "other", &list, &count), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0);

    // One key: a missing item breaks the rule, a good one keeps it.
    EXPECT_EQ(ObjectDictionary_VerifyConstraints(d, "k", 0, &message, &valid), 0);
    EXPECT_EQ(valid, -1);
    EXPECT_STREQ(message, "bad k");
    // The caller owns the message and frees it here, because the next call reuses the variable and
    // sets it to null.
    cp_freeA(message);
    StringDictionary_SetStringItem(d, "k", "good");
    EXPECT_EQ(ObjectDictionary_VerifyConstraints(d, "k", 0, &message, &valid), 0);
    EXPECT_EQ(valid, 0);
    EXPECT_EQ(message, nullptr);
    // The message address may be null: the verdict is given alone.
    valid = 5;
    EXPECT_EQ(ObjectDictionary_VerifyConstraints(d, "k", 0, nullptr, &valid), 0);
    EXPECT_EQ(valid, 0);

    // All keys: the first violated key answers and later keys are not asked.
    ASSERT_EQ(ObjectDictionary_AttachContraint(d, "second", c), 0);
    ASSERT_EQ(ObjectDictionary_AttachContraint(d, "third", c), 0);
    StringDictionary_SetStringItem(d, "second", "bad");
    // Earlier checks have already moved this counter, so it starts again from zero for the count
    // below.
    g_verify_calls = 0;
    EXPECT_EQ(ObjectDictionary_VerifyAllConstraints(d, -1, &message, &valid), 0);
    EXPECT_EQ(valid, -1);
    EXPECT_STREQ(message, "bad second");
    // The constraint on "k" runs first and passes, the one on "second" runs next and fails, which
    // makes 2 calls. "third" has no item and would fail as well, but it is not reached.
    EXPECT_EQ(g_verify_calls.load(), 2);
    cp_freeA(message);

    // Constraints copied key by key from a dictionary of constraint lists.
    VQSObject lists = create(core::kTypeConstraintDictionary);
    VQSObject holder = core::new_typed_value();
    // Each item of such a dictionary is a typed value holding a list of constraints. Here the key
    // "k" gets a list of one, taken from the address of c.
    ASSERT_EQ(core::VQUDSetObjectList(holder, &c, 1), 0);
    ASSERT_EQ(ObjectDictionary_SetItem(lists, "k", holder), 0);
    release(holder);
    VQSObject other = strings();
    EXPECT_EQ(ObjectDictionary_AddListOfConstraints(other, lists), 0);
    // The source is released before the check, so what was added to the other dictionary has to
    // stand without it. That dictionary has no item "k", which is why the copied constraint
    // reports a violation.
    release(lists);
    EXPECT_EQ(ObjectDictionary_VerifyAllConstraints(other, 0, &message, &valid), 0);
    EXPECT_EQ(valid, -1);
    EXPECT_STREQ(message, "bad k");
    cp_freeA(message);
    release(other);
    release(d);
    release(c);
}

// A trap in the shape of a procedure: reaching it adds a test failure, so the test using it shows
// more than the returned -1 could show alone.
int32_t never_called(VQSObject, VQSObject) {
    ADD_FAILURE() << "called";
    return -1;
}

TEST_F(DictionaryItems, TheAbstractConstraintReportsUnimplemented) {
    VQSObject c = core::VQSObject_AllocateObjectImpl(core::kDictionaryConstraintClass, 0x01000300u, 0, 0);
    ASSERT_NE(c, nullptr);
    char *message = reinterpret_cast<char *>(1);
    // The starting value is the verdict for a satisfied constraint. The base class has to change
    // it to -1, so a caller that ignores the status does not take an unimplemented check for a
    // passed one.
    int32_t satisfied = 0;
    EXPECT_EQ(DictionaryConstraint_VerifyConstraint(c, nullptr, "k", nullptr, 0, &message, &satisfied), -1);
    EXPECT_EQ(satisfied, -1);
    EXPECT_EQ(message, nullptr);
    EXPECT_TRUE(has(103510, TB_MSG_UNIMPLEMENTED));
    // A caller's kind that is neither narrow nor wide calls nothing.
    EXPECT_EQ(DictionaryConstraint_ReadByProc(c, reinterpret_cast<VQSProc>(&never_called), 1, 0, nullptr), -1);
    release(c);
}

TEST_F(DictionaryItems, ConvertToStringListGivesParallelArrays) {
    VQSObject d = strings();
    char **keys = nullptr, **values = nullptr;
    int32_t nk = -1, nv = -1;
    // An empty dictionary converts successfully to null arrays and zero counts, so there is
    // nothing to free afterwards.
    EXPECT_EQ(StringDictionary_ConvertToStringList(d, &keys, &nk, &values, &nv), 0);
    EXPECT_EQ(keys, nullptr);
    EXPECT_EQ(values, nullptr);
    EXPECT_EQ(nk, 0);
    EXPECT_EQ(nv, 0);
    StringDictionary_SetStringItem(d, "one", "1");
    // The item without a string keeps its slot as a null in the value array. Without that, later
    // values would shift and keys[i] would no longer belong to values[i].
    StringDictionary_SetStringItem(d, "two", nullptr);
    ASSERT_EQ(StringDictionary_ConvertToStringList(d, &keys, &nk, &values, &nv), 0);
    ASSERT_EQ(nk, 2);
    EXPECT_EQ(nv, 2);
    EXPECT_STREQ(keys[0], "one");
    EXPECT_STREQ(keys[1], "two");
    EXPECT_STREQ(values[0], "1");
    EXPECT_EQ(values[1], nullptr);
    // Both arrays are freed by count. A null entry is legal among the values, so it cannot serve
    // as an end mark.
    cp_freelistA(&keys, nk);
    cp_freelistA(&values, nv);
    // Counts alone.
    EXPECT_EQ(StringDictionary_ConvertToStringList(d, nullptr, &nk, nullptr, &nv), 0);
    EXPECT_EQ(nk, 2);
    EXPECT_EQ(nv, 2);
    // An array asked for without its count address still comes back, converted (the
    // dictionary's strings are wide, the caller narrow) and whole.
    keys = nullptr;
    ASSERT_EQ(StringDictionary_ConvertToStringList(d, &keys, nullptr, nullptr, &nv), 0);
    ASSERT_NE(keys, nullptr);
    EXPECT_STREQ(keys[0], "one");
    EXPECT_STREQ(keys[1], "two");
    // The key count was not asked for, so the value count gives the length. That works because the
    // two arrays run in parallel and have the same number of entries.
    cp_freelistA(&keys, nv);
    TBWChar **wkeys = nullptr;
    ASSERT_EQ(StringDictionary_ConvertToStringListW(d, &wkeys, nullptr, nullptr, &nv), 0);
    ASSERT_NE(wkeys, nullptr);
    EXPECT_EQ(a(wkeys[1]), "two");
    cp_freelistW(&wkeys, nv);
    release(d);
}

TEST_F(DictionaryItems, AFailedConversionLeavesNoPartialArrays) {
    VQSObject d = strings();
    StringDictionary_SetStringItem(d, "one", "1");
    StringDictionary_SetStringItem(d, "two", "2");
    // The Nth conversion fails, N = 0, 1, ...: inside the walk, in the key array or in the
    // value array. Every failure leaves no array and no count behind.
    bool succeeded = false;
    // The failing position moves on by one in each pass. Once n lies beyond the last conversion
    // the call makes, it succeeds and the loop ends; 40 is only an upper bound that keeps the loop
    // finite.
    for (int32_t n = 0; n < 40 && !succeeded; ++n) {
        SCOPED_TRACE(n);
        char **keys = reinterpret_cast<char **>(1), **values = reinterpret_cast<char **>(1);
        int32_t nk = -1, nv = -1;
        tb::frame::set_conversion_fault(n);
        int32_t st = StringDictionary_ConvertToStringList(d, &keys, &nk, &values, &nv);
        // The fault is switched off right after the call, before a fatal check can leave the test,
        // so it cannot reach later conversions.
        tb::frame::set_conversion_fault(-1);
        if (st == 0) {
            succeeded = true;
            ASSERT_EQ(nk, 2);
            EXPECT_STREQ(values[1], "2");
            cp_freelistA(&keys, nk);
            cp_freelistA(&values, nv);
            continue;
        }
        EXPECT_EQ(keys, nullptr);
        EXPECT_EQ(values, nullptr);
        EXPECT_EQ(nk, 0);
        EXPECT_EQ(nv, 0);
    }
    // Without this check, 40 failing passes would also look like a good run, and the successful
    // end of the series would never have been seen.
    EXPECT_TRUE(succeeded);
    release(d);
}

int32_t write_with_type(VQSObject, VQSObject, TBWChar **type) {
    // The type is filled in only when an address is given, so the procedure works for both calls
    // in the test below. The string is a wide allocated copy that passes to the caller.
    if (type) *type = cp_strdupW(u"text/x-written");
    return 0;
}

TEST_F(DictionaryItems, WriteWithoutATypeAddressSucceeds) {
    VQSObject d = core::VQSObject_AllocateObjectImpl(core::kStringDictionaryClass, 0x01010300u, -1, 0);
    ASSERT_NE(d, nullptr);
    // A plain string dictionary fails in Write as unimplemented, as the manager's tests show. The
    // two successes below therefore come from this procedure.
    ASSERT_EQ(ObjectDictionary_SetObjectProcW(d, reinterpret_cast<VQSProc>(&write_with_type), 103238), 0);
    fs::path p = write("out.txt", "");
    VQSObject pool = DPOpenFile(p.c_str(), "wb");
    EXPECT_EQ(ObjectDictionary_Write(d, pool, nullptr), 0);
    char *type = nullptr;
    EXPECT_EQ(ObjectDictionary_Write(d, pool, &type), 0);
    // The procedure gave a wide string, and the narrow function hands back a converted copy that
    // the caller frees.
    EXPECT_STREQ(type, "text/x-written");
    cp_freeA(type);
    DPClose(&pool);
    release(d);
}

TEST_F(DictionaryItems, ParentSlotsAreLeftEmpty) {
    VQSObject d = strings();
    VQSObject parent = reinterpret_cast<VQSObject>(1);
    EXPECT_EQ(ObjectDictionary_GetParent(d, &parent), -1);
    // The call fails, yet it still clears the out, so a caller is not left holding the placeholder
    // it started with.
    EXPECT_EQ(parent, nullptr);
    EXPECT_TRUE(has(103277, TB_MSG_NOT_IMPLEMENTED));
    uint32_t keyset = 0;
    EXPECT_EQ(ObjectDictionary_GetKeysetType(nullptr, &keyset), -1);
    EXPECT_EQ(keyset, 0u); // a null object leaves the outs alone
    release(d);
}

TEST_F(DictionaryItems, WriteTypeIsKeptAsGiven) {
    VQSObject d = strings();
    char *type = reinterpret_cast<char *>(1);
    EXPECT_EQ(ObjectDictionary_GetWriteMIMEType(d, &type), 0);
    // A dictionary whose write type was never set reports success with a null string. Setting null
    // later, as at the end of this test, brings it back to the same state.
    EXPECT_EQ(type, nullptr);
    EXPECT_EQ(ObjectDictionary_SetWriteMIMEType(d, "text/xml"), 0);
    EXPECT_EQ(ObjectDictionary_GetWriteMIMEType(d, &type), 0);
    EXPECT_STREQ(type, "text/xml");
    cp_freeA(type);
    EXPECT_EQ(ObjectDictionary_SetWriteMIMEType(d, nullptr), 0);
    EXPECT_EQ(ObjectDictionary_GetWriteMIMEType(d, &type), 0);
    EXPECT_EQ(type, nullptr);
    release(d);
}

} // namespace
} // namespace dicttest
