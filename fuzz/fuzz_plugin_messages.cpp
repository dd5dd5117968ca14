// The viewer's messages as the browser plug-in reads them: any bytes, fed whole or in
// pieces, give the same frames, never one above the frame limit; each frame goes through
// the plug-in's reader of status texts and display-site requests, whose fields stay
// within their limits.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "hosting/plugin/viewer_link.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

std::vector<tb::hosting::ViewerMessage> messages_of(const uint8_t *data, size_t size, size_t piece) {
    tb::hosting::FrameSplitter splitter;
    std::vector<tb::hosting::ViewerMessage> out;
    for (size_t at = 0; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        splitter.feed(data + at, n);
        tb::hosting::ViewerMessage m;
        while (splitter.next(&m)) {
            require(m.payload.size() + 2 <= tb::hosting::wire::kMaxFrame);
            out.push_back(m);
        }
        if (splitter.broken()) break;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace tb::hosting;
    const std::vector<ViewerMessage> whole = messages_of(data, size, size ? size : 1);
    const std::vector<ViewerMessage> pieces = messages_of(data, size, 7);
    require(whole.size() == pieces.size());
    for (size_t i = 0; i < whole.size(); ++i) {
        require(whole[i].type == pieces[i].type && whole[i].payload == pieces[i].payload);
        ViewerRequest q;
        if (read_viewer_request(whole[i], &q)) {
            for (const std::string *f : {&q.text, &q.url, &q.target, &q.data_file, &q.content_type, &q.headers})
                require(f->size() <= wire::kMaxField);
        }
    }
    return 0;
}
