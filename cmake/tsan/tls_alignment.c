/* Linked into every program and shared object of the ThreadSanitizer build (CMakeLists.txt).

   A module loaded with dlopen gets its thread-locals in a block glibc allocates on the first
   access. The runtime of ThreadSanitizer that the build uses learns the block's size from
   __tls_get_addr, and when the block begins 16 bytes into a page it takes the two words
   before it for a header of older glibc versions (size and start), which this glibc does not
   write: the size it reads is whatever the allocator left there, and the runtime dies trying
   to map shadow memory for it ("ThreadSanitizer failed to allocate 0x1ec40000c7000 bytes").
   Whether a block begins there depends on the allocations before it, so it happened in a
   test now and then. A thread-local aligned to 64 bytes gives every object's block that
   alignment, and a block aligned to 64 never begins 16 bytes into a page. */
__attribute__((used, aligned(64))) static __thread char tb_tls_alignment;
