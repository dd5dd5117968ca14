// The message tables the tests link: every entry with the kinds of the arguments its text
// reads, written by the table step (tools/gen/msgtable.py --arguments).
#pragma once

#include <cstdint>

struct TBMessageTestEntry {
    uint32_t id;
    const char *text;
    const char *arguments;
};
extern const TBMessageTestEntry msgs_en_test_table[];
extern const uint32_t msgs_en_test_table_count;
extern const TBMessageTestEntry msgs_fr_CA_test_table[];
extern const uint32_t msgs_fr_CA_test_table_count;
