// Files whose first line is longer than the start the rule on local files reads: minified
// documents of the kinds a server answers or a form links to, and a script and a program
// whose first lines are as long. The tests of links and of answers share them.
#pragma once

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tb::urlrule::testing {

struct MinifiedFile {
    std::string name, content;
    std::string type;    // what `file` takes it for (the opener's generic road)
    std::string desktop; // what gio takes it for under its name (GNOME's road)
    bool opens;          // whether the rule lets it open
};

// `touched`: a path the script would make when it ran.
inline std::vector<MinifiedFile> minified_files(const std::string &touched) {
    auto repeated = [](const std::string &text, size_t times) {
        std::string out;
        for (size_t i = 0; i < times; ++i) out += text;
        return out;
    };
    std::string list = "[";
    for (int i = 0; i < 900; ++i) list += (i ? ",{\"id\":" : "{\"id\":") + std::to_string(i) + "}";
    list += "]";
    // A program of the system's own with no line break in its first 9 KB.
    std::ifstream in("/usr/bin/true", std::ios::binary);
    std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::replace(program.begin(), program.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(9000, program.size())),
                 '\n', ' ');
    return {
        {"min.html",
         "<!DOCTYPE html><html><head><title>t</title></head><body>" + repeated("<p class=\"a\">word word</p>", 400) +
             "</body></html>",
         "text/html", "text/html", true},
        {"min.htm", "<html><body>" + repeated("<b>x</b> ", 1200) + "</body></html>", "text/html", "text/html", true},
        {"min.xhtml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t"
         "</title></head><body>" +
             repeated("<p>word word</p>", 600) + "</body></html>",
         "text/xml", "application/xhtml+xml", true},
        {"min.json", "{\"items\":[" + repeated("{\"id\":1,\"name\":\"n\"},", 500) + "{}]}", "application/json",
         "application/json", true},
        {"list.json", list, "application/json", "application/json", true},
        {"min.svg",
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">" +
             repeated("<rect x=\"1\" y=\"1\" width=\"2\" height=\"2\"/>", 200) + "</svg>",
         "image/svg+xml", "image/svg+xml", true},
        {"min.xml", "<?xml version=\"1.0\"?><list>" + repeated("<item a=\"1\">x</item>", 400) + "</list>", "text/xml",
         "application/xml", true},
        {"long.md", repeated("A paragraph of words that runs on and on. ", 200) + "\n", "text/plain", "text/markdown",
         true},
        {"script.html", "#!/bin/sh # " + repeated("x", 9000) + "\ntouch " + touched + "\n", "text/x-shellscript",
         "text/html", false},
        {"script.foo", "#!/bin/sh " + repeated("-", 9000) + "\ntouch " + touched + "\n", "text/x-shellscript",
         "application/x-shellscript", false},
        {"program.html", program, "application/x-pie-executable", "text/html", false},
        {"program.foo", program, "application/x-pie-executable", "application/x-executable", false},
    };
}

} // namespace tb::urlrule::testing
