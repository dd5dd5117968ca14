// Shared fixture of the error-system tests: the object system with the error classes
// registered and the error routes installed, all taken down again after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "errors/err_internal.h"
#include "errors/errors.h"
#include "objects/object_system.h"
#include "registry/registry.h"
#include "util/globals.h"

namespace errtest {

class ErrorClasses : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(tb::core::VQSObject_Initialize(), 0);
        tb::core::ZGInitialize();
        tb::core::ZGRegisterGlobal(nullptr, 1002, reinterpret_cast<intptr_t>("prog"));
        ASSERT_EQ(tb::core::register_error_classes(), 0);
        tb::core::install_error_routes();
    }
    void TearDown() override {
        tb::core::remove_error_routes();
        tb::core::shutdown_error_classes();
        tb::core::ZGShutdown();
        tb::core::VQSObject_PurgeCache();
        tb::core::VQSObject_Shutdown();
        tb::core::reset_registry_classes(); // their classes went with the object system
    }
};

// The id of an error system.
inline int32_t id_of(VQSObject s) {
    int32_t id = 0;
    tb::core::VQS_VQSErrorSystem_GetID(s, &id);
    return id;
}

} // namespace errtest
