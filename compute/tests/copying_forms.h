// Forms whose computes copy pages of many items while the form is read, made by the tests
// of the bound on what copies add and by the benchmark that sets them against the same
// nodes read without computes.
#pragma once

#include <string>

namespace copyingforms {

// The items of the copied page: GO (or C) and then plain fields up to this many.
inline constexpr int kPageItems = 1000;

inline std::string form_head() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\" xmlns:xfdl=\"http://www.tamberly.example/XFDL/6.5\""
           " version=\"6.5\">\n"
           "<globalpage sid=\"global\"><global sid=\"global\"/></globalpage>\n";
}

// Plain fields F1 … F<count>, each with a short value.
inline std::string plain_fields(int count) {
    std::string f;
    for (int i = 1; i <= count; ++i) {
        const std::string n = std::to_string(i);
        f += "<field sid=\"F" + n + "\"><value>v" + n + "</value></field>\n";
    }
    return f;
}

// A page of `items` items whose item GO copies the page after itself: the copy's GO runs as
// soon as the copy is inserted, and copies the page again.
inline std::string self_copying_page(int items = kPageItems) {
    return form_head() +
           "<page sid=\"PAGE1\"><global sid=\"global\"/>\n"
           "<field sid=\"GO\"><value xfdl:compute=\"duplicate('PAGE1', 'page', 'PAGE1', 'page', 'after_sibling', "
           "'')\"></value></field>\n" +
           plain_fields(items - 1) + "</page>\n</XFDL>\n";
}

// The copies set one another off in breadth: GO copies the page P2 of `items` items, whose
// item C sets X, which GO and every copy of GO read, and copies GO. Every copy of C thus
// runs every copy of GO again, each of which copies the page once more.
inline std::string set_off_copies(int items = kPageItems) {
    return form_head() +
           "<page sid=\"PAGE1\"><global sid=\"global\"/>\n"
           "<field sid=\"X\"><value>0</value></field>\n"
           "<field sid=\"GO\"><value xfdl:compute=\"PAGE1.X.value +. duplicate('P2', 'page', 'P2', 'page', "
           "'after_sibling', '')\"></value></field>\n"
           "</page>\n"
           "<page sid=\"P2\"><global sid=\"global\"/>\n"
           "<field sid=\"C\"><value xfdl:compute=\"set('PAGE1.X.value', PAGE1.X.value +. '1') +. "
           "duplicate('PAGE1.GO', 'item', 'PAGE1.GO', 'item', 'after_sibling', '')\"></value></field>\n" +
           plain_fields(items - 1) + "</page>\n</XFDL>\n";
}

} // namespace copyingforms
