// Parser input from data pools: a SAX input source and its byte stream over a data pool,
// handed to the load-and-save parser as a DOMLSInput.
#pragma once

#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/sax/InputSource.hpp>
#include <xercesc/util/BinInputStream.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "tamberly/vqs_object.h"

namespace tb::xdom {

// Location ids of the pool input's error records.
enum : int32_t {
    kLocPoolStream = 1699,
    kLocPoolStreamRead = 1700,
    kLocPoolSource = 1701,
    kLocDPReadAvailableIntoBuffer = 105125
};

// Progress is reported in this many steps over the size of the data.
constexpr int64_t kProgressSteps = 20;

// Holds one counted reference on a data pool (none on an object that is not counted).
class PoolRef {
  public:
    PoolRef() = default;
    // Takes a reference on `pool`; false (nothing kept) when that fails.
    bool acquire(VQSObject pool, int32_t location);
    ~PoolRef() { reset(0); }
    PoolRef(const PoolRef &) = delete;
    PoolRef &operator=(const PoolRef &) = delete;
    // Drops the reference; false when the release failed (recorded at `location`).
    bool reset(int32_t location);
    VQSObject get() const { return pool_; }

  private:
    VQSObject pool_ = nullptr;
    bool counted_ = false;
};

// The bytes of a data pool for Xerces-C. Read errors end the input as if the data had ended.
class PoolBinInputStream final : public xercesc::BinInputStream {
  public:
    PoolBinInputStream(VQSObject pool, bool reportProgress);
    ~PoolBinInputStream() override;
    XMLFilePos curPos() const override { return static_cast<XMLFilePos>(delivered_); }
    XMLSize_t readBytes(XMLByte *toFill, XMLSize_t maxToRead) override;
    // Pools carry no MIME type.
    const XMLCh *getContentType() const override { return nullptr; }

    bool reporting_progress() const { return progress_; }
    int64_t step() const { return step_; }

  private:
    PoolRef pool_;
    bool progress_ = false;
    uint64_t delivered_ = 0;   // bytes delivered so far
    uint64_t reported_ = 0;    // delivered_ at the last progress report
    int64_t step_ = 1;         // bytes per progress unit
};

// A SAX input source over a data pool. Its encoding is the pool's, when the pool has one.
class PoolInputSource final : public xercesc::InputSource {
  public:
    explicit PoolInputSource(VQSObject pool, const XMLCh *systemId = nullptr);
    ~PoolInputSource() override;
    // A new stream over the pool, or null when the source holds no pool.
    xercesc::BinInputStream *makeStream() const override;

    bool valid() const { return pool_.get() != nullptr; }
    void setCloseOnDelete(bool close) { closeOnDelete_ = close; }
    void setReportProgress(bool report) { reportProgress_ = report; }
    bool reportProgress() const { return reportProgress_; }

  private:
    PoolRef pool_;
    VQSObject closePool_ = nullptr;  // the pool closed on deletion (close-on-delete)
    bool closeOnDelete_ = false;
    bool reportProgress_ = false;
};

// A DOMLSInput that owns its pool input source.
std::unique_ptr<xercesc::Wrapper4InputSource> make_pool_input(VQSObject pool, bool reportProgress);

} // namespace tb::xdom
