// Compute text from a form: any text parses without harm to a tree or to one recorded error,
// and a tree prints back to text that parses again to a tree printing the same (for every
// flag of the printer), with the printer's length function counting exactly what it writes.
//
// Input: one selector byte, then the text. The selector's low two bits pick the form's
// version (5.x, 6.0, 6.5), bit 2 reads the text as UTF-16LE pairs instead of one unit a byte.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "language/parse.h"
#include "language/tree.h"
#include "language/walks.h"

namespace {

using namespace tb::compute;

void require(bool condition) {
    if (!condition) std::abort();
}

struct Result {
    int32_t run = -1;
    ComputeNode *root = nullptr;
    ~Result() { ComputeNodeFree(root); }
};

void parse(const std::u16string &text, uint32_t version, Result &out) {
    ParseState state;
    ParseStateInitializeStandalone(&state, text.c_str(), version);
    out.run = ParseRun(&state);
    if (out.run == kParseOk) {
        require(state.errorCode == 0 && state.errorText == nullptr);
        out.root = state.root;
        state.liveCount = 0;
    } else {
        require(state.errorCode != 0 && state.root == nullptr);
    }
    ParseStateFree(&state);
}

std::u16string print(const ComputeNode *tree, uint32_t flags) {
    const size_t length = XCUComputeTextLength(tree, flags);
    std::u16string buffer(length + 1, u'#');
    char16_t *end = XCUWriteComputeText(buffer.data(), tree, flags);
    require(static_cast<size_t>(end - buffer.data()) == length && *end == 0);
    buffer.resize(length);
    return buffer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tb::fuzz::Input input(data, size);
    const uint8_t selector = input.byte();
    static const uint32_t kVersions[] = {0x05020000u, 0x06000000u, 0x06050000u, 0x06050000u};
    const uint32_t version = kVersions[selector & 3];
    const std::string bytes = input.rest();
    std::u16string text;
    if (selector & 4) {
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            text.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8)));
    } else {
        for (char c : bytes) text.push_back(static_cast<char16_t>(static_cast<uint8_t>(c)));
    }
    // The text ends at its first NUL, as every compute text does.
    text = text.c_str();

    Result first;
    parse(text, version, first);
    if (first.run != kParseOk) return 0;
    for (uint32_t flags = 0; flags < 4; ++flags) {
        const std::u16string printed = print(first.root, flags);
        Result second;
        parse(printed, version, second);
        require(second.run == kParseOk);
        require(print(second.root, flags) == printed);
    }
    return 0;
}
