#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "FakeControlClient.h"
#include "MainWindowTestPeer.h"

// A main window whose client is a fake the test drives, with the update timer stopped: the
// tests run the updates themselves.
class MainWindowWithFakeClient : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<MainWindow>([this](vesk::INotificationHandler* handler) {
            auto client = std::make_shared<FakeControlClient>(handler);
            fake = client.get();
            return client;
        });
        MainWindowTestPeer::Timer(*window)->stop();
    }

    FakeControlClient* fake = nullptr;  // shared by the window and its settings window
    std::unique_ptr<MainWindow> window;
};
