// Peak memory per item of reading a form: ObjectModelManager_ReadDOMForm (read flags 0x2,
// computes off, as formmodel_bench_read) beside a bare Xerces-C DOMLSParser parse of the
// same bytes, at 1,000, 10,000 and 100,000 items (pages of 100 fields, the form of
// formmodel_bench_read).
//
// Peak resident memory only grows within a process, so each measurement runs in a
// process of its own: run without arguments, the program runs itself once per side and
// size and prints the table; run as `bench_memory <system|xerces> <items>` it makes the
// form and everything the read needs beforehand (the system started, the bytes in a
// pool), takes the resident size, reads the form once (the read form is kept), and
// prints "<side> <items> <peak - resident before, in bytes> <bytes per item>".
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
#include <string>

#include "bench_support.h"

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

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
long long status_bytes(const char *field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line[n] == ':') return std::atoll(line.c_str() + n + 1) * 1024;
    return -1;
}

int measure(const std::string &side, int items) {
    const std::string bytes = make_form(items);
    long long before = 0, peak = 0;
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
        xercesc::DOMLSParser *parser = impl->createLSParser(xercesc::DOMImplementationLS::MODE_SYNCHRONOUS, nullptr);
        parser->getDomConfig()->setParameter(xercesc::XMLUni::fgXercesUserAdoptsDOMDocument, true);
        xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte *>(bytes.data()), bytes.size(), u"form");
        xercesc::Wrapper4InputSource input(&source, false);
        before = status_bytes("VmRSS");
        xercesc::DOMDocument *document = parser->parse(&input);
        peak = status_bytes("VmHWM");
        if (!document) {
            std::fprintf(stderr, "the parse failed\n");
            return 1;
        }
    }
    // The read form and the process are left to the end of the process.
    std::printf("%s %d %lld %.0f\n", side.c_str(), items, peak - before, static_cast<double>(peak - before) / items);
    std::fflush(stdout);
    _exit(0);
}

// Runs this program for one side and size; its line of output, or an empty string.
std::string run_one(const char *self, const char *side, int items) {
    int fds[2];
    if (pipe(fds) != 0) return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        const std::string n = std::to_string(items);
        execl(self, self, side, n.c_str(), static_cast<char *>(nullptr));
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

int main(int argc, char **argv) {
    if (argc == 3) return measure(argv[1], std::atoi(argv[2]));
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
