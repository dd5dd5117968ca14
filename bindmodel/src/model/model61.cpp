// The XFDL 6.1 model object XFDL61BindModel: the 6.0 model's slots under the 6.1 name,
// for the forms of XFDL 6.1 to 6.5.
#include "model/model60.h"
#include "module/classes.h"

#define BM_SOURCE u"src/bindmodel/61/XFDL61BindModel"
#include "support/report.h"

namespace tb::bindmodel {
namespace {

constexpr int32_t kLocRegister = 6602;
constexpr int32_t kLocStartup = 6603;
tb::vqxkit::ClassGuard g_guard;

} // namespace

int32_t register_model61_class() {
    tb::vqxkit::ClassDefinition def{};
    def.name = kModel61Class;
    def.interfaceName = model60::kModelInterface;
    def.interfaceVersion = model60::kModelInterfaceVersion;
    def.location = kLocRegister;
    def.source = BM_SOURCE;
    def.levelCount = 3;
    def.levels[1] = {nullptr, model60::kStandardOMNodeClass};
    def.levels[2] = {nullptr, kModel60Class};
    return tb::vqxkit::register_class(def, g_guard);
}

int32_t model61_on_startup() {
    return model60::register_node_factory(kModel61Class, 0x01000300u, u"bindmodel", 0x06010300u, 0x06050300u,
                                          kLocStartup);
}

} // namespace tb::bindmodel
