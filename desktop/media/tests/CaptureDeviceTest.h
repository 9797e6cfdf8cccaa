// A test fixture with a capture machine of its own; skipped where PipeWire is not installed.
#pragma once

#include "desktop/media/tests/CaptureDeviceSession.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace halvio::testing {

class CaptureDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (camera::pipewire::testing::findProgram("pipewire").empty())
            GTEST_SKIP() << "the pipewire daemon is not installed (Debian: pipewire, pipewire-bin, wireplumber)";
        machine_ = std::make_unique<CaptureDeviceSession>();
    }

    // The started programs' standard error goes with a failure's output.
    void TearDown() override
    {
        if (HasFailure() && machine_)
            std::fprintf(stderr, "%s", machine_->diagnostics().c_str());
    }

    std::unique_ptr<CaptureDeviceSession> machine_;
};

} // namespace halvio::testing
