// A form's bytes in a file of a folder of its own, with the path a write goes to beside it,
// for the benchmarks that read and write files as a user's program does.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace formsbench {

// The file, the written one and the folder are removed with the value.
class FormFile {
  public:
    explicit FormFile(const std::string &bytes) {
        char folder[] = "/tmp/tb_bench_form.XXXXXX";
        if (!mkdtemp(folder)) return;
        folder_ = folder;
        std::FILE *f = std::fopen(in().c_str(), "wb");
        if (!f) return;
        ok_ = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        ok_ = std::fclose(f) == 0 && ok_;
    }
    FormFile(const FormFile &) = delete;
    FormFile &operator=(const FormFile &) = delete;
    ~FormFile() {
        if (folder_.empty()) return;
        std::remove(in().c_str());
        std::remove(out().c_str());
        rmdir(folder_.c_str());
    }
    bool ok() const { return ok_; }
    std::string in() const { return folder_ + "/form.xfdl"; }
    std::string out() const { return folder_ + "/written.xfdl"; }
    // The size of the written file, or -1.
    int64_t written() const {
        struct stat st {};
        return ::stat(out().c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
    }

  private:
    std::string folder_;
    bool ok_ = false;
};

} // namespace formsbench
