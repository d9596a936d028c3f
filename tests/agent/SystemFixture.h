// The whole system for a test: the board daemon and the agent program as processes of their own,
// and clients of the agent in this process, as the applet's client library uses it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/agent/AgentProcess.h"
#include "tests/agent/EndToEndClient.h"
#include "tests/platform/board/BoardDaemon.h"

class SystemFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        // The board serves only a directory closed to others.
        std::filesystem::permissions(agent_.BoardDirectory(), std::filesystem::perms::owner_all);
        std::string error;
        ASSERT_TRUE(board_.Start(agent_.BoardDirectory(), 0, {}, error)) << error;
        ASSERT_TRUE(agent_.Start({})) << agent_.Log();
    }
    void TearDown() override {
        clients_.clear();
        // A clean exit: the shutdown ran whole, and the sanitizers found nothing to report.
        EXPECT_EQ(agent_.Stop(), 0) << agent_.Log();
    }

    // A client signed on as `identity`, kept until the test ends.
    Client& Connect(const std::string& identity) {
        clients_.push_back(std::make_unique<Client>(agent_.Port(), identity));
        return *clients_.back();
    }

    AgentProcess agent_;
    CBoardDaemon board_;
    std::vector<std::unique_ptr<Client>> clients_;
};
