// Schema lists, the placing of "xsf:" paths and the listing of the schema folder.
#include "schema/schema_paths.h"

#include <algorithm>
#include <system_error>

namespace tb::formmodel {
namespace fs = std::filesystem;

// Turns schema references and the contents of the schema folder into names and paths tied to that
// folder. resolve_inside and scan both leave the containment test to path_inside, which looks only
// at path components and so expects resolved paths. list_schema_files starts the recursive scan,
// which collects names relative to the folder, and sorts them once at the end.
std::vector<std::u16string> split_schema_list(std::u16string_view list) {
    std::vector<std::u16string> out;
    size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && list[i] == u' ') ++i;
        size_t start = i;
        while (i < list.size() && list[i] != u' ') ++i;
        if (i > start) out.emplace_back(list.substr(start, i - start));
    }
    return out;
}

bool path_inside(const fs::path &folder, const fs::path &path) {
    auto f = folder.begin(), p = path.begin();
    for (; f != folder.end(); ++f, ++p) {
        // A trailing separator of the folder reads as an empty last component.
        if (f->empty()) continue;
        if (p == path.end() || *f != *p) return false;
    }
    return true;
}

bool resolve_inside(const fs::path &folder, std::u16string_view relative, fs::path *resolved) {
    std::error_code ec;
    fs::path rel{std::u16string(relative)};
    // An absolute path would replace the folder when joined: it is outside by definition.
    if (rel.has_root_path()) {
        *resolved = rel.lexically_normal();
        return false;
    }
    fs::path full = fs::weakly_canonical(folder / rel, ec);
    if (ec) full = (folder / rel).lexically_normal();
    *resolved = full;
    return path_inside(folder, full);
}

namespace {

// The last dot decides: "a.XSD" yields ".XSD", which is lowered to ".xsd" and accepted, while
// "a.xsd.bak" yields ".bak" and is refused.
bool is_schema_name(const std::u16string &name) {
    if (name.find(u' ') != std::u16string::npos) return false;
    size_t dot = name.rfind(u'.');
    if (dot == std::u16string::npos) return false;
    std::u16string ext = name.substr(dot);
    if (ext.size() != 4) return false;
    for (char16_t &c : ext)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return ext == u".xsd";
}

void scan(const fs::path &root, const fs::path &dir, const std::u16string &prefix, int depth,
          std::vector<std::u16string> &names) {
    // The folder itself is depth 0, so levels up to 16 are read and a call for level 17 returns at
    // once.
    if (depth > kSchemaFolderDepthMax) return;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path &entry = it->path();
        std::u16string name = entry.filename().u16string();
        std::u16string relative = prefix.empty() ? name : prefix + u"/" + name;
        std::error_code ignored;
        // The resolved place is used for the tests only; the name that is listed keeps the entry's
        // own spelling, so a link appears under the link's name.
        fs::path real = fs::weakly_canonical(entry, ignored);
        if (ignored || !path_inside(root, real)) continue;
        // A directory whose name ends in ".xsd" takes this branch, so it is neither listed nor
        // descended into.
        if (is_schema_name(name)) {
            if (fs::is_regular_file(real, ignored)) names.push_back(relative);
        } else if (fs::is_directory(real, ignored)) {
            scan(root, entry, relative, depth + 1, names);
        }
    }
}

} // namespace

std::vector<std::u16string> list_schema_files(const fs::path &folder) {
    std::vector<std::u16string> names;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return names;
    scan(folder, folder, u"", 0, names);
    // Directory iteration has no specified order; sorting gives callers a stable list.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace tb::formmodel
