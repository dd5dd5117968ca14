// The module resource tables: one process-wide list shared by the core and the modules
// that carry resources, each table known by its position (the module handle).
#include <mutex>
#include <new>
#include <vector>

#include "tamberly/locale_resources.h"

namespace {

std::mutex g_lock;
// Registered tables; a module's handle is its index + 1. Tables stay registered for the
// life of the process, as the modules that own them stay loaded.
std::vector<const TBResourceTable *> g_tables;

} // namespace

extern "C" {

uint32_t VQSRegisterResourceTable(const TBResourceTable *table) {
    if (!table) return 0;
    std::lock_guard<std::mutex> g(g_lock);
    for (size_t i = 0; i < g_tables.size(); ++i)
        if (g_tables[i] == table) return static_cast<uint32_t>(i + 1);
    try {
        g_tables.push_back(table);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    return static_cast<uint32_t>(g_tables.size());
}

const TBResourceEntry *VQSFindResource(uint32_t handle, uint32_t type, uint32_t id) {
    const TBResourceTable *table = nullptr;
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (handle == 0 || handle > g_tables.size()) return nullptr;
        table = g_tables[handle - 1];
    }
    id &= 0xFFFF;
    for (size_t i = 0; i < table->count; ++i)
        if (table->entries[i].type == type && table->entries[i].id == id) return &table->entries[i];
    return nullptr;
}

} // extern "C"
