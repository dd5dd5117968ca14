// The wildcard matchers and the search-word matcher on a pattern and a text taken from
// the input.
//
// Input: the pattern up to the first line feed, then the text. Every matcher is bounded
// at quadratic time in the lengths, so even the longest inputs finish well within the
// fuzzer's time-out.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "stubs/binder.h"
#include "tamberly/cp_string.h"
#include "util/util_string.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace tb::core;
    tb::fuzz::Input in(data, size);
    const std::string pattern = tb::fuzz::c_text(in.until('\n'));
    const std::string text = tb::fuzz::c_text(in.rest());

    const int32_t cs = ZUCSMatchWildcards(pattern.c_str(), text.c_str());
    const int32_t ci = ZUCIMatchWildcards(pattern.c_str(), text.c_str());
    const int32_t any = ZUMatchWildcards(pattern.c_str(), text.c_str());
    require(any == (cs > 0 ? 1 : 0));
    // A pattern of stars alone answers 1 or 0 whatever the text; any other pattern gives
    // the length of text it matched, and what matches with case regarded matches without.
    if (pattern.find_first_not_of('*') != std::string::npos) {
        require(cs >= 0 && cs <= static_cast<int32_t>(text.size()));
        require(ci >= 0 && ci <= static_cast<int32_t>(text.size()));
        require(cs == 0 || ci > 0);
    }

    tb::capi::stub::StubWildcardMatch(tb::fuzz::widened(pattern), tb::fuzz::widened(text));

    // The pattern as a search text: its words looked for in the text, one match after
    // another.
    char **words = nullptr;
    const int16_t count = ZUConvertSearchToList(pattern.c_str(), &words, nullptr, nullptr);
    if (count > 0) {
        const int32_t length = static_cast<int32_t>(text.size());
        int32_t start = -1;
        for (int round = 0; round < 64 && start < length; ++round) {
            int32_t matched = 0;
            const int32_t at = ZUFindNextWord(text.c_str(), length, start, words, count, &matched);
            if (at < 0) break;
            require(at > start && matched > 0 && at + matched <= length);
            start = at;
        }
    }
    if (count >= 0) cp_freelistA(&words, count);
    return 0;
}
