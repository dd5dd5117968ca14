#include "strings/template_expand.h"

namespace tb::dictionary {

ExpandResult expand_template_line(std::string &line, const std::function<bool(const std::string &, std::string &)> &lookup,
                                  std::string *key) {
    static constexpr std::string_view kMarker = "#$#";
    for (int32_t expansions = 0;; ++expansions) {
        size_t open = line.find(kMarker);
        if (open == std::string::npos) return ExpandResult::Done;
        size_t close = line.find(kMarker, open + kMarker.size());
        if (close == std::string::npos) return ExpandResult::NoEndMarker;
        std::string name = line.substr(open + kMarker.size(), close - open - kMarker.size());
        if (expansions >= kMaxExpansionsPerLine) {
            if (key) *key = name;
            return ExpandResult::TooManyExpansions;
        }
        std::string value;
        if (!lookup(name, value)) return ExpandResult::LookupFailed;
        if (line.size() - (close + kMarker.size() - open) + value.size() > kMaxExpandedLine) {
            if (key) *key = name;
            return ExpandResult::TooManyExpansions;
        }
        line = line.substr(0, open) + value + line.substr(close + kMarker.size());
    }
}

} // namespace tb::dictionary
