// Helpers of the parser, translator and schema tests: a scratch folder, files, and
// Python or another tool run as the independent reference.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

namespace parsetest {
namespace fs = std::filesystem;

inline void write_file(const fs::path &p, const std::string &bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f << bytes;
}

inline std::string read_file(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// A fresh folder below the temporary folder, removed at the end.
struct ScratchDir {
    fs::path path;
    ScratchDir() {
        std::string templ = (fs::temp_directory_path() / "tb_parse_XXXXXX").string();
        char *made = mkdtemp(templ.data());
        path = made ? fs::path(made) : fs::path();
        path = fs::canonical(path);
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

inline const char *python_program() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// Runs a shell command with `input` as its standard input; its standard output in `out`.
// False when it cannot run or exits with a failure.
inline bool run_tool(const std::string &command, const std::string &input, std::string *out,
                     const fs::path &scratch) {
    fs::path in = scratch / "tool_in", o = scratch / "tool_out";
    write_file(in, input);
    std::string line = "(" + command + ") < '" + in.string() + "' > '" + o.string() + "' 2>/dev/null";
    int rc = std::system(line.c_str());
    *out = read_file(o);
    return rc == 0;
}

// Runs a Python program (its text) with `input` on standard input.
inline bool run_python(const std::string &program, const std::string &input, std::string *out,
                       const fs::path &scratch) {
    fs::path script = scratch / "reference.py";
    write_file(script, program);
    return run_tool(std::string(python_program()) + " '" + script.string() + "'", input, out, scratch);
}

inline bool have_tool(const char *name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace parsetest
