// MD2 (RFC 1319), which libcrypto 3 no longer offers; used only to read old signatures
// and by the engine's "md2" hash objects.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tb::winseal {

class Md2Digest {
  public:
    Md2Digest() { reset(); }
    void reset();
    void update(const uint8_t *data, size_t n);
    // The 16-byte digest of what was added so far; the object keeps its state, so more
    // data may follow and a later call gives the digest of everything.
    void digest(uint8_t out[16]) const;

  private:
    void block(const uint8_t *b);
    uint8_t state_[48];
    uint8_t checksum_[16];
    uint8_t buffer_[16];
    size_t used_ = 0;
};

} // namespace tb::winseal
