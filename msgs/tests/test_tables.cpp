// What the message tables hold: the Canadian French table translates exactly the listed
// messages, each of which the English table holds too; the empty messages are empty.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "message_test_tables.h"


namespace {

// The messages that have a French text, as ranges.
const char *const kFrenchIds =
    "107-108, 113, 115-116, 118, 121, 127, 130-131, 133, 144-145, 154-155, 177, 179-182, 184-186, "
    "188, 215-228, 231-244, 246-285, 287-289, 293-296, 307-327, 330, 336-338, 341-347, 349-353, "
    "355-399, 441-442, 444-446, 448-449, 463, 486, 488, 491, 494, 500-501, 684, 713, 749, 849-850, "
    "856, 858-880, 886, 944-945, 947-948, 951-971, 982-999, 1107-1108, 1114-1120, 1122-1135, "
    "1220-1226, 1228, 1232-1235, 1240-1245, 1249-1252, 1255-1257, 1259, 1262-1263, 1266-1269, 1272, "
    "1360, 1405, 1432-1433, 1469-1472, 1479-1480, 1484-1485, 1601, 1608, 1620-1625, 1628, 1646, "
    "1655, 1669, 1678, 1680, 1688, 1702, 1704, 1800, 1851, 1855-1856, 1860, 1866, 1897, 1899, "
    "1907-1908, 1930-1932, 1938, 1949, 1990, 2109-2111, 2117, 2218, 2229, 2289-2299, 2339, "
    "2355-2358, 2510-2514, 2683, 2721, 2867-2882, 2919, 2921, 2925, 2927, 2929-2930, 2941, 2969, "
    "2989, 2991-2992, 3285-3289, 3304-3308, 3381-3383, 3465-3467, 3471, 3543-3544, 3572, 3584, 3586, "
    "3669, 3707, 3710-3712, 3884, 3890-3894, 3919-3922, 3953, 4156, 4243, 4253, 4265, 5954, 5973, "
    "5975-5976, 5989, 5994-5995, 6142, 6209, 6450, 6507-6508, 6510-6526, 6529-6531, "
    "6533-6535, 6537-6540, 6542-6545, 6547, 6550-6551, 6553, 6555-6562, 6564, 6566, 6568-6569, 6571, "
    "6573, 6575, 6577, 6582-6586, 6590-6594, 6657-6668, 6672-6676, 6900-6905, 6928, 6992, 11668, "
    "11676, 11678, 11711-11712, 11715-11719, 11721-11723, 11726-11727, 11754, 12067, 12087, 12097, "
    "12300-12301, 12303-12317, 12319-12323, 12347-12348, 12502-12503, 13020-13021, 13163, "
    "13165-13167, 13169-13174, 13223, 13227-13228, 13230, 13244, 13415, 13511-13516, 13520-13532, "
    "13542-13543, 13552-13554, 13557-13559, 13564, 13569, 13571-13572, 13574, 13583, 13588-13590, "
    "13595-13598, 13700-13701, 13703-13704, 13707-13711, 13838-13841, 13845-13849, 13879-13880, "
    "13905-13907, 13913, 13927-13928, 13930-13933, 16200, 16481";

// Turns a list such as "107-108, 113" into the set {107, 108, 113}; both ends of a range belong to
// it. The list may hold only decimal numbers, hyphens, commas and spaces, because the loop moves
// on by what strtoul and the separator skip consume. An empty list gives an empty set.
std::set<uint32_t> expand(const char *list) {
    std::set<uint32_t> ids;
    for (const char *p = list; *p;) {
        char *end = nullptr;
        unsigned long first = std::strtoul(p, &end, 10), last = first;
        // For "107-108" the first call stops at the hyphen, and this one reads 108 from just after
        // it and moves end past it. A single number keeps last equal to first, so the loop below
        // inserts it once.
        if (*end == '-') last = std::strtoul(end + 1, &end, 10);
        for (unsigned long i = first; i <= last; ++i) ids.insert(static_cast<uint32_t>(i));
        p = end;
        while (*p == ',' || *p == ' ') ++p;
    }
    return ids;
}

// A set drops order and repeats, so comparing with it shows which ids are present, not that each
// occurs once; the strictly ascending check in test_texts.cpp covers that.
std::set<uint32_t> ids_of(const TBMessageTestEntry *table, uint32_t count) {
    std::set<uint32_t> ids;
    for (uint32_t i = 0; i < count; ++i) ids.insert(table[i].id);
    return ids;
}

// Null means that the table has no such id, while an empty message gives "". The tests below
// depend on that difference.
const char *english(uint32_t id) {
    for (uint32_t i = 0; i < msgs_en_test_table_count; ++i)
        if (msgs_en_test_table[i].id == id) return msgs_en_test_table[i].text;
    return nullptr;
}

TEST(MsgTables, TheFrenchTableTranslatesExactlyTheListedMessages) {
    const std::set<uint32_t> listed = expand(kFrenchIds);
    // Guards the list itself: a slip in a range would change the number of ids even if the table
    // had the same slip.
    EXPECT_EQ(listed.size(), 700u);
    // Equality of the sets works both ways, catching a listed id without a French text as well as
    // a French text that is not listed.
    EXPECT_EQ(ids_of(msgs_fr_CA_test_table, msgs_fr_CA_test_table_count), listed);
    for (uint32_t id : listed) EXPECT_NE(english(id), nullptr) << id;
}

TEST(MsgTables, EmptyMessagesAndTextsOfOurOwn) {
    for (uint32_t id : expand("317, 447, 1001, 2666, 12390-12394")) {
        // Stops the test on a missing id, so the comparison below gets a real string.
        ASSERT_NE(english(id), nullptr) << id;
        EXPECT_STREQ(english(id), "") << id;
    }
    for (uint32_t id : expand("1121, 1231, 1702, 2919, 6204, 6900-6905")) {
        ASSERT_NE(english(id), nullptr) << id;
        const std::string text = english(id);
        EXPECT_FALSE(text.empty()) << id;
        // Compares positions. In 1702 the first web address must start where the expected one
        // does; the other texts must hold none, so the search has to give npos.
        EXPECT_EQ(text.find("http://www."), id == 1702 ? text.find("http://www.tamberly.example/XFDL/6.0.")
                                                       : std::string::npos)
            << id;
    }
}

} // namespace
