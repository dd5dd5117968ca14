// Peak memory per item of reading a form: ObjectModelManager_ReadDOMForm (read flags 0x2,
// computes off, as formmodel_bench_read) beside a bare Xerces-C DOMLSParser parse of the
// same bytes, at 1,000, 10,000 and 100,000 items (pages of 100 fields, the form of
// formmodel_bench_read).
//
// Peak resident memory only grows within a process, so each measurement runs in a
// process of its own: run without arguments, the program runs itself once per side and
// size and prints the table; run as `bench_memory <system|xerces> <items>` it makes the
// form and everything the read needs beforehand (the system started, the bytes in a
// pool; Xerces-C initialized), takes the resident size, reads the form once (the read
// form is kept; the bare side makes its parser after the resident size is taken, as the
// system's read makes its DOM builder inside the read), and
// prints "<side> <items> <peak - resident before, in bytes> <bytes per item>".
//
// `bench_memory real` measures the real form (real_form.h) the same way, and beside the
// bare DOM the bare DOM of the read form's canonical bytes (the form with the controlled
// options the read adds: the floor while those options are Xerces-C's own nodes); and 10,000
// fields with their formats beside the same fields without them, each side also as the bare
// DOM of its own bytes: what a formatted field costs the read over a plain one, beyond what
// it costs the bare DOM. A child of that table runs as
// `bench_memory <side> <items> <shape>` (shape: real, fields, plainfields).
#include <sys/wait.h>
#include <unistd.h>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Canonicalizer.h"
#include "Node.h"
#include "bench_support.h"
#include "tamberly/cp_string.h"
#include "real_form.h"
#include "tamberly/legacy_forms.h"

namespace {

std::string make_form(int items) {
    std::string f = "<?xml version='1.0'?><XFDL xmlns='http://www.tamberly.example/XFDL/6.5'>"
                    "<globalpage sid='global'><global sid='global'/></globalpage>";
    for (int p = 0; p * 100 < items; ++p) {
        f += "<page sid='P" + std::to_string(p) + "'><global sid='global'/>";
        for (int i = 0; i < 100 && p * 100 + i < items; ++i)
            f += "<field sid='F" + std::to_string(i) + "'><value>v" + std::to_string(i) + "</value></field>";
        f += "</page>";
    }
    return f + "</XFDL>";
}

using benchsupport::status_bytes;

// The form of a shape: "plain" (the fields of formmodel_bench_read), "real", "fields"
// (the real form's fields only, with formats) or "plainfields" (the same without formats).
std::string shaped_form(const std::string &shape, int items) {
    if (shape == "real") return benchforms::real_form({items});
    if (shape == "fields") return benchforms::real_form({items, true, true});
    if (shape == "plainfields") return benchforms::real_form({items, false, true});
    return make_form(items);
}

// The read form's DOM as it stands after a read with flags 0x2, controlled options
// included, written by the canonical writer (inclusive canonical XML with comments); empty
// when the read or the write failed. (ZFLWriteFormPool leaves out the options the read
// added, so its bytes would not carry them.)
std::string written_form(const std::string &bytes) {
    VQSObject manager = benchsupport::object_model_manager("tb_bench_memory");
    VQSObject pool = manager ? benchsupport::form_pool(bytes) : nullptr;
    VQSObject root = pool ? benchsupport::read_root(manager, pool, 0x2) : nullptr;
    VQSObject document = nullptr;
    VQSObject canonicalizer =
        VQSObject_AllocateObjectW(u"com.Tamberly.parsers.xfdl62.XFDL62Canonicalizer", 0x01000300u, -1, 0);
    std::string out;
    if (root && canonicalizer && Node_GetOwnerDocument(root, &document) == 0 && document) {
        void *buffer = nullptr;
        VQSObject target = DPOpenMemW(&buffer, 0, u"wb");
        if (target && Canonicalizer_WriteDOMW(canonicalizer, document, target,
                                              u"http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments",
                                              nullptr, 0, nullptr) == 0) {
            const auto length = DPTell(target);
            DPClose(&target);
            out.assign(static_cast<const char *>(buffer), static_cast<size_t>(length));
        } else if (target) {
            DPClose(&target);
        }
        zt_free(buffer);
    }
    if (document) VQSObject_ReleaseRef(document);
    if (canonicalizer) VQSObject_ReleaseRef(canonicalizer);
    if (root) VQSObject_ReleaseRef(root);
    if (pool) DPClose(&pool);
    return out;
}

int measure(const std::string &side, int items, const std::string &shape) {
    std::string bytes = side == "writtenfile" ? std::string() : shaped_form(shape, items);
    long long before = 0, peak = 0;
    if (side == "written") {
        // The system's read and write run here; the parse of what they wrote runs in a
        // fresh process (this one's heap and peak hold the read), which prints the line.
        bytes = written_form(bytes);
        char path[] = "/tmp/tb_bench_memory_XXXXXX";
        const int fd = bytes.empty() ? -1 : mkstemp(path);
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            std::fprintf(stderr, "the read or the write failed\n");
            return 1;
        }
        close(fd);
        const std::string n = std::to_string(items);
        execl("/proc/self/exe", "/proc/self/exe", "writtenfile", n.c_str(), path, static_cast<char *>(nullptr));
        return 1;
    }
    std::string label = side;
    if (side == "writtenfile") {
        // The written bytes, from the file the "written" side left (removed here).
        std::ifstream in(shape, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::remove(shape.c_str());
        label = "written";
    }
    if (side == "system") {
        VQSObject manager = benchsupport::object_model_manager("tb_bench_memory");
        VQSObject pool = manager ? benchsupport::form_pool(bytes) : nullptr;
        if (!pool) {
            std::fprintf(stderr, "the system did not start\n");
            return 1;
        }
        before = status_bytes("VmRSS");
        VQSObject root = benchsupport::read_root(manager, pool, 0x2);
        peak = status_bytes("VmHWM");
        if (!root) {
            std::fprintf(stderr, "the read failed\n");
            return 1;
        }
    } else {
        xercesc::XMLPlatformUtils::Initialize();
        xercesc::DOMImplementation *impl = xercesc::DOMImplementationRegistry::getDOMImplementation(u"LS");
        xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte *>(bytes.data()), bytes.size(), u"form");
        xercesc::Wrapper4InputSource input(&source, false);
        before = status_bytes("VmRSS");
        // The parser is made inside the measurement: the system's read makes its DOM
        // builder (a Xerces-C parser of its own) inside the read, so both sides count it.
        xercesc::DOMLSParser *parser = impl->createLSParser(xercesc::DOMImplementationLS::MODE_SYNCHRONOUS, nullptr);
        parser->getDomConfig()->setParameter(xercesc::XMLUni::fgXercesUserAdoptsDOMDocument, true);
        xercesc::DOMDocument *document = parser->parse(&input);
        peak = status_bytes("VmHWM");
        if (!document) {
            std::fprintf(stderr, "the parse failed\n");
            return 1;
        }
    }
    // The read form and the process are left to the end of the process.
    std::printf("%s %d %lld %.0f\n", label.c_str(), items, peak - before, static_cast<double>(peak - before) / items);
    std::fflush(stdout);
    _exit(0);
}

// Runs this program for one side and size; its line of output, or an empty string.
std::string run_one(const char *self, const char *side, int items, const char *shape = "plain") {
    int fds[2];
    if (pipe(fds) != 0) return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        const std::string n = std::to_string(items);
        execl(self, self, side, n.c_str(), shape, static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t k;
    while ((k = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(k));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "";
}

} // namespace

// Runs one child and returns its bytes per item (0 when it failed).
double per_item(const char *side, int items, const char *shape) {
    std::string line = run_one("/proc/self/exe", side, items, shape);
    char name[16];
    int n = 0;
    long long delta = 0;
    double per = 0;
    return std::sscanf(line.c_str(), "%15s %d %lld %lf", name, &n, &delta, &per) == 4 ? per : 0;
}

int real_table() {
    std::printf("Real form:\n%-8s %14s %14s %26s %10s %14s\n", "items", "system B/item", "xerces B/item",
                "bare DOM + options B/item", "/ xerces", "/ DOM+options");
    std::vector<int> sizes{1000, 10000};
    if (benchforms::real_form_large()) sizes.push_back(100000);
    for (int items : sizes) {
        const double s = per_item("system", items, "real"), x = per_item("xerces", items, "real"),
                     w = per_item("written", items, "real");
        std::printf("%-8d %14.0f %14.0f %26.0f %10.2f %14.2f\n", items, s, x, w, x > 0 ? s / x : 0.0,
                    w > 0 ? s / w : 0.0);
    }
    // The formatted fields beside the same fields without formats, each read beside the
    // bare DOM of its own bytes: what a formatted field costs over a plain one in the
    // read, in the bare DOM, and the read's share beyond the bare DOM's (the formats'
    // records, objects and listeners).
    const int fields = 10000;
    const double f = per_item("system", fields, "fields"), p = per_item("system", fields, "plainfields");
    const double xf = per_item("xerces", fields, "fields"), xp = per_item("xerces", fields, "plainfields");
    const int formatted = benchforms::real_form_formatted_fields({fields, true, true});
    const double perFormatted = formatted > 0 ? static_cast<double>(fields) / formatted : 0.0;
    std::printf("%d fields, system read: %.0f B/field with formats, %.0f B/field without; "
                "%.0f B more per formatted field (%d of the fields have a format)\n",
                fields, f, p, (f - p) * perFormatted, formatted);
    std::printf("%d fields, bare DOM of the same bytes: %.0f B/field with formats, %.0f B/field without; "
                "%.0f B more per formatted field\n",
                fields, xf, xp, (xf - xp) * perFormatted);
    std::printf("%d fields, read / bare DOM of the same bytes: %.2f with formats, %.2f without; "
                "a formatted field over the bare DOM's formatted field: %.0f B\n",
                fields, xf > 0 ? f / xf : 0.0, xp > 0 ? p / xp : 0.0, ((f - p) - (xf - xp)) * perFormatted);
    return 0;
}

int main(int argc, char **argv) {
    if (argc == 2 && std::string(argv[1]) == "real") return real_table();
    if (argc == 3 || argc == 4) return measure(argv[1], std::atoi(argv[2]), argc == 4 ? argv[3] : "plain");
    std::printf("%-8s %16s %16s %16s\n", "items", "system B/item", "xerces B/item", "system / xerces");
    for (int items : {1000, 10000, 100000}) {
        double perItem[2] = {0, 0};
        const char *sides[] = {"system", "xerces"};
        for (int s = 0; s < 2; ++s) {
            std::string line = run_one("/proc/self/exe", sides[s], items);
            char name[16];
            int n = 0;
            long long delta = 0;
            double per = 0;
            if (std::sscanf(line.c_str(), "%15s %d %lld %lf", name, &n, &delta, &per) == 4) perItem[s] = per;
        }
        std::printf("%-8d %16.0f %16.0f %16.2f\n", items, perItem[0], perItem[1],
                    perItem[1] > 0 ? perItem[0] / perItem[1] : 0.0);
    }
    return 0;
}
