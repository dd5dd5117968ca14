// The real-form generator of the benchmarks: one place that makes a form of the shape
// forms have, so that every pair measured on "the real form" reads the same bytes.
//
// Items come in runs of 25 on pages of 100 (the last page may be shorter):
//   - 14 fields, 13 of them with a format: integer with mandatory and a range, string with
//     a length, date, dollar, string with a template, float with a range, string with a
//     pattern, string mandatory, and so on (one field in 14 has no format);
//   - 2 labels, 2 check boxes (on and off), a popup and a list offering the page's cells,
//     and 5 cells (group CELLS; cells are never placed);
//   - 5 computes in 25 items (one in five): a label's text, a dollar sum, an integer
//     product and sum, a string joined; each from items of its own run.
// Every placed item has an itemlocation in a grid of four columns.
//
// `itemsPerPage` sets the page size; with `nextButtons` each page also holds a pagedone
// button "NEXT", right of the grid, that shows the following page (the last page's shows
// the first): the button a person clicks to turn the page.
//
// With `formats` off the same form is made without its format options (the peer of the
// formatted-field pair); with `fieldsOnly` every item is one of the run's fields, in turn,
// and nothing is computed (the two forms of that pair differ only in the formats). With
// `labels` off the fields have no label: the whole of each field's place is the box a
// person clicks into.
#pragma once

#include <cstdlib>
#include <string>

namespace benchforms {

struct RealForm {
    int items = 10000;
    bool formats = true;
    bool fieldsOnly = false;
    int itemsPerPage = 100;
    bool nextButtons = false;
    bool labels = true;
};

constexpr int kRealItemsPerPage = 100;
constexpr int kRealRun = 25;

namespace detail {

// A field of the run: its format (empty for none), its value, its compute (empty for none;
// "%" stands for the sid prefix of the run's first item number).
struct RealField {
    const char *format;
    const char *value;
    const char *compute;
};

// Position in the run → field, or null when the position is not a field.
inline const RealField *real_field(int at) {
    static const RealField fields[kRealRun] = {
        {nullptr, nullptr, nullptr}, // 0 label (computed)
        {"<datatype>integer</datatype><constraints><mandatory>on</mandatory><range><min>0</min><max>100000</max>"
         "</range></constraints>",
         "42", nullptr},
        {"<datatype>string</datatype><constraints><length><min>1</min><max>64</max></length></constraints>",
         "Jane Q. Public", nullptr},
        {"<datatype>date</datatype>", "2026-12-18", nullptr},
        {"<datatype>dollar</datatype>", "", "+1 + +7"}, // 4 computed: a sum
        {nullptr, nullptr, nullptr},                     // 5 check box
        {"<datatype>string</datatype><constraints><template>###-####</template></constraints>", "555-0199", nullptr},
        {"<datatype>float</datatype><constraints><range><min>0</min><max>1000</max></range></constraints>", "3.5",
         nullptr},
        {nullptr, nullptr, nullptr}, // 8 popup
        {"<datatype>string</datatype><constraints><patterns><pattern>[A-Z]{2}[0-9]{4}</pattern></patterns>"
         "</constraints>",
         "AB1234", nullptr},
        {nullptr, nullptr, nullptr}, // 10 label
        {"<datatype>integer</datatype>", "", "+1 * '2'"}, // 11 computed: a product
        {"<datatype>string</datatype><constraints><mandatory>on</mandatory></constraints>", "Main Street", nullptr},
        {nullptr, nullptr, nullptr}, // 13 list
        {"<datatype>date</datatype><constraints><mandatory>on</mandatory></constraints>", "2027-01-31", nullptr},
        {"", "free text without a format", nullptr},                                    // 15 no format
        {nullptr, nullptr, nullptr},                                                    // 16 check box
        {"<datatype>dollar</datatype><constraints><mandatory>on</mandatory></constraints>", "125.00", nullptr},
        {"<datatype>string</datatype><constraints><length><min>0</min><max>32</max></length></constraints>", "",
         "+2 +. ' (copy)'"},                              // 18 computed: a joined text
        {"<datatype>integer</datatype>", "", "+11 + +1"}, // 19 computed: a sum
        {nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr}, // 20-24 cells
    };
    return fields[at].value ? &fields[at] : nullptr;
}

// The compute text with "+N" turned into the reference to item N of the run.
inline std::string real_compute(const char *text, int runStart) {
    std::string out;
    for (const char *c = text; *c; ++c) {
        if (*c == '+' && c[1] >= '0' && c[1] <= '9') {
            int n = 0;
            while (c[1] >= '0' && c[1] <= '9') n = n * 10 + (*++c - '0');
            out += "I" + std::to_string(runStart + n) + ".value";
        } else {
            out += *c;
        }
    }
    return out;
}

inline void real_location(std::string &f, int i) {
    const int x = (i % 4) * 150, y = (i / 4) * 30;
    f += "<itemlocation><ae><ae>absolute</ae><ae>" + std::to_string(x) + "</ae><ae>" + std::to_string(y) +
         "</ae></ae><ae><ae>extent</ae><ae>140</ae><ae>24</ae></ae></itemlocation>";
}

inline void real_field_item(std::string &f, const RealField &field, int i, int runStart, bool formats,
                            bool computes, bool labels = true) {
    f += "<field sid=\"I" + std::to_string(i) + "\">";
    real_location(f, i);
    if (labels) f += "<label>Field " + std::to_string(i) + "</label>";
    if (formats && *field.format) f += std::string("<format>") + field.format + "</format>";
    if (computes && field.compute)
        f += "<value xfdl:compute=\"" + real_compute(field.compute, runStart) + "\"></value>";
    else
        f += std::string("<value>") + (*field.value ? field.value : "7") + "</value>";
    f += "</field>\n";
}

} // namespace detail

// The start of a form's bytes up to its first page: the XML declaration, the XFDL element
// (XFDL 6.5, the namespace the system started for 6.5 reads) and the global page.
inline std::string real_form_head() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\" "
           "xmlns:xfdl=\"http://www.tamberly.example/XFDL/6.5\">\n"
           "<globalpage sid=\"global\"><global sid=\"global\"/></globalpage>\n";
}

// The form's bytes.
inline std::string real_form(const RealForm &shape) {
    using namespace detail;
    std::string f = real_form_head();
    // The field positions of a run, for fieldsOnly.
    int fieldAt[kRealRun], fieldCount = 0;
    for (int k = 0; k < kRealRun; ++k)
        if (real_field(k)) fieldAt[fieldCount++] = k;
    const int perPage = shape.itemsPerPage > 0 ? shape.itemsPerPage : kRealItemsPerPage;
    const int pages = (shape.items + perPage - 1) / perPage;
    for (int p = 0; p * perPage < shape.items; ++p) {
        f += "<page sid=\"P" + std::to_string(p) + "\"><global sid=\"global\"/>\n";
        if (shape.nextButtons)
            f += "<button sid=\"NEXT\"><itemlocation><ae><ae>absolute</ae><ae>620</ae><ae>0</ae></ae><ae><ae>extent</ae>"
                 "<ae>80</ae><ae>24</ae></ae></itemlocation><type>pagedone</type><url><ae>#P" +
                 std::to_string((p + 1) % pages) + "</ae></url><value>Next</value></button>\n";
        for (int i = 0; i < perPage && p * perPage + i < shape.items; ++i) {
            const int at = i % kRealRun, runStart = i - at;
            const std::string sid = "I" + std::to_string(i);
            if (shape.fieldsOnly) {
                real_field_item(f, *real_field(fieldAt[i % fieldCount]), i, runStart, shape.formats, false,
                                shape.labels);
                continue;
            }
            if (const RealField *field = real_field(at)) {
                real_field_item(f, *field, i, runStart, shape.formats, true);
            } else if (at == 0 || at == 10) {
                f += "<label sid=\"" + sid + "\">";
                real_location(f, i);
                if (at == 0)
                    f += "<value xfdl:compute=\"'Section ' +. " + real_compute("+2", runStart) + "\"></value>";
                else
                    f += "<value>Please fill in every marked field &amp; sign below</value>";
                f += "</label>\n";
            } else if (at == 5 || at == 16) {
                f += "<check sid=\"" + sid + "\">";
                real_location(f, i);
                f += std::string("<label>Option ") + std::to_string(i) + "</label><value>" +
                     (at == 5 ? "on" : "off") + "</value></check>\n";
            } else if (at == 8 || at == 13) {
                const char *kind = at == 8 ? "popup" : "list";
                f += std::string("<") + kind + " sid=\"" + sid + "\">";
                real_location(f, i);
                f += std::string("<label>Choose</label><group>CELLS</group><value></value></") + kind + ">\n";
            } else {
                f += "<cell sid=\"" + sid + "\"><group>CELLS</group><value>Choice " + std::to_string(i) +
                     "</value></cell>\n";
            }
        }
        f += "</page>\n";
    }
    return f + "</XFDL>\n";
}

// The number of fields with a format in the form.
inline int real_form_formatted_fields(const RealForm &shape) {
    if (!shape.formats) return 0;
    int n = 0;
    const int perPage = shape.itemsPerPage > 0 ? shape.itemsPerPage : kRealItemsPerPage;
    for (int p = 0; p * perPage < shape.items; ++p)
        for (int i = 0; i < perPage && p * perPage + i < shape.items; ++i) {
            int at = i % kRealRun;
            if (shape.fieldsOnly) {
                int fieldAt[kRealRun], count = 0;
                for (int k = 0; k < kRealRun; ++k)
                    if (detail::real_field(k)) fieldAt[count++] = k;
                at = fieldAt[i % count];
            }
            if (const detail::RealField *field = detail::real_field(at); field && *field->format) ++n;
        }
    return n;
}

// The item counts of the real-form benchmarks: 1,000 and 10,000 always, 100,000 when
// TB_BENCH_LARGE is set (a read of that size takes tens of seconds a repetition).
inline bool real_form_large() {
    const char *v = std::getenv("TB_BENCH_LARGE");
    return v && *v && *v != '0';
}

} // namespace benchforms
