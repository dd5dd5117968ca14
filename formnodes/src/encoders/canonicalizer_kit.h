// What the module's submission canonicalizers share: the class registration with its
// per-object block, the start-up that hands one object to the object model manager, the
// voting member and the vote on method URI prefixes. Each canonicalizer describes itself
// in one `CanonicalizerClass` row and writes the form in its own WriteDOM procedure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modulekit/classes.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_object.h"
#include "tamberly/xfdl_namespace.h"

namespace tb::nodecompat::encoders {

// The interface every canonicalizer implements, and the version of the classes.
inline constexpr const char16_t *kCanonicalizerInterface = u"com.Tamberly.formmodel.Canonicalizer";
inline constexpr uint32_t kCanonicalizerVersion = 0x01000300u;
// The score of a canonicalizer whose prefix begins the method URI asked for.
inline constexpr int32_t kWinningScore = 95;
// The namespace base that every method URI begins with.
inline constexpr const char16_t *kNamespaceBase = u"" TB_NAMESPACE_BASE_URI;

// The WriteDOM procedure of a canonicalizer (slot 1): canonicalizer, node, output pool,
// method URI with its options, content type (may be null), write flags, out content type
// (may be null). 0 or -1.
using WriteDomProc = int32_t (*)(VQSObject canonicalizer, VQSObject node, VQSObject pool, const TBWChar *methodUri,
                                 const TBWChar *mimeType, uint32_t flags, TBWChar **writtenType);

// The location ids under which each step of a canonicalizer reports.
struct CanonicalizerLocations {
    int32_t registerClass;
    int32_t onCreation;
    int32_t onDestruction;
    int32_t runOnStartup;
    int32_t getVotingMember;
    int32_t writeDom;
    int32_t vote;
};

// One canonicalizer class.
struct CanonicalizerClass {
    const char16_t *name;
    // The paths after the namespace base that the class votes for; anything may follow one.
    const char16_t *const *prefixes;
    size_t prefixCount;
    CanonicalizerLocations locations;
    const char16_t *source; // the unit its error records name
    WriteDomProc writeDom;
};

// The class's per-object block: four zero bytes, stored on each object under the class
// name when it is created and freed when it is deleted.
struct ObjectBlock {
    uint32_t reserved;
};

// The steps, each for one class row. Reports go under the row's locations.
int32_t register_canonicalizer_class(const CanonicalizerClass &c, EPV *table, VQSDeleteListenerProc onCreation,
                                     VQSDeleteListenerProc onDestruction, modulekit::ClassGuard &guard);
int32_t run_canonicalizer_startup(const CanonicalizerClass &c);
int32_t make_voting_member(const CanonicalizerClass &c, VQSObject canonicalizer, VQSObject *member, VQSProc voteProc);
int32_t cast_prefix_vote(const CanonicalizerClass &c, VQSObject member, const VQSObject *request, int32_t count,
                         int32_t *score);
int32_t create_object_block(const CanonicalizerClass &c, VQSObject object);
int32_t free_object_block(const CanonicalizerClass &c, VQSObject object);

// The object's block, as WriteDOM fetches it first; a missing block reports 118 at
// `location` and gives -1.
int32_t fetch_object_block(const CanonicalizerClass &c, VQSObject canonicalizer, ObjectBlock **block,
                           int32_t location);

// Gives the caller of WriteDOM its own copy of the content type written, when it asks for
// one (`writtenType` not null); a failed copy reports no memory at the WriteDOM location
// and gives -1.
int32_t give_written_type(const CanonicalizerClass &c, const char16_t *type, TBWChar **writtenType);

// Whether `uri` begins with the namespace base followed by `path` (case counts).
bool method_uri_has_prefix(const char16_t *uri, const char16_t *path);

// The procedures of one class, made from its row: the class file defines its row with
// static storage and names `Canonicalizer<row>::register_class` and `::run_on_startup`.
template <const CanonicalizerClass &C> struct Canonicalizer {
    static int32_t get_voting_member(VQSObject canonicalizer, VQSObject *member) {
        return make_voting_member(C, canonicalizer, member, reinterpret_cast<VQSProc>(&vote));
    }
    static int16_t vote(VQSObject member, uint32_t, const TBWChar *, const VQSObject *request, int32_t count,
                        int32_t *score) {
        return static_cast<int16_t>(cast_prefix_vote(C, member, request, count, score));
    }
    static int32_t write_dom(VQSObject canonicalizer, VQSObject node, VQSObject pool, const TBWChar *methodUri,
                             const TBWChar *mimeType, uint32_t flags, TBWChar **writtenType) {
        return C.writeDom(canonicalizer, node, pool, methodUri, mimeType, flags, writtenType);
    }
    static TBStatus on_creation(VQSObject object) { return create_object_block(C, object); }
    static TBStatus on_destruction(VQSObject object) { return free_object_block(C, object); }

    // Registers the class once per process (0 at once on later calls).
    static int32_t register_class() {
        static modulekit::Table<2> table;
        static modulekit::ClassGuard guard;
        table.version = kCanonicalizerVersion;
        table.set(0, &get_voting_member);
        table.set(1, &write_dom);
        return register_canonicalizer_class(C, table.epv(), &on_creation, &on_destruction, guard);
    }
    // The start-up on event 24003: one object registered with the object model manager.
    static int32_t run_on_startup() { return run_canonicalizer_startup(C); }
};

} // namespace tb::nodecompat::encoders
