// A generated XFDL form of a given number of items, for the parsing tests and benchmark:
// pages of fields, labels and check boxes with values, layout options, attributes that
// need escaping, comments and character references, in the XFDL namespace.
#pragma once

#include <string>

#include "tamberly/xfdl_namespace.h"

namespace xdomtest {

inline std::string generate_form(int items, int itemsPerPage = 500) {
    std::string out;
    out.reserve(static_cast<size_t>(items) * 420 + 512);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<!-- generated form -->\n";
    out += "<XFDL xmlns=\"" TB_NAMESPACE_BASE_URI "/XFDL/7.5\" xmlns:custom=\"urn:example:custom\" version=\"7.5\">\n";
    out += "  <globalpage sid=\"global\"><global sid=\"global\"><formid><title>Generated</title></formid></global></globalpage>\n";
    int page = 0;
    for (int i = 0; i < items; ++i) {
        if (i % itemsPerPage == 0) {
            if (page > 0) out += "  </page>\n";
            out += "  <page sid=\"PAGE" + std::to_string(++page) + "\">\n";
        }
        std::string n = std::to_string(i);
        switch (i % 3) {
        case 0:
            out += "    <field sid=\"FIELD" + n + "\"><label>Field &amp; number " + n +
                   "</label><value>value &#233; " + n + "</value><itemlocation><x>" + std::to_string(i % 700) +
                   "</x><y>" + std::to_string((i * 7) % 900) + "</y><width>120</width></itemlocation>"
                   "<format><datatype>string</datatype><constraints><length><min>0</min><max>64</max></length>"
                   "</constraints></format><custom:note kind=\"a &lt; b\">n" + n + "</custom:note></field>\n";
            break;
        case 1:
            out += "    <label sid=\"LABEL" + n + "\"><value>Label text for item " + n +
                   "</value><itemlocation><after>FIELD" + std::to_string(i - 1) +
                   "</after></itemlocation><fontinfo><ae>Helvetica</ae><ae>8</ae><ae>plain</ae></fontinfo></label>\n";
            break;
        default:
            out += "    <check sid=\"CHECK" + n + "\"><value>" + (i % 2 ? "on" : "off") +
                   "</value><!-- check " + n + " --><itemlocation><below>LABEL" + std::to_string(i - 1) +
                   "</below></itemlocation><label>Check &quot;" + n + "&quot;</label></check>\n";
            break;
        }
    }
    if (page > 0) out += "  </page>\n";
    out += "</XFDL>\n";
    return out;
}

} // namespace xdomtest
