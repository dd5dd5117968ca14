// The generated forms of the benchmarks: one generator of large forms of many pages, each
// of the same items, so that every benchmark that measures a big form measures the same
// kind of bytes. Items cycle through the kinds asked for; every item has a value and, for
// a form that places its items, an absolute place in a grid. Besides fields, labels, boxes
// and lines there are the other item kinds of a page: buttons, check boxes (on and off in
// turn), radio buttons (one group a page), lists, popups and combo boxes, which all offer
// the page's cells (one group a page; cells are never placed).
#pragma once

#include <string>
#include <vector>

namespace benchforms {

struct GeneratedForm {
    int pages = 100;
    int itemsPerPage = 100;
    // The item kinds in turn ("field", "label", "box", "line", "button", "check", "radio",
    // "list", "popup", "combobox", "cell").
    std::vector<std::string> kinds{"field"};
    // Items get an itemlocation in a grid of this many columns (0: no places).
    int columns = 0;
};

inline std::string generated_form(const GeneratedForm &shape) {
    std::string f = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\">\n"
                    "<globalpage sid=\"global\"><global sid=\"global\"/></globalpage>\n";
    const std::vector<std::string> names{"field", "label", "box",  "line",     "button", "check",
                                         "radio", "list",  "popup", "combobox", "cell"};
    const char *prefix[] = {"F", "L", "B", "R", "U", "C", "O", "S", "P", "M", "E"};
    for (int p = 0; p < shape.pages; ++p) {
        f += "<page sid=\"P" + std::to_string(p) + "\"><global sid=\"global\"/>\n";
        for (int i = 0; i < shape.itemsPerPage; ++i) {
            const std::string &kind = shape.kinds[static_cast<size_t>(i) % shape.kinds.size()];
            size_t k = 0;
            while (k < names.size() && names[k] != kind) ++k;
            if (k == names.size()) k = 0;
            const std::string sid = shape.kinds.size() == 1 && k == 0 ? "F" + std::to_string(i)
                                                                    : prefix[k] + std::to_string(i);
            f += "<" + kind + " sid=\"" + sid + "\">";
            if (k >= 4) {
                // The other kinds: a button's caption, a check box on or off, the page's
                // radio group and the page's cells.
                if (k == 4 || k == 10) f += "<value>value " + std::to_string(i) + " &amp; more</value>";
                else if (k == 5) f += std::string("<value>") + (i % 2 == 0 ? "on" : "off") + "</value>";
                else if (k == 6) f += "<group>RADIOS</group><value>off</value>";
                else f += "<value></value>";
                if (k >= 7) f += "<group>CELLS</group>";
            }
            if (shape.columns > 0 && k != 10) {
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
