// String utilities on text taken from the input: number reading, version numbers, list
// and command-line splitting, word wrapping, in-place edits and line ends.
//
// Input: one byte choosing a number base (and a wrap width), then the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "fuzz_input.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_string.h"
#include "util/util_misc.h"
#include "util/util_string.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace tb::core;
    tb::fuzz::Input in(data, size);
    const uint8_t selector = in.byte();
    const int base = selector % 40 - 1; // -1 to 38: the valid bases and some others
    const std::string raw = in.rest();
    const std::string text = tb::fuzz::c_text(raw);

    // Numbers: the end lies within the text. (For a base outside 0 and 2 to 36 the C
    // library leaves the end as it was, so it starts at the text.)
    char *end = const_cast<char *>(text.c_str());
    cp_strtolA(text.c_str(), &end, base);
    require(end >= text.c_str() && end <= text.c_str() + text.size());
    cp_toLongA(text.c_str());
    cp_toLongLongA(text.c_str());
    cp_toDoubleA(text.c_str());
    TBWChar *wide = nullptr;
    if (cp_convertAToW(text.c_str(), &wide) == 0 && wide) {
        const size_t units = static_cast<size_t>(cp_strlenW(wide));
        TBWChar *wideEnd = nullptr; // the wide form always sets it
        cp_strtolW(wide, &wideEnd, base);
        require(wideEnd >= wide && wideEnd <= wide + units);
        cp_toLongW(wide);
        cp_toLongLongW(wide);
        cp_toDoubleW(wide);
        int32_t wideCount = 0;
        TBWChar **wideArgs = nullptr;
        if (ZUBuildArgsW(wide, &wideCount, &wideArgs) == 1) zt_free(wideArgs);
    }
    cp_freeW(wide);
    uint32_t version = 0;
    ZUConvertVersionStringToNumber(text.c_str(), &version);

    // Splitting.
    char **list = nullptr;
    int32_t n = ZUBuildList(text.c_str(), ',', &list);
    if (n >= 0) cp_freelistA(&list, n);
    n = ZUBuildArgsList(text.c_str(), &list);
    if (n >= 0) cp_freelistA(&list, n);
    std::string line = text;
    int32_t argc = 0;
    char **argv = nullptr;
    if (ZUBuildArgs(line.data(), &argc, &argv) == 1) zt_free(argv);

    // Word wrapping: produced and counted alike.
    const int16_t width = static_cast<int16_t>(selector % 80 + 1);
    char *wrapped = nullptr;
    int16_t lines = 0, counted = 0;
    const int16_t made = ZUWordWrap(text.c_str(), width, "\n", &wrapped, &lines, 0);
    const int16_t count = ZUWordWrap(text.c_str(), width, nullptr, nullptr, &counted, -1);
    require(made == count);
    require(made != 0 || lines == counted);
    cp_freeA(wrapped);

    // In-place edits never make the text longer.
    using Edit = void (*)(char *);
    for (Edit edit : {ZUKillDoubleSlash, ZUKillLeadingWhitespace, ZUKillTrailingWhitespace, ZUSpacesToUnderscores}) {
        std::string copy = text;
        edit(copy.data());
        require(std::strlen(copy.c_str()) <= text.size());
    }
    std::string copy = text;
    ZURemoveExtraSeparators(copy.data(), '/');
    require(std::strlen(copy.c_str()) <= text.size());
    copy = text;
    char saved = 0;
    ZUFindTrailer(copy.data(), ",;", &saved);
    ZUStrNumeric(text.c_str());

    // Line ends both ways.
    char *dos = cp_strdupA(text.c_str());
    int32_t length = 0;
    if (dos && cp_UnixToDosA(&dos, &length) == 0) cp_DosToUnixA(dos);
    cp_freeA(dos);
    return 0;
}
