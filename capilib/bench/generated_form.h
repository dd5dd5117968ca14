// The generated forms of the benchmarks: one generator of large forms of many pages, each
// of the same items, so that every benchmark that measures a big form measures the same
// kind of bytes. Items cycle through the kinds asked for; every item has a value and, for
// a form that places its items, an absolute place in a grid.
#pragma once

#include <string>
#include <vector>

namespace benchforms {

struct GeneratedForm {
    int pages = 100;
    int itemsPerPage = 100;
    // The item kinds in turn ("field", "label", "box", "line").
    std::vector<std::string> kinds{"field"};
    // Items get an itemlocation in a grid of this many columns (0: no places).
    int columns = 0;
};

inline std::string generated_form(const GeneratedForm &shape) {
    std::string f = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\">\n"
                    "<globalpage sid=\"global\"><global sid=\"global\"/></globalpage>\n";
    const char *prefix[] = {"F", "L", "B", "R"};
    for (int p = 0; p < shape.pages; ++p) {
        f += "<page sid=\"P" + std::to_string(p) + "\"><global sid=\"global\"/>\n";
        for (int i = 0; i < shape.itemsPerPage; ++i) {
            const std::string &kind = shape.kinds[static_cast<size_t>(i) % shape.kinds.size()];
            const size_t k = kind == "label" ? 1 : kind == "box" ? 2 : kind == "line" ? 3 : 0;
            const std::string sid = shape.kinds.size() == 1 && k == 0 ? "F" + std::to_string(i)
                                                                    : prefix[k] + std::to_string(i);
            f += "<" + kind + " sid=\"" + sid + "\">";
            if (shape.columns > 0) {
                const int x = (i % shape.columns) * 130, y = (i / shape.columns) * 30;
                f += "<itemlocation><ae><ae>absolute</ae><ae>" + std::to_string(x) + "</ae><ae>" + std::to_string(y) +
                     "</ae></ae><ae><ae>extent</ae><ae>" + (k == 3 ? std::string("120</ae><ae>1") : "120</ae><ae>24") +
                     "</ae></ae></itemlocation>";
            }
            if (k < 2) f += "<value>value " + std::to_string(i) + " &amp; more</value>";
            f += "</" + kind + ">\n";
        }
        f += "</page>\n";
    }
    return f + "</XFDL>\n";
}

} // namespace benchforms
