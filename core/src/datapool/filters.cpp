// The filter pools of content encodings "base64", "gzip2" and "base64-gzip": a
// pass-through pool over a temporary pool that holds the plain data. Reading decodes the
// whole encoded stretch when the filter is opened; writing encodes the plain data when
// the pool is closed or its access mode changes.
#define TB_SOURCE "src/datapool/filters"

#include <cstring>
#include <cerrno>
#include <new>

#include "core_report.h"
#include "datapool/datapool.h"
#include "datapool/filter_internal.h"
#include "objects/object_system.h"
#include "tamberly/cp_string.h"
#include "tamberly/tb_messages.h"

namespace tb::core {

namespace {

enum class Layer { Base64, Gzip2, Base64UnderGzip };

struct Locations {
    int32_t init, open, internalOpen, change, cleanup, getOption, setOption, decode, encode;
};
constexpr Locations kBase64Loc{3455, 3456, 3456, 3457, 3458, 3461, 3462, 3459, 3460};
constexpr Locations kGzip2Loc{3428, 3420, 3425, 3421, 3422, 3426, 3427, 3423, 3424};
constexpr Locations kB64GzipLoc{3412, 3413, 3414, 3419, 3415, 3417, 3418, 3459, 3460};
constexpr int32_t kLocDeleteCompress = 3416;

// The name of the state record on the filter pool, and of the base64 layer on the pool
// that the "base64-gzip" caller holds.
constexpr const char16_t *kDataBase64 = u"base64";
constexpr const char16_t *kDataGzip2 = u"gzip2";
constexpr const char16_t *kDataB64Gzip = u"base64-gzip";
constexpr const char16_t *kDataLayer = u"DPB64GZIP2DELETECOMPRESSLISTENER";

struct FilterState {
    Layer layer;
    VQSObject temp = nullptr;       // the plain data; owned
    VQSObject underlying = nullptr; // not owned
    int32_t direction = -1;         // -1 reading, 0 writing
    int32_t text = 0;               // -1 text, 0 binary
    int32_t breakline = 0;          // 0 "OK": lines of 76 characters
    int32_t oldlinebreak = -1;      // 0 "OK": CR LF; -1 "NOTOK": LF
};

const Locations &loc_of(Layer l) { return l == Layer::Base64 ? kBase64Loc : l == Layer::Gzip2 ? kGzip2Loc : kB64GzipLoc; }
const char16_t *data_name(Layer l) { return l == Layer::Base64 ? kDataBase64 : l == Layer::Gzip2 ? kDataGzip2 : kDataB64Gzip; }

FilterState *state_of(VQSObject pool) {
    if (!pool) return nullptr;
    for (const char16_t *name : {kDataBase64, kDataGzip2, kDataB64Gzip}) {
        void *v = nullptr;
        if (VQSObject_GetData(pool, name, &v) == 0 && v) return static_cast<FilterState *>(v);
    }
    return nullptr;
}

bool is_binary(const char *mode) {
    return !std::strcmp(mode, "rb") || !std::strcmp(mode, "wb") || !std::strcmp(mode, "ab");
}
// The base64 layer under "gzip2" takes the binary temporary mode for the "+" forms too.
bool is_binary_any(const char *mode) {
    return is_binary(mode) || !std::strcmp(mode, "rb+") || !std::strcmp(mode, "wb+") || !std::strcmp(mode, "ab+");
}

// Writes the plain data of a writing filter into the underlying pool: base64 text or a
// gzip member of the whole temporary pool.
int16_t finish_writing(FilterState *s, int32_t location) {
    if (s->direction != 0 || !s->temp) return 0;
    if (dp_seek(s->temp, 0, 2) != 0) {
        TB_CORE_CALL(location, -1);
        return -1;
    }
    int32_t length = dp_tell(s->temp);
    const char *readMode = s->layer == Layer::Base64 && s->text ? "rt" : "rb";
    if (dp_change_access_mode(s->temp, readMode) != 0) {
        TB_CORE_CALL(location, -1);
        return -1;
    }
    int16_t st;
    if (s->layer == Layer::Gzip2) {
        st = gzip_member_write(s->temp, length, s->underlying, loc_of(s->layer).encode);
    } else {
        st = length == 0 ? 0
                         : static_cast<int16_t>(B64EncodeFromPoolToPoolEx(s->temp, length, s->underlying, nullptr,
                                                                          s->breakline, s->oldlinebreak) == 0
                                                    ? 0
                                                    : -1);
    }
    if (st != 0) TB_CORE_CALL(location, st);
    return st;
}

// The cleanup of every filter pool (an ordinary delete listener): finishes writing,
// closes the temporary pool and frees the record. A failure makes the close fail.
TBStatus filter_cleanup(VQSObject pool) {
    FilterState *s = state_of(pool);
    if (!s) return 0;
    VQSObject_SetData(pool, data_name(s->layer), nullptr);
    const int32_t loc = loc_of(s->layer).cleanup;
    int16_t st = finish_writing(s, loc);
    if (dp_record(pool)) dp_set_passthrough_target(pool, nullptr);
    close_quietly(&s->temp, loc);
    delete s;
    if (st != 0) dp_note_close_failure();
    return 0;
}

// The late listener of the pool a "base64-gzip" caller holds: deletes the base64 layer,
// whose own cleanup writes the base64 text.
TBStatus delete_base64_layer(VQSObject pool) {
    delete_layer(pool, kDataLayer, kLocDeleteCompress);
    return 0;
}

// Nothing was written through the pool: its cleanup writes nothing.
void quiet_filter(VQSObject pool) {
    if (FilterState *s = state_of(pool)) s->direction = -1;
}

int16_t filter_change_access_mode(VQSObject pool, const char *mode);
int16_t filter_get_option(VQSObject pool, const char *name, char **value);
int16_t filter_set_option(VQSObject pool, const char *name, const char *value);

// Opens a filter pool of the layer, or opens an existing one again in another mode.
int16_t internal_open(Layer layer, VQSObject underlying, const char *mode, VQSObject existing, VQSObject *out) {
    const Locations &L = loc_of(layer);
    if (out) *out = nullptr;
    if (!underlying || !mode) {
        TB_CORE_INVALID(L.internalOpen);
        return -1;
    }
    if (layer != Layer::Base64UnderGzip && mode_updates(mode)) {
        TB_CORE_ERROR(TB_ERRKIND_CALL, 0, L.internalOpen, TB_MSG_UNIMPLEMENTED, nullptr);
        return -1;
    }
    const bool writes = mode_writes(mode);
    const bool binary = layer == Layer::Base64UnderGzip ? is_binary_any(mode) : is_binary(mode);
    int64_t length = 0;
    if (!writes && (length = dp_length_to_end(underlying, L.internalOpen)) < 0) return -1;
    if (length > kMaxPoolSize) {
        TB_CORE_INVALID(L.internalOpen);
        return -1;
    }
    VQSObject pool = existing;
    FilterState *s = existing ? state_of(existing) : nullptr;
    if (!existing) {
        if (dp_open_passthrough(nullptr, &pool) != 0) {
            TB_CORE_CALL(L.internalOpen, -1);
            return -1;
        }
        s = new (std::nothrow) FilterState{layer};
        TBStatus st = s ? VQSObject_RegisterDeleteListener(pool, &filter_cleanup, 0, 0) : -1;
        if (st == 0) st = VQSObject_SetData(pool, data_name(layer), s);
        if (st == 0) st = dp_install(pool, kSlotChangeAccessMode, reinterpret_cast<VQSProc>(&filter_change_access_mode));
        if (st == 0) st = dp_install(pool, kSlotGetOption, reinterpret_cast<VQSProc>(&filter_get_option));
        if (st == 0) st = dp_install(pool, kSlotSetOption, reinterpret_cast<VQSProc>(&filter_set_option));
        if (st != 0) {
            TB_CORE_CALL(L.internalOpen, st);
            VQSObject_SetData(pool, data_name(layer), nullptr);
            delete s;
            VQSObject_DeleteObject(pool);
            return -1;
        }
    } else if (!s) {
        TB_CORE_INVALID(L.internalOpen);
        return -1;
    }
    s->underlying = underlying;
    s->direction = writes ? 0 : -1;
    s->text = binary ? 0 : -1;
    if (layer != Layer::Gzip2 && !existing) {
        s->breakline = 0;
        s->oldlinebreak = -1;
    } else if (layer == Layer::Base64) {
        // Opening a "base64" pool again resets its options.
        s->breakline = 0;
        s->oldlinebreak = -1;
    }
    auto fail_open = [&](int16_t st) {
        TB_CORE_CALL(L.internalOpen, st);
        if (!existing) {
            // Nothing is left behind: the cleanup of a reading pool only closes its
            // temporary pool, and a writing pool has nothing to write yet.
            s->direction = -1;
            VQSObject_DeleteObject(pool);
        }
        return static_cast<int16_t>(-1);
    };
    s->temp = open_filter_temp(temp_mode(binary), dp_filter_threshold().c_str(), L.internalOpen);
    if (!s->temp || dp_set_passthrough_target(pool, s->temp) != 0) return fail_open(-1);
    if (!writes) {
        int16_t st;
        if (layer == Layer::Gzip2) {
            st = gzip_member_read(underlying, length, s->temp, dp_decompression_limit(), L.decode);
        } else {
            st = b64_decode_pools(underlying, static_cast<int32_t>(length), s->temp, nullptr,
                                  dp_decompression_limit(), L.decode);
        }
        if (st != 0 || dp_seek(s->temp, 0, 0) != 0) return fail_open(st ? st : -1);
    }
    if (out) *out = pool;
    return 0;
}

int16_t filter_change_access_mode(VQSObject pool, const char *mode) {
    FilterState *s = state_of(pool);
    if (!s || !mode) {
        TB_CORE_INVALID(s ? loc_of(s->layer).change : kBase64Loc.change);
        return -1;
    }
    const int32_t loc = loc_of(s->layer).change;
    int16_t st = finish_writing(s, loc);
    if (st != 0) return -1;
    // The pass-through lets go of the temporary pool before it closes.
    if (dp_set_passthrough_target(pool, nullptr) != 0) {
        TB_CORE_CALL(loc, -1);
        return -1;
    }
    close_quietly(&s->temp, loc);
    if (dp_change_access_mode(s->underlying, mode) != 0) {
        TB_CORE_CALL(loc, -1);
        return -1;
    }
    // The base64 layer under "gzip2" is opened again alone: the pool over it is being
    // opened again by its own change of mode.
    VQSObject reopened = nullptr;
    st = internal_open(s->layer, s->underlying, mode, pool, &reopened);
    if (st != 0) TB_CORE_CALL(loc, st);
    return st;
}

int16_t filter_get_option(VQSObject pool, const char *name, char **value) {
    if (value) *value = nullptr;
    FilterState *s = state_of(pool);
    if (!s || !name || !value) {
        TB_CORE_INVALID(s ? loc_of(s->layer).getOption : kBase64Loc.getOption);
        return -1;
    }
    if (s->layer == Layer::Gzip2) {
        int16_t st = dp_get_option(s->underlying, name, value);
        if (st != 0) TB_CORE_CALL(kGzip2Loc.getOption, st);
        return st;
    }
    int32_t *flag = !std::strcmp(name, "breakline") ? &s->breakline
                    : !std::strcmp(name, "oldlinebreak") ? &s->oldlinebreak
                                                           : nullptr;
    if (!flag) return 0;
    if (!(*value = cp_strdupA(*flag == 0 ? "OK" : "NOTOK"))) {
        TB_CORE_NO_MEMORY(loc_of(s->layer).getOption);
        return -1;
    }
    return 0;
}

int16_t filter_set_option(VQSObject pool, const char *name, const char *value) {
    FilterState *s = state_of(pool);
    if (!s || !name) {
        TB_CORE_INVALID(s ? loc_of(s->layer).setOption : kBase64Loc.setOption);
        return -1;
    }
    if (s->layer == Layer::Gzip2) {
        int16_t st = dp_set_option(s->underlying, name, value);
        if (st != 0) TB_CORE_CALL(kGzip2Loc.setOption, st);
        return st;
    }
    int32_t *flag = !std::strcmp(name, "breakline") ? &s->breakline
                    : !std::strcmp(name, "oldlinebreak") ? &s->oldlinebreak
                                                           : nullptr;
    if (!flag) return 0;
    if (value && !cp_stricmpA(value, "OK")) *flag = 0;
    else if (value && !cp_stricmpA(value, "NOTOK")) *flag = -1;
    else {
        TB_CORE_INVALID(loc_of(s->layer).setOption);
        return -1;
    }
    return 0;
}

// ---- DPOpenFilter of each encoding ----

int16_t base64_open_filter(VQSObject, VQSObject pool, const char *mode, VQSObject *out) {
    return internal_open(Layer::Base64, pool, mode, nullptr, out);
}

int16_t gzip2_open_filter(VQSObject, VQSObject pool, const char *mode, VQSObject *out) {
    return internal_open(Layer::Gzip2, pool, mode, nullptr, out);
}

int16_t base64_gzip_open_filter(VQSObject, VQSObject underlying, const char *mode, VQSObject *out) {
    if (out) *out = nullptr;
    if (!underlying || !mode || !out) {
        TB_CORE_INVALID(kB64GzipLoc.internalOpen);
        return -1;
    }
    VQSObject layer = nullptr;
    if (internal_open(Layer::Base64UnderGzip, underlying, mode, nullptr, &layer) != 0) {
        TB_CORE_CALL(kB64GzipLoc.internalOpen, -1);
        return -1;
    }
    *out = open_over_layer("gzip2", layer, mode, kDataLayer, &delete_base64_layer, 1, &quiet_filter,
                           kB64GzipLoc.internalOpen);
    return *out ? 0 : -1;
}

} // namespace

bool mode_writes(const char *mode) {
    return !std::strcmp(mode, "wt") || !std::strcmp(mode, "at") || !std::strcmp(mode, "wb") || !std::strcmp(mode, "ab");
}

bool mode_updates(const char *mode) {
    for (const char *m : {"rt+", "wt+", "at+", "rb+", "wb+", "ab+"})
        if (!std::strcmp(m, mode)) return true;
    return false;
}

const char *temp_mode(bool binary) { return binary ? "wb+" : "wt+"; }

VQSObject open_filter_temp(const char *mode, const char *threshold, int32_t location) {
    VQSObject temp = nullptr;
    if (dp_open_temporary(mode, &temp) != 0) {
        TB_CORE_CALL(location, -1);
        return nullptr;
    }
    if (dp_set_option(temp, "DPOption Temporary Threshold", threshold) != 0) {
        TB_CORE_CALL(location, -1);
        close_quietly(&temp, location);
        return nullptr;
    }
    return temp;
}

void close_quietly(VQSObject *pool, int32_t location) {
    if (!*pool) return;
    int16_t st = dp_close(pool);
    if (st != 0) TB_CORE_CALL(location, st);
    *pool = nullptr;
}

VQSObject open_over_layer(const char *filter, VQSObject layer, const char *mode, const char16_t *key,
                          TBStatus (*listener)(VQSObject), int32_t priority, void (*quiet)(VQSObject),
                          int32_t location) {
    VQSObject outer = nullptr;
    if (dp_open_filter(filter, layer, mode, &outer, location) != 0) {
        quiet(layer);
        VQSObject_DeleteObject(layer);
        return nullptr;
    }
    TBStatus st = VQSObject_SetData(outer, key, layer);
    if (st == 0) st = VQSObject_RegisterDeleteListener(outer, listener, 1, priority);
    if (st != 0) {
        TB_CORE_CALL(location, st);
        quiet(outer);
        VQSObject_SetData(outer, key, nullptr);
        VQSObject_DeleteObject(outer);
        quiet(layer);
        VQSObject_DeleteObject(layer);
        return nullptr;
    }
    return outer;
}

void delete_layer(VQSObject pool, const char16_t *key, int32_t location) {
    void *layer = nullptr;
    if (VQSObject_GetData(pool, key, &layer) != 0 || !layer) return;
    VQSObject_SetData(pool, key, nullptr);
    const uint64_t before = dp_close_failures();
    if (VQSObject_DeleteObject(static_cast<VQSObject>(layer)) != 0 || dp_close_failures() != before) {
        TB_CORE_CALL(location, -1);
        dp_note_close_failure();
    }
}

int16_t Base64FilterInitialize(VQSObject registry) {
    return dp_register_filter(registry, u"base64", reinterpret_cast<VQSProc>(&base64_open_filter), kBase64Loc.init);
}
int16_t GZIP2FilterInit(VQSObject registry) {
    return dp_register_filter(registry, u"gzip2", reinterpret_cast<VQSProc>(&gzip2_open_filter), kGzip2Loc.init);
}
int16_t Base64GZIP2FilterInit(VQSObject registry) {
    return dp_register_filter(registry, u"base64-gzip", reinterpret_cast<VQSProc>(&base64_gzip_open_filter),
                              kB64GzipLoc.init);
}

} // namespace tb::core
