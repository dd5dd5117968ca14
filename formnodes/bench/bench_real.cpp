// Every benchmark pair again on the real form (real_form.h: fields with formats, labels,
// a compute in five items, check boxes, popups and lists with cells, pages of 100), at
// 1,000 and 10,000 items (100,000 with TB_BENCH_LARGE set):
//   - BM_Real_Read (ObjectModelManager_ReadDOMForm, flags 0x2) / BM_Real_BareParse;
//   - BM_Real_NodeWalk (read into form nodes, every item's value) / BM_Real_BareWalk;
//   - BM_Real_NodeWalkAgain (the same walk of a form read and walked once; no pair);
//   - BM_Real_WriteAfterRead (the form read afresh outside the timed region, then its first
//     ZFLWriteFormPool, flags 0) and BM_Real_WriteAfterEdit (a form read and written once;
//     one field's value changed outside the timed region, then the write) /
//     BM_Real_BareWrite (DOMLSSerializer writing the document of a bare parse of the bytes
//     that ZFLWriteFormPool writes for the read form: the same elements, attributes and
//     texts, so that both sides write the same content; the serializer spells only the XML
//     declaration and empty elements otherwise): the writes a user makes, after a read or
//     an edit, not the same unchanged form again;
//   - BM_Real_ReadComputes (flags 0: computes set up and first evaluated) / BM_Real_Read;
//   - the user's path, at the sample's 20,000 items: BM_User_FirstWrite/<items>/<computes>
//     (ZFLReadForm of a file outside the timed region, then its first ZFLWriteForm to
//     another file, flags 0; read flag 0x8 when <computes> is 0) / BM_User_BareSerialize
//     (a bare DOMLSParser parse of the same file outside the timed region, then
//     DOMLSSerializer's write of that document to a file), and BM_User_ReadWrite /
//     BM_User_BareReadWrite (the read and the write both timed), and BM_User_WriteAfterEdit
//     (the read, its first write and an edit of one value untimed, then the write after
//     the edit) / BM_User_BareSerialize, BM_User_Read / BM_User_BareParse (the read, the
//     parse) and BM_User_ReadWalk / BM_User_BareReadWalk (the read or parse and the
//     walk of BM_Real_NodeWalk / BM_Real_BareWalk): one iteration a
//     repetition, each run in a process of its own (scripts/bench.sh's "alternate"), as a
//     program that reads and writes a form once meets them;
//   - BM_Real_Fields/1 (10,000 fields, every one with a format) / BM_Real_Fields/0 (the
//     same fields without their formats), both flags 0x2;
//   - BM_Real_Fields/1 / BM_Real_FieldsBareWalk/1 (a bare parse of the same formatted
//     fields' bytes and the walk of BM_Real_BareWalk), and /0 likewise for the plain fields.
// Every iteration's work is one noinline function that counts its calls, for callgrind's
// per-call count (scripts/bench.sh); where the processor's counter is open to the
// process each benchmark also reports "instructions" per iteration. Run with
// --benchmark_enable_random_interleaving=true and repetitions, the two sides of a pair
// alternate in the process (scripts/bench.sh does).
#include <benchmark/benchmark.h>

#include <xercesc/framework/LocalFileFormatTarget.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include <sys/stat.h>
#include <unistd.h>

#include "OMUtils.h"
#include "XFDL.h"
#include "form_file.h"
#include "forms_form.h"
#include "formNodeP.h"
#include "real_form.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_forms.h"

namespace {

using benchsupport::form_pool;
using benchsupport::InstructionCount;
using benchsupport::object_model_manager;
using benchsupport::RatioReporter;
using formsbench::bare_parser;
using formsbench::FormFile;
using formsbench::memory_write;
using formsbench::node_walk;
using formsbench::serialized_length;

constexpr int kFields = 10000;

const std::string &real_bytes(int items, bool formats = true, bool fieldsOnly = false) {
    static std::map<std::tuple<int, bool, bool>, std::string> made;
    std::string &f = made[{items, formats, fieldsOnly}];
    if (f.empty()) f = benchforms::real_form({items, formats, fieldsOnly});
    return f;
}

xercesc::DOMDocument *parse_bytes(xercesc::DOMLSParser *parser, const std::string &bytes) {
    xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte *>(bytes.data()), bytes.size(), u"form");
    xercesc::Wrapper4InputSource input(&source, false);
    return parser->parse(&input);
}

VQSObject manager() {
    static VQSObject made = object_model_manager("tb_bench_real");
    return made;
}

// --- Read ---

__attribute__((noinline)) void real_bare_parse_once(xercesc::DOMLSParser *parser, const std::string &bytes) {
    TB_BENCH_COUNT_CALL();
    xercesc::DOMDocument *document = parse_bytes(parser, bytes);
    benchmark::DoNotOptimize(document);
    document->release();
}

void BM_Real_BareParse(benchmark::State &state) {
    formsbench::Xerces xerces;
    xercesc::DOMLSParser *parser = bare_parser();
    const std::string &bytes = real_bytes(static_cast<int>(state.range(0)));
    {
        InstructionCount count(state);
        for (auto _ : state) real_bare_parse_once(parser, bytes);
    }
    parser->release();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

__attribute__((noinline)) bool real_read_once(VQSObject pool, uint32_t flags) {
    TB_BENCH_COUNT_CALL();
    VQSObject root = benchsupport::read_root(manager(), pool, flags);
    if (!root) return false;
    VQSObject_ReleaseRef(root);
    return true;
}

// The same function for the computes-on side, so that callgrind counts it alone.
__attribute__((noinline)) bool real_read_computes_once(VQSObject pool) {
    TB_BENCH_COUNT_CALL();
    VQSObject root = benchsupport::read_root(manager(), pool, 0);
    if (!root) return false;
    VQSObject_ReleaseRef(root);
    return true;
}

__attribute__((noinline)) bool real_fields_once(VQSObject pool) {
    TB_BENCH_COUNT_CALL();
    VQSObject root = benchsupport::read_root(manager(), pool, 0x2);
    if (!root) return false;
    VQSObject_ReleaseRef(root);
    return true;
}

__attribute__((noinline)) bool real_plain_fields_once(VQSObject pool) {
    TB_BENCH_COUNT_CALL();
    VQSObject root = benchsupport::read_root(manager(), pool, 0x2);
    if (!root) return false;
    VQSObject_ReleaseRef(root);
    return true;
}

template <typename Read> void read_loop(benchmark::State &state, const std::string &bytes, Read read) {
    if (!manager()) {
        state.SkipWithError("the system did not start");
        return;
    }
    VQSObject pool = form_pool(bytes);
    {
        InstructionCount count(state);
        for (auto _ : state)
            if (!read(pool)) {
                state.SkipWithError("the read failed");
                break;
            }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    if (pool) DPClose(&pool);
}

void BM_Real_Read(benchmark::State &state) {
    read_loop(state, real_bytes(static_cast<int>(state.range(0))),
              [](VQSObject pool) { return real_read_once(pool, 0x2); });
}

void BM_Real_ReadComputes(benchmark::State &state) {
    read_loop(state, real_bytes(static_cast<int>(state.range(0))), real_read_computes_once);
}

void BM_Real_Fields(benchmark::State &state) {
    const bool formats = state.range(0) != 0;
    read_loop(state, real_bytes(kFields, formats, true), formats ? real_fields_once : real_plain_fields_once);
    state.counters["formatted_fields"] =
        benchforms::real_form_formatted_fields({kFields, formats, true});
}

// --- Read and walk: every item's value ---

// The bare parse and, for every item, the child element named "value" and its text.
size_t bare_walk(xercesc::DOMLSParser *parser, const std::string &bytes) {
    xercesc::DOMDocument *document = parse_bytes(parser, bytes);
    const size_t total = formsbench::value_text_total(document);
    document->release();
    return total;
}

__attribute__((noinline)) size_t real_bare_walk_once(xercesc::DOMLSParser *parser, const std::string &bytes) {
    TB_BENCH_COUNT_CALL();
    return bare_walk(parser, bytes);
}

// The same for the fields' forms, so that callgrind counts it alone.
__attribute__((noinline)) size_t real_fields_bare_walk_once(xercesc::DOMLSParser *parser, const std::string &bytes) {
    TB_BENCH_COUNT_CALL();
    return bare_walk(parser, bytes);
}

// The bare parse and walk of BM_Real_Fields's bytes: /1 the formatted fields, /0 the same
// without their formats.
void BM_Real_FieldsBareWalk(benchmark::State &state) {
    formsbench::Xerces xerces;
    xercesc::DOMLSParser *parser = bare_parser();
    const std::string &bytes = real_bytes(kFields, state.range(0) != 0, true);
    size_t total = 0;
    {
        InstructionCount count(state);
        for (auto _ : state) benchmark::DoNotOptimize(total = real_fields_bare_walk_once(parser, bytes));
    }
    state.counters["value_units"] = static_cast<double>(total);
    parser->release();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_Real_BareWalk(benchmark::State &state) {
    formsbench::Xerces xerces;
    xercesc::DOMLSParser *parser = bare_parser();
    const std::string &bytes = real_bytes(static_cast<int>(state.range(0)));
    size_t total = 0;
    {
        InstructionCount count(state);
        for (auto _ : state) benchmark::DoNotOptimize(total = real_bare_walk_once(parser, bytes));
    }
    state.counters["value_units"] = static_cast<double>(total);
    parser->release();
}

// One read and walk; the walk's total plus one (0: the read failed).
__attribute__((noinline)) size_t real_node_walk_once(VQSObject pool) {
    TB_BENCH_COUNT_CALL();
    VQSObject root = benchsupport::read_root(manager(), pool, 0x2);
    VQSObject node = nullptr;
    size_t total = 0;
    if (root && OMUtils_ConvertToFormNodeP(root, &node) == 0 && node) total = node_walk(node) + 1;
    if (root) VQSObject_ReleaseRef(root);
    return total;
}

void BM_Real_NodeWalk(benchmark::State &state) {
    if (!manager()) {
        state.SkipWithError("the system did not start");
        return;
    }
    VQSObject pool = form_pool(real_bytes(static_cast<int>(state.range(0))));
    size_t total = 0;
    {
        InstructionCount count(state);
        for (auto _ : state) {
            total = real_node_walk_once(pool);
            if (total == 0) {
                state.SkipWithError("the read failed");
                break;
            }
        }
    }
    state.counters["value_units"] = static_cast<double>(total ? total - 1 : 0);
    if (pool) DPClose(&pool);
}

// A walk of a form read once, whose elements have their objects and form nodes from the
// first walk: the form-node walk's steps alone, as a program that walks a form again
// takes them (no pair; instructions and CPU time).
__attribute__((noinline)) size_t real_node_walk_again_once(VQSObject node) {
    TB_BENCH_COUNT_CALL();
    return node_walk(node) + 1;
}

// The real form of the benchmark's size read once, for the benchmarks that work on one
// read form: its pool, its root and the root's form node (null after a failure, which the
// benchmark is told of). The form ends with the value.
class ReadForm {
public:
    explicit ReadForm(benchmark::State &state) {
        if (!manager()) {
            state.SkipWithError("the system did not start");
            return;
        }
        pool_ = form_pool(real_bytes(static_cast<int>(state.range(0))));
        root_ = benchsupport::read_root(manager(), pool_, 0x2);
        if (!root_ || OMUtils_ConvertToFormNodeP(root_, &node_) != 0 || !node_) {
            node_ = nullptr;
            state.SkipWithError("the read failed");
        }
    }
    ReadForm(const ReadForm &) = delete;
    ReadForm &operator=(const ReadForm &) = delete;
    ~ReadForm() {
        if (root_) VQSObject_ReleaseRef(root_);
        if (pool_) DPClose(&pool_);
    }
    VQSObject node() const { return node_; }

private:
    VQSObject pool_ = nullptr;
    VQSObject root_ = nullptr;
    VQSObject node_ = nullptr;
};

void BM_Real_NodeWalkAgain(benchmark::State &state) {
    ReadForm form(state);
    if (!form.node()) return;
    size_t total = node_walk(form.node()); // the first walk makes the objects
    {
        InstructionCount count(state);
        for (auto _ : state) benchmark::DoNotOptimize(total = real_node_walk_again_once(form.node()));
    }
    state.counters["value_units"] = static_cast<double>(total ? total - 1 : 0);
}

// --- Write ---

// The bytes ZFLWriteFormPool (flags 0) writes for the node's form; empty when the write
// failed.
std::string written_text(VQSObject node) {
    void *buffer = nullptr;
    VQSObject out = DPOpenMemW(&buffer, 0, u"wb");
    const int16_t st = out ? ZFLWriteFormPool(node, out, nullptr, 0) : -1;
    const int64_t length = out ? DPTell(out) : -1;
    std::string text;
    if (st == 0 && length > 0 && buffer) text.assign(static_cast<const char *>(buffer), static_cast<size_t>(length));
    if (out) DPClose(&out);
    zt_free(buffer);
    return text;
}

__attribute__((noinline)) size_t real_bare_write_once(xercesc::DOMImplementation *impl,
                                                      xercesc::DOMLSSerializer *serializer,
                                                      xercesc::DOMDocument *document) {
    TB_BENCH_COUNT_CALL();
    return serialized_length(impl, serializer, document);
}

void BM_Real_BareWrite(benchmark::State &state) {
    // What the system writes for the read form: the peer's document holds what is written.
    std::string written;
    {
        ReadForm form(state);
        if (!form.node()) return; // the read said why
        written = written_text(form.node());
    }
    if (written.empty()) {
        state.SkipWithError("the write failed");
        return;
    }
    formsbench::Xerces xerces;
    xercesc::DOMLSParser *parser = bare_parser();
    xercesc::DOMDocument *document = parse_bytes(parser, written);
    if (!document) {
        parser->release();
        state.SkipWithError("the written form did not parse");
        return;
    }
    xercesc::DOMImplementation *impl = xercesc::DOMImplementationRegistry::getDOMImplementation(u"LS");
    xercesc::DOMLSSerializer *serializer = impl->createLSSerializer();
    size_t length = 0;
    {
        InstructionCount count(state);
        for (auto _ : state) benchmark::DoNotOptimize(length = real_bare_write_once(impl, serializer, document));
    }
    state.counters["bytes"] = static_cast<double>(length);
    serializer->release();
    document->release();
    parser->release();
}

__attribute__((noinline)) int64_t real_node_write_once(VQSObject node) {
    TB_BENCH_COUNT_CALL();
    return memory_write(node, 0);
}

// The write a user makes after reading a form: each iteration reads the form afresh
// (outside the timed region and the instruction count) and times its first write, the
// transmit marking included.
void BM_Real_WriteAfterRead(benchmark::State &state) {
    int64_t length = 0;
    std::unique_ptr<ReadForm> form;
    {
        InstructionCount count(state);
        for (auto _ : state) {
            count.pause();
            form.reset();
            form = std::make_unique<ReadForm>(state);
            count.resume();
            if (!form->node()) break; // the read said why
            length = real_node_write_once(form->node());
            if (length < 0) {
                state.SkipWithError("the write failed");
                break;
            }
        }
    }
    form.reset();
    state.counters["bytes"] = static_cast<double>(length);
}

// The write after an edit: the form read and written once (its first write is the one
// after a read, above), then each iteration changes one field's value (outside the timed
// region and the instruction count) and times the write that follows. Every iteration,
// the first too (the one callgrind counts), is an edit of a written form and its write.
void BM_Real_WriteAfterEdit(benchmark::State &state) {
    ReadForm form(state);
    if (!form.node()) return;
    if (written_text(form.node()).empty()) {
        state.SkipWithError("the write failed");
        return;
    }
    int64_t length = 0;
    int64_t edits = 0;
    {
        InstructionCount count(state);
        for (auto _ : state) {
            count.pause();
            const std::u16string value = (++edits % 2) ? u"Edited once" : u"Edited again";
            const int16_t edited = ZFLSetLiteralByRefW(form.node(), u"P0.I2.value", 0, value.c_str());
            count.resume();
            if (edited != 0) {
                state.SkipWithError("the edit failed");
                break;
            }
            length = real_node_write_once(form.node());
            if (length < 0) {
                state.SkipWithError("the write failed");
                break;
            }
        }
    }
    state.counters["bytes"] = static_cast<double>(length);
}

// --- The user's path: one read and one write in a process ---

// What a program does: ZFLReadForm of the file, then ZFLWriteForm of the form to another
// file (flags 0); the read with the compute system started or not (0x8). Each is its own
// function so that callgrind counts the read, the write or both.
__attribute__((noinline)) VQSObject user_read_once(const std::string &path, uint32_t readFlags) {
    TB_BENCH_COUNT_CALL();
    return ZFLReadForm(path.c_str(), readFlags);
}
__attribute__((noinline)) int16_t user_first_write_once(VQSObject form, const std::string &path) {
    TB_BENCH_COUNT_CALL();
    return ZFLWriteForm(form, path.c_str(), nullptr, 0);
}
__attribute__((noinline)) int16_t user_write_after_edit_once(VQSObject form, const std::string &path) {
    TB_BENCH_COUNT_CALL();
    return ZFLWriteForm(form, path.c_str(), nullptr, 0);
}
__attribute__((noinline)) int16_t user_read_write_once(const std::string &in, const std::string &out,
                                                       uint32_t readFlags, VQSObject *form) {
    TB_BENCH_COUNT_CALL();
    *form = ZFLReadForm(in.c_str(), readFlags);
    return *form ? ZFLWriteForm(*form, out.c_str(), nullptr, 0) : -1;
}

// The peer: a bare Xerces-C parse of the same file, then DOMLSSerializer's write of that
// document to another file (UTF-8).
__attribute__((noinline)) xercesc::DOMDocument *user_bare_parse_once(xercesc::DOMLSParser *parser,
                                                                    const std::string &path) {
    TB_BENCH_COUNT_CALL();
    return parser->parseURI(path.c_str());
}
bool serialize_to(xercesc::DOMImplementation *impl, xercesc::DOMLSSerializer *serializer,
                  xercesc::DOMDocument *document, const std::string &path) {
    xercesc::LocalFileFormatTarget target(path.c_str());
    xercesc::DOMLSOutput *output = impl->createLSOutput();
    output->setByteStream(&target);
    output->setEncoding(u"UTF-8");
    const bool written = serializer->write(document, output);
    output->release();
    return written;
}
__attribute__((noinline)) bool user_bare_serialize_once(xercesc::DOMImplementation *impl,
                                                        xercesc::DOMLSSerializer *serializer,
                                                        xercesc::DOMDocument *document, const std::string &path) {
    TB_BENCH_COUNT_CALL();
    return serialize_to(impl, serializer, document, path);
}
__attribute__((noinline)) bool user_bare_read_write_once(xercesc::DOMLSParser *parser,
                                                         xercesc::DOMImplementation *impl,
                                                         xercesc::DOMLSSerializer *serializer, const std::string &in,
                                                         const std::string &out, xercesc::DOMDocument **document) {
    TB_BENCH_COUNT_CALL();
    *document = parser->parseURI(in.c_str());
    return *document && serialize_to(impl, serializer, *document, out);
}

// BM_User_FirstWrite/<items>/<computes>: the read outside the timed region, its first
// write timed; BM_User_ReadWrite: both timed. One iteration: run each in a process of its
// own (scripts/bench.sh's "alternate").
// BM_User_WriteAfterEdit: the read, its first write and an edit of one value outside the
// timed region, then the write after the edit.
// BM_User_Read: the read alone; BM_User_ReadWalk: the read and every item's value found
// and read (the walk of BM_Real_NodeWalk).
enum class UserTimed { FirstWrite, ReadWrite, WriteAfterEdit, Read, ReadWalk };
__attribute__((noinline)) size_t user_read_walk_once(const std::string &path, uint32_t readFlags, VQSObject *form) {
    TB_BENCH_COUNT_CALL();
    *form = ZFLReadForm(path.c_str(), readFlags);
    return *form ? node_walk(*form) + 1 : 0;
}
void user_side(benchmark::State &state, UserTimed timed) {
    if (!manager()) {
        state.SkipWithError("the system did not start");
        return;
    }
    FormFile file(real_bytes(static_cast<int>(state.range(0))));
    if (!file.ok()) {
        state.SkipWithError("the form's file could not be made");
        return;
    }
    const uint32_t readFlags = state.range(1) ? 0u : 0x8u;
    VQSObject form = nullptr;
    int16_t st = -1;
    {
        InstructionCount count(state);
        for (auto _ : state) {
            if (timed == UserTimed::Read) {
                form = user_read_once(file.in(), readFlags);
                st = form ? 0 : -1;
            } else if (timed == UserTimed::ReadWalk) {
                st = user_read_walk_once(file.in(), readFlags, &form) ? 0 : -1;
            } else if (timed == UserTimed::ReadWrite) {
                st = user_read_write_once(file.in(), file.out(), readFlags, &form);
            } else if (timed == UserTimed::FirstWrite) {
                count.pause();
                form = user_read_once(file.in(), readFlags);
                count.resume();
                st = form ? user_first_write_once(form, file.out()) : -1;
            } else {
                count.pause();
                form = user_read_once(file.in(), readFlags);
                const bool edited = form && ZFLWriteForm(form, file.out().c_str(), nullptr, 0) == 0 &&
                                    ZFLSetLiteralByRefW(form, u"P0.I2.value", 0, u"Edited once") == 0;
                count.resume();
                st = edited ? user_write_after_edit_once(form, file.out()) : -1;
            }
            count.pause();
            if (form) ZFLDestroy(form);
            form = nullptr;
            count.resume();
            if (st != 0) {
                state.SkipWithError("the read or the write failed");
                break;
            }
        }
    }
    if (file.written() >= 0) state.counters["bytes"] = static_cast<double>(file.written());
}
void BM_User_FirstWrite(benchmark::State &state) { user_side(state, UserTimed::FirstWrite); }
void BM_User_ReadWrite(benchmark::State &state) { user_side(state, UserTimed::ReadWrite); }
void BM_User_WriteAfterEdit(benchmark::State &state) { user_side(state, UserTimed::WriteAfterEdit); }
void BM_User_Read(benchmark::State &state) { user_side(state, UserTimed::Read); }
void BM_User_ReadWalk(benchmark::State &state) { user_side(state, UserTimed::ReadWalk); }

// BM_User_BareSerialize/<items>: the bare parse outside the timed region, the serializer's
// write timed; BM_User_BareReadWrite: both timed.
// BM_User_BareParse: the parse alone; BM_User_BareReadWalk: the parse and the walk of
// BM_Real_BareWalk.
enum class BareTimed { Serialize, ReadWrite, Parse, ReadWalk };
size_t bare_document_walk(xercesc::DOMDocument *document) {
    return formsbench::value_text_total(document) + 1;
}
__attribute__((noinline)) size_t user_bare_read_walk_once(xercesc::DOMLSParser *parser, const std::string &path,
                                                          xercesc::DOMDocument **document) {
    TB_BENCH_COUNT_CALL();
    *document = parser->parseURI(path.c_str());
    return *document ? bare_document_walk(*document) : 0;
}
void bare_user_side(benchmark::State &state, BareTimed timed) {
    FormFile file(real_bytes(static_cast<int>(state.range(0))));
    if (!file.ok()) {
        state.SkipWithError("the form's file could not be made");
        return;
    }
    formsbench::Xerces xerces;
    xercesc::DOMLSParser *parser = bare_parser();
    xercesc::DOMImplementation *impl = xercesc::DOMImplementationRegistry::getDOMImplementation(u"LS");
    xercesc::DOMLSSerializer *serializer = impl->createLSSerializer();
    bool written = false;
    {
        InstructionCount count(state);
        for (auto _ : state) {
            xercesc::DOMDocument *document = nullptr;
            if (timed == BareTimed::Parse) {
                document = user_bare_parse_once(parser, file.in());
                written = document != nullptr;
            } else if (timed == BareTimed::ReadWalk) {
                written = user_bare_read_walk_once(parser, file.in(), &document) != 0;
            } else if (timed == BareTimed::ReadWrite) {
                written = user_bare_read_write_once(parser, impl, serializer, file.in(), file.out(), &document);
            } else {
                count.pause();
                document = user_bare_parse_once(parser, file.in());
                count.resume();
                written = document && user_bare_serialize_once(impl, serializer, document, file.out());
            }
            count.pause();
            if (document) document->release();
            count.resume();
            if (!written) {
                state.SkipWithError("the parse or the write failed");
                break;
            }
        }
    }
    if (file.written() >= 0) state.counters["bytes"] = static_cast<double>(file.written());
    serializer->release();
    parser->release();
}
void BM_User_BareSerialize(benchmark::State &state) { bare_user_side(state, BareTimed::Serialize); }
void BM_User_BareReadWrite(benchmark::State &state) { bare_user_side(state, BareTimed::ReadWrite); }
void BM_User_BareParse(benchmark::State &state) { bare_user_side(state, BareTimed::Parse); }
void BM_User_BareReadWalk(benchmark::State &state) { bare_user_side(state, BareTimed::ReadWalk); }

// The sizes: 1,000 and 10,000 items; 100,000 with TB_BENCH_LARGE.
void sizes(benchmark::internal::Benchmark *b) {
    b->Arg(1000)->Arg(10000);
    if (benchforms::real_form_large()) b->Arg(100000);
}

} // namespace

BENCHMARK(BM_Real_BareParse)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Real_Read)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Real_ReadComputes)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Real_BareWalk)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Real_NodeWalk)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Real_NodeWalkAgain)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Real_BareWrite)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Real_WriteAfterRead)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Real_WriteAfterEdit)->Apply(sizes)->Unit(benchmark::kMillisecond);
// The user's path at the sample's 20,000 items, computes off and on; one iteration each.
BENCHMARK(BM_User_FirstWrite)->Args({20000, 0})->Args({20000, 1})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_User_WriteAfterEdit)->Args({20000, 0})->Args({20000, 1})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_User_BareSerialize)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_User_Read)->Args({20000, 0})->Args({20000, 1})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_User_BareParse)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_User_ReadWalk)->Args({20000, 0})->Args({20000, 1})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_User_BareReadWalk)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_User_ReadWrite)->Args({20000, 0})->Args({20000, 1})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_User_BareReadWrite)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Real_Fields)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Real_FieldsBareWalk)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char *n : {"1000", "10000", "100000"}) {
        const std::string s = n;
        reporter.print_ratio("read / parse, " + s, ("BM_Real_Read/" + s).c_str(), ("BM_Real_BareParse/" + s).c_str());
        reporter.print_ratio("form-node walk / parse + walk, " + s, ("BM_Real_NodeWalk/" + s).c_str(),
                             ("BM_Real_BareWalk/" + s).c_str());
        reporter.print_ratio("write after a read / serializer, " + s, ("BM_Real_WriteAfterRead/" + s).c_str(),
                             ("BM_Real_BareWrite/" + s).c_str());
        reporter.print_ratio("write after an edit / serializer, " + s, ("BM_Real_WriteAfterEdit/" + s).c_str(),
                             ("BM_Real_BareWrite/" + s).c_str());
        reporter.print_ratio("computes on / off, " + s, ("BM_Real_ReadComputes/" + s).c_str(),
                             ("BM_Real_Read/" + s).c_str());
    }
    reporter.print_ratio("formatted fields / the same without formats", "BM_Real_Fields/1", "BM_Real_Fields/0");
    reporter.print_ratio("formatted fields read / parse + walk of the same bytes", "BM_Real_Fields/1",
                         "BM_Real_FieldsBareWalk/1");
    reporter.print_ratio("plain fields read / parse + walk of the same bytes", "BM_Real_Fields/0",
                         "BM_Real_FieldsBareWalk/0");
    benchmark::Shutdown();
    return 0;
}
