// Bytes through a data pool filter in memory.
#include "formnode/pool_filters.h"

#include <cstring>

#include "DataPool.h"
#include "DataPoolFilter.h"
#include "formnode/scoped.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/legacy_forms.h"

namespace tb::nodecompat {

int32_t decode_through_filter(VQSObject filter, const char *text, uint8_t **bytes, int32_t *count) {
    *bytes = nullptr;
    *count = 0;
    void *view = const_cast<char *>(text);
    Pool source, decoded;
    source.p = DPOpenMemW(&view, static_cast<int32_t>(std::strlen(text)), u"rb");
    if (!source.p) return -1;
    int32_t st = DPOpenFilterW(filter, source.p, u"rb", &decoded.p);
    if (st == 0) st = DPReadAvailable(decoded.p, bytes, count);
    // Both pools are closed even after a failed read, the filter before the memory pool it reads
    // from. The earliest failure is the one returned.
    int32_t cs = decoded.close();
    int32_t cs2 = source.close();
    if (st == 0) st = cs ? cs : cs2;
    // A close can fail after the read succeeded, so bytes already delivered are freed here too.
    if (st != 0) {
        zt_free(*bytes);
        *bytes = nullptr;
        *count = 0;
    }
    return st;
}

int32_t encode_through_filter(VQSObject filter, const uint8_t *bytes, int32_t count, char **text) {
    *text = nullptr;
    void *buffer = nullptr;
    Pool target, encoder;
    target.p = DPOpenMemW(&buffer, 0, u"wb");
    if (!target.p) return -1;
    int32_t st = DPOpenFilterW(filter, target.p, u"wb", &encoder.p);
    // With a count of 0 nothing is written, but the filter is still opened and closed.
    if (st == 0 && count > 0) st = DPBigWrite(bytes, count, encoder.p);
    // Closing the filter completes the encoding; its failure is the write's failure.
    if (int32_t cs = encoder.close(); st == 0) st = cs;
    // The terminating zero goes straight to the memory pool, after the filter has closed: sent
    // earlier, it would precede the filter's last output and cut the text short.
    if (st == 0 && DPPutc(0, target.p) != 0) st = -1;
    if (int32_t cs = target.close(); st == 0) st = cs;
    if (st != 0) {
        zt_free(buffer);
        return st;
    }
    *text = static_cast<char *>(buffer);
    return 0;
}

} // namespace tb::nodecompat
