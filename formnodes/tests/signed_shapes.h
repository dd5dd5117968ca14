// The shapes of item a signed form is tried in: the item X of a small form (laid out in
// every way the read lays out otherwise, and where white space is data), with an item OTHER
// and the signature button BUTTON1. Shared by the tests of signatures made after a change
// and of signatures that leave an option out.
#pragma once

#include <iterator>
#include <string>
#include <vector>

namespace signedshapes {

struct Shape {
    const char *what;
    const char *formGlobal; // the global page's global item
    const char *item;       // an item of the page
    const char *rootAttributes = "";
    const char *pageAttributes = "";
};

inline constexpr const char *kPlainGlobal = "<global sid=\"global\"><formid><title>T</title></formid></global>";

inline const Shape kShapes[] = {
    {"an item on one line", "<global sid=\"global\"><formid><title>T</title></formid></global>",
     "<field sid=\"X\"><label>L</label><value>v</value></field>"},
    {"an item whose last child is an element",
     "<global sid=\"global\">\n         <formid><title>T</title></formid></global>",
     "<field sid=\"X\">\n         <label>L</label>\n         <value>v</value></field>"},
    {"an item whose last option is one the read keeps up (version)",
     "<global sid=\"global\"><formid><title>T</title></formid><version>6.5</version></global>",
     "<field sid=\"X\"><value>v</value><version>6.5</version></field>"},
    {"an item holding only an option the read keeps up", "<global sid=\"global\"><version>6.5</version></global>",
     "<field sid=\"X\"><version>6.5</version></field>"},
    {"an empty item", "<global sid=\"global\"/>", "<field sid=\"X\"/>"},
    {"an item whose last child is a comment", "<global sid=\"global\"><formid><title>T</title></formid></global>",
     "<field sid=\"X\"><value>v</value><!-- c --></field>"},
    // Where white space is data: under xml:space="preserve" (the item's, its page's, the
    // root's) and in an item that holds text, each with its last child an element and with
    // its end tag on a line of its own.
    {"a preserved item whose last child is an element", kPlainGlobal,
     "<field sid=\"X\" xml:space=\"preserve\"><value>kept</value></field>"},
    {"a preserved item with its end tag on a line of its own", kPlainGlobal,
     "<field sid=\"X\" xml:space=\"preserve\">\n         <value>kept</value>\n      </field>"},
    {"an empty preserved item", kPlainGlobal, "<field sid=\"X\" xml:space=\"preserve\"/>"},
    {"an item of a preserved page", kPlainGlobal, "<field sid=\"X\"><value>kept</value></field>", "",
     " xml:space=\"preserve\""},
    {"an item of a preserved form", kPlainGlobal, "<field sid=\"X\"><value>kept</value></field>",
     " xml:space=\"preserve\""},
    {"an item of a preserved form laid out on lines", kPlainGlobal,
     "<field sid=\"X\">\n         <value>kept</value>\n      </field>", " xml:space=\"preserve\""},
    {"an item holding text, its end tag on a line of its own", kPlainGlobal,
     "<field sid=\"X\">\n  note\n  <value>Ada</value>\n</field>"},
    {"an item holding text just before its last option", kPlainGlobal,
     "<field sid=\"X\">note<value>Ada</value></field>"},
    {"an item holding text before its options on one line", kPlainGlobal,
     "<field sid=\"X\">note<value>Ada</value><label>L</label></field>"},
    {"an item holding text, its last option on a line of its own", kPlainGlobal,
     "<field sid=\"X\">note<value>Ada</value>\n <label>L</label></field>"},
    {"an item holding text after its options", kPlainGlobal, "<field sid=\"X\"><value>Ada</value>note</field>"},
};

// The form of a shape: the item X, an item OTHER whose first option (named as no option of
// X is) a move or a copy takes, and
// the signature button.
inline std::string form_of(const Shape &shape) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\"") +
           shape.rootAttributes +
           ">\n"
           "   <globalpage sid=\"global\">\n      " +
           shape.formGlobal +
           "\n   </globalpage>\n"
           "   <page sid=\"PAGE1\"" +
           shape.pageAttributes +
           ">\n"
           "      <global sid=\"global\"><label>Page 1</label></global>\n      " +
           shape.item +
           "\n      <field sid=\"OTHER\"><acclabel>Other</acclabel><value>o</value></field>"
           "\n      <button sid=\"BUTTON1\"><type>signature</type><signature>SIG1</signature>"
           "<signformat>application/vnd.xfdl;engine=\"TestEngine\"</signformat></button>\n"
           "   </page>\n</XFDL>\n";
}

// The shapes of item, and items holding the option the first signature leaves out (last, on
// lines, alone), and an item ending in white space of its own after its options.
inline std::vector<Shape> two_signature_shapes() {
    std::vector<Shape> shapes(std::begin(kShapes), std::end(kShapes));
    shapes.push_back({"an item whose last option is one the first signature leaves out", kPlainGlobal,
                      "<field sid=\"X\"><label>L</label><value>v</value><plainname>p</plainname></field>"});
    shapes.push_back({"an item on lines whose last option is one the first signature leaves out", kPlainGlobal,
                      "<field sid=\"X\">\n         <value>v</value>\n         <plainname>p</plainname>\n      </field>"});
    shapes.push_back({"an item holding only an option the first signature leaves out", kPlainGlobal,
                      "<field sid=\"X\"><plainname>p</plainname></field>"});
    shapes.push_back({"an item with white space after its options", kPlainGlobal,
                      "<field sid=\"X\"><label>L</label><value>v</value>  </field>"});
    return shapes;
}

} // namespace signedshapes
