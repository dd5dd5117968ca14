// Parser input from data pools: reading, progress reporting and the life of the pool reference.
#define XDOM_SOURCE "xdom/parse/pool_input"

#include "parse/pool_input.h"

#include <algorithm>
#include <climits>
#include <new>

#include "DataPool.h"
#include "parse/parse_support.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"

namespace tb::xdom {

// Any reference held before is dropped first, so after a false return the holder is empty. An
// object without the counted flag is kept as a bare pointer: no reference protects it, and it must
// outlive this holder.
bool PoolRef::acquire(VQSObject pool, int32_t location) {
    reset(location);
    if (!pool) return false;
    bool counted = (pool->flags & VQS_OBJ_COUNTED) != 0;
    if (counted) {
        TBStatus st = VQSObject_AddRef(pool);
        if (st != 0) {
            XDOM_ERROR(TB_ERRKIND_CALL, st, location, TB_MSG_CALL_FAILED, nullptr);
            return false;
        }
    }
    pool_ = pool;
    counted_ = counted;
    return true;
}

// The members are cleared before the release, so a repeated call finds nothing to drop and returns
// true, even after a failed release. Location 0, which the destructor passes, keeps a failure out
// of the error records.
bool PoolRef::reset(int32_t location) {
    VQSObject pool = pool_;
    bool counted = counted_;
    pool_ = nullptr;
    counted_ = false;
    if (pool && counted) {
        TBStatus st = VQSObject_ReleaseRef(pool);
        if (st != 0) {
            if (location) XDOM_ERROR(TB_ERRKIND_CALL, st, location, TB_MSG_CALL_FAILED, nullptr);
            return false;
        }
    }
    return true;
}

PoolBinInputStream::PoolBinInputStream(VQSObject pool, bool reportProgress) {
    if (!pool_.acquire(pool, kLocPoolStream)) return;
    const ParseServices &svc = parse_services();
    if (!reportProgress || !svc.progress_start) return;
    // The size of what is left to read decides the step: kProgressSteps steps, or more
    // when the size is not a multiple of it.
    int32_t start = DPTell(pool);
    // The size is measured by seeking to the end and back. The stream starts at the pool's current
    // position, not at its beginning, so that position must be restored before the first read.
    int16_t st = DPSeek(pool, 0, 2);
    if (st != 0 || start < 0) {
        XDOM_ERROR(TB_ERRKIND_NEW, st, kLocPoolStream, TB_MSG_CALL_FAILED, nullptr);
        // With the pool dropped the stream stays constructed but empty, and a later readBytes
        // records an error and returns 0.
        pool_.reset(kLocPoolStream);
        return;
    }
    int64_t size = static_cast<int64_t>(DPTell(pool)) - start;
    st = DPSeek(pool, start, 0);
    if (st != 0) {
        XDOM_ERROR(TB_ERRKIND_NEW, st, kLocPoolStream, TB_MSG_CALL_FAILED, nullptr);
        pool_.reset(kLocPoolStream);
        return;
    }
    // Raising small sizes to 20 keeps step_ at 1 or more, which the divisions here and in
    // readBytes rely on. For example, 1050 bytes give a step of 52 and 20 units, 39 bytes a step
    // of 1 and 39 units, and 5 bytes count as 20 units.
    size = std::max<int64_t>(size, kProgressSteps);
    step_ = size / kProgressSteps;
    int32_t status = svc.progress_start(static_cast<int32_t>(std::min<int64_t>(size / step_, INT32_MAX)));
    if (status != 0) {
        XDOM_ERROR(TB_ERRKIND_CALL, status, kLocPoolStream, TB_MSG_CALL_FAILED, nullptr);
        pool_.reset(kLocPoolStream);
        return;
    }
    // Set only once the level has started, so that readBytes and the destructor never end a level
    // this stream did not open.
    progress_ = true;
}

PoolBinInputStream::~PoolBinInputStream() {
    if (!pool_.reset(kLocPoolStream)) return;
    // A stream deleted before the end of its data still closes its progress level.
    if (progress_) {
        progress_ = false;
        const ParseServices &svc = parse_services();
        int32_t status = svc.progress_end ? svc.progress_end() : 0;
        if (status != 0) XDOM_ERROR(TB_ERRKIND_CALL, status, kLocPoolStream, TB_MSG_CALL_FAILED, nullptr);
    }
}

XMLSize_t PoolBinInputStream::readBytes(XMLByte *toFill, XMLSize_t maxToRead) {
    if (!pool_.get()) {
        XDOM_ERROR(TB_ERRKIND_NEW, 0, kLocDPReadAvailableIntoBuffer, TB_MSG_INVALID_PARAMETERS, nullptr);
        XDOM_ERROR(TB_ERRKIND_CALL, 0, kLocPoolStreamRead, TB_MSG_CALL_FAILED, nullptr);
        return 0;
    }
    int32_t count = 0;
    int32_t ask = static_cast<int32_t>(std::min<XMLSize_t>(maxToRead, INT32_MAX));
    int16_t st = DPReadAvailableIntoBuffer(pool_.get(), toFill, ask, &count);
    // The count is checked before it is cast to an unsigned type, where a negative value would
    // become a huge length.
    if (st != 0 || count < 0 || count > ask) {
        XDOM_ERROR(TB_ERRKIND_CALL, st, kLocPoolStreamRead, TB_MSG_CALL_FAILED, nullptr);
        return 0;
    }
    delivered_ += static_cast<uint64_t>(count);
    if (!progress_) return static_cast<XMLSize_t>(count);
    const ParseServices &svc = parse_services();
    if (count == 0) {
        // Cleared before the level is ended, so neither a further read at the end of the data nor
        // the destructor ends it a second time.
        progress_ = false;
        int32_t status = svc.progress_end ? svc.progress_end() : 0;
        if (status != 0) XDOM_ERROR(TB_ERRKIND_CALL, status, kLocPoolStreamRead, TB_MSG_CALL_FAILED, nullptr);
        return 0;
    }
    // Reads smaller than a step add up, because reported_ moves only after a report. With a step
    // of 100, a first read of 60 bytes gives 0 units and a second one gives 120 / 100 = 1.
    uint64_t units = (delivered_ - reported_) / static_cast<uint64_t>(step_);
    if (units == 0) return static_cast<XMLSize_t>(count);
    int32_t status = svc.progress_update
                         ? svc.progress_update(static_cast<int32_t>(std::min<uint64_t>(units, INT32_MAX)))
                         : 0;
    if (status != 0) {
        XDOM_ERROR(TB_ERRKIND_CALL, status, kLocPoolStreamRead, TB_MSG_CALL_FAILED, nullptr);
        // A failed progress update also ends the input for the parser, although bytes were read.
        // progress_ stays set, which leaves closing the level to a later empty read or the
        // destructor.
        return 0;
    }
    reported_ = delivered_;
    return static_cast<XMLSize_t>(count);
}

PoolInputSource::PoolInputSource(VQSObject pool, const XMLCh *systemId) {
    if (systemId) setSystemId(systemId);
    // Kept apart from pool_, so that close-on-delete still has its handle when pool_ is empty
    // after a failure.
    closePool_ = pool;
    if (!pool_.acquire(pool, kLocPoolSource)) return;
    TBWChar *encoding = nullptr;
    int16_t st = DPGetEncodingW(pool, &encoding);
    if (st != 0) {
        XDOM_ERROR(TB_ERRKIND_CALL, st, kLocPoolSource, TB_MSG_CALL_FAILED, nullptr);
        pool_.reset(kLocPoolSource);
        return;
    }
    if (encoding) {
        // An empty name is not passed on, which leaves the encoding to the parser's own detection.
        // setEncoding copies the text, so the pool's string can be freed right after.
        if (*encoding) setEncoding(encoding);
        cp_freeW(encoding);
    }
}

PoolInputSource::~PoolInputSource() {
    // The source's own reference goes before the pool is closed.
    pool_.reset(kLocPoolSource);
    if (closeOnDelete_ && closePool_) {
        int16_t st = DPClose(&closePool_);
        if (st != 0) XDOM_ERROR(TB_ERRKIND_CALL, st, kLocPoolSource, TB_MSG_CALL_FAILED, nullptr);
    }
}

xercesc::BinInputStream *PoolInputSource::makeStream() const {
    if (!pool_.get()) return nullptr;
    // The stream takes its own reference on a counted pool and so does not depend on this
    // source's. Nothing rewinds the pool: a second stream starts wherever the first left the
    // position.
    return new (getMemoryManager()) PoolBinInputStream(pool_.get(), reportProgress_);
}

std::unique_ptr<xercesc::Wrapper4InputSource> make_pool_input(VQSObject pool, bool reportProgress) {
    auto *source = new PoolInputSource(pool);
    source->setReportProgress(reportProgress);
    // The true flag makes the wrapper delete the source. Close-on-delete stays off, so closing the
    // pool remains the caller's task.
    return std::make_unique<xercesc::Wrapper4InputSource>(source, true);
}

} // namespace tb::xdom
