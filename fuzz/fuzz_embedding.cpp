// The embedding protocol as the embedded viewer reads it from its host (and as a host
// reads the display-site calls): any bytes, fed whole or in pieces, give the same frames,
// never one above the frame limit; each frame's payload goes through the reader of its
// type, and what a reader accepts encodes back to the same payload.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "embedding/protocol.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

std::vector<tb::viewer::embed::Frame> frames_of(const uint8_t *data, size_t size, size_t piece) {
    using namespace tb::viewer::embed;
    Decoder d;
    std::vector<Frame> out;
    for (size_t at = 0; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        if (d.feed(data + at, n) != Decoder::State::Ok) break;
        Frame f;
        while (d.next(&f)) {
            require(f.payload.size() <= kMaxFrameBytes);
            out.push_back(f);
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace tb::viewer::embed;
    const std::vector<Frame> whole = frames_of(data, size, size ? size : 1);
    const std::vector<Frame> pieces = frames_of(data, size, 7);
    require(whole.size() == pieces.size());
    for (size_t i = 0; i < whole.size(); ++i) {
        require(whole[i].type == pieces[i].type && whole[i].payload == pieces[i].payload);
        const Frame &f = whole[i];
        switch (f.type) {
        case Type::SetXMLInstance: {
            XmlInstance x;
            if (read_instance(f.payload, &x)) {
                require(valid_instance_name(x.name));
                require(make_instance(x) == f.payload);
            }
            break;
        }
        case Type::SetContainerParams: {
            std::map<std::string, std::string> p;
            if (read_params(f.payload, &p)) require(p.size() <= kMaxParams);
            break;
        }
        case Type::LoadFile: {
            std::string path, page;
            if (read_string(f.payload, kMaxPathBytes, &path)) require(make_string_payload(path) == f.payload);
            if (read_load_file(f.payload, &path, &page)) {
                require(path.size() <= kMaxPathBytes && page.size() <= kMaxPageUrlBytes);
                // An empty page URL reads as none, so it writes back as none.
                require(make_load_file(path, page) == f.payload || page.empty());
            }
            break;
        }
        case Type::SiteAnswer: {
            SiteAnswer a;
            if (read_site_answer(f.payload, &a)) require(a.result <= 2 && make_site_answer(a) == f.payload);
            break;
        }
        case Type::SiteResult: {
            SiteOutcome o;
            if (read_site_outcome(f.payload, &o))
                require(o.errorData.size() <= kMaxSiteErrorBytes && make_site_outcome(o) == f.payload);
            break;
        }
        case Type::SiteIsAvailable:
        case Type::SiteDisplayURL:
        case Type::SitePostURL: {
            SiteCall c;
            if (read_site_call(f.type, f.payload, &c)) require(make_site_call(f.type, c) == f.payload);
            break;
        }
        case Type::SetContainerSize: {
            WindowSize w;
            if (read_window_size(f.payload, &w))
                require(w.width >= 1 && w.width <= kMaxWindowSide && w.height >= 1 && w.height <= kMaxWindowSide &&
                        make_window_size(w) == f.payload);
            break;
        }
        case Type::LoadStream: {
            std::u16string text;
            if (read_utf16le(f.payload, &text)) require(utf16le_bytes(text) == f.payload);
            break;
        }
        default: {
            uint16_t mode = 0;
            uint64_t window = 0;
            read_u16(f.payload, &mode);
            read_u64(f.payload, &window);
            break;
        }
        }
    }
    return 0;
}
