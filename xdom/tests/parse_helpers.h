// Helpers of the parsing tests: memory pools, Xerces-C inputs over bytes, the top-level
// outline of a document, and xmllint as the independent judge of well-formedness.
#pragma once

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "DataPool.h"
#include "DataPoolManager.h"
#include "tamberly/datapool_functions.h"

namespace xdomtest {

namespace fs = std::filesystem;

// A temporary pool holding `bytes`, ready for reading; null on failure.
inline VQSObject make_pool(const std::string &bytes) {
    VQSObject pool = nullptr;
    if (DPOpenTemporaryW(u"wb", &pool) != 0 || !pool) return nullptr;
    if (!bytes.empty() && DPWrite(bytes.data(), 1, static_cast<int32_t>(bytes.size()), pool) !=
                              static_cast<int32_t>(bytes.size())) {
        DPClose(&pool);
        return nullptr;
    }
    if (DPChangeAccessModeW(pool, u"rb") != 0) {
        DPClose(&pool);
        return nullptr;
    }
    return pool;
}

// A load-and-save input over a copy of `bytes`.
inline std::unique_ptr<xercesc::Wrapper4InputSource> memory_input(const std::string &bytes) {
    auto *copy = new XMLByte[bytes.size() + 1];
    std::copy(bytes.begin(), bytes.end(), copy);
    auto *source = new xercesc::MemBufInputSource(copy, bytes.size(), u"memory", true);
    return std::make_unique<xercesc::Wrapper4InputSource>(source, true);
}

inline std::string utf8(const XMLCh *text) {
    std::string out;
    if (!text) return out;
    for (const XMLCh *p = text; *p; ++p) {
        char32_t c = *p;
        if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) c = 0x10000 + ((c - 0xD800) << 10) + (*++p - 0xDC00);
        if (c < 0x80) out += static_cast<char>(c);
        else if (c < 0x800) { out += static_cast<char>(0xC0 | (c >> 6)); out += static_cast<char>(0x80 | (c & 0x3F)); }
        else if (c < 0x10000) { out += static_cast<char>(0xE0 | (c >> 12)); out += static_cast<char>(0x80 | ((c >> 6) & 0x3F)); out += static_cast<char>(0x80 | (c & 0x3F)); }
        else { out += static_cast<char>(0xF0 | (c >> 18)); out += static_cast<char>(0x80 | ((c >> 12) & 0x3F)); out += static_cast<char>(0x80 | ((c >> 6) & 0x3F)); out += static_cast<char>(0x80 | (c & 0x3F)); }
    }
    return out;
}

// The document's children, one token each: "T:<text with \n as |>", "C", "P", "D", "E:<name>".
inline std::string outline(const xercesc::DOMDocument *document) {
    std::string out;
    for (const xercesc::DOMNode *n = document->getFirstChild(); n; n = n->getNextSibling()) {
        if (!out.empty()) out += ' ';
        switch (n->getNodeType()) {
        case xercesc::DOMNode::TEXT_NODE: {
            std::string t = utf8(n->getNodeValue());
            for (char &c : t)
                if (c == '\n') c = '|';
            out += "T:" + t;
            break;
        }
        case xercesc::DOMNode::COMMENT_NODE: out += "C"; break;
        case xercesc::DOMNode::PROCESSING_INSTRUCTION_NODE: out += "P"; break;
        case xercesc::DOMNode::DOCUMENT_TYPE_NODE: out += "D"; break;
        case xercesc::DOMNode::ELEMENT_NODE: out += "E:" + utf8(n->getNodeName()); break;
        default: out += "?"; break;
        }
    }
    return out;
}

// A file in a private temporary folder, removed with the object.
struct TempFile {
    fs::path path;
    explicit TempFile(const std::string &content, const std::string &suffix = ".xml") {
        char tmpl[] = "/tmp/tb_xdom_XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd >= 0) close(fd);
        path = std::string(tmpl) + suffix;
        fs::rename(tmpl, path);
        std::ofstream(path, std::ios::binary) << content;
    }
    ~TempFile() {
        std::error_code ec;
        fs::remove(path, ec);
    }
};

// xmllint's verdict on `bytes` (0 when it accepts them); `options` such as "--valid".
inline int xmllint(const std::string &bytes, const std::string &options = "") {
    TempFile file(bytes);
    std::string command = "xmllint --noout --nonet " + options + " " + file.path.string() + " >/dev/null 2>&1";
    int rc = std::system(command.c_str());
    return rc == -1 ? -1 : WEXITSTATUS(rc);
}

// Sets an environment variable for the scope and puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(const char *name, const char *value) : name_(name) {
        if (const char *old = std::getenv(name)) old_ = old;
        ::setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

  private:
    const char *name_;
    std::optional<std::string> old_;
};

} // namespace xdomtest
